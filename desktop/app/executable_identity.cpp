/*
 * Tells whether two processes run the same program, first by the identity of their executable
 * files and then, if those differ, by the build id stored inside each. The id is found by walking
 * the ELF file from its header to the program header table, to the note segments and to the single
 * notes. Each step checks the sizes it was given before the next one uses them, and a failed read
 * ends in "no id" rather than in an error. The files are named through /proc, so the answer
 * concerns what runs now, not what lies at the install path.
 */
#include "desktop/app/executable_identity.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace mq::desktop {
namespace {

// An executable has a handful of program headers and a note segment of a few hundred bytes;
// anything far larger is no executable of ours.
constexpr size_t kMaxProgramHeaders = 256;
constexpr size_t kMaxNoteBytes = 64 * 1024;

// Owns one read-only descriptor for as long as the object lives. A failed open is kept as a
// negative descriptor, which is_regular reports as false, so callers ask that first.
class ElfFile {
 public:
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO without a writer, and
  // O_NOCTTY keeps a terminal from becoming the controlling one. Such files are opened first and
  // turned away by is_regular afterwards.
  explicit ElfFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}
  ~ElfFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps one that has since been
  // given to another file.
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  // Asks the open descriptor and not the path, so the answer holds for the very file that read_at
  // reads.
  [[nodiscard]] bool is_regular() const {
    struct stat info {};
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  }
  // Exactly `size` bytes at `offset`, or nothing.
  [[nodiscard]] std::optional<std::string> read_at(uint64_t offset, size_t size) const {
    std::string bytes(size, '\0');
    size_t done = 0;
    // pread may deliver less than was asked for, so the loop goes on from what it has. An
    // interrupted call is repeated; end of file (0) or another error gives nothing, never a
    // shortened result.
    while (done < size) {
      const ssize_t got = ::pread(fd_, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      done += static_cast<size_t>(got);
    }
    return bytes;
  }

 private:
  int fd_;
};

// Copies the bytes out because a struct inside a text buffer need not be aligned for its type. It
// checks no bounds: the caller must know that sizeof(T) bytes follow the offset.
template <typename T>
T elf_struct_at(std::string_view bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Rounds up to a multiple of four, the padding of names and descriptors in a note: 4 stays 4, 5
// becomes 8.
size_t note_aligned(size_t size) {
  return (size + 3) & ~size_t{3};
}

// The build id among the notes of one note segment.
std::optional<std::string> build_id_in_notes(std::string_view notes) {
  size_t at = 0;
  // `at` never passes the end, since every advance was first compared with the bytes left; the
  // unsigned subtraction therefore cannot wrap.
  while (notes.size() - at >= sizeof(Elf64_Nhdr)) {
    const auto header = elf_struct_at<Elf64_Nhdr>(notes, at);
    at += sizeof(Elf64_Nhdr);
    const size_t name_size = note_aligned(header.n_namesz);
    if (name_size > notes.size() - at) return std::nullopt;
    const std::string_view name = notes.substr(at, header.n_namesz);
    at += name_size;
    const size_t desc_size = note_aligned(header.n_descsz);
    if (desc_size > notes.size() - at) return std::nullopt;
    // The length 4 is given explicitly because the stored name size counts the closing NUL. A note
    // with a 20-byte id thus takes 12 + 4 + 20 = 36 bytes.
    if (header.n_type == NT_GNU_BUILD_ID && name == std::string_view("GNU\0", 4) && header.n_descsz > 0) {
      return std::string(notes.substr(at, header.n_descsz));
    }
    at += desc_size;
  }
  return std::nullopt;
}

// The executable of `pid` as /proc shows it: opening it opens the file the process runs, even
// when that file was since renamed or removed.
std::filesystem::path proc_executable(pid_t pid) {
  return std::filesystem::path("/proc") / std::to_string(pid) / "exe";
}

bool is_same_file(const std::filesystem::path& one, const std::filesystem::path& other) {
  struct stat a {};
  struct stat b {};
  return ::stat(one.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::optional<std::string> elf_build_id(const std::filesystem::path& file) {
  const ElfFile opened(file);
  if (!opened.is_regular()) return std::nullopt;
  const auto header_bytes = opened.read_at(0, sizeof(Elf64_Ehdr));
  if (!header_bytes) return std::nullopt;
  const auto header = elf_struct_at<Elf64_Ehdr>(*header_bytes, 0);
  // The entry size must match exactly, because the table is read below as consecutive Elf64_Phdr
  // records.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders) {
    return std::nullopt;
  }
  const auto table = opened.read_at(header.e_phoff, size_t{header.e_phnum} * sizeof(Elf64_Phdr));
  if (!table) return std::nullopt;
  for (size_t index = 0; index < header.e_phnum; ++index) {
    const auto segment = elf_struct_at<Elf64_Phdr>(*table, index * sizeof(Elf64_Phdr));
    // An unsuitable segment is skipped and does not end the search, as a file may have several
    // note segments and the id may be in a later one.
    if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > kMaxNoteBytes) continue;
    const auto notes = opened.read_at(segment.p_offset, segment.p_filesz);
    if (!notes) continue;
    if (auto id = build_id_in_notes(*notes)) return id;
  }
  return std::nullopt;
}

bool runs_this_program(pid_t pid) {
  const std::filesystem::path own = proc_executable(::getpid());
  const std::filesystem::path theirs = proc_executable(pid);
  if (is_same_file(own, theirs)) return true;
  const auto own_id = elf_build_id(own);
  // Without the has_value test two files that both lack an id would compare equal and pass for the
  // same program.
  return own_id.has_value() && own_id == elf_build_id(theirs);
}

}  // namespace mq::desktop
