/*
 * Exercises project registration, binding, relinking, scanning, watching and workspace discovery
 * against a scratch folder tree and database, with GitHub played by an in-memory remote. A shared
 * fixture builds the container, and its helpers create git folders, connection rows and folderless
 * workspaces for a test to act on. Tests then call ProjectService or the container and check the
 * returned project, the exact error text, the stored rows and the watcher's count. Two derived
 * fixtures fill that same tree or remote before the test body runs: one for depth-limited folder
 * scans, the other for manifests that discovery turns into projects, resources and tracked
 * folders.
 */
#include "core/service/projects/project_registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/service/core_service_container.h"
#include "core/service/projects/project_discovery.h"
#include "core/service/projects/workspace_discovery.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "fakes/in_memory_storage_provider.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "support/working_folder.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::Project;
using model::ProviderType;

// Holds just the origin section, with the address written verbatim, so a test decides whether the
// identity is derived from an https or an ssh form.
std::string git_config(std::string_view url) {
  return fmt::format("[remote \"origin\"]\n\turl = {}\n", url);
}

// A container over a scratch database whose GitHub connections are one in-memory store.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : container_(make_container()) {}

  // Reads dir_ and remote_, so both must be constructed before the constructor calls it to fill
  // container_.
  CoreServiceContainer make_container() {
    CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
    // The lambda keeps its own shared pointer to the remote, and stores built through it share
    // that one object. Tests can therefore add manifests, set a connect failure or read the
    // connect count through remote_ after the container exists.
    parts.store_constructors.github = [remote = remote_](provider::GitHubClient, provider::StoreArguments) {
      return std::make_unique<testing::InMemoryStorageProvider>(remote);
    };
    return CoreServiceContainer::create({dir_.path() / "marrowquill.db", util::new_uuid_v4()}, std::move(parts))
        .value();
  }

  // A folder under the scratch tree, optionally a git folder with an origin remote.
  fs::path folder(std::string_view name, std::optional<std::string_view> remote = std::nullopt) {
    // The name may be nested, such as "a/b/c/d/l5"; missing parents are created as plain folders
    // without git data.
    const fs::path path = dir_.path() / name;
    fs::create_directories(path);
    if (remote) dir_.write(fmt::format("{}/.git/config", name), git_config(*remote));
    // Projects store the resolved path, so the helper returns the resolved one too. Otherwise
    // comparisons with local_path would fail wherever the temporary directory is itself reached
    // through a symbolic link.
    return fs::canonical(path);
  }

  // The update time is a parameter because it decides which active connection a new project gets
  // by default.
  void add_connection(const std::string& id, bool active, std::string_view updated_at) {
    ASSERT_OK(container_.with_database([&](storage::Database& db) {
      return testing::insert_connection_row(db, id, ProviderType::GitHub, active, std::nullopt, updated_at);
    }));
  }

  // Inserts the row straight through the repository, so no folder check, identity lookup or watch
  // takes place. The returned object is the one that was inserted, which lets tests compare its id
  // and creation time with what the service later reports.
  Project add_workspace(std::optional<std::string> identity, std::optional<std::string> connection = std::nullopt) {
    auto workspace = Project::new_cloud_only(std::string("Notes"), identity.value_or(""), connection);
    // The factory takes a plain string, so a missing identity goes in as empty text and is cleared
    // here. The row then has no identity at all, which is what lets it take one from a folder or
    // be matched by id.
    if (!identity) workspace.canonical_identity.reset();
    EXPECT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::ProjectRepository::insert(db, workspace); }));
    return workspace;
  }

  std::size_t project_count() { return ProjectService::list_projects(container_).value().size(); }
  // Comes from the watcher's health and not from the project table, so it shows whether a registry
  // change also reached the watcher.
  std::uint64_t watched() { return container_.get_watcher_health().value().watched_projects_count; }

  // Declaration order matters: members are initialised top to bottom, and container_ is built from
  // the two above it. Destruction runs in reverse, so the container is gone before the directory
  // that holds its database.
  testing::TempDir dir_;
  std::shared_ptr<testing::InMemoryRemote> remote_ = std::make_shared<testing::InMemoryRemote>();
  CoreServiceContainer container_;
};

