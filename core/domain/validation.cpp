/*
 * Checks identifiers and hashes by their shape, and turns a relative path into one canonical
 * spelling or refuses it. validate_relative_path takes the longest route: the text is trimmed,
 * percent-decoded, normalised and given forward slashes before the root, traversal and
 * leftover-escape checks look at it, so an encoded or backslashed spelling meets the same tests as
 * a plain one. Only then are outer slashes and empty or "." segments dropped, and the joined
 * result is checked once more.
 */
#include "core/domain/validation.h"

#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace mq::domain {
namespace {

bool is_ascii_path_text(std::string_view text) {
  // Without the cast, a byte from 0x80 up would be negative where char is signed and would pass as
  // ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr int kMaxPercentDecodePasses = 3;
constexpr size_t kSha256HexLength = 64;
constexpr std::string_view kSha256Prefix = "sha256:";
constexpr std::string_view kUuidUrnPrefix = "urn:uuid:";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Expects a character is_hex_digit has accepted; anything else falls through to the last line and
// gives a meaningless number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True for empty text, so callers check the length as well.
bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_hex_digit);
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

// The length alone picks the one form to test: 32 bare digits, 36 with hyphens, 38 for those in
// braces, 45 for the 9 characters of the URN prefix plus 36. That also keeps each substr within
// the text.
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

// No slash is asked for after the colon, so "C:" and "c:notes.md" count as well as "C:/notes.md".
bool starts_with_drive_letter(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0]);
}

// "a//b" gives "a", "" and "b", and empty text gives one empty segment. The segments are views
// into the text, which must outlive them.
std::vector<std::string_view> split_keeping_empty(std::string_view text) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(text.substr(start));
      return segments;
    }
    segments.push_back(text.substr(start, slash - start));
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
      // Steps past both digits, so what was just decoded is not read again in this pass: "%2541"
      // gives "%41", and only the next pass gives "A".
      i += 2;
      decoded_any = true;
    } else {
      out.push_back(text[i]);
    }
  }
  return decoded_any;
}

VoidResult check_traversal_segments(std::string_view text, std::string_view input) {
  for (const std::string_view segment : split_keeping_empty(text)) {
    if (segment == ".." || segment == "%2e%2e" || segment == "%2E%2E") {
      return fail(ErrorCode::SecurityViolation,
                  fmt::format("Directory traversal segment '..' is forbidden: {}", input));
    }
    const bool only_dots = std::all_of(segment.begin(), segment.end(), [](char c) { return c == '.'; });
    // The size test lets two harmless cases through, since all_of also holds for an empty segment:
    // "" and "." are dropped later by join_meaningful_segments. Longer runs such as "..." are
    // refused.
    if (segment.size() >= 2 && only_dots) {
      return fail(ErrorCode::SecurityViolation,
                  fmt::format("Directory traversal segment '{}' is forbidden: {}", segment, input));
    }
  }
  return {};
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
  for (const std::string_view segment : split_keeping_empty(normalised)) {
    // Refused rather than trimmed: "docs /a.md" and "docs/a.md" are different files.
    if (util::trim_white_space_view(segment).size() != segment.size()) {
      return fail(AppError::validation(
          fmt::format("Relative path segment '{}' begins or ends with white space: {}", segment, input)));
    }
  }
  return {};
}

std::string_view trim_slashes(std::string_view text) {
  const size_t first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of('/');
  return text.substr(first, last - first + 1);
}

// "docs//./a.md" becomes "docs/a.md"; text made of nothing but slashes and "." segments becomes
// empty, which the caller has to refuse.
std::string join_meaningful_segments(std::string_view text) {
  std::string joined;
  for (const std::string_view segment : split_keeping_empty(text)) {
    if (segment.empty() || segment == ".") continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(segment);
  }
  return joined;
}

}  // namespace

VoidResult validate_uuid(std::string_view value, std::string_view label) {
  // Trimming serves only to tell a blank value from a malformed one. The value itself is tested
  // untrimmed, so a UUID with a space before it is refused.
  if (util::trim_white_space(value).empty())
    return fail(AppError::validation(fmt::format("{} cannot be empty", label)));
  if (!is_uuid_text(value)) {
    return fail(AppError::validation(fmt::format("{} '{}' is not a valid UUID", label, value)));
  }
  return {};
}

