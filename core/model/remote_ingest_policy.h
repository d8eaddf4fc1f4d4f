#pragma once

#include "core/model/json_reader.h"

#include <string_view>

namespace mq::model {

// What happens to changes that arrive from the remote store for a project.
enum class RemoteIngestPolicy {
  PromptAlways,  // ask the user each time (the default)
  ApplyToLocal,
  AppPreviewOnly,
};

// "prompt_always", "apply_to_local", "app_preview_only".
[[nodiscard]] std::string_view to_string(RemoteIngestPolicy policy);
[[nodiscard]] json::Json to_json_value(RemoteIngestPolicy policy);

// Accepts the written form and the two older camel-case spellings of each value, byte for byte.
[[nodiscard]] json::ReadResult<RemoteIngestPolicy> remote_ingest_policy_from_command_arg(const json::Json& value);

}  // namespace mq::model
