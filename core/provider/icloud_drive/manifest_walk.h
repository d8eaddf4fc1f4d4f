#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mq::provider {

// Appends, depth first in listing order, the path relative to `base` ("/" between components,
// invalid text replaced by U+FFFD) of every folder below `folder` that holds a regular file
// "manifest.json". Symbolic links to folders are followed, but no folder (by device and
// inode) is entered twice, so a link back up the tree neither repeats results nor loops.
// Folders and entries that cannot be read are skipped; never fails.
void collect_manifest_files(const std::filesystem::path& folder, const std::filesystem::path& base,
                            std::vector<std::string>& out);

}  // namespace mq::provider
