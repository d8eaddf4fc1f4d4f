#pragma once

#include "core/result.h"
#include "core/util/time_format.h"

#include <string>
#include <string_view>

namespace mq::model {

// One row of devices: a machine that has used this database.
struct Device {
  std::string id;
  std::string device_name;
  std::string os_type;
  std::string app_version;
  util::Timestamp created_at;
  util::Timestamp last_active_at;

  // This machine: os "linux", created and last active at the same current time.
  [[nodiscard]] static Device new_local(std::string_view id, std::string_view device_name,
                                        std::string_view app_version);
  [[nodiscard]] VoidResult validate() const;

  bool operator==(const Device&) const = default;
};

}  // namespace mq::model
