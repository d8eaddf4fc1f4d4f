#include "core/model/cloud_manifest.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory_resource>
#include <unordered_map>

#include <fmt/format.h>

#include "core/checks/validation.h"
#include "core/model/manifest_direct_reader.h"
#include "core/model/pretty_json_text.h"
#include "core/util/ascii.h"
#include "core/util/content_hash.h"
#include "core/util/unicode.h"

namespace mq::model {
namespace {

VoidResult validate_entry(const ManifestResource& resource) {
  MQ_TRY(checks::validate_relative_path(resource.relative_path));
  return checks::validate_sha256_hash(resource.hash);
}

json::ObjectReader::MemberReader into(ContextResourceType& field) {
  return [&field](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    auto read = ContextResourceType::read(value, where);
    if (!read) return std::unexpected(read.error());
    field = std::move(*read);
    return {};
  };
}

// A manifest id, or nothing for any other value: a lineage this version cannot read is no
// lineage, never a damaged manifest.
json::ObjectReader::MemberReader into_manifest_id(std::optional<std::string>& field) {
  return [&field](const json::Json& value, const json::Location&) -> json::ReadResult<void> {
    field.reset();
    if (value.is_string() && is_manifest_id(value.get_ref<const std::string&>())) {
      field = value.get<std::string>();
    }
    return {};
  };
}

// True only for JSON true: a mark this version cannot read marks nothing.
json::ObjectReader::MemberReader into_mark(bool& field) {
  return [&field](const json::Json& value, const json::Location&) -> json::ReadResult<void> {
    field = value.is_boolean() && value.get<bool>();
    return {};
  };
}

// A list of manifest ids, the first kLineageLength of them; empty for any other value.
json::ObjectReader::MemberReader into_lineage(std::vector<std::string>& field) {
  return [&field](const json::Json& value, const json::Location&) -> json::ReadResult<void> {
    field.clear();
    if (!value.is_array()) return {};
    for (const auto& element : value) {
      if (!element.is_string() || !is_manifest_id(element.get_ref<const std::string&>())) {
        field.clear();
        return {};
      }
      if (field.size() < kLineageLength) field.push_back(element.get<std::string>());
    }
    return {};
  };
}

// A whole number, or nothing for any other value.
json::ObjectReader::MemberReader into_generation(std::optional<uint64_t>& field) {
  return [&field](const json::Json& value, const json::Location&) -> json::ReadResult<void> {
    field.reset();
    if (value.is_number_unsigned()) field = value.get<uint64_t>();
    return {};
  };
}

}  // namespace

std::string manifest_text_id(std::string_view text) {
  return util::compute_content_hash(text).substr(0, kManifestIdLength);
}

bool is_manifest_id(std::string_view text) {
  return text.size() == kManifestIdLength &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<ManifestResource> ManifestResource::create(std::string_view relative_path, ContextResourceType resource_type,
                                                  std::string hash, uint64_t size_bytes, util::Timestamp modified_at) {
  std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  MQ_TRY_VOID(checks::validate_sha256_hash(hash));
  return ManifestResource{std::move(normalised), std::move(resource_type),
                          std::move(hash),       size_bytes,
                          modified_at,           std::nullopt,
                          std::nullopt,          false};
}

json::Json ManifestResource::to_json_value() const {
  json::Json out = json::Json::object();
  out["relativePath"] = relative_path;
  out["resourceType"] = resource_type.to_json_value();
  out["hash"] = hash;
  out["sizeBytes"] = size_bytes;
  out["modifiedAt"] = json::time_value(modified_at);
  if (metadata) out["metadata"] = *metadata;
  if (based_on) out["basedOn"] = *based_on;
  if (missing_from_store) out["missingFromStore"] = true;
  return out;
}

json::ReadResult<ManifestResource> ManifestResource::read(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct ManifestResource")));
  ManifestResource resource;
  auto read = json::ObjectReader(value, where)
                  .required("relativePath", json::into(resource.relative_path))
                  .required("resourceType", into(resource.resource_type))
                  .required("hash", json::into(resource.hash))
                  .required("sizeBytes", json::into(resource.size_bytes))
                  .required("modifiedAt", json::into(resource.modified_at))
                  .optional("metadata", json::into(resource.metadata))
                  .optional("basedOn", into_manifest_id(resource.based_on))
                  .optional("missingFromStore", into_mark(resource.missing_from_store))
                  .run();
  if (!read) return std::unexpected(read.error());
  return resource;
}

Result<CloudManifest> CloudManifest::create(std::string_view project_identity,
                                            std::optional<std::string_view> project_name,
                                            std::string_view last_device_id) {
  std::string identity = util::trim_white_space(project_identity);
  if (identity.empty()) return fail(AppError::validation("Project identity cannot be empty"));
  std::string device_id = util::trim_white_space(last_device_id);
  MQ_TRY_VOID(checks::validate_uuid(device_id, checks::id_label::kLastDevice));

  CloudManifest manifest;
  manifest.schema_version = 1;
  manifest.project_identity = std::move(identity);
  if (project_name) manifest.project_name = util::trim_white_space(*project_name);
  manifest.created_at = util::now_utc();
  manifest.updated_at = manifest.created_at;
  manifest.last_device_id = std::move(device_id);
  return manifest;
}

namespace {

// What validate() checks besides the entries.
VoidResult validate_fields(const CloudManifest& manifest) {
  if (manifest.schema_version == 0) return fail(AppError::validation("Schema version must be greater than 0"));
  if (util::is_blank(manifest.project_identity)) {
    return fail(AppError::validation("Project identity cannot be empty"));
  }
  return checks::validate_uuid(manifest.last_device_id, checks::id_label::kLastDevice);
}

}  // namespace

VoidResult CloudManifest::validate() const {
  MQ_TRY_VOID(validate_fields(*this));
  for (const auto& resource : tracked_resources) MQ_TRY_VOID(validate_entry(resource));
  return {};
}

namespace {

// The entries a device can use, in order; the others are kept aside as they were written.
json::ObjectReader::MemberReader into_usable_entries(CloudManifest& manifest) {
  return [&manifest](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    if (!value.is_array()) return std::unexpected(where.place(json::invalid_type(value, "a sequence")));
    manifest.tracked_resources.reserve(value.size());
    for (size_t index = 0; index < value.size(); ++index) {
      auto entry = ManifestResource::read(value[index], where.child(index));
      if (entry && validate_entry(*entry)) {
        manifest.tracked_resources.push_back(std::move(*entry));
      } else {
        manifest.unreadable_resources.push_back(value[index]);
      }
    }
    return {};
  };
}

constexpr std::string_view kTwoEntriesPrefix = "two entries name the file '";

// Two usable entries that name one file: which one a device would follow is a guess, so the
// manifest counts as damaged.
VoidResult refuse_duplicate_entries(const CloudManifest& manifest) {
  // The usual path is its own normal form and keys the map as written; the others' forms are
  // kept here.
  std::deque<std::string> normal_forms;
  // Its nodes (one for every entry of every manifest read) come from one arena that goes with it.
  constexpr std::size_t kNodeBytes = 48;
  std::pmr::monotonic_buffer_resource arena(manifest.tracked_resources.size() * kNodeBytes + 1024);
  std::pmr::unordered_map<std::string_view, std::string_view> seen(&arena);
  seen.reserve(manifest.tracked_resources.size());
  for (const auto& resource : manifest.tracked_resources) {
    std::string_view key = resource.relative_path;
    if (!checks::is_plain_relative_path(key)) {
      auto normalised = checks::validate_relative_path(resource.relative_path);
      std::string form = normalised ? std::move(*normalised) : resource.relative_path;
      // ASCII text is its own normal form: the Unicode tables are for the rest.
      if (!util::is_ascii(form)) form = util::to_nfc(form);
      key = normal_forms.emplace_back(std::move(form));
    }
    const auto [slot, inserted] = seen.emplace(key, resource.relative_path);
    if (!inserted) {
      return fail(
          AppError(ErrorCode::SerializationError, "JSON serialization / deserialization failed",
                   fmt::format("{}{}' ('{}' and '{}')", kTwoEntriesPrefix, key, slot->second, resource.relative_path)));
    }
  }
  return {};
}

}  // namespace

bool is_damaged_manifest_error(const AppError& error) {
  if (error.code != ErrorCode::SerializationError) return false;
  // Only the manifest's own text: a store's answer that does not read (a proxy's page in place of
  // a listing) is a serialisation error too, but the manifest may be whole.
  const std::string_view message = error.message;
  return message == AppError::from_json_error("").message ||
         (message.starts_with("Invalid UTF-8 in ") && message.find("manifest.json") != std::string_view::npos);
}

std::string damaged_manifest_reason(const AppError& error) {
  // The check for one file named twice already speaks of the user's files.
  if (error.details && error.details->starts_with(kTwoEntriesPrefix)) return *error.details;
  return "its text is cut short or is not a manifest this app can read";
}

AppError described_manifest_error(AppError error) {
  if (!is_damaged_manifest_error(error)) return error;
  std::string message = fmt::format("Remote manifest is damaged: {}", damaged_manifest_reason(error));
  std::string details = error.details.value_or(error.message);
  return AppError(ErrorCode::SerializationError, std::move(message), std::move(details));
}

Result<std::optional<CloudManifest>> described_manifest_read(Result<std::optional<CloudManifest>> read) {
  if (!read) return fail(described_manifest_error(std::move(read).error()));
  return read;
}

json::ReadResult<CloudManifest> CloudManifest::read(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct CloudManifest")));
  CloudManifest manifest;
  auto read = json::ObjectReader(value, where)
                  .required("schemaVersion", json::into(manifest.schema_version))
                  .required("projectIdentity", json::into(manifest.project_identity))
                  .optional("projectName", json::into(manifest.project_name))
                  .required("createdAt", json::into(manifest.created_at))
                  .required("updatedAt", json::into(manifest.updated_at))
                  .required("lastDeviceId", json::into(manifest.last_device_id))
                  .required("trackedResources", into_usable_entries(manifest))
                  .optional("metadata", json::into(manifest.metadata))
                  .optional("lineage", into_lineage(manifest.lineage))
                  .optional("generation", into_generation(manifest.generation))
                  .run();
  if (!read) return std::unexpected(read.error());
  return manifest;
}

Result<CloudManifest> CloudManifest::from_json(std::string_view text) {
  // The usual text is read straight into the record; the rest, and every damaged text, through
  // a JSON value of it, which words what is wrong. The plain reader took only entries whose path
  // and hash hold, so they are not checked a second time.
  if (auto plain = read_plain_manifest(text)) {
    if (auto valid = validate_fields(*plain); !valid) return fail(AppError::from_json_error(valid.error().message));
    MQ_TRY_VOID(refuse_duplicate_entries(*plain));
    plain->stored_id.id = manifest_text_id(text);
    return std::move(*plain);
  }
  auto manifest = json::read_text<CloudManifest>(text, &CloudManifest::read);
  if (!manifest) return fail(AppError::from_json_error(manifest.error()));
  MQ_TRY_VOID(manifest->validate_as_read());
  manifest->stored_id.id = manifest_text_id(text);
  return std::move(*manifest);
}

VoidResult CloudManifest::validate_as_read() const {
  if (auto valid = validate(); !valid) return fail(AppError::from_json_error(valid.error().message));
  return refuse_duplicate_entries(*this);
}

json::Json CloudManifest::to_json_value() const {
  json::Json resources = json::Json::array();
  for (const auto& resource : tracked_resources) resources.push_back(resource.to_json_value());
  for (const auto& kept : unreadable_resources) resources.push_back(kept);

  json::Json out = json::Json::object();
  out["schemaVersion"] = schema_version;
  out["projectIdentity"] = project_identity;
  if (project_name) out["projectName"] = *project_name;
  out["createdAt"] = json::time_value(created_at);
  out["updatedAt"] = json::time_value(updated_at);
  out["lastDeviceId"] = last_device_id;
  out["trackedResources"] = std::move(resources);
  if (metadata) out["metadata"] = *metadata;
  if (!lineage.empty()) out["lineage"] = lineage;
  if (generation) out["generation"] = *generation;
  return out;
}

namespace {

// About the bytes an entry kept as it was read takes in the text.
constexpr std::size_t kEntryTextBytes = 320;
// The bytes an entry's text takes beyond its strings and its size's digits: keys, quotes,
// indentation and a time; and those of its optional parts but metadata.
constexpr std::size_t kEntryLayoutBytes = 185;
constexpr std::size_t kBasedOnLayoutBytes = 21;
constexpr std::size_t kMissingLayoutBytes = 32;
// The same of the text around the entries, beside its strings.
constexpr std::size_t kManifestLayoutBytes = 1024;
// The same of one text in a list or of one pair of a map there (indentation, quotes, separators).
constexpr std::size_t kListedTextBytes = 16;

std::size_t decimal_digits(std::uint64_t number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

// Room for the text, counted from the entries' own strings, so that it does not outgrow what
// was reserved (which would move the whole text to a place twice as large) but where strings
// need escapes or an entry carries metadata.
std::size_t manifest_text_room(const CloudManifest& manifest) {
  const auto size_of = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  std::size_t bytes = kManifestLayoutBytes + manifest.project_identity.size() + manifest.last_device_id.size() +
                      size_of(manifest.project_name);
  for (const auto& id : manifest.lineage) bytes += id.size() + kListedTextBytes;
  if (manifest.metadata) {
    for (const auto& [name, value] : *manifest.metadata) bytes += name.size() + value.size() + kListedTextBytes;
  }
  for (const auto& resource : manifest.tracked_resources) {
    bytes += kEntryLayoutBytes + resource.relative_path.size() + resource.hash.size() +
             resource.resource_type.custom_text.size() + decimal_digits(resource.size_bytes);
    if (resource.based_on) bytes += kBasedOnLayoutBytes + resource.based_on->size();
    if (resource.missing_from_store) bytes += kMissingLayoutBytes;
    if (resource.metadata) bytes += kEntryTextBytes;
  }
  return bytes + kEntryTextBytes * manifest.unreadable_resources.size();
}

// The text of a time, for entries that mostly share theirs (every file one push sent): the last
// one formatted is not formatted again.
class TimeTexts {
 public:
  const std::string& of(util::Timestamp time) {
    if (!formatted_ || time != last_) {
      text_ = util::format_json_time(time);
      last_ = time;
      formatted_ = true;
    }
    return text_;
  }

 private:
  bool formatted_ = false;
  util::Timestamp last_{};
  std::string text_;
};

void write_manifest_entry(json::PrettyJsonText& text, const ManifestResource& resource, TimeTexts& times) {
  text.begin_object();
  text.key("relativePath");
  text.string(resource.relative_path);
  // ContextResourceType::to_json_value's two forms: the kind's word, or {"custom": text}.
  text.key("resourceType");
  if (resource.resource_type.kind == ContextResourceType::Kind::Custom) {
    text.begin_object();
    text.key("custom");
    text.string(resource.resource_type.custom_text);
    text.end_object();
  } else {
    text.string(resource.resource_type.to_db_text());
  }
  text.key("hash");
  text.string(resource.hash);
  text.key("sizeBytes");
  text.number(resource.size_bytes);
  text.key("modifiedAt");
  text.string(times.of(resource.modified_at));
  if (resource.metadata) {
    text.key("metadata");
    text.value(*resource.metadata);
  }
  if (resource.based_on) {
    text.key("basedOn");
    text.string(*resource.based_on);
  }
  if (resource.missing_from_store) {
    text.key("missingFromStore");
    text.value(json::Json(true));
  }
  text.end_object();
}

// The text of to_json_value().dump(2), written straight from the fields (a push writes the
// manifest of every file each time); none when a text is not UTF-8.
std::optional<std::string> pretty_manifest_text(const CloudManifest& manifest) {
  json::PrettyJsonText text;
  text.reserve(manifest_text_room(manifest));
  text.begin_object();
  text.key("schemaVersion");
  text.number(manifest.schema_version);
  text.key("projectIdentity");
  text.string(manifest.project_identity);
  if (manifest.project_name) {
    text.key("projectName");
    text.string(*manifest.project_name);
  }
  text.key("createdAt");
  text.string(util::format_json_time(manifest.created_at));
  text.key("updatedAt");
  text.string(util::format_json_time(manifest.updated_at));
  text.key("lastDeviceId");
  text.string(manifest.last_device_id);
  text.key("trackedResources");
  text.begin_array();
  TimeTexts times;
  for (const auto& resource : manifest.tracked_resources) write_manifest_entry(text, resource, times);
  for (const auto& kept : manifest.unreadable_resources) text.value(kept);
  text.end_array();
  if (manifest.metadata) {
    text.key("metadata");
    text.begin_object();
    for (const auto& [name, value] : *manifest.metadata) {
      text.key(name);
      text.string(value);
    }
    text.end_object();
  }
  if (!manifest.lineage.empty()) {
    text.key("lineage");
    text.begin_array();
    for (const auto& id : manifest.lineage) text.string(id);
    text.end_array();
  }
  if (manifest.generation) {
    text.key("generation");
    text.number(*manifest.generation);
  }
  text.end_object();
  return text.take();
}

}  // namespace

Result<std::string> CloudManifest::to_json_pretty() const {
  try {
    if (auto text = pretty_manifest_text(*this)) return std::move(*text);
    // Strict: text that is not UTF-8 must not reach other devices silently altered. The JSON
    // value's own writer words the refusal.
    return to_json_value().dump(2, ' ', false, json::Json::error_handler_t::strict);
  } catch (const json::Json::exception& error) {
    return fail(AppError::from_json_error(error.what()));
  }
}

VoidResult CloudManifest::upsert_resource(ManifestResource resource) {
  MQ_TRY_VOID(validate_entry(resource));
  if (!resource.based_on) resource.based_on = stored_id.id;
  const auto same_path = std::find_if(
      tracked_resources.begin(), tracked_resources.end(),
      [&resource](const ManifestResource& existing) { return existing.relative_path == resource.relative_path; });
  if (same_path != tracked_resources.end()) {
    *same_path = std::move(resource);
  } else {
    tracked_resources.push_back(std::move(resource));
  }
  updated_at = util::now_utc();
  return {};
}

VoidResult CloudManifest::upsert_resources(std::vector<ManifestResource> resources) {
  for (const auto& resource : resources) MQ_TRY_VOID(validate_entry(resource));
  if (resources.empty()) return {};
  for (auto& resource : resources) {
    if (!resource.based_on) resource.based_on = stored_id.id;
  }
  // Upserting each in turn leaves, for each path the batch names, the batch's last entry of it:
  // in the place of the manifest's first entry of that path, else after the entries, in the
  // order the batch first names the paths. A push names a few paths of many, so the entries
  // are looked up in a table of the batch's paths, in one pass, and do not move unless some
  // are added.
  struct Slot {
    std::size_t last = 0;
    std::optional<std::size_t> place;
  };
  std::unordered_map<std::string_view, Slot> slots;
  slots.reserve(resources.size());
  std::vector<Slot*> in_order;
  for (std::size_t index = 0; index < resources.size(); ++index) {
    const auto [at, first] = slots.try_emplace(resources[index].relative_path, Slot{index, std::nullopt});
    at->second.last = index;
    if (first) in_order.push_back(&at->second);
  }
  std::size_t added = slots.size();
  for (std::size_t index = 0; index < tracked_resources.size(); ++index) {
    const auto found = slots.find(tracked_resources[index].relative_path);
    if (found == slots.end() || found->second.place) continue;
    found->second.place = index;
    --added;
  }
  // The table views the batch's paths: nothing is looked up in it once they move.
  tracked_resources.reserve(tracked_resources.size() + added);
  for (const Slot* slot : in_order) {
    if (slot->place) {
      tracked_resources[*slot->place] = std::move(resources[slot->last]);
    } else {
      tracked_resources.push_back(std::move(resources[slot->last]));
    }
  }
  updated_at = util::now_utc();
  return {};
}

bool CloudManifest::remove_resource(std::string_view relative_path) {
  auto normalised = checks::validate_relative_path(relative_path);
  const std::string key = normalised ? std::move(*normalised) : std::string(relative_path);
  const auto removed = std::erase_if(
      tracked_resources, [&key](const ManifestResource& resource) { return resource.relative_path == key; });
  if (removed == 0) return false;
  updated_at = util::now_utc();
  return true;
}

void CloudManifest::become_successor() {
  if (!stored_id.id) return;
  lineage.insert(lineage.begin(), std::move(*stored_id.id));
  if (lineage.size() > kLineageLength) lineage.resize(kLineageLength);
  generation = generation.value_or(0) + 1;
  stored_id.id.reset();
}

}  // namespace mq::model
