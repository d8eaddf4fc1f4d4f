/*
 * Finds a page file by binary search and unpacks brotli data through a fixed buffer into a growing
 * string. The two steps are separate: a caller takes the entry found and passes its compressed
 * bytes to the decoder.
 */
#include "desktop/page/asset_set.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace mq::desktop {

const CompressedAsset* AssetSet::find(std::string_view path) const {
  // lower_bound gives the first entry not less than the path, which may be a different one, hence
  // the equality check after it.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const CompressedAsset& entry, std::string_view key) { return entry.path < key; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> brotli_decode(std::span<const std::uint8_t> compressed, std::size_t max_size) {
  // The deleter frees the decoder on every return below, failures included.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail(AppError::internal("Failed to create the brotli decoder"));

  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    // The buffer is offered whole on each round; what the decoder leaves of it tells how many
    // bytes to append.
    std::size_t available_out = sizeof(buffer);
    std::uint8_t* next_out = buffer;
    const auto state =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - available_out);
    // Checked after each chunk, so the output passes the limit by at most one 64 KiB buffer before
    // decoding stops.
    if (out.size() > max_size) return fail(AppError::internal("Decoded asset exceeds its size limit"));
    switch (state) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return fail(AppError::internal("Trailing bytes after the brotli stream"));
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The whole input was offered at the start, so a request for more means the stream was cut
        // short.
        return fail(AppError::internal("Truncated brotli stream"));
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(AppError::internal(std::string("Corrupt brotli stream: ") +
                                       BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
    }
  }
}

}  // namespace mq::desktop
