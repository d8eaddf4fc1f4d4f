#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mq::util {

// Canonical composition (NFC). Invalid UTF-8 is first made lossy (see lossy_utf8).
[[nodiscard]] std::string to_nfc(std::string_view utf8);
[[nodiscard]] bool is_nfc(std::string_view utf8);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subpart with U+FFFD, the way browsers and most
// decoders do, so "\xE2\x82" (a cut three-byte sequence) becomes one replacement character.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
// A path as text for messages and records: its bytes made lossy UTF-8.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// Full (not simple) case mapping, language-neutral: "ß" upper-cases to "SS".
[[nodiscard]] std::string to_lower_full(std::string_view utf8);
[[nodiscard]] std::string to_upper_full(std::string_view utf8);

// Full case folding (language-neutral), then canonical composition: the one form of every
// spelling that differs only in letter case, "Review.mdc" and "REVIEW.MDC", "Überblick" and
// "überblick", "Straße" and "STRASSE". ASCII text takes no Unicode tables.
[[nodiscard]] std::string fold_case(std::string_view utf8);

// Trims characters with the Unicode White_Space property from both ends.
[[nodiscard]] std::string trim_white_space(std::string_view utf8);
[[nodiscard]] std::string_view trim_white_space_view(std::string_view utf8);
[[nodiscard]] bool is_blank(std::string_view utf8);
// Drops every character with the White_Space property, wherever it stands (line breaks too);
// invalid bytes are kept as they are.
[[nodiscard]] std::string remove_white_space(std::string_view utf8);
// The longest start of the text that is at most `max_bytes` long and ends before a character,
// never inside one (a cut name or excerpt stays valid UTF-8 where the text was).
[[nodiscard]] std::string_view whole_character_prefix(std::string_view utf8, std::size_t max_bytes);

// Number of Unicode scalar values in valid UTF-8 text.
[[nodiscard]] size_t count_code_points(std::string_view utf8);

}  // namespace mq::util
