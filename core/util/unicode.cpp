/*
 * Validates, repairs and transforms UTF-8 text, with sequence_length as the shared judge of what
 * is well formed: a positive result is a character to step over, a negative one the size of a
 * broken piece. Normalization and the ICU case mappings repair their input through lossy_utf8
 * first, then go to UTF-16 and back. The white-space functions instead walk the original bytes one
 * code point at a time, so invalid bytes come through them unchanged.
 */
#include "core/util/unicode.h"

#include "core/util/ascii.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace mq::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `pos`, or how many bytes form the maximal invalid
// subpart (as a negative number) when the sequence there is invalid.
int sequence_length(std::string_view bytes, size_t pos) {
  // The cast matters where char is signed: a byte such as 0xE2 would be negative there and pass
  // the ASCII test below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  int needed = 0;
  // Bounds of the second byte alone, narrowed below for four lead bytes; later bytes may be
  // anything from 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // After E0 a second byte under A0 would be an overlong form of something below U+0800; after
    // ED one over 9F would encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    // The same for four bytes: F0 with less than 90 is overlong, and F4 with more than 8F lies
    // above U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF can start nothing, so each is a broken piece
    // of its own.
    return -1;
  }
  for (int i = 1; i <= needed; ++i) {
    // Text that ends early yields the bytes present: "E2 82" at the end passes i = 1, runs out at
    // i = 2 and returns -2.
    if (pos + i >= bytes.size()) return -i;
    const unsigned char next = byte(pos + i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    // The offending byte is not counted, because it may start the next character: "E2 41" returns
    // -1 and the "A" survives.
    if (next < lo || next > hi) return -i;
  }
  return needed + 1;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// Sets `length` in both outcomes, so a caller can step on even after an invalid sequence. `pos`
// must lie inside the text.
std::optional<UChar32> decode_at(std::string_view utf8, size_t pos, size_t& length) {
  const int len = sequence_length(utf8, pos);
  if (len < 0) {
    length = static_cast<size_t>(-len);
    return std::nullopt;
  }
  length = static_cast<size_t>(len);
  int32_t offset = static_cast<int32_t>(pos);
  UChar32 c = 0;
  // U8_NEXT moves its own `offset`, which is dropped; the length already comes from
  // sequence_length.
  U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), offset, static_cast<int32_t>(utf8.size()), c);
  return c;
}

bool is_white_space_at(std::string_view utf8, size_t pos, size_t& length) {
  // The ASCII white space is tab to carriage return and the blank; no table needed for it.
  const auto lead = static_cast<unsigned char>(utf8[pos]);
  if (lead < 0x80) {
    length = 1;
    return lead == ' ' || (lead >= '\t' && lead <= '\r');
  }
  // An invalid sequence has no code point and so counts as not white space, with `length` covering
  // the broken piece.
  const auto c = decode_at(utf8, pos, length);
  return c && u_isUWhiteSpace(*c);
}

// Start of the last code point that ends at `end` (exclusive), assuming valid UTF-8 there.
size_t previous_start(std::string_view utf8, size_t end) {
  // `end` must be above zero, or this subtraction wraps around. The walk back stops at four bytes,
  // the longest UTF-8 sequence.
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  return start;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    // Runs of ASCII, the usual text, eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      uint64_t block = 0;
      std::memcpy(&block, bytes.data() + pos, sizeof(block));
      // A set top bit in any of the eight bytes means non-ASCII, whatever the byte order of the
      // machine. The block is then left to the check of single sequences, and the fast loop is
      // tried again after each one.
      if ((block & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    // The fast loop may have consumed the text exactly to its end, where sequence_length would
    // read past it.
    if (pos >= bytes.size()) break;
    const int len = sequence_length(bytes, pos);
    if (len < 0) return false;
    pos += static_cast<size_t>(len);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // One bad byte can grow into the three bytes of U+FFFD, so the result may be longer than the
  // input; the extra room is a guess, and the string still grows when needed.
  out.reserve(bytes.size() + 8);
  for (size_t pos = 0; pos < bytes.size();) {
    const int len = sequence_length(bytes, pos);
    if (len > 0) {
      out.append(bytes.substr(pos, static_cast<size_t>(len)));
      pos += static_cast<size_t>(len);
    } else {
      out.append(kReplacement);
      pos += static_cast<size_t>(-len);
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::string to_nfc(std::string_view utf8) {
  const std::string valid = lossy_utf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // When ICU cannot supply its normalizer, the caller gets the repaired but unnormalized text
  // instead of an error.
  if (U_FAILURE(status)) return valid;
  const icu::UnicodeString normalized = nfc->normalize(from_utf8(valid), status);
  if (U_FAILURE(status)) return valid;
  return to_utf8(normalized);
}

bool is_nfc(std::string_view utf8) {
  return is_valid_utf8(utf8) && to_nfc(utf8) == utf8;
}

std::string to_lower_full(std::string_view utf8) {
  icu::UnicodeString text = from_utf8(lossy_utf8(utf8));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless "ı".
  text.toLower(icu::Locale::getRoot());
  return to_utf8(text);
}

std::string to_upper_full(std::string_view utf8) {
  icu::UnicodeString text = from_utf8(lossy_utf8(utf8));
  text.toUpper(icu::Locale::getRoot());
  return to_utf8(text);
}

std::string fold_case(std::string_view utf8) {
  // For ASCII, folding is plain lower-casing and the result is already in NFC, so both ICU steps
  // can be skipped.
  if (is_ascii(utf8)) {
    std::string folded(utf8);
    for (char& c : folded) c = ascii_lower(c);
    return folded;
  }
  icu::UnicodeString text = from_utf8(lossy_utf8(utf8));
  text.foldCase(U_FOLD_CASE_DEFAULT);
  // Folding may leave a decomposed form ("İ" folds to "i" and a combining dot).
  return to_nfc(to_utf8(text));
}

std::string_view trim_white_space_view(std::string_view utf8) {
  size_t begin = 0;
  size_t length = 0;
  while (begin < utf8.size() && is_white_space_at(utf8, begin, length)) begin += length;
  size_t end = utf8.size();
  while (end > begin) {
    const size_t start = previous_start(utf8, end);
    // The sequence must also end exactly at `end`. With a blank followed by a stray 0x80,
    // previous_start goes back to the blank, whose length 1 falls short of `end`, so trimming
    // stops and the stray byte is kept.
    if (!is_white_space_at(utf8, start, length) || start + length != end) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

std::string trim_white_space(std::string_view utf8) {
  return std::string(trim_white_space_view(utf8));
}

std::string remove_white_space(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t length = 0;
  // The step uses the `length` that the call in the body has just set; the minimum of 1 guarantees
  // progress.
  for (size_t pos = 0; pos < utf8.size(); pos += std::max<size_t>(length, 1)) {
    if (!is_white_space_at(utf8, pos, length)) out.append(utf8.substr(pos, std::max<size_t>(length, 1)));
  }
  return out;
}

bool is_blank(std::string_view utf8) {
  return trim_white_space_view(utf8).empty();
}

size_t count_code_points(std::string_view utf8) {
  size_t count = 0;
  // Counts the bytes that are not continuation bytes, one per character: "é" (C3 A9) adds one.
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view whole_character_prefix(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  // `end` indexes the first byte to be dropped, which exists because the text is longer than the
  // limit. "aé" (61 C3 A9) cut at 2 finds A9 there, steps back to C3 and returns "a".
  std::size_t end = max_bytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

}  // namespace mq::util
