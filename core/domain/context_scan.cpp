#include "core/domain/context_scan.h"

#include "core/checks/validation.h"
#include "core/domain/glob.h"
#include "core/domain/hashing.h"
#include "core/domain/path_safety.h"
#include "core/domain/project_root.h"
#include "core/util/ascii.h"
#include "core/util/content_hash.h"
#include "core/util/file_read.h"
#include "core/util/folder_names.h"
#include "core/util/unicode.h"
#include "core/util/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <memory_resource>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using model::ContextScanResult;
using model::ContextSelection;
using model::ScannedResource;
using model::ScanWarning;

// The folders the walk never enters while the build exclusions apply.
constexpr std::array<std::string_view, 15> kSkippedBuildFolders = {
    ".git",   ".cargo", "dist",   "venv",   "build",    ".next",       ".nuxt",       ".venv",
    ".turbo", "target", "vendor", ".cache", "coverage", "__pycache__", "node_modules"};

// (device, inode) of the folders a walk has entered.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
  size_t operator()(const FolderId& id) const { return std::hash<ino_t>()(id.inode) * 31 + id.device; }
};
using VisitedFolders = std::unordered_set<FolderId, FolderIdHash>;

// Marks the folder as entered; false when it was entered before (or cannot be identified).
bool enter_folder_once(const fs::path& folder, VisitedFolders& visited, bool follow_links) {
  struct stat info {};
  const int rc = follow_links ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info);
  if (rc != 0) return false;
  return visited.insert({info.st_dev, info.st_ino}).second;
}

using util::path_text;

// Full Unicode lower-casing, with a fast path for the usual all-ASCII path.
std::string lower_case(std::string_view text) {
  if (!util::is_ascii(text)) return util::to_lower_full(text);
  std::string lowered(text);
  for (char& c : lowered) c = util::ascii_lower(c);
  return lowered;
}

bool is_skipped_build_folder(std::string_view name) {
  return std::find(kSkippedBuildFolders.begin(), kSkippedBuildFolders.end(), name) != kSkippedBuildFolders.end();
}

// A path's text relative to the root when it lies below it, else the whole path.
std::string text_relative_to_root(std::string_view whole, const fs::path& canonical_root) {
  const std::string& root = canonical_root.native();
  if (whole.size() > root.size() + 1 && whole.starts_with(root) && (root.ends_with('/') || whole[root.size()] == '/')) {
    return util::lossy_utf8(whole.substr(root.ends_with('/') ? root.size() : root.size() + 1));
  }
  return util::lossy_utf8(whole);
}

void record_symlink(std::string path, std::string_view message_format, std::vector<std::string>& skipped_symlinks,
                    std::vector<ScanWarning>& warnings) {
  std::string message = fmt::format(fmt::runtime(message_format), path);
  skipped_symlinks.push_back(path);
  warnings.push_back({std::move(path), std::string(scan_warning::kSymlinkSkipped), std::move(message)});
}

constexpr std::string_view kSymlinkSkippedMessage = "Symlink or junction skipped for security: '{}'";
constexpr std::string_view kSymlinkFolderSkippedMessage = "Symlink directory skipped for security: '{}'";

bool has_glob_characters(std::string_view entry) {
  return entry.find_first_of("*?[") != std::string_view::npos;
}

// Trimmed, '\' turned into '/', leading '/' removed; empty when the entry is to be skipped.
// A view of the raw text when that is all it takes (the usual entry), else of a copy kept in
// `copies`, whose elements never move.
std::string_view normalise_pattern_entry(std::string_view raw, std::deque<std::string>& copies) {
  std::string_view entry = util::trim_white_space_view(raw);
  if (entry.find('\\') != std::string_view::npos) {
    std::string& copy = copies.emplace_back(entry);
    std::replace(copy.begin(), copy.end(), '\\', '/');
    entry = copy;
  }
  const size_t first = entry.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : entry.substr(first);
}

void add_glob(std::vector<GlobPattern>& globs, std::string_view text) {
  // A pattern that does not compile is dropped: the rest of the selection still applies.
  if (auto compiled = GlobPattern::compile(text)) globs.push_back(std::move(*compiled));
}

// The selection turned into what the walk and the checks use.
struct CompiledSelection {
  CompiledSelection() = default;
  // A copy would view the copies of the original: moves only.
  CompiledSelection(const CompiledSelection&) = delete;
  CompiledSelection(CompiledSelection&&) = default;

  std::vector<GlobPattern> include_globs;
  std::vector<GlobPattern> exclude_globs;
  // Normalised entries that differ from the selection's text; the entries below view them or
  // the selection itself, which outlives the scan.
  std::deque<std::string> entry_copies;
  // Plain entries not yet known to name a file or a folder: the walk of the root tells most
  // of them apart, so only the rest are looked at on disk.
  std::vector<std::string_view> unresolved_entries;
  // Each named file the walk of the root did not list, with what a look at it (final link not
  // followed) found: none when the look failed. A named file the walk listed is a named
  // candidate instead.
  std::unordered_map<std::string_view, fs::file_type> file_entries;
  std::set<std::string> folder_entries;
  // The folders the include globs start with (".agents" for ".agents/**/*"): where a walk of a
  // tree too large to walk whole still looks.
  std::set<std::string> glob_folders;

  [[nodiscard]] bool excluded(std::string_view path) const {
    return std::any_of(exclude_globs.begin(), exclude_globs.end(), [&](const auto& g) { return g.matches(path); });
  }
  [[nodiscard]] bool included(std::string_view path) const {
    return file_entries.contains(path) ||
           std::any_of(include_globs.begin(), include_globs.end(), [&](const auto& g) { return g.matches(path); });
  }
};

// What an entry names: its own type without following a final link (none when it cannot be
// looked at), and whether it is a folder once a link is followed.
struct EntryLook {
  fs::file_type own_type = fs::file_type::none;
  bool folder = false;
};

EntryLook look_at_entry(const fs::path& path) {
  std::error_code error;
  const auto link_status = fs::symlink_status(path, error);
  if (error) return {};
  if (!fs::is_symlink(link_status)) return {link_status.type(), fs::is_directory(link_status)};
  std::error_code target_error;
  return {link_status.type(), fs::is_directory(fs::status(path, target_error))};
}

// The folder's own name is matched as it is spelled: a folder named "notes[1]" covers its own
// files, not those of "notes1".
void add_folder_entry(CompiledSelection& compiled, std::string_view entry) {
  while (entry.ends_with('/')) entry.remove_suffix(1);
  add_glob(compiled.include_globs, fmt::format("{}/**/*", glob_literal(entry)));
  compiled.folder_entries.emplace(entry);
}

