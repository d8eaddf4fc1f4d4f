/*
 * Copies single files, snippets and whole folders through ContextService and checks what reaches
 * the disk, the tracked files, the recorded file states and the history. The fixture keeps the
 * database and the project folders in one temporary folder and gives the container file operations
 * with hooks, so a test can write to a target while a copy is under way. Tests call copy() or
 * copy_folder() and then look at each of those places separately, because one can be right while
 * another is wrong. The last tests cover the insight paths and two devices that exchange copied
 * files.
 */
#include "core/service/context/context_service.h"

#include "core/model/file_state.h"
#include "core/model/json_reader.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/content_hash.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/hookable_file_ops.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"
#include "support/working_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::CopyMode;
using model::CopyStatus;
using storage::Database;
using Strings = std::vector<std::string>;

using testing::WorkingFolder;

// Two projects with folders (source and target) and a cloud-only one.
class ContextCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    source_id_ = add_project(dir_.path() / "source");
    target_id_ = add_project(dir_.path() / "target");
    cloud_id_ = add_project(std::nullopt);
  }

  // Writes the row straight through the repository, so the container's registration is not
  // involved. Without a folder local_path stays unset, which is what makes a project cloud-only in
  // these tests.
  std::string add_project(std::optional<fs::path> folder) {
    model::Project project;
    project.id = util::new_uuid_v4();
    if (folder) {
      fs::create_directories(*folder);
      project.local_path = folder->string();
    }
    project.created_at = project.updated_at = util::now_utc();
    // A non-fatal check, because GoogleTest's fatal ones return without a value and this function
    // has to return the id.
    EXPECT_OK(container_.with_database([&](Database& d) { return storage::ProjectRepository::insert(d, project); }));
    return project.id;
  }

  Strings tracked(const std::string& project_id) {
    const auto rows = container_
                          .with_database([&](Database& d) {
                            return storage::TrackedContextRepository::list_for_project(d, project_id);
                          })
                          .value();
    Strings paths;
    for (const auto& row : rows) paths.push_back(row.relative_path);
    return paths;
  }
  std::optional<model::FileState> state(const std::string& project_id, const std::string& path) {
    return container_
        .with_database([&](Database& d) { return storage::FileStateRepository::find(d, project_id, path); })
        .value();
  }
  // The newest entry comes first, so front() is the copy just made. Because of the limit of 50,
  // comparing two sizes is meaningful as long as a test stays below that many entries.
  std::vector<model::SyncActivity> activities() {
    return container_.with_database([](Database& d) { return storage::SyncActivityRepository::list_recent(d, 50); })
        .value();
  }

  // Names no expected hash, so an overwrite made through this helper is not tied to a text shown
  // earlier. The collision test calls the service itself for that reason.
  Result<model::ResourceCopyResult> copy(const std::string& project_id, std::optional<std::string> source,
                                         const std::string& destination, std::optional<std::string> snippet,
                                         CopyMode mode) {
    return ContextService::copy_context_resource(container_, project_id, source, destination, snippet, mode);
  }
  Result<model::FolderCopyResult> copy_folder(const std::string& folder, std::optional<std::string> target_id,
                                              std::optional<std::string> target_path,
                                              std::optional<std::string> target_folder, bool overwrite) {
    return ContextService::copy_context_folder(container_, source_id_, folder, target_id, target_path, target_folder,
                                               overwrite);
  }

  std::string read(const std::string& relative) { return dir_.read(relative); }
  // The conflict copies in a folder below the scratch folder: name -> text.
  std::map<std::string, std::string> conflict_copies_in(const std::string& folder) {
    std::map<std::string, std::string> found;
    // With an error code the iterator of a missing folder is simply at its end, so the result is
    // an empty map instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_.path() / folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".conflict-") != std::string::npos) found.emplace(name, read(folder + "/" + name));
    }
    return found;
  }

  static CoreServiceContainer make_container(const fs::path& data_dir,
                                             std::shared_ptr<testing::HookableFileOps> writer_ops) {
    CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
    // The fixture keeps its own shared pointer, so hooks set later through writer_ops_ reach the
    // object handed to the container.
    parts.file_ops = std::move(writer_ops);
    return CoreServiceContainer::create({data_dir / "marrowquill.db", util::new_uuid_v4()}, std::move(parts)).value();
  }

  // Declared first, so it is destroyed last: the container, whose database file lies inside, is
  // gone before the folder. The container's initialiser also reads this member and writer_ops_, so
  // both have to stay above it.
  testing::TempDir dir_;
  // The copies' file calls: a test puts a user's save into the instant between a copy's look
  // at its target and its write.
  std::shared_ptr<testing::HookableFileOps> writer_ops_ = std::make_shared<testing::HookableFileOps>();
  CoreServiceContainer container_ = make_container(dir_.path(), writer_ops_);
  std::string source_id_;
  std::string target_id_;
  std::string cloud_id_;
};

