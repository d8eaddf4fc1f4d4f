#include "core/domain/hashing.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace mq::domain {
namespace {

TEST(ComputeFileHashTest, GivesLowerCaseHexDigestOfTheBytes) {
  testing::TempDir dir;
  const struct {
    std::string name;
    std::string content;
    std::string digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // A million bytes span many blocks and end inside one.
      {"million", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ASSERT_OK(compute_file_hash(dir.write(c.name, c.content))), c.digest) << c.name;
  }
}

TEST(ComputeFileHashTest, ReportsOpenFailuresWithThePath) {
  testing::TempDir dir;
  const auto missing = dir.path() / "missing.md";
  EXPECT_ERROR(compute_file_hash(missing), ErrorCode::IoError,
               "Failed to open file for hashing " + missing.string() + ": No such file or directory");
  // Neither is read: a pipe would wait for a writer for good.
  const auto pipe = dir.path() / "pipe.md";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& path : {dir.path(), pipe}) {
    EXPECT_ERROR(compute_file_hash(path), ErrorCode::IoError,
                 "Failed to open file for hashing " + path.string() + ": Not a regular file");
  }
}

// One digester serves a whole scan: each file's hash, size and first bytes must be its own,
// whatever came before it.
TEST(FileDigesterTest, GivesHashSizeAndHeadOfEachFileInTurn) {
  testing::TempDir dir;
  const std::string large = std::string(200'000, 'a') + "tail";
  const struct {
    const char* name;
    std::string content;
    size_t head_bytes;
    std::string head;
  } cases[] = {
      {"large", large, 8192, large.substr(0, 8192)},
      {"small", "abc", 8192, "abc"},
      {"empty", "", 8192, ""},
      {"no_head", "abc", 0, ""},
  };
  FileDigester digester;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto digest = ASSERT_OK(digester.digest(dir.write(c.name, c.content), c.head_bytes));
    EXPECT_EQ(digest.hash, ASSERT_OK(compute_file_hash(dir.path() / c.name)));
    EXPECT_EQ(digest.size, c.content.size());
    EXPECT_EQ(digest.head, c.head);
  }
  EXPECT_EQ(ASSERT_OK(digester.digest(dir.path() / "small")).hash,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A pipe left where a context file was has no writer; opening it for reading must not wait
// for one, because the caller holds the database lock while it hashes.
TEST(ComputeFileHashTest, RefusesAPipeWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const auto pipe = dir.path() / "AGENTS.md";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_ERROR(compute_file_hash(pipe), ErrorCode::IoError,
               "Failed to open file for hashing " + pipe.string() + ": Not a regular file");
}

}  // namespace
}  // namespace mq::domain
