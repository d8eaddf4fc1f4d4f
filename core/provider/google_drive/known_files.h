#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mq::provider::google_drive {

// Where the remembered ids outlive the program: `find` reads the id kept under a key (none: none
// kept), `save` keeps one there or, given none, drops it. A failure of either only costs the
// hint: the name search is asked as before.
struct KnownDriveFileRecords {
  std::function<std::optional<std::string>(std::string_view key)> find;
  std::function<void(std::string_view key, const std::optional<std::string>& file_id)> save;
};

// The files this program last found or wrote at each path of the project folders, by their id.
// The service's name search shows a file created a moment ago only once its index caught up, and
// the next pass may come sooner: a store built for it reads such a file by its id, which the
// service answers at once, instead of creating a second file of the name that every search would
// then rank behind the first, or taking a deletion for done while the file stays. With records,
// the ids are kept for the next program too: one that starts right after a pass (or after a pass
// was killed) would otherwise meet the same search.
class KnownDriveFiles {
 public:
  KnownDriveFiles() = default;
  explicit KnownDriveFiles(KnownDriveFileRecords records);

  // The id remembered at the path of the folder, for the connection.
  [[nodiscard]] std::optional<std::string> find(std::string_view connection_id, std::string_view folder_id,
                                                std::string_view normalised_path) const;
  void remember(std::string_view connection_id, std::string_view folder_id, std::string_view normalised_path,
                std::string file_id);
  void forget(std::string_view connection_id, std::string_view folder_id, std::string_view normalised_path);

 private:
  [[nodiscard]] static std::string key(std::string_view connection_id, std::string_view folder_id,
                                       std::string_view normalised_path);
  // The id at the key, from the records the first time it is asked; the mutex is held.
  [[nodiscard]] std::optional<std::string> held_at(const std::string& entry) const;
  // Sets the id at the key (none: drops it), in the records too unless it is already so.
  void hold(std::string entry, std::optional<std::string> file_id);

  KnownDriveFileRecords records_;
  mutable std::mutex mutex_;
  // By key; none: known to hold no id (read from the records, or forgotten).
  mutable std::map<std::string, std::optional<std::string>, std::less<>> ids_;
};

}  // namespace mq::provider::google_drive