TEST_F(ContextCopy, EachModeTreatsAnExistingDestinationItsOwnWay) {
  struct Row {
    const char* name;
    CopyMode mode;
    bool existing;
    CopyStatus status;
    const char* on_disk;
    const char* summary;
  };
  // Appending separates the texts with one blank line: "mine" has no newline at its end, so two
  // are added before "# Source\n". The collision row has no summary because nothing may be logged
  // for it, and the loop moves on before that comparison.
  const Row rows[] = {
      {"create_new onto nothing", CopyMode::CreateNew, false, CopyStatus::Success, "# Source\n",
       "Copied context file from 'AGENTS.md' to 'docs/AGENTS.md'"},
      {"create_new onto a file", CopyMode::CreateNew, true, CopyStatus::CollisionDetected, "mine", nullptr},
      {"overwrite", CopyMode::Overwrite, true, CopyStatus::Success, "# Source\n",
       "Overwrote context file 'docs/AGENTS.md' from 'AGENTS.md'"},
      {"append", CopyMode::Append, true, CopyStatus::Success, "mine\n\n# Source\n",
       "Appended context from 'AGENTS.md' to 'docs/AGENTS.md'"},
  };
  dir_.write("source/AGENTS.md", "# Source\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the file but not the database, so the destination stays tracked from row to row; the
    // check after the loop relies on that.
    fs::remove_all(dir_.path() / "source/docs");
    if (row.existing) dir_.write("source/docs/AGENTS.md", "mine");
    const auto before = activities().size();

    // Both paths are untidy: "./AGENTS.md" has to come back as "AGENTS.md", and " docs//AGENTS.md
    // " loses its outer spaces and the doubled slash.
    const auto result = ASSERT_OK(copy(source_id_, "./AGENTS.md", " docs//AGENTS.md ", std::nullopt, row.mode));
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.source_path, "AGENTS.md");
    EXPECT_EQ(result.destination_path, "docs/AGENTS.md");
    EXPECT_EQ(read("source/docs/AGENTS.md"), row.on_disk);
    if (row.status == CopyStatus::CollisionDetected) {
      EXPECT_EQ(result.existing_content, "mine");
      EXPECT_EQ(result.created_file, std::nullopt);
      EXPECT_EQ(result.message, "Destination file already exists on disk");
      EXPECT_EQ(activities().size(), before);
      continue;
    }
    ASSERT_TRUE(result.created_file.has_value());
    EXPECT_EQ(result.created_file->content, row.on_disk);
    EXPECT_EQ(result.existing_content, std::nullopt);
    // The hash covers the whole file after the copy, so for an append it includes the old text
    // "mine".
    EXPECT_EQ(state(source_id_, "docs/AGENTS.md")->current_local_hash, util::compute_content_hash(row.on_disk));
    ASSERT_EQ(activities().size(), before + 1);
    EXPECT_EQ(activities().front().summary, row.summary);
    EXPECT_EQ(activities().front().project_id, source_id_);
  }
  // Enrolled once, however often it was written.
  EXPECT_EQ(tracked(source_id_), (Strings{"docs/AGENTS.md"}));
}

// The collision view shows the destination's text; "Overwrite Destination" then names the text
// it showed (the hash the collision answer carries), and replaces only that one: a save made
// while the view was open stays, and the copy says so. Fault: the overwrite was guarded only by
// the hash read at the click, so that save was replaced and kept nowhere.
TEST_F(ContextCopy, AnOverwriteAfterACollisionReplacesOnlyTheTextTheCollisionShowed) {
  // The destination is the text given to the copy, while on_disk names the same file relative to
  // the temporary folder, for writing and reading it here.
  struct Row {
    const char* name;
    std::string destination;
    std::string on_disk;
  };
  const Row rows[] = {
      {"in the project", "docs/AGENTS.md", "source/docs/AGENTS.md"},
      {"anywhere", (dir_.path() / "elsewhere/AGENTS.md").string(), "elsewhere/AGENTS.md"},
  };
  dir_.write("source/AGENTS.md", "# Source\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each turn writes "mine" again first, so the refused turn leaves nothing that the accepted
    // one depends on.
    for (const bool saved_meanwhile : {true, false}) {
      dir_.write(row.on_disk, "mine");
      const auto shown = ASSERT_OK(copy(source_id_, "AGENTS.md", row.destination, std::nullopt, CopyMode::CreateNew));
      ASSERT_EQ(shown.status, CopyStatus::CollisionDetected);
      EXPECT_EQ(shown.existing_hash, util::compute_content_hash("mine"));
      if (saved_meanwhile) dir_.write(row.on_disk, "mine, saved while the collision was shown");

      // The hash names "mine". In the first turn the disk already holds the longer text, the
      // hashes differ and the overwrite ends in a conflict; in the second they match and it goes
      // through.
      const auto overwrite = ContextService::copy_context_resource(
          container_, source_id_, "AGENTS.md", row.destination, std::nullopt, CopyMode::Overwrite, shown.existing_hash);

      if (!saved_meanwhile) {
        EXPECT_OK(overwrite);
        EXPECT_EQ(read(row.on_disk), "# Source\n");
        continue;
      }
      EXPECT_ERROR_CODE(overwrite, ErrorCode::ConflictError);
      EXPECT_EQ(read(row.on_disk), "mine, saved while the collision was shown");
    }
  }
}

