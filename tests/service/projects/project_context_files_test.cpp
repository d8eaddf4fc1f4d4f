/*
 * Checks how a project's context files are read, written, deleted and kept as copies through
 * ContextService. The fixture joins a real scratch folder, a real database and in-memory stores,
 * so a test can prepare one of them, make a single service call and then look at the other two.
 * Hooks in the shared file operations let another program's write land in the middle of a call.
 * The closing tests run the same operations on two devices that meet in one store.
 */
#include "core/service/context/context_service.h"
#include "core/service/review/remote_preview.h"

#include "core/domain/file_writer.h"
#include "core/model/context_resource.h"
#include "core/model/file_state.h"
#include "core/model/pending_change.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/content_hash.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "fakes/in_memory_storage_provider.h"
#include "support/connection_rows.h"
#include "support/hookable_file_ops.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::RemoteIngestPolicy;
using storage::Database;
using Remotes = std::map<std::string, std::shared_ptr<testing::InMemoryRemote>>;

// Both projects carry this identity, and the in-memory remote files its content under it, so a
// file put there once can be read through the local project and the cloud-only one alike.
constexpr std::string_view kNotesKey = "github.com/acme/notes";

// A container whose GitHub connections are in-memory stores (one remote per connection id),
// with one active connection, a project with a folder and a cloud-only one, both under kNotesKey.
class ProjectContextFiles : public ::testing::Test {
 protected:
  // The connection row goes in first because both projects name its id. Project rows are inserted
  // straight through the repository, so the folder may be created after them.
  void SetUp() override {
    add_connection(connection_, true, "2026-01-01T00:00:00+00:00");
    local_id_ = add_project(folder().string(), connection_);
    cloud_id_ = add_project(std::nullopt, connection_);
    fs::create_directories(folder());
  }

  // Runs as the initializer of container_, so it may use dir_, remotes_ and writer_ops_, which are
  // declared above that member. The ids declared below it do not exist yet at this point.
  CoreServiceContainer make_container() {
    CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
    // The test keeps its own pointer to these operations, so a hook set later takes effect inside
    // a save that the container carries out.
    parts.file_ops = writer_ops_;
    // The lambda holds the shared map itself and looks the remote up when a store is built. Files
    // or failures a test sets after the container exists are therefore seen by the next store
    // opened for that connection id.
    parts.store_constructors.github = [remotes = remotes_](provider::GitHubClient, provider::StoreArguments arguments) {
      auto& remote = (*remotes)[arguments.connection_id];
      if (!remote) remote = std::make_shared<testing::InMemoryRemote>();
      return std::make_unique<testing::InMemoryStorageProvider>(remote);
    };
    return CoreServiceContainer::create({dir_.path() / "marrowquill.db", util::new_uuid_v4()}, std::move(parts))
        .value();
  }

  // Makes the slot on first use, just as the store constructor does. Whichever side asks first
  // creates the remote and the other finds the same one, so a test may fill it before anything
  // connects.
  testing::InMemoryRemote& remote(const std::string& connection_id) {
    auto& slot = (*remotes_)[connection_id];
    if (!slot) slot = std::make_shared<testing::InMemoryRemote>();
    return *slot;
  }

  template <typename Operation>
  auto db(Operation&& operation) {
    return container_.with_database(std::forward<Operation>(operation));
  }

  // Inserts the row directly, so a test can have two active connections at once. The time matters
  // there: of two active rows, the later one is what a retry picks.
  void add_connection(const std::string& id, bool active, std::string_view updated_at) {
    ASSERT_OK(db([&](Database& d) {
      return testing::insert_connection_row(d, id, model::ProviderType::GitHub, active, std::nullopt, updated_at);
    }));
  }

  // Without a local path the project is cloud-only. The identity is the same on each call, so
  // projects made here differ in id, folder and connection but share their remote files.
  std::string add_project(std::optional<std::string> local_path, std::optional<std::string> connection_id) {
    model::Project project;
    project.id = util::new_uuid_v4();
    project.canonical_identity = std::string(kNotesKey);
    project.local_path = std::move(local_path);
    project.storage_connection_id = std::move(connection_id);
    project.created_at = project.updated_at = util::now_utc();
    EXPECT_OK(db([&](Database& d) { return storage::ProjectRepository::insert(d, project); }));
    return project.id;
  }

  // Loads the whole row, changes one field and writes it back, so the folder and connection set up
  // earlier survive.
  void set_policy(const std::string& project_id, RemoteIngestPolicy policy) {
    auto project = container_.get_project(project_id).value();
    project.remote_ingest_policy = policy;
    ASSERT_OK(db([&](Database& d) { return storage::ProjectRepository::update(d, project); }));
  }

  // The hash of 64 'a' characters and the size of 1 match no content used here, so a later write
  // visibly replaces them. Being an upsert, it can be called for the same path on each row of a
  // table and swaps the metadata.
  void add_resource(const std::string& path, std::optional<std::string> metadata) {
    auto row = ASSERT_OK(model::ContextResource::create(local_id_, path, model::ContextResourceType::file(),
                                                        std::string(64, 'a'), 1, std::move(metadata)));
    ASSERT_OK(db([&](Database& d) { return storage::ContextResourceRepository::upsert(d, row); }));
  }