// A plain entry: a folder when it ends in '/', else a file or folder told apart on disk.
void add_plain_entry(CompiledSelection& compiled, std::string_view entry) {
  if (entry.ends_with('/')) {
    add_folder_entry(compiled, entry);
  } else {
    compiled.unresolved_entries.push_back(entry);
  }
}

// The leading folders of a glob that hold no glob character ("a/b" for "a/b/*.md"); empty when
// the first one already does ("*.md", "**/AGENTS.md").
std::string_view glob_folder(std::string_view glob) {
  std::size_t end = 0;
  for (std::size_t slash = glob.find('/'); slash != std::string_view::npos; slash = glob.find('/', slash + 1)) {
    if (has_glob_characters(glob.substr(end, slash - end))) break;
    end = slash;
  }
  return glob.substr(0, end);
}

CompiledSelection compile_selection(const ContextSelection& selection) {
  CompiledSelection compiled;
  for (const auto& raw : selection.include_patterns) {
    const std::string_view entry = normalise_pattern_entry(raw, compiled.entry_copies);
    if (entry.empty()) continue;
    if (has_glob_characters(entry)) {
      add_glob(compiled.include_globs, entry);
      if (const auto folder = glob_folder(entry); !folder.empty()) compiled.glob_folders.emplace(folder);
    } else {
      add_plain_entry(compiled, entry);
    }
  }
  // Known paths are plain entries whatever characters they hold.
  for (const auto& raw : selection.include_paths) {
    const std::string_view entry = normalise_pattern_entry(raw, compiled.entry_copies);
    if (!entry.empty()) add_plain_entry(compiled, entry);
  }
  for (const auto& raw : selection.exclude_patterns) {
    const std::string_view entry = normalise_pattern_entry(raw, compiled.entry_copies);
    if (entry.empty()) continue;
    add_glob(compiled.exclude_globs, entry);
    if (!entry.starts_with('*')) add_glob(compiled.exclude_globs, fmt::format("**/{}", entry));
  }
  return compiled;
}

