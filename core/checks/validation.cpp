#include "core/checks/validation.h"

#include "core/util/ascii.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace mq::checks {
namespace {

constexpr int kMaxPercentDecodePasses = 3;
constexpr size_t kSha256HexLength = 64;
constexpr std::string_view kSha256Prefix = "sha256:";
constexpr std::string_view kUuidUrnPrefix = "urn:uuid:";

// The hexadecimal digits, looked up in one step: every hash of every manifest entry, file state
// and plan is checked digit by digit.
constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> hex{};
  for (int c = 0; c < 256; ++c) hex[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return hex;
}();

bool is_hex_digit(char c) {
  return kHexDigits[static_cast<unsigned char>(c)];
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The bytes a plain path segment is made of, looked up in one step: every stored, scanned
// and planned path passes through is_plain_relative_path.
constexpr std::array<bool, 256> kPlainSegmentBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) {
    plain[c] =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  }
  return plain;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool all_hex(std::string_view text) {
  bool hex = true;
  for (const char c : text) hex = hex && is_hex_digit(c);
  return hex;
}

// 8-4-4-4-12 hexadecimal digits with hyphens between the groups.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

bool is_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32:
      return all_hex(text);
    case 36:
      return is_hyphenated_uuid(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45:
      return text.starts_with(kUuidUrnPrefix) && is_hyphenated_uuid(text.substr(kUuidUrnPrefix.size()));
    default:
      return false;
  }
}

bool contains_null(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

bool starts_with_drive_letter(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0]);
}

// Calls `visit` with each '/'-separated segment, empty ones included, until it returns false;
// false when it did.
template <typename Visit>
bool each_segment(std::string_view text, Visit&& visit) {
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) return visit(text.substr(start));
    if (!visit(text.substr(start, slash - start))) return false;
    start = slash + 1;
  }
}

// One decoding pass; reports whether any escape was decoded.
bool decode_percent_escapes_once(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool decoded_any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
      decoded_any = true;
    } else {
      out.push_back(text[i]);
    }
  }
  return decoded_any;
}

VoidResult check_traversal_segments(std::string_view text, std::string_view input) {
  VoidResult result;
  each_segment(text, [&](std::string_view segment) {
    if (segment == ".." || segment == "%2e%2e" || segment == "%2E%2E") {
      result =
          fail(ErrorCode::SecurityViolation, fmt::format("Directory traversal segment '..' is forbidden: {}", input));
      return false;
    }
    const bool only_dots = std::all_of(segment.begin(), segment.end(), [](char c) { return c == '.'; });
    if (segment.size() >= 2 && only_dots) {
      result = fail(ErrorCode::SecurityViolation,
                    fmt::format("Directory traversal segment '{}' is forbidden: {}", segment, input));
      return false;
    }
    return true;
  });
  return result;
}

VoidResult check_windows_roots(std::string_view text, std::string_view input) {
  if (text.size() < 2) return {};
  if (starts_with_drive_letter(text)) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Absolute Windows drive letter path is forbidden for relative context path: {}", input));
  }
  if (text.starts_with("//")) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("UNC share or network path is forbidden for relative context path: {}", input));
  }
  return {};
}

// Three decoding passes can leave an escape behind ("%25252541" gives "%41"); validating the
// result again would decode it into another name, so such input has no stable form.
VoidResult check_no_escape_left(std::string_view text, std::string_view input) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      return fail(ErrorCode::SecurityViolation,
                  fmt::format("Relative path is still percent-encoded after three decoding passes: {}", input));
    }
  }
  return {};
}

// Checks on the joined result, where a leading "/" or "." no longer hides a drive letter and a
// trailing "/" no longer shields white space at the end of a name.
VoidResult check_final_form(std::string_view normalised, std::string_view input) {
  if (starts_with_drive_letter(normalised)) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Absolute Windows drive letter path is forbidden for relative context path: {}", input));
  }
  VoidResult result;
  each_segment(normalised, [&](std::string_view segment) {
    // Refused rather than trimmed: "docs /a.md" and "docs/a.md" are different files.
    if (util::trim_white_space_view(segment).size() == segment.size()) return true;
    result = fail(AppError::validation(
        fmt::format("Relative path segment '{}' begins or ends with white space: {}", segment, input)));
    return false;
  });
  return result;
}

std::string_view trim_slashes(std::string_view text) {
  const size_t first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of('/');
  return text.substr(first, last - first + 1);
}

std::string join_meaningful_segments(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  each_segment(text, [&](std::string_view segment) {
    if (segment.empty() || segment == ".") return true;
    if (!joined.empty()) joined.push_back('/');
    joined.append(segment);
    return true;
  });
  return joined;
}

}  // namespace

