#pragma once

#include "core/model/context_resource_type.h"
#include "core/model/context_results.h"
#include "core/model/context_selection.h"
#include "core/model/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mq::domain {

// The content test never looks further than this into a file.
inline constexpr std::size_t kContentSniffBytes = 8192;

// The "warningType" words of a scan warning.
namespace scan_warning {
inline constexpr std::string_view kSymlinkSkipped = "SymlinkSkipped";
inline constexpr std::string_view kPathOutOfBounds = "PathOutOfBounds";
inline constexpr std::string_view kSecretPattern = "SecretPattern";
inline constexpr std::string_view kIoError = "IoError";
inline constexpr std::string_view kOversized = "Oversized";
inline constexpr std::string_view kHashError = "HashError";
inline constexpr std::string_view kBinaryFile = "BinaryFile";
inline constexpr std::string_view kCaseCollision = "CaseCollision";
// A name on disk that path normalisation would turn into another path ("a%2Fb.md",
// decomposed Unicode, bytes that are not UTF-8): tracking it would read one file while
// downloads and deletes address another, so it is left out.
inline constexpr std::string_view kNonCanonicalName = "NonCanonicalName";
}  // namespace scan_warning

// Finds the context files of a folder by the selection: every file under the folder is
// walked (never through a symbolic link, build folders skipped when asked), then checked in
// a fixed order: links, containment under the root, path rules, build paths, secrets,
// excludes, includes, size, hash, content test, type. Read-only.
[[nodiscard]] Result<model::ContextScanResult> scan_context_tree(const std::filesystem::path& root,
                                                                 const model::ContextSelection& selection);

// Appends the regular files below `folder` (recursively, in directory order) and records the
// symbolic links met; unreadable folders and entries are skipped. A folder is entered once
// per walk even when bind mounts make the tree loop.
void walk_context_directory(const std::filesystem::path& canonical_root, const std::filesystem::path& folder,
                            bool skip_build_folders, std::vector<std::filesystem::path>& files,
                            std::vector<std::string>& skipped_symlinks, std::vector<model::ScanWarning>& warnings);

// Pairs (first path, later path) of paths that differ only in letter case (full lower-casing).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> find_case_collisions(
    const std::vector<std::string>& relative_paths);

// rule, prompt, skill or file, from the lower-cased relative path.
[[nodiscard]] model::ContextResourceType resource_type_for_path(std::string_view relative_path);

// True for content that is not text: a zero byte, or (when the bytes are not UTF-8) more
// than 10 % control bytes or any C0 control other than tab, line feed, carriage return,
// vertical tab and form feed. Only the first 8,192 bytes count.
[[nodiscard]] bool is_binary_content(std::string_view bytes);

// Appends, depth first, the folder (relative to `base`, '/'-joined) of every manifest.json
// found below `folder`, following links to folders; a folder is entered only once, so a
// link loop ends. Never fails.
void collect_manifest_files(const std::filesystem::path& folder, const std::filesystem::path& base,
                            std::vector<std::string>& out);

}  // namespace mq::domain
