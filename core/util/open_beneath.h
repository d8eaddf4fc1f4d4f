#pragma once

namespace mq::util {

// Opens `path`, relative to the folder open as `parent`, in one lookup that follows no symbolic
// link and never leaves `parent` (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). A
// descriptor, or -1 with errno: ELOOP for a link on the way, ENOSYS where the kernel has no
// openat2, which callers meet with a lookup of their own one component at a time.
[[nodiscard]] int open_beneath(int parent, const char* path, int flags);

}  // namespace mq::util
