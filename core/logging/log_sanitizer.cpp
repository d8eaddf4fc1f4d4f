#include "core/logging/log_sanitizer.h"

#include "core/util/unicode.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <optional>

namespace mq::logging {
namespace {

// Every line of the program passes through here, and almost none holds a secret. One cheap
// scan over the bytes finds the fixed markers each pattern needs (a token prefix, a key word,
// "-----BEGIN", "/home/" ...); only the patterns whose marker occurs are run. The markers are
// necessary parts of every match, and no replacement text can create a marker the original
// text lacked, so skipping a pattern never changes the result.
constexpr std::uint32_t kGitHubClassic = 1U << 0;
constexpr std::uint32_t kGitHubFineGrained = 1U << 1;
constexpr std::uint32_t kGoogle = 1U << 2;
constexpr std::uint32_t kDropbox = 1U << 3;
constexpr std::uint32_t kBearer = 1U << 4;
constexpr std::uint32_t kToken = 1U << 5;
constexpr std::uint32_t kPrivateKey = 1U << 6;
constexpr std::uint32_t kSecretKeyWord = 1U << 7;
constexpr std::uint32_t kKeyValueSeparator = 1U << 8;
constexpr std::uint32_t kUnixHome = 1U << 9;
constexpr std::uint32_t kDriveUsers = 1U << 10;

constexpr std::string_view kRedacted = "[REDACTED]";

RE2::Options pattern_options(bool ignore_case);

struct RedactionRule {
  RedactionRule(const char* pattern_text, bool ignore_case, std::string_view replacement, std::uint32_t marker)
      : pattern(pattern_text, pattern_options(ignore_case)), replacement(replacement), marker(marker) {}

  RE2 pattern;
  std::string_view replacement;
  std::uint32_t marker;  // the marker every match contains
};

// All patterns are ASCII, so they are matched byte-wise (Latin-1 mode): case folding stays
// ASCII, in step with the marker scan, and UTF-8 sequences pass through untouched because no
// pattern class contains a byte above 0x7F.
RE2::Options pattern_options(bool ignore_case) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(!ignore_case);
  options.set_log_errors(false);
  return options;
}

using RedactionRules = std::array<RedactionRule, 7>;

// Built once, on first use, and never destroyed: other threads may still log while the
// process exits.
const RedactionRules& redaction_rules() {
  static const auto* const rules = new RedactionRules{{
      // The phrases come before the token shapes: a shape's alphabet holds letters, so a token
      // running straight into "bearer" or "token" would swallow the phrase's word and leave the
      // secret after it unredacted ("gho_...bearer\t<token>").
      // The token alphabet of RFC 6750 (b64token), trailing "=" included.
      {R"(bearer\s+[A-Za-z0-9_\-.~+/]{12,}=*)", true, "Bearer [REDACTED]", kBearer},
      {R"(token\s+[A-Za-z0-9_\-.]{12,})", true, "token [REDACTED]", kToken},
      {R"(gh[pousr]_[A-Za-z0-9_]{30,})", false, kRedacted, kGitHubClassic},
      {R"(github_pat_[A-Za-z0-9_]{30,})", false, kRedacted, kGitHubFineGrained},
      {R"(ya29\.[A-Za-z0-9_\-]{20,})", false, kRedacted, kGoogle},
      {R"(sl\.[A-Za-z0-9_\-]{15,})", false, kRedacted, kDropbox},
      {R"(-----BEGIN[A-Z ]*PRIVATE KEY-----(?s:.*?)-----END[A-Z ]*PRIVATE KEY-----)", false, kRedacted, kPrivateKey},
  }};
  return *rules;
}

// Key part (kept), value (replaced), closing quote (kept). The camelCase forms accessToken
// and refreshToken are what the program's own credential JSON uses. Quotes may be escaped
// (JSON logged inside a JSON string, as in an error's details): the value then ends before
// the backslash of its escaped closing quote, while other backslashes stay part of it.
const RE2& key_value_rule() {
  static const RE2* const rule = new RE2(
      R"((\\?["']?(?:password|secret|access_?token|refresh_?token|api[_\-]?key|client_secret|auth_token)\\?["']?)"
      R"(\s*[:=]\s*(?:\\?["'])?))"
      R"(((?:[^"'\s,{}\\]|\\[^"'\s,{}])+)(\\?["']?))",
      pattern_options(true));
  return *rule;
}

