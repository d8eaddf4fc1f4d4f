#pragma once

#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace mq::service {

// Refuses a project path that synchronisation may never carry (git internals, secrets, build
// folders, the top-level manifest) and one where a link, a folder or a device stands: the
// bytes would come from, or land in, somewhere else than the project's own file. A missing
// path or a plain file passes. `action` starts the message ("Cannot resolve a conflict on").
[[nodiscard]] VoidResult require_plain_project_file(const std::filesystem::path& folder, std::string_view path,
                                                    std::string_view action);

}  // namespace mq::service
