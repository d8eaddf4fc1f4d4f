#include "core/domain/scan_digest_store.h"

#include "core/logging/logger.h"
#include "core/util/content_hash.h"
#include "core/util/file_ops.h"
#include "core/util/file_read.h"
#include "core/util/folder_names.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDigestFileMagic = "MQSCANDG";
constexpr std::uint32_t kDigestFileVersion = 2;
constexpr std::size_t kDigestHeaderBytes = kDigestFileMagic.size() + 4 + 4;
constexpr std::size_t kDigestChecksumBytes = 16;
// Device, inode, size, two times, the flag and the two lengths.
constexpr std::size_t kDigestEntryFixedBytes = 5 * 8 + 1 + 2 + 1;
// Device, inode, size, two times and the two lengths.
constexpr std::size_t kListingEntryFixedBytes = 5 * 8 + 2 + 4;
// A temporary file this old belongs to no save still under way.
constexpr auto kDigestSaveLeftoverAge = std::chrono::seconds(60);

logging::Logger digest_store_log() {
  return logging::logger("marrowquill_core::domain::scan_digest_store");
}

std::int64_t digest_store_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// Every step is a bijection of the state for a given word, so bytes that differ in any one word
// (a flipped byte) never have the same checksum; a cache needs no more than that, at a small part
// of a cryptographic hash's cost.
std::string scan_digest_checksum(std::string_view bytes) {
  constexpr std::uint64_t kMultiplier = 0x9FB21C651E98DF25ULL;
  std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ bytes.size();
  const auto mix = [&](std::uint64_t word) {
    state ^= word;
    state = (state << 31) | (state >> 33);
    state *= kMultiplier;
  };
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  mix(tail);
  state ^= state >> 32;
  state *= kMultiplier;
  state ^= state >> 29;
  return fmt::format("{:016x}", state);
}

namespace {

template <typename Unsigned>
void put_little_endian(std::string& out, Unsigned value) {
  std::array<char, sizeof(Unsigned)> bytes{};
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes.data(), bytes.size());
}

// Reads the bytes front to back; every take checks the room left, so damage ends the read.
class DigestFileReader {
 public:
  explicit DigestFileReader(std::string_view bytes) : bytes_(bytes) {}

  template <typename Unsigned>
  bool take(Unsigned& value) {
    if (bytes_.size() - at_ < sizeof(Unsigned)) return false;
    value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      value |= static_cast<Unsigned>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += sizeof(Unsigned);
    return true;
  }
  bool take(std::size_t length, std::string_view& text) {
    if (bytes_.size() - at_ < length) return false;
    text = bytes_.substr(at_, length);
    at_ += length;
    return true;
  }
  [[nodiscard]] bool at_end() const { return at_ == bytes_.size(); }
  [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// The flags byte of a file entry: the binary flag, and the one-clock flag of the digest.
constexpr std::uint8_t kBinaryFlag = 1;
constexpr std::uint8_t kOneClockFlag = 2;

struct StoredDigest {
  std::string_view path;
  FileSignature signature;
  std::string_view hash;
  bool is_binary = false;
  bool one_clock = false;
};

struct StoredListing {
  std::string_view path;
  FileSignature signature;
  std::string_view packed;
};

bool take_signature(DigestFileReader& reader, FileSignature& signature) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t modified = 0;
  std::uint64_t changed = 0;
  if (!reader.take(device) || !reader.take(inode) || !reader.take(signature.size) || !reader.take(modified) ||
      !reader.take(changed)) {
    return false;
  }
  signature.device = static_cast<dev_t>(device);
  signature.inode = static_cast<ino_t>(inode);
  signature.modified_ns = static_cast<std::int64_t>(modified);
  signature.changed_ns = static_cast<std::int64_t>(changed);
  return true;
}

bool take_stored_digest(DigestFileReader& reader, StoredDigest& entry) {
  std::uint8_t flags = 0;
  std::uint16_t path_length = 0;
  std::uint8_t hash_length = 0;
  if (!take_signature(reader, entry.signature) || !reader.take(flags) || flags > (kBinaryFlag | kOneClockFlag) ||
      !reader.take(path_length) || path_length == 0 || !reader.take(path_length, entry.path) ||
      !reader.take(hash_length) || !reader.take(hash_length, entry.hash)) {
    return false;
  }
  entry.is_binary = (flags & kBinaryFlag) != 0;
  entry.one_clock = (flags & kOneClockFlag) != 0;
  return true;
}

bool take_stored_listing(DigestFileReader& reader, StoredListing& entry) {
  std::uint16_t path_length = 0;
  std::uint32_t packed_length = 0;
  return take_signature(reader, entry.signature) && reader.take(path_length) && path_length != 0 &&
         reader.take(path_length, entry.path) && reader.take(packed_length) && reader.take(packed_length, entry.packed);
}

// A count read from the file, within what the cache keeps and what the bytes left can hold
// (each entry takes at least its fixed part).
bool take_count(DigestFileReader& reader, std::size_t limit, std::size_t fixed_bytes, std::uint32_t& count) {
  return reader.take(count) && count <= limit && count <= reader.left() / fixed_bytes;
}

// A whole, undamaged file: its digests as the part of the bytes that holds them (each entry read
// again where it is kept, rather than all of them set out in a list beside the bytes: tens of
// thousands of entries, some eighty bytes each, on pages the kernel backs at their first touch),
// its listings in a list (a folder's worth of files each, so far fewer).
struct StoredCache {
  std::uint32_t digest_count = 0;
  std::string_view digests;
  std::vector<StoredListing> listings;
};

// Calls `visit` with each of the `count` digests the bytes hold; false at the first that does
// not read as one.
template <typename Visit>
bool for_each_stored_digest(DigestFileReader& reader, std::uint32_t count, Visit&& visit) {
  StoredDigest entry;
  for (std::uint32_t index = 0; index < count; ++index) {
    if (!take_stored_digest(reader, entry)) return false;
    visit(entry);
  }
  return true;
}

// The entries of a whole, undamaged file; none otherwise.
std::optional<StoredCache> parse_digest_file(std::string_view bytes) {
  if (bytes.size() < kDigestHeaderBytes + kDigestChecksumBytes || bytes.size() > kScanDigestFileLimit)
    return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - kDigestChecksumBytes);
  if (scan_digest_checksum(body) != bytes.substr(body.size())) return std::nullopt;
  DigestFileReader reader(body);
  std::string_view magic;
  std::uint32_t version = 0;
  std::uint32_t count = 0;
  if (!reader.take(kDigestFileMagic.size(), magic) || magic != kDigestFileMagic || !reader.take(version) ||
      version != kDigestFileVersion ||
      !take_count(reader, ScanDigestCache::kMaxEntries, kDigestEntryFixedBytes, count)) {
    return std::nullopt;
  }
  StoredCache stored;
  stored.digest_count = count;
  const std::size_t digests_at = body.size() - reader.left();
  if (!for_each_stored_digest(reader, count, [](const StoredDigest&) {})) return std::nullopt;
  stored.digests = body.substr(digests_at, body.size() - reader.left() - digests_at);
  if (!take_count(reader, ScanDigestCache::kMaxListings, kListingEntryFixedBytes, count)) return std::nullopt;
  stored.listings.resize(count);
  for (auto& entry : stored.listings) {
    if (!take_stored_listing(reader, entry)) return std::nullopt;
  }
  if (!reader.at_end()) return std::nullopt;
  return stored;
}

