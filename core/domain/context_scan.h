#pragma once

#include "core/domain/folder_listing.h"
#include "core/domain/tree_bound.h"
#include "core/model/context_resource_type.h"
#include "core/model/context_results.h"
#include "core/model/context_selection.h"
#include "core/result.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mq::domain {

// The content test never looks further than this into a file.
inline constexpr std::size_t kContentSniffBytes = 8192;

// The "warningType" words of a scan warning.
namespace scan_warning {
inline constexpr std::string_view kSymlinkSkipped = "SymlinkSkipped";
inline constexpr std::string_view kPathOutOfBounds = "PathOutOfBounds";
inline constexpr std::string_view kSecretPattern = "SecretPattern";
inline constexpr std::string_view kIoError = "IoError";
inline constexpr std::string_view kOversized = "Oversized";
inline constexpr std::string_view kHashError = "HashError";
inline constexpr std::string_view kBinaryFile = "BinaryFile";
inline constexpr std::string_view kCaseCollision = "CaseCollision";
// A name on disk that path normalisation would turn into another path ("a%2Fb.md",
// decomposed Unicode, bytes that are not UTF-8): tracking it would read one file while
// downloads and deletes address another, so it is left out.
inline constexpr std::string_view kNonCanonicalName = "NonCanonicalName";
// The folder holds more than a walk may look at (path ""): the walk stopped, and the folders the
// selection's patterns start with were searched on their own.
inline constexpr std::string_view kFolderTooLarge = "FolderTooLarge";
}  // namespace scan_warning

// What tells one version of a file from another without reading it. Any write, rename or
// change of the file's metadata gives it a new change time, which no caller can set back.
struct FileSignature {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileSignature&) const = default;
};

// What a scan learnt from reading one file, kept by the file's canonical path so that a
// later scan can skip reading a file whose signature is unchanged. The stored file states have
// no place for a file's signature, so the container keeps the cache in a file of its own
// (scan_digest_store.h) for the first scans of the next process.
// A file changed within the time-stamp granularity of the moment it was read ("racily
// clean") may be changed again under the same signature, so it is not kept and the next scan
// reads it again. The same holds for what a folder lists, kept by the folder's canonical path
// with the folder's own signature: adding, removing or renaming an entry gives the folder new
// times (editing a file in place does not, and every file is looked at on its own anyway).
// Safe to share between threads.
class ScanDigestCache {
 public:
  struct Digest {
    std::string content_hash;
    bool is_binary = false;
    // Whether the file's file system stamps every change from one clock (times_follow_every_change):
    // a file there whose modification time lies before its change time is kept at once.
    bool one_clock = false;
  };

  // A digest with the signature of the file it was taken of.
  struct Entry {
    FileSignature signature;
    Digest digest;
  };

