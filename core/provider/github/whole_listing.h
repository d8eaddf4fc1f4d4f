#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/model/git_data_records.h"
#include "core/provider/client_config.h"
#include "core/provider/github/layout.h"
#include "core/provider/github/push.h"
#include "core/result.h"

namespace mq::provider::github {

// GitHub cuts a recursive tree listing short ("truncated") past 100,000 entries or 7 MB, and a
// path it left out looks just like one the tree does not hold. A head's listing is made whole
// below the folder a caller needs by reading that folder's own tree again, recursively, and
// where even that listing is cut short, one level at a time into its sub-trees.

// Most items and levels of nesting below one folder that are listed whole; a folder beyond
// them fails to list rather than being listed in part.
inline constexpr size_t kWholeListingMaxItems = 1'000'000;
inline constexpr size_t kWholeListingMaxDepth = 64;

// True when the head's listing names every item below `folder` (a repository path without a
// trailing "/", "" for the root): it was not cut short, or it was made whole at that folder or
// one above it.
[[nodiscard]] bool lists_whole_below(const BranchHead& head, std::string_view folder);

// Makes the head's listing name every item below `folder`: the items it had there are replaced
// by the folder's own listing, and the folder is remembered as whole. Nothing is read when the
// listing already names them all; a folder the tree does not hold has no items.
[[nodiscard]] VoidResult make_whole_below(const GitHubClient& client, std::string_view token,
                                          const RepositoryName& repository, BranchHead& head, std::string_view folder);

// The head's item at exactly `path`, also when a cut-short listing left it out (its folder's
// own tree is read then, one level); none when the tree holds no such path.
[[nodiscard]] Result<std::optional<model::GitTreeItem>> find_held_item(const GitHubClient& client,
                                                                       std::string_view token,
                                                                       const RepositoryName& repository,
                                                                       const BranchHead& head, std::string_view path);

}  // namespace mq::provider::github