VoidResult validate_uuid(std::string_view value, std::string_view label) {
  if (util::trim_white_space(value).empty())
    return fail(AppError::validation(fmt::format("{} cannot be empty", label)));
  if (!is_uuid_text(value)) {
    return fail(AppError::validation(fmt::format("{} '{}' is not a valid UUID", label, value)));
  }
  return {};
}

VoidResult validate_sha256_hash(std::string_view value) {
  std::string_view digits = value;
  if (value.size() > 6 && value.starts_with(kSha256Prefix)) digits.remove_prefix(kSha256Prefix.size());
  if (digits.size() != kSha256HexLength || !all_hex(digits)) {
    return fail(AppError::validation(fmt::format("Invalid SHA-256 hash format: '{}'", value)));
  }
  return {};
}

Result<std::string> percent_decode_path(std::string_view text) {
  std::string current(text);
  std::string decoded;
  for (int pass = 0; pass < kMaxPercentDecodePasses; ++pass) {
    if (current.find('%') == std::string::npos) break;
    if (!decode_percent_escapes_once(current, decoded)) break;
    if (!util::is_valid_utf8(decoded)) {
      return fail(ErrorCode::SecurityViolation, "Relative path contains invalid UTF-8 in percent-encoded sequence");
    }
    current.swap(decoded);
  }
  return current;
}

bool is_absolute_like_path(std::string_view text) {
  const std::string trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return false;
  const auto decoded = percent_decode_path(trimmed);
  const std::string candidate = util::trim_white_space(decoded ? *decoded : trimmed);
  if (candidate.empty()) return false;
  return candidate.front() == '/' || candidate.front() == '\\' || starts_with_drive_letter(candidate);
}

bool is_plain_relative_path(std::string_view path) {
  if (path.empty()) return false;
  bool only_dots = true;
  size_t segment_length = 0;
  for (const char c : path) {
    if (c == '/') {
      if (segment_length == 0 || only_dots) return false;
      segment_length = 0;
      only_dots = true;
      continue;
    }
    if (!kPlainSegmentBytes[static_cast<unsigned char>(c)]) return false;
    only_dots = only_dots && c == '.';
    ++segment_length;
  }
  return segment_length != 0 && !only_dots;
}

Result<std::string> validate_relative_path(std::string_view path) {
  // The usual path needs none of the steps below.
  if (is_plain_relative_path(path)) return std::string(path);
  // Bytes that are not UTF-8 have no canonical form; replacing them would let two different
  // names collide, so they are refused.
  if (!util::is_valid_utf8(path)) return fail(AppError::validation("Relative path is not valid UTF-8"));

  const std::string_view trimmed = util::trim_white_space_view(path);
  if (trimmed.empty()) return fail(AppError::validation("Relative path cannot be empty"));
  if (contains_null(trimmed)) return fail(ErrorCode::SecurityViolation, "Relative path contains null byte");

  // The steps below copy only what they change: the usual path has no escape, is ASCII and
  // uses '/', so it is looked at in place and copied once, into the result.
  std::string decoded_text;
  std::string_view decoded = trimmed;
  if (trimmed.find('%') != std::string_view::npos) {
    decoded_text = MQ_TRY(percent_decode_path(trimmed));
    decoded = decoded_text;
  }
  if (contains_null(decoded)) return fail(ErrorCode::SecurityViolation, "Relative path contains null byte");
  // Decoding can uncover white space ("%20AGENTS.md"); trimmed again, so that the result does
  // not depend on whether the blank was written or encoded.
  const std::string_view decoded_trimmed = util::trim_white_space_view(decoded);
  if (decoded_trimmed.empty()) return fail(AppError::validation("Relative path cannot be empty"));

  // Text of ASCII bytes alone is its own normal form: the Unicode tables are for the rest.
  std::string normal_text;
  std::string_view view = decoded_trimmed;
  const bool ascii = util::is_ascii(decoded_trimmed);
  if (!ascii || decoded_trimmed.find('\\') != std::string_view::npos) {
    normal_text = ascii ? std::string(decoded_trimmed) : util::to_nfc(decoded_trimmed);
    std::replace(normal_text.begin(), normal_text.end(), '\\', '/');
    view = normal_text;
  }
  if (view.size() >= 4 && (view.starts_with("//?/") || view.starts_with("//./"))) view.remove_prefix(4);

  MQ_TRY_VOID(check_windows_roots(view, path));
  MQ_TRY_VOID(check_traversal_segments(view, path));
  MQ_TRY_VOID(check_no_escape_left(view, path));

  const std::string_view inner = trim_slashes(view);
  if (inner.empty()) return fail(AppError::validation("Relative path cannot resolve to root"));
  std::string normalised = join_meaningful_segments(inner);
  if (normalised.empty()) return fail(AppError::validation("Relative path cannot be empty"));
  MQ_TRY_VOID(check_final_form(normalised, path));
  return normalised;
}

}  // namespace mq::checks