// The folder of the file looked at last, held open: the files of one folder come one after
// another in path order, so each is looked at by its name in the folder instead of by a whole
// path the kernel walks again from the root.
class HeldFolder {
 public:
  // Like lstat of the whole path: the folder is reached as that path reaches it (links on
  // the way followed), the final name never followed.
  bool look_without_link(const std::string& whole, struct stat& info) {
    const size_t slash = whole.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == whole.size()) {
      return ::lstat(whole.c_str(), &info) == 0;
    }
    const std::string_view folder(whole.data(), slash);
    if (!fd_.valid() || path_ != folder) {
      path_.assign(folder);
      fd_ = util::UniqueFd(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd_.valid()) return ::lstat(whole.c_str(), &info) == 0;
    return ::fstatat(fd_.get(), whole.c_str() + slash + 1, &info, AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  std::string path_;
  util::UniqueFd fd_;
};

// A folder a walk listed files of: its path as the walk spelled it (a canonical walk root followed
// by the names of real folders) and its listing, which holds the names of those files.
struct WalkedFolder {
  std::string path;
  std::shared_ptr<const FolderListing> listing;
};

// A regular file a walk listed: its folder, and its name as a view of that folder's listing.
struct WalkedFile {
  std::uint32_t folder = 0;
  std::string_view name;
};

// The regular files the walks listed, in the order they met them. Each is its folder's number and
// a view of its name in the folder's listing, held here (for a settled tree, the very listing the
// digest cache keeps): some twenty bytes a file, where each file's whole path of its own took
// more than a hundred, on pages the kernel backs at their first touch.
struct WalkedFiles {
  std::vector<WalkedFolder> folders;
  std::vector<WalkedFile> files;

  // The file's whole path, as the walk spelled it: its folder's, '/', its name.
  void path_of(std::size_t index, std::string& out) const {
    const WalkedFile& file = files[index];
    out.assign(folders[file.folder].path);
    out += '/';
    out += file.name;
  }
};

// Numbers of texts (walked files, named files) in one table of open addressing, four bytes a slot
// and at most half of them taken, the texts themselves left where they are: `text_of(number,
// scratch)` gives the text of a number kept, written into `scratch` when it is not at hand.
class TextIndex {
 public:
  explicit TextIndex(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    slots_.assign(capacity, kEmpty);
  }

  // The number kept for the text; none when it has none.
  template <typename TextOf>
  std::optional<std::uint32_t> find(std::string_view text, TextOf&& text_of) {
    const std::size_t at = slot_of(text, text_of);
    if (slots_[at] == kEmpty) return std::nullopt;
    return slots_[at];
  }

  // The number kept for the text; none when it had none, and `number` is kept for it now.
  template <typename TextOf>
  std::optional<std::uint32_t> find_or_add(std::string_view text, std::uint32_t number, TextOf&& text_of) {
    const std::size_t at = slot_of(text, text_of);
    if (slots_[at] != kEmpty) return slots_[at];
    slots_[at] = number;
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

  // The slot that holds the text, or the empty one where it would go.
  template <typename TextOf>
  std::size_t slot_of(std::string_view text, TextOf&& text_of) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>()(text) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == kEmpty || text_of(slots_[at], scratch_) == text) return at;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::string scratch_;
};

// Everything one scan collects before the result is put in order.
struct ScanState {
  fs::path canonical_root;
  const ContextSelection* selection = nullptr;
  // Files named by the selection: joined from text of the page, so resolved before use.
  std::vector<fs::path> entry_candidates;
  // Files the walk found: built from canonical walk roots and names of real folders, never
  // through a link, so already in canonical form.
  WalkedFiles walked;
  // The walked files (by index) that a plain entry of the selection names as well, and those whose
  // path one before them had (a folder that listed a name twice): both of the walk of the root.
  std::vector<bool> walked_named;
  std::vector<bool> walked_repeated;
  std::vector<fs::path> walk_roots;
  std::vector<std::string> skipped_symlinks;
  std::vector<std::string> excluded_secrets;
  std::vector<ScanWarning> warnings;
  // The files found, in the order they were looked at; put in path order at the end.
  std::vector<ScannedResource> resources;
  FileDigester digester;
  // The entries each walk may look at, and whether one of them met more.
  std::size_t entry_limit = kDefaultTreeEntryLimit;
  bool tree_too_large = false;
  // The device of the root, when its file system stamps every change from one clock: a file read
  // on it whose times alone stand for it is kept at once.
  std::optional<dev_t> one_clock_device;
  ScanDigestCache* cache = nullptr;
  ScannedBytes* kept = nullptr;
  ScannedFolderNames* names = nullptr;
  // The bytes of the file being read, for `kept`; reused until a file is kept.
  std::string read_bytes;
  // Whether the cache held anything when the scan began. A scan looks each path up once,
  // before it keeps it, so a cache that began empty (a fresh process) has nothing to find.
  bool cache_began_empty = true;
  HeldFolder folder;

  void warn(std::string path, std::string_view type, std::string message) {
    warnings.push_back({std::move(path), std::string(type), std::move(message)});
  }
};

// The walked files by their text below the root: each folder's part of it (its path below the
// root and a '/'; none for a folder not below it) followed by the file's name. A file whose text an
// earlier one had is a repeat (the same path, listed twice) and not kept.
class WalkedBelowRoot {
 public:
  WalkedBelowRoot(const WalkedFiles& walked, const fs::path& canonical_root)
      : walked_(walked), index_(walked.files.size()) {
    const std::string& root = canonical_root.native();
    const size_t prefix = root.ends_with('/') ? root.size() : root.size() + 1;
    std::string head;
    for (const WalkedFolder& folder : walked.folders) {
      head.assign(folder.path);
      head += '/';
      if (head.size() >= prefix && head.starts_with(root)) {
        folder_parts_.emplace_back(head.substr(prefix));
      } else {
        folder_parts_.emplace_back();
      }
    }
    std::string text;
    const auto text_of = [this](std::uint32_t index, std::string& out) { return this->text_of(index, out); };
    repeated_.assign(walked.files.size(), false);
    for (std::uint32_t i = 0; i < walked.files.size(); ++i) {
      if (folder_parts_[walked.files[i].folder])
        repeated_[i] = index_.find_or_add(text_of(i, text), i, text_of).has_value();
    }
  }

  // By walked file, whether an earlier one had its path.
  [[nodiscard]] std::vector<bool> take_repeated() { return std::move(repeated_); }

  // The number of the walked file whose text below the root this is.
  std::optional<std::uint32_t> find(std::string_view relative) {
    return index_.find(relative, [this](std::uint32_t index, std::string& out) { return text_of(index, out); });
  }

 private:
  std::string_view text_of(std::uint32_t index, std::string& out) const {
    const WalkedFile& file = walked_.files[index];
    out.assign(*folder_parts_[file.folder]);
    out += file.name;
    return out;
  }

  const WalkedFiles& walked_;
  std::vector<std::optional<std::string>> folder_parts_;
  TextIndex index_;
  std::vector<bool> repeated_;
};

// Tells each plain entry apart: one that names a file the walk of the root listed is that
// regular file; any other is looked at, and becomes a folder entry or a named file (a link
// there is reported, a regular file is a candidate of its own).
void resolve_plain_entries(CompiledSelection& compiled, ScanState& state) {
  WalkedBelowRoot walked(state.walked, state.canonical_root);
  state.walked_named.assign(state.walked.files.size(), false);
  util::ListedNames listed;
  for (const std::string_view entry : compiled.unresolved_entries) {
    if (const auto found = walked.find(entry)) {
      state.walked_named[*found] = true;
      continue;
    }
    EntryLook look = look_at_entry(state.canonical_root / entry);
    // A file found under another spelling of its name or of a folder on its way (a folder that
    // folds letter case) is not this entry: it shows under its own path, where the walk or
    // another entry finds it.
    if (!look.folder && look.own_type != fs::file_type::none && look.own_type != fs::file_type::not_found &&
        !listed.lists(state.canonical_root, entry)) {
      look = {};
    }
    if (look.folder) {
      add_folder_entry(compiled, entry);
      continue;
    }
    const auto [slot, inserted] = compiled.file_entries.emplace(entry, look.own_type);
    if (!inserted) continue;
    if (look.own_type == fs::file_type::symlink) {
      record_symlink(std::string(slot->first), kSymlinkSkippedMessage, state.skipped_symlinks, state.warnings);
    } else if (look.own_type == fs::file_type::regular) {
      state.entry_candidates.push_back(state.canonical_root / slot->first);
    }
  }
  compiled.unresolved_entries.clear();
  state.walked_repeated = walked.take_repeated();
}

// Walk roots are canonical paths, so one folder named twice is walked once.
void add_walk_root(ScanState& state, fs::path canonical_folder) {
  if (std::find(state.walk_roots.begin(), state.walk_roots.end(), canonical_folder) == state.walk_roots.end()) {
    state.walk_roots.push_back(std::move(canonical_folder));
  }
}

// Folder entries come from the page: one that resolves outside the project (through "..")
// is reported like an out-of-bounds file instead of being listed.
void seed_folder_entries(const CompiledSelection& compiled, ScanState& state) {
  for (const auto& entry : compiled.folder_entries) {
    const fs::path joined = state.canonical_root / entry;
    std::error_code error;
    const auto link_status = fs::symlink_status(joined, error);
    if (error) continue;
    if (fs::is_symlink(link_status)) {
      record_symlink(entry, kSymlinkFolderSkippedMessage, state.skipped_symlinks, state.warnings);
      continue;
    }
    if (!fs::is_directory(link_status)) continue;
    auto resolved = safe_join_under_root(state.canonical_root, joined);
    if (!resolved) {
      state.warn(path_text(joined), scan_warning::kPathOutOfBounds, resolved.error().message);
      continue;
    }
    add_walk_root(state, std::move(*resolved));
  }
}

// A tree too large to walk whole is still searched in the folders the include globs start with,
// each walked on its own. Only real folders inside the root are walked: one reached through a
// link is left out, as a walk never follows a link.
void seed_glob_folders(const CompiledSelection& compiled, ScanState& state) {
  for (const auto& folder : compiled.glob_folders) {
    const fs::path joined = (state.canonical_root / folder).lexically_normal();
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(joined, error)) || error) continue;
    auto resolved = safe_join_under_root(state.canonical_root, joined);
    if (resolved && *resolved == joined) add_walk_root(state, std::move(*resolved));
  }
}

std::int64_t wall_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One walk of a folder tree: each folder opened from its parent's descriptor (never through a
// link) and held while its own entries are walked. What a folder lists is taken from the cache
// while the folder keeps the signature it had when it was listed, on a file system whose folder
// times follow what they list; otherwise it is read.
struct TreeWalk {
  const fs::path& canonical_root;
  bool skip_build_folders;
  WalkedFiles& files;
  std::vector<std::string>& skipped_symlinks;
  std::vector<ScanWarning>& warnings;
  TreeBudget budget;
  // Listings are read from and kept in the cache only when it is set.
  ScanDigestCache* listings = nullptr;
  VisitedFolders visited{};
  ScannedFolderNames* names = nullptr;
};

// Where the names the walk wants of the folder at `path` (below the root or the root itself) go;
// null when it wants none.
std::vector<std::string>* names_wanted_in(TreeWalk& walk, const std::string& path) {
  if (walk.names == nullptr) return nullptr;
  const std::string& root = walk.canonical_root.native();
  if (path == root) return walk.names->read(std::string());
  const size_t prefix = root.ends_with('/') ? root.size() : root.size() + 1;
  if (path.size() <= prefix || !path.starts_with(root) || path[prefix - 1] != '/') return nullptr;
  return walk.names->read(path.substr(prefix));
}

