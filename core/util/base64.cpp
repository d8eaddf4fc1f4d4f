/*
 * Converts between raw bytes and Base64 text by packing three bytes, or four 6-bit symbols, into
 * the low 24 bits of an integer. Both directions rest on kAlphabet: the encoder indexes it and the
 * decoder uses a reverse table built from it at compile time. Decoding stops at the first fault
 * and returns a message instead of partial output.
 */
#include "core/util/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace mq::util {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kInvalid = -1;

constexpr std::array<int8_t, 256> decoding_table() {
  std::array<int8_t, 256> table{};
  // Zero is the value of 'A', so unknown bytes need a marker of their own.
  table.fill(kInvalid);
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr auto kDecoding = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Going through unsigned char stops a byte of 0x80 or more from being sign-extended over its
    // neighbours.
    const uint32_t group = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, placed at the top of the group with zeros below. The single byte
    // "M" (0x4D) becomes 0x4D0000, giving symbols 19 and 16, so "TQ==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t padding = 0;
    // Only the last group may have padding. Any other '=' reaches the table lookup and is refused
    // as an invalid symbol, as in "T=Q=" at offset 1.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (k >= 4 - padding) {
        // Padding still shifts, so the bytes sit in the same positions as in a full group.
        group <<= 6;
        continue;
      }
      const int8_t value = kDecoding[static_cast<unsigned char>(c)];
      if (value == kInvalid) return std::unexpected(fmt::format("invalid symbol at offset {}", i + k));
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    // Bits the padding leaves over must be zero, so every text has exactly one encoding.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
      // "TQ==" gives 0x4D0000 and passes; "TR==" gives 0x4D1000 and fails, naming offset 1, the
      // 'R'.
      return std::unexpected(fmt::format("invalid last symbol at offset {}", i + 3 - padding));
    }
    out += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace mq::util
