#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mq::provider::google_drive {

// The files this program last found or wrote at each path of the project folders, by their id,
// kept for as long as the program runs. The service's name search shows a file created a moment
// ago only once its index caught up, and the next pass may come sooner: a store built for it
// reads such a file by its id, which the service answers at once, instead of creating a second
// file of the name that every search would then rank behind the first.
class KnownDriveFiles {
 public:
  // The id remembered at the path of the folder, for the connection.
  [[nodiscard]] std::optional<std::string> find(std::string_view connection_id, std::string_view folder_id,
                                                std::string_view normalised_path) const;
  void remember(std::string_view connection_id, std::string_view folder_id, std::string_view normalised_path,
                std::string file_id);
  void forget(std::string_view connection_id, std::string_view folder_id, std::string_view normalised_path);

 private:
  [[nodiscard]] static std::string key(std::string_view connection_id, std::string_view folder_id,
                                       std::string_view normalised_path);

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> ids_;
};

}  // namespace mq::provider::google_drive
