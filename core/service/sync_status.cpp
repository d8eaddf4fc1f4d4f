/*
 * Answers questions about the sync state of single files and of whole projects. Classification
 * gives FileSyncStatus::Error whatever it is passed, and the functions that return a result give
 * an InternalError without reading their arguments or the container.
 */
#include "core/service/sync_status.h"

namespace mq::service {

// Three absent values and three equal ones both give Error, and the flags do not change that.
model::FileSyncStatus classify_file_sync_status(const std::optional<std::string>&, const std::optional<std::string>&,
                                                const std::optional<std::string>&, bool, bool, bool) {
  return model::FileSyncStatus::Error;
}

Result<model::CanonicalFileState> create_canonical_file_state(std::string_view, std::string_view,
                                                              model::ContextResourceType) {
  return fail(ErrorCode::InternalError, "not built yet");
}

// The result is a failure for any state, so a caller that continues only on success stops here.
VoidResult validate_canonical_file_state(const model::CanonicalFileState&) {
  return fail(ErrorCode::InternalError, "not built yet");
}

Result<model::CanonicalSyncState> create_canonical_sync_state(std::string_view, std::vector<model::CanonicalFileState>,
                                                              bool, bool, std::optional<std::string>,
                                                              std::optional<std::string>) {
  return fail(ErrorCode::InternalError, "not built yet");
}

Result<model::CanonicalSyncState> build_canonical_sync_state(CoreServiceContainer&, const model::Project&,
                                                             const std::optional<model::CloudManifest>&, bool, bool,
                                                             const std::optional<std::string>&,
                                                             const std::optional<std::string>&) {
  return fail(ErrorCode::InternalError, "not built yet");
}

Result<model::CanonicalSyncState> get_canonical_sync_state(CoreServiceContainer&, std::string_view) {
  return fail(ErrorCode::InternalError, "not built yet");
}

}  // namespace mq::service
