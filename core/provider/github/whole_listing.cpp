/*
 * Turns a branch head's tree listing that GitHub cut short into one that is complete below a
 * chosen folder, and looks up single paths in such a head. A head with an untruncated listing
 * needs no requests. Otherwise the folder's tree id is found, everything below it is gathered, and
 * the result replaces the partial entries in the head, which then records the folder as whole.
 * Lookup and tree resolution call each other, climbing one parent at a time until a listed entry,
 * a whole folder or the root settles the answer.
 */
#include "core/provider/github/whole_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/provider/github/client.h"

namespace mq::provider::github {
namespace {

std::string_view parent_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "folder/" for a folder below the root, "" for the root: what the paths below it start with.
std::string prefix_of(std::string_view folder) {
  return folder.empty() ? std::string() : fmt::format("{}/", folder);
}

// The entries of one level of a tree. A one-level listing cut short cannot be made whole.
Result<model::GitTree> read_level(const GitHubClient& client, std::string_view token, const RepositoryName& repository,
                                  const std::string& tree_sha) {
  auto level = MQ_TRY(get_git_tree(client, token, repository.owner, repository.name, tree_sha, false));
  if (level.truncated.value_or(false)) {
    return fail(
        provider_error(fmt::format("GitHub listed tree '{}' only in part: it holds too many entries", tree_sha)));
  }
  return level;
}

// The id of the tree at `folder` in the head, none when the head holds no folder there.
Result<std::optional<std::string>> folder_tree(const GitHubClient& client, std::string_view token,
                                               const RepositoryName& repository, const BranchHead& head,
                                               std::string_view folder) {
  // The root has no entry of its own in a listing, so its id comes from the head; this also ends
  // the mutual recursion with find_held_item, which drops one path segment per round.
  if (folder.empty()) return std::optional<std::string>(head.tree_sha);
  const auto item = MQ_TRY(find_held_item(client, token, repository, head, folder));
  if (!item || item->type != "tree") return std::optional<std::string>();
  return item->sha;
}

// Gathers every item below a tree, with paths from the head's root: one recursive listing
// where GitHub gives it whole, else the tree's own level and each of its sub-trees in turn, so
// each tree is read at most twice.
class FolderWalk {
 public:
  FolderWalk(const GitHubClient& client, std::string_view token, const RepositoryName& repository)
      : client_(client), token_(token), repository_(repository) {}

  VoidResult walk(const std::string& tree_sha, const std::string& prefix, size_t depth) {
    // The first call passes depth 0, so a tree at exactly the maximum depth is still read.
    if (depth > kWholeListingMaxDepth) {
      return fail(provider_error(fmt::format("GitHub tree '{}' nests too deep to be listed", prefix)));
    }
    auto listing = MQ_TRY(get_git_tree(client_, token_, repository_.owner, repository_.name, tree_sha, true));
    if (!listing.truncated.value_or(false)) {
      for (auto& item : listing.tree) MQ_TRY_VOID(add(std::move(item), prefix));
      return {};
    }
    // The partial recursive listing is discarded and the tree read again one level deep, so no
    // item is added twice.
    auto level = MQ_TRY(read_level(client_, token_, repository_, tree_sha));
    for (auto& item : level.tree) {
      // The id and prefix are taken before the item is moved into add. With prefix "projects/" and
      // item path "a", the sub-tree is walked with "projects/a/".
      const std::optional<std::string> sub_tree = item.type == "tree" ? item.sha : std::nullopt;
      const std::string sub_prefix = fmt::format("{}{}/", prefix, item.path);
      MQ_TRY_VOID(add(std::move(item), prefix));
      if (sub_tree) MQ_TRY_VOID(walk(*sub_tree, sub_prefix, depth + 1));
    }
    return {};
  }

  std::vector<model::GitTreeItem> take() { return std::move(items_); }

 private:
  // GitHub's paths are relative to the tree that was read, so the prefix makes them relative to
  // the head's root. The limit counts items over the whole walk, not per folder.
  VoidResult add(model::GitTreeItem item, const std::string& prefix) {
    if (items_.size() >= kWholeListingMaxItems) {
      return fail(provider_error(fmt::format("GitHub folder '{}' holds too many entries to be listed", prefix)));
    }
    item.path.insert(0, prefix);
    items_.push_back(std::move(item));
    return {};
  }

  const GitHubClient& client_;
  std::string_view token_;
  const RepositoryName& repository_;
  std::vector<model::GitTreeItem> items_;
};

}  // namespace

bool lists_whole_below(const BranchHead& head, std::string_view folder) {
  if (!head.listing.truncated.value_or(false)) return true;
  return std::any_of(head.whole_folders.begin(), head.whole_folders.end(), [&](const std::string& whole) {
    // An empty entry stands for the root and covers every folder. The equality test comes first so
    // that the index stays inside `folder`; the slash test keeps "projects/a" from covering
    // "projects/ab".
    return whole.empty() || folder == whole || (folder.starts_with(whole) && folder[whole.size()] == '/');
  });
}

VoidResult make_whole_below(const GitHubClient& client, std::string_view token, const RepositoryName& repository,
                            BranchHead& head, std::string_view folder) {
  if (lists_whole_below(head, folder)) return {};
  const auto tree = MQ_TRY(folder_tree(client, token, repository, head, folder));
  const std::string prefix = prefix_of(folder);
  std::vector<model::GitTreeItem> items;
  if (tree) {
    FolderWalk walk(client, token, repository);
    MQ_TRY_VOID(walk.walk(*tree, prefix, 0));
    items = walk.take();
  }
  // The head is changed only from here on, so a failed request or an exceeded limit leaves it as
  // it was.
  auto& listed = head.listing.tree;
  // For the root the prefix is empty and matches every item, so the whole listing is replaced. The
  // folder's own entry lacks the trailing slash and stays.
  std::erase_if(listed, [&](const model::GitTreeItem& item) { return item.path.starts_with(prefix); });
  listed.insert(listed.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  // Recorded even when the folder does not exist, so later lookups below it answer "none" without
  // a request. The truncated flag stays set, since other folders may still be partial.
  head.whole_folders.emplace_back(folder);
  return {};
}

Result<std::optional<model::GitTreeItem>> find_held_item(const GitHubClient& client, std::string_view token,
                                                         const RepositoryName& repository, const BranchHead& head,
                                                         std::string_view path) {
  if (const auto* item = find_item(head.listing, path)) return std::optional<model::GitTreeItem>(*item);
  const std::string_view parent = parent_of(path);
  // Absence from the listing proves the path missing only where the listing is whole.
  if (lists_whole_below(head, parent)) return std::optional<model::GitTreeItem>();
  const auto parent_tree = MQ_TRY(folder_tree(client, token, repository, head, parent));
  if (!parent_tree) return std::optional<model::GitTreeItem>();
  auto level = MQ_TRY(read_level(client, token, repository, *parent_tree));
  for (auto& item : level.tree) {
    if (item.path != name_of(path)) continue;
    // The level names its items relative to the parent, so the full path is restored to match
    // entries found in the head's listing.
    item.path = std::string(path);
    return std::optional<model::GitTreeItem>(std::move(item));
  }
  return std::optional<model::GitTreeItem>();
}

}  // namespace mq::provider::github
