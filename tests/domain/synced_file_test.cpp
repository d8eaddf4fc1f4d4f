#include "core/domain/synced_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/util/content_hash.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

// What stands at AGENTS.md before the step.
enum class Setup {
  Nothing,
  FileOld,       // "old" in a regular file
  FileEdited,    // "edited": the user changed it after the snapshot
  LinkToOther,   // AGENTS.md -> other.md ("other")
  LinkedParent,  // docs -> outside/, path docs/AGENTS.md
  Folder,
  Fifo,
};

void prepare(const testing::TempDir& dir, Setup setup) {
  switch (setup) {
    case Setup::Nothing:
      break;
    case Setup::FileOld:
      dir.write("AGENTS.md", "old");
      break;
    case Setup::FileEdited:
      dir.write("AGENTS.md", "edited");
      break;
    case Setup::LinkToOther:
      dir.write("other.md", "other");
      fs::create_symlink("other.md", dir.path() / "AGENTS.md");
      break;
    case Setup::LinkedParent:
      dir.write("outside/AGENTS.md", "old");
      fs::create_directory_symlink("outside", dir.path() / "docs");
      break;
    case Setup::Folder:
      fs::create_directories(dir.path() / "AGENTS.md");
      break;
    case Setup::Fifo:
      ASSERT_EQ(::mkfifo((dir.path() / "AGENTS.md").c_str(), 0600), 0);
      break;
  }
}

std::string path_for(Setup setup) {
  return setup == Setup::LinkedParent ? "docs/AGENTS.md" : "AGENTS.md";
}

enum class Outcome { Written, Skipped };

struct WriteCase {
  const char* name;
  Setup setup;
  bool expects_old;   // the plan assumed "old" at the path (else: no file)
  std::string bytes;  // downloaded bytes
  Outcome outcome;
};

const WriteCase kWriteCases[] = {
    {"new_file", Setup::Nothing, false, "fresh", Outcome::Written},
    {"replaces_planned_content", Setup::FileOld, true, "fresh", Outcome::Written},
    {"binary_bytes_kept_exactly", Setup::Nothing, false, std::string("\x00\xff\xfe\x89PNG\r\n", 8), Outcome::Written},
    {"empty_download", Setup::FileOld, true, "", Outcome::Written},
    {"edited_after_snapshot", Setup::FileEdited, true, "fresh", Outcome::Skipped},
    {"created_after_snapshot", Setup::FileOld, false, "fresh", Outcome::Skipped},
    {"removed_after_snapshot", Setup::Nothing, true, "fresh", Outcome::Skipped},
    {"symbolic_link_target", Setup::LinkToOther, false, "fresh", Outcome::Skipped},
    {"symbolic_link_with_planned_hash", Setup::LinkToOther, true, "fresh", Outcome::Skipped},
    {"linked_parent_folder", Setup::LinkedParent, true, "fresh", Outcome::Skipped},
    {"folder_in_the_way", Setup::Folder, false, "fresh", Outcome::Skipped},
    {"pipe_in_the_way", Setup::Fifo, false, "fresh", Outcome::Skipped},
};

class WriteSyncedFile : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteSyncedFile, WritesOnlyOverWhatThePlanSaw) {
  const WriteCase& row = GetParam();
  testing::TempDir dir;
  prepare(dir, row.setup);
  const std::string relative = path_for(row.setup);
  const std::optional<std::string> expected =
      row.expects_old ? std::optional<std::string>(util::compute_content_hash("old")) : std::nullopt;

  const auto result = write_synced_file(dir.path(), relative, row.bytes, expected);

