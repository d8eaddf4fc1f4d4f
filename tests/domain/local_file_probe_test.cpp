#include "core/domain/local_file_probe.h"

#include "core/domain/content_hash.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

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
  fs::create_symlink("AGENTS.md", root_ / "CLAUDE.md");
  fs::create_directory_symlink(outside_, root_ / "linked");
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
      {"AGENTS.md/under-a-file.md", LocalPathKind::Unreachable, false},
      {"../outside/secret.md", LocalPathKind::Unreachable, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const auto probe = probe_local_path(root_, row.path, 1024);
    EXPECT_EQ(probe.kind, row.kind);
    EXPECT_EQ(probe.content_hash.has_value(), row.hashed);
  }
  EXPECT_EQ(probe_local_path(root_, "AGENTS.md", 1024).content_hash, compute_content_hash("hello"));
  EXPECT_EQ(probe_local_path(root_, "AGENTS.md", 1024).size_bytes, 5U);
  // A link's marker never equals the hash of the file it points to.
  EXPECT_NE(probe_local_path(root_, "CLAUDE.md", 1024).content_hash, compute_content_hash("hello"));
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
  EXPECT_EQ(read.content_hash, compute_content_hash("bytes"));

  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "notes.md", 1024), ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "linked/secret.md", 1024), ErrorCode::SecurityViolation);
  // A FIFO is refused without waiting for a writer.
  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "pipe.md", 1024), ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "missing.md", 1024), ErrorCode::IoError);
  EXPECT_ERROR_CODE(read_local_file_nofollow(root_, "AGENTS.md", 2), ErrorCode::IoError);
}

}  // namespace
}  // namespace mq::domain