  // Two kinds of absence are kept apart: a database error makes value() fail the test, while a
  // missing row comes back as an empty optional that the test can compare.
  std::optional<model::ContextResource> resource(const std::string& path) {
    return db([&](Database& d) { return storage::ContextResourceRepository::find(d, local_id_, path); }).value();
  }
  std::optional<model::FileState> file_state(const std::string& path) {
    return db([&](Database& d) { return storage::FileStateRepository::find(d, local_id_, path); }).value();
  }
  // Keeps the order the repository returns, and AWriteEnrolsTheFileAndKeepsItsSynchronisedBase
  // compares the list with that order included.
  std::vector<std::string> tracked_paths() {
    const auto rows =
        db([&](Database& d) { return storage::TrackedContextRepository::list_for_project(d, local_id_); }).value();
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(row.relative_path);
    return paths;
  }
  bool is_tracked(const std::string& path) {
    const auto paths = tracked_paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  // The order counts here too: the delete test expects the older Create before the Delete queued
  // after it.
  std::vector<model::PendingChange> pending() {
    return db([&](Database& d) { return storage::PendingQueueRepository::list_for_project(d, local_id_); }).value();
  }

  fs::path folder() const { return dir_.path() / "project"; }
  // Goes to disk without the service, so no row learns of it. That makes it the stand for another
  // program's save, and a test that needs matching rows follows it with a service write.
  void write_local(const std::string& path, std::string_view content) { dir_.write("project/" + path, content); }
  // Fills the remote's map directly and opens no store, so connect_calls counts the service's own
  // connections alone.
  void put_remote(const std::string& path, std::string content) {
    remote(connection_).files[std::string(kNotesKey)][path] = std::move(content);
  }

  Result<model::ContextFileContent> read(const std::string& project_id, std::string_view path) {
    return ContextService::read_project_context_file(container_, project_id, path);
  }

  // The conflict copies in the project's root folder, by name.
  std::map<std::string, std::string> conflict_copies() const {
    // Looks at the root folder without descending and matches on the ".conflict-" part of the
    // name. A copy the editor names itself, such as AGENTS.my-copy.md, is not counted.
    std::map<std::string, std::string> copies;
    for (const auto& entry : fs::directory_iterator(folder())) {
      const std::string name = entry.path().filename().string();
      if (name.contains(".conflict-")) copies[name] = dir_.read("project/" + name);
    }
    return copies;
  }
  // The limit of 50 applies before the other statuses are dropped. The tests take front() as the
  // newest record and compare counts before and after a call, since records pile up within a test.
  std::vector<model::SyncActivity> conflict_activities() {
    auto rows =
        db([&](Database& d) { return storage::SyncActivityRepository::list_for_project(d, local_id_, 50); }).value();
    std::erase_if(rows, [](const auto& row) { return row.status != model::SyncActivityStatus::Conflict; });
    return rows;
  }

  // Declared first so that it is built before the container and destroyed after it: the database
  // file lives in this folder.
  testing::TempDir dir_;
  std::shared_ptr<Remotes> remotes_ = std::make_shared<Remotes>();
  std::shared_ptr<testing::HookableFileOps> writer_ops_ = std::make_shared<testing::HookableFileOps>();
  // Must stay below the three members that make_container reads, because members are initialized
  // in the order they are declared.
  CoreServiceContainer container_ = make_container();
  const std::string connection_ = util::new_uuid_v4();
  std::string local_id_;
  std::string cloud_id_;
};

// Where a read of a project's file is served from. A local answer carries the file's path on
// disk; one from the store has none.
TEST_F(ProjectContextFiles, ReadsTheCopyTheProjectStateCallsFor) {
  // The two copies hold different text, so the content alone shows which one was served.
  enum class From { Local, Remote };
  struct Row {
    const char* name;
    bool local_file;
    RemoteIngestPolicy policy;
    bool preview_row;
    bool store_reachable;
    From expected;
  };
  // Each row changes what the choice depends on: the local file, the policy, the preview marker
  // and the store. With the store down under the preview-only policy, the remote copy is
  // preferred, the connection fails, and "local text" is the answer instead of an error.
  const Row rows[] = {
      {"local copy wins by default", true, RemoteIngestPolicy::PromptAlways, false, true, From::Local},
      {"apply policy reads locally too", true, RemoteIngestPolicy::ApplyToLocal, false, true, From::Local},
      {"preview-only policy prefers the store", true, RemoteIngestPolicy::AppPreviewOnly, false, true, From::Remote},
      {"preview-only with the store down", true, RemoteIngestPolicy::AppPreviewOnly, false, false, From::Local},
      {"a preview row prefers the store", true, RemoteIngestPolicy::PromptAlways, true, true, From::Remote},
      {"no local file falls back to the store", false, RemoteIngestPolicy::PromptAlways, false, true, From::Remote},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts each row from an empty folder; otherwise the last row, which has no local file, would
    // find the one written for the row before it.
    fs::remove_all(folder());
    fs::create_directories(folder());
    if (row.local_file) write_local("AGENTS.md", "local text");
    put_remote("AGENTS.md", "remote text");
    set_policy(local_id_, row.policy);
    add_resource("AGENTS.md", row.preview_row ? std::optional<std::string>(R"({"preview":true})") : std::nullopt);
    // Assigned on each row, also with an empty value, so the failure set for the row with the
    // store down does not carry over to the next.
    remote(connection_).connect_failure =
        row.store_reachable ? std::nullopt : std::optional<AppError>(provider::provider_error("offline"));

    // The leading "./" has to be dropped before the lookup: the resource row, and with it the
    // preview marker, is stored under "AGENTS.md".
    const auto file = ASSERT_OK(read(local_id_, "./AGENTS.md"));
    EXPECT_EQ(file.relative_path, "AGENTS.md");
    if (row.expected == From::Local) {
      EXPECT_EQ(file.content, "local text");
      // Compared with the canonical path because the scratch folder may itself be reached through
      // a link.
      EXPECT_EQ(file.canonical_path, fs::canonical(folder() / "AGENTS.md").string());
    } else {
      EXPECT_EQ(file.content, "remote text");
      EXPECT_EQ(file.canonical_path, "");
    }
  }
}

// Reads through the cloud-only project, which has no folder, so the bytes can come from the store
// alone.
TEST_F(ProjectContextFiles, StoreCopiesAreDescribedFromTheirBytes) {
  struct Row {
    const char* name;
    // A std::string rather than a C string, since one row holds a NUL byte in the middle.
    std::string bytes;
    bool binary;
    std::string content;
  };
  // The explicit length 5 keeps "ab\0cd" whole; without it the string would end after "ab". In the
  // last row the single byte e9 becomes the three bytes of U+FFFD, so 5 stored bytes are shown as
  // 7.
  const Row rows[] = {
      {"text", "# Agents\nline two\n", false, "# Agents\nline two\n"},
      {"a NUL byte makes it binary", std::string("ab\0cd", 5), true, ""},
      {"invalid UTF-8 is shown with replacement characters", "caf\xe9!", false, "caf\xef\xbf\xbd!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    put_remote("AGENTS.md", row.bytes);
    const auto file = ASSERT_OK(read(cloud_id_, "AGENTS.md"));
    EXPECT_EQ(file.is_binary, row.binary);
    EXPECT_EQ(file.content, row.content);
    // Size and hash describe the stored bytes, not the shown text: the binary row reports 5 bytes
    // beside empty content, and the invalid UTF-8 row 5 bytes beside 7 shown.
    EXPECT_EQ(file.size_bytes, row.bytes.size());
    EXPECT_EQ(file.content_hash, util::compute_content_hash(row.bytes));
    EXPECT_FALSE(file.is_oversized);
    // A read from the store leaves both counts at zero, even for the row with two lines of text,
    // so zero here does not mean an empty file.
    EXPECT_EQ(file.line_count, 0u);
    EXPECT_EQ(file.char_count, 0u);
    EXPECT_EQ(file.canonical_path, "");
    EXPECT_EQ(file.resource_type, model::ContextResourceType::custom("agents.md"));
  }
}

TEST_F(ProjectContextFiles, AFolderAtTheLocalPathIsReadFromTheStoreAndABuildPathIsRefused) {
  // A directory takes the file's name, so the path exists on disk yet has no content to read.
  fs::create_directories(folder() / "AGENTS.md");
  put_remote("AGENTS.md", "remote text");
  EXPECT_EQ(ASSERT_OK(read(local_id_, "AGENTS.md")).content, "remote text");

  // The file exists both locally and in the store, so the refusal below can come from the path
  // alone and not from a missing copy.
  write_local("node_modules/pkg/AGENTS.md", "vendored");
  put_remote("node_modules/pkg/AGENTS.md", "remote vendored");
  // The read above has already connected, so the count is taken now. An unchanged count afterwards
  // shows that the path was refused before the store was contacted, not after a failed local read.
  const int connects = remote(connection_).connect_calls;
  EXPECT_ERROR_CODE(read(local_id_, "node_modules/pkg/AGENTS.md"), ErrorCode::ValidationError);
  EXPECT_EQ(remote(connection_).connect_calls, connects);

  // Leaving the project folder has its own error code, distinct from the ValidationError for a
  // path inside it that holds no context files.
  EXPECT_ERROR_CODE(read(local_id_, "../outside.md"), ErrorCode::SecurityViolation);
}

TEST_F(ProjectContextFiles, WithoutAnyStoreAMissingFileIsNotFound) {
  // Switches off the project's own connection as well as any other, so there is no store left to
  // fall back on.
  ASSERT_OK(db([&](Database& d) { return d.execute("UPDATE storage_connections SET is_active = 0"); }));
  EXPECT_ERROR(read(cloud_id_, "AGENTS.md"), ErrorCode::NotFound,
               "Context file 'AGENTS.md' could not be found locally or on remote");
  // An unknown project is told apart from a missing file: the code is the same, but the message
  // names the project.
  const std::string unknown = util::new_uuid_v4();
  EXPECT_ERROR(read(unknown, "AGENTS.md"), ErrorCode::NotFound, fmt::format("Project not found with ID '{}'", unknown));
}

TEST_F(ProjectContextFiles, AnInactiveOwnConnectionGivesWayToTheActiveOne) {
  const std::string inactive = util::new_uuid_v4();
  // The inactive row is dated February and the active one January, so picking the most recent row
  // without looking at the active flag would return "stale".
  add_connection(inactive, false, "2026-02-01T00:00:00+00:00");
  const std::string project = add_project(std::nullopt, inactive);
  remote(inactive).files[std::string(kNotesKey)]["AGENTS.md"] = "stale";
  put_remote("AGENTS.md", "current");
  EXPECT_EQ(ASSERT_OK(read(project, "AGENTS.md")).content, "current");
  // The inactive connection is passed over before any attempt, not tried first and then replaced.
  EXPECT_EQ(remote(inactive).connect_calls, 0);
}

// A store that refuses its credentials is tried once more through the active connection; any
// other failure is final at once.
TEST_F(ProjectContextFiles, ACredentialFailureIsRetriedOnceWithTheActiveConnection) {
  // Two active rows (written past the repository's one-active rule): the project's own, and
  // a newer one that the retry picks.
  const std::string newer = util::new_uuid_v4();
  // Dated March against January for the project's own connection, which makes it the one the retry
  // chooses.
  add_connection(newer, true, "2026-03-01T00:00:00+00:00");
  remote(connection_).connect_failure = provider::provider_error("GitHub token expired");
  remote(newer).files[std::string(kNotesKey)]["AGENTS.md"] = "through the newer connection";
  EXPECT_EQ(ASSERT_OK(read(cloud_id_, "AGENTS.md")).content, "through the newer connection");
  // One attempt each: the project's own connection comes first even though the other is newer, and
  // the retry goes to the other.
  EXPECT_EQ(remote(connection_).connect_calls, 1);
  EXPECT_EQ(remote(newer).connect_calls, 1);

  // The retry's outcome is final: no third attempt.
  remote(newer).connect_failure = AppError(ErrorCode::IoError, "authentication refused");
  EXPECT_ERROR(read(cloud_id_, "AGENTS.md"), ErrorCode::IoError, "authentication refused");
  // The second read starts again with the project's own connection, so both counts go from 1 to 2.
  // A third attempt would leave one of them at 3.
  EXPECT_EQ(remote(connection_).connect_calls, 2);
  EXPECT_EQ(remote(newer).connect_calls, 2);

  // Not found is not worth a retry, and says where the file was looked for, not the store's own text.
  remote(connection_).connect_failure.reset();
  EXPECT_ERROR(read(cloud_id_, "GEMINI.md"), ErrorCode::NotFound,
               "Context file 'GEMINI.md' could not be found locally or on remote");
  // The newer remote still holds its IoError, so a retry would have changed the error above as
  // well as raised this count.
  EXPECT_EQ(remote(newer).connect_calls, 2);
}

TEST_F(ProjectContextFiles, AWriteEnrolsTheFileAndKeepsItsSynchronisedBase) {
  add_resource("AGENTS.md", R"({"preview":true})");
  // Gives the file the state of one already synchronised: local and base hash are equal and a
  // revision is known. The hash of 64 'b' characters differs from that of either text written
  // below, so a changed base would show.
  auto synced = ASSERT_OK(model::FileState::create(local_id_, "AGENTS.md", std::string(64, 'b'), std::string(64, 'b'),
                                                   "rev-7", util::now_utc()));
  ASSERT_OK(db([&](Database& d) { return storage::FileStateRepository::upsert(d, synced); }));

  // Writes twice, because the second write meets the rows the first one left and has to keep the
  // base just the same.
  for (const char* text : {"first", "second edit"}) {
    ASSERT_OK(ContextService::write_project_context_file(container_, local_id_, "./AGENTS.md", text));
  }
  // The docs folder does not exist yet, so the write has to create it.
  ASSERT_OK(ContextService::write_project_context_file(container_, local_id_, "docs/new.md", "new"));

  EXPECT_EQ(dir_.read("project/AGENTS.md"), "second edit");
  const auto row = resource("AGENTS.md").value();
  EXPECT_EQ(row.content_hash, util::compute_content_hash("second edit"));
  // "second edit" is 6 + 1 + 4 = 11 bytes; the row held 1 before.
  EXPECT_EQ(row.size_bytes, 11);
  EXPECT_EQ(row.metadata_json, std::nullopt);  // the preview marker is gone
  EXPECT_EQ(row.resource_type, model::ContextResourceType::custom("agents.md"));
  EXPECT_EQ(tracked_paths(), (std::vector<std::string>{"AGENTS.md", "docs/new.md"}));

  const auto state = file_state("AGENTS.md").value();
  // The same id shows that the row was updated in place. The write moves the local hash alone;
  // base, revision and sync time still describe the last sync, and the gap between local and base
  // hash is what marks the file as edited.
  EXPECT_EQ(state.id, synced.id);
  EXPECT_EQ(state.current_local_hash, util::compute_content_hash("second edit"));
  EXPECT_EQ(state.base_hash, synced.base_hash);
  EXPECT_EQ(state.remote_version_id, "rev-7");
  EXPECT_EQ(state.last_sync_timestamp, synced.last_sync_timestamp);

  const auto fresh = file_state("docs/new.md").value();
  EXPECT_EQ(fresh.current_local_hash, util::compute_content_hash("new"));
  // A file that has never been synchronised has no base and no revision, which sets it apart from
  // an edited one.
  EXPECT_EQ(fresh.base_hash, std::nullopt);
  EXPECT_EQ(fresh.remote_version_id, std::nullopt);
}

TEST_F(ProjectContextFiles, RefusedWritesLeaveDiskAndRowsAlone) {
  testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), folder() / "out");
  // The text of this path stays inside the project, but the link leads out of it. The path has to
  // be resolved before it is judged; a check for ".." would let it through.
  EXPECT_ERROR_CODE(ContextService::write_project_context_file(container_, local_id_, "out/AGENTS.md", "x"),
                    ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(ContextService::write_project_context_file(container_, local_id_, "../AGENTS.md", "x"),
                    ErrorCode::SecurityViolation);
  // Git's own folder and dependency folders are no place for a context file: a hook written
  // there runs at the next git command.
  for (const char* path : {".git/hooks/post-checkout", "node_modules/pkg/AGENTS.md"}) {
    SCOPED_TRACE(path);
    EXPECT_ERROR_CODE(ContextService::write_project_context_file(container_, local_id_, path, "#!/bin/sh\n"),
                      ErrorCode::ValidationError);
  }
  // The refusal comes before parent folders are made, so not even an empty folder is left.
  EXPECT_FALSE(fs::exists(folder() / ".git"));
  EXPECT_FALSE(fs::exists(folder() / "node_modules"));
  EXPECT_ERROR(ContextService::write_project_context_file(container_, cloud_id_, "AGENTS.md", "x"),
               ErrorCode::ValidationError, "Cannot write context file for cloud-only project without local path");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // This is where "../AGENTS.md" would have landed, one level above the project folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "AGENTS.md"));
  EXPECT_TRUE(tracked_paths().empty());
  EXPECT_EQ(file_state("out/AGENTS.md"), std::nullopt);
}

TEST_F(ProjectContextFiles, ADeleteIsRecordedForTheNextSync) {
  write_local("AGENTS.md", "bye");
  ASSERT_OK(ContextService::write_project_context_file(container_, local_id_, "AGENTS.md", "bye"));
  // Makes the file look synchronised, with base equal to local and a revision, so the test can see
  // which of these fields the delete clears.
  auto state = file_state("AGENTS.md").value();
  state.base_hash = state.current_local_hash;
  state.remote_version_id = "rev-3";
  ASSERT_OK(db([&](Database& d) { return storage::FileStateRepository::upsert(d, state); }));
  // An older change is already queued for the same path. The delete must add its own entry behind
  // it and leave this one as it is.
  auto create =
      ASSERT_OK(model::PendingChange::create(local_id_, "AGENTS.md", model::ChangeType::Create, std::nullopt));
  ASSERT_OK(db([&](Database& d) { return storage::PendingQueueRepository::insert(d, create); }));

  ASSERT_OK(ContextService::delete_project_context_file(container_, local_id_, "AGENTS.md"));
  EXPECT_FALSE(fs::exists(folder() / "AGENTS.md"));
  EXPECT_EQ(resource("AGENTS.md"), std::nullopt);
  const auto after = file_state("AGENTS.md").value();
  // No local hash beside a base and a revision is how the row says that a file once synchronised
  // is now gone here. Clearing the base too would lose the record that there was ever a shared
  // copy.
  EXPECT_EQ(after.current_local_hash, std::nullopt);
  EXPECT_EQ(after.base_hash, state.base_hash);
  EXPECT_EQ(after.remote_version_id, "rev-3");
  const auto queue = pending();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].change_type, model::ChangeType::Create);
  EXPECT_EQ(queue[1].change_type, model::ChangeType::Delete);
  EXPECT_EQ(queue[1].content_hash, std::nullopt);
  // The path stays tracked after its file and resource row are gone.
  EXPECT_EQ(tracked_paths(), (std::vector<std::string>{"AGENTS.md"}));
}