// The listing of the open folder whose signature is `signature`, taken at `looked_at_ns`.
std::shared_ptr<const FolderListing> folder_listing(TreeWalk& walk, int fd, const std::string& path,
                                                    const FileSignature& signature, std::int64_t looked_at_ns) {
  if (walk.listings != nullptr) {
    if (auto kept = walk.listings->find_listing(path, signature)) return kept;
  }
  auto read = read_folder_listing(fd);
  if (!read) return nullptr;
  auto listing = std::make_shared<const FolderListing>(std::move(*read));
  if (walk.listings != nullptr) walk.listings->keep_listing(path, signature, looked_at_ns, listing);
  return listing;
}

void walk_open_folder(TreeWalk& walk, int fd, std::string& path, const FileSignature& signature,
                      std::int64_t looked_at_ns) {
  const auto listing = folder_listing(walk, fd, path, signature, looked_at_ns);
  if (!listing) return;
  std::vector<std::string>* names = names_wanted_in(walk, path);
  // The folder's number among the walked ones, given at its first regular file.
  std::optional<std::uint32_t> folder;
  bool stopped = false;
  listing->for_each([&](std::string_view name, ListedKind kind) {
    // The whole listing is at hand, so every name it holds is noted, past the budget too.
    if (names != nullptr && walk.names->wanted(name)) names->emplace_back(name);
    if (stopped || !walk.budget.take()) {
      stopped = true;
      return;
    }
    const std::size_t length = path.size();
    path += '/';
    path += name;
    switch (kind) {
      case ListedKind::Link:
        record_symlink(text_relative_to_root(path, walk.canonical_root), kSymlinkSkippedMessage, walk.skipped_symlinks,
                       walk.warnings);
        break;
      case ListedKind::Regular:
        if (!folder) {
          folder = static_cast<std::uint32_t>(walk.files.folders.size());
          walk.files.folders.push_back({path.substr(0, length), listing});
        }
        walk.files.files.push_back({*folder, name});
        break;
      case ListedKind::Folder: {
        if (walk.skip_build_folders && is_skipped_build_folder(name)) break;
        const std::int64_t child_looked_at = wall_clock_ns();
        // Never through a link: a folder replaced by one since the listing is not entered.
        const util::UniqueFd child(
            ::openat(fd, path.c_str() + length + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!child.valid() || ::fstat(child.get(), &info) != 0) break;
        // Entered once per walk, also when bind mounts make the tree loop.
        if (!walk.visited.insert({info.st_dev, info.st_ino}).second) break;
        walk_open_folder(walk, child.get(), path, file_signature(info), child_looked_at);
        break;
      }
      case ListedKind::Other:
        break;
    }
    path.resize(length);
  });
}

// Walks the tree below a folder reached by its path (links on the way followed).
void walk_tree(TreeWalk& walk, const fs::path& folder) {
  const std::int64_t looked_at = wall_clock_ns();
  const util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return;
  walk.visited.insert({info.st_dev, info.st_ino});
  // Kept listings stand only where the folders' own times follow what they list.
  if (walk.listings != nullptr && !times_follow_every_change(fd.get())) walk.listings = nullptr;
  std::string path = folder.native();
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  walk_open_folder(walk, fd.get(), path, file_signature(info), looked_at);
}

void walk_root_folder(ScanState& state, size_t index, std::vector<std::string>& skipped_symlinks,
                      std::vector<ScanWarning>& warnings) {
  TreeWalk walk{state.canonical_root,
                state.selection->include_default_build_exclusions,
                state.walked,
                skipped_symlinks,
                warnings,
                TreeBudget(state.entry_limit),
                state.cache,
                {},
                state.names};
  walk_tree(walk, state.walk_roots[index]);
  state.tree_too_large = state.tree_too_large || walk.budget.exhausted();
}

std::string secret_message(SensitivePathClass sensitivity, std::string_view path) {
  if (sensitivity == SensitivePathClass::Secret) return fmt::format("Excluded secret file: '{}'", path);
  return fmt::format("Excluded potential secret sample/template: '{}'", path);
}

// What describing a file takes from its bytes.
struct ScannedDigest {
  std::string content_hash;
  uint64_t size = 0;
  bool is_binary = false;
};

// The path of the resolved file below the root, as raw bytes (a view of `whole`); none when it
// is not below it.
std::optional<std::string_view> raw_relative_path(std::string_view whole, const fs::path& canonical_root) {
  const std::string& root = canonical_root.native();
  const size_t prefix = root.ends_with('/') ? root.size() : root.size() + 1;
  if (whole.size() <= prefix || !whole.starts_with(root) || whole[prefix - 1] != '/') return std::nullopt;
  return whole.substr(prefix);
}

// The digest kept for an unchanged file: one lstat instead of an open and a read. Only a
// regular file (never a link) is taken, as the read would. A path the cache holds nothing
// for (every file of a first scan) costs no lstat: the read takes the signature anyway.
std::optional<ScannedDigest> kept_digest(ScanState& state, const std::string& resolved) {
  if (state.cache == nullptr || state.cache_began_empty) return std::nullopt;
  auto kept = state.cache->entry(resolved);
  if (!kept) return std::nullopt;
  struct stat info {};
  if (!state.folder.look_without_link(resolved, info) || !S_ISREG(info.st_mode)) return std::nullopt;
  const FileSignature signature = file_signature(info);
  if (kept->signature != signature) return std::nullopt;
  return ScannedDigest{std::move(kept->digest.content_hash), signature.size, kept->digest.is_binary};
}

std::optional<ScannedDigest> read_digest(ScanState& state, const std::string& resolved, const std::string& relative) {
  auto digest = state.digester.digest(fs::path(resolved), kContentSniffBytes, util::FinalLink::Refuse,
                                      state.kept != nullptr ? &state.read_bytes : nullptr);
  if (!digest) {
    state.warn(relative, scan_warning::kHashError, fmt::format("Failed to hash file: {}", digest.error().to_text()));
    return std::nullopt;
  }
  ScannedDigest scanned{std::move(digest->hash), digest->size, is_binary_content(digest->head)};
  // Kept only when the bytes hashed are the whole file the signature describes.
  const bool whole = scanned.size == static_cast<uint64_t>(digest->opened.st_size);
  if (state.cache != nullptr && whole) {
    const bool one_clock = state.one_clock_device && digest->opened.st_dev == *state.one_clock_device;
    state.cache->keep(resolved, file_signature(digest->opened), digest->opened_at_ns,
                      {scanned.content_hash, scanned.is_binary, one_clock});
  }
  if (state.kept != nullptr && whole && scanned.size <= state.selection->max_file_size_bytes) {
    state.kept->offer(relative, scanned.content_hash, file_signature(digest->opened), digest->opened_at_ns,
                      state.read_bytes);
  }
  return scanned;
}

// Fills path, size, hash, content test and type of an included file from one read of it (or from
// what the cache kept of an unchanged one); false when it is dropped. The path is the entry
// itself (links resolved or refused before), so a link or anything but a regular file found
// here now is refused rather than followed.
bool describe_file(ScanState& state, const std::string& resolved, std::string relative_path, ScannedResource& out) {
  auto digest = kept_digest(state, resolved);
  if (!digest) digest = read_digest(state, resolved, relative_path);
  if (!digest) return false;
  const uint64_t size = digest->size;
  const uint64_t limit = state.selection->max_file_size_bytes;
  // Its canonical path is the root's joined with this one (canonical_path_of): the resolved path
  // is the root's followed by these very bytes (checked_relative_path).
  out.relative_path = std::move(relative_path);
  const std::string& relative = out.relative_path;
  out.size_bytes = size;
  if (size > limit) {
    out.is_oversized = true;
    out.warnings.push_back(fmt::format("File size ({} bytes) exceeds threshold ({} bytes)", size, limit));
    state.warn(relative, scan_warning::kOversized,
               fmt::format("File exceeds size threshold: {} bytes > {} bytes", size, limit));
  }
  out.content_hash = std::move(digest->content_hash);
  if (digest->is_binary) {
    out.is_binary = true;
    out.warnings.emplace_back("Binary content detected");
    state.warn(relative, scan_warning::kBinaryFile, fmt::format("File '{}' appears to contain binary data", relative));
  }
  out.resource_type = resource_type_for_path(relative);
  return true;
}

// Every file once, in the order it is evaluated: the walked files in the order the walks met them
// (the files of one folder together, as the looks at them want), then the named files no walk met.
// A file both named and walked (or met by two walks) counts as walked (it is already in canonical
// form) and as named (its name is the caller's). The result is put in path order at the end, so no
// order is needed here.
struct Candidates {
  // By walked file, then by named file: whether a file before it had its path, and whether it is
  // named (by a plain entry, or as a later file of its path was).
  std::vector<bool> repeated;
  std::vector<bool> named;
  std::size_t count = 0;
};

// The walk of the root found its repeats as it told its files by their text below the root (the
// same text is the same path), and a named file it did not list has a path none of its files has
// (the root's followed by a text none of them has below it); so only a scan with more walks than
// that one looks for repeated paths again, by the whole paths.
Candidates gather_candidates(const ScanState& state) {
  const std::size_t walked = state.walked.files.size();
  const std::size_t total = walked + state.entry_candidates.size();
  Candidates candidates;
  candidates.repeated.assign(total, false);
  candidates.named.assign(total, false);
  candidates.count = total;
  for (std::size_t i = 0; i < total; ++i) {
    candidates.named[i] = i >= walked || (i < state.walked_named.size() && state.walked_named[i]);
    if (state.walk_roots.size() <= 1 && i < state.walked_repeated.size() && state.walked_repeated[i]) {
      candidates.repeated[i] = true;
      --candidates.count;
    }
  }
  if (state.walk_roots.size() <= 1) return candidates;
  const auto text_of = [&](std::uint32_t index, std::string& out) -> std::string_view {
    if (index >= walked) return state.entry_candidates[index - walked].native();
    state.walked.path_of(index, out);
    return out;
  };
  TextIndex seen(total);
  std::string text;
  for (std::uint32_t i = 0; i < total; ++i) {
    const auto first = seen.find_or_add(text_of(i, text), i, text_of);
    if (!first) continue;
    candidates.repeated[i] = true;
    candidates.named[*first] = candidates.named[*first] || candidates.named[i];
    --candidates.count;
  }
  return candidates;
}

// The path below the root; none when the file is to be skipped. A name the caller gave
// (a file entry of the selection) that breaks the path rules fails the whole scan; a name
// the walk merely met is skipped with a warning, so one odd file cannot make the project
// unscannable.
Result<std::optional<std::string>> checked_relative_path(ScanState& state, const std::string& resolved, bool named) {
  const auto raw_relative = raw_relative_path(resolved, state.canonical_root);
  if (!raw_relative) return std::optional<std::string>();
  // The usual name is UTF-8 already and is its own text on disk: only the validated path is a
  // copy of it, one for every file a scan looks at.
  std::string replaced;
  std::string_view on_disk = *raw_relative;
  if (!util::is_valid_utf8(on_disk)) {
    replaced = util::lossy_utf8(on_disk);
    on_disk = replaced;
  }
  auto validated = checks::validate_relative_path(on_disk);
  if (!validated) {
    if (named) return fail(std::move(validated.error()));
    state.warn(std::string(on_disk), scan_warning::kNonCanonicalName,
               fmt::format("File name '{}' cannot be tracked ({}); skipped", on_disk, validated.error().message));
    return std::optional<std::string>();
  }
  std::string relative = std::move(*validated);
  if (relative == *raw_relative) return std::optional<std::string>(std::move(relative));
  // Hashing would read this file while downloads and deletes address the normalised name.
  state.warn(std::string(on_disk), scan_warning::kNonCanonicalName,
             fmt::format("File name '{}' is not in normalised form (it would be tracked as '{}'); skipped", on_disk,
                         relative));
  return std::optional<std::string>();
}

// Build paths, secrets, excludes and includes, in that order. A walked file an entry names
// is included: its path is the entry's text (a walked name is taken only in normal form).
bool selected(ScanState& state, const CompiledSelection& compiled, const std::string& relative, bool named_walked) {
  const ContextSelection& selection = *state.selection;
  if (selection.include_default_build_exclusions && is_build_or_dependency_path(relative)) return false;
  if (selection.include_default_secret_exclusions) {
    const SensitivePathClass sensitivity = classify_sensitive_path(relative);
    if (sensitivity != SensitivePathClass::Normal) {
      state.excluded_secrets.push_back(relative);
      state.warn(relative, scan_warning::kSecretPattern, secret_message(sensitivity, relative));
      return false;
    }
  }
  return !compiled.excluded(relative) && (named_walked || compiled.included(relative));
}

VoidResult evaluate_candidate(ScanState& state, const CompiledSelection& compiled, const std::string& path, bool walked,
                              bool named) {
  // A walked file is already known to be no link (the walk's listing says so); a named one
  // is looked at here.
  if (!walked) {
    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
      record_symlink(text_relative_to_root(path, state.canonical_root), kSymlinkSkippedMessage, state.skipped_symlinks,
                     state.warnings);
      return {};
    }
  }
  std::optional<std::string> joined;
  if (!walked) {
    auto safe = safe_join_under_root(state.canonical_root, fs::path(path));
    if (!safe) {
      state.warn(util::lossy_utf8(path), scan_warning::kPathOutOfBounds, safe.error().message);
      return {};
    }
    joined = std::move(*safe).native();
  }
  const std::string& resolved = joined ? *joined : path;
  auto relative = MQ_TRY(checked_relative_path(state, resolved, named));
  if (!relative || !selected(state, compiled, *relative, walked && named)) return {};
  ScannedResource resource;
  if (!describe_file(state, resolved, std::move(*relative), resource)) return {};
  state.resources.push_back(std::move(resource));
  return {};
}

