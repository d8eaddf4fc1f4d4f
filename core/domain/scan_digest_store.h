#pragma once

#include "core/domain/context_scan.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mq::domain {

// The file in the data folder that keeps the scan digests between runs.
inline constexpr std::string_view kScanDigestFileName = "scan-digests.cache";
// The prefix of the temporary file a save writes before it renames it into place.
inline constexpr std::string_view kScanDigestTempPrefix = ".scan-digests-";
// No file longer than this is read, and a save leaves out what would not fit: far more than
// the most entries the cache keeps take with paths of usual length.
inline constexpr std::size_t kScanDigestFileLimit = std::size_t{64} << 20;

// The file form of a cache: the magic "MQSCANDG", the version (2) and the count of file
// entries (each 4 bytes, little-endian), then per file entry device, inode, size, modification
// and change time (ns) in 8 bytes each, the flags (1 byte: 1 binary, 2 kept by its times on a
// one-clock file system), the canonical path (2-byte
// length and bytes) and the hash (1-byte length and bytes); then the count of folder listings (4
// bytes) and per listing the folder's device, inode, size and two times (8 bytes each), its
// canonical path (2-byte length and bytes) and its packed listing (FolderListing::packed, 4-byte
// length and bytes); last, a 64-bit checksum (16 lower-case hexadecimal digits) of every byte
// before it, so that a file cut short or damaged in any byte is told from a whole one. An entry
// whose path or hash is too long for its length field, or that would take the file past the
// size limit, is left out. A file of another version loads as an empty cache.
[[nodiscard]] std::string encode_scan_digests(const ScanDigestCache& cache);
// The checksum that ends the file form: 64 bits of a word-at-a-time mix of the bytes and of
// their number, as 16 lower-case hexadecimal digits.
[[nodiscard]] std::string scan_digest_checksum(std::string_view bytes);

// Keeps each entry of the bytes in the cache as if read at `read_at_ns` on the wall clock,
// so that an entry racily clean by then is dropped as a scan's read would drop it. Bytes that
// are not one whole, undamaged file of the form (or hold more than the cache keeps) leave the
// cache as it was: false then. Linear in the size of the bytes.
bool decode_scan_digests(std::string_view bytes, std::int64_t read_at_ns, ScanDigestCache& cache);

// Keeps one cache in one file from one process to the next. The file is outside input, and
// only a cache: whatever is wrong with it (missing, not a regular file, too long, damaged)
// loads as an empty cache, and a save that fails leaves the cache in memory as it is. Safe
// to share between threads.
class ScanDigestStore {
 public:
  explicit ScanDigestStore(std::filesystem::path file) : file_(std::move(file)) {}

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

  // Keeps what the file holds in the cache, and removes the temporary files that saves killed
  // half way left beside it.
  void load(ScanDigestCache& cache);
  // Writes the cache to a temporary file beside the file (mode 0600) and renames it over the
  // file, once it changed by a share of its entries since it was loaded or last saved: every
  // entry is written again, and a few files edited since cost the next process only reading
  // those few again. Not flushed: a power cut at worst leaves a damaged or older file, which
  // loads as an empty cache or as entries whose signatures tell themselves whether they still
  // hold.
  void save(const ScanDigestCache& cache);

  // The changes since the last save that make the next one write: one in this many entries.
  static constexpr std::size_t kUnsavedShare = 16;
  [[nodiscard]] static std::uint64_t changes_worth_a_save(std::size_t entries);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::optional<std::uint64_t> saved_changes_;
};

}  // namespace mq::domain
