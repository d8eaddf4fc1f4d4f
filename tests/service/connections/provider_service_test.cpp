/*
 * Moves projects between storage connections and connects local-folder stores, then checks what
 * the database and the stores hold afterwards. The tests put rows and files into a temporary
 * folder, call ProviderService, and read the outcome back through the repositories or from
 * in-memory remotes that take the place of GitHub. Remotes are looked up by connection id, so a
 * test can plant files or a failure before the switch builds its store, and look at the pushes
 * after that store is gone. The usual start is a project bound to the active connection and a
 * switch aimed at a second, inactive one.
 */
#include "core/service/connections/provider_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/model/context_resource.h"
#include "core/model/file_state.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/context/context_service.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/content_hash.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "fakes/in_memory_storage_provider.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::MigrationMode;
using model::ProviderType;
using Files = std::map<std::string, std::string>;

using Remotes = std::map<std::string, std::shared_ptr<testing::InMemoryRemote>>;

// Containers whose GitHub connections are in-memory stores, one remote per connection id, so
// what a switch wrote can be inspected after its store is gone.
class ProviderSwitch : public ::testing::Test {
 protected:
  // Rows live in the database at the given path, so a second path gives a second device within one
  // test. The store constructor holds its own copy of the remotes_ pointer, which means that
  // containers built by one fixture share a single map of remotes.
  CoreServiceContainer make_container(const fs::path& database_path) {
    CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
    parts.store_constructors.github = [remotes = remotes_](provider::GitHubClient, provider::StoreArguments arguments) {
      // The first access for an id leaves a null pointer in the map, which the next line fills.
      // Later stores for the same connection then find the same remote, with its files and
      // counters.
      auto& remote = (*remotes)[arguments.connection_id];
      if (!remote) remote = std::make_shared<testing::InMemoryRemote>();
      return std::make_unique<testing::InMemoryStorageProvider>(remote);
    };
    return CoreServiceContainer::create({database_path, util::new_uuid_v4()}, std::move(parts)).value();
  }

  // Creates the remote on first use just as the store constructor does, so it does not matter
  // whether the test or the switch asks first. The reference stays valid because the map keeps the
  // pointer and a filled slot is not replaced.
  testing::InMemoryRemote& remote(const std::string& connection_id) {
    auto& slot = (*remotes_)[connection_id];
    if (!slot) slot = std::make_shared<testing::InMemoryRemote>();
    return *slot;
  }

  // The target is deliberately not the active connection: a successful switch then shows that the
  // id passed in decides, not the active flag.
  void SetUp() override {
    add_connection(old_, ProviderType::GitHub, true);
    add_connection(target_, ProviderType::GitHub, false);
  }

  void add_connection(const std::string& id, ProviderType type, bool active,
                      std::optional<std::string> destination = std::nullopt) {
    ASSERT_OK(container_.with_database(
        [&](storage::Database& db) { return testing::insert_connection_row(db, id, type, active, destination); }));
  }

