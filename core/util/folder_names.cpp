#include "core/util/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace mq::util {
namespace {

// Owns one open folder listing.
class OpenListing {
 public:
  explicit OpenListing(DIR* listing) : listing_(listing) {}
  OpenListing(const OpenListing&) = delete;
  OpenListing& operator=(const OpenListing&) = delete;
  ~OpenListing() {
    if (listing_ != nullptr) ::closedir(listing_);
  }
  [[nodiscard]] DIR* get() const { return listing_; }

 private:
  DIR* listing_;
};

// Whether the entry is a folder itself (a link to one is not), asking the file system only when
// the listing does not tell.
bool is_plain_folder(int parent_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  return ::fstatat(parent_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

enum class Listed { Done, Skipped, Failed };

Listed list_names(int fd, const std::filesystem::path& folder, FolderDepth depth,
                  const std::function<void(const std::filesystem::path&, std::string_view)>& visit) {
  const OpenListing listing(::fdopendir(fd));
  if (listing.get() == nullptr) {
    ::close(fd);
    return Listed::Failed;
  }
  const int listing_fd = ::dirfd(listing.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) return errno == 0 ? Listed::Done : Listed::Failed;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    visit(folder, name);
    if (depth != FolderDepth::Below || !is_plain_folder(listing_fd, *entry)) continue;
    const int below = ::openat(listing_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) {
      // Gone since it was listed, or closed to this user: as the iterators, skip a folder one
      // may not enter and stop at anything else.
      if (errno == EACCES) continue;
      return Listed::Failed;
    }
    if (list_names(below, folder / name, depth, visit) == Listed::Failed) return Listed::Failed;
  }
}

}  // namespace

bool list_folder_names(const std::filesystem::path& folder, FolderDepth depth,
                       const std::function<void(const std::filesystem::path& parent, std::string_view name)>& visit) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  return list_names(fd, folder, depth, visit) == Listed::Done;
}

bool ListedNames::lists(const std::filesystem::path& root, std::string_view relative) {
  const std::string& top = root.native();
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view name = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // "." and ".." are no entries of a listing; they name no spelling of their own.
    const bool named = !name.empty() && name != "." && name != "..";
    if (slash == std::string_view::npos) {
      if (!named) return true;
      const std::string_view folder = relative.substr(0, start == 0 ? 0 : start - 1);
      return lists_in(folder.empty() ? top : fmt::format("{}/{}", top, folder), name);
    }
    const std::string folder(relative.substr(0, slash));
    if (named && !spelled_folders_.contains(folder)) {
      const std::string_view parent = relative.substr(0, start == 0 ? 0 : start - 1);
      if (!lists_in(parent.empty() ? top : fmt::format("{}/{}", top, parent), name)) return false;
      spelled_folders_.insert(folder);
    }
    start = slash + 1;
  }
}

bool ListedNames::lists_in(const std::string& folder, std::string_view name) {
  const bool kept = folder_ && *folder_ == folder;
  if (kept && (!listed_ || names_.contains(std::string(name)))) return true;
  // A name missing from a listing kept from before is looked for in a fresh one: the file may
  // have come since.
  folder_ = folder;
  names_.clear();
  listed_ = list_folder_names(folder, FolderDepth::Own,
                              [this](const std::filesystem::path&, std::string_view entry) { names_.emplace(entry); });
  return !listed_ || names_.contains(std::string(name));
}

}  // namespace mq::util
