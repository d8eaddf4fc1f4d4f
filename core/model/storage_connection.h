#pragma once

#include "core/model/json_reader.h"
#include "core/model/provider_type.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// The account name of a connection of the iCloud Drive type: on the systems this runs on there
// is no iCloud Drive, and such a connection is a folder of this computer or a mounted disk.
inline constexpr std::string_view kLocalFolderAccountName = "Local folder";

// One configured remote store. Holds no secrets: tokens live in the credential store.
struct StorageConnection {
  std::string id;
  ProviderType provider_type = ProviderType::GitHub;
  std::optional<std::string> account_name;
  std::optional<std::string> destination_path;
  bool is_active = false;
  util::Timestamp created_at{};
  util::Timestamp updated_at{};

  // The account name as the page and the diagnostics show it: a local folder is named
  // kLocalFolderAccountName, also where an older row stored "Apple iCloud Drive" (the rows are
  // left as they are); any other connection its stored name.
  [[nodiscard]] std::optional<std::string> shown_account_name() const;

  // Absent texts are written as null; the account name as shown.
  [[nodiscard]] json::Json to_json_value() const;

  bool operator==(const StorageConnection&) const = default;
};

}  // namespace mq::model
