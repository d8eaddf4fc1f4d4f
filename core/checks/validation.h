#pragma once

#include "core/result.h"

#include <string>
#include <string_view>

namespace mq::checks {

// Labels naming the checked field in identifier messages ("Project ID cannot be empty").
namespace id_label {
inline constexpr std::string_view kProject = "Project ID";
inline constexpr std::string_view kTrackedContext = "Tracked Context ID";
inline constexpr std::string_view kContextResource = "Context Resource ID";
inline constexpr std::string_view kFileState = "FileState ID";
inline constexpr std::string_view kPendingChange = "PendingChange ID";
inline constexpr std::string_view kSyncActivity = "SyncActivity ID";
inline constexpr std::string_view kDecision = "Decision ID";
inline constexpr std::string_view kShortcutSetting = "ShortcutSetting ID";
inline constexpr std::string_view kStorageConnection = "Storage Connection ID";
inline constexpr std::string_view kDevice = "Device ID";
inline constexpr std::string_view kLastDevice = "Last Device ID";
}  // namespace id_label

// Accepts a UUID in any standard text form (32 digits, hyphenated, braced, "urn:uuid:"),
// either case, any version. The value is only checked, never rewritten.
[[nodiscard]] VoidResult validate_uuid(std::string_view value, std::string_view label);

// Accepts 64 hexadecimal digits (either case), optionally behind the lower-case "sha256:".
[[nodiscard]] VoidResult validate_sha256_hash(std::string_view value);

// The one gate for relative paths from outside: returns the canonical form (NFC, single "/"
// separators, no empty or "." segments, no leading or trailing "/") or refuses anything
// that could leave the project (null bytes, encoded tricks, drive letters, network paths,
// traversal segments). The result is a fixed point: stored paths are validated again later,
// so input whose form would still change then (an escape left after three decoding passes,
// white space at the ends of a name) is refused. Text only; never touches the file system.
[[nodiscard]] Result<std::string> validate_relative_path(std::string_view path);

// Whether the path is already in the form validate_relative_path gives: '/'-separated segments
// of ASCII letters, digits, '.', '_' and '-', none empty and none dots alone. Such a path is
// valid and validates to itself, so callers holding many of them can skip the copy.
[[nodiscard]] bool is_plain_relative_path(std::string_view path);

// Decodes %XX escapes, at most three passes; a pass that yields invalid UTF-8 is refused.
[[nodiscard]] Result<std::string> percent_decode_path(std::string_view text);

// True for a leading "/" or backslash or a drive letter, also when percent-encoded.
[[nodiscard]] bool is_absolute_like_path(std::string_view text);

}  // namespace mq::checks
