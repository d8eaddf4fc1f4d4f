#include "core/logging/log_sanitizer.h"

#include "core/util/unicode.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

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

// The fixed text of one rule: what the secret follows (a phrase, a token prefix, a key and its
// separator), one character of the secret, how many it holds at least, what may end the secret
// ("=" padding) and what may close the match after it (a quote, kept).
struct RuleText {
  std::string_view head;
  std::string_view secret_character;
  int least;
  std::string_view secret_end;
  std::string_view closing;
  bool ignore_case;
};

// group 1 is the secret.
std::string rule_pattern(const RuleText& text) {
  return std::string(text.head) + "((?:" + std::string(text.secret_character) + "){" + std::to_string(text.least) +
         ",}" + std::string(text.secret_end) + ")" + std::string(text.closing);
}

// The shortest text every match begins with: the head and the fewest characters of a secret.
std::string rule_starter(const RuleText& text) {
  return std::string(text.ignore_case ? "(?i:" : "(?:") + std::string(text.head) +
         "(?:" + std::string(text.secret_character) + "){" + std::to_string(text.least) + "})";
}

// A PEM private-key block is a secret from its BEGIN marker to the nearest END marker: nothing
// inside it runs on past that marker, so it is never cut short (see redact_rule).
constexpr std::string_view kPrivateKeyPattern =
    R"((-----BEGIN[A-Z ]*PRIVATE KEY-----(?s:.*?)-----END[A-Z ]*PRIVATE KEY-----))";
constexpr std::string_view kPrivateKeyStarter = R"((?:-----BEGIN[A-Z ]*PRIVATE KEY-----))";

// Key part of a secret key-value pair. The camelCase forms accessToken and refreshToken are
// what the program's own credential JSON uses. Quotes may be escaped (JSON logged inside a JSON
// string, as in an error's details): the value then ends before the backslash of its escaped
// closing quote, while other backslashes stay part of it.
constexpr std::string_view kSecretKey =
    R"(\\?["']?(?:password|secret|access_?token|refresh_?token|api[_\-]?key|client_secret|auth_token)\\?["']?)"
    R"(\s*[:=]\s*(?:\\?["'])?)";
// The bare key "token". Only its quoted form ("token": as in JSON) and "token=" count as a key:
// in prose "token: expired" is a word, not a secret.
constexpr std::string_view kTokenKey = R"((?:\\?["']token\\?["']\s*[:=]|token\s*=)\s*(?:\\?["'])?)";
constexpr std::string_view kValueCharacter = R"((?:[^"'\s,{}\\]|\\[^"'\s,{}]))";
constexpr std::string_view kValueClosing = R"(\\?["']?)";

// One rule as text, before it is compiled.
struct RuleEntry {
  std::string pattern;
  std::string starter;
  bool ignore_case;
  std::optional<std::string_view> lead;
  std::uint32_t markers;
  bool sealed;
};

std::vector<RuleEntry> rule_entries() {
  const auto entry = [](const RuleText& text, std::optional<std::string_view> lead, std::uint32_t markers) {
    return RuleEntry{rule_pattern(text), rule_starter(text), text.ignore_case, lead, markers, false};
  };
  constexpr std::uint32_t kKeyValue = kSecretKeyWord | kKeyValueSeparator;
  return {
      // The phrases come before the token shapes: a shape's alphabet holds letters, so a token
      // running straight into "bearer" or "token" would swallow the phrase's word.
      // The token alphabet of RFC 6750 (b64token), trailing "=" included.
      entry({R"(bearer\s+)", R"([A-Za-z0-9_\-.~+/])", 12, "=*", "", true}, "Bearer ", kBearer),
      entry({R"(token\s+)", R"([A-Za-z0-9_\-.])", 12, "", "", true}, "token ", kToken),
      entry({R"(gh[pousr]_)", R"([A-Za-z0-9_])", 30, "", "", false}, "", kGitHubClassic),
      entry({R"(github_pat_)", R"([A-Za-z0-9_])", 30, "", "", false}, "", kGitHubFineGrained),
      entry({R"(ya29\.)", R"([A-Za-z0-9_\-])", 20, "", "", false}, "", kGoogle),
      entry({R"(sl\.)", R"([A-Za-z0-9_\-])", 15, "", "", false}, "", kDropbox),
      RuleEntry{std::string(kPrivateKeyPattern), std::string(kPrivateKeyStarter), false, "", kPrivateKey, true},
      entry({kSecretKey, kValueCharacter, 1, "", kValueClosing, true}, std::nullopt, kKeyValue),
      entry({kTokenKey, kValueCharacter, 1, "", kValueClosing, true}, std::nullopt, kKeyValue),
  };
}

RE2::Options starter_options() {
  RE2::Options options = pattern_options(false);
  options.set_longest_match(true);
  return options;
}

struct RedactionRule {
  RedactionRule(const RuleEntry& entry, const std::string& later_starters)
      : pattern(entry.pattern, pattern_options(entry.ignore_case)),
        later_starters(later_starters, starter_options()),
        lead(entry.lead),
        markers(entry.markers),
        sealed(entry.sealed) {}

