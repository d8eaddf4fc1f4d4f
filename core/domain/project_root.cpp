#include "core/domain/project_root.h"

#include <fmt/format.h>

namespace mq::domain {

VoidResult require_absolute_path(const std::filesystem::path& folder, std::string_view label) {
  if (folder.is_absolute()) return {};
  return fail(AppError::validation(fmt::format("{} must be an absolute path: '{}'", label, folder.string())));
}

Result<std::filesystem::path> canonical_project_root(const std::filesystem::path& root,
                                                     std::string_view missing_message) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::status(root, error)) || error) {
    return fail(AppError::validation(fmt::format("{}{}", missing_message, root.string())));
  }
  std::filesystem::path canonical = std::filesystem::canonical(root, error);
  if (error) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to canonicalize project root {}: {}", root.string(), error.message()));
  }
  return canonical;
}

}  // namespace mq::domain
