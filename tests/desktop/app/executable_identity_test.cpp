#include "desktop/app/executable_identity.h"

#include "support/temp_dir.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace mq::desktop {
namespace {

// A minimal 64-bit ELF file whose one note segment holds `notes`.
std::string elf_with_notes(const std::string& notes, uint16_t program_headers = 1) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_phoff = sizeof(Elf64_Ehdr);
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = program_headers;
  Elf64_Phdr segment{};
  segment.p_type = PT_NOTE;
  segment.p_offset = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
  segment.p_filesz = notes.size();
  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  file.append(reinterpret_cast<const char*>(&segment), sizeof segment);
  return file + notes;
}

std::string note(const std::string& name, uint32_t type, const std::string& desc) {
  Elf64_Nhdr header{static_cast<Elf64_Word>(name.size()), static_cast<Elf64_Word>(desc.size()), type};
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  const auto padded = [](std::string text) {
    text.resize((text.size() + 3) & ~size_t{3}, '\0');
    return text;
  };
  return bytes + padded(name) + padded(desc);
}

TEST(ElfBuildId, ReadsTheGnuBuildIdNoteAndNothingElse) {
  const std::string gnu("GNU\0", 4);
  const std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a";
  const std::string good = note(gnu, NT_GNU_BUILD_ID, id);
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the build id", elf_with_notes(good), id},
      {"after another note", elf_with_notes(note(gnu, NT_GNU_ABI_TAG, "abcd") + good), id},
      {"another owner's note of the same type", elf_with_notes(note(std::string("XYZ\0", 4), NT_GNU_BUILD_ID, id)),
       std::nullopt},
      {"a note cut short", elf_with_notes(good.substr(0, good.size() - 4)), std::nullopt},
      {"a note claiming more than the segment", elf_with_notes(note(gnu, NT_GNU_BUILD_ID, id).substr(0, 14)),
       std::nullopt},
      {"more program headers than the file holds", elf_with_notes(good, 40), std::nullopt},
      {"more program headers than any executable has", elf_with_notes(good, 5000), std::nullopt},
      {"no ELF file", "#!/bin/sh\necho hello\n", std::nullopt},
      {"an empty file", "", std::nullopt},
  };
  testing::TempDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = scratch.write("file", c.bytes);
    EXPECT_EQ(elf_build_id(file), c.expected);
  }
  // A pipe in the file's place is never waited on.
  const auto fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(elf_build_id(fifo), std::nullopt);
}

TEST(RunsThisProgram, TellsThisProgramFromAnother) {
  EXPECT_TRUE(runs_this_program(::getpid()));
  EXPECT_FALSE(runs_this_program(::getppid())) << "the test runner that started this test";
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(runs_this_program(child)) << "a copy of this process";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(runs_this_program(child)) << "a process that has ended";
}

}  // namespace
}  // namespace mq::desktop