// The disk refuses to let the file go: the failure is the answer, and nothing is booked as if
// the file were gone (a queued deletion would delete it from the store and the other devices).
TEST_F(ProjectContextFiles, AFailedLocalDeleteIsReportedAndBooksNothing) {
  // Overrides the removal alone; the other operations are the ordinary ones, so the delete runs
  // normally up to that step.
  struct RefusingOps : util::FileOps {
    util::SysResult<void> remove_file(const util::FolderEntry&) override {
      return std::unexpected(std::error_code(EIO, std::system_category()));
    }
  } refusing;
  write_local("AGENTS.md", "keep");
  ASSERT_OK(ContextService::write_project_context_file(container_, local_id_, "AGENTS.md", "keep"));
  const auto state = file_state("AGENTS.md");

  // The empty optional means no opened copy is named, so the guard against a changed file plays no
  // part and the disk error is what stops the delete.
  const auto result =
      ContextService::delete_project_context_file(container_, local_id_, "AGENTS.md", std::nullopt, refusing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::IoError);
  EXPECT_EQ(dir_.read("project/AGENTS.md"), "keep");
  EXPECT_NE(resource("AGENTS.md"), std::nullopt);
  // The whole state is compared, since a cleared local hash alone would already record the file as
  // deleted.
  EXPECT_EQ(file_state("AGENTS.md"), state);
  EXPECT_TRUE(pending().empty());
}