TEST_F(RegistryTest, FolderChecksAreWordedPerOperation) {
  const std::string kWholeDisk = "Choose the folder of one project, not the whole disk";
  const auto file = dir_.write("plain.txt", "x");
  // A link whose own path looks ordinary but resolves to the root, so the whole-disk check has to
  // work on the resolved folder and not on the text.
  fs::create_directory_symlink("/", dir_.path() / "disk");
  const std::string missing = (dir_.path() / "missing").string();
  // The folder's remote matches the workspace's identity, so if a relative "work" were resolved,
  // bind and relink would have no identity mismatch to stop them and the table would show the
  // mistake.
  folder("work", "https://github.com/acme/work.git");
  const std::string id = add_workspace(std::string("github.com/acme/work")).id;
  using Operation = std::function<VoidResult(const std::string&)>;
  // The operations return different result types. This drops the value and keeps the error, so
  // they fit one function signature and one table.
  const auto as_void = [](auto result) -> VoidResult {
    if (!result) return fail(result.error());
    return {};
  };
  const std::map<std::string, Operation> operations = {
      {"register",
       [&](const std::string& p) { return as_void(ProjectService::register_project(container_, p, {}, {})); }},
      {"bind", [&](const std::string& p) { return as_void(ProjectService::bind_local_folder(container_, id, p)); }},
      {"relink", [&](const std::string& p) { return as_void(ProjectService::relink_project(container_, id, p)); }},
      {"scan", [&](const std::string& p) { return as_void(ProjectService::scan_projects(container_, p, {})); }},
  };
  // Messages are compared in full, because the same fault is worded differently per operation.
  // Rows with padding also fix the trimming: " file " is reported without its spaces, and a lone
  // tab counts as empty.
  const struct {
    const char* operation;
    std::string path;
    std::string message;
  } cases[] = {
      {"register", "  ", "Project local_path cannot be empty"},
      {"register", missing, "Project path does not exist: " + missing},
      {"register", " " + file.string() + " ", "Project path is not a directory: " + file.string()},
      {"bind", "", "Local folder path cannot be empty"},
      {"bind", missing, "Local folder path does not exist: " + missing},
      {"bind", file.string(), "Local folder path is not a directory: " + file.string()},
      {"relink", "\t", "New project local_path cannot be empty"},
      {"relink", missing, "New project path does not exist: " + missing},
      {"relink", file.string(), "New project path is not a directory: " + file.string()},
      // A relative folder is refused, not taken against the working folder, where "work" is a
      // git folder that would be registered, bound or found.
      {"register", "work", "Project path must be an absolute path: 'work'"},
      {"register", " . ", "Project path must be an absolute path: '.'"},
      {"bind", "./work", "Local folder path must be an absolute path: './work'"},
      {"relink", "work/", "New project path must be an absolute path: 'work/'"},
      {"scan", "work", "Scan path must be an absolute path: 'work'"},
      {"scan", ".", "Scan path must be an absolute path: '.'"},
      // The file-system root, however it is written, is the whole disk: scanning and watching
      // it would never end.
      {"register", "/", kWholeDisk},
      {"register", (dir_.path() / "disk").string(), kWholeDisk},
      {"bind", " //. ", kWholeDisk},
      {"relink", "/..", kWholeDisk},
  };
  // Makes the scratch tree the working folder, so "work", "./work" and "." name folders that
  // exist. The relative rows must then fail for being relative and not for being missing.
  testing::WorkingFolder working(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.path);
    // Each row on its own: an accepted folder must not end the table.
    [&] { EXPECT_ERROR(operations.at(c.operation)(c.path), ErrorCode::ValidationError, c.message); }();
  }
  EXPECT_EQ(project_count(), 1U);  // the workspace alone, still without a folder
  // The count alone would miss an accepted "work": registering it would bind the existing
  // workspace by identity instead of adding a project. The absent path rules that out.
  EXPECT_FALSE(ProjectService::list_projects(container_).value().front().local_path);
}

