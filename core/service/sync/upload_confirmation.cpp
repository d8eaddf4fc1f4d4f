#include "core/service/sync/upload_confirmation.h"

#include "core/checks/validation.h"
#include "core/domain/synced_file.h"
#include "core/util/content_hash.h"

#include <fmt/format.h>

namespace mq::service {

Result<bool> store_holds(provider::StorageProvider& store, std::string_view project_key, std::string_view relative_path,
                         std::string_view content_hash) {
  auto bytes = store.read_resource(project_key, relative_path);
  if (!bytes && bytes.error().code == ErrorCode::NotFound) return false;
  if (!bytes) return fail(std::move(bytes).error());
  return domain::content_hashes_match(util::compute_content_hash(*bytes), content_hash);
}

VoidResult confirm_kept_uploads(provider::StorageProvider& store, std::string_view project_key,
                                const std::vector<provider::RemoteChange>& batch,
                                const provider::PushOutcome& outcome) {
  for (const auto& change : batch) {
    const auto* upsert = std::get_if<provider::UpsertChange>(&change);
    if (upsert == nullptr) continue;
    const auto normalised = checks::validate_relative_path(upsert->relative_path);
    if (normalised && *normalised == provider::kManifestFileName) continue;
    const std::string hash = util::compute_content_hash(upsert->content);
    const auto confirmed = outcome.kept_hashes.find(upsert->relative_path);
    if (confirmed != outcome.kept_hashes.end() && domain::content_hashes_match(confirmed->second, hash)) continue;
    auto kept = store_holds(store, project_key, upsert->relative_path, hash);
    if (!kept) {
      return fail(ErrorCode::ProviderError, fmt::format("Could not confirm that the store kept '{}': {}",
                                                        upsert->relative_path, kept.error().message));
    }
    if (!*kept) {
      return fail(
          ErrorCode::ProviderError,
          fmt::format("The store answered the upload of '{}' but did not keep its bytes", upsert->relative_path));
    }
  }
  return {};
}

}  // namespace mq::service