  // A project on the old connection, with a local folder unless it lives only in the store.
  model::Project add_project(bool local, std::optional<std::string> identity = std::nullopt) {
    // The identity decides the key in a store. A project without one is filed under its id, a
    // project with one under that text, and the tests index remote files and manifests the same
    // way.
    model::Project project;
    project.id = project_id_;
    project.name = "Notes";
    project.canonical_identity = std::move(identity);
    if (local) {
      fs::create_directories(folder());
      project.local_path = folder().string();
    }
    project.storage_connection_id = old_;
    // A fixed time in the past lets the tests demand a strictly later updated_at after a switch
    // without waiting for the clock to tick.
    project.created_at = project.updated_at = util::parse_rfc3339("2026-01-01T00:00:00Z").value();
    EXPECT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::ProjectRepository::insert(db, project); }));
    // Callers keep this copy as the state before the switch and compare it with the whole stored
    // row, so every field set here has to survive the round trip through the database.
    return project;
  }

  fs::path folder() const { return dir_.path() / "project"; }

  // Records the path, hash and size of the content but puts the bytes nowhere. A test that wants
  // the file to be readable must also write it to the folder or to a remote.
  void add_resource(const std::string& path, const std::string& content) {
    auto resource = ASSERT_OK(model::ContextResource::create(project_id_, path, model::ContextResourceType::file(),
                                                             util::compute_content_hash(content),
                                                             static_cast<int64_t>(content.size()), std::nullopt));
    ASSERT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::ContextResourceRepository::upsert(db, resource); }));
  }

  // The tests look at which paths keep a state and never at its hashes, so one filler value serves
  // for both.
  void add_file_state(const std::string& path) {
    auto state = ASSERT_OK(
        model::FileState::create(project_id_, path, std::string(64, 'a'), std::string(64, 'a'), "v1", util::now_utc()));
    ASSERT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::FileStateRepository::upsert(db, state); }));
  }

  // Callers compare the whole list, so they depend on the order in which list_for_project returns
  // it. They expect byte order, where the dot of .cursor (0x2E) comes before the A of AGENTS.md
  // (0x41).
  std::vector<std::string> file_state_paths() {
    auto states = container_.with_database(
        [&](storage::Database& db) { return storage::FileStateRepository::list_for_project(db, project_id_); });
    std::vector<std::string> paths;
    for (const auto& state : states.value()) paths.push_back(state.relative_path);
    return paths;
  }

  model::Project stored_project() { return container_.get_project(project_id_).value(); }

  // The manifest's entries as (path, hash, size).
  static std::vector<std::tuple<std::string, std::string, uint64_t>> entries(const model::CloudManifest& manifest) {
    // Keeps the manifest's order, so a comparison with this list fails on reordered entries as
    // well as on missing or extra ones.
    std::vector<std::tuple<std::string, std::string, uint64_t>> out;
    for (const auto& entry : manifest.tracked_resources)
      out.emplace_back(entry.relative_path, entry.hash, entry.size_bytes);
    return out;
  }

  Result<model::ProviderSwitchResult> run_switch(MigrationMode mode, const std::string& target) {
    return ProviderService::switch_storage_provider(container_, project_id_, target, mode);
  }

  // Members are built from top to bottom. container_ needs the path from dir_, and make_container
  // copies remotes_, so both must stay above it. Destruction runs the other way, so the container
  // goes before the folder that holds its database.
  testing::TempDir dir_;
  std::shared_ptr<Remotes> remotes_ = std::make_shared<Remotes>();
  CoreServiceContainer container_ = make_container(dir_.path() / "marrowquill.db");
  const std::string project_id_ = util::new_uuid_v4();
  const std::string old_ = util::new_uuid_v4();
  const std::string target_ = util::new_uuid_v4();
};

// A fresh start rewrites the project row and drops the file states without contacting either
// store. A state that was kept would describe a store the project no longer uses.
TEST_F(ProviderSwitch, StartFreshRepointsAndForgetsStatesWithoutTouchingTheTarget) {
  const auto before = add_project(true);
  add_file_state("AGENTS.md");
  // If the switch did connect to the target, this failure would turn its result into an error. The
  // call counts at the end also catch an attempt whose error was swallowed.
  remote(target_).connect_failure = provider::provider_error("unreachable");

  const auto result = ASSERT_OK(run_switch(MigrationMode::StartFresh, target_));
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.project_id, project_id_);
  EXPECT_EQ(result.new_storage_connection_id, target_);
  EXPECT_EQ(result.migration_mode, MigrationMode::StartFresh);
  EXPECT_EQ(result.migrated_file_count, 0u);
  EXPECT_EQ(result.message, fmt::format("Successfully switched project storage provider to connection '{}'", target_));

  const auto after = stored_project();
  EXPECT_EQ(after.storage_connection_id, target_);
  EXPECT_GT(after.updated_at, before.updated_at);
  EXPECT_TRUE(file_state_paths().empty());
  EXPECT_EQ(remote(target_).connect_calls, 0);
  EXPECT_EQ(remote(old_).connect_calls, 0);
}

