#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mq::util {

// Standard Base64 (RFC 4648: "+" and "/", "=" padding, no line breaks).
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Strict standard Base64: the length a multiple of four, "=" only as the final padding, and
// no bits set past the last whole byte. White space is not skipped; callers remove it first.
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace mq::util