  switch (row.outcome) {
    case Outcome::Written:
      ASSERT_TRUE(result.has_value()) << result.error().to_debug_text();
      EXPECT_FALSE(result->has_value());
      EXPECT_EQ(dir.read(relative), row.bytes);
      break;
    case Outcome::Skipped:
      ASSERT_TRUE(result.has_value()) << result.error().to_debug_text();
      EXPECT_TRUE(result->has_value());
      break;
  }
  if (row.outcome != Outcome::Written) {
    // Whatever stood there is exactly as it was.
    switch (row.setup) {
      case Setup::FileOld:
        EXPECT_EQ(dir.read("AGENTS.md"), "old");
        break;
      case Setup::FileEdited:
        EXPECT_EQ(dir.read("AGENTS.md"), "edited");
        break;
      case Setup::LinkToOther:
        EXPECT_TRUE(fs::is_symlink(dir.path() / "AGENTS.md"));
        EXPECT_EQ(dir.read("other.md"), "other");
        break;
      case Setup::LinkedParent:
        EXPECT_EQ(dir.read("outside/AGENTS.md"), "old");
        break;
      case Setup::Nothing:
        EXPECT_FALSE(fs::exists(dir.path() / "AGENTS.md"));
        break;
      default:
        break;
    }
  }
  // No temporary file is left beside the target, whatever happened.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".tmp_quill_", 0), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteSyncedFile, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeleteCase {
  const char* name;
  Setup setup;
  Outcome outcome;
  bool gone_afterwards;
};

const DeleteCase kDeleteCases[] = {
    {"planned_content_deleted", Setup::FileOld, Outcome::Written, true},
    {"already_gone_counts_as_deleted", Setup::Nothing, Outcome::Written, true},
    {"edited_after_snapshot_kept", Setup::FileEdited, Outcome::Skipped, false},
    {"symbolic_link_kept", Setup::LinkToOther, Outcome::Skipped, false},
    {"linked_parent_not_followed", Setup::LinkedParent, Outcome::Skipped, false},
    {"folder_kept", Setup::Folder, Outcome::Skipped, false},
};

class DeleteSyncedFile : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteSyncedFile, DeletesOnlyTheBaseContentInsideTheRoot) {
  const DeleteCase& row = GetParam();
  testing::TempDir dir;
  prepare(dir, row.setup);
  const std::string relative = path_for(row.setup);

  const auto result = delete_synced_file(dir.path(), relative, util::compute_content_hash("old"));

  ASSERT_TRUE(result.has_value()) << result.error().to_debug_text();
  EXPECT_EQ(result->has_value(), row.outcome == Outcome::Skipped);
  std::error_code error;
  EXPECT_EQ(!fs::exists(fs::symlink_status(dir.path() / relative, error)), row.gone_afterwards);
  if (row.setup == Setup::LinkedParent) {
    EXPECT_EQ(dir.read("outside/AGENTS.md"), "old");
  }
  if (row.setup == Setup::LinkToOther) {
    EXPECT_EQ(dir.read("other.md"), "other");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteSyncedFile, ::testing::ValuesIn(kDeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that refuses the removal (an I/O error is no lock error, so there is no retry).
class RefusingRemoval : public util::FileOps {
 public:
  util::SysResult<void> remove_file(const util::FolderEntry&) override {
    return std::unexpected(std::error_code(EIO, std::system_category()));
  }
};

TEST(DeleteSyncedFile, RemovalFailureIsAnErrorNotADeletion) {
  testing::TempDir dir;
  dir.write("AGENTS.md", "old");
  RefusingRemoval ops;
  EXPECT_ERROR_CODE(delete_synced_file(dir.path(), "AGENTS.md", util::compute_content_hash("old"), ops),
                    ErrorCode::IoError);
  EXPECT_EQ(dir.read("AGENTS.md"), "old");
}

TEST(ContentHashesMatch, IgnoresPrefixAndCaseOnly) {
  const std::string hash = util::compute_content_hash("x");
  std::string upper = hash;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(content_hashes_match(hash, "sha256:" + hash));
  EXPECT_TRUE(content_hashes_match(upper, hash));
  EXPECT_FALSE(content_hashes_match(hash, util::compute_content_hash("y")));
  EXPECT_FALSE(content_hashes_match(hash, hash.substr(1)));
}

}  // namespace
}  // namespace mq::domain
