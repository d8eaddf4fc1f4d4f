#include "core/model/sync_policy.h"

#include <fmt/format.h>

namespace mq::model {
namespace {

const std::vector<std::string_view>& tag_names() {
  static const std::vector<std::string_view> names{"manual", "interval", "immediate"};
  return names;
}

// The tag and the payload are only known once the whole object has been read, so every error
// about them is placed at the end of the object.
json::ReadResult<SyncPolicy> read_object(const json::Json& object) {
  const auto tag = object.find("type");
  if (tag == object.end()) return std::unexpected(json::missing_field("type"));
  if (!tag->is_string()) return std::unexpected(json::invalid_type(*tag, "variant identifier"));
  const std::string& name = tag->get_ref<const std::string&>();
  if (name == "manual") return SyncPolicy::manual();
  if (name == "immediate") return SyncPolicy::immediate();
  if (name != "interval") return std::unexpected(json::unknown_variant(name, tag_names()));

  const auto seconds = object.find("seconds");
  if (seconds == object.end()) return std::unexpected(json::missing_field("seconds"));
  auto count = json::read_u64(*seconds);
  if (!count) return std::unexpected(count.error());
  return SyncPolicy::interval(*count);
}

}  // namespace

std::optional<uint64_t> SyncPolicy::interval_seconds() const {
  if (const auto* interval = std::get_if<Interval>(&value)) return interval->seconds;
  return std::nullopt;
}

std::string SyncPolicy::summary_text() const {
  if (is_manual()) return "Manual";
  if (is_immediate()) return "Immediate";
  return fmt::format("Interval {{ seconds: {} }}", *interval_seconds());
}

json::Json SyncPolicy::to_json_value() const {
  json::Json out = json::Json::object();
  if (is_manual()) {
    out["type"] = "manual";
  } else if (is_immediate()) {
    out["type"] = "immediate";
  } else {
    out["type"] = "interval";
    out["seconds"] = *interval_seconds();
  }
  return out;
}

json::ReadResult<SyncPolicy> SyncPolicy::read(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) {
    return std::unexpected(where.place(json::invalid_type(value, "internally tagged enum SyncPolicy")));
  }
  auto policy = read_object(value);
  if (!policy) return std::unexpected(where.place(policy.error()));
  return policy;
}

json::ReadResult<SyncPolicy> SyncPolicy::from_json(std::string_view text) {
  return json::read_text<SyncPolicy>(text, &SyncPolicy::read);
}

json::ReadResult<SyncPolicy> SyncPolicy::from_command_arg(const json::Json& value) {
  return read(value, json::Location{});
}

}  // namespace mq::model
