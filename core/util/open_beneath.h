#pragma once

#include "core/util/unique_fd.h"

#include <string_view>

namespace mq::util {

// Opens `path`, relative to the folder open as `parent`, in one lookup that follows no symbolic
// link and never leaves `parent` (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). A
// descriptor, or -1 with errno: ELOOP for a link on the way, ENOSYS where the kernel has no
// openat2, which callers meet with a lookup of their own one component at a time.
[[nodiscard]] int open_beneath(int parent, const char* path, int flags);

// The folder `folder` (a normalised relative path, "/" between its components; empty for
// `parent` itself, of which it is then a new descriptor), opened for reading below the folder
// open as `parent` without following any link: in one lookup where the kernel can, else one
// folder at a time, each opened with O_NOFOLLOW. Invalid with errno otherwise: ENOENT for a
// missing folder, ELOOP or ENOTDIR for a link or a file on the way.
[[nodiscard]] UniqueFd open_folder_beneath(int parent, std::string_view folder);

// The folder `name` (one component) inside the folder open as `parent`, made first when it is
// missing (mode 0777 before the process's mask), then opened as open_folder_beneath opens one:
// a link or file that stands at the name, or took it meanwhile, is never followed (ELOOP,
// ENOTDIR).
[[nodiscard]] UniqueFd make_folder_beneath(int parent, const char* name);

}  // namespace mq::util
