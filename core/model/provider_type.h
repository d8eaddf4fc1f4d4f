#pragma once

#include "core/model/json_reader.h"
#include "core/result.h"

#include <string_view>

namespace mq::model {

// The kind of remote store a connection talks to.
enum class ProviderType {
  GitHub,
  GoogleDrive,
  ICloudDrive,
  Dropbox,
};

// "github", "google_drive", "icloud_drive", "dropbox": the JSON form, also used in messages,
// credential key names and database columns.
[[nodiscard]] std::string_view to_string(ProviderType type);
[[nodiscard]] json::Json to_json_value(ProviderType type);

// Command arguments accept exactly the four JSON forms (or {"github":null}).
[[nodiscard]] json::ReadResult<ProviderType> provider_type_from_command_arg(const json::Json& value);

// The lenient reading of a stored word: trimmed, case-insensitive, with a few alternative
// spellings ("git_hub", "gdrive", "icloud", ...). Anything else is a VALIDATION_ERROR.
[[nodiscard]] Result<ProviderType> parse_provider_type(std::string_view text);

}  // namespace mq::model
