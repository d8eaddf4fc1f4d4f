#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mq::desktop {

// One file of the built page: its request path (with a leading "/") and its bytes as brotli
// compressed them at build time.
struct CompressedAsset {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
};

// The page's files, fixed when the program was built. Nothing is cached: every lookup
// decodes afresh into a buffer of the caller's, so the set itself never changes and needs
// no lock.
class AssetSet {
 public:
  // The entries must be sorted by path (the generator writes them so).
  explicit AssetSet(std::span<const CompressedAsset> entries) : entries_(entries) {}

  // The entry stored under the path, or null.
  [[nodiscard]] const CompressedAsset* find(std::string_view path) const;
  [[nodiscard]] std::span<const CompressedAsset> entries() const { return entries_; }

 private:
  std::span<const CompressedAsset> entries_;
};

// Decodes brotli data whole. A stream that is cut short, malformed or decodes to more than
// `max_size` bytes fails (INTERNAL_ERROR with the reason).
[[nodiscard]] Result<std::string> brotli_decode(std::span<const std::uint8_t> compressed,
                                                std::size_t max_size = std::size_t{64} << 20);

// The page embedded in this executable, and the logo kept uncompressed for the window icon.
[[nodiscard]] const AssetSet& embedded_assets();
[[nodiscard]] std::span<const std::uint8_t> embedded_logo_png();

}  // namespace mq::desktop
