#include "core/domain/path_safety.h"
#include "core/util/ascii.h"

#include "core/checks/validation.h"
#include "core/util/open_beneath.h"
#include "core/util/unicode.h"
#include "core/util/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <expected>
#include <optional>
#include <vector>

namespace mq::domain {
namespace {

// Full Unicode lower-casing; the usual all-ASCII name lower-cases byte by byte to the same text.
std::string lower_case_sensitive_check(std::string_view text) {
  if (!util::is_ascii(text)) return util::to_lower_full(text);
  std::string lowered(text);
  for (char& c : lowered) c = util::ascii_lower(c);
  return lowered;
}

namespace fs = std::filesystem;

using util::path_text;

// "Exists" follows symbolic links: a dangling link does not exist.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<fs::path, std::string> canonicalise(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(error.message());
  return canonical;
}

// Components as a path comparison sees them: repeated separators and "." do not count.
std::vector<std::string> comparable_components(const fs::path& path) {
  std::vector<std::string> components;
  for (const fs::path& component : fs::path(strip_verbatim_prefix(path.native()))) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;
    components.push_back(text);
  }
  return components;
}

bool has_parent_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& component) { return component == ".."; });
}

std::optional<fs::path> nearest_existing_ancestor(const fs::path& path) {
  fs::path current = path.parent_path();
  while (!current.empty()) {
    if (path_exists(current)) return current;
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  return std::nullopt;
}

AppError security(std::string message) {
  return {ErrorCode::SecurityViolation, std::move(message)};
}

// A path that does not exist yet is safe while its nearest existing ancestor, with links
// resolved, still lies under the root.
VoidResult check_nearest_ancestor(const fs::path& path, const fs::path& canonical_root) {
  const auto ancestor = nearest_existing_ancestor(path);
  if (!ancestor) return {};
  const auto canonical_ancestor = canonicalise(*ancestor);
  if (!canonical_ancestor) {
    return fail(security(
        fmt::format("Failed to canonicalize ancestor path {}: {}", path_text(*ancestor), canonical_ancestor.error())));
  }
  if (!lies_under(*canonical_ancestor, canonical_root)) {
    return fail(security(fmt::format("Resolved ancestor directory '{}' escapes project root '{}'",
                                     path_text(*canonical_ancestor), path_text(canonical_root))));
  }
  return {};
}

bool is_symlink_itself(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Follows a chain of links lexically (each target taken from its own link's folder) and
// refuses it once a step leaves the root.
VoidResult check_link_chain(const fs::path& link, const fs::path& canonical_root) {
  constexpr int kMaxLinkHops = 40;  // the kernel's own limit for one lookup
  fs::path current = link;
  for (int hop = 0; hop < kMaxLinkHops && is_symlink_itself(current); ++hop) {
    std::error_code error;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return fail(security(fmt::format("Failed to read link {}: {}", path_text(current), error.message())));
    const fs::path folder = canonicalise(current.parent_path()).value_or(current.parent_path());
    current = (target.is_absolute() ? target : folder / target).lexically_normal();
    if (!lies_under(current, canonical_root) || !check_nearest_ancestor(current, canonical_root)) {
      return fail(security(
          fmt::format("Link '{}' points outside project root '{}'", path_text(link), path_text(canonical_root))));
    }
  }
  return {};
}

// A path that does not exist may still hold dangling links, itself or among the folders
// that do not exist yet: whoever opens it with O_CREAT (or creates those folders' targets)
// writes where the links point, so each of them must point inside.
VoidResult check_dangling_links(const fs::path& path, const fs::path& canonical_root) {
  for (fs::path current = path; !current.empty() && !path_exists(current);) {
    MQ_TRY_VOID(check_link_chain(current, canonical_root));
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  return {};
}

Result<fs::path> join_absolute_target(const fs::path& target, const fs::path& canonical_root) {
  const std::string target_text = path_text(target);
  const std::string root_text = path_text(canonical_root);
  if (path_exists(target)) {
    const auto canonical_target = canonicalise(target);
    if (!canonical_target) {
      return fail(
          security(fmt::format("Failed to canonicalize absolute path {}: {}", target_text, canonical_target.error())));
    }
    if (lies_under(*canonical_target, canonical_root)) return *canonical_target;
    return fail(security(fmt::format("Path '{}' escapes project root '{}'", path_text(*canonical_target), root_text)));
  }
  // A new target is returned as written, so its text must not climb out with "..": the
  // parent folders created for it later would otherwise be resolved outside the root.
  if (!lies_under(target, canonical_root) || has_parent_component(target)) {
    return fail(security(fmt::format("Absolute path '{}' escapes project root '{}'", target_text, root_text)));
  }
  if (!nearest_existing_ancestor(target)) {
    return fail(
        security(fmt::format("Absolute path '{}' does not reside within project root '{}'", target_text, root_text)));
  }
  MQ_TRY_VOID(check_nearest_ancestor(target, canonical_root));
  MQ_TRY_VOID(check_dangling_links(target, canonical_root));
  return target;
}

Result<fs::path> join_relative_target(const fs::path& target, const fs::path& canonical_root) {
  const std::string target_text = path_text(target);
  const std::string trimmed = util::trim_white_space(target_text);
  if (trimmed.empty()) return fail(AppError::validation("Target path cannot be empty"));
  if (checks::is_absolute_like_path(trimmed)) {
    return fail(security(fmt::format("Path '{}' is an absolute or root path outside project root '{}'", target_text,
                                     path_text(canonical_root))));
  }
  const std::string relative = MQ_TRY(checks::validate_relative_path(target_text));
  const fs::path joined = canonical_root / relative;
  if (path_exists(joined)) {
    const auto canonical_joined = canonicalise(joined);
    if (!canonical_joined) {
      return fail(
          security(fmt::format("Failed to canonicalize path {}: {}", path_text(joined), canonical_joined.error())));
    }
    if (lies_under(*canonical_joined, canonical_root)) return *canonical_joined;
    return fail(security(fmt::format("Resolved path '{}' escapes project root '{}'", path_text(*canonical_joined),
                                     path_text(canonical_root))));
  }
  MQ_TRY_VOID(check_nearest_ancestor(joined, canonical_root));
  MQ_TRY_VOID(check_dangling_links(joined, canonical_root));
  return joined;
}

// The path the kernel keeps for an open folder, links resolved: what canonicalising its name
// gives, in one call. None where /proc cannot tell (not mounted, or the folder was removed).
std::optional<fs::path> path_of_open_folder(int fd) {
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size() || buffer[0] != '/') return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<size_t>(length));
  if (text.ends_with(" (deleted)")) return std::nullopt;
  return fs::path(std::string(text));
}

// The usual relative target, one that exists with no link below the root on its way, in one
// lookup that follows no link and never leaves the root: the canonical root joined with the
// target is then its canonical path. Canonicalising the root and then the target asks the
// kernel for every component of both in turn, which costs a sync pass more than the copying
// itself. None whenever this cannot tell (a link on the way, a target that does not exist, no
// such lookup here): the component-wise resolution below then decides, and reports, as ever.
std::optional<fs::path> join_plain_existing_target(const fs::path& root, const fs::path& target) {
  const std::string target_text = path_text(target);
  const std::string trimmed = util::trim_white_space(target_text);
  if (trimmed.empty() || checks::is_absolute_like_path(trimmed)) return std::nullopt;
  const auto relative = checks::validate_relative_path(target_text);
  if (!relative) return std::nullopt;
  const util::UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::nullopt;
  const util::UniqueFd entry(util::open_beneath(folder.get(), relative->c_str(), O_PATH | O_CLOEXEC));
  if (!entry.valid()) return std::nullopt;
  auto canonical_root = path_of_open_folder(folder.get());
  if (!canonical_root) return std::nullopt;
  return *canonical_root / *relative;
}

using util::contains;

template <size_t N>
bool equals_any(std::string_view text, const std::array<std::string_view, N>& candidates) {
  return std::find(candidates.begin(), candidates.end(), text) != candidates.end();
}

template <size_t N>
bool ends_with_any(std::string_view text, const std::array<std::string_view, N>& suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}

template <size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

bool is_template_like(std::string_view name) {
  constexpr std::array<std::string_view, 3> kSuffixes{".sample", ".example", ".template"};
  constexpr std::array<std::string_view, 2> kInfixes{".sample.", ".example."};
  return ends_with_any(name, kSuffixes) || contains_any(name, kInfixes) || name.starts_with(".envrc.sample");
}

bool is_environment_file(std::string_view name) {
  // The named variants (.env.local, .env.production, ...) all begin with ".env.".
  return name == ".env" || name.starts_with(".env.") || name.ends_with(".env") || contains(name, ".env.") ||
         name == ".envrc" || name.starts_with(".envrc.") || name.ends_with(".envrc");
}

bool is_secret_name(std::string_view name) {
  constexpr std::array<std::string_view, 7> kKeySuffixes{".pem",    ".key",      ".p12", ".pfx",
                                                         ".pkcs12", ".keystore", ".jks"};
  constexpr std::array<std::string_view, 4> kSshKeyPrefixes{"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
  constexpr std::array<std::string_view, 3> kCredentialFiles{"credentials", "credentials.json", "credentials.ini"};
  constexpr std::array<std::string_view, 3> kSecretFiles{"secrets.json", "secrets.yaml", "secrets.yml"};
  constexpr std::array<std::string_view, 4> kTokenWords{"auth_token", "access_token", "secret_key", "api_key"};
  return is_environment_file(name) || ends_with_any(name, kKeySuffixes) || starts_with_any(name, kSshKeyPrefixes) ||
         equals_any(name, kCredentialFiles) || name.ends_with(".credentials") || equals_any(name, kSecretFiles) ||
         (name.starts_with("service-account") && name.ends_with(".json")) || contains_any(name, kTokenWords);
}

// The text with '\\' read as '/': the text itself when it has none (the usual case), else a
// copy kept in `storage`.
std::string_view forward_slashed_view(std::string_view text, std::string& storage) {
  if (text.find('\\') == std::string_view::npos) return text;
  storage.assign(text);
  std::replace(storage.begin(), storage.end(), '\\', '/');
  return storage;
}

}  // namespace

bool lies_under(const fs::path& path, const fs::path& root) {
  const auto path_components = comparable_components(path);
  const auto root_components = comparable_components(root);
  return path_components.size() >= root_components.size() &&
         std::equal(root_components.begin(), root_components.end(), path_components.begin());
}

Result<fs::path> safe_join_under_root(const fs::path& root, const fs::path& target) {
  const std::string& raw_target = target.native();
  if (raw_target.find('\0') != std::string::npos) return fail(security("Path contains forbidden null byte"));
  const auto decoded = checks::percent_decode_path(path_text(target));
  if (decoded && decoded->find('\0') != std::string::npos) {
    return fail(security("Path contains forbidden percent-encoded null byte"));
  }

  if (!target.is_absolute()) {
    if (auto joined = join_plain_existing_target(root, target)) return std::move(*joined);
  }
  if (!path_exists(root)) {
    return fail(AppError::validation(fmt::format("Project root directory does not exist: {}", path_text(root))));
  }
  const auto canonical_root = canonicalise(root);
  if (!canonical_root) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to canonicalize project root {}: {}", path_text(root), canonical_root.error()));
  }

  if (target.is_absolute()) return join_absolute_target(target, *canonical_root);
  return join_relative_target(target, *canonical_root);
}

std::string strip_verbatim_prefix(std::string_view path) {
  constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
  constexpr std::array<std::string_view, 4> kShortPrefixes{"\\\\?\\", "//?/", "\\\\.\\", "//./"};
  if (path.size() > 7 && path.starts_with(kVerbatimUnc)) return "\\\\" + std::string(path.substr(kVerbatimUnc.size()));
  if (path.size() >= 4 && starts_with_any(path, kShortPrefixes)) return std::string(path.substr(4));
  return std::string(path);
}

SensitivePathClass classify_sensitive_path(std::string_view path) {
  std::string slashed;
  const std::string_view text = forward_slashed_view(path, slashed);
  // Only the name counts. ASCII letters lower-case one by one, so an ASCII path lower-cases
  // just its name; other text goes through the Unicode rules whole, as it always did.
  const size_t text_slash = text.rfind('/');
  const bool ascii = util::is_ascii(text);
  const std::string lowered =
      lower_case_sensitive_check(ascii && text_slash != std::string_view::npos ? text.substr(text_slash + 1) : text);
  const size_t slash = ascii ? std::string::npos : lowered.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(lowered) : std::string_view(lowered).substr(slash + 1);

  constexpr std::array<std::string_view, 4> kSensitiveWords{".env", "secret", "token", "credential"};
  if (is_template_like(name) && contains_any(name, kSensitiveWords)) return SensitivePathClass::SampleTemplate;
  if (is_secret_name(name)) return SensitivePathClass::Secret;
  return SensitivePathClass::Normal;
}

bool is_build_or_dependency_path(std::string_view relative_path) {
  static constexpr std::array<std::string_view, 25> kSkippedSegments{
      ".git",        "dist",         "venv",          "build",          ".next",       ".nuxt",       ".venv",
      ".turbo",      "target",       "vendor",        ".cache",         ".cargo",      "coverage",    ".Trashes",
      ".DS_Store",   "Thumbs.db",    ".fseventsd",    "__pycache__",    ".mypy_cache", ".nyc_output", "desktop.ini",
      "ehthumbs.db", "node_modules", ".pytest_cache", ".Spotlight-V100"};
  std::string slashed;
  const std::string_view text = forward_slashed_view(relative_path, slashed);
  std::string_view last;
  for (size_t start = 0;;) {
    const size_t slash = text.find('/', start);
    last = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (equals_any(last, kSkippedSegments)) return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return last.starts_with("._") || last.ends_with("~") || last.ends_with(".swp") || last.ends_with(".swo");
}

}  // namespace mq::domain