// A migration copies what it can and reports that number; a file it cannot read does not fail the
// switch. Three files lie in the folder and two arrive, and the manifest must name just those two,
// or it would promise a file the new store lacks.
TEST_F(ProviderSwitch, MigratePushesWhatCanBeReadAndListsOnlyThat) {
  add_project(true);
  dir_.write("project/AGENTS.md", "# Agents\n");
  dir_.write("project/.cursor/rules/style.mdc", "tabs");
  // Too large to be loaded as text: it cannot be carried over.
  dir_.write("project/CLAUDE.md", std::string(2'097'153, 'x'));
  // CLAUDE.md gets a state like the others, so its absence from the final list shows that the
  // switch removed it. Its 2,097,153 bytes are one more than 2 MiB (2 x 1,048,576).
  for (const char* path : {"AGENTS.md", ".cursor/rules/style.mdc", "CLAUDE.md"}) add_file_state(path);

  const auto result = ASSERT_OK(run_switch(MigrationMode::Migrate, target_));
  EXPECT_EQ(result.migrated_file_count, 2u);
  EXPECT_EQ(stored_project().storage_connection_id, target_);

  auto& target = remote(target_);
  EXPECT_EQ(target.files[project_id_], (Files{{".cursor/rules/style.mdc", "tabs"}, {"AGENTS.md", "# Agents\n"}}));
  // Both files travel in a single push, not in one push per file.
  EXPECT_EQ(target.pushed_batches.size(), 1u);
  const auto& manifest = target.manifests.at(project_id_);
  // This project has no canonical identity, so the manifest carries the project id, the same key
  // its files are stored under.
  EXPECT_EQ(manifest.project_identity, project_id_);
  EXPECT_EQ(manifest.project_name, "Notes");
  // Sizes count bytes: "tabs" has 4, and the AGENTS.md text has 9 including its space and newline.
  EXPECT_EQ(entries(manifest), (std::vector<std::tuple<std::string, std::string, uint64_t>>{
                                   {".cursor/rules/style.mdc", util::compute_content_hash("tabs"), 4},
                                   {"AGENTS.md", util::compute_content_hash("# Agents\n"), 9}}));
  // The file left behind loses its old state, so the next sync uploads it instead of reading
  // its absence from the new store as a deletion.
  EXPECT_EQ(file_state_paths(), (std::vector<std::string>{".cursor/rules/style.mdc", "AGENTS.md"}));
  EXPECT_TRUE(remote(old_).files.empty());
}

// With no folder to read from, the old store has to supply the bytes. Two resource rows and one
// stored file give a count of 1: a row whose file the old store lacks is skipped and does not fail
// the migration.
TEST_F(ProviderSwitch, MigrateOfACloudOnlyProjectReadsTheStoreItLeaves) {
  add_project(false, "github.com/acme/notes");
  add_resource("AGENTS.md", "remote agents");
  add_resource("GEMINI.md", "never uploaded");  // has a hash, but no store holds it
  remote(old_).files["github.com/acme/notes"] = {{"AGENTS.md", "remote agents"}};

  const auto result = ASSERT_OK(run_switch(MigrationMode::Migrate, target_));
  EXPECT_EQ(result.migrated_file_count, 1u);
  auto& target = remote(target_);
  EXPECT_EQ(target.files["github.com/acme/notes"], (Files{{"AGENTS.md", "remote agents"}}));
  EXPECT_EQ(entries(target.manifests.at("github.com/acme/notes")),
            (std::vector<std::tuple<std::string, std::string, uint64_t>>{
                {"AGENTS.md", util::compute_content_hash("remote agents"), 13}}));
  // A migration copies and does not move, so the old store still has its file afterwards.
  EXPECT_EQ(remote(old_).files["github.com/acme/notes"], (Files{{"AGENTS.md", "remote agents"}}));
}

