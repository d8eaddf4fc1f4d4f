#pragma once

#include "core/model/context_results.h"
#include "core/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mq::domain {

// A folder copy walks at most this deep and collects at most this many files: the folder is
// named by the page, and a copy is meant for a context folder, not a whole tree.
inline constexpr std::size_t kCopyMaxDepth = 64;
inline constexpr std::size_t kCopyMaxFiles = 10'000;

// The folders the page offers as copy targets, one per assistant convention, always in this
// order.
[[nodiscard]] std::vector<model::ContextDestination> agent_context_destinations();

// The text of an append: a blank existing text is replaced by the trimmed addition; otherwise
// the existing text, unchanged, is brought to end in a blank line before the trimmed addition.
// Either way the result ends in one line feed.
[[nodiscard]] std::string append_snippet_text(std::string_view existing, std::string_view addition);

// Appends, below `folder`, every regular file a folder copy may take, by full path: symbolic
// links (never followed), secret and sample files and build or dependency folders are left
// out silently, as are entries outside `source_root`. Entries are visited in name order.
// `source_root` and `folder` are canonical. A folder that cannot be listed is IO_ERROR; a tree
// deeper or larger than the bounds above is VALIDATION_ERROR.
[[nodiscard]] VoidResult collect_copy_candidates(const std::filesystem::path& source_root,
                                                 const std::filesystem::path& folder,
                                                 std::vector<std::filesystem::path>& files);

// The path of `path` below `root` with '/' separators; empty when it does not lie below.
[[nodiscard]] std::string relative_below(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace mq::domain
