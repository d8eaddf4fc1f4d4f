#pragma once

#include "core/model/context_file_content.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace mq::domain {

// Files up to this size are read as text; larger ones are only hashed.
inline constexpr std::uint64_t kContextTextLimitBytes = 2'097'152;

// Reads one context file under the root as text for the viewer and editor: the path is
// resolved under the root (no escape, also not through links) and normalised; binary files
// and files that are not UTF-8 are refused; an oversized file comes back hashed, without
// content. Never writes anything.
[[nodiscard]] Result<model::ContextFileContent> read_context_file_text(const std::filesystem::path& root,
                                                                       std::string_view relative_path);

// Writes a context file atomically and returns it as read back by read_context_file_text.
[[nodiscard]] Result<model::ContextFileContent> write_context_file(const std::filesystem::path& root,
                                                                   std::string_view relative_path,
                                                                   std::string_view content);

// Starts the desktop's opener for a path; a test replaces it to observe the path.
using PathOpener = std::function<VoidResult(const std::filesystem::path&)>;

// Starts `xdg-open <path>` directly (no shell), without waiting for it.
[[nodiscard]] VoidResult launch_xdg_open(const std::filesystem::path& path);

// Opens a folder, or the folder of a file, in the file manager.
[[nodiscard]] VoidResult reveal_path_in_file_manager(const std::filesystem::path& path,
                                                     const PathOpener& open = launch_xdg_open);

}  // namespace mq::domain