// The switch reads each file as the page does, and that reading is made for display: a store
// copy that is binary comes back without its bytes, one that is not UTF-8 with replacement
// characters. Neither may be pushed as if it were the file.
TEST_F(ProviderSwitch, MigrateLeavesBehindStoreCopiesItCannotCarryByteForByte) {
  add_project(false, "github.com/acme/notes");
  // These rows record the hash and size of "x", which match none of the stored copies below.
  // AGENTS.md is carried over all the same, so an outdated row does not hold a file back.
  for (const char* path : {"AGENTS.md", "logo.md", "latin1.md"}) add_resource(path, "x");
  // The explicit length of 6 keeps the two NUL bytes; a plain C string would end after the first
  // 4. In latin1.md the byte 0xE9 opens a three-byte UTF-8 sequence that nothing completes, so the
  // text is not valid UTF-8.
  remote(old_).files["github.com/acme/notes"] = {
      {"AGENTS.md", "remote agents"}, {"logo.md", std::string("\x89PNG\0\0", 6)}, {"latin1.md", "caf\xe9"}};

  const auto result = ASSERT_OK(run_switch(MigrationMode::Migrate, target_));
  EXPECT_EQ(result.migrated_file_count, 1u);
  EXPECT_EQ(remote(target_).files["github.com/acme/notes"], (Files{{"AGENTS.md", "remote agents"}}));
}

// The project has a resource row, but there is no folder and the old remote is empty. Finding
// nothing to carry counts as success with a count of 0, and the project still moves.
TEST_F(ProviderSwitch, MigrateWithNothingReadablePushesNothingButStillRepoints) {
  add_project(false);
  add_resource("AGENTS.md", "gone");

  const auto result = ASSERT_OK(run_switch(MigrationMode::Migrate, target_));
  EXPECT_EQ(result.migrated_file_count, 0u);
  EXPECT_EQ(stored_project().storage_connection_id, target_);
  // Nothing at all is written to the target: neither an empty batch nor a manifest without
  // entries.
  EXPECT_TRUE(remote(target_).pushed_batches.empty());
  EXPECT_TRUE(remote(target_).manifests.empty());
}

// Unlike a fresh start, a migration has to reach the target. When that fails, neither the project
// row nor the file states may have changed, or the project would point at a store that never
// received its files.
TEST_F(ProviderSwitch, MigrateToAnUnreachableStoreLeavesTheProjectWhereItWas) {
  const auto before = add_project(true);
  dir_.write("project/AGENTS.md", "a");
  add_file_state("AGENTS.md");
  remote(target_).connect_failure = provider::provider_error("unreachable");

  EXPECT_ERROR(run_switch(MigrationMode::Migrate, target_), ErrorCode::ProviderError, "unreachable");
  // Compares the whole row, so even a changed updated_at would fail here.
  EXPECT_EQ(stored_project(), before);
  EXPECT_EQ(file_state_paths(), (std::vector<std::string>{"AGENTS.md"}));
}

// Covers an unknown connection in both modes and an unknown project. One project is used
// throughout and checked at the end, so a change made by any of the refused calls would show.
TEST_F(ProviderSwitch, RefusalsChangeNothing) {
  const auto before = add_project(true);
  add_file_state("AGENTS.md");
  const std::string missing = util::new_uuid_v4();
  for (const auto mode : {MigrationMode::StartFresh, MigrationMode::Migrate}) {
    EXPECT_ERROR(run_switch(mode, missing), ErrorCode::NotFound,
                 fmt::format("Storage connection '{}' not found", missing));
  }
  const std::string unknown = util::new_uuid_v4();
  // Calls the service directly because run_switch always passes project_id_. The target exists
  // here, which leaves the project as the one thing that cannot be found.
  EXPECT_ERROR(ProviderService::switch_storage_provider(container_, unknown, target_, MigrationMode::StartFresh),
               ErrorCode::NotFound, fmt::format("Project not found with ID '{}'", unknown));
  EXPECT_EQ(stored_project(), before);
  EXPECT_EQ(file_state_paths(), (std::vector<std::string>{"AGENTS.md"}));
}

