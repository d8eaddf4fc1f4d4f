/*
 * Builds and checks the synchronisation record of one file. The factory and the row check run the
 * same project id, path and hash checks and stop at the first failure; the remote version id, the
 * timestamps and the provider metadata are taken as they come.
 */
#include "core/model/file_state.h"

#include "core/checks/validation.h"
#include "core/util/uuid.h"

namespace mq::model {

namespace {

// No hash is valid; a hash that is present must pass the SHA-256 check, whatever its text.
VoidResult validate_optional_hash(const std::optional<std::string>& hash) {
  if (!hash) return {};
  return checks::validate_sha256_hash(*hash);
}

}  // namespace

Result<FileState> FileState::create(std::string_view project_id, std::string_view relative_path,
                                    std::optional<std::string> current_local_hash, std::optional<std::string> base_hash,
                                    std::optional<std::string> remote_version_id,
                                    std::optional<util::Timestamp> last_sync_timestamp) {
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  auto normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  MQ_TRY_VOID(validate_optional_hash(current_local_hash));
  MQ_TRY_VOID(validate_optional_hash(base_hash));
  // Values are matched to fields by position. The two hashes are neighbours of the same type, so
  // swapping them would still compile.
  return FileState{util::new_uuid_v4(),           std::string(project_id), std::move(normalised),
                   std::move(current_local_hash), std::move(base_hash),    std::move(remote_version_id),
                   last_sync_timestamp,           util::now_utc(),         std::nullopt};
}

VoidResult FileState::validate() const {
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kFileState));
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  // Only success counts here: the normalised path is dropped and not compared with the stored one.
  MQ_TRY(checks::validate_relative_path(relative_path));
  MQ_TRY_VOID(validate_optional_hash(current_local_hash));
  return validate_optional_hash(base_hash);
}

}  // namespace mq::model