TEST_F(ContextCopy, ASnippetIsWrittenEvenBesideASourceAndItsDetailsAreLogged) {
  dir_.write("source/AGENTS.md", "# Source\n");
  // The snippet wins over the source named beside it and keeps its outer spaces and newline. As
  // CLAUDE.md does not exist yet, the overwrite is logged as a creation.
  const auto result = ASSERT_OK(copy(source_id_, "AGENTS.md", "CLAUDE.md", "  from the page \n", CopyMode::Overwrite));
  EXPECT_EQ(read("source/CLAUDE.md"), "  from the page \n");
  EXPECT_EQ(result.message, "Context file copied and enrolled successfully");
  const auto logged = activities().front();
  EXPECT_EQ(logged.summary, "Created context file 'CLAUDE.md' from snippet");
  // Compared as exact text, so the keys must stay in alphabetical order without spaces. 17 is the
  // byte count of the snippet: 2 spaces, 13 characters, 1 space and 1 newline. The doubled braces
  // are how fmt writes a single one.
  EXPECT_EQ(logged.details_json,
            fmt::format(R"({{"bytesWritten":17,"contentHash":"{}","destinationPath":"CLAUDE.md","mode":"overwrite",)"
                        R"("sourcePath":"AGENTS.md"}})",
                        util::compute_content_hash("  from the page \n")));

  ASSERT_OK(copy(source_id_, std::nullopt, "CLAUDE.md", "more", CopyMode::Append));
  // The file already ends in a newline, so one more is enough for the blank line, and "more" gets
  // the final newline it lacks.
  EXPECT_EQ(read("source/CLAUDE.md"), "  from the page \n\nmore\n");
  EXPECT_EQ(activities().front().summary, "Appended context snippet to 'CLAUDE.md'");
}

TEST_F(ContextCopy, AnAbsoluteDestinationIsWrittenAnywhereButEnrolledNowhere) {
  const fs::path elsewhere = dir_.path() / "elsewhere/new/notes.md";
  const auto result = ASSERT_OK(copy(source_id_, std::nullopt, elsewhere.string(), "hello", CopyMode::CreateNew));
  EXPECT_EQ(result.destination_path, elsewhere.string());
  EXPECT_EQ(read("elsewhere/new/notes.md"), "hello");
  // The folder lies in no project, so the file gets no row, not even in the project that asked for
  // the copy.
  EXPECT_TRUE(tracked(source_id_).empty());

  // A cloud-only project can only write a snippet to an absolute path.
  const fs::path cloud_file = dir_.path() / "elsewhere/cloud.md";
  ASSERT_OK(copy(cloud_id_, std::nullopt, cloud_file.string(), "from cloud", CopyMode::CreateNew));
  EXPECT_EQ(read("elsewhere/cloud.md"), "from cloud");
  EXPECT_ERROR(
      copy(cloud_id_, "AGENTS.md", (dir_.path() / "elsewhere/x.md").string(), std::nullopt, CopyMode::CreateNew),
      ErrorCode::ValidationError, "Cannot copy context file for cloud-only project without file content");
  EXPECT_ERROR(copy(cloud_id_, std::nullopt, "AGENTS.md", "x", CopyMode::CreateNew), ErrorCode::ValidationError,
               "Cannot copy context file using a relative path for a cloud-only project. Please specify an absolute "
               "destination path or browse to a local folder.");
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere/x.md"));
  EXPECT_FALSE(fs::exists("AGENTS.md"));
}

// The page offers the other registered projects as destinations by their folders: a copy
// written there is that project's file, tracked there (also when the path is named through a
// link to the folder), and the answer says whether anything tracks the copy.
TEST_F(ContextCopy, AnAbsoluteDestinationInAnotherProjectsFolderIsEnrolledThere) {
  dir_.write("source/AGENTS.md", "# Source\n");
  // Makes the folder reachable under a second name. The project has to be found from the resolved
  // location: target-link/.agents/AGENTS.md becomes .agents/AGENTS.md of the target project.
  fs::create_directory_symlink(dir_.path() / "target", dir_.path() / "target-link");
  const fs::path into_target = dir_.path() / "target-link/.agents/AGENTS.md";
  const auto copied = ASSERT_OK(copy(source_id_, "AGENTS.md", into_target.string(), std::nullopt, CopyMode::CreateNew));
  EXPECT_EQ(copied.status, CopyStatus::Success);
  EXPECT_EQ(copied.message, "Context file copied and enrolled successfully");
  EXPECT_TRUE(copied.tracked);
  EXPECT_EQ(read("target/.agents/AGENTS.md"), "# Source\n");
  EXPECT_EQ(tracked(target_id_), Strings{".agents/AGENTS.md"});
  EXPECT_EQ(state(target_id_, ".agents/AGENTS.md")->current_local_hash, util::compute_content_hash("# Source\n"));
  EXPECT_TRUE(tracked(source_id_).empty());

  const auto outside = ASSERT_OK(
      copy(source_id_, "AGENTS.md", (dir_.path() / "elsewhere/AGENTS.md").string(), std::nullopt, CopyMode::CreateNew));
  EXPECT_EQ(outside.message, "Context file copied; no registered project holds it, so Marrowquill does not track it");
  // The page tells the user from this flag, never from the wording.
  EXPECT_FALSE(outside.tracked);
  EXPECT_EQ(tracked(target_id_), Strings{".agents/AGENTS.md"});
}