// A switch and a sync of the same project exclude each other through one guard per project. Both
// modes must ask for it before they connect, which the call count of 0 on the target confirms.
TEST_F(ProviderSwitch, ABusyProjectIsRefusedUntilItsSyncEnds) {
  const auto before = add_project(true);
  dir_.write("project/AGENTS.md", "a");
  // Holding this guard plays the part of a running sync. It has to stay alive through the loop,
  // because letting it go frees the project.
  auto sync = container_.try_begin_project_sync(project_id_);
  ASSERT_TRUE(sync.has_value());
  for (const auto mode : {MigrationMode::StartFresh, MigrationMode::Migrate}) {
    EXPECT_ERROR(run_switch(mode, target_), ErrorCode::ConflictError,
                 "Synchronization already in progress for this project");
  }
  EXPECT_EQ(stored_project(), before);
  EXPECT_EQ(remote(target_).connect_calls, 0);

  // Releases the project. The same migration that was refused above now goes through, so the guard
  // was the sole obstacle.
  sync.reset();
  EXPECT_OK(run_switch(MigrationMode::Migrate, target_));
  // The switch gives its own guard back.
  EXPECT_TRUE(container_.try_begin_project_sync(project_id_).has_value());
}

// A file tracked through a custom selection is no file of the default one. Left out of the
// move, its old file state would make the next sync on the new store delete the user's file
// as "unchanged here, gone there".
TEST_F(ProviderSwitch, MigrateCarriesFilesTrackedThroughACustomSelection) {
  add_project(true);
  dir_.write("project/AGENTS.md", "# Agents\n");
  dir_.write("project/notes/plan.txt", "the plan");
  model::ContextSelection custom = model::ContextSelection::default_selection();
  custom.include_patterns.push_back("notes/plan.txt");
  // The scan must come after the files are written and before the switch, since it records as
  // resource rows what the selection finds. Those rows are how the switch can learn of
  // notes/plan.txt, which the default selection does not cover.
  ASSERT_OK(ContextService::scan_project_context(container_, project_id_, custom));
  // gone.md has a state but neither a file nor a resource row, so three states go in and two
  // remain after the switch.
  for (const char* path : {"AGENTS.md", "notes/plan.txt", "gone.md"}) add_file_state(path);

  const auto result = ASSERT_OK(run_switch(MigrationMode::Migrate, target_));
  EXPECT_EQ(result.migrated_file_count, 2u);
  EXPECT_EQ(remote(target_).files[project_id_], (Files{{"AGENTS.md", "# Agents\n"}, {"notes/plan.txt", "the plan"}}));
  EXPECT_EQ(entries(remote(target_).manifests.at(project_id_)),
            (std::vector<std::tuple<std::string, std::string, uint64_t>>{
                {"AGENTS.md", util::compute_content_hash("# Agents\n"), 9},
                {"notes/plan.txt", util::compute_content_hash("the plan"), 8}}));
  // A path with a state but no file anywhere is not carried over, so its state goes.
  EXPECT_EQ(file_state_paths(), (std::vector<std::string>{"AGENTS.md", "notes/plan.txt"}));
  // The switch leaves the tracking as the user chose it.
  const auto rows = ASSERT_OK(container_.with_database(
      [&](storage::Database& db) { return storage::ContextResourceRepository::list_for_project(db, project_id_); }));
  // Two rows remain after the switch. Had it scanned again with the default selection,
  // notes/plan.txt would be missing from this list.
  std::vector<std::string> tracked;
  for (const auto& row : rows) tracked.push_back(row.relative_path);
  EXPECT_EQ(tracked, (std::vector<std::string>{"AGENTS.md", "notes/plan.txt"}));
}

// The project is read before a push that can take minutes; writing that copy back at the end
// would undo a rename or a pause made meanwhile.
TEST_F(ProviderSwitch, EditsMadeWhileTheSwitchRunsSurviveIt) {
  const auto before = add_project(true);
  dir_.write("project/AGENTS.md", "# Agents\n");
  const auto paused_until = util::parse_rfc3339("2030-01-01T00:00:00Z").value();
  // Runs while the switch is pushing, so the edit lands between the switch's first read of the
  // project and its last write. The hook captures locals by reference, so nothing may push to this
  // remote once the test body has returned.
  remote(target_).on_push = [&] {
    auto project = stored_project();
    project.name = "Renamed meanwhile";
    project.paused_until = paused_until;
    project.sync_enabled = true;
    ASSERT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::ProjectRepository::update(db, project); }));
  };

  ASSERT_OK(run_switch(MigrationMode::Migrate, target_));
  const auto after = stored_project();
  // The connection and the time come from the switch, the name, the pause and the sync flag from
  // the hook. Both sets must be present, so neither writer may overwrite the other's fields.
  EXPECT_EQ(after.storage_connection_id, target_);
  EXPECT_GT(after.updated_at, before.updated_at);
  EXPECT_EQ(after.name, "Renamed meanwhile");
  EXPECT_EQ(after.paused_until, paused_until);
  EXPECT_TRUE(after.sync_enabled);
}

