#pragma once

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::domain {

// What a folder's git metadata says about it; any field may be absent.
struct GitMetadata {
  std::optional<std::string> remote_url;          // the chosen remote's URL as written (trimmed)
  std::optional<std::string> canonical_identity;  // host/path form of that URL
  std::optional<std::string> branch;              // checked-out branch; absent for a detached head

  bool operator==(const GitMetadata&) const = default;
};

struct GitRemoteEntry {
  std::string name;
  std::string url;

  bool operator==(const GitRemoteEntry&) const = default;
};

struct SelectedGitRemote {
  std::string url;
  std::optional<std::string> canonical_identity;

  bool operator==(const SelectedGitRemote&) const = default;
};

// Reads `.git` (a folder, or a file with "gitdir: <path>"), then `config` and `HEAD` of the
// git directory, without running git. No value (std::nullopt) means "no git folder"; the only
// error is an unreadable `.git` file.
[[nodiscard]] Result<std::optional<GitMetadata>> read_git_metadata(const std::filesystem::path& folder);

// The (remote name, url) pairs of `[remote "name"]` sections, in file order.
[[nodiscard]] std::vector<GitRemoteEntry> parse_git_config_remotes(std::string_view config_text);

// The first remote named exactly "origin", else the first remote; none without remotes.
[[nodiscard]] std::optional<SelectedGitRemote> select_git_remote(std::string_view config_text);

// Turns any remote URL form (scheme URLs, scp-like "user@host:path", "host:port/path") into
// "host/path" with the host lower-cased and the path's case kept; local remotes give none.
[[nodiscard]] std::optional<std::string> canonical_identity_from_remote(std::string_view remote);

}  // namespace mq::domain