TEST_F(RegistryTest, RegistersTheCanonicalFolderOnceAndWatchesIt) {
  const fs::path notes = folder("notes", "https://github.com/acme/notes.git");
  // Surrounding spaces and the trailing slash are removed before storing, so later duplicate
  // checks compare one spelling of the folder.
  const auto project = ASSERT_OK(ProjectService::register_project(container_, "  " + notes.string() + "/  ", {}, {}));
  EXPECT_EQ(project.local_path, notes.string());
  EXPECT_EQ(project.canonical_identity, "github.com/acme/notes");
  EXPECT_EQ(project.storage_connection_id, std::nullopt);
  EXPECT_TRUE(project.sync_enabled);
  EXPECT_TRUE(project.sync_policy.is_manual());
  EXPECT_EQ(watched(), 1U);

  // The alias resolves to the registered folder, so the conflict is found by path, and the message
  // names the real folder instead of the link.
  fs::create_directory_symlink(notes, dir_.path() / "alias");
  EXPECT_ERROR(ProjectService::register_project(container_, (dir_.path() / "alias").string(), {}, {}),
               ErrorCode::ConflictError,
               fmt::format("A project is already registered at local path '{}' (ID: {})", notes.string(), project.id));

  // Another clone of the same repository is the same project.
  const fs::path clone = folder("clone", "git@github.com:acme/notes.git");
  EXPECT_ERROR(ProjectService::register_project(container_, clone.string(), {}, {}), ErrorCode::ConflictError,
               fmt::format("A project with canonical identity 'github.com/acme/notes' is already registered at '{}' "
                           "(ID: {})",
                           notes.string(), project.id));
  EXPECT_EQ(project_count(), 1U);
}

TEST_F(RegistryTest, ACloudOnlyWorkspaceIsBoundByIdentity) {
  const std::string own = util::new_uuid_v4();
  // The connection is inactive on purpose: a workspace keeps the one it has even when that one
  // would not be chosen as a default.
  add_connection(own, false, "2026-01-01T00:00:00+00:00");
  const auto workspace = add_workspace("github.com/acme/notes", own);
  const fs::path notes = folder("notes", "https://github.com/acme/notes");

  // Registration finds the workspace by the folder's identity and updates that row instead of
  // inserting another. The path and the given policy are written, name and creation time stay, and
  // the connection id passed here gives way to the stored one.
  const auto bound = ASSERT_OK(ProjectService::register_project(container_, notes.string(), util::new_uuid_v4(),
                                                                model::SyncPolicy::interval(60)));
  EXPECT_EQ(bound.id, workspace.id);
  EXPECT_EQ(bound.local_path, notes.string());
  EXPECT_EQ(bound.storage_connection_id, own);  // its own connection is never replaced
  EXPECT_EQ(bound.sync_policy, model::SyncPolicy::interval(60));
  EXPECT_EQ(bound.name, "Notes");
  EXPECT_EQ(bound.created_at, workspace.created_at);
  EXPECT_EQ(project_count(), 1U);
  EXPECT_EQ(watched(), 1U);
}

TEST_F(RegistryTest, NewProjectsTakeTheMostRecentlyUpdatedActiveConnection) {
  // Both connections are active, so only the update time separates them: February wins over
  // January.
  const std::string older = util::new_uuid_v4();
  const std::string newer = util::new_uuid_v4();
  add_connection(older, true, "2026-01-01T00:00:00+00:00");
  add_connection(newer, true, "2026-02-01T00:00:00+00:00");
  EXPECT_EQ(ASSERT_OK(ProjectService::register_project(container_, folder("a").string(), {}, {})).storage_connection_id,
            newer);
  // This id has no connection row, yet it is stored as given: an explicit choice takes precedence
  // over the default and is not refused for being unknown.
  const std::string given = util::new_uuid_v4();
  EXPECT_EQ(
      ASSERT_OK(ProjectService::register_project(container_, folder("b").string(), given, {})).storage_connection_id,
      given);
}