// Accepts 64 hexadecimal digits in either letter case, with or without the "sha256:" prefix.
VoidResult validate_sha256_hash(std::string_view value) {
  std::string_view digits = value;
  if (value.size() > 6 && value.starts_with(kSha256Prefix)) digits.remove_prefix(kSha256Prefix.size());
  if (digits.size() != kSha256HexLength || !all_hex(digits)) {
    return fail(AppError::validation(fmt::format("Invalid SHA-256 hash format: '{}'", value)));
  }
  return {};
}

// Decodes until nothing changes, at most three times: "%252e" gives "%2e", then ".", and the loop
// ends as no '%' is left. Null bytes and escapes that remain are left for the caller to judge.
Result<std::string> percent_decode_path(std::string_view text) {
  std::string current(text);
  std::string decoded;
  for (int pass = 0; pass < kMaxPercentDecodePasses; ++pass) {
    if (current.find('%') == std::string::npos) break;
    if (!decode_percent_escapes_once(current, decoded)) break;
    // Tested after each pass, so a lone "%FF" fails here and later passes start from valid UTF-8.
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
  // A path that cannot be decoded is judged by its written form instead of being reported as an
  // error. Decoding comes first so that "%2Fdocs" is seen to begin with a slash.
  const std::string candidate = util::trim_white_space(decoded ? *decoded : trimmed);
  if (candidate.empty()) return false;
  return candidate.front() == '/' || candidate.front() == '\\' || starts_with_drive_letter(candidate);
}

Result<std::string> validate_relative_path(std::string_view path) {
  // Bytes that are not UTF-8 have no canonical form; replacing them would let two different
  // names collide, so they are refused.
  if (!util::is_valid_utf8(path)) return fail(AppError::validation("Relative path is not valid UTF-8"));

  const std::string trimmed = util::trim_white_space(path);
  if (trimmed.empty()) return fail(AppError::validation("Relative path cannot be empty"));
  if (contains_null(trimmed)) return fail(ErrorCode::SecurityViolation, "Relative path contains null byte");

  const std::string decoded = MQ_TRY(percent_decode_path(trimmed));
  // "%00" passes the check above as three ordinary characters and is a null byte only now.
  if (contains_null(decoded)) return fail(ErrorCode::SecurityViolation, "Relative path contains null byte");
  // Decoding can uncover white space ("%20AGENTS.md"); trimmed again, so that the result does
  // not depend on whether the blank was written or encoded.
  const std::string_view decoded_trimmed = util::trim_white_space_view(decoded);
  if (decoded_trimmed.empty()) return fail(AppError::validation("Relative path cannot be empty"));

  // Text of ASCII bytes alone is its own normal form: the Unicode tables are for the rest.
  std::string text = is_ascii_path_text(decoded_trimmed) ? std::string(decoded_trimmed) : util::to_nfc(decoded_trimmed);
  // Comes after decoding so that an encoded backslash also becomes a separator: "..%5Ca.md" turns
  // into "../a.md" and is refused as traversal.
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view view = text;
  // "//?/C:/a.md" is cut to "C:/a.md" and refused for its drive letter; with the prefix left on,
  // it would be reported as a network path.
  if (view.size() >= 4 && (view.starts_with("//?/") || view.starts_with("//./"))) view.remove_prefix(4);

  // Has to run before trim_slashes, which would turn "//server/share" into the ordinary relative
  // path "server/share". A single leading slash is accepted and simply trimmed: "/docs/a.md" gives
  // "docs/a.md".
  MQ_TRY_VOID(check_windows_roots(view, path));
  MQ_TRY_VOID(check_traversal_segments(view, path));
  MQ_TRY_VOID(check_no_escape_left(view, path));

  const std::string_view inner = trim_slashes(view);
  // "/" ends here, while "./." gets past this test and is found empty only after the join.
  if (inner.empty()) return fail(AppError::validation("Relative path cannot resolve to root"));
  std::string normalised = join_meaningful_segments(inner);
  if (normalised.empty()) return fail(AppError::validation("Relative path cannot be empty"));
  MQ_TRY_VOID(check_final_form(normalised, path));
  return normalised;
}

}  // namespace mq::domain