  // The secret is group 1.
  RE2 pattern;
  // Matched anchored, with the longest alternative: the beginning of a match of this rule or
  // of any rule applied after it.
  RE2 later_starters;
  // What stands before "[REDACTED]" in place of the text before the secret; none keeps that
  // text (a key and its separator).
  std::optional<std::string_view> lead;
  // Bits the text must hold for a match to be possible (all of them).
  std::uint32_t markers;
  // A match that never runs into another one (the private-key block).
  bool sealed;
};

// In the order they are applied, each to the text the one before produced.
using RedactionRules = std::deque<RedactionRule>;

// Built once, on first use, and never destroyed: other threads may still log while the
// process exits.
const RedactionRules& redaction_rules() {
  static const auto* const rules = [] {
    const std::vector<RuleEntry> entries = rule_entries();
    auto* built = new RedactionRules();
    for (std::size_t index = 0; index < entries.size(); ++index) {
      std::string later_starters;
      for (std::size_t later = index; later < entries.size(); ++later) {
        if (!later_starters.empty()) later_starters += '|';
        later_starters += entries[later].starter;
      }
      built->emplace_back(entries[index], later_starters);
    }
    return built;
  }();
  return *rules;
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

// The bytes any match can begin with, in either case where its rule ignores case: only there
// can a later match begin inside a secret.
constexpr std::array<bool, 256> kStarterBytes = [] {
  std::array<bool, 256> starts{};
  for (const char c : std::string_view("bBtTgyspPsSaArRcC-\\\"'")) starts[static_cast<unsigned char>(c)] = true;
  return starts;
}();

// How far before a secret's end a later match that it swallowed the beginning of can start:
// that match's key word (a phrase, a token prefix, a key and its separator) ends where the
// secret's alphabet does, at the secret's end or a few "=" before it.
constexpr std::size_t kSeamReach = 64;

// Where a secret's value begins: its opening quote (escaped or not) if it has one.
std::size_t value_start(std::string_view text, std::size_t match_start, std::size_t secret_start) {
  std::size_t at = secret_start;
  while (at > match_start && secret_start - at < 2 &&
         std::string_view("\"'\\").find(text[at - 1]) != std::string_view::npos) {
    --at;
  }
  return at;
}

// Where a later match (of this rule or one applied after it) begins inside this match's
// value (its quotes included) and runs on past the match's end: the match swallowed the
// beginning of that one ("bearer ssssssbearer\t<token>", a quoted key word taken for a value,
// an escaped closing quote that opens the next key), and replacing the whole of it would leave
// that match's own secret standing without its key word.
std::optional<std::size_t> seam_in(const std::string& text, const RedactionRule& rule, std::size_t match_start,
                                   std::size_t secret_start, std::size_t secret_end, std::size_t match_end) {
  const std::size_t first =
      secret_end - secret_start > kSeamReach ? secret_end - kSeamReach : value_start(text, match_start, secret_start);
  const re2::StringPiece whole(text);
  for (std::size_t at = first; at < match_end; ++at) {
    if (!kStarterBytes[static_cast<unsigned char>(text[at])]) continue;
    re2::StringPiece found;
    if (rule.later_starters.Match(whole, at, text.size(), RE2::ANCHOR_START, &found, 1) &&
        at + found.size() > match_end) {
      return at;
    }
  }
  return std::nullopt;
}

// Replaces every match of the rule, leftmost first: the lead (or the text before the secret),
// "[REDACTED]", then what closes the match. A match whose secret swallowed the beginning of a
// later match ends where that match begins, so both secrets go; when nothing of a secret lies
// before it (that match begins at the value or its opening quote), the text before it stays as
// written.
void redact_rule(std::string& text, const RedactionRule& rule) {
  std::string result;
  std::size_t copied = 0;
  std::size_t from = 0;
  re2::StringPiece groups[2];
  while (from < text.size() &&
         rule.pattern.Match(re2::StringPiece(text), from, text.size(), RE2::UNANCHORED, groups, 2)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    const auto secret_start = static_cast<std::size_t>(groups[1].data() - text.data());
    const std::size_t secret_end = secret_start + groups[1].size();
    // Set by an assignment rather than chosen with ?: from std::nullopt, which g++ 12 at -O2
    // takes for a read of an unset value below (-Wmaybe-uninitialized, GCC bug 80635).
    std::optional<std::size_t> seam;
    if (!rule.sealed) seam = seam_in(text, rule, start, secret_start, secret_end, end);
    result.append(text, copied, start - copied);
    if (seam && *seam <= secret_start) {
      result.append(text, start, *seam - start);
    } else {
      if (rule.lead) {
        result.append(*rule.lead);
      } else {
        result.append(text, start, secret_start - start);
      }
      result.append(kRedacted);
      // What closes the match, up to a later match that begins in it.
      result.append(text, secret_end, std::max(seam.value_or(end), secret_end) - secret_end);
    }
    copied = from = seam.value_or(end);
  }
  if (copied == 0) return;
  result.append(text, copied, std::string::npos);
  text = std::move(result);
}

std::string redact_with_markers(std::string_view text, std::uint32_t markers) {
  std::string result(text);
  for (const RedactionRule& rule : redaction_rules()) {
    if ((markers & rule.markers) == rule.markers) redact_rule(result, rule);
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