TEST_F(ContextCopy, RefusedDestinationsAndSourcesWriteNothing) {
  testing::TempDir outside;
  // The link makes out/x.md look like a path inside the project while it leads to another folder;
  // a check of the text alone would let it pass.
  fs::create_directory_symlink(outside.path(), dir_.path() / "source/out");
  // The length is given because the bytes contain NULs, and a string built from the plain literal
  // would end at the first one.
  dir_.write("source/logo.md", std::string("\x89PNG\0\0", 6));
  struct Row {
    const char* name;
    std::optional<std::string> source;
    std::string destination;
    std::optional<std::string> snippet;
    ErrorCode code;
  };
  // The secret name and the binary source appear twice, once with a relative and once with an
  // absolute destination, because both kinds of destination must refuse them alike.
  const Row rows[] = {
      {"blank destination", std::nullopt, "  ", "x", ErrorCode::ValidationError},
      {"escape", std::nullopt, "../escaped.md", "x", ErrorCode::SecurityViolation},
      {"through a link out of the project", std::nullopt, "out/x.md", "x", ErrorCode::SecurityViolation},
      {"secret name", std::nullopt, "config/.env", "x", ErrorCode::SecurityViolation},
      {"absolute secret", std::nullopt, (dir_.path() / "abs/.env").string(), "x", ErrorCode::SecurityViolation},
      {"dependency folder", std::nullopt, "node_modules/x.md", "x", ErrorCode::SecurityViolation},
      {"no content", std::nullopt, "x.md", std::nullopt, ErrorCode::ValidationError},
      {"binary source", "logo.md", "x.md", std::nullopt, ErrorCode::UnsupportedFormat},
      {"binary source to an absolute path", "logo.md", (dir_.path() / "abs/x.md").string(), std::nullopt,
       ErrorCode::UnsupportedFormat},
      {"missing source", "missing.md", "x.md", std::nullopt, ErrorCode::NotFound},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // With overwrite an existing file is no obstacle, so none of the refusals can come from a
    // destination that is already there.
    EXPECT_ERROR_CODE(copy(source_id_, row.source, row.destination, row.snippet, CopyMode::Overwrite), row.code);
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped.md"));
  // The parent folder is missing too, which shows that no folder is created ahead of the checks.
  EXPECT_FALSE(fs::exists(dir_.path() / "abs"));
  EXPECT_FALSE(fs::exists(dir_.path() / "source/x.md"));
  EXPECT_TRUE(activities().empty());
}

// A save the user makes while a copy writes its target is never lost: the copy replaces only
// the version it looked at and writes a new file only while the name is free. A create_new copy
// then shows the collision, any other single copy is refused, and a folder copy names the file
// it left alone.
TEST_F(ContextCopy, ASaveThatLandsWhileTheCopyWritesIsWhatStays) {
  struct Row {
    const char* name;
    bool folder_copy;
    CopyMode mode;                      // a folder copy overwrites unless the mode is create_new
    std::optional<std::string> before;  // the target's text when the copy looks; none: no file
  };
  const Row rows[] = {
      {"overwrite", false, CopyMode::Overwrite, "mine"},
      {"append", false, CopyMode::Append, "mine"},
      {"overwrite onto nothing", false, CopyMode::Overwrite, std::nullopt},
      {"create_new onto nothing", false, CopyMode::CreateNew, std::nullopt},
      {"folder, overwrite", true, CopyMode::Overwrite, "mine"},
      {"folder, new file", true, CopyMode::CreateNew, std::nullopt},
  };
  dir_.write("source/.agents/AGENTS.md", "# Source\n");
  // Untouched by the hook, this file shows that a folder copy goes on after it has left the
  // contested one alone.
  dir_.write("source/.agents/other.md", "other");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_.path() / "target/.agents");
    if (row.before) dir_.write("target/.agents/AGENTS.md", *row.before);
    // Stands for the user's save: it lands after the copy has looked at the target and before the
    // write is finished. In a folder copy a repeated call does no harm, since it writes the same
    // text.
    writer_ops_->before_sync = [&] { dir_.write("target/.agents/AGENTS.md", "theirs"); };
    if (row.folder_copy) {
      const auto copied =
          ASSERT_OK(copy_folder(".agents", target_id_, std::nullopt, std::nullopt, row.mode != CopyMode::CreateNew));
      EXPECT_EQ(copied.skipped_files, Strings{".agents/AGENTS.md"});
      EXPECT_EQ(copied.copied_files, Strings{".agents/other.md"});
      EXPECT_EQ(read("target/.agents/other.md"), "other");
    } else {
      const auto copied = copy(target_id_, std::nullopt, ".agents/AGENTS.md", "copied", row.mode);
      // A create_new copy can still answer with a collision, and it must show the text that is
      // there now, "theirs". The other modes have no such answer and end in a conflict error.
      if (row.mode == CopyMode::CreateNew) {
        ASSERT_OK(copied);
        EXPECT_EQ(copied->status, CopyStatus::CollisionDetected);
        EXPECT_EQ(copied->existing_content, "theirs");
      } else {
        EXPECT_ERROR_CODE(copied, ErrorCode::ConflictError);
      }
    }
    writer_ops_->before_sync = nullptr;
    EXPECT_EQ(read("target/.agents/AGENTS.md"), "theirs");
    // Nothing the copy wrote counts as the file's local version.
    const auto recorded = state(target_id_, ".agents/AGENTS.md");
    // Both outcomes are accepted, a missing row or one with another hash; a row with the copy's
    // hash would claim a text that is not on disk.
    if (recorded) {
      EXPECT_NE(recorded->current_local_hash, util::compute_content_hash("copied"));
    }
  }
  EXPECT_TRUE(conflict_copies_in("target/.agents").empty());
}

