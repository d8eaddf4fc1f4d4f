#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/provider/client_config.h"
#include "core/provider/keyring.h"

namespace mq::provider::google_drive {

// A value behind its own reader-writer lock. The lock is held only while the value is read
// or replaced, never across a request.
template <typename T>
class Guarded {
 public:
  [[nodiscard]] T read() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  // The answer of a look at the value, for a part of it without a copy of the whole.
  template <typename Look>
  [[nodiscard]] auto inspect(Look&& look) const {
    std::shared_lock lock(mutex_);
    return std::forward<Look>(look)(value_);
  }
  template <typename Change>
  void write(Change&& change) {
    std::unique_lock lock(mutex_);
    std::forward<Change>(change)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

// The ids a store has resolved. Shared by everything that holds the store; emptied on
// disconnect. A folder id is checked against the Drive only when the Drive says it is gone
// (another device merged the folder into the one every device settles on): the folder ids are
// then forgotten and resolved again.
struct DriveCaches {
  Guarded<std::optional<std::string>> root_folder_id;
  Guarded<std::map<std::string, std::string>> folder_ids;  // normalised relative path -> id
  Guarded<std::map<std::string, std::string>> revisions;   // project key -> last pushed revision

  void clear();
  // The destination folder's id and the folder ids; the revisions stay.
  void forget_folders();
};

// What every Drive operation of one store works with.
struct DriveStoreState {
  GoogleDriveConfig config;
  std::string connection_id;
  std::shared_ptr<CredentialStore> credentials;
  // The destination folder's name: the connection's destination, unchanged, or "Marrowquill".
  std::string root_folder_name;
  std::shared_ptr<DriveCaches> caches = std::make_shared<DriveCaches>();
};

// The destination folder name for a connection's destination path.
[[nodiscard]] std::string root_folder_name_for(const std::optional<std::string>& destination_path);

}  // namespace mq::provider::google_drive
