#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace mq::desktop {

// The GNU build id an ELF executable carries (the linker's hash of its contents), as raw
// bytes; none for a file that is no 64-bit ELF file, has no such note, or cannot be read. Reads
// only the headers and the note segments, each within a bound.
[[nodiscard]] std::optional<std::string> elf_build_id(const std::filesystem::path& file);

// Whether process `pid` runs this very program: the same executable file, or the same build of
// it elsewhere (an AppImage is mounted at a new place for every start, so its running copy is
// another file with the same build id). False when that cannot be told (the process is gone,
// or belongs to someone else).
[[nodiscard]] bool runs_this_program(pid_t pid);

}  // namespace mq::desktop
