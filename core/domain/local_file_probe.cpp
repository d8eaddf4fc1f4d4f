#include "core/domain/local_file_probe.h"

namespace mq::domain {

LocalPathProbe probe_local_path(const std::filesystem::path&, std::string_view, uint64_t) {
  return {LocalPathKind::Unreachable, std::nullopt, std::nullopt};
}

Result<LocalFileBytes> read_local_file_nofollow(const std::filesystem::path&, std::string_view, uint64_t) {
  return fail(ErrorCode::InternalError, "not built yet");
}

}  // namespace mq::domain
