#include "core/util/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mq::util {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int open_component(int parent, const char* name) {
  int fd = -1;
  do {
    fd = ::openat(parent, name, kFolderFlags | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int open_beneath(int parent, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd = -1;
  do {
    fd = ::syscall(SYS_openat2, parent, path, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

UniqueFd open_folder_beneath(int parent, std::string_view folder) {
  const std::string path = folder.empty() ? std::string(".") : std::string(folder);
  UniqueFd quick(open_beneath(parent, path.c_str(), kFolderFlags));
  // A missing folder is as missing to the walk below.
  if (quick.valid() || errno == ENOENT) return quick;
  // One folder at a time otherwise (no such lookup here, or a link or a file on the way, whose
  // errors the walk tells apart).
  UniqueFd current(open_component(parent, "."));
  std::size_t start = 0;
  while (current.valid() && start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    current = UniqueFd(open_component(current.get(), segment.c_str()));
    start = end + 1;
  }
  return current;
}

UniqueFd make_folder_beneath(int parent, const char* name) {
  if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(open_component(parent, name));
}

}  // namespace mq::util