void put_signature(std::string& out, const FileSignature& signature) {
  put_little_endian(out, static_cast<std::uint64_t>(signature.device));
  put_little_endian(out, static_cast<std::uint64_t>(signature.inode));
  put_little_endian(out, signature.size);
  put_little_endian(out, static_cast<std::uint64_t>(signature.modified_ns));
  put_little_endian(out, static_cast<std::uint64_t>(signature.changed_ns));
}

void put_stored_digest(std::string& out, std::string_view path, const FileSignature& signature,
                       const ScanDigestCache::Digest& digest) {
  put_signature(out, signature);
  put_little_endian(
      out, static_cast<std::uint8_t>((digest.is_binary ? kBinaryFlag : 0) | (digest.one_clock ? kOneClockFlag : 0)));
  put_little_endian(out, static_cast<std::uint16_t>(path.size()));
  out += path;
  put_little_endian(out, static_cast<std::uint8_t>(digest.content_hash.size()));
  out += digest.content_hash;
}

// The whole file, when it is a regular file (never through a link) within the limit.
std::optional<std::string> read_digest_file(const fs::path& file) {
  auto opened = util::ReadableFile::open(file, util::FinalLink::Refuse);
  if (!opened) {
    if (opened.error().error != std::errc::no_such_file_or_directory) {
      digest_store_log().warn("Not reading the scan digests at '{}': {}", file.string(), opened.error().text());
    }
    return std::nullopt;
  }
  if (opened->size() > kScanDigestFileLimit) {
    digest_store_log().warn("Not reading the scan digests at '{}': longer than {} bytes", file.string(),
                            kScanDigestFileLimit);
    return std::nullopt;
  }
  auto bytes = opened->read_at_most(kScanDigestFileLimit + 1);
  if (!bytes) {
    digest_store_log().warn("Not reading the scan digests at '{}': {}", file.string(), bytes.error().text());
    return std::nullopt;
  }
  return std::move(*bytes);
}

void remove_digest_save_leftovers(const fs::path& folder) {
  util::list_folder_names(folder, util::FolderDepth::Own, [](const fs::path& parent, std::string_view name) {
    if (!util::is_temp_file_name(name, kScanDigestTempPrefix)) return;
    const fs::path path = parent / name;
    if (util::is_regular_file_older_than(path, kDigestSaveLeftoverAge)) (void)util::system_file_ops().remove_file(path);
  });
}