// The bare key "token", as the same three parts. Only its quoted form ("token": as in JSON)
// and "token=" count as a key: in prose "token: expired" is a word, not a secret.
const RE2& token_key_value_rule() {
  static const RE2* const rule = new RE2(R"(((?:\\?["']token\\?["']\s*[:=]|token\s*=)\s*(?:\\?["'])?))"
                                         R"(((?:[^"'\s,{}\\]|\\[^"'\s,{}])+)(\\?["']?))",
                                         pattern_options(true));
  return *rule;
}

const RE2& unix_home_pattern() {
  static const RE2* const pattern = new RE2(R"(/(?:Users|home)/[A-Za-z0-9_\-.]+)", pattern_options(false));
  return *pattern;
}

const RE2& drive_users_pattern() {
  static const RE2* const pattern = new RE2(R"([a-z]:[/\\]users[/\\][A-Za-z0-9_\-.]+)", pattern_options(true));
  return *pattern;
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && text.compare(at, word.size(), word) == 0;
}

// `lower_word` is lower case; the text may be in any case.
bool has_at_ignoring_case(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() - at < lower_word.size()) return false;
  for (std::size_t index = 0; index < lower_word.size(); ++index) {
    if (lower_ascii(text[at + index]) != lower_word[index]) return false;
  }
  return true;
}

constexpr unsigned char fold_case(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The first two characters (case folded) of every marker: one bit per pair, so the scan costs
// one table look-up per byte and reaches the exact comparisons only at likely marker starts.
class MarkerPairs {
 public:
  constexpr MarkerPairs() {
    for (const std::string_view pair :
         {"gh", "gi", "ya", "sl", "be", "to", "se", "pa", "ap", "--", "/h", "/u", ":/", ":\\"}) {
      const unsigned index = pair_index(static_cast<unsigned char>(pair[0]), static_cast<unsigned char>(pair[1]));
      bits_[index / 64] |= std::uint64_t{1} << (index % 64);
    }
  }
  [[nodiscard]] constexpr bool contains(unsigned char first, unsigned char second) const {
    const unsigned index = pair_index(first, second);
    return (bits_[index / 64] >> (index % 64)) & 1U;
  }

 private:
  static constexpr unsigned pair_index(unsigned char first, unsigned char second) {
    return (unsigned{fold_case(first)} << 8) | fold_case(second);
  }
  std::array<std::uint64_t, 1024> bits_{};
};

constexpr MarkerPairs kMarkerPairs;

std::uint32_t markers_at(std::string_view text, std::size_t at) {
  switch (text[at]) {
    case 'g': {
      std::uint32_t found = 0;
      if (has_at(text, at, "github_pat_")) found |= kGitHubFineGrained;
      if (text.size() - at >= 4 && text[at + 1] == 'h' &&
          std::string_view("pousr").find(text[at + 2]) != std::string_view::npos && text[at + 3] == '_') {
        found |= kGitHubClassic;
      }
      return found;
    }
    case 'y':
      return has_at(text, at, "ya29.") ? kGoogle : 0;
    case 'b':
    case 'B':
      return has_at_ignoring_case(text, at, "bearer") ? kBearer : 0;
    case 't':
    case 'T':
      return has_at_ignoring_case(text, at, "token") ? (kToken | kSecretKeyWord) : 0;
    case 's':
    case 'S': {
      std::uint32_t found = has_at_ignoring_case(text, at, "secret") ? kSecretKeyWord : 0;
      if (has_at(text, at, "sl.")) found |= kDropbox;
      return found;
    }
    case 'p':
    case 'P':
      return has_at_ignoring_case(text, at, "password") ? kSecretKeyWord : 0;
    case 'a':
    case 'A':
      return has_at_ignoring_case(text, at, "api") ? kSecretKeyWord : 0;
    case '-':
      return has_at(text, at, "-----BEGIN") ? kPrivateKey : 0;
    case '/':
      return (has_at(text, at, "/home/") || has_at(text, at, "/Users/")) ? kUnixHome : 0;
    case ':':
      return has_at_ignoring_case(text, at + 2, "users") ? kDriveUsers : 0;
    default:
      return 0;
  }
}

// Bytes that begin a marker pair, and the key-value separators.
constexpr std::array<bool, 256> kPairStarts = [] {
  std::array<bool, 256> starts{};
  for (const char c : std::string_view("gysbtpaGYSBTPA-/:=")) starts[static_cast<unsigned char>(c)] = true;
  return starts;
}();

std::uint32_t scan_markers(std::string_view text) {
  std::uint32_t found = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t last = text.empty() ? 0 : text.size() - 1;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!kPairStarts[bytes[at]]) continue;
    if (bytes[at] == ':' || bytes[at] == '=') found |= kKeyValueSeparator;
    if (at < last && kMarkerPairs.contains(bytes[at], bytes[at + 1])) found |= markers_at(text, at);
  }
  return found;
}