// Two saves during one copy: the newest stays under the name, the earlier one is kept beside
// it, tracked in the project that holds it and told in its history, whether the copy named the
// file by its path in the project or by an absolute path into the project's folder.
TEST_F(ContextCopy, AnEarlierSaveMetByACopyIsKeptAsAListedConflictCopy) {
  fs::create_directory_symlink(dir_.path() / "target", dir_.path() / "target-link");
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute destination" : "relative destination");
    fs::remove_all(dir_.path() / "target/docs");
    dir_.write("target/docs/notes.md", "mine");
    // The order of events: the copy looks at "mine", the first save lands before the sync, and the
    // second lands after the exchange. By then the copy has displaced the first save, so that text
    // needs a place of its own.
    writer_ops_->before_sync = [&] { dir_.write("target/docs/notes.md", "theirs, first"); };
    writer_ops_->after_exchange = [&] { dir_.write("target/docs/notes.md", "theirs, second"); };
    // ("target" itself is a build folder's name: the path goes through a link to it.)
    const std::string destination = absolute ? (dir_.path() / "target-link/docs/notes.md").string() : "docs/notes.md";
    // The absolute pass starts from the source project, yet the conflict copy is expected in the
    // target: the folder decides where it is tracked, not the project named in the call.
    const std::string& project = absolute ? source_id_ : target_id_;
    EXPECT_ERROR_CODE(copy(project, std::nullopt, destination, "copied", CopyMode::Overwrite),
                      ErrorCode::ConflictError);
    writer_ops_->before_sync = nullptr;
    writer_ops_->after_exchange = nullptr;

    EXPECT_EQ(read("target/docs/notes.md"), "theirs, second");
    const auto copies = conflict_copies_in("target/docs");
    ASSERT_EQ(copies.size(), 1u);
    const auto& [copy_name, kept] = *copies.begin();
    EXPECT_EQ(kept, "theirs, first");
    const std::string copy_path = "docs/" + copy_name;
    const auto listed = tracked(target_id_);
    // Searched rather than compared as a whole list, because rows from the first pass may still be
    // in the database during the second.
    EXPECT_NE(std::find(listed.begin(), listed.end(), copy_path), listed.end()) << copy_path;
    const auto history = activities();
    EXPECT_TRUE(std::any_of(history.begin(), history.end(), [&](const model::SyncActivity& activity) {
      return activity.project_id == target_id_ && activity.summary.contains(copy_path);
    })) << copy_path;
  }
}

// Only a text read whole can be copied or appended to: the reader hands back an oversized file
// without its content, and writing that empty text would replace the real one.
TEST_F(ContextCopy, AnOversizedFileIsNeitherCopiedNorAppendedTo) {
  // 2 MiB is 2,097,152 bytes, so this is one byte too many.
  const std::string big(2'097'153, 'x');
  dir_.write("source/big.md", big);
  dir_.write("source/small.md", "small");
  EXPECT_ERROR_CODE(copy(source_id_, "big.md", "copy.md", std::nullopt, CopyMode::Overwrite),
                    ErrorCode::ValidationError);
  // The refusal matters most for an append: with the content missing, the result would be little
  // more than "tail" in place of the big file.
  EXPECT_ERROR_CODE(copy(source_id_, std::nullopt, "big.md", "tail", CopyMode::Append), ErrorCode::ValidationError);
  EXPECT_EQ(read("source/big.md"), big);
  EXPECT_FALSE(fs::exists(dir_.path() / "source/copy.md"));

  // The same for an absolute destination, read as plain text.
  const fs::path absolute = dir_.path() / "elsewhere/big.md";
  dir_.write("elsewhere/big.md", big);
  // The absolute route reports a read failure instead of a validation error, so a caller cannot
  // treat the two codes as interchangeable.
  EXPECT_ERROR_CODE(copy(source_id_, "small.md", absolute.string(), std::nullopt, CopyMode::Append),
                    ErrorCode::IoError);
  EXPECT_EQ(read("elsewhere/big.md"), big);
}

