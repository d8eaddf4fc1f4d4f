#include "core/util/content_hash.h"

#include <openssl/evp.h>

#include <array>

namespace mq::util {

const evp_md_st* sha256_algorithm() {
  // Fetched once and never changed afterwards; the library's fetched algorithms may be used
  // from any thread.
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

std::string lower_hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * length, '0');
  for (std::size_t i = 0; i < length; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

std::string compute_content_hash(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const EVP_MD* algorithm = sha256_algorithm();
  if (algorithm == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, algorithm, nullptr) != 1) {
    // Without a digest there is no hash to give; an empty text never equals a real one.
    return {};
  }
  return lower_hex(digest.data(), length);
}

}  // namespace mq::util