TEST_F(ProjectContextFiles, RefusedDeletesChangeNothing) {
  fs::create_directories(folder() / "docs");
  // A real file is placed there, so the last row is refused for its folder and not because the
  // file is missing.
  write_local(".git/HEAD", "ref: refs/heads/main\n");
  struct Row {
    const char* name;
    std::string project;
    const char* path;
    ErrorCode code;
    std::string message;
  };
  const Row rows[] = {
      {"missing file", local_id_, "AGENTS.md", ErrorCode::NotFound, "Context file to delete not found: 'AGENTS.md'"},
      {"a folder", local_id_, "docs", ErrorCode::ValidationError,
       "Target path is a directory; safe file delete only deletes files: 'docs'"},
      {"cloud-only", cloud_id_, "AGENTS.md", ErrorCode::ValidationError,
       "Cannot delete file for cloud-only workspace without local folder"},
      {"git's own folder", local_id_, ".git/HEAD", ErrorCode::ValidationError,
       "Path '.git/HEAD' resides in a build or dependency directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_ERROR(ContextService::delete_project_context_file(container_, row.project, row.path), row.code, row.message);
  }
  EXPECT_TRUE(fs::is_directory(folder() / "docs"));
  EXPECT_EQ(dir_.read("project/.git/HEAD"), "ref: refs/heads/main\n");
  EXPECT_TRUE(pending().empty());
}

// The editor's save and delete name the copy they opened. Whatever else the disk holds by then
// stays: the call fails with ConflictError and no row changes.
TEST_F(ProjectContextFiles, AnEditorsSaveOrDeleteOfAFileChangedSinceItOpenedIsRefused) {
  // The hash the editor hands back with each call. The cases change what is on disk, never this
  // value.
  const std::string opened = util::compute_content_hash("opened");
  struct Case {
    const char* name;
    std::optional<std::string> on_disk;  // none: the file is gone
    bool is_delete;
    bool refused;
    std::optional<std::string> after;
  };
  // A call is refused when the disk holds other bytes: the hash of "theirs" is not that of
  // "opened". A file that is gone does not block a save, as there is nothing to overwrite, and
  // "mine" is written.
  const Case cases[] = {
      {"save over the opened copy", "opened", false, false, "mine"},
      {"save over another device's bytes", "theirs", false, true, "theirs"},
      {"save of a file removed meanwhile", std::nullopt, false, false, "mine"},
      {"delete of the opened copy", "opened", true, false, std::nullopt},
      {"delete of another device's bytes", "theirs", true, true, "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder() / "AGENTS.md");
    if (c.on_disk) {
      write_local("AGENTS.md", *c.on_disk);
      // Sends the same bytes through the service so that the rows match the disk; without it the
      // rows would still describe the case before.
      ASSERT_OK(ContextService::write_project_context_file(container_, local_id_, "AGENTS.md", *c.on_disk));
    }
    const auto resource_hash = [&] {
      const auto row = resource("AGENTS.md");
      return row ? std::optional<std::string>(row->content_hash) : std::nullopt;
    };
    // Taken after the case is set up, because the setup write itself changes these rows.
    const auto hash_before = resource_hash();
    const auto state_before = file_state("AGENTS.md");
    const auto queued_before = pending().size();
    const auto result =
        c.is_delete ? ContextService::delete_project_context_file(container_, local_id_, "AGENTS.md", opened)
                    : ContextService::write_project_context_file(container_, local_id_, "AGENTS.md", "mine", opened);
    if (c.refused) {
      EXPECT_ERROR(result, ErrorCode::ConflictError, "This file changed on disk since you opened it");
      EXPECT_EQ(resource_hash(), hash_before);
      EXPECT_EQ(file_state("AGENTS.md"), state_before);
      EXPECT_EQ(pending().size(), queued_before);
    } else {
      EXPECT_OK(result);
    }
    if (c.after) {
      EXPECT_EQ(dir_.read("project/AGENTS.md"), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(folder() / "AGENTS.md"));
    }
  }
  // No staged copy or file moved aside is left behind.
  for (const auto& entry : fs::directory_iterator(folder())) {
    // The writer gives its temporary files this prefix, so finding it in a name would mean a call
    // ended without tidying up.
    EXPECT_EQ(entry.path().filename().string().find(domain::kWriterTempPrefix), std::string::npos) << entry.path();
  }
}

// Two saves by another program land while the editor's save or delete is under way, the second
// after the guarded writer has swapped: the newest stays at the name, the earlier one is kept
// beside it, and that copy is tracked and recorded as a conflict copy as the sync pass's own
// are. The editor's text, refused, is then kept as a conflict copy of its own, only under a
// free name.
TEST_F(ProjectContextFiles, SavesAnEditorsWriteMeetsAreKeptAsListedConflictCopies) {
  const std::string opened = util::compute_content_hash("opened");
  const auto save = [&](std::string_view text) { write_local("AGENTS.md", text); };
  struct Case {
    const char* name;
    bool is_delete;
  };
  for (const Case& c : {Case{"save", false}, Case{"delete", true}}) {
    SCOPED_TRACE(c.name);
    // Clears the copies of the case before, so that exactly one copy can be expected below.
    for (const auto& [name, content] : conflict_copies()) fs::remove(folder() / name);
    write_local("AGENTS.md", "opened");
    ASSERT_OK(ContextService::write_project_context_file(container_, local_id_, "AGENTS.md", "opened"));
    const size_t recorded = conflict_activities().size();
    VoidResult result;
    if (c.is_delete) {
      // The first move triggers the first save, which also replaces the hook, so the next move
      // triggers the second save. That puts one foreign write on either side of the delete's first
      // move.
      writer_ops_->before_move = [&] {
        save("theirs, first");
        writer_ops_->before_move = [&] { save("theirs, second"); };
      };
      // The delete takes its file operations as an argument, so the hooked ones are passed here.
      // The save reaches the same object through the container.
      result = ContextService::delete_project_context_file(container_, local_id_, "AGENTS.md", opened, *writer_ops_);
    } else {
      // The first save lands before the editor's text is swapped in, the second right after the
      // swap. The swap thus brings out "theirs, first", and by the time the writer could put it
      // back, the name already holds "theirs, second".
      writer_ops_->before_sync = [&] { save("theirs, first"); };
      writer_ops_->after_exchange = [&] { save("theirs, second"); };
      result = ContextService::write_project_context_file(container_, local_id_, "AGENTS.md", "mine", opened);
    }
    EXPECT_ERROR(result, ErrorCode::ConflictError, "This file changed on disk since you opened it");
    EXPECT_EQ(dir_.read("project/AGENTS.md"), "theirs, second");
    const auto copies = conflict_copies();
    ASSERT_EQ(copies.size(), 1u);
    const auto& [copy, kept] = *copies.begin();
    EXPECT_EQ(kept, "theirs, first");
    EXPECT_TRUE(is_tracked(copy)) << copy;
    const auto activities = conflict_activities();
    ASSERT_EQ(activities.size(), recorded + 1);
    // The record names the copy, so the user can find the file that was set aside.
    EXPECT_TRUE(activities.front().summary.contains(copy)) << activities.front().summary;
  }

  // The page keeps the refused text beside the file: tracked, recorded, never over a file.
  const size_t recorded = conflict_activities().size();
  ASSERT_OK(ContextService::keep_editor_text_as_copy(container_, local_id_, "AGENTS.md", "AGENTS.my-copy.md", "mine"));
  EXPECT_EQ(dir_.read("project/AGENTS.my-copy.md"), "mine");
  EXPECT_EQ(dir_.read("project/AGENTS.md"), "theirs, second");
  EXPECT_TRUE(is_tracked("AGENTS.my-copy.md"));
  EXPECT_NE(resource("AGENTS.my-copy.md"), std::nullopt);
  ASSERT_EQ(conflict_activities().size(), recorded + 1);
  EXPECT_TRUE(conflict_activities().front().summary.contains("AGENTS.my-copy.md"));
  // The name is taken now, so the call fails instead of replacing the first text or choosing
  // another name. The caller has to offer a free one.
  EXPECT_ERROR_CODE(
      ContextService::keep_editor_text_as_copy(container_, local_id_, "AGENTS.md", "AGENTS.my-copy.md", "later"),
      ErrorCode::ConflictError);
  EXPECT_EQ(dir_.read("project/AGENTS.my-copy.md"), "mine");
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_EQ(entry.path().filename().string().find(domain::kWriterTempPrefix), std::string::npos) << entry.path();
  }
}

// A context file that is a link (CLAUDE.md -> AGENTS.md) gets the same guard as a regular one:
// the editor's save replaces the file the link leads to only while it holds the opened copy,
// and its delete removes the link only while the link is there. The link stays a link, and
// another program's write that lands during the save or delete is what stays on disk.
TEST_F(ProjectContextFiles, AnEditorsSaveOrDeleteThroughALinkKeepsTheLinkAndAnotherProgramsWrite) {
  const std::string opened = util::compute_content_hash("opened");
  const fs::path link = folder() / "CLAUDE.md";
  // Looks at the link itself without following it, so a missing path or a regular file gives
  // false.
  const auto is_link = [&] { return fs::is_symlink(fs::symlink_status(link)); };
  // Another program puts a regular file of its own where the link was.
  const auto replace_link = [&](std::string_view text) {
    // The link has to go first: writing to CLAUDE.md while it is still a link would change
    // AGENTS.md instead.
    std::error_code ignored;
    fs::remove(link, ignored);
    write_local("CLAUDE.md", text);
  };
  enum class Op { Save, Delete };
  struct Case {
    const char* name;
    Op op;
    std::function<void()> arrange;  // sets a writer hook, or nothing
    bool refused;
    bool link_stays;
    std::string agents_after;
    std::optional<std::string> claude_after;  // read through the link, if any; none: gone
  };
  // In the second case the target holds "theirs" when the guard looks, so the save is refused and
  // both names read "theirs". In the last, a regular file has taken the link's place; the delete
  // still succeeds, because the link it was asked to remove is gone, and the new file stays.
  const Case cases[] = {
      {"a save", Op::Save, [] {}, false, true, "mine", "mine"},
      {"a save while another program writes the file", Op::Save,
       [&] { writer_ops_->before_sync = [&] { write_local("AGENTS.md", "theirs"); }; }, true, true, "theirs", "theirs"},
      {"a delete", Op::Delete, [] {}, false, false, "opened", std::nullopt},
      {"a delete while another program saves a file in the link's place", Op::Delete,
       [&] { writer_ops_->before_remove = [&](const fs::path&) { replace_link("theirs"); }; }, false, false, "opened",
       "theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Removed before AGENTS.md is rewritten, since the case before may have left a regular file
    // here and creating the link would then fail.
    fs::remove(link, ignored);
    write_local("AGENTS.md", "opened");
    // The target is relative, so it is resolved from the link's own folder, not from the directory
    // the test runs in.
    fs::create_symlink("AGENTS.md", link);
    c.arrange();
    const VoidResult result =
        c.op == Op::Save
            ? ContextService::write_project_context_file(container_, local_id_, "CLAUDE.md", "mine", opened)
            : ContextService::delete_project_context_file(container_, local_id_, "CLAUDE.md", opened, *writer_ops_);
    // Disarms the hooks, so that the next case does not meet this one's interruption.
    writer_ops_->before_sync = nullptr;
    writer_ops_->before_remove = nullptr;
    if (c.refused) {
      EXPECT_ERROR(result, ErrorCode::ConflictError, "This file changed on disk since you opened it");
    } else {
      EXPECT_OK(result);
    }
    EXPECT_EQ(is_link(), c.link_stays);
    EXPECT_EQ(dir_.read("project/AGENTS.md"), c.agents_after);
    if (c.claude_after) {
      EXPECT_EQ(dir_.read("project/CLAUDE.md"), *c.claude_after);
    } else {
      // Asks about the entry itself; following it would report a link with a missing target as
      // gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
  }
  // Each case has at most one foreign write and it stays under its own name, so nothing has to be
  // set aside.
  EXPECT_TRUE(conflict_copies().empty());
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_EQ(entry.path().filename().string().find(domain::kWriterTempPrefix), std::string::npos) << entry.path();
  }
}

// A file written on one device and deleted there through these operations reaches the other
// device through two ordinary sync runs: the write as a new file, the delete as a deletion.
TEST(ProjectContextFilesAcrossDevices, AWriteAndADeleteTravelThroughTheStore) {
  testing::TwoDeviceHarness devices(testing::SharedStore::InMemory);
  auto& a = devices.a();
  auto& b = devices.b();
  // Both devices start from a shared file that is never touched, so the end of the test can show
  // that the deletion took AGENTS.md and nothing else.
  devices.start_with({{"CLAUDE.md", "stays"}});

  ASSERT_OK(ContextService::write_project_context_file(a.core(), a.project_id, "AGENTS.md", "from a"));
  devices.converge();
  EXPECT_EQ(b.read("AGENTS.md"), "from a");

  ASSERT_OK(ContextService::delete_project_context_file(a.core(), a.project_id, "AGENTS.md"));
  devices.converge();
  EXPECT_FALSE(b.has("AGENTS.md"));
  EXPECT_EQ(b.read("CLAUDE.md"), "stays");
  // The deletion has to reach the store too; a copy left there could come back to a device later.
  EXPECT_FALSE(devices.remote_files().contains("AGENTS.md"));
}

// The editor's text kept beside a file is a context file like the one it copies, on both
// devices: each device's scan lists it, a rescan keeps it, and the other device, once it
// accepted the file from the store, lists it too.
TEST(ProjectContextFilesAcrossDevices, AKeptCopyIsListedOnBothDevices) {
  testing::TwoDeviceHarness devices(testing::SharedStore::InMemory);
  auto& a = devices.a();
  auto& b = devices.b();
  devices.start_with({{"AGENTS.md", "shared"}});
  // Runs a fresh scan on each call, so calling it twice in a row is what tests the rescan. A
  // failed scan counts as not listed.
  const auto lists_copy = [](testing::Device& device) {
    const auto scan = ContextService::scan_project_context(device.core(), device.project_id, std::nullopt);
    if (!scan) return false;
    return std::any_of(scan->resources.begin(), scan->resources.end(),
                       [](const auto& resource) { return resource.relative_path == "AGENTS.my-copy.md"; });
  };

  ASSERT_OK(ContextService::keep_editor_text_as_copy(a.core(), a.project_id, "AGENTS.md", "AGENTS.my-copy.md", "mine"));
  EXPECT_TRUE(lists_copy(a));
  EXPECT_TRUE(lists_copy(a)) << "the rescan forgot the copy";
  devices.converge();
  ASSERT_TRUE(devices.remote_files().contains("AGENTS.my-copy.md"));
  // Converging may leave the file waiting as a preview on the second device. Applying the preview
  // is the acceptance that puts it on disk, and it is skipped if the file has already arrived.
  if (!b.has("AGENTS.my-copy.md")) {
    ASSERT_OK(RemotePreviewService::apply_remote_preview_to_disk(b.core(), b.project_id, std::nullopt));
  }
  EXPECT_EQ(b.read("AGENTS.my-copy.md"), "mine");
  EXPECT_TRUE(lists_copy(b));
  EXPECT_TRUE(lists_copy(b)) << "the rescan forgot the copy";
}

}  // namespace
}  // namespace mq::service