  // The digest kept for the path when the file still has that signature.
  [[nodiscard]] std::optional<Digest> find(std::string_view canonical_path, const FileSignature& signature) const;
  // Whatever is kept for the path, to be held against the file's signature: without it, taking
  // the signature is no use.
  [[nodiscard]] std::optional<Entry> entry(std::string_view canonical_path) const;
  // Keeps the digest of a file whose signature was taken (from the open file) at `read_at_ns`
  // on the wall clock, before its bytes were read; a racily clean file drops any older entry.
  // A file whose times alone stand for it (signature_sealed, on a one-clock file system) is
  // kept whenever it was read.
  void keep(std::string_view canonical_path, const FileSignature& signature, std::int64_t read_at_ns, Digest digest);
  // The same with the digest's hash as text held elsewhere (a load of thousands reads them from
  // the cache's own file): the cache keeps its bytes, so no copy of the text is made for it.
  void keep(std::string_view canonical_path, const FileSignature& signature, std::int64_t read_at_ns,
            std::string_view content_hash, bool is_binary, bool one_clock);
  // The listing kept for the folder while the folder still has that signature; null otherwise.
  [[nodiscard]] std::shared_ptr<const FolderListing> find_listing(const std::string& canonical_folder,
                                                                  const FileSignature& signature) const;
  // Keeps what a walk listed of a folder whose signature was taken (from the open folder) at
  // `read_at_ns` on the wall clock, before its listing was read; a folder changed within the
  // granularity drops any older entry instead.
  void keep_listing(std::string canonical_folder, const FileSignature& signature, std::int64_t read_at_ns,
                    std::shared_ptr<const FolderListing> listing);
  [[nodiscard]] std::size_t listing_count() const;
  // Makes room for this many entries at once (a load of thousands).
  void reserve(std::size_t entries);
  [[nodiscard]] std::size_t size() const;
  // Counts every change to the entries kept, so that a copy on disk is written only when it
  // would differ.
  [[nodiscard]] std::uint64_t changes() const;
  // Calls `visit` with each entry (path, signature, digest), in no particular order, under the
  // cache's lock: the visit must not call the cache.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    std::lock_guard lock(mutex_);
    std::string path;
    for (const KeptFile& kept : entries_) {
      path.assign(*folders_[kept.folder]);
      path += kept.name;
      visit(std::as_const(path), kept.signature, digest_of(kept));
    }
  }
  // The same for the listings kept (folder path, signature, listing).
  template <typename Visit>
  void for_each_listing(Visit&& visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& [path, listing] : listings_) visit(path, listing.signature, *listing.entries);
  }

  // How far the file system's time stamps may lag the wall clock: coarse kernel clock ticks,
  // and file systems that keep whole or even seconds.
  static constexpr std::int64_t kTimestampGranularityNs = 2'000'000'000;
  // Past this many paths the cache starts over, so that files deleted long ago cannot make it
  // grow without end.
  static constexpr std::size_t kMaxEntries = 200'000;
  // The same bound for the folders.
  static constexpr std::size_t kMaxListings = 200'000;

 private:
  // One file's entry, some 120 bytes with no other allocation for the usual name (a cache holds
  // tens of thousands, each page of them backed by the kernel at its first touch): the path split
  // at its last '/' into its folder, held once for all the files in it, and its own name; the hash
  // as the 32 bytes its 64 lower-case hexadecimal digits spell. The name is the key, the rest is
  // what is kept of it.
  struct KeptFile {
    std::string name;
    std::uint32_t folder = 0;
    mutable std::uint8_t flags = 0;
    mutable std::array<std::uint8_t, 32> hash{};
    mutable FileSignature signature;
  };
  // A path as the folder (empty, or ending in '/') and the name after it.
  struct FileKey {
    std::uint32_t folder = 0;
    std::string_view name;
  };
  // Without a stored hash code (it would take each entry past 128 bytes): noexcept, and cheap
  // enough to compute again when the table grows.
  struct KeptFileHash {
    using is_transparent = void;
    std::size_t operator()(const FileKey& key) const noexcept;
    std::size_t operator()(const KeptFile& kept) const noexcept { return (*this)(FileKey{kept.folder, kept.name}); }
  };
  struct KeptFileEqual {
    using is_transparent = void;
    static FileKey key(const KeptFile& kept) { return {kept.folder, kept.name}; }
    static const FileKey& key(const FileKey& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return key(a).folder == key(b).folder && key(a).name == key(b).name;
    }
  };
  struct KeptListing {
    FileSignature signature;
    std::shared_ptr<const FolderListing> entries;
  };
  using KeptFiles = std::unordered_set<KeptFile, KeptFileHash, KeptFileEqual>;
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
  };

  // The key of the path when its folder is known; none when nothing was kept in that folder.
  [[nodiscard]] std::optional<FileKey> key_of(std::string_view path) const;
  // The key of the path, its folder added when new.
  FileKey add_key(std::string_view path);
  [[nodiscard]] KeptFiles::const_iterator find_file(std::string_view path) const;
  [[nodiscard]] static Digest digest_of(const KeptFile& kept);

  mutable std::mutex mutex_;
  KeptFiles entries_;
  // The folders of the entries by their text, and their texts by number (the map's own keys, which
  // never move); they go only with every entry at once.
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> folder_numbers_;
  std::vector<const std::string*> folders_;
  std::unordered_map<std::string, KeptListing> listings_;
  std::uint64_t changes_ = 0;
};

// The bytes a scan read of the files a caller will send on, so that they are read once: the
// bytes exactly as hashed, with the signature of the open file they came from (a later look
// that finds the file, reached without following a link, with the same signature finds these
// bytes there). `wanted` is asked once per file read whole, with its relative path and hash;
// a file the scan took from the digest cache is not read, so nothing is kept of it.
class ScannedBytes {
 public:
  struct File {
    std::string bytes;
    std::string content_hash;
    FileSignature signature;
    // Whether the signature stands for these bytes: false for a file changed within the
    // time-stamp granularity of the read, which may change again under the same signature.
    bool settled = false;
  };
  using Wanted = std::function<bool(std::string_view relative_path, std::string_view content_hash)>;

  using Files = std::unordered_map<std::string, File>;

  explicit ScannedBytes(Wanted wanted) : wanted_(std::move(wanted)) {}

  // Offered by the scan (the signature taken at `read_at_ns` on the wall clock, before the
  // bytes were read); kept, the bytes moved out, when wanted.
  void offer(const std::string& relative_path, std::string_view content_hash, const FileSignature& signature,
             std::int64_t read_at_ns, std::string& bytes);
  // Every file kept, by relative path, handed over once.
  [[nodiscard]] Files take_all() { return std::move(files_); }

 private:
  Wanted wanted_;
  Files files_;
};