TEST_F(ContextCopy, AFolderLandsUnderItsOwnOrTheGivenNameAndIsEnrolledInTheTarget) {
  dir_.write("source/.agents/AGENTS.md", "root");
  dir_.write("source/.agents/skills/x.md", "skill");
  // The secret file and the dependency folder below are left out silently: they appear neither
  // among the copied files nor among the skipped ones.
  dir_.write("source/.agents/.env", "KEY=1");
  dir_.write("source/.agents/node_modules/x.md", "vendored");
  dir_.write("target/.agents/AGENTS.md", "target's own");
  // Stands for a file that was synchronised before: base and local hash are equal. The overwrite
  // further down has to change the local one and keep the base.
  auto synced = ASSERT_OK(model::FileState::create(target_id_, ".agents/AGENTS.md", std::string(64, 'b'),
                                                   std::string(64, 'b'), "rev-1", util::now_utc()));
  ASSERT_OK(container_.with_database([&](Database& d) { return storage::FileStateRepository::upsert(d, synced); }));

  const auto kept = ASSERT_OK(copy_folder(".agents", target_id_, std::nullopt, std::nullopt, false));
  EXPECT_EQ(kept.copied_files, (Strings{".agents/skills/x.md"}));
  EXPECT_EQ(kept.skipped_files, (Strings{".agents/AGENTS.md"}));
  EXPECT_EQ(kept.files_copied, 1u);
  EXPECT_EQ(kept.files_skipped, 1u);
  EXPECT_EQ(kept.target_project_path, (dir_.path() / "target").string());
  EXPECT_EQ(read("target/.agents/AGENTS.md"), "target's own");
  EXPECT_FALSE(fs::exists(dir_.path() / "target/.agents/.env"));
  EXPECT_FALSE(fs::exists(dir_.path() / "target/.agents/node_modules"));

  // The spaces around the source and the slash at the end of the target are removed. A given
  // target folder replaces the source's name: .agents/skills/x.md lands as
  // docs/agents/skills/x.md.
  const auto moved = ASSERT_OK(copy_folder(" .agents ", target_id_, std::nullopt, "docs/agents/", true));
  EXPECT_EQ(moved.target_folder, "docs/agents");
  EXPECT_EQ(moved.copied_files, (Strings{"docs/agents/AGENTS.md", "docs/agents/skills/x.md"}));
  EXPECT_EQ(read("target/docs/agents/skills/x.md"), "skill");
  EXPECT_EQ(moved.message, "Successfully copied 2 context files");

  ASSERT_OK(copy_folder(".agents", target_id_, std::nullopt, std::nullopt, true));
  EXPECT_EQ(read("target/.agents/AGENTS.md"), "root");
  const auto overwritten = state(target_id_, ".agents/AGENTS.md").value();
  EXPECT_EQ(overwritten.current_local_hash, util::compute_content_hash("root"));
  // The base must survive. The local hash now differs from it, just as after an edit by the user;
  // a moved base would make the new text look already synchronised.
  EXPECT_EQ(overwritten.base_hash, synced.base_hash);
  // The list is the sum of the three copies: .agents/AGENTS.md was skipped by the first and is
  // here because the third one wrote it.
  EXPECT_EQ(tracked(target_id_),
            (Strings{".agents/AGENTS.md", ".agents/skills/x.md", "docs/agents/AGENTS.md", "docs/agents/skills/x.md"}));

  // The history entry belongs to the source project, while the files are tracked in the target.
  const auto logged = activities().front();
  EXPECT_EQ(logged.project_id, source_id_);
  EXPECT_EQ(logged.summary,
            fmt::format("Copied folder '.agents' (2 files) to '{}'", (dir_.path() / "target").string()));
  EXPECT_EQ(
      logged.details_json,
      fmt::format(
          R"({{"copiedFiles":[".agents/AGENTS.md",".agents/skills/x.md"],"filesCopied":2,)"
          R"("filesSkipped":0,"skipReasons":[],"skippedFiles":[],"sourceFolder":".agents","targetFolder":".agents",)"
          R"("targetProjectRoot":"{}"}})",
          (dir_.path() / "target").string()));
}

// A file that cannot be copied is left out with its reason and the others are copied: the
// result, the enrolment and the history all say the same.
TEST_F(ContextCopy, AFileThatCannotBeCopiedIsNamedWithItsReasonAndTheOthersAreCopied) {
  dir_.write("source/.agents/a.md", "a");
  dir_.write("source/.agents/b.png", std::string("\x89PNG\0\0", 6));
  dir_.write("source/.agents/c.md", "c");
  // In Latin-1 the byte E9 is a whole letter, but in UTF-8 it opens a three-byte sequence, and the
  // space after it breaks that.
  dir_.write("source/.agents/d.md", "caf\xe9 in Latin-1");
  // One byte above 2 MiB. The content is plain ASCII, so the size is the one reason to leave it
  // out.
  dir_.write("source/.agents/e.md", std::string(2'097'153, 'e'));
  dir_.write("source/.agents/f.md", "source's f");
  dir_.write("target/.agents/f.md", "target's f");

  const auto result = ASSERT_OK(copy_folder(".agents", target_id_, std::nullopt, std::nullopt, false));
  EXPECT_EQ(result.copied_files, (Strings{".agents/a.md", ".agents/c.md"}));
  EXPECT_EQ(result.files_copied, 2u);
  EXPECT_EQ(result.skipped_files, (Strings{".agents/b.png", ".agents/d.md", ".agents/e.md", ".agents/f.md"}));
  EXPECT_EQ(result.files_skipped, 4u);
  std::map<std::string, std::string> reasons;
  for (const auto& skipped : result.skip_reasons) reasons[skipped.relative_path] = skipped.reason;
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {".agents/b.png", "not a text file (binary or not UTF-8): only text is copied"},
                         {".agents/d.md", "not a text file (binary or not UTF-8): only text is copied"},
                         {".agents/e.md", "larger than 2 MiB: only smaller files are copied"},
                         {".agents/f.md", "a file already exists there; copy again with overwrite on to replace it"},
                     }));
  EXPECT_EQ(read("target/.agents/a.md"), "a");
  EXPECT_EQ(read("target/.agents/c.md"), "c");
  EXPECT_EQ(read("target/.agents/f.md"), "target's f");
  EXPECT_FALSE(fs::exists(dir_.path() / "target/.agents/b.png"));
  EXPECT_FALSE(fs::exists(dir_.path() / "target/.agents/e.md"));
  // f.md exists in the target folder but is not tracked, since this call did not write it.
  EXPECT_EQ(tracked(target_id_), (Strings{".agents/a.md", ".agents/c.md"}));

  ASSERT_EQ(activities().size(), 1u);
  const auto logged = activities().front();
  // The part after the semicolon appears because files were left out; the summary of a copy that
  // skipped nothing ends with the target path.
  EXPECT_EQ(logged.summary,
            fmt::format("Copied folder '.agents' (2 files) to '{}'; 4 not copied", (dir_.path() / "target").string()));
  const auto details = model::json::Json::parse(logged.details_json.value());
  ASSERT_EQ(details["skipReasons"].size(), 4u);
  EXPECT_EQ(details["skipReasons"][0]["relativePath"], ".agents/b.png");
  EXPECT_EQ(details["skipReasons"][0]["reason"], reasons[".agents/b.png"]);
}

