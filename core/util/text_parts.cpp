#include "core/util/text_parts.h"

#include <array>
#include <cstdint>

namespace mq::util {
namespace {

// One fixed pseudo-random word per byte value (splitmix64 from a fixed seed): the cut places
// depend on the text alone, the same in every run and every version of the program.
constexpr std::array<std::uint64_t, 256> gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x6d61'7272'6f77'7175ULL;
  for (auto& word : table) {
    state += 0x9e37'79b9'7f4a'7c15ULL;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d0'49bb'1331'11ebULL;
    word = mixed ^ (mixed >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kGear = gear_table();

// A cut where the hash's top 14 bits are zero: one place in 16 KiB on average, past the minimum.
constexpr std::uint64_t kCutMask = 0xfffc'0000'0000'0000ULL;

// The length of the part that starts the text.
std::size_t first_part_length(std::string_view text) {
  if (text.size() <= kMinTextPart) return text.size();
  const std::size_t end = text.size() < kMaxTextPart ? text.size() : kMaxTextPart;
  std::uint64_t hash = 0;
  // The bytes before the minimum cannot hold a cut; the 64 before it already shape the hash.
  for (std::size_t at = kMinTextPart - 64; at < end; ++at) {
    hash = (hash << 1) + kGear[static_cast<unsigned char>(text[at])];
    if (at + 1 >= kMinTextPart && (hash & kCutMask) == 0) return at + 1;
  }
  return end;
}

}  // namespace

std::vector<std::string_view> text_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  parts.reserve(text.size() / (16 * 1024) + 1);
  while (!text.empty()) {
    const std::size_t length = first_part_length(text);
    parts.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return parts;
}

}  // namespace mq::util
