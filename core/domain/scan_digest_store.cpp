#include "core/domain/scan_digest_store.h"

#include "core/logging/logger.h"
#include "core/util/content_hash.h"
#include "core/util/file_ops.h"
#include "core/util/file_read.h"
#include "core/util/folder_names.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDigestFileMagic = "MQSCANDG";
constexpr std::uint32_t kDigestFileVersion = 1;
constexpr std::size_t kDigestHeaderBytes = kDigestFileMagic.size() + 4 + 4;
constexpr std::size_t kDigestChecksumBytes = 64;
// Device, inode, size, two times, the flag and the two lengths.
constexpr std::size_t kDigestEntryFixedBytes = 5 * 8 + 1 + 2 + 1;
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

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

struct StoredDigest {
  std::string_view path;
  FileSignature signature;
  std::string_view hash;
  bool is_binary = false;
};

bool take_stored_digest(DigestFileReader& reader, StoredDigest& entry) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t modified = 0;
  std::uint64_t changed = 0;
  std::uint8_t binary = 0;
  std::uint16_t path_length = 0;
  std::uint8_t hash_length = 0;
  if (!reader.take(device) || !reader.take(inode) || !reader.take(entry.signature.size) || !reader.take(modified) ||
      !reader.take(changed) || !reader.take(binary) || binary > 1 || !reader.take(path_length) || path_length == 0 ||
      !reader.take(path_length, entry.path) || !reader.take(hash_length) || !reader.take(hash_length, entry.hash)) {
    return false;
  }
  entry.signature.device = static_cast<dev_t>(device);
  entry.signature.inode = static_cast<ino_t>(inode);
  entry.signature.modified_ns = static_cast<std::int64_t>(modified);
  entry.signature.changed_ns = static_cast<std::int64_t>(changed);
  entry.is_binary = binary == 1;
  return true;
}

// The entries of a whole, undamaged file; none otherwise.
std::optional<std::vector<StoredDigest>> parse_digest_file(std::string_view bytes) {
  if (bytes.size() < kDigestHeaderBytes + kDigestChecksumBytes || bytes.size() > kScanDigestFileLimit)
    return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - kDigestChecksumBytes);
  if (util::compute_content_hash(body) != bytes.substr(body.size())) return std::nullopt;
  DigestFileReader reader(body);
  std::string_view magic;
  std::uint32_t version = 0;
  std::uint32_t count = 0;
  if (!reader.take(kDigestFileMagic.size(), magic) || magic != kDigestFileMagic || !reader.take(version) ||
      version != kDigestFileVersion || !reader.take(count) || count > ScanDigestCache::kMaxEntries) {
    return std::nullopt;
  }
  // Each entry takes at least its fixed part, so a count the body cannot hold ends here.
  if (count > (body.size() - kDigestHeaderBytes) / kDigestEntryFixedBytes) return std::nullopt;
  std::vector<StoredDigest> entries(count);
  for (auto& entry : entries) {
    if (!take_stored_digest(reader, entry)) return std::nullopt;
  }
  if (!reader.at_end()) return std::nullopt;
  return entries;
}

void put_stored_digest(std::string& out, std::string_view path, const FileSignature& signature,
                       const ScanDigestCache::Digest& digest) {
  put_little_endian(out, static_cast<std::uint64_t>(signature.device));
  put_little_endian(out, static_cast<std::uint64_t>(signature.inode));
  put_little_endian(out, signature.size);
  put_little_endian(out, static_cast<std::uint64_t>(signature.modified_ns));
  put_little_endian(out, static_cast<std::uint64_t>(signature.changed_ns));
  put_little_endian(out, static_cast<std::uint8_t>(digest.is_binary ? 1 : 0));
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
  put_little_endian(out, std::uint32_t{0});
  std::uint32_t count = 0;
  cache.for_each([&](const std::string& path, const FileSignature& signature, const ScanDigestCache::Digest& digest) {
    const std::size_t length = kDigestEntryFixedBytes + path.size() + digest.content_hash.size();
    if (path.empty() || path.size() > std::numeric_limits<std::uint16_t>::max() ||
        digest.content_hash.size() > std::numeric_limits<std::uint8_t>::max() ||
        out.size() + length + kDigestChecksumBytes > kScanDigestFileLimit) {
      return;
    }
    put_stored_digest(out, path, signature, digest);
    ++count;
  });
  std::string counted;
  put_little_endian(counted, count);
  out.replace(kDigestFileMagic.size() + 4, 4, counted);
  out += util::compute_content_hash(out);
  return out;
}

bool decode_scan_digests(std::string_view bytes, std::int64_t read_at_ns, ScanDigestCache& cache) {
  const auto entries = parse_digest_file(bytes);
  if (!entries) return false;
  cache.reserve(cache.size() + entries->size());
  for (const auto& entry : *entries) {
    cache.keep(std::string(entry.path), entry.signature, read_at_ns, {std::string(entry.hash), entry.is_binary});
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
