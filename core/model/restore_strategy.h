#pragma once

#include "core/model/json_reader.h"

#include <string_view>

namespace mq::model {

// What a restore from the store does with one local file that differs from the remote copy.
enum class RestoreStrategy {
  Overwrite,
  KeepLocal,
  BackupLocal,
};

[[nodiscard]] std::string_view to_string(RestoreStrategy strategy);  // "overwrite", "keep_local", "backup_local"
[[nodiscard]] json::Json to_json_value(RestoreStrategy strategy);
// Exactly one of the three words; anything else is refused with an error listing them.
[[nodiscard]] json::ReadResult<RestoreStrategy> read_restore_strategy(const json::Json& value,
                                                                      const json::Location& where);

}  // namespace mq::model
