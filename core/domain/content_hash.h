#pragma once

#include <string>
#include <string_view>

namespace mq::domain {

// Lower-case hexadecimal SHA-256 of bytes already in memory (64 characters, no prefix).
// Gives the same text as compute_file_hash over a file holding these bytes.
[[nodiscard]] std::string compute_content_hash(std::string_view bytes);

}  // namespace mq::domain
