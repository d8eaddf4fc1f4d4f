#pragma once

#include <string>
#include <string_view>

namespace mq::logging {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence (its longest valid-looking start, or a
// single stray byte) replaced by U+FFFD. Valid input comes back unchanged.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace mq::logging