bool key_value_possible(std::uint32_t markers) {
  return (markers & kSecretKeyWord) != 0 && (markers & kKeyValueSeparator) != 0;
}

std::string redact_with_markers(std::string_view text, std::uint32_t markers) {
  std::string result(text);
  for (const RedactionRule& rule : redaction_rules()) {
    // The fixed replacements hold no backslash, so RE2 inserts them literally.
    if ((markers & rule.marker) != 0) RE2::GlobalReplace(&result, rule.pattern, rule.replacement);
  }
  if (key_value_possible(markers)) {
    RE2::GlobalReplace(&result, key_value_rule(), R"(\1[REDACTED]\3)");
    RE2::GlobalReplace(&result, token_key_value_rule(), R"(\1[REDACTED]\3)");
  }
  return result;
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  std::size_t at = text.find(needle);
  if (at == std::string::npos) return;
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find(needle, from)) {
    result.append(text, from, at - from);
    result.append(replacement);
    from = at + needle.size();
  }
  result.append(text, from, std::string::npos);
  text = std::move(result);
}

// A home folder variable worth replacing: set, valid text and not blank.
std::optional<std::string> usable_home_value(const EnvironmentLookup& environment, const char* name) {
  std::optional<std::string> value = environment(name);
  if (!value || !util::is_valid_utf8(*value) || util::is_blank(*value)) return std::nullopt;
  return value;
}

void anonymize_with_markers(std::string& text, std::uint32_t markers, const EnvironmentLookup& environment) {
  // A home of "/" would turn every slash into "~".
  if (auto home = usable_home_value(environment, "HOME"); home && *home != "/") replace_all(text, *home, "~");
  if (auto profile = usable_home_value(environment, "USERPROFILE")) replace_all(text, *profile, "~");
  if ((markers & kUnixHome) != 0) RE2::GlobalReplace(&text, unix_home_pattern(), "~");
  if ((markers & kDriveUsers) != 0) RE2::GlobalReplace(&text, drive_users_pattern(), "~");
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  return redact_with_markers(text, scan_markers(text));
}

std::string anonymize_home_paths(std::string_view text) {
  return anonymize_home_paths(text, process_environment());
}

std::string anonymize_home_paths(std::string_view text, const EnvironmentLookup& environment) {
  std::string result(text);
  anonymize_with_markers(result, scan_markers(text), environment);
  return result;
}

std::string sanitize_log_text(std::string_view text, const EnvironmentLookup& environment) {
  // Redaction only removes text or inserts its fixed replacements, neither of which can add a
  // home-path marker, so one scan serves both steps.
  const std::uint32_t markers = scan_markers(text);
  std::string result = redact_with_markers(text, markers);
  anonymize_with_markers(result, markers, environment);
  return result;
}

}  // namespace mq::logging
