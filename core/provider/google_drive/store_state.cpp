/*
 * Empties the id caches that holders of one store share, and picks the name of its destination
 * folder.
 */
#include "core/provider/google_drive/store_state.h"

#include "core/util/unicode.h"

namespace mq::provider::google_drive {

// Each cache is emptied under its own lock in turn, so a concurrent reader may find one empty and
// the next still filled.
void DriveCaches::clear() {
  root_folder_id.write([](auto& id) { id.reset(); });
  folder_ids.write([](auto& ids) { ids.clear(); });
  revisions.write([](auto& map) { map.clear(); });
}

void DriveCaches::forget_folders() {
  root_folder_id.write([](auto& id) { id.reset(); });
  folder_ids.write([](auto& ids) { ids.clear(); });
}

std::string root_folder_name_for(const std::optional<std::string>& destination_path) {
  if (destination_path && !util::is_blank(*destination_path)) return *destination_path;
  return "Marrowquill";
}

}  // namespace mq::provider::google_drive