// The names of one shape a scan's walk met, by the folder that holds them, so that a caller
// looking for such names need not list those folders again. A folder counts as read once the
// walk had its whole listing (also one kept in the cache: the folder still has the signature it
// had when it was listed, so it holds the same names), whether or not the walk went on to its
// entries; a folder the walk did not enter (a link, a skipped build folder, one past the walk's
// limit, one it could not open) is not among them. Folders are relative to the scan's canonical
// root ('/'-joined, "" for the root itself, as the names on disk are), the names of whatever kind.
class ScannedFolderNames {
 public:
  using Wanted = bool (*)(std::string_view name);

  explicit ScannedFolderNames(Wanted wanted) : wanted_(wanted) {}

  // The names met in the folder; null when the walk did not read it.
  [[nodiscard]] const std::vector<std::string>* in(std::string_view folder) const;
  // Marks the folder read and gives the place for the names met in it; null when it was read
  // before (walks that overlap read a folder twice), so that each name is noted once.
  std::vector<std::string>* read(std::string folder);
  [[nodiscard]] bool wanted(std::string_view name) const { return wanted_(name); }
  // Which names it notes.
  [[nodiscard]] Wanted wanted_names() const { return wanted_; }

 private:
  Wanted wanted_;
  std::map<std::string, std::vector<std::string>, std::less<>> folders_;
};

// Whether a signature taken at `read_at_ns` (wall clock) stands for the bytes read then: the
// file's times lie further back than the time-stamp granularity, so a later change cannot
// leave them as they are.
[[nodiscard]] bool signature_settled(const FileSignature& signature, std::int64_t read_at_ns);

// Whether a signature stands for the bytes read with it by the file's own times, on a file
// system whose times follow every change (times_follow_every_change): its modification time lies
// before its change time (a rename or a change of times came after its last write), so whatever
// writes it later gives it a modification time at least that change time, never this one,
// however soon after the read. The atomic writer sets every file it puts in place so.
[[nodiscard]] bool signature_sealed(const FileSignature& signature);

// The device of the folder when its file system stamps every change from one clock
// (times_follow_every_change); none otherwise, or when the folder cannot be opened. A file on
// that device lies on that file system.
[[nodiscard]] std::optional<dev_t> one_clock_device(const std::filesystem::path& folder);

// The signature of a file from its stat(2) data.
[[nodiscard]] FileSignature file_signature(const struct stat& info);

// Finds the context files of a folder by the selection: every file under the folder is
// walked (never through a symbolic link, build folders skipped when asked), then checked in
// a fixed order: links, containment under the root, path rules, build paths, secrets,
// excludes, includes, size, hash, content test, type. Read-only.
// With a cache, a file whose signature matches the one kept is not read again (its size is
// the signature's) and every file read is offered to the cache; with `kept`, every file read
// whole within the selection's size limit is offered to it.
// Each walk looks at no more than `entry_limit` entries. A tree with more is not walked whole:
// the named files are still looked at one by one and the folders the include patterns start
// with (".agents", ".cursor/rules", ...) are walked on their own, so the usual context files are
// all found; a warning says so and the result's tree_too_large is set.
// With `names`, the walk notes the names it wants in every folder it reads.
[[nodiscard]] Result<model::ContextScanResult> scan_context_tree(const std::filesystem::path& root,
                                                                 const model::ContextSelection& selection,
                                                                 ScanDigestCache* cache = nullptr,
                                                                 std::size_t entry_limit = kDefaultTreeEntryLimit,
                                                                 ScannedBytes* kept = nullptr,
                                                                 ScannedFolderNames* names = nullptr);

// Appends the regular files below `folder` (recursively, in directory order) and records the
// symbolic links met; unreadable folders and entries are skipped. A folder is entered once
// per walk even when bind mounts make the tree loop, and the walk stops after
// kDefaultTreeEntryLimit entries.
void walk_context_directory(const std::filesystem::path& canonical_root, const std::filesystem::path& folder,
                            bool skip_build_folders, std::vector<std::filesystem::path>& files,
                            std::vector<std::string>& skipped_symlinks, std::vector<model::ScanWarning>& warnings);

// Pairs (first path, later path) of paths that differ only in letter case (full lower-casing).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> find_case_collisions(
    const std::vector<std::string>& relative_paths);

// rule, prompt, skill or file, from the lower-cased relative path.
[[nodiscard]] model::ContextResourceType resource_type_for_path(std::string_view relative_path);

// True for content that is not text: a zero byte, or (when the bytes are not UTF-8) more
// than 10 % control bytes or any C0 control other than tab, line feed, carriage return,
// vertical tab and form feed. Only the first 8,192 bytes count.
[[nodiscard]] bool is_binary_content(std::string_view bytes);

// Appends, depth first, the folder (relative to `base`, '/'-joined) of every manifest.json
// found below `folder`, following links to folders; a folder is entered only once, so a
// link loop ends. Never fails.
void collect_manifest_files(const std::filesystem::path& folder, const std::filesystem::path& base,
                            std::vector<std::string>& out);

}  // namespace mq::domain
