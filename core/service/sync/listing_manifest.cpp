#include "core/service/sync/listing_manifest.h"

#include "core/checks/validation.h"
#include "core/domain/file_writer.h"
#include "core/domain/sync_path_policy.h"
#include "core/model/cloud_manifest.h"
#include "core/model/context_resource_type.h"
#include "core/service/sync/manifest_lineage.h"
#include "core/util/content_hash.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <fmt/format.h>

namespace mq::service {
namespace {

bool never_carried(std::string_view relative_path) {
  if (domain::sync_path_refusal(relative_path)) return true;
  const auto slash = relative_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  return name.starts_with(domain::kWriterTempPrefix);
}

}  // namespace

Result<model::CloudManifest> manifest_from_store_listing(provider::StorageProvider& store, std::string_view project_key,
                                                         std::string_view display_name, std::string_view device_id) {
  const auto paths = MQ_TRY(store.list_resources(project_key));
  model::CloudManifest manifest = MQ_TRY(model::CloudManifest::create(project_key, display_name, util::new_uuid_v4()));
  stamp_writing_device(manifest, device_id);
  for (const auto& path : paths) {
    if (never_carried(path)) continue;
    auto bytes = store.read_resource(project_key, path);
    if (!bytes) {
      return fail(bytes.error().code,
                  fmt::format("Failed to read '{}' from the store: {}", path, bytes.error().message));
    }
    auto entry = model::ManifestResource::create(path, model::ContextResourceType::parse_or_file(path),
                                                 util::compute_content_hash(*bytes), bytes->size(), util::now_utc());
    if (entry) (void)manifest.upsert_resource(std::move(*entry));
  }
  return manifest;
}

Result<model::CloudManifest> manifest_for_push(provider::StorageProvider& store, std::string_view project_key,
                                               std::string_view display_name, std::string_view device_id,
                                               bool* from_listing) {
  auto read = MQ_TRY(model::described_manifest_read(store.read_manifest(project_key)));
  if (from_listing != nullptr) *from_listing = !read;
  if (!read) return manifest_from_store_listing(store, project_key, display_name, device_id);
  // A store that hands over a record it keeps rather than the text it read names it here.
  if (!read->stored_id.id) read->stored_id.id = id_of_read_manifest(*read);
  stamp_writing_device(*read, device_id);
  return std::move(*read);
}

void stamp_writing_device(model::CloudManifest& manifest, std::string_view device_id) {
  const std::string trimmed = util::trim_white_space(device_id);
  if (checks::validate_uuid(trimmed, checks::id_label::kLastDevice)) manifest.last_device_id = trimmed;
}

Result<std::string> manifest_text_for_push(model::CloudManifest& manifest, std::string_view device_id) {
  stamp_writing_device(manifest, device_id);
  manifest.become_successor();
  std::string text = MQ_TRY(manifest.to_json_pretty());
  manifest.stored_id.id = model::manifest_text_id(text);
  return text;
}

}  // namespace mq::service