TEST_F(RegistryTest, BindAndRelinkFollowTheIdentityRule) {
  const auto workspace = add_workspace("github.com/acme/notes");
  // A folder without a remote takes the workspace as it is.
  const fs::path plain = folder("plain");
  const auto bound = ASSERT_OK(ProjectService::bind_local_folder(container_, workspace.id, plain.string()));
  EXPECT_EQ(bound.canonical_identity, "github.com/acme/notes");
  EXPECT_EQ(bound.local_path, plain.string());

  // The identities differ, so both operations refuse, each with its own wording. The workspace
  // keeps the plain folder it was bound to above.
  const fs::path other = folder("other", "https://github.com/acme/other");
  EXPECT_ERROR(ProjectService::bind_local_folder(container_, workspace.id, other.string()), ErrorCode::ConflictError,
               "Cannot bind local folder: canonical identity mismatch. Workspace is 'github.com/acme/notes' but "
               "folder is 'github.com/acme/other'");
  EXPECT_ERROR(ProjectService::relink_project(container_, workspace.id, other.string()), ErrorCode::ConflictError,
               "Cannot relink project: canonical identity mismatch ('github.com/acme/notes' vs "
               "'github.com/acme/other')");

  // A workspace without identity takes the folder's.
  const auto anonymous = add_workspace(std::nullopt);
  EXPECT_EQ(ASSERT_OK(ProjectService::bind_local_folder(container_, anonymous.id, other.string())).canonical_identity,
            "github.com/acme/other");
  // The same bind failed above with an identity mismatch. Now that the anonymous workspace holds
  // the folder, the error is about the taken path, so the check for another owner comes before the
  // identity comparison. Relink below keeps the same order.
  EXPECT_ERROR(
      ProjectService::bind_local_folder(container_, workspace.id, other.string()), ErrorCode::ConflictError,
      fmt::format("Another workspace is already bound to local path '{}' (ID: {})", other.string(), anonymous.id));
  EXPECT_ERROR(
      ProjectService::relink_project(container_, workspace.id, other.string()), ErrorCode::ConflictError,
      fmt::format("Another project is already registered at local path '{}' (ID: {})", other.string(), anonymous.id));
  // The plain folder is valid but already bound to the first workspace; the unknown id is still
  // what gets reported, ahead of the taken path.
  EXPECT_ERROR(ProjectService::bind_local_folder(container_, "nope", plain.string()), ErrorCode::NotFound,
               "Project not found with ID 'nope'");
}

TEST_F(RegistryTest, RelinkMovesTheWatchAndRemoveStopsIt) {
  const auto project = ASSERT_OK(ProjectService::register_project(container_, folder("old").string(), {}, {}));
  // Relinking to the folder it already has passes its own duplicate check.
  EXPECT_OK(ProjectService::relink_project(container_, project.id, *project.local_path));
  // Neither folder has a remote, so the move meets no identity mismatch.
  const fs::path moved = folder("moved");
  const auto relinked = ASSERT_OK(ProjectService::relink_project(container_, project.id, moved.string()));
  EXPECT_EQ(relinked.local_path, moved.string());
  EXPECT_EQ(relinked.created_at, project.created_at);
  // Still one: the old folder's watch was replaced. A relink that only added the new folder would
  // give two.
  EXPECT_EQ(watched(), 1U);

  EXPECT_OK(ProjectService::remove_project(container_, project.id));
  EXPECT_EQ(watched(), 0U);
  // Removing twice is an error and not a silent success, so a caller can tell that the id no
  // longer exists.
  EXPECT_ERROR(ProjectService::remove_project(container_, project.id), ErrorCode::NotFound,
               fmt::format("Project not found with ID '{}'", project.id));
}

TEST_F(RegistryTest, IngestPolicies) {
  // The result is the number of projects updated, so with none registered the call succeeds with
  // zero.
  EXPECT_EQ(ASSERT_OK(ProjectService::set_global_ingest_policy(container_, model::RemoteIngestPolicy::ApplyToLocal)),
            0U);
  const auto a = ASSERT_OK(ProjectService::register_project(container_, folder("a").string(), {}, {}));
  (void)ASSERT_OK(ProjectService::register_project(container_, folder("b").string(), {}, {}));
  EXPECT_EQ(
      ASSERT_OK(ProjectService::set_project_ingest_policy(container_, a.id, model::RemoteIngestPolicy::AppPreviewOnly))
          .remote_ingest_policy,
      model::RemoteIngestPolicy::AppPreviewOnly);
  // The global call writes to both projects and overrides the choice just made for the first one;
  // a per-project policy does not survive it.
  EXPECT_EQ(ASSERT_OK(ProjectService::set_global_ingest_policy(container_, model::RemoteIngestPolicy::ApplyToLocal)),
            2U);
  EXPECT_EQ(ASSERT_OK(ProjectService::get_project(container_, a.id)).remote_ingest_policy,
            model::RemoteIngestPolicy::ApplyToLocal);
  EXPECT_ERROR(ProjectService::set_project_ingest_policy(container_, "x", model::RemoteIngestPolicy::ApplyToLocal),
               ErrorCode::NotFound, "Project not found with ID 'x'");
}