util::SysResult<void> write_digest_file(const fs::path& file, std::string_view bytes) {
  util::FileOps& ops = util::system_file_ops();
  auto temp = ops.create_temp_file(file.parent_path(), kScanDigestTempPrefix);
  if (!temp) return std::unexpected(temp.error());
  if (auto written = ops.write_all(temp->fd(), bytes); !written) return written;
  if (auto renamed = ops.rename(temp->path(), file); !renamed) return renamed;
  temp->release();
  return {};
}

}  // namespace

std::string encode_scan_digests(const ScanDigestCache& cache) {
  std::string out(kDigestFileMagic);
  put_little_endian(out, kDigestFileVersion);
  // The listings' count is written as the digests' is: in place, once known.
  const auto put_count_at = [&out](std::size_t at, std::uint32_t count) {
    std::string counted;
    put_little_endian(counted, count);
    out.replace(at, 4, counted);
  };
  const auto fits = [&out](std::size_t length) {
    // Room for the listings' count and the checksum after it.
    return out.size() + length + 4 + kDigestChecksumBytes <= kScanDigestFileLimit;
  };
  const std::size_t digests_at = out.size();
  put_little_endian(out, std::uint32_t{0});
  std::uint32_t count = 0;
  cache.for_each([&](const std::string& path, const FileSignature& signature, const ScanDigestCache::Digest& digest) {
    if (path.empty() || path.size() > std::numeric_limits<std::uint16_t>::max() ||
        digest.content_hash.size() > std::numeric_limits<std::uint8_t>::max() ||
        !fits(kDigestEntryFixedBytes + path.size() + digest.content_hash.size())) {
      return;
    }
    put_stored_digest(out, path, signature, digest);
    ++count;
  });
  put_count_at(digests_at, count);
  const std::size_t listings_at = out.size();
  put_little_endian(out, std::uint32_t{0});
  count = 0;
  cache.for_each_listing([&](const std::string& path, const FileSignature& signature, const FolderListing& listing) {
    const std::string& packed = listing.packed();
    if (path.empty() || path.size() > std::numeric_limits<std::uint16_t>::max() ||
        packed.size() > std::numeric_limits<std::uint32_t>::max() ||
        !fits(kListingEntryFixedBytes + path.size() + packed.size())) {
      return;
    }
    put_signature(out, signature);
    put_little_endian(out, static_cast<std::uint16_t>(path.size()));
    out += path;
    put_little_endian(out, static_cast<std::uint32_t>(packed.size()));
    out += packed;
    ++count;
  });
  put_count_at(listings_at, count);
  out += scan_digest_checksum(out);
  return out;
}

bool decode_scan_digests(std::string_view bytes, std::int64_t read_at_ns, ScanDigestCache& cache) {
  auto stored = parse_digest_file(bytes);
  if (!stored) return false;
  // Every listing must read as one before anything is kept: a damaged file keeps nothing.
  std::vector<std::shared_ptr<const FolderListing>> listings;
  listings.reserve(stored->listings.size());
  for (const auto& entry : stored->listings) {
    auto listing = FolderListing::from_packed(std::string(entry.packed));
    if (!listing) return false;
    listings.push_back(std::make_shared<const FolderListing>(std::move(*listing)));
  }
  cache.reserve(cache.size() + stored->digest_count);
  // The same bytes read as digests a moment ago, so every one reads again.
  DigestFileReader digests(stored->digests);
  (void)for_each_stored_digest(digests, stored->digest_count, [&](const StoredDigest& entry) {
    cache.keep(entry.path, entry.signature, read_at_ns, entry.hash, entry.is_binary, entry.one_clock);
  });
  for (std::size_t index = 0; index < listings.size(); ++index) {
    const auto& entry = stored->listings[index];
    cache.keep_listing(std::string(entry.path), entry.signature, read_at_ns, std::move(listings[index]));
  }
  return true;
}

std::uint64_t ScanDigestStore::changes_worth_a_save(std::size_t entries) {
  return std::max<std::uint64_t>(1, entries / kUnsavedShare);
}

void ScanDigestStore::load(ScanDigestCache& cache) {
  std::lock_guard lock(mutex_);
  remove_digest_save_leftovers(file_.parent_path());
  if (const auto bytes = read_digest_file(file_)) {
    if (!decode_scan_digests(*bytes, digest_store_clock_ns(), cache)) {
      digest_store_log().warn("Ignoring the scan digests at '{}': the file is damaged", file_.string());
    }
  }
  saved_changes_ = cache.changes();
}

void ScanDigestStore::save(const ScanDigestCache& cache) {
  std::lock_guard lock(mutex_);
  // Taken before the entries are: a change made meanwhile is written by the next save.
  const std::uint64_t changes = cache.changes();
  if (saved_changes_ && changes - *saved_changes_ < changes_worth_a_save(cache.size())) return;
  // A failing folder is tried again only after the next change, not on every scan.
  saved_changes_ = changes;
  if (auto saved = write_digest_file(file_, encode_scan_digests(cache)); !saved) {
    digest_store_log().warn("Failed to save the scan digests at '{}': {}", file_.string(), saved.error().message());
  }
}

}  // namespace mq::domain
