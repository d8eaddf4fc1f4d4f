#pragma once

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mq::domain {

// Every class other than Normal is treated as sensitive by the callers; the result still
// tells a real secret from its sample or template.
enum class SensitivePathClass : std::uint8_t {
  Secret,
  SampleTemplate,
  Normal,
};

// Component-wise prefix test, never a string prefix: /p2 does not lie under /p. A path lies
// under itself.
[[nodiscard]] bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

// Resolves a target (relative, or absolute under the root) against a project root and refuses
// every escape, textual or through symbolic links. An existing target comes back canonical
// (links resolved); one that does not exist yet comes back as the canonical root joined with
// the normalised relative path (or, if absolute, as passed in). Reads metadata only.
[[nodiscard]] Result<std::filesystem::path> safe_join_under_root(const std::filesystem::path& root,
                                                                 const std::filesystem::path& target);

// Removes a Windows verbatim or device prefix (\\?\UNC\ becomes \\; \\?\, //?/, \\.\, //./
// are dropped); any other path is returned unchanged.
[[nodiscard]] std::string strip_verbatim_prefix(std::string_view path);

// Sorts a file name (the last segment of the path, compared in lower case) into secret,
// sample-or-template, or normal.
[[nodiscard]] SensitivePathClass classify_sensitive_path(std::string_view path);

// True when a segment names build output, a dependency folder or operating-system clutter
// (compared case-sensitively), or the last segment is an editor or resource-fork leftover.
[[nodiscard]] bool is_build_or_dependency_path(std::string_view relative_path);

}  // namespace mq::domain
