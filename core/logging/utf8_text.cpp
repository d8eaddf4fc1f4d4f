#include "core/logging/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace mq::logging {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `at`, or 0 when it is invalid; `prefix`
// receives how many bytes of it looked valid before it broke off (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& prefix) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t continuation = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    prefix = 1;
    return 0;
  }
  std::size_t next = at + 1;
  for (std::size_t index = 0; index < continuation; ++index, ++next) {
    const unsigned char low = index == 0 ? second_low : 0x80;
    const unsigned char high = index == 0 ? second_high : 0xBF;
    if (next >= bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[next]);
    if (byte < low || byte > high) break;
  }
  prefix = next - at;
  return prefix == continuation + 1 ? prefix : 0;
}

// Index of the first byte at or after `from` that is not ASCII, eight bytes at a time.
std::size_t skip_ascii(std::string_view bytes, std::size_t from) {
  while (from + 8 <= bytes.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + from, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    from += 8;
  }
  while (from < bytes.size() && static_cast<unsigned char>(bytes[from]) < 0x80) ++from;
  return from;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = skip_ascii(bytes, 0);
  while (at < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t length = sequence_length(bytes, at, prefix);
    if (length == 0) return false;
    at = skip_ascii(bytes, at + length);
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t ascii_end = skip_ascii(bytes, at);
    text.append(bytes.substr(at, ascii_end - at));
    at = ascii_end;
    if (at >= bytes.size()) break;
    std::size_t prefix = 0;
    const std::size_t length = sequence_length(bytes, at, prefix);
    if (length == 0) {
      text.append(kReplacementCharacter);
      at += prefix;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace mq::logging
