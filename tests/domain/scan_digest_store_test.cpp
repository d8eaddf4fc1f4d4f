#include "core/domain/scan_digest_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

// A read in 2023: what a store loads on today's clock has long settled.
constexpr std::int64_t kStoreRead = 1'700'000'000'000'000'000;
constexpr std::int64_t kStoreGranularity = ScanDigestCache::kTimestampGranularityNs;
// Later than any read.
constexpr std::int64_t kIn2100 = 4'102'444'800'000'000'000;
// Settled long before kStoreRead.
constexpr std::int64_t kSettled = kStoreRead - 10 * kStoreGranularity;

struct KeptDigest {
  FileSignature signature;
  std::string hash;
  bool is_binary = false;
  bool one_clock = false;

  bool operator==(const KeptDigest&) const = default;
};
using KeptDigests = std::map<std::string, KeptDigest>;

KeptDigests kept_digests(const ScanDigestCache& cache) {
  KeptDigests out;
  cache.for_each([&](const std::string& path, const FileSignature& signature, const ScanDigestCache::Digest& digest) {
    out.emplace(path, KeptDigest{signature, digest.content_hash, digest.is_binary, digest.one_clock});
  });
  return out;
}

// Entries that reach every field's edges: a path of raw bytes that are not UTF-8, a time
// before 1970, the largest device and inode numbers, an empty file, a binary one.
const KeptDigests& sample_digests() {
  static const KeptDigests digests = {
      {"/home/u/p/AGENTS.md", {{2049, 131'075, 812, kSettled, kSettled + 5}, std::string(64, 'a'), false}},
      {"/home/u/p/.agents/b\xff\xfe.md", {{2049, 7, 0, -86'400'000'000'000, kSettled}, std::string(64, 'b'), false}},
      {"/srv/x/logo.png",
       {{~dev_t{0}, ~ino_t{0}, std::uint64_t{1} << 40, kSettled - 1, kSettled - 1}, std::string(64, 'c'), true}},
      // Its times sealed by the writer, on a one-clock file system: kept by them alone, however
      // recent (here in 2100, later than any read).
      {"/home/u/p/CLAUDE.md", {{2049, 9, 7, kIn2100 - 1, kIn2100}, std::string(64, 'd'), false, true}},
  };
  return digests;
}

// What a folder listed, as its kinds and names in order.
struct KeptListing {
  FileSignature signature;
  std::vector<std::pair<ListedKind, std::string>> entries;

  bool operator==(const KeptListing&) const = default;
};
using KeptListings = std::map<std::string, KeptListing>;

KeptListings kept_listings(const ScanDigestCache& cache) {
  KeptListings out;
  cache.for_each_listing([&](const std::string& path, const FileSignature& signature, const FolderListing& listing) {
    KeptListing& kept = out[path];
    kept.signature = signature;
    listing.for_each([&](std::string_view name, ListedKind kind) { kept.entries.emplace_back(kind, name); });
  });
  return out;
}

// Folders of every kind of entry, names of raw bytes, and an empty folder.
const KeptListings& sample_listings() {
  static const KeptListings listings = {
      {"/home/u/p",
       {{2049, 12, 4096, kSettled, kSettled + 9},
        {{ListedKind::Regular, "AGENTS.md"},
         {ListedKind::Folder, ".agents"},
         {ListedKind::Link, "notes.md"},
         {ListedKind::Other, "fifo"}}}},
      {"/home/u/p/.agents", {{2049, 13, 4096, kSettled - 1, kSettled - 1}, {{ListedKind::Regular, "b\xff\xfe.md"}}}},
      {"/home/u/p/empty", {{2049, 14, 4096, kSettled - 1, kSettled - 1}, {}}},
  };
  return listings;
}

std::shared_ptr<const FolderListing> listing_of(const KeptListing& kept) {
  auto listing = std::make_shared<FolderListing>();
  for (const auto& [kind, name] : kept.entries) listing->add(name, kind);
  return listing;
}

void keep_all(ScanDigestCache& cache, const KeptDigests& digests, std::int64_t read_at = kStoreRead) {
  for (const auto& [path, kept] : digests) {
    cache.keep(path, kept.signature, read_at, {kept.hash, kept.is_binary, kept.one_clock});
  }
}

void keep_all(ScanDigestCache& cache, const KeptListings& listings, std::int64_t read_at = kStoreRead) {
  for (const auto& [path, kept] : listings) cache.keep_listing(path, kept.signature, read_at, listing_of(kept));
}

std::string sample_file_bytes() {
  ScanDigestCache cache;
  keep_all(cache, sample_digests());
  keep_all(cache, sample_listings());
  return encode_scan_digests(cache);
}

// Bytes of the form whose checksum holds, so that only the structure is wrong.
std::string with_checksum(std::string body) {
  return body + scan_digest_checksum(body);
}

std::string checksummed_body(const std::string& file_bytes) {
  return file_bytes.substr(0, file_bytes.size() - 16);
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ScanDigestStoreTest, EveryFieldSurvivesTheFileForm) {
  ScanDigestCache loaded;
  ASSERT_TRUE(decode_scan_digests(sample_file_bytes(), kStoreRead, loaded));
  EXPECT_EQ(kept_digests(loaded), sample_digests());
  EXPECT_EQ(kept_listings(loaded), sample_listings());

  ScanDigestCache empty;
  ScanDigestCache still_empty;
  ASSERT_TRUE(decode_scan_digests(encode_scan_digests(empty), kStoreRead, still_empty));
  EXPECT_EQ(still_empty.size(), 0u);
}

// The file is outside input: whatever cuts, damages or bends it leaves the cache exactly as it
// was, never a part of the entries (a wrong hash under a matching signature would stand in for
// a file's bytes).
TEST(ScanDigestStoreTest, ADamagedFileKeepsNothing) {
  const std::string whole = sample_file_bytes();
  const std::string body = checksummed_body(whole);
  const auto expect_refused = [](const std::string& bytes, const std::string& what) {
    ScanDigestCache cache;
    cache.keep("/kept/before.md", {1, 1, 1, kSettled, kSettled}, kStoreRead, {"h", false});
    EXPECT_FALSE(decode_scan_digests(bytes, kStoreRead, cache)) << what;
    EXPECT_EQ(kept_digests(cache).size(), 1u) << what;
  };

  for (std::size_t length = 0; length < whole.size(); ++length) {
    expect_refused(whole.substr(0, length), "cut after " + std::to_string(length) + " bytes");
  }
  for (std::size_t at = 0; at < whole.size(); ++at) {
    std::string flipped = whole;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    expect_refused(flipped, "byte " + std::to_string(at) + " changed");
  }
  expect_refused(whole + '\0', "a byte past the end");
  // Not a byte of the body goes unseen by the checksum.
  for (std::size_t at = 0; at < body.size(); ++at) {
    std::string flipped = body;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    EXPECT_NE(scan_digest_checksum(flipped), scan_digest_checksum(body)) << at;
  }

  // Damage the checksum cannot see: a writer of another version, or a file made to fit it.
  const auto body_with = [&](std::size_t at, std::string_view bytes) {
    std::string changed = body;
    changed.replace(at, bytes.size(), bytes);
    return with_checksum(changed);
  };
  const std::size_t count_at = 12;
  // A count as the file writes it (4 bytes, little-endian).
  const auto count_text = [](std::size_t count) {
    std::string text(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) text[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    return text;
  };
  const std::size_t first_entry = 16;
  // The listings follow the digests (whose entries hold no zero-length path), each listing's
  // packed bytes last: the last listing's end is the body's.
  const std::size_t listings_at = [&] {
    std::size_t at = first_entry;
    for (const auto& [path, kept] : sample_digests()) at += 5 * 8 + 1 + 2 + path.size() + 1 + kept.hash.size();
    return at;
  }();
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"another magic", body_with(0, "MQSCANDH")},
      {"another version", body_with(8, std::string("\x01\0\0\0", 4))},
      {"one listing more than it holds", body_with(listings_at, count_text(sample_listings().size() + 1))},
      {"one listing fewer than it holds", body_with(listings_at, count_text(sample_listings().size() - 1))},
      {"a listing of an unknown kind",
       [&] {
         std::string changed = body;
         changed[changed.rfind("AGENTS.md") - 1] = '\x07';
         return with_checksum(changed);
       }()},
      {"a listing name that holds a slash",
       [&] {
         std::string changed = body;
         changed[changed.rfind("AGENTS.md") + 2] = '/';
         return with_checksum(changed);
       }()},
      {"one entry more than it holds", body_with(count_at, count_text(sample_digests().size() + 1))},
      {"one entry fewer than it holds", body_with(count_at, count_text(sample_digests().size() - 1))},
      {"more entries than the cache keeps", body_with(count_at, std::string("\x41\x0d\x03\0", 4))},
      {"the most entries a count can say", body_with(count_at, std::string("\xff\xff\xff\xff", 4))},
      {"flags that are none of the known", body_with(first_entry + 40, "\x04")},
      {"an empty path", body_with(first_entry + 41, std::string("\0\0", 2))},
      {"a path longer than the file", body_with(first_entry + 41, "\xff\xff")},
      {"bytes after the last entry", with_checksum(body + "x")},
      {"only the checksum", with_checksum("")},
  };
  for (const auto& c : cases) expect_refused(c.bytes, c.name);
}

// A kept digest is only ever one a scan's read would keep: a racily clean file (or folder) is
// neither written to the file nor taken from it, whichever process wrote it.
TEST(ScanDigestStoreTest, RacilyCleanEntriesAreNeitherSavedNorLoaded) {
  ScanDigestCache cache;
  keep_all(cache, sample_digests());
  keep_all(cache, sample_listings());
  // A folder listed right after an entry was added to it, and one listed before that again.
  cache.keep_listing("/p/new", {1, 5, 4096, kStoreRead - 1, kStoreRead - 1}, kStoreRead,
                     std::make_shared<FolderListing>());
  cache.keep_listing("/home/u/p/empty", {2049, 14, 4096, kStoreRead, kStoreRead}, kStoreRead,
                     std::make_shared<FolderListing>());
  KeptListings expected_listings = sample_listings();
  expected_listings.erase("/home/u/p/empty");
  cache.keep("/p/just-written.md", {1, 2, 3, kStoreRead - 1, kStoreRead - 1}, kStoreRead, {"new", false});
  // A racily clean read of a kept file drops it, so the file loses it too.
  cache.keep("/home/u/p/AGENTS.md", {2049, 131'075, 812, kStoreRead, kStoreRead}, kStoreRead, {"newer", false});
  KeptDigests expected = sample_digests();
  expected.erase("/home/u/p/AGENTS.md");

  ScanDigestCache loaded;
  ASSERT_TRUE(decode_scan_digests(encode_scan_digests(cache), kStoreRead, loaded));
  EXPECT_EQ(kept_digests(loaded), expected);
  EXPECT_EQ(kept_listings(loaded), expected_listings);

  // Loaded by a process whose clock puts a file's times within the granularity (a file
  // written by a later process, or a clock set back): that entry is read again.
  const std::int64_t early = kSettled + kStoreGranularity;
  ScanDigestCache early_load;
  ASSERT_TRUE(decode_scan_digests(encode_scan_digests(cache), early, early_load));
  expected.erase("/home/u/p/.agents/b\xff\xfe.md");
  EXPECT_EQ(kept_digests(early_load), expected);
  expected_listings.erase("/home/u/p");
  EXPECT_EQ(kept_listings(early_load), expected_listings);
}

// The cache holds a path as its folder and name, and a hash as the bytes it spells: whatever the
// spelling, each path keeps its own entry and gives back exactly the path and hash text it was
// kept under, in memory and through the file.
TEST(ScanDigestCacheTest, EveryPathAndHashComesBackAsItWasKept) {
  const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string long_name = std::string(300, 'n') + ".md";
  const KeptDigests digests = {
      // Spellings of one file that the cache must not take for one another.
      {"/p/a.md", {{1, 1, 1, kSettled, kSettled}, sha, false}},
      {"/p//a.md", {{1, 2, 1, kSettled, kSettled}, std::string(64, '0'), false}},
      {"/p/./a.md", {{1, 3, 1, kSettled, kSettled}, std::string(64, '1'), true}},
      {"/q/a.md", {{1, 4, 1, kSettled, kSettled}, std::string(64, 'e'), false}},
      {"/p/a.md/", {{1, 5, 1, kSettled, kSettled}, std::string(64, 'f'), false}},
      {"/p", {{1, 6, 1, kSettled, kSettled}, sha, false}},
      {"/a.md", {{1, 7, 1, kSettled, kSettled}, sha, false}},
      {"a.md", {{1, 8, 1, kSettled, kSettled}, sha, false}},
      // Names that are not UTF-8, and names and folders past any small-string storage.
      {"/p/\xff\xfe/\xc3.md", {{1, 9, 1, kSettled, kSettled}, sha, false}},
      {"/p/" + long_name, {{1, 10, 1, kSettled, kSettled}, sha, false}},
      {"/" + long_name + "/x", {{1, 11, 1, kSettled, kSettled}, sha, false}},
      // Hash texts no scan makes, short enough to be kept as they are.
      {"/t/empty.md", {{1, 12, 1, kSettled, kSettled}, "", false}},
      {"/t/short.md", {{1, 13, 1, kSettled, kSettled}, "h", true}},
      {"/t/31.md", {{1, 14, 1, kSettled, kSettled}, std::string(31, 'Z'), false}},
      {"/t/hex31.md", {{1, 15, 1, kSettled, kSettled}, sha.substr(0, 31), false}},
  };
  ScanDigestCache cache;
  keep_all(cache, digests);
  EXPECT_EQ(kept_digests(cache), digests);
  for (const auto& [path, kept] : digests) {
    const auto entry = cache.entry(path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(entry->digest.content_hash, kept.hash) << path;
    EXPECT_EQ(entry->signature, kept.signature) << path;
  }
  EXPECT_FALSE(cache.entry("/p/b.md")) << "a name never kept, in a folder that holds others";
  EXPECT_FALSE(cache.entry("/r/a.md")) << "a folder never kept";

  ScanDigestCache loaded;
  ASSERT_TRUE(decode_scan_digests(encode_scan_digests(cache), kStoreRead, loaded));
  EXPECT_EQ(kept_digests(loaded), digests);
}

// A hash text 32 bytes or longer that is not a scan's SHA-256 (upper-case digits, another length)
// has no place in an entry: it is not kept, and whatever was kept for the path goes, so the file
// is read again rather than described by an older hash.
TEST(ScanDigestCacheTest, AHashTooLongToKeepDropsTheEntry) {
  const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = sha;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' ? c - 'a' + 'A' : c; });
  const std::vector<std::string> unkept = {upper, std::string(32, 'x'), sha + "0", sha.substr(0, 62) + "g0"};
  for (const auto& hash : unkept) {
    ScanDigestCache cache;
    cache.keep("/p/a.md", {1, 1, 1, kSettled, kSettled}, kStoreRead, {sha, false});
    const auto changes = cache.changes();
    cache.keep("/p/a.md", {1, 1, 2, kSettled, kSettled}, kStoreRead, {hash, false});
    EXPECT_FALSE(cache.entry("/p/a.md")) << hash;
    EXPECT_EQ(cache.changes(), changes + 1) << hash;
  }
}

// Past the most entries the cache starts over, its folders with it: a path in a folder it held
// before is kept and found anew.
TEST(ScanDigestCacheTest, StartsOverPastItsMostEntries) {
  ScanDigestCache cache;
  for (std::size_t index = 0; index < ScanDigestCache::kMaxEntries; ++index) {
    cache.keep("/p/" + std::to_string(index % 1000) + "/" + std::to_string(index), {1, index, 1, kSettled, kSettled},
               kStoreRead, {std::string(64, 'a'), false});
  }
  ASSERT_EQ(cache.size(), ScanDigestCache::kMaxEntries);
  cache.keep("/p/7/7", {1, 7, 2, kSettled, kSettled}, kStoreRead, {std::string(64, 'b'), false});
  EXPECT_EQ(cache.size(), ScanDigestCache::kMaxEntries) << "a path it holds is kept in place";
  cache.keep("/q/new", {1, 1, 1, kSettled, kSettled}, kStoreRead, {std::string(64, 'c'), false});
  cache.keep("/p/7/later", {1, 2, 1, kSettled, kSettled}, kStoreRead, {std::string(64, 'd'), false});
  const KeptDigests expected = {{"/q/new", {{1, 1, 1, kSettled, kSettled}, std::string(64, 'c'), false}},
                                {"/p/7/later", {{1, 2, 1, kSettled, kSettled}, std::string(64, 'd'), false}}};
  EXPECT_EQ(kept_digests(cache), expected);
  EXPECT_FALSE(cache.entry("/p/7/7"));
}

// The file form is what earlier versions wrote and read, byte for byte: one entry written out by
// hand loads, and the loaded cache writes the very same bytes.
TEST(ScanDigestStoreTest, ReadsAndWritesTheFileFormOfEarlierVersions) {
  const std::string path = "/home/u/p/AGENTS.md";
  const std::string hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const auto little_endian = [](std::uint64_t value, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  std::string body = "MQSCANDG" + little_endian(2, 4) + little_endian(1, 4);
  for (const std::uint64_t field : {std::uint64_t{2049}, std::uint64_t{131'075}, std::uint64_t{812},
                                    static_cast<std::uint64_t>(kSettled), static_cast<std::uint64_t>(kSettled + 5)}) {
    body += little_endian(field, 8);
  }
  body += little_endian(1, 1) + little_endian(path.size(), 2) + path + little_endian(hash.size(), 1) + hash;
  body += little_endian(0, 4);
  const std::string file = with_checksum(body);

  ScanDigestCache loaded;
  ASSERT_TRUE(decode_scan_digests(file, kStoreRead, loaded));
  EXPECT_EQ(kept_digests(loaded), (KeptDigests{{path, {{2049, 131'075, 812, kSettled, kSettled + 5}, hash, true}}}));
  EXPECT_EQ(encode_scan_digests(loaded), file);
}

class ScanDigestFileTest : public ::testing::Test {
 protected:
  [[nodiscard]] fs::path file() const { return dir_.path() / std::string(kScanDigestFileName); }

  [[nodiscard]] KeptDigests load() const {
    ScanDigestStore store(file());
    ScanDigestCache cache;
    store.load(cache);
    return kept_digests(cache);
  }

  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(ScanDigestFileTest, SavedPrivatelyAndLoadedByTheNextStore) {
  ScanDigestStore store(file());
  ScanDigestCache cache;
  store.load(cache);
  keep_all(cache, sample_digests());
  store.save(cache);

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{std::string(kScanDigestFileName)}) << "no temporary file is left";
  // Loaded as a process reads it, on the wall clock: the sample files all settled long ago.
  ScanDigestCache next;
  ScanDigestStore next_store(file());
  next_store.load(next);
  EXPECT_EQ(kept_digests(next), sample_digests());
}

// A scan that keeps nothing new costs no write.
TEST_F(ScanDigestFileTest, SavesOnlyWhatChangedSinceTheLoadOrTheLastSave) {
  ScanDigestStore store(file());
  ScanDigestCache cache;
  store.load(cache);
  store.save(cache);
  EXPECT_FALSE(fs::exists(file())) << "nothing was kept";

  keep_all(cache, sample_digests());
  store.save(cache);
  ASSERT_TRUE(fs::exists(file()));
  fs::remove(file());
  store.save(cache);
  EXPECT_FALSE(fs::exists(file())) << "unchanged since the last save";

  cache.keep("/p/more.md", {1, 2, 3, kSettled, kSettled}, kStoreRead, {"more", false});
  store.save(cache);
  EXPECT_EQ(load().size(), sample_digests().size() + 1);

  ScanDigestStore reloaded(file());
  ScanDigestCache again;
  reloaded.load(again);
  reloaded.save(again);
  fs::remove(file());
  reloaded.save(again);
  EXPECT_FALSE(fs::exists(file())) << "unchanged since the load";
}

// Every save writes every entry again: a few changes in a large cache wait until they make up
// a share of it, and a later process reads only those few files again meanwhile.
TEST_F(ScanDigestFileTest, AFewChangesInALargeCacheWaitForAShareOfIt) {
  const std::size_t entries = 4 * ScanDigestStore::kUnsavedShare;
  ScanDigestStore store(file());
  ScanDigestCache cache;
  store.load(cache);
  const auto keep_file = [&](std::size_t index) {
    cache.keep("/p/rule-" + std::to_string(index) + ".md", {1, index + 1, 3, kSettled, kSettled}, kStoreRead,
               {std::string(64, 'd'), false});
  };
  for (std::size_t index = 0; index < entries; ++index) keep_file(index);
  store.save(cache);
  ASSERT_EQ(load().size(), entries);

  keep_file(entries);
  store.save(cache);
  EXPECT_EQ(load().size(), entries) << "one change in a large cache is not worth writing it all";
  for (std::size_t index = entries + 1; index < entries + ScanDigestStore::changes_worth_a_save(entries); ++index) {
    keep_file(index);
  }
  store.save(cache);
  EXPECT_EQ(load().size(), entries + ScanDigestStore::changes_worth_a_save(entries));
}

// Whatever stands at the file's name that is not a regular file of a sane size loads as an
// empty cache, without blocking and without an error.
TEST_F(ScanDigestFileTest, AnythingButARegularFileWithinTheLimitLoadsNothing) {
  const fs::path elsewhere = dir_.path() / "elsewhere.cache";
  write_bytes(elsewhere, sample_file_bytes());
  ASSERT_EQ(load().size(), 0u) << "no file";

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a link to a whole file", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"a FIFO nobody writes to", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a file over the limit",
       [](const fs::path& at) {
         write_bytes(at, sample_file_bytes());
         fs::resize_file(at, kScanDigestFileLimit + 1);
       }},
      {"an empty file", [](const fs::path& at) { write_bytes(at, ""); }},
      {"a file cut short", [](const fs::path& at) { write_bytes(at, sample_file_bytes().substr(0, 100)); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(file());
    c.make(file());
    EXPECT_EQ(load().size(), 0u) << c.name;
  }

  // A save replaces whatever stood there by a file that loads.
  fs::remove_all(file());
  fs::create_symlink(elsewhere, file());
  ScanDigestStore store(file());
  ScanDigestCache cache;
  store.load(cache);
  keep_all(cache, sample_digests());
  store.save(cache);
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(load(), sample_digests());
}

// A save killed between its temporary file and the rename leaves that file behind; the next
// load removes it once no save can still be writing it.
TEST_F(ScanDigestFileTest, LoadRemovesTheStaleTemporaryFilesOfKilledSaves) {
  const std::string stale = std::string(kScanDigestTempPrefix) + "Ab12Cd";
  const std::string fresh = std::string(kScanDigestTempPrefix) + "Zz99Yy";
  const std::string not_ours = std::string(kScanDigestTempPrefix) + "notes";
  for (const auto& name : {stale, fresh, not_ours}) write_bytes(dir_.path() / name, "partial");
  for (const auto& name : {stale, not_ours}) {
    fs::last_write_time(dir_.path() / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  (void)load();
  EXPECT_EQ(names(), (std::vector<std::string>{fresh, not_ours}));
}

}  // namespace
}  // namespace mq::domain