void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// ASCII text compared and hashed as its lower-case form, without making that form.
struct AsciiFoldedHash {
  size_t operator()(std::string_view text) const {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(util::ascii_lower(c))) * 0x100000001b3ULL;
    return static_cast<size_t>(hash);
  }
};
struct AsciiFoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const { return util::equals_ignoring_ascii_case(a, b); }
};

// The usual all-ASCII path is looked up as it is; any other is lowered by the full rules first,
// and one that lowers to ASCII ("\u212Aelvin.md" to "kelvin.md") meets the ASCII ones. The
// nodes of the ASCII paths' map (one for every file of every scan) come from one arena that goes
// with the map, not one allocation each.
template <typename Paths>
std::vector<std::pair<std::string, std::string>> case_collisions_of(const Paths& paths) {
  std::vector<std::pair<std::string, std::string>> collisions;
  constexpr std::size_t kNodeBytes = 48;
  std::pmr::monotonic_buffer_resource arena(paths.size() * kNodeBytes + 1024);
  std::pmr::unordered_map<std::string_view, std::string_view, AsciiFoldedHash, AsciiFoldedEqual> ascii_first(&arena);
  std::unordered_map<std::string, std::string_view> other_first;
  std::deque<std::string> lowered_to_ascii;
  ascii_first.reserve(paths.size());
  const auto note = [&](auto& first, auto key, std::string_view path) {
    const auto [slot, inserted] = first.try_emplace(std::move(key), path);
    if (!inserted && slot->second != path) collisions.emplace_back(slot->second, path);
  };
  for (const auto& entry : paths) {
    const std::string_view path = entry;
    if (util::is_ascii(path)) {
      note(ascii_first, path, path);
      continue;
    }
    std::string lowered = util::to_lower_full(path);
    if (util::is_ascii(lowered)) {
      note(ascii_first, std::string_view(lowered_to_ascii.emplace_back(std::move(lowered))), path);
    } else {
      note(other_first, std::move(lowered), path);
    }
  }
  return collisions;
}