// The container's watcher operations: a registered folder's edit becomes a pending change on
// the next flush, and that flush wakes the scheduler so an immediate project need not wait.
TEST_F(RegistryTest, AFlushThatWritesAChangeWakesTheScheduler) {
  // The sender moves into the container while the test keeps the receiver, so a wake sent by a
  // flush can be read here. It has to be installed before the edit, or there would be no channel
  // to carry that wake.
  auto [sender, receiver] = make_scheduler_channel();
  container_.install_scheduler_sender(std::move(sender));
  const fs::path notes = folder("notes");
  const auto project = ASSERT_OK(ProjectService::register_project(container_, notes.string(), {}, {}));

  // Sets the baseline: registering leaves no change to flush, and an empty flush sends no wake.
  // The command received later can then only come from the edit.
  EXPECT_TRUE(ASSERT_OK(container_.flush_watcher_events()).empty());
  EXPECT_EQ(receiver.try_receive(), std::nullopt);

  dir_.write("notes/AGENTS.md", "hello");
  std::vector<model::PendingChange> changes;
  // File events arrive some time after the write, so the flush is repeated until it yields a
  // change. Flushing hands over what has been collected, which is why the result is kept outside
  // the lambda.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto flushed = container_.flush_watcher_events();
        EXPECT_TRUE(flushed.has_value()) << flushed.error().to_debug_text();
        if (flushed) changes = std::move(*flushed);
        // A failed flush also ends the wait, so the error shows at once instead of after a
        // timeout; the size check below then stops the test.
        return !flushed || !changes.empty();
      },
      "the flush writes the edit"));
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_EQ(changes.front().project_id, project.id);
  EXPECT_EQ(receiver.try_receive(), std::optional<SchedulerCommand>(WakeCommand{}));
  // Flushing writes the change but does not use it up: it still counts as pending until something
  // handles it.
  EXPECT_EQ(ASSERT_OK(container_.get_watcher_health()).pending_queue_count, 1U);

  // The same path evaluated on request finds nothing new.
  EXPECT_EQ(ASSERT_OK(container_.evaluate_file_change(project.id, "AGENTS.md")), std::nullopt);
  EXPECT_ERROR(container_.evaluate_file_change("nope", "AGENTS.md"), ErrorCode::NotFound,
               "Project not found with ID 'nope'");
  // A workspace without a folder exists but has no file to read, so the error is a validation
  // error, unlike the unknown id above.
  const auto workspace = add_workspace("github.com/acme/cloud");
  EXPECT_ERROR(container_.evaluate_file_change(workspace.id, "AGENTS.md"), ErrorCode::ValidationError,
               "Cannot evaluate change for project without local directory");
}

TEST_F(RegistryTest, WithoutAWatcherTheHealthReadsStopped) {
  **container_.watcher_slot()->lock() = nullptr;
  // An empty watcher slot is a state and not a failure: health succeeds with Stopped and zero
  // projects, and the flush below succeeds with no changes.
  const auto health = ASSERT_OK(container_.get_watcher_health());
  EXPECT_EQ(health.state, model::WatcherState::Stopped);
  EXPECT_EQ(health.watched_projects_count, 0U);
  EXPECT_TRUE(ASSERT_OK(container_.flush_watcher_events()).empty());
  // The registry carries on without one.
  EXPECT_OK(ProjectService::register_project(container_, folder("a").string(), {}, {}));
}