// Both modes are refused before a store is contacted. If a fresh start were let through, it would
// drop file states that still describe the store in use.
TEST_F(ProviderSwitch, ASwitchOntoTheConnectionInUseIsRefused) {
  const auto before = add_project(true);
  dir_.write("project/AGENTS.md", "a");
  add_file_state("AGENTS.md");
  for (const auto mode : {MigrationMode::StartFresh, MigrationMode::Migrate}) {
    EXPECT_ERROR(run_switch(mode, old_), ErrorCode::ValidationError,
                 fmt::format("Project is already stored with connection '{}'", old_));
  }
  EXPECT_EQ(stored_project(), before);
  EXPECT_EQ(file_state_paths(), (std::vector<std::string>{"AGENTS.md"}));
  EXPECT_EQ(remote(old_).connect_calls, 0);
}

TEST_F(ProviderSwitch, ALocalFolderStoreCarriesTheProjectToASecondDevice) {
  // Connected first: saving a connection moves the projects it finds to it, and a switch
  // onto the connection a project already uses is refused.
  const fs::path shared = dir_.path() / "shared-folder";
  const auto here = ASSERT_OK(ProviderService::connect_icloud_drive(container_, shared.string()));
  // add_project binds the project to old_, so the switch to the folder connection is a real
  // change.
  add_project(true, "github.com/acme/notes");
  dir_.write("project/AGENTS.md", "shared agents");
  dir_.write("project/.claude/settings.md", "shared settings");
  ASSERT_OK(run_switch(MigrationMode::Migrate, here.id));

  // The other machine has its own database and reaches the same folder through its own
  // connection and the factory.
  testing::TempDir other_machine;
  // Shares no database with the first container, so whatever is found below can have come only
  // through the shared folder.
  auto there = make_container(other_machine.path() / "marrowquill.db");
  const auto connection = ASSERT_OK(ProviderService::connect_icloud_drive(there, shared.string()));
  auto store = ASSERT_OK(create_storage_provider(there, connection.id));
  ASSERT_OK(store->connect());
  // The second device has no row for the project. It learns the identity from the store and uses
  // it as the key for the manifest and the files.
  EXPECT_EQ(ASSERT_OK(store->discover_workspaces()), (std::vector<std::string>{"github.com/acme/notes"}));
  const auto manifest = ASSERT_OK(store->read_manifest("github.com/acme/notes"));
  ASSERT_TRUE(manifest.has_value());
  Files seen;
  for (const auto& entry : manifest->tracked_resources) {
    const auto content = ASSERT_OK(store->read_resource("github.com/acme/notes", entry.relative_path));
    // Hashes the bytes just read, so an entry that does not match its stored file fails here and
    // not merely in the final comparison.
    EXPECT_EQ(entry.hash, util::compute_content_hash(content));
    seen[entry.relative_path] = content;
  }
  EXPECT_EQ(seen, (Files{{".claude/settings.md", "shared settings"}, {"AGENTS.md", "shared agents"}}));
}

using testing::ScopedEnvironment;

// Inherits two GitHub connections from SetUp, with old_ active. The tests therefore compare
// connection counts before and after instead of expecting none.
class ConnectICloudDrive : public ProviderSwitch {
 protected:
  std::vector<model::StorageConnection> connections() {
    return container_
        .with_database([](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); })
        .value();
  }
  // The limit of 10 cuts nothing off, since the tests expect one activity at most.
  std::vector<model::SyncActivity> activities() {
    return container_
        .with_database([](storage::Database& db) { return storage::SyncActivityRepository::list_recent(db, 10); })
        .value();
  }
};