// The records in path order; of two records of one path (two spellings of one file), the later
// found. Ordered through their indexes, and kept in their own list when the walk met them in
// order already: sorting the records themselves took a buffer of half the list, and the result
// was a second list besides (together some ten megabytes for a tree of fifty thousand files,
// each one the kernel backs at its first touch).
std::vector<ScannedResource> in_path_order(std::vector<ScannedResource> found) {
  const auto by_path = [](const ScannedResource& a, const ScannedResource& b) {
    return a.relative_path < b.relative_path;
  };
  if (!std::is_sorted(found.begin(), found.end(), by_path)) {
    std::vector<std::size_t> order(found.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&found](std::size_t a, std::size_t b) {
      const int compared = found[a].relative_path.compare(found[b].relative_path);
      return compared != 0 ? compared < 0 : a < b;
    });
    std::vector<ScannedResource> sorted;
    sorted.reserve(found.size());
    for (const std::size_t index : order) sorted.push_back(std::move(found[index]));
    found = std::move(sorted);
  }
  // Of the records of one path, now side by side in the order found, the last one stays.
  std::size_t kept = 0;
  for (std::size_t index = 0; index < found.size(); ++index) {
    if (kept > 0 && found[kept - 1].relative_path == found[index].relative_path) --kept;
    if (kept != index) found[kept] = std::move(found[index]);
    ++kept;
  }
  found.resize(kept);
  return found;
}

ContextScanResult finish(ScanState& state) {
  ContextScanResult result;
  result.project_root = path_text(state.canonical_root);
  result.resources = in_path_order(std::move(state.resources));
  for (const auto& resource : result.resources) result.total_bytes += resource.size_bytes;
  std::vector<std::string_view> paths;
  paths.reserve(result.resources.size());
  for (const auto& resource : result.resources) paths.emplace_back(resource.relative_path);
  for (const auto& [earlier, later] : case_collisions_of(paths)) {
    state.warn(later, scan_warning::kCaseCollision,
               fmt::format("Case-insensitivity collision detected between '{}' and '{}'. On case-insensitive "
                           "filesystems (macOS / Windows), these paths will conflict.",
                           earlier, later));
  }
  result.total_files = result.resources.size();
  sort_unique(state.excluded_secrets);
  sort_unique(state.skipped_symlinks);
  std::stable_sort(state.warnings.begin(), state.warnings.end(),
                   [](const ScanWarning& a, const ScanWarning& b) { return a.path < b.path; });
  result.excluded_secrets = std::move(state.excluded_secrets);
  result.skipped_symlinks = std::move(state.skipped_symlinks);
  result.warnings = std::move(state.warnings);
  result.tree_too_large = state.tree_too_large;
  return result;
}

}  // namespace

Result<ContextScanResult> scan_context_tree(const fs::path& root, const ContextSelection& selection,
                                            ScanDigestCache* cache, std::size_t entry_limit, ScannedBytes* kept,
                                            ScannedFolderNames* names) {
  ScanState state;
  state.entry_limit = entry_limit;
  state.cache = cache;
  state.kept = kept;
  state.names = names;
  state.cache_began_empty = cache == nullptr || cache->size() == 0;
  state.canonical_root = MQ_TRY(canonical_project_root(root, "Project root does not exist: "));
  if (cache != nullptr) state.one_clock_device = one_clock_device(state.canonical_root);
  state.selection = &selection;
  CompiledSelection compiled = compile_selection(selection);

  // The root first: its listing tells which plain entries are files, so those need no look.
  // Its findings are reported after those of the entries and of the other walks, in the
  // order the warnings have always come in.
  add_walk_root(state, state.canonical_root);
  std::vector<std::string> root_skipped_symlinks;
  std::vector<ScanWarning> root_warnings;
  walk_root_folder(state, 0, root_skipped_symlinks, root_warnings);
  resolve_plain_entries(compiled, state);
  seed_folder_entries(compiled, state);
  if (state.tree_too_large) seed_glob_folders(compiled, state);
  for (size_t i = 1; i < state.walk_roots.size(); ++i) {
    walk_root_folder(state, i, state.skipped_symlinks, state.warnings);
  }
  if (state.tree_too_large) state.warn("", scan_warning::kFolderTooLarge, too_large_to_scan_text(entry_limit));
  std::move(root_skipped_symlinks.begin(), root_skipped_symlinks.end(), std::back_inserter(state.skipped_symlinks));
  std::move(root_warnings.begin(), root_warnings.end(), std::back_inserter(state.warnings));
  const Candidates candidates = gather_candidates(state);
  // At most one record a candidate: reserved at once rather than grown, each larger copy of the
  // list a fresh block the kernel backs at its first touch.
  state.resources.reserve(candidates.count);
  // Each walked file's path is spelled here, one at a time, into the same buffer.
  std::string path;
  const std::size_t walked = state.walked.files.size();
  for (std::size_t i = 0; i < walked; ++i) {
    if (candidates.repeated[i]) continue;
    state.walked.path_of(i, path);
    MQ_TRY_VOID(evaluate_candidate(state, compiled, path, true, candidates.named[i]));
  }
  for (std::size_t i = 0; i < state.entry_candidates.size(); ++i) {
    if (candidates.repeated[walked + i]) continue;
    MQ_TRY_VOID(evaluate_candidate(state, compiled, state.entry_candidates[i].native(), false, true));
  }
  return finish(state);
}

