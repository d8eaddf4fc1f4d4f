/*
 * Finds a folder's remote and checked-out branch by reading git's own files as text.
 * read_git_metadata settles where the git directory is, then config text goes through the remote
 * parser, the choice of one remote and the reduction of its URL to a host/path identity, while
 * HEAD gives the branch. The two halves are independent, so a failure in one leaves its fields
 * empty and keeps the other. URL spellings that differ in scheme, user or ".git" ending can so
 * give the same identity.
 */
#include "core/domain/git.h"

#include "core/domain/text_lines.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <array>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using util::trim_white_space_view;

constexpr std::string_view kHeadRefPrefix = "ref: refs/heads/";
constexpr std::string_view kGitDirPrefix = "gitdir:";

// Reads a whole file as UTF-8 text; the error is the system's text (or the encoding's).
std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto bytes = util::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().text());
  if (!util::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

bool exists_following_links(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  return !error && fs::exists(status);
}

std::optional<std::string> read_branch(const fs::path& git_dir) {
  const fs::path head = git_dir / "HEAD";
  // The test comes before the read, so a HEAD that is a folder or other special file gives no
  // branch.
  if (!util::is_regular_file_following_links(head)) return std::nullopt;
  auto text = read_text(head);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space_view(*text);
  // A detached HEAD holds a commit hash in place of the prefix and so gives no branch. For "ref:
  // refs/heads/feature/x" the result is "feature/x", as only the prefix is cut and later slashes
  // stay.
  if (trimmed.size() < kHeadRefPrefix.size() || !trimmed.starts_with(kHeadRefPrefix)) return std::nullopt;
  return std::string(trim_white_space_view(trimmed.substr(kHeadRefPrefix.size())));
}

GitMetadata read_git_directory(const fs::path& git_dir) {
  GitMetadata metadata;
  const fs::path config = git_dir / "config";
  if (util::is_regular_file_following_links(config)) {
    // An unreadable config is not reported: the remote fields stay empty and the branch is still
    // read.
    if (auto text = read_text(config)) {
      if (auto remote = select_git_remote(*text)) {
        metadata.remote_url = std::move(remote->url);
        metadata.canonical_identity = std::move(remote->canonical_identity);
      }
    }
  }
  metadata.branch = read_branch(git_dir);
  return metadata;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view strip_double_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

struct HostAndPath {
  std::string host;
  std::string path;
};

// "host/path" or "host:path" after a scheme, with any user part (up to the first '@') gone.
std::optional<HostAndPath> split_after_scheme(std::string_view rest) {
  if (const size_t at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // The slash is tried before the colon so that a port stays with the host:
  // "git@host:2222/team/app" after its scheme gives "host:2222" and "team/app". The colon split
  // below serves text without a slash, such as "host:app".
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    return HostAndPath{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
  }
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    return HostAndPath{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
  }
  return std::nullopt;
}

// scp-like "user@host:path", or "host:path" where "host:2222/path" keeps the port.
std::optional<HostAndPath> split_without_scheme(std::string_view text) {
  if (const size_t at = text.find('@'); at != std::string_view::npos) {
    const std::string_view rest = text.substr(at + 1);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // With a user part, digits after the colon belong to the path: "git@host:2222/app" gives host
    // "host" and path "2222/app".
    return HostAndPath{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  // A slash before the first colon means a local path such as "./a:b", not a host.
  if (host.empty() || host.find('/') != std::string_view::npos) return std::nullopt;
  const std::string_view after = text.substr(colon + 1);
  if (const size_t slash = after.find('/'); slash != std::string_view::npos) {
    const std::string_view port = after.substr(0, slash);
    if (all_ascii_digits(port)) {
      // "Host:2222/team/app" becomes host "host:2222" and path "team/app"; without digits before
      // the slash, all the text after the colon is the path.
      return HostAndPath{fmt::format("{}:{}", util::to_lower_full(host), port), std::string(after.substr(slash + 1))};
    }
  }
  return HostAndPath{std::string(host), std::string(after)};
}

// Blank pieces and empty pieces go, one ".git" ending goes, then trailing slashes.
std::optional<std::string> normalise_repository_path(std::string_view path) {
  std::string joined;
  size_t start = 0;
  // The bound includes path.size() so that an empty path still ends normally; the last piece sets
  // start to size + 1, which ends the loop. "/team//app/" is joined as "team/app".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = trim_white_space_view(path.substr(start, end - start));
    if (!piece.empty()) {
      if (!joined.empty()) joined += '/';
      joined += piece;
    }
    start = end + 1;
  }
  if (joined.empty()) return std::nullopt;
  // One ending is cut, so "app.git.git" keeps "app.git". Cutting "team/.git" leaves "team/", which
  // is why slashes are dropped afterwards, and a bare ".git" leaves nothing and gives no path.
  if (joined.size() >= 4 && joined.ends_with(".git")) joined.resize(joined.size() - 4);
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

Result<std::optional<GitMetadata>> read_git_metadata(const fs::path& folder) {
  const fs::path dot_git = folder / ".git";
  std::error_code error;
  const auto status = fs::status(dot_git, error);
  // A failed status call counts as no git folder too, so the caller gets no error for it.
  if (error || !fs::exists(status)) return std::optional<GitMetadata>();
  if (fs::is_directory(status)) return std::optional<GitMetadata>(read_git_directory(dot_git));
  if (!fs::is_regular_file(status)) return std::optional<GitMetadata>();

  auto text = read_text(dot_git);
  if (!text) {
    return fail(ErrorCode::IoError, fmt::format("Failed to read .git file: {}", text.error()));
  }
  const std::string_view trimmed = trim_white_space_view(*text);
  // From here on the folder counts as having git metadata: a file without the prefix, or one
  // naming a missing directory, gives a value with empty fields, not std::nullopt.
  if (!trimmed.starts_with(kGitDirPrefix)) return std::optional<GitMetadata>(GitMetadata{});
  // An absolute gitdir replaces the folder; a relative one is taken below it.
  const fs::path git_dir = folder / fs::path(std::string(trim_white_space_view(trimmed.substr(kGitDirPrefix.size()))));
  if (!exists_following_links(git_dir)) return std::optional<GitMetadata>(GitMetadata{});
  return std::optional<GitMetadata>(read_git_directory(git_dir));
}

std::vector<GitRemoteEntry> parse_git_config_remotes(std::string_view config_text) {
  std::vector<GitRemoteEntry> remotes;
  std::optional<std::string> current_remote;
  for (std::string_view line : split_at_line_feeds(config_text)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space_view(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    // A lone "[" fails the second test, so the line has at least two characters and size() - 2
    // cannot wrap around.
    if (line.front() == '[' && line.back() == ']') {
      const std::string_view header = trim_white_space_view(line.substr(1, line.size() - 2));
      // Every header ends the section before it; otherwise a url key under a later section would
      // be credited to the last remote.
      current_remote.reset();
      if (header.starts_with("remote ")) {
        // For the header remote "origin", the seven characters of the word and its space are
        // skipped, then the quotes go, leaving origin. An empty name leaves no current remote, so
        // the keys that follow are skipped.
        const std::string_view name =
            trim_white_space_view(strip_double_quotes(trim_white_space_view(header.substr(7))));
        if (!name.empty()) current_remote = std::string(name);
      }
      continue;
    }
    if (!current_remote) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_white_space_view(line.substr(0, equals));
    const std::string_view value = trim_white_space_view(line.substr(equals + 1));
    // The key is compared whole, so "pushurl" does not count. A remote with two url lines gives
    // two entries with one name, and the value keeps any further '='.
    if (ascii_lower(key) == "url" && !value.empty()) remotes.push_back({*current_remote, std::string(value)});
  }
  return remotes;
}

std::optional<SelectedGitRemote> select_git_remote(std::string_view config_text) {
  const std::vector<GitRemoteEntry> remotes = parse_git_config_remotes(config_text);
  if (remotes.empty()) return std::nullopt;
  // File order decides when no remote is named origin, and the break below keeps the first URL
  // when origin has more than one.
  const GitRemoteEntry* chosen = &remotes.front();
  for (const auto& remote : remotes) {
    if (remote.name == "origin") {
      chosen = &remote;
      break;
    }
  }
  // The identity may be absent while the URL is present, as for a remote that is a local path.
  return SelectedGitRemote{chosen->url, canonical_identity_from_remote(chosen->url)};
}

std::optional<std::string> canonical_identity_from_remote(std::string_view remote) {
  const std::string_view text = trim_white_space_view(remote);
  if (text.empty()) return std::nullopt;
  if (text.front() == '/' || text.front() == '\\' || text.starts_with("file://")) return std::nullopt;

  // The lowered copy serves only to recognise the scheme. The parts are cut from the text itself,
  // so the path keeps its case; lowering ASCII letters keeps the length, so the offsets agree.
  const std::string lowered = ascii_lower(text);
  std::optional<HostAndPath> parts;
  bool has_scheme = false;
  for (std::string_view scheme : std::array<std::string_view, 4>{"ssh://", "https://", "http://", "git://"}) {
    if (lowered.starts_with(scheme)) {
      has_scheme = true;
      parts = split_after_scheme(text.substr(scheme.size()));
      break;
    }
  }
  if (!has_scheme) parts = split_without_scheme(text);
  if (!parts) return std::nullopt;

  const std::string host = util::to_lower_full(trim_white_space_view(parts->host));
  if (host.empty()) return std::nullopt;
  const auto path = normalise_repository_path(parts->path);
  if (!path) return std::nullopt;
  return fmt::format("{}/{}", host, *path);
}

}  // namespace mq::domain
