#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_st;

namespace mq::util {

// Lower-case hexadecimal SHA-256 of bytes already in memory (64 characters, no prefix).
// Gives the same text as compute_file_hash over a file holding these bytes.
[[nodiscard]] std::string compute_content_hash(std::string_view bytes);

// The SHA-256 algorithm, fetched from the crypto library once for the process: naming it by
// EVP_sha256() or the one-shot SHA256() makes the library look it up again on every call, a
// cost that shows when many small files are hashed. Null when the library has no SHA-256.
[[nodiscard]] const evp_md_st* sha256_algorithm();

// The digest's bytes as lower-case hexadecimal.
[[nodiscard]] std::string lower_hex(const unsigned char* bytes, std::size_t length);

}  // namespace mq::util
