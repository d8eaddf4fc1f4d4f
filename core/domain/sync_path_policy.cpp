/*
 * Decides whether a relative path may be synchronised and gives the reason when it may not. The
 * name rules run first on the path with its backslashes turned into slashes, and a second time on
 * the validated normal form if that differs. The first rule that matches supplies the reason.
 */
#include "core/domain/sync_path_policy.h"

#include "core/checks/validation.h"
#include "core/domain/file_writer.h"
#include "core/domain/path_safety.h"
#include "core/util/ascii.h"

#include <algorithm>
#include <string>

namespace mq::domain {

namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares sizes first, which keeps the index within both texts.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Any segment ".git", in any letter case: stores and other devices may fold case, and a
// checkout on a case-insensitive disk treats ".GIT" as git's folder.
bool has_git_segment(std::string_view path) {
  // Compares whole segments, so "a/.GIT/config" is a hit while ".gitignore" is not.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (equals_ignoring_ascii_case(path.substr(start, end - start), ".git")) return true;
    start = end + 1;
  }
  return false;
}

// Expects forward slashes. The order decides which reason is reported when several rules match.
std::optional<SyncPathRefusal> refusal_of_normalised(std::string_view path) {
  if (has_git_segment(path)) return SyncPathRefusal::GitInternals;
  // In any letter case: a store that folds case holds "Manifest.JSON" as its manifest.
  if (equals_ignoring_ascii_case(path, "manifest.json")) return SyncPathRefusal::ManifestFile;
  // Like the manifest test, this compares the whole path, so only a file at the root matches, not
  // "docs/manifest.json.lock".
  if (equals_ignoring_ascii_case(path, "manifest.json.lock")) return SyncPathRefusal::PushLockFile;
  if (classify_sensitive_path(path) != SensitivePathClass::Normal) return SyncPathRefusal::SensitiveName;
  if (is_build_or_dependency_path(path)) return SyncPathRefusal::BuildOrDependency;
  const auto slash = path.rfind('/');
  // Only the last segment is tested; a path without a slash is itself the name.
  if (is_writer_temporary_name(slash == std::string_view::npos ? path : path.substr(slash + 1))) {
    return SyncPathRefusal::WriterLeftover;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SyncPathRefusal> sync_path_refusal(std::string_view relative_path) {
  // Declared outside the branch because the view below may point into it until the function
  // returns.
  std::string slashed_text;
  std::string_view slashed = relative_path;
  if (relative_path.find('\\') != std::string_view::npos) {
    slashed_text.assign(relative_path);
    std::replace(slashed_text.begin(), slashed_text.end(), '\\', '/');
    slashed = slashed_text;
  }
  // Runs before validation, so an invalid path that contains a .git segment is reported as
  // GitInternals, not InvalidPath.
  if (auto refusal = refusal_of_normalised(slashed)) return refusal;
  // A plain path is its own normal form, already looked at above.
  if (checks::is_plain_relative_path(relative_path)) return std::nullopt;
  auto normalised = checks::validate_relative_path(relative_path);
  if (!normalised) return SyncPathRefusal::InvalidPath;
  // An unchanged text has already passed the rules. A changed one needs them again, since the
  // whole-path comparisons may match only now.
  if (*normalised == slashed) return std::nullopt;
  return refusal_of_normalised(*normalised);
}

std::string_view describe_sync_path_refusal(SyncPathRefusal refusal) {
  switch (refusal) {
    case SyncPathRefusal::GitInternals:
      return "it lies inside .git";
    case SyncPathRefusal::SensitiveName:
      return "its name marks it as a secret";
    case SyncPathRefusal::BuildOrDependency:
      return "it lies in a build or dependency folder";
    case SyncPathRefusal::ManifestFile:
      return "it is the store's own manifest";
    case SyncPathRefusal::PushLockFile:
      return "it is the store's own lock file";
    case SyncPathRefusal::InvalidPath:
      return "it is not a valid project path";
    case SyncPathRefusal::WriterLeftover:
      return "it is the leftover of an interrupted write";
  }
  // Reached only by a value outside the cases above; without a default label, compilers can warn
  // about an enumerator that was left out.
  return "it may not be synchronised";
}

}  // namespace mq::domain