void ScannedBytes::offer(const std::string& relative_path, std::string_view content_hash,
                         const FileSignature& signature, std::int64_t read_at_ns, std::string& bytes) {
  if (!wanted_ || !wanted_(relative_path, content_hash)) return;
  files_.insert_or_assign(relative_path, File{std::move(bytes), std::string(content_hash), signature,
                                              signature_settled(signature, read_at_ns)});
  bytes = std::string();
}

const std::vector<std::string>* ScannedFolderNames::in(std::string_view folder) const {
  const auto found = folders_.find(folder);
  return found == folders_.end() ? nullptr : &found->second;
}

std::vector<std::string>* ScannedFolderNames::read(std::string folder) {
  const auto [at, added] = folders_.try_emplace(std::move(folder));
  return added ? &at->second : nullptr;
}

FileSignature file_signature(const struct stat& info) {
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return {info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

namespace {

constexpr std::uint8_t kKeptBinary = 1;
constexpr std::uint8_t kKeptOneClock = 2;
// The hash is kept as its text, not as the bytes of a SHA-256.
constexpr std::uint8_t kKeptText = 4;

// The value of a lower-case hexadecimal digit; none for any other character (an upper-case digit
// would not give the same text back).
std::optional<std::uint8_t> lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

using HashBytes = std::array<std::uint8_t, 32>;

// The 32 bytes a SHA-256 in 64 lower-case hexadecimal digits spells; none for any other text.
std::optional<HashBytes> sha256_bytes(std::string_view hex) {
  HashBytes bytes{};
  if (hex.size() != 2 * bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto high = lower_hex_digit(hex[2 * i]);
    const auto low = lower_hex_digit(hex[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return bytes;
}

// A hash text in the 32 bytes of an entry: a scan's SHA-256 as the bytes it spells, any other text
// short enough as its length and bytes (kKeptText set then). None for a longer text: no scan makes
// one, and a file whose hash is not kept is only read again.
std::optional<std::pair<HashBytes, std::uint8_t>> packed_hash(std::string_view text) {
  if (auto bytes = sha256_bytes(text)) return std::pair{*bytes, std::uint8_t{0}};
  HashBytes packed{};
  if (text.size() >= packed.size()) return std::nullopt;
  packed[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(packed.data() + 1, text.data(), text.size());
  return std::pair{packed, kKeptText};
}

std::string hash_text(const HashBytes& packed, std::uint8_t flags) {
  if ((flags & kKeptText) == 0) return util::lower_hex(packed.data(), packed.size());
  return std::string(reinterpret_cast<const char*>(packed.data() + 1), packed[0]);
}

// Where a path's name begins: after its last '/', so that the folder part ends in one.
std::size_t name_start(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

std::size_t ScanDigestCache::KeptFileHash::operator()(const FileKey& key) const noexcept {
  return std::hash<std::string_view>()(key.name) * 31 + key.folder;
}

std::optional<ScanDigestCache::FileKey> ScanDigestCache::key_of(std::string_view path) const {
  const std::size_t start = name_start(path);
  const auto folder = folder_numbers_.find(path.substr(0, start));
  if (folder == folder_numbers_.end()) return std::nullopt;
  return FileKey{folder->second, path.substr(start)};
}

ScanDigestCache::FileKey ScanDigestCache::add_key(std::string_view path) {
  const std::size_t start = name_start(path);
  const std::string_view folder = path.substr(0, start);
  auto found = folder_numbers_.find(folder);
  if (found == folder_numbers_.end()) {
    found = folder_numbers_.emplace(std::string(folder), static_cast<std::uint32_t>(folders_.size())).first;
    folders_.push_back(&found->first);
  }
  return {found->second, path.substr(start)};
}

ScanDigestCache::KeptFiles::const_iterator ScanDigestCache::find_file(std::string_view path) const {
  const auto key = key_of(path);
  return key ? entries_.find(*key) : entries_.end();
}

ScanDigestCache::Digest ScanDigestCache::digest_of(const KeptFile& kept) {
  return {hash_text(kept.hash, kept.flags), (kept.flags & kKeptBinary) != 0, (kept.flags & kKeptOneClock) != 0};
}

std::optional<ScanDigestCache::Digest> ScanDigestCache::find(std::string_view canonical_path,
                                                             const FileSignature& signature) const {
  auto kept = entry(canonical_path);
  if (!kept || kept->signature != signature) return std::nullopt;
  return std::move(kept->digest);
}

std::optional<ScanDigestCache::Entry> ScanDigestCache::entry(std::string_view canonical_path) const {
  std::lock_guard lock(mutex_);
  const auto found = find_file(canonical_path);
  if (found == entries_.end()) return std::nullopt;
  return Entry{found->signature, digest_of(*found)};
}

bool signature_settled(const FileSignature& signature, std::int64_t read_at_ns) {
  // A change at or after this instant may carry the same time stamps as the version read.
  const std::int64_t trusted_before = read_at_ns - ScanDigestCache::kTimestampGranularityNs;
  return signature.modified_ns < trusted_before && signature.changed_ns < trusted_before;
}

std::optional<dev_t> one_clock_device(const fs::path& folder) {
  const util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !times_follow_every_change(fd.get())) return std::nullopt;
  return info.st_dev;
}

bool signature_sealed(const FileSignature& signature) {
  return signature.modified_ns < signature.changed_ns;
}

void ScanDigestCache::keep(std::string_view canonical_path, const FileSignature& signature, std::int64_t read_at_ns,
                           Digest digest) {
  keep(canonical_path, signature, read_at_ns, digest.content_hash, digest.is_binary, digest.one_clock);
}

void ScanDigestCache::keep(std::string_view canonical_path, const FileSignature& signature, std::int64_t read_at_ns,
                           std::string_view content_hash, bool is_binary, bool one_clock) {
  const bool settled = signature_settled(signature, read_at_ns);
  // Kept by its times alone only when the granularity does not keep it anyway.
  one_clock = one_clock && !settled && signature_sealed(signature);
  const bool racily_clean = !settled && !one_clock;
  const auto hash = packed_hash(content_hash);
  std::lock_guard lock(mutex_);
  auto found = find_file(canonical_path);
  // A hash text no scan gives and too long to keep (one from a damaged file) drops the entry too:
  // the file is only read again.
  if (racily_clean || !hash) {
    if (found != entries_.end()) {
      entries_.erase(found);
      ++changes_;
    }
    return;
  }
  if (found == entries_.end() && entries_.size() >= kMaxEntries) {
    entries_.clear();
    folder_numbers_.clear();
    folders_.clear();
  }
  if (found == entries_.end()) {
    const FileKey key = add_key(canonical_path);
    found = entries_.insert(KeptFile{std::string(key.name), key.folder, 0, {}, signature}).first;
  }
  found->signature = signature;
  found->hash = hash->first;
  found->flags =
      static_cast<std::uint8_t>(hash->second | (is_binary ? kKeptBinary : 0) | (one_clock ? kKeptOneClock : 0));
  ++changes_;
}

std::shared_ptr<const FolderListing> ScanDigestCache::find_listing(const std::string& canonical_folder,
                                                                   const FileSignature& signature) const {
  std::lock_guard lock(mutex_);
  const auto found = listings_.find(canonical_folder);
  if (found == listings_.end() || found->second.signature != signature) return nullptr;
  return found->second.entries;
}

void ScanDigestCache::keep_listing(std::string canonical_folder, const FileSignature& signature,
                                   std::int64_t read_at_ns, std::shared_ptr<const FolderListing> listing) {
  const bool racily_clean = !signature_settled(signature, read_at_ns);
  std::lock_guard lock(mutex_);
  if (racily_clean || !listing) {
    changes_ += listings_.erase(canonical_folder);
    return;
  }
  if (listings_.size() >= kMaxListings && !listings_.contains(canonical_folder)) listings_.clear();
  listings_.insert_or_assign(std::move(canonical_folder), KeptListing{signature, std::move(listing)});
  ++changes_;
}

std::size_t ScanDigestCache::listing_count() const {
  std::lock_guard lock(mutex_);
  return listings_.size();
}

void ScanDigestCache::reserve(std::size_t entries) {
  std::lock_guard lock(mutex_);
  entries_.reserve(std::min(entries, kMaxEntries));
}

std::size_t ScanDigestCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t ScanDigestCache::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void walk_context_directory(const fs::path& canonical_root, const fs::path& folder, bool skip_build_folders,
                            std::vector<fs::path>& files, std::vector<std::string>& skipped_symlinks,
                            std::vector<ScanWarning>& warnings) {
  WalkedFiles walked;
  TreeWalk walk{canonical_root,   skip_build_folders, walked,
                skipped_symlinks, warnings,           TreeBudget(kDefaultTreeEntryLimit)};
  walk_tree(walk, folder);
  files.reserve(files.size() + walked.files.size());
  std::string path;
  for (std::size_t i = 0; i < walked.files.size(); ++i) {
    walked.path_of(i, path);
    files.emplace_back(path);
  }
}

std::vector<std::pair<std::string, std::string>> find_case_collisions(const std::vector<std::string>& relative_paths) {
  return case_collisions_of(relative_paths);
}

model::ContextResourceType resource_type_for_path(std::string_view relative_path) {
  // The usual path is ASCII and short: lowered on the stack, as a scan does for every file it
  // describes; any other by the full rules.
  std::array<char, 512> buffer{};
  std::string lowered_text;
  std::string_view lowered;
  if (relative_path.size() <= buffer.size() && util::is_ascii(relative_path)) {
    std::transform(relative_path.begin(), relative_path.end(), buffer.begin(), util::ascii_lower);
    lowered = std::string_view(buffer.data(), relative_path.size());
  } else {
    lowered_text = lower_case(relative_path);
    lowered = lowered_text;
  }
  const auto contains = [&](std::string_view part) { return lowered.find(part) != std::string_view::npos; };
  if (contains(".cursor/rules") || lowered.ends_with(".mdc") || lowered.ends_with(".rule")) {
    return model::ContextResourceType::of(model::ContextResourceType::Kind::Rule);
  }
  if (contains("/prompts/") || lowered.ends_with(".prompt"))
    return model::ContextResourceType::of(model::ContextResourceType::Kind::Prompt);
  if (contains("/skills/") || lowered.ends_with("skill.md"))
    return model::ContextResourceType::of(model::ContextResourceType::Kind::Skill);
  return model::ContextResourceType::file();
}

bool is_binary_content(std::string_view bytes) {
  const std::string_view block = bytes.substr(0, std::min(bytes.size(), kContentSniffBytes));
  if (block.empty()) return false;
  if (block.find('\0') != std::string_view::npos) return true;
  if (util::is_valid_utf8(block)) return false;
  size_t controls = 0;
  bool hard_control = false;
  for (const char c : block) {
    const auto byte = static_cast<unsigned char>(c);
    const bool is_control =
        byte <= 0x08 || byte == 0x0B || byte == 0x0C || (byte >= 0x0E && byte <= 0x1F) || byte == 0x7F;
    if (is_control) ++controls;
    hard_control = hard_control || (byte >= 0x01 && byte <= 0x08) || (byte >= 0x0E && byte <= 0x1F);
  }
  return controls * 100 / block.size() > 10 || hard_control;
}

namespace {

void collect_manifests_below(const fs::path& folder, const fs::path& base, std::vector<std::string>& out,
                             VisitedFolders& visited) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return;
    const fs::path& path = entries->path();
    std::error_code status_error;
    if (!fs::is_directory(fs::status(path, status_error)) || status_error) continue;
    if (!enter_folder_once(path, visited, true)) continue;
    std::error_code manifest_error;
    if (fs::is_regular_file(fs::status(path / "manifest.json", manifest_error)) && !manifest_error) {
      out.push_back(util::lossy_utf8(path.lexically_relative(base).generic_string()));
    }
    collect_manifests_below(path, base, out, visited);
  }
}

}  // namespace

void collect_manifest_files(const fs::path& folder, const fs::path& base, std::vector<std::string>& out) {
  VisitedFolders visited;
  enter_folder_once(folder, visited, true);
  collect_manifests_below(folder, base, out, visited);
}

}  // namespace mq::domain