// The page names the folders and the target path; a project without a folder has nothing to
// copy, and nothing is ever read from the working folder of the process in its place.
TEST_F(ContextCopy, PageNamedFoldersAreCheckedAndACloudOnlySourceIsRefused) {
  dir_.write("source/.agents/a.md", "a");
  dir_.write(".agents/planted.md", "from the working folder");
  // The working folder holds a .agents folder and, as "target", the target project's folder:
  // anything resolved against it would find them.
  WorkingFolder working(dir_.path());
  EXPECT_ERROR(ContextService::copy_context_folder(container_, cloud_id_, ".agents", target_id_, std::nullopt,
                                                   std::nullopt, true),
               ErrorCode::ValidationError,
               "Cannot copy a context folder from a cloud-only project without local folder");
  // The planted file would have arrived here if the working folder had taken the place of the
  // missing source folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "target/.agents"));

  struct Row {
    const char* name;
    std::string folder;
    std::optional<std::string> target_path;
    std::optional<std::string> target_folder;
    ErrorCode code;
  };
  // The relative target path "target" does exist below the working folder, so its refusal comes
  // from being relative, not from being absent. "../target" exists as well and is refused for
  // leaving the project.
  const Row rows[] = {
      {"source folder escapes", "../target", std::nullopt, std::nullopt, ErrorCode::SecurityViolation},
      {"blank source folder", "  ", std::nullopt, std::nullopt, ErrorCode::ValidationError},
      {"source folder is a file", ".agents/a.md", std::nullopt, std::nullopt, ErrorCode::ValidationError},
      {"missing source folder", "missing", std::nullopt, std::nullopt, ErrorCode::NotFound},
      {"target folder escapes", ".agents", std::nullopt, "../../outside", ErrorCode::SecurityViolation},
      {"relative target path", ".agents", "target", std::nullopt, ErrorCode::ValidationError},
      {"missing target path", ".agents", (dir_.path() / "nowhere").string(), std::nullopt, ErrorCode::ValidationError},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The target id is a usable one in each row, so a wrong path has to fail and may not fall back
    // to that project's folder.
    EXPECT_ERROR_CODE(copy_folder(row.folder, target_id_, row.target_path, row.target_folder, true), row.code);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "outside"));
  EXPECT_FALSE(fs::exists(dir_.path() / "nowhere"));
  EXPECT_FALSE(fs::exists(dir_.path() / "target/.agents"));
  EXPECT_TRUE(activities().empty());
  const std::string unknown = util::new_uuid_v4();
  // An unknown source is an error that names the id, whereas an unknown target falls back to the
  // source project, as the next test shows.
  EXPECT_ERROR(ContextService::copy_context_folder(container_, unknown, ".agents", std::nullopt, std::nullopt,
                                                   std::nullopt, false),
               ErrorCode::NotFound, fmt::format("Source project '{}' not found", unknown));
}

TEST_F(ContextCopy, TheTargetIsThePathThenTheProjectThenTheSourceItself) {
  dir_.write("source/.agents/a.md", "a");
  fs::create_directories(dir_.path() / "by-path");

  // A path wins over the id; the files are enrolled under the id passed.
  ASSERT_OK(copy_folder(".agents", target_id_, (dir_.path() / "by-path").string(), std::nullopt, false));
  EXPECT_EQ(read("by-path/.agents/a.md"), "a");
  EXPECT_FALSE(fs::exists(dir_.path() / "target/.agents"));

  // Only a path: written, enrolled nowhere.
  const fs::path second = dir_.path() / "second";
  fs::create_directories(second);
  ASSERT_OK(copy_folder(".agents", std::nullopt, second.string(), std::nullopt, false));
  EXPECT_EQ(read("second/.agents/a.md"), "a");

  // An id naming no project: into the source project's own folder, and no rows are written
  // under an id whose folder never received the files.
  const std::string unknown = util::new_uuid_v4();
  const auto self = ASSERT_OK(copy_folder(".agents", unknown, std::nullopt, "copy", false));
  EXPECT_EQ(self.target_project_path, (dir_.path() / "source").string());
  EXPECT_EQ(read("source/copy/a.md"), "a");
  EXPECT_TRUE(tracked(unknown).empty());
  EXPECT_TRUE(tracked(cloud_id_).empty());
  // A project without a folder behaves like an unknown one: the files go into the source project,
  // and neither a tracked row nor a file state appears under the cloud project's id.
  ASSERT_OK(copy_folder(".agents", cloud_id_, std::nullopt, "copy2", false));
  EXPECT_TRUE(tracked(cloud_id_).empty());
  EXPECT_EQ(state(cloud_id_, "copy2/a.md"), std::nullopt);
}

