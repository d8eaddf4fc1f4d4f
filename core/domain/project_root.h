#pragma once

#include "core/model/result.h"

#include <filesystem>
#include <string_view>

namespace mq::domain {

// The absolute, link-resolved form of a project folder that must exist. A missing folder is
// VALIDATION_ERROR "<missing_message><root>" (each caller words it its own way); one that
// cannot be resolved is IO_ERROR "Failed to canonicalize project root <root>: <system text>".
[[nodiscard]] Result<std::filesystem::path> canonical_project_root(const std::filesystem::path& root,
                                                                   std::string_view missing_message);

}  // namespace mq::domain