// What a scan of the tree below finds at each depth limit.
class DiscoveryTest : public RegistryTest {
 protected:
  // The digit in a folder's name is its depth below the scan root: a/l2 sits at 2 and a/b/c/d/l5
  // at 5. A depth limit can therefore be read off the names a scan returns.
  void SetUp() override {
    folder("l1", "https://github.com/acme/l1");
    folder("a/l2", "https://github.com/acme/l2");
    folder("a/b/c/d/l5", "https://github.com/acme/l5");
    folder("a/b/c/d/e/l6", "https://github.com/acme/l6");
    // These are git folders with remotes at depth 2 or 3, so a scan of sufficient depth would list
    // them if it entered their parents. Their absence shows that the parent's name stops the
    // descent.
    for (const char* hidden : {"node_modules/dep", ".cache/tool", "build/out", "a/vendor/lib"}) {
      folder(hidden, "https://github.com/acme/hidden");
    }
    testing::TempDir* outside = &outside_;
    outside->write("linked/.git/config", git_config("https://github.com/acme/linked"));
    // The link sits at depth 1 and leads to a git folder, so it would show up even in the
    // shallowest scan if links were followed.
    fs::create_directory_symlink(outside->path() / "linked", dir_.path() / "link");
    // A worktree whose git directory is gone: still a git folder, without a remote.
    dir_.write("a/broken/.git", "gitdir: /nonexistent/worktree\n");
  }

  std::vector<std::string> names(std::optional<std::uint32_t> depth) {
    std::vector<std::string> found;
    const auto scanned = ProjectService::scan_projects(container_, dir_.path().string(), depth).value();
    for (const auto& project : scanned) {
      found.push_back(project.name);
    }
    // Sorted because directory order is not fixed. Duplicates are kept, so a folder reported twice
    // would fail the comparison.
    std::ranges::sort(found);
    return found;
  }

  // A separate tree, so the link's target can be reached only through the link and not by the scan
  // itself.
  testing::TempDir outside_;
};

