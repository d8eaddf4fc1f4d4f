/*
 * Builds an identifier by filling 16 bytes from the kernel's random source, then overwriting the
 * six bits that the UUID format fixes.
 */
#include "core/util/uuid.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace mq::util {
namespace {

void fill_random(std::array<uint8_t, 16>& bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked, so each round requests just the remainder.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without the OS random source no identifier can be trusted to be unique.
      std::terminate();
    }
    filled += static_cast<size_t>(got);
  }
}

}  // namespace

std::string new_uuid_v4() {
  std::array<uint8_t, 16> b{};
  fill_random(b);
  // The high half of the byte is replaced: 0xB7 becomes 0x47.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so this group starts with 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace mq::util