// None of the three folder levels exists beforehand, so connecting has to create the parents too.
TEST_F(ConnectICloudDrive, SavesAnActiveConnectionOverTheCreatedFolder) {
  const fs::path root = dir_.path() / "missing" / "parents" / "Marrowquill";
  const auto connection = ASSERT_OK(ProviderService::connect_icloud_drive(container_, root.string()));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(connection.provider_type, ProviderType::ICloudDrive);
  EXPECT_EQ(connection.account_name, "Local folder");
  EXPECT_EQ(connection.destination_path, root.string());
  // old_ was active until now, so this equality shows that the new connection took over that role.
  auto active = ASSERT_OK(get_active_storage_connection(container_));
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(*active, connection);
  // The fixture inserts its connections straight into the table without recording an activity, so
  // the single entry comes from this connect. The fatal check stops the test before the list is
  // indexed.
  ASSERT_EQ(activities().size(), 1u);
  EXPECT_EQ(activities()[0].status, model::SyncActivityStatus::Success);
  EXPECT_EQ(activities()[0].summary, "Storage provider Local folder connected successfully (" + root.string() + ")");
  EXPECT_EQ(activities()[0].project_id, std::nullopt);
}

TEST_F(ConnectICloudDrive, UsesTheDefaultContainerUnderTheHomeFolder) {
  ScopedEnvironment environment;
  // Points the home folder into the temporary directory, because with no path given the service
  // creates its default folder below HOME.
  environment.set("HOME", (dir_.path() / "home").string());
  const auto connection = ASSERT_OK(ProviderService::connect_icloud_drive(container_, std::nullopt));
  const fs::path expected =
      dir_.path() / "home" / "Library" / "Mobile Documents" / "com~apple~CloudDocs" / "Marrowquill";
  EXPECT_EQ(connection.destination_path, expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(ConnectICloudDrive, WithoutAHomeFolderNothingIsSaved) {
  ScopedEnvironment environment;
  // Both variables are cleared so that neither can supply a home folder. The service must then
  // fail before it saves a connection or records an activity.
  environment.set("HOME", std::nullopt);
  environment.set("USERPROFILE", std::nullopt);
  const auto before = connections().size();
  EXPECT_ERROR(ProviderService::connect_icloud_drive(container_, std::nullopt), ErrorCode::ValidationError,
               "iCloud Drive is only supported on macOS systems.");
  EXPECT_EQ(connections().size(), before);
  EXPECT_TRUE(activities().empty());
}

TEST_F(ConnectICloudDrive, HealthFollowsTheFolder) {
  const fs::path root = dir_.path() / "drive" / "Marrowquill";
  const auto connection = ASSERT_OK(ProviderService::connect_icloud_drive(container_, root.string()));
  // While the folder exists, the last field is 0 and there is no message; once the folder is gone,
  // it is empty and a message explains why.
  EXPECT_EQ(ASSERT_OK(ProviderService::get_icloud_connection_health(container_, connection.id)),
            (provider::ConnectionHealth{provider::ConnectionHealthState::Healthy, std::nullopt, 0}));

  // Removes the parent as well, as when a disk is no longer mounted. The check must report this as
  // a successful result with state Disconnected, whereas an unknown connection id below is an
  // error.
  fs::remove_all(dir_.path() / "drive");
  EXPECT_EQ(ASSERT_OK(ProviderService::get_icloud_connection_health(container_, connection.id)),
            (provider::ConnectionHealth{
                provider::ConnectionHealthState::Disconnected,
                fmt::format("The storage folder '{}' does not exist or is not a folder. Create it (or mount the "
                            "disk that holds it), or connect a folder that exists.",
                            root.string()),
                std::nullopt}));

  const std::string missing = util::new_uuid_v4();
  EXPECT_ERROR(ProviderService::get_icloud_connection_health(container_, missing), ErrorCode::NotFound,
               fmt::format("Storage connection '{}' not found", missing));
}

}  // namespace
}  // namespace mq::service
