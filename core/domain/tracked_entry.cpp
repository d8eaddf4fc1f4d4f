/*
 * Decides which paths a tracked entry covers by cutting its folder suffix down to a base and
 * comparing plain text. The cover test and the include path both start from that base.
 */
#include "core/domain/tracked_entry.h"

namespace mq::domain {

std::string_view tracked_entry_base(std::string_view entry) {
  const auto strip_all = [&](std::string_view suffix) {
    while (entry.ends_with(suffix)) entry.remove_suffix(suffix.size());
  };
  strip_all("/**/*");
  strip_all("/**");
  strip_all("/*");
  strip_all("/");
  return entry;
}

bool tracked_entry_covers(std::string_view entry, std::string_view relative_path) {
  if (entry == relative_path) return true;
  const std::string_view base = tracked_entry_base(entry);
  return relative_path == base ||
         (relative_path.size() > base.size() && relative_path.starts_with(base) && relative_path[base.size()] == '/');
}

std::string tracked_include_path(std::string_view entry) {
  const std::string_view base = tracked_entry_base(entry);
  if (base.size() == entry.size() || base.empty()) return std::string(entry);
  std::string folder(base);
  folder += '/';
  return folder;
}

}  // namespace mq::domain
