/*
 * Turns a configured target and project keys into the repository name and paths used on GitHub,
 * and prepares data for git tree and blob work. The path builders stack: the project prefix is
 * checked first, and the manifest and resource paths extend it, so a bad key fails in each of them
 * with the same error.
 */
#include "core/provider/github/layout.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

#include "core/checks/validation.h"
#include "core/util/unicode.h"

namespace mq::provider::github {

Result<RepositoryName> parse_target_repository(const std::optional<std::string>& target) {
  if (!target) return fail(provider_error("No target repository configured for GitHub storage provider"));
  const std::string_view text = *target;
  const auto refused = [&] {
    return AppError::validation(fmt::format("Invalid target repository format '{}', expected 'owner/repo'", text));
  };
  const size_t slash = text.find('/');
  // Exactly one slash is accepted: "repo" and "a/b/c" are both refused, while " owner / repo "
  // gives "owner" and "repo" after trimming.
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return fail(refused());
  RepositoryName name{util::trim_white_space(text.substr(0, slash)), util::trim_white_space(text.substr(slash + 1))};
  // Checked after trimming, so a part made only of white space is refused too.
  if (name.owner.empty() || name.name.empty()) return fail(refused());
  return name;
}

Result<std::string> github_project_prefix(std::string_view project_key) {
  const std::string_view trimmed = util::trim_white_space_view(project_key);
  if (trimmed.empty()) return fail(AppError::validation("Project ID / canonical identity cannot be empty"));
  const std::string normalised = MQ_TRY(checks::validate_relative_path(trimmed));
  return fmt::format("projects/{}", normalised);
}

Result<std::string> github_manifest_path(std::string_view project_key) {
  const std::string prefix = MQ_TRY(github_project_prefix(project_key));
  return prefix + "/manifest.json";
}

Result<std::string> github_resource_path(std::string_view project_key, std::string_view relative_path) {
  const std::string prefix = MQ_TRY(github_project_prefix(project_key));
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  return fmt::format("{}/{}", prefix, normalised);
}

VoidResult validate_remote_paths(std::string_view project_key, const std::vector<RemoteChange>& changes) {
  // The built paths are discarded; only the first failure matters. With no changes the project key
  // is not checked at all.
  for (const auto& change : changes) MQ_TRY(github_resource_path(project_key, relative_path_of(change)));
  return {};
}

std::vector<model::CreateTreeEntry> github_tree_entries(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs) {
  std::vector<model::CreateTreeEntry> entries;
  entries.reserve(pairs.size());
  for (const auto& [path, sha] : pairs) {
    model::CreateTreeEntry entry;
    entry.path = path;
    // A pair without a sha still yields an entry, with its sha left unset.
    entry.sha = sha;
    entries.push_back(std::move(entry));
  }
  return entries;
}

AppError public_repository_error(std::string_view owner, std::string_view name) {
  return AppError(
      ErrorCode::SecurityViolation,
      fmt::format("Repository '{}/{}' is public. Marrowquill context synchronization requires private repositories.",
                  owner, name));
}

// Computes git's SHA-1 object id locally, by hashing the header, a NUL and then the bytes. For
// "hello" the input is "blob 5", NUL, "hello"; the size counts bytes, not characters.
std::string git_blob_id(std::string_view bytes) {
  const std::string header = fmt::format("blob {}", bytes.size());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
  EVP_DigestUpdate(context, header.data(), header.size() + 1);  // the terminating NUL belongs to the header
  EVP_DigestUpdate(context, bytes.data(), bytes.size());
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so byte 0xa9 becomes "a9" and the 20-byte digest gives 40 lowercase digits.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace mq::provider::github
