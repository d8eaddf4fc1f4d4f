#pragma once

#include "core/model/json_reader.h"
#include "core/model/provider_type.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>

namespace mq::model {

// One configured remote store. Holds no secrets: tokens live in the credential store.
struct StorageConnection {
  std::string id;
  ProviderType provider_type = ProviderType::GitHub;
  std::optional<std::string> account_name;
  std::optional<std::string> destination_path;
  bool is_active = false;
  util::Timestamp created_at{};
  util::Timestamp updated_at{};

  // Absent texts are written as null.
  [[nodiscard]] json::Json to_json_value() const;

  bool operator==(const StorageConnection&) const = default;
};

}  // namespace mq::model
