#include "core/domain/local_file_probe.h"

#include "core/util/content_hash.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

class LocalFileProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "project";
    fs::create_directories(root_);
    outside_ = dir_.path() / "outside";
    fs::create_directories(outside_);
  }
  testing::TempDir dir_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(LocalFileProbeTest, TellsWhatStandsAtAPathWithoutFollowingLinks) {
  std::ofstream(root_ / "AGENTS.md") << "hello";
  std::ofstream(outside_ / "secret.md") << "outside";
  fs::create_directories(root_ / "folder");
  std::ofstream(root_ / "folder/deep.md") << "deep";
  fs::create_symlink("AGENTS.md", root_ / "CLAUDE.md");
  fs::create_directory_symlink(outside_, root_ / "linked");
  fs::create_directory_symlink(outside_, root_ / "folder/linked");
  ASSERT_EQ(::mkfifo((root_ / "pipe.md").c_str(), 0600), 0);

  struct Row {
    const char* path;
    LocalPathKind kind;
    bool hashed;
  };
  const Row rows[] = {
      {"AGENTS.md", LocalPathKind::RegularFile, true},
      {"CLAUDE.md", LocalPathKind::Symlink, true},
      {"folder", LocalPathKind::Directory, false},
      {"pipe.md", LocalPathKind::Other, false},
      {"missing.md", LocalPathKind::Missing, false},
      {"missing/deeper.md", LocalPathKind::Missing, false},
      // The folder on the way is a link out of the project: what is behind it stays unseen.
      {"linked/secret.md", LocalPathKind::Unreachable, false},
      {"folder/linked/secret.md", LocalPathKind::Unreachable, false},
      {"linked/missing/deeper.md", LocalPathKind::Unreachable, false},
      {"folder/deep.md", LocalPathKind::RegularFile, true},
      {"folder/missing/deeper.md", LocalPathKind::Missing, false},
      {"AGENTS.md/under-a-file.md", LocalPathKind::Unreachable, false},
      {"../outside/secret.md", LocalPathKind::Unreachable, false},
  };
  // Alone, and through held folders in either order: whatever folder the look before held (a
  // plain one, a link, a missing one), each look tells the same.
  ProbeFolders forward(root_);
  ProbeFolders backward(root_);
  for (size_t index = 0; index < std::size(rows); ++index) {
    for (const auto& [row, probe] :
         {std::pair{rows[index], probe_local_path(root_, rows[index].path, 1024)},
          std::pair{rows[index], probe_local_path(forward, rows[index].path, 1024)},
          std::pair{rows[std::size(rows) - 1 - index],
                    probe_local_path(backward, rows[std::size(rows) - 1 - index].path, 1024)}}) {
      SCOPED_TRACE(row.path);
      EXPECT_EQ(probe.kind, row.kind);
      EXPECT_EQ(probe.content_hash.has_value(), row.hashed);
    }
  }
  EXPECT_EQ(probe_local_path(forward, "folder/deep.md", 1024).content_hash, util::compute_content_hash("deep"));
  EXPECT_EQ(probe_local_path(root_, "AGENTS.md", 1024).content_hash, util::compute_content_hash("hello"));
  EXPECT_EQ(probe_local_path(root_, "AGENTS.md", 1024).size_bytes, 5U);
  // A link's marker never equals the hash of the file it points to.
  EXPECT_NE(probe_local_path(root_, "CLAUDE.md", 1024).content_hash, util::compute_content_hash("hello"));
}

TEST_F(LocalFileProbeTest, LeavesAFileOverTheBoundUnhashed) {
  std::ofstream(root_ / "big.md") << std::string(100, 'x');
  const auto probe = probe_local_path(root_, "big.md", 99);
  EXPECT_EQ(probe.kind, LocalPathKind::RegularFile);
  EXPECT_FALSE(probe.content_hash.has_value());
  EXPECT_TRUE(probe_local_path(root_, "big.md", 100).content_hash.has_value());
}

TEST_F(LocalFileProbeTest, ReadsOnlyRegularFilesReachedWithoutLinks) {
  std::ofstream(root_ / "AGENTS.md") << "bytes";
  std::ofstream(outside_ / "secret.md") << "outside";
  fs::create_symlink(outside_ / "secret.md", root_ / "notes.md");
  fs::create_directory_symlink(outside_, root_ / "linked");
  ASSERT_EQ(::mkfifo((root_ / "pipe.md").c_str(), 0600), 0);

  const auto read = ASSERT_OK(read_local_file_nofollow(root_, "AGENTS.md", 1024));
  EXPECT_EQ(read.bytes, "bytes");
  EXPECT_EQ(read.content_hash, util::compute_content_hash("bytes"));

  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "notes.md", 1024), ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "linked/secret.md", 1024), ErrorCode::SecurityViolation);
  // A FIFO is refused without waiting for a writer.
  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "pipe.md", 1024), ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "missing.md", 1024), ErrorCode::IoError);
  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "AGENTS.md", 2), ErrorCode::IoError);
}

// The bytes a scan read go out instead of a second read only while the very file read is still
// there as it was: reached without a link, with the same signature, settled when it was read.
TEST_F(LocalFileProbeTest, TheBytesAScanReadStandForTheFileOnlyWhileItIsWhatWasRead) {
  struct Case {
    std::string_view name;
    bool settled;
    uint64_t bound;
    std::function<void()> change;
    bool stands;
  };
  const fs::path moved = outside_ / "notes";
  const std::vector<Case> cases = {
      {"unchanged", true, 1024, [] {}, true},
      {"read within the time-stamp granularity of a change", false, 1024, [] {}, false},
      {"larger than the bound", true, 4, [] {}, false},
      {"saved again since", true, 1024, [&] { std::ofstream(root_ / "notes/a.md") << "a longer save"; }, false},
      {"removed", true, 1024, [&] { fs::remove(root_ / "notes/a.md"); }, false},
      {"a link in its place", true, 1024,
       [&] {
         fs::rename(root_ / "notes/a.md", outside_ / "a.md");
         fs::create_symlink(outside_ / "a.md", root_ / "notes/a.md");
       },
       false},
      // The same file behind a linked folder: its signature is unchanged, the way to it is not.
      {"its folder moved out and linked", true, 1024,
       [&] {
         fs::rename(root_ / "notes", moved);
         fs::create_directory_symlink(moved, root_ / "notes");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "notes");
    fs::remove_all(moved);
    fs::remove(outside_ / "a.md");
    fs::create_directories(root_ / "notes");
    std::ofstream(root_ / "notes/a.md") << "bytes";
    struct stat info {};
    ASSERT_EQ(::lstat((root_ / "notes/a.md").c_str(), &info), 0);
    const ScannedBytes::File read{"bytes", util::compute_content_hash("bytes"), file_signature(info), c.settled};
    c.change();

    ProbeFolders looks(root_);
    // A file of the folder held before it, as the files of one folder come in a row.
    std::ofstream(root_ / "notes/before.md") << "before";
    (void)probe_local_path(looks, "notes/before.md", 1024);
    EXPECT_EQ(unchanged_scanned_file(looks, "notes/a.md", read, c.bound).has_value(), c.stands);
    const auto stands = unchanged_scanned_file(root_, "notes/a.md", read, c.bound);
    ASSERT_EQ(stands.has_value(), c.stands);
    if (!stands) continue;
    EXPECT_EQ(stands->bytes, "bytes");
    EXPECT_EQ(stands->content_hash, util::compute_content_hash("bytes"));
    EXPECT_EQ(stands->signature, read.signature);
  }
}

}  // namespace
}  // namespace mq::domain
