#include "core/domain/file_writer.h"
#include "core/model/file_error_text.h"
#include "support/recording_file_ops.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Real file calls, except that scripted errors can be made to come out of rename and
// remove, writes can be made to fail, and waits are recorded instead of slept.
class ScriptedFileOps : public util::FileOps {
 public:
  std::deque<int> rename_errors;  // errno values returned by successive renames, then real calls
  std::deque<int> remove_errors;
  std::optional<int> write_error;
  std::vector<milliseconds> waits;
  int rename_calls = 0;

  util::SysResult<void> write_all(int fd, std::string_view bytes) override {
    if (write_error) return std::unexpected(std::error_code(*write_error, std::system_category()));
    return FileOps::write_all(fd, bytes);
  }
  util::SysResult<void> rename(const util::FolderEntry& from, const util::FolderEntry& to) override {
    ++rename_calls;
    if (auto error = next(rename_errors)) return std::unexpected(*error);
    return FileOps::rename(from, to);
  }
  util::SysResult<void> remove_file(const util::FolderEntry& entry) override {
    if (auto error = next(remove_errors)) return std::unexpected(*error);
    return FileOps::remove_file(entry);
  }
  void sleep_for(milliseconds wait) override { waits.push_back(wait); }

 private:
  static std::optional<std::error_code> next(std::deque<int>& errors) {
    if (errors.empty()) return std::nullopt;
    const int error = errors.front();
    errors.pop_front();
    return std::error_code(error, std::system_category());
  }
};

// Collects the warning lines of the default logger for the life of the object.
class WarningCapture {
 public:
  WarningCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
    sink->set_pattern("%l %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  ~WarningCapture() { spdlog::set_default_logger(previous_); }

  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(lines_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream lines_;
};

fs::perms permissions_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

std::vector<std::string> leftover_temp_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp_quill_")) names.push_back(name);
  }
  return names;
}

class FileWriterTest : public ::testing::Test {
 protected:
  testing::TempDir scratch_;
  fs::path root_ = scratch_.path() / "p";
  ScriptedFileOps ops_;

  void SetUp() override { fs::create_directories(root_); }

  Result<std::string> write(std::string_view relative, std::string_view content) {
    return replace_file_atomically(root_, relative, content, ops_);
  }
  std::string read(std::string_view relative) const { return scratch_.read("p/" + std::string(relative)); }
};

