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
      // A million bytes span many 16 KiB blocks and end inside one.
      {"million", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ASSERT_OK(compute_file_hash(dir.write(c.name, c.content))), c.digest) << c.name;
  }
}

TEST(ComputeFileHashTest, ReportsOpenAndReadFailuresWithThePath) {
  testing::TempDir dir;
  const auto missing = dir.path() / "missing.md";
  EXPECT_ERROR(compute_file_hash(missing), ErrorCode::IoError,
               "Failed to open file for hashing " + missing.string() + ": No such file or directory");
  // A folder opens for reading but cannot be read.
  EXPECT_ERROR(compute_file_hash(dir.path()), ErrorCode::IoError,
               "Failed to read file for hashing " + dir.path().string() + ": Is a directory");
}

// A pipe left where a context file was has no writer; opening it for reading must not wait
// for one, because the caller holds the database lock while it hashes.
TEST(ComputeFileHashTest, RefusesAPipeWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const auto pipe = dir.path() / "AGENTS.md";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_ERROR(compute_file_hash(pipe), ErrorCode::IoError,
               "Failed to open file for hashing " + pipe.string() + ": Invalid argument");
}

}  // namespace
}  // namespace mq::domain
