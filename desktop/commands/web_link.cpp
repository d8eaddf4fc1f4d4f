/*
 * Decides by syntax alone whether a text may be opened as a web address; nothing is looked up or
 * rewritten. The text is first screened as a whole for encoding and control bytes, then cut at its
 * first colon into scheme and rest. The authority, which ends at the first slash, question mark or
 * hash, is split into user part, host and port, each with its own check. Path, query and fragment
 * get only the screening of the whole text.
 */
#include "desktop/commands/web_link.h"

#include "core/util/ascii.h"
#include "core/util/unicode.h"

#include <algorithm>
#include <cstdint>

namespace mq::desktop::commands {
namespace {

// Range tests do not depend on the locale and accept a negative char, which std::isalnum must not
// be given.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits, "-._~", the sub-delimiters and (for a user part) ':', percent escapes and
// any non-ASCII byte (an international name, already known to be valid UTF-8).
bool is_name_text(std::string_view text, bool allow_colon) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80 || is_ascii_alnum(c)) continue;
    if (std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos) continue;
    if (c == ':' && allow_colon) continue;
    // Both digits must lie inside the text: in "a%2" the escape starts at 1, and 1 + 2 is not
    // below the size 3, so it is refused. After a full escape, i skips the two digits and the loop
    // steps past them.
    if (c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

bool is_port(std::string_view text) {
  // Five digits at most keep the sum at or below 99999, so it cannot overflow. "65535" passes,
  // "65536" fails, and "00080" passes as 80.
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return port <= 65535;
}

// "[v6 address]" or a registered name / IPv4 address, optionally followed by ":port".
bool is_host_and_port(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // Requires two characters between the brackets: "[::]" closes at 3 and goes on, "[:]" closes
    // at 2 and is refused.
    if (close == std::string_view::npos || close < 3) return false;
    const std::string_view address = text.substr(1, close - 1);
    const bool address_ok =
        std::all_of(address.begin(), address.end(), [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; });
    if (!address_ok) return false;
    const std::string_view after = text.substr(close + 1);
    if (after.empty()) return true;
    return after.front() == ':' && is_port(after.substr(1));
  }
  // Splitting at the last colon leaves earlier ones in the host, where they are not allowed:
  // "a:80:90" gives the host "a:80" and fails. "host:" fails on its empty port.
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!is_port(port)) return false;
  }
  return !host.empty() && is_name_text(host, false);
}

bool is_authority(std::string_view authority) {
  // With the last '@' as the split, an earlier one falls into the user part, which does not admit
  // it, so "a@b@c" is refused.
  const std::size_t at = authority.rfind('@');
  // An empty user part ("https://@host") is refused like the browser opener refuses it.
  if (at != std::string_view::npos && (at == 0 || !is_name_text(authority.substr(0, at), true))) return false;
  return is_host_and_port(at == std::string_view::npos ? authority : authority.substr(at + 1));
}

}  // namespace

bool is_openable_web_link(std::string_view text) {
  // Must come before the name checks, which let non-ASCII bytes through on the strength of it.
  if (!util::is_valid_utf8(text)) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  if (!util::equals_ignoring_ascii_case(scheme, "http") && !util::equals_ignoring_ascii_case(scheme, "https")) {
    return false;
  }
  const std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  const std::string_view after_slashes = rest.substr(2);
  const std::string_view authority = after_slashes.substr(0, after_slashes.find_first_of("/?#"));
  return is_authority(authority);
}

}  // namespace mq::desktop::commands