TEST_F(FileWriterTest, NewFileGetsOwnerOnlyBitsAndItsParentFolders) {
  EXPECT_EQ(ASSERT_OK(write("docs/./a.md", "hello")), "docs/a.md");
  EXPECT_EQ(read("docs/a.md"), "hello");
  EXPECT_EQ(permissions_of(root_ / "docs/a.md"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(leftover_temp_files(root_).empty());
}

TEST_F(FileWriterTest, ReplacedFileKeepsItsPermissionBits) {
  const auto path = scratch_.write("p/AGENTS.md", "old");
  fs::permissions(path, static_cast<fs::perms>(0644));
  ASSERT_OK(write("AGENTS.md", "new content"));
  EXPECT_EQ(read("AGENTS.md"), "new content");
  EXPECT_EQ(permissions_of(path), static_cast<fs::perms>(0644));
  EXPECT_TRUE(leftover_temp_files(root_).empty());
}

// A power loss right after an unflushed rename can leave the real name on an empty file.
TEST_F(FileWriterTest, TheTemporaryFileIsFlushedBeforeTheRenameAndTheFolderAfter) {
  scratch_.write("p/docs/AGENTS.md", "old");
  testing::RecordingFileOps recording;
  ASSERT_OK(replace_file_atomically(root_, "docs/AGENTS.md", "new", recording));
  EXPECT_EQ(recording.steps, recording.durable_replacement_of(root_ / "docs/AGENTS.md"));
  EXPECT_EQ(read("docs/AGENTS.md"), "new");
}

TEST_F(FileWriterTest, FolderTargetIsRefusedAndNothingIsCreated) {
  fs::create_directories(root_ / "docs/inner");
  EXPECT_ERROR(write("docs/inner", "x"), ErrorCode::ValidationError,
               "Target path is a directory, not a file: 'docs/inner'");
  EXPECT_TRUE(fs::is_empty(root_ / "docs/inner"));
  EXPECT_TRUE(leftover_temp_files(root_).empty());
}

TEST_F(FileWriterTest, EscapingPathFailsBeforeAnythingIsCreated) {
  EXPECT_ERROR_CODE(write("../outside.md", "x"), ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(write((scratch_.path() / "p/new/../../outside.md").string(), "x"), ErrorCode::SecurityViolation);
  EXPECT_FALSE(fs::exists(scratch_.path() / "outside.md"));
  EXPECT_FALSE(fs::exists(root_ / "new"));
  EXPECT_EQ(ops_.rename_calls, 0);
}

// A dangling link that points out of the project is refused, whether it is the file or a
// folder on the way: whoever opens it to create the file would write outside. Its outside
// destination is never created, neither as a file nor as a folder. One that points inside is
// replaced itself.
TEST_F(FileWriterTest, DanglingLinksAreNotWrittenThrough) {
  fs::create_directories(scratch_.path() / "outside");
  fs::create_symlink(scratch_.path() / "outside/planted.md", root_ / "dangling.md");
  fs::create_directory_symlink(scratch_.path() / "outside/newdir", root_ / "dangling_dir");
  fs::create_symlink("docs/missing.md", root_ / "inside.md");

  EXPECT_ERROR_CODE(write("dangling.md", "x"), ErrorCode::SecurityViolation);
  EXPECT_TRUE(fs::is_symlink(root_ / "dangling.md"));
  EXPECT_ERROR_CODE(write("dangling_dir/a.md", "x"), ErrorCode::SecurityViolation);
  EXPECT_TRUE(fs::is_empty(scratch_.path() / "outside"));
  EXPECT_EQ(ops_.rename_calls, 0);

  ASSERT_OK(write("inside.md", "x"));
  EXPECT_FALSE(fs::is_symlink(root_ / "inside.md"));
  EXPECT_EQ(read("inside.md"), "x");
  EXPECT_FALSE(fs::exists(root_ / "docs/missing.md"));
}

TEST_F(FileWriterTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
  scratch_.write("p/a.md", "old");
  ops_.write_error = ENOSPC;
  const auto result = write("a.md", "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::IoError);
  EXPECT_TRUE(result.error().message.starts_with("Failed to write content to temporary file for 'a.md': "));
  EXPECT_NE(result.error().message.find((root_ / ".tmp_quill_").string()), std::string::npos);
  EXPECT_EQ(read("a.md"), "old");
  EXPECT_TRUE(leftover_temp_files(root_).empty());
}

// The sentence the user reads of a failed write says that nothing was lost: true, since the
// file still holds its old bytes, whichever step failed and why.
TEST_F(FileWriterTest, AFailedWriteReadsAsItsCauseNamingTheFileAndTheOldBytesStay) {
  struct Case {
    bool at_rename;
    int error;
  };
  const fs::path target = root_ / "a.md";
  for (const auto& [at_rename, error] : std::vector<Case>{
           {false, ENOSPC}, {false, EDQUOT}, {false, EROFS}, {true, EROFS}, {true, EACCES}, {true, ENAMETOOLONG}}) {
    SCOPED_TRACE(fmt::format("{} {}", at_rename ? "rename" : "write", error));
    scratch_.write("p/a.md", "old");
    if (at_rename) {
      // A permission error is a lock error first: it is retried until the retries are used up.
      ops_.rename_errors = std::deque<int>(kFileLockRetries + 1, error);
    } else {
      ops_.write_error = error;
    }
    const auto written = write("a.md", "new");
    ops_.write_error.reset();
    ops_.rename_errors.clear();
    ASSERT_FALSE(written.has_value());
    const AppError plain = model::file_error_in_plain_words(written.error());
    EXPECT_NE(plain.message, written.error().message);
    EXPECT_NE(plain.message.find(at_rename ? fmt::format("'{}'", target.string()) : std::string("'a.md'")),
              std::string::npos)
        << plain.message;
    EXPECT_NE(plain.message.find("nothing was lost"), std::string::npos) << plain.message;
    EXPECT_EQ(plain.details, written.error().message);
    EXPECT_EQ(read("a.md"), "old");
    EXPECT_TRUE(leftover_temp_files(root_).empty());
  }
}

TEST_F(FileWriterTest, LockErrorsAreRetriedWithDoublingWaits) {
  WarningCapture warnings;
  ops_.rename_errors = {EBUSY, EBUSY, EBUSY, EBUSY};
  ASSERT_OK(write("a.md", "content"));
  EXPECT_EQ(read("a.md"), "content");
  EXPECT_EQ(ops_.waits,
            (std::vector<milliseconds>{milliseconds(25), milliseconds(50), milliseconds(100), milliseconds(200)}));
  const std::string target = (root_ / "a.md").string();
  std::vector<std::string> expected;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    expected.push_back(
        fmt::format("warning File lock encountered persisting to '{}' (attempt {}/5), retrying in {}ms...", target,
                    attempt, 25 << (attempt - 1)));
  }
  EXPECT_EQ(warnings.lines(), expected);
}

TEST_F(FileWriterTest, PersistentLockErrorFailsAfterTheSixthTry) {
  scratch_.write("p/a.md", "old");
  ops_.rename_errors = {EACCES, EPERM, EAGAIN, ETXTBSY, EBUSY, EBUSY, EBUSY};
  EXPECT_ERROR(write("a.md", "new"), ErrorCode::IoError,
               fmt::format("Failed to atomically persist temporary file to '{}': Device or resource busy",
                           (root_ / "a.md").string()));
  EXPECT_EQ(ops_.rename_calls, 6);
  EXPECT_EQ(ops_.waits.size(), 5u);
  EXPECT_EQ(ops_.waits.back(), milliseconds(400));
  EXPECT_EQ(read("a.md"), "old");
  EXPECT_TRUE(leftover_temp_files(root_).empty());
}

TEST_F(FileWriterTest, OtherRenameErrorsFailAtOnceWithoutWarning) {
  for (const int error : {EXDEV, ENOENT}) {
    WarningCapture warnings;
    ops_.rename_errors = {error};
    ops_.rename_calls = 0;
    ops_.waits.clear();
    const auto result = write("a.md", "new");
    EXPECT_ERROR(result, ErrorCode::IoError,
                 fmt::format("Failed to atomically persist temporary file to '{}': {}", (root_ / "a.md").string(),
                             std::error_code(error, std::system_category()).message()));
    EXPECT_EQ(ops_.rename_calls, 1);
    EXPECT_TRUE(ops_.waits.empty());
    EXPECT_TRUE(warnings.lines().empty());
    EXPECT_FALSE(fs::exists(root_ / "a.md"));
    EXPECT_TRUE(leftover_temp_files(root_).empty());
  }
}

TEST_F(FileWriterTest, ReadBackGetsTheRootAndNormalisedPathAndItsResultIsReturned) {
  struct ReadBack {
    fs::path root;
    std::string relative;
    std::string content;
  };
  const auto reader = [](const fs::path& root, const std::string& relative) -> Result<ReadBack> {
    std::ifstream in(root / relative);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadBack{root, relative, content};
  };
  const ReadBack back = ASSERT_OK(write_file_atomically(root_, "docs\\b.md", "body", reader, ops_));
  EXPECT_EQ(back.root, root_);
  EXPECT_EQ(back.relative, "docs/b.md");
  EXPECT_EQ(back.content, "body");
}

TEST_F(FileWriterTest, ReadBackErrorBecomesTheWriteErrorButTheFileStays) {
  const auto binary_refusal = [](const fs::path&, const std::string& relative) -> Result<int> {
    return fail(ErrorCode::UnsupportedFormat, "File '" + relative + "' contains binary content");
  };
  EXPECT_ERROR(write_file_atomically(root_, "bin.dat", std::string("\0\1\2", 3), binary_refusal, ops_),
               ErrorCode::UnsupportedFormat, "File 'bin.dat' contains binary content");
  EXPECT_EQ(read("bin.dat"), std::string("\0\1\2", 3));
}

class SafeDeleteTest : public FileWriterTest {};

TEST_F(SafeDeleteTest, DeletesAFile) {
  scratch_.write("p/docs/a.md", "x");
  ASSERT_OK(delete_file_safely(root_, "docs//a.md", ops_));
  EXPECT_FALSE(fs::exists(root_ / "docs/a.md"));
  EXPECT_TRUE(fs::exists(root_ / "docs"));
}

TEST_F(SafeDeleteTest, MissingFileAndFolderAreRefused) {
  fs::create_directories(root_ / "docs");
  EXPECT_ERROR(delete_file_safely(root_, "./docs/missing.md", ops_), ErrorCode::NotFound,
               "Context file to delete not found: 'docs/missing.md'");
  EXPECT_ERROR(delete_file_safely(root_, "docs/", ops_), ErrorCode::ValidationError,
               "Target path is a directory; safe file delete only deletes files: 'docs'");
  EXPECT_TRUE(fs::exists(root_ / "docs"));
}

TEST_F(SafeDeleteTest, EscapingPathDeletesNothing) {
  const auto outside = scratch_.write("outside.md", "keep");
  EXPECT_ERROR_CODE(delete_file_safely(root_, "../outside.md", ops_), ErrorCode::SecurityViolation);
  fs::create_directory_symlink(scratch_.path(), root_ / "up");
  EXPECT_ERROR_CODE(delete_file_safely(root_, "up/outside.md", ops_), ErrorCode::SecurityViolation);
  EXPECT_TRUE(fs::exists(outside));
}

// A link inside the project is the entry the user named: removing it must leave the file
// it points to alone.
TEST_F(SafeDeleteTest, ALinkIsDeletedItselfNotTheFileItPointsTo) {
  const auto real = scratch_.write("p/docs/real.md", "keep");
  fs::create_symlink(real, root_ / "alias.md");
  fs::create_directory_symlink(root_ / "docs", root_ / "docs_link");
  fs::create_symlink(real, root_ / "docs/alias2.md");

  ASSERT_OK(delete_file_safely(root_, "alias.md", ops_));
  EXPECT_FALSE(fs::is_symlink(root_ / "alias.md"));
  // Through a linked folder, the link it holds is removed.
  ASSERT_OK(delete_file_safely(root_, "docs_link/alias2.md", ops_));
  EXPECT_FALSE(fs::is_symlink(root_ / "docs/alias2.md"));
  // Named by its absolute path.
  fs::create_symlink(real, root_ / "alias3.md");
  ASSERT_OK(delete_file_safely(root_, (root_ / "alias3.md").string(), ops_));
  EXPECT_FALSE(fs::is_symlink(root_ / "alias3.md"));
  EXPECT_EQ(read("docs/real.md"), "keep");
}

// A link whose folder lies outside the project must not be unlinked, even when it points back
// inside.
TEST_F(SafeDeleteTest, LinkInAnOutsideFolderIsNotUnlinked) {
  const auto real = scratch_.write("p/real.md", "keep");
  fs::create_directories(scratch_.path() / "outside");
  fs::create_symlink(real, scratch_.path() / "outside/back.md");
  fs::create_directory_symlink(scratch_.path() / "outside", root_ / "out");
  EXPECT_ERROR(delete_file_safely(root_, "out/back.md", ops_), ErrorCode::SecurityViolation,
               fmt::format("Resolved ancestor directory '{}' escapes project root '{}'",
                           (scratch_.path() / "outside").string(), root_.string()));
  EXPECT_TRUE(fs::is_symlink(scratch_.path() / "outside/back.md"));
  EXPECT_TRUE(fs::exists(real));
}

TEST_F(SafeDeleteTest, LockErrorsAreRetriedAndOtherErrorsFailAtOnce) {
  WarningCapture warnings;
  const auto path = scratch_.write("p/a.md", "x");
  ops_.remove_errors = {EBUSY, EBUSY};
  ASSERT_OK(delete_file_safely(root_, "a.md", ops_));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ops_.waits, (std::vector<milliseconds>{milliseconds(25), milliseconds(50)}));
  ASSERT_EQ(warnings.lines().size(), 2u);
  EXPECT_EQ(
      warnings.lines()[1],
      fmt::format("warning File lock encountered deleting '{}' (attempt 2/5), retrying in 50ms...", path.string()));

  scratch_.write("p/b.md", "x");
  ops_.remove_errors = {EROFS};
  EXPECT_ERROR(delete_file_safely(root_, "b.md", ops_), ErrorCode::IoError,
               fmt::format("Failed to delete file '{}' from disk: Read-only file system", (root_ / "b.md").string()));
  EXPECT_EQ(ops_.waits.size(), 2u);
}

}  // namespace
}  // namespace mq::domain
