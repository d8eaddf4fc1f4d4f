/*
 * Writes a policy as its one written form and reads it from nine accepted names, three for each
 * value. The reader finds the position of the name and derives the policy from it.
 */
#include "core/model/remote_ingest_policy.h"

#include <array>

namespace mq::model {
namespace {

// Indexed by the enum value, so the order must follow RemoteIngestPolicy.
constexpr std::array<std::string_view, 3> kWrittenForms{"prompt_always", "apply_to_local", "app_preview_only"};

// Order as listed in the refusal text; every third name starts the next value.
const std::vector<std::string_view>& accepted_names() {
  static const std::vector<std::string_view> names{
      "PromptAlways",   "promptAlways",   "prompt_always",  "ApplyToLocal",     "applyToLocal",
      "apply_to_local", "AppPreviewOnly", "appPreviewOnly", "app_preview_only",
  };
  return names;
}

}  // namespace

std::string_view to_string(RemoteIngestPolicy policy) {
  return kWrittenForms.at(static_cast<size_t>(policy));
}

json::Json to_json_value(RemoteIngestPolicy policy) {
  return json::Json(std::string(to_string(policy)));
}

json::ReadResult<RemoteIngestPolicy> remote_ingest_policy_from_command_arg(const json::Json& value) {
  auto index = json::read_unit_variant(value, accepted_names());
  if (!index) return std::unexpected(index.error());
  // Whole division maps a group of three names to one value: "applyToLocal" is at index 4, and 4 /
  // 3 is 1, ApplyToLocal.
  return static_cast<RemoteIngestPolicy>(*index / 3);
}

}  // namespace mq::model