TEST_F(DiscoveryTest, DepthIsClampedAndSkippedFoldersAreNeverEntered) {
  // Zero gives the same result as one, so the limit is raised to at least 1. Nine finds l5 but not
  // l6, so it is cut to 5. With no depth given, folders at depth 2 are found and l5 is not.
  const struct {
    std::optional<std::uint32_t> depth;
    std::vector<std::string> names;
  } cases[] = {
      {0, {"l1"}},
      {1, {"l1"}},
      {std::nullopt, {"broken", "l1", "l2"}},
      {9, {"broken", "l1", "l2", "l5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth ? std::to_string(*c.depth) : "default");
    EXPECT_EQ(names(c.depth), c.names);
  }
}

TEST_F(DiscoveryTest, ReportsRemotesRegistrationAndTheGitRootAlone) {
  const fs::path l1 = fs::canonical(dir_.path() / "l1");
  // Registered before the scan so that l1 comes back marked as registered.
  ASSERT_OK(ProjectService::register_project(container_, l1.string(), {}, {}));
  const auto scanned = ASSERT_OK(ProjectService::scan_projects(container_, dir_.path().string(), 2));
  for (const auto& project : scanned) {
    SCOPED_TRACE(project.name);
    if (project.name == "l1") {
      // Comparing the whole text fixes key names and their order as well as the values. The
      // doubled braces are fmt's escape for single ones.
      EXPECT_EQ(
          project.to_json_value().dump(),
          fmt::format(R"({{"name":"l1","localPath":"{}","isGit":true,"gitRemoteUrl":"https://github.com/acme/l1",)"
                      R"("canonicalIdentity":"github.com/acme/l1","isRegistered":true}})",
                      l1.string()));
    } else if (project.name == "broken") {
      EXPECT_EQ(project.git_remote_url, std::nullopt);
      EXPECT_EQ(project.canonical_identity, std::nullopt);
      EXPECT_FALSE(project.is_registered);
    }
  }
  // A git root is reported alone, even with git folders below it.
  folder("a/b/sub", "https://github.com/acme/sub");
  dir_.write("a/.git/config", git_config("https://github.com/acme/a"));
  // The folder now has its own git data, so the scan ends at its root. Depth 5 would otherwise
  // reach l2, broken, sub and l5 below it.
  const auto alone = ASSERT_OK(ProjectService::scan_projects(container_, (dir_.path() / "a").string(), 5));
  ASSERT_EQ(alone.size(), 1U);
  EXPECT_EQ(alone.front().name, "a");

  EXPECT_ERROR(ProjectService::scan_projects(container_, " ", {}), ErrorCode::ValidationError,
               "Scan root_path cannot be empty");
  const auto file = dir_.write("f.txt", "x");
  EXPECT_ERROR(ProjectService::scan_projects(container_, file.string(), {}), ErrorCode::ValidationError,
               "Path is not a directory: " + file.string());
  EXPECT_ERROR(ProjectService::scan_projects(container_, "/nonexistent/x", {}), ErrorCode::ValidationError,
               "Scan path does not exist: /nonexistent/x");
}

// Workspaces held by the in-memory store, discovered over the active GitHub connection.
class WorkspaceDiscoveryTest : public RegistryTest {
 protected:
  // Gives the tests one active connection, which discovery picks when it is called without a
  // connection id.
  void SetUp() override { add_connection(connection_, true, "2026-01-01T00:00:00+00:00"); }

  // The key under which the remote holds the manifest is separate from the identity inside it.
  // Paths are appended directly to the manifest, so a test can store one that leaves the project,
  // such as "../x.md", and see discovery refuse it.
  void store_manifest(const std::string& key, std::string_view identity, std::vector<std::string> paths,
                      std::optional<std::string_view> name = std::nullopt) {
    auto manifest = model::CloudManifest::create(identity, name, util::new_uuid_v4()).value();
    for (const auto& path : paths) {
      manifest.tracked_resources.push_back({path,
                                            model::ContextResourceType::parse("rule").value(),
                                            std::string(64, 'a'),
                                            12,
                                            {},
                                            std::nullopt,
                                            std::nullopt});
    }
    remote_->manifests[key] = manifest;
  }

  std::vector<std::string> tracked(const std::string& project_id) {
    std::vector<std::string> entries;
    const auto rows = container_.with_database(
        [&](storage::Database& db) { return storage::TrackedContextRepository::list_for_project(db, project_id); });
    for (const auto& row : rows.value()) entries.push_back(row.relative_path);
    return entries;
  }

  std::size_t resources(const std::string& project_id) {
    return container_
        .with_database(
            [&](storage::Database& db) { return storage::ContextResourceRepository::list_for_project(db, project_id); })
        .value()
        .size();
  }

  std::string connection_ = util::new_uuid_v4();
};

TEST_F(WorkspaceDiscoveryTest, WorkspacesMergeIntoMatchingProjectsOrBecomeCloudOnly) {
  const auto registered = ASSERT_OK(
      ProjectService::register_project(container_, folder("notes", "https://github.com/acme/notes").string(), {}, {}));
  // Registration already gave the project the active connection. Clearing it here means the one
  // checked after the run must have been set by discovery.
  ASSERT_OK(container_.with_database([&](storage::Database& db) -> VoidResult {
    auto row = registered;
    row.storage_connection_id.reset();
    MQ_TRY(storage::ProjectRepository::update(db, row));
    return {};
  }));
  // Has no identity, so its manifest carries the project id instead, and the id is the only thing
  // that can match the two.
  const auto keyed_by_id = add_workspace(std::nullopt, connection_);
  store_manifest("github.com/acme/notes", "github.com/acme/notes", {"AGENTS.md", ".claude/commands/review.md"});
  store_manifest(keyed_by_id.id, keyed_by_id.id, {".cursor/rules/style.mdc"});
  store_manifest("github.com/acme/fresh", " github.com/acme/fresh ", {"CLAUDE.md"}, " Fresh ");

  const auto projects = ASSERT_OK(discover_remote_workspaces(container_, std::nullopt));
  // The two existing projects absorb their manifests, and only the fresh one adds a row.
  ASSERT_EQ(projects.size(), 3U);
  const auto merged = ASSERT_OK(ProjectService::get_project(container_, registered.id));
  EXPECT_EQ(merged.storage_connection_id, connection_);
  EXPECT_EQ(resources(registered.id), 2U);
  EXPECT_EQ(tracked(registered.id), std::vector<std::string>{".claude/commands/**"});

  // Matched by id; its own connection, name and identity stay as they were.
  const auto by_id = ASSERT_OK(ProjectService::get_project(container_, keyed_by_id.id));
  EXPECT_EQ(by_id.canonical_identity, std::nullopt);
  EXPECT_EQ(by_id.name, "Notes");
  EXPECT_EQ(tracked(keyed_by_id.id), std::vector<std::string>{".cursor/rules/**"});

  // Relies on the newly created project coming last in the returned list. Its identity and name
  // were stored with surrounding spaces and come back trimmed.
  const auto fresh = projects.back();
  EXPECT_EQ(fresh.canonical_identity, "github.com/acme/fresh");
  EXPECT_EQ(fresh.name, "Fresh");
  EXPECT_EQ(fresh.local_path, std::nullopt);
  EXPECT_EQ(fresh.storage_connection_id, connection_);

  // Running again adds no project and no second tracked entry.
  EXPECT_EQ(ASSERT_OK(discover_remote_workspaces(container_, std::nullopt)).size(), 3U);
  EXPECT_EQ(tracked(registered.id).size(), 1U);
  EXPECT_EQ(resources(registered.id), 2U);
}

TEST_F(WorkspaceDiscoveryTest, AManifestPathLeavingItsProjectEndsTheRunKeepingEarlierWork) {
  // The keys put this workspace ahead of the escaping one. In the other order the run would end
  // before this project was created, and the count would be one.
  store_manifest("a-first", "github.com/acme/first", {"AGENTS.md"});
  store_manifest("b-escape", "github.com/acme/escape", {"../x.md"});
  EXPECT_ERROR_CODE(discover_remote_workspaces(container_, std::nullopt), ErrorCode::SecurityViolation);
  EXPECT_EQ(project_count(), 2U);  // the escaping workspace's project stays, without its resource
}

// A manifest's entries are recorded up to the first one leaving the project, each folder entry
// once, beside the ones the project already tracks.
TEST_F(WorkspaceDiscoveryTest, AManifestIsRecordedUpToAnEscapingEntryWithEachFolderOnce) {
  const auto workspace = add_workspace(std::string("github.com/acme/notes"), connection_);
  // Tracks the cursor rules folder beforehand, so the two manifest files under it must not add a
  // second entry.
  ASSERT_OK(container_.with_database([&](storage::Database& db) {
    return storage::TrackedContextRepository::insert(
        db, model::TrackedContext::create(workspace.id, ".cursor/rules/**").value());
  }));
  store_manifest("github.com/acme/notes", "github.com/acme/notes",
                 {".claude/b.md", "AGENTS.md", ".cursor/rules/x.mdc", ".claude/a.md", ".cursor/rules/y.mdc",
                  ".agents/z/c.md", "../x.md", ".github/d.md"});

  EXPECT_ERROR_CODE(discover_remote_workspaces(container_, std::nullopt), ErrorCode::SecurityViolation);

  // Six entries come before "../x.md" and are kept. The .github file after it is not reached, so
  // it leaves neither a resource nor a tracked folder. The two .claude files share one entry, and
  // the list comes back in alphabetical order, not manifest order.
  EXPECT_EQ(resources(workspace.id), 6U);
  EXPECT_EQ(tracked(workspace.id), (std::vector<std::string>{".agents/z/**", ".claude/**", ".cursor/rules/**"}));
}

TEST_F(WorkspaceDiscoveryTest, NoConnectionOrNoWorkspacesReturnsTheProjectListUnchanged) {
  // The remote holds no manifests and no project exists, so the returned list is empty; the
  // connect count shows that the remote was still contacted.
  EXPECT_TRUE(ASSERT_OK(discover_remote_workspaces(container_, std::nullopt)).empty());
  EXPECT_EQ(remote_->connect_calls, 1);
  EXPECT_ERROR(discover_remote_workspaces(container_, std::string("missing")), ErrorCode::NotFound,
               "Storage connection 'missing' not found");
  // With the connection failing, the provider's error reaches the caller with its code and text
  // unchanged, instead of being hidden behind an unchanged project list.
  remote_->connect_failure = AppError(ErrorCode::ProviderError, "offline");
  EXPECT_ERROR(discover_remote_workspaces(container_, std::nullopt), ErrorCode::ProviderError, "offline");
}

}  // namespace
}  // namespace mq::service
