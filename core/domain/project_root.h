#pragma once

#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace mq::domain {

// A folder named from outside (the page) must be absolute: a relative one would be taken
// against the working folder of the process, which is no project's folder. Refused with
// VALIDATION_ERROR "<label> must be an absolute path: '<folder>'".
[[nodiscard]] VoidResult require_absolute_path(const std::filesystem::path& folder, std::string_view label);

// The absolute, link-resolved form of a project folder that must exist. A missing folder is
// VALIDATION_ERROR "<missing_message><root>" (each caller words it its own way); one that
// cannot be resolved is IO_ERROR "Failed to canonicalize project root <root>: <system text>".
[[nodiscard]] Result<std::filesystem::path> canonical_project_root(const std::filesystem::path& root,
                                                                   std::string_view missing_message);

}  // namespace mq::domain