TEST_F(ContextCopy, InsightChecksEveryPageGivenPathBeforeReading) {
  dir_.write("source/.agents/skills/a/SKILL.md", "# Skill A\n");
  dir_.write("source/bad.md", "caf\xe9");
  dir_.write("source/node_modules/x.md", "vendored");
  // Opening a FIFO for reading normally waits for a writer, so a missing check would hang the test
  // rather than fail it.
  ASSERT_EQ(::mkfifo((dir_.path() / "source/pipe.md").c_str(), 0600), 0);
  const fs::path root = dir_.path() / "source";
  // Neither file exists on disk, so the related files must come from this list. The second entry
  // starts with "./" and has to come back without it.
  const std::vector<std::string> known{".agents/skills/b/SKILL.md", "./.agents/skills/c/SKILL.md"};

  const auto insight = ASSERT_OK(ContextService::get_context_insight(root, ".agents/skills/a/SKILL.md", known));
  EXPECT_EQ(insight.related_files, (Strings{".agents/skills/b/SKILL.md", ".agents/skills/c/SKILL.md"}));

  // Leaving the folder is a security error, while a dependency folder is a validation error here;
  // the copy calls answer SecurityViolation for both.
  EXPECT_ERROR_CODE(ContextService::get_context_insight(root, "../target/x.md", std::nullopt),
                    ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(ContextService::get_context_insight(root, "node_modules/x.md", std::nullopt),
                    ErrorCode::ValidationError);
  // The list is checked as well as the path: one entry that leaves the folder fails the whole
  // call, although the path itself is fine.
  EXPECT_ERROR_CODE(
      ContextService::get_context_insight(root, ".agents/skills/a/SKILL.md", std::vector<std::string>{"../../etc"}),
      ErrorCode::SecurityViolation);
  // Parentheses build 10,001 equal entries. Each is an ordinary relative path, so the length of
  // the list is what gets the call refused.
  EXPECT_ERROR_CODE(
      ContextService::get_context_insight(root, ".agents/skills/a/SKILL.md", std::vector<std::string>(10'001, "a.md")),
      ErrorCode::ValidationError);
  // The text ends in the middle of a UTF-8 sequence: E9 announces two more bytes that never come.
  EXPECT_ERROR(ContextService::get_context_insight(root, "bad.md", std::nullopt), ErrorCode::IoError,
               "Failed to read context file for insight: stream did not contain valid UTF-8");
  // A FIFO is refused at once instead of blocking the caller.
  EXPECT_ERROR_CODE(ContextService::get_context_insight(root, "pipe.md", std::nullopt), ErrorCode::IoError);
  EXPECT_ERROR_CODE(ContextService::get_context_insight(dir_.path() / "missing", "a.md", std::nullopt),
                    ErrorCode::ValidationError);
  // A relative folder is not taken against the working folder, even where that would find it.
  WorkingFolder working(dir_.path());
  EXPECT_ERROR(ContextService::get_context_insight("source", ".agents/skills/a/SKILL.md", std::nullopt),
               ErrorCode::ValidationError, "Project path must be an absolute path: 'source'");
}

// What the copies write into a project on one device reaches the other device with the next
// syncs, like any file the user wrote there.
TEST(ContextCopyAcrossDevices, CopiedFilesTravelThroughTheStore) {
  // The two devices share one in-memory store, so a file written on the first has to reach the
  // second through it.
  testing::TwoDeviceHarness devices(testing::SharedStore::InMemory);
  auto& a = devices.a();
  auto& b = devices.b();
  devices.start_with({{"AGENTS.md", "shared"}});

  const fs::path other = devices.root() / "other-project";
  fs::create_directories(other / ".agents/skills");
  { std::ofstream(other / ".agents/skills/review.md") << "review skill"; }
  model::Project source;
  source.id = util::new_uuid_v4();
  source.local_path = other.string();
  source.created_at = source.updated_at = util::now_utc();
  ASSERT_OK(a.core().with_database([&](Database& d) { return storage::ProjectRepository::insert(d, source); }));

  // Both copies run before the sync, so the one call of converge() has to carry a file from a
  // folder copy and one from a snippet.
  ASSERT_OK(ContextService::copy_context_folder(a.core(), source.id, ".agents", a.project_id, std::nullopt,
                                                std::nullopt, false));
  ASSERT_OK(ContextService::copy_context_resource(a.core(), a.project_id, std::nullopt, ".claude/notes.md", "remember",
                                                  CopyMode::CreateNew));
  devices.converge();
  EXPECT_EQ(b.read(".agents/skills/review.md"), "review skill");
  EXPECT_EQ(b.read(".claude/notes.md"), "remember");
  EXPECT_EQ(b.read("AGENTS.md"), "shared");
}

}  // namespace
}  // namespace mq::service
