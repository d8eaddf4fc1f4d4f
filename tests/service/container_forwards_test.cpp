/*
 * Checks container operations one by one: each entry of the case table pairs an operation's name
 * with a function that calls it and reads the effect back. Every case gets a fresh Env, holding a
 * container over a real database file, a registered project folder, a second folder and an
 * in-memory secret store. Effects are read around the container where possible: from disk, through
 * SQL text, or by peeking into the secret store. Operations that share a shape, such as the
 * provider disconnects and the sign-in starts, go through one helper that takes a pointer to the
 * member under test.
 */
#include "core/service/core_service_container.h"

#include "core/model/project.h"
#include "core/provider/keyring.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/util/content_hash.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/config_sources.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/sync_project.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace mq::service {
namespace {

using model::CopyStatus;
using model::FileSyncStatus;
using model::ProviderType;
using testing::SyncProject;

constexpr std::string_view kProject = SyncProject::kProjectId;
// No check inserts a project with this id, so an operation given it has to answer NotFound.
constexpr std::string_view kUnknownProject = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kRedirect = "http://127.0.0.1:8765/callback";
constexpr std::string_view kConnection = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
// The query parameter expected for kRedirect, with ':' written as %3A and '/' as %2F. The two
// constants have to change together.
constexpr std::string_view kEncodedRedirect = "redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2Fcallback";

// One project with a folder in a real database file, a second folder for copies, and an
// in-memory secret store, so each operation's effect can be read back from disk, rows or
// secrets.
class Env {
 public:
  Env() : project_(parts(credentials_)) {}

  CoreServiceContainer& container() { return project_.container(); }
  SyncProject& project() { return project_; }
  const testing::TempDir& elsewhere() const { return elsewhere_; }
  testing::InMemoryCredentialStore& credentials() { return *credentials_; }

  // The count comes back as text, so callers compare it with "1" and not 1. The table name is
  // pasted into the SQL as it stands, so pass only literal names of tables that have a project_id
  // column.
  std::string count(std::string_view table) {
    return project_.query_text(fmt::format("SELECT COUNT(*) FROM {} WHERE project_id = '{}'", table, kProject));
  }

  // A second project whose folder is `elsewhere()`; returns its id.
  std::string add_second_project() {
    // The project is created as cloud-only and then given a path before the insert, which makes it
    // a project with a folder that can receive copies.
    auto second = model::Project::new_cloud_only("second", util::new_uuid_v4(), std::nullopt);
    second.local_path = elsewhere_.path().string();
    EXPECT_OK(container().with_database(
        [&](storage::Database& db) { return storage::ProjectRepository::insert(db, second); }));
    return second.id;
  }

  // Returns the id of a project without a local path. Its callers rely on that: writing a file to
  // it or copying a folder from it must give ValidationError.
  std::string add_cloud_only_project() {
    return container()
        .with_database([](storage::Database& db) { return testing::insert_project_on_connection(db, std::nullopt); })
        .value();
  }

  // The default time suits checks with a single connection; pass different times where the order
  // of the rows matters.
  void add_connection(std::string_view id, ProviderType type, std::string_view created_at = "2026-01-01T00:00:00Z") {
    ASSERT_OK(container().with_database([&](storage::Database& db) {
      return testing::insert_connection_row(db, id, type, false, std::nullopt, created_at);
    }));
  }

  // Reads the rows through the repository and not through list_storage_connections, so the
  // disconnect checks do not lean on another container operation.
  std::vector<std::string> connection_ids() {
    std::vector<std::string> ids;
    const auto rows =
        container()
            .with_database([](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); })
            .value();
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
  }

  // Looks under the same service name that seed_connection_x stores under; with another name every
  // secret would seem to be gone.
  bool has_secret(std::string_view account) const {
    return credentials_->peek(provider::kCredentialService, account).has_value();
  }

 private:
  // Static because it runs while Env is still being constructed. It sets only the credentials and
  // leaves the other parts at their defaults. The shared pointer is copied, so the container and
  // Env look at one and the same store.
  static CoreServiceParts parts(const std::shared_ptr<testing::InMemoryCredentialStore>& credentials) {
    CoreServiceParts parts;
    parts.credentials = credentials;
    return parts;
  }

  // Must stay declared before project_. Members are initialised in declaration order, and the
  // constructor passes this pointer on while building project_; below it, the pointer would be
  // read before it exists.
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  SyncProject project_;
  // Belongs to no project until add_second_project registers it, so it also serves as the "any
  // folder" of the path-based operations.
  testing::TempDir elsewhere_;
};

// Takes any range whose elements have a relative_path, such as plan deletions, scan resources or
// state items, and keeps their order, so the comparisons check the order too.
template <typename Rows>
std::vector<std::string> paths_of(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.relative_path);
  return out;
}

// Opened in binary mode so that line endings are compared as they were written. A file that cannot
// be opened reads as an empty string, so a missing file shows up as a content mismatch.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- Status and plans ---

void canonical_state_follows_pause_and_guard(Env& env) {
  // The file stays unchanged through the whole check; only the project's state moves, which takes
  // the same item from LocalOnly to Offline to Syncing.
  env.project().write("AGENTS.md", "# Guide\n");
  auto& c = env.container();
  const auto idle = ASSERT_OK(c.get_canonical_sync_state(kProject));
  // Fatal on purpose: with an empty list, items[0] on the next line would read out of range.
  ASSERT_EQ(paths_of(idle.items), std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(idle.items[0].status, FileSyncStatus::LocalOnly);

  ASSERT_OK(c.pause_project_sync(kProject, std::nullopt));
  EXPECT_EQ(ASSERT_OK(c.get_canonical_sync_state(kProject)).items.at(0).status, FileSyncStatus::Offline);
  // The project is still paused here, so the next read shows that a sync in progress outranks the
  // pause. The guard is held in a local so that it outlives that read.
  const auto guard = c.try_begin_project_sync(kProject);
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(ASSERT_OK(c.get_canonical_sync_state(kProject)).items.at(0).status, FileSyncStatus::Syncing);

  EXPECT_ERROR(c.get_canonical_sync_state(kUnknownProject), ErrorCode::NotFound,
               fmt::format("Project not found with ID '{}'", kUnknownProject));
}

// A file removed here that the store still holds as last synced: one remote deletion.
model::CloudManifest seed_one_deletion(Env& env) {
  // The stored state and the manifest carry the same hash, and the file is never written to the
  // folder. The store therefore has no change of its own, and the missing file can only mean a
  // local deletion to pass on.
  const std::string hash = util::compute_content_hash("# Guide\n");
  env.project().add_file_state("AGENTS.md", hash, hash);
  return SyncProject::manifest({{"AGENTS.md", hash}});
}

void generated_plan_uses_the_given_options(Env& env) {
  const auto manifest = seed_one_deletion(env);
  // One deletion against a limit of 0 exceeds the threshold (1 > 0). The deletion is still listed
  // in the plan; the summary flag is what reports the excess.
  const auto plan = ASSERT_OK(env.container().generate_sync_plan(
      kProject, manifest, std::nullopt, {.max_auto_delete_count = 0, .allow_bulk_deletions = false}));
  EXPECT_EQ(paths_of(plan.remote_deletions), std::vector<std::string>{"AGENTS.md"});
  EXPECT_TRUE(plan.summary.deletion_threshold_exceeded);
  EXPECT_ERROR_CODE(env.container().generate_sync_plan(kUnknownProject, manifest, std::nullopt, {}),
                    ErrorCode::NotFound);
}

void preview_allows_a_few_deletions(Env& env) {
  const auto manifest = seed_one_deletion(env);
  // The same single deletion as in the check above, but preview takes no options, so its own limit
  // applies and one deletion stays within it. The revision passed in has to come back as the
  // plan's current remote version.
  const auto plan = ASSERT_OK(env.container().preview_sync_plan(kProject, manifest, std::string("rev-2")));
  EXPECT_EQ(paths_of(plan.remote_deletions), std::vector<std::string>{"AGENTS.md"});
  EXPECT_FALSE(plan.summary.deletion_threshold_exceeded);
  EXPECT_EQ(plan.current_remote_version, std::optional<std::string>("rev-2"));
}

// --- Context files of any folder ---

void reads_a_file_of_any_folder(Env& env) {
  env.elsewhere().write("CLAUDE.md", "# Memory\n");
  const auto file = ASSERT_OK(env.container().read_context_file(env.elsewhere().path(), "CLAUDE.md"));
  EXPECT_EQ(file.relative_path, "CLAUDE.md");
  EXPECT_EQ(file.content, "# Memory\n");
  // The path climbs out of the given folder, so it is refused as a SecurityViolation and not
  // reported as a file that was not found.
  EXPECT_ERROR_CODE(env.container().read_context_file(env.elsewhere().path(), "../CLAUDE.md"),
                    ErrorCode::SecurityViolation);
}

void scans_a_folder_without_touching_the_database(Env& env) {
  env.elsewhere().write("AGENTS.md", "# Guide\n");
  // A decoy: the scan has to leave out files that are not context files.
  env.elsewhere().write("notes.txt", "not context");
  const auto scan = ASSERT_OK(env.container().scan_path_context(env.elsewhere().path(), std::nullopt));
  EXPECT_EQ(paths_of(scan.resources), std::vector<std::string>{"AGENTS.md"});
  // Counts without a project filter, so a row written under any project id would be noticed.
  EXPECT_EQ(env.project().query_text("SELECT COUNT(*) FROM context_resources"), "0");
  EXPECT_ERROR_CODE(env.container().scan_path_context(env.elsewhere().path() / "missing", std::nullopt),
                    ErrorCode::ValidationError);
}

void validates_a_path_under_the_canonical_folder(Env& env) {
  // The result is based on the canonical folder, so the expectation has to be as well; a temporary
  // directory may be reached through a symbolic link, and the raw path would then differ.
  const auto root = std::filesystem::canonical(env.elsewhere().path());
  // The file does not exist, which shows that validation accepts a path that is still to be
  // created.
  EXPECT_EQ(ASSERT_OK(env.container().validate_context_path(env.elsewhere().path(), ".agents/new.md")),
            root / ".agents/new.md");
  // Nothing is created under node_modules either, so the refusal comes from the directory name in
  // the path and not from what is on disk.
  EXPECT_ERROR(env.container().validate_context_path(env.elsewhere().path(), "node_modules/pkg/README.md"),
               ErrorCode::ValidationError,
               "Path 'node_modules/pkg/README.md' resides in a build or dependency directory");
}

void detects_the_presets_present(Env& env) {
  env.elsewhere().write(".cursor/rules/style.mdc", "rule");
  const auto presets = ASSERT_OK(env.container().detect_context_presets(env.elsewhere().path()));
  // The result carries a flag for each preset, so the check keeps just the flagged ones; a single
  // Cursor rule file must flag Cursor and nothing else.
  std::vector<model::PresetType> detected;
  for (const auto& preset : presets) {
    if (preset.is_detected) detected.push_back(preset.preset_type);
  }
  EXPECT_EQ(detected, std::vector<model::PresetType>{model::PresetType::Cursor});
}

void reveal_refuses_a_missing_folder(Env& env) {
  // The failing path is the one checked here. The message has to name the folder, not the file
  // that was to be revealed.
  const auto missing = env.elsewhere().path() / "gone";
  EXPECT_ERROR(env.container().reveal_in_file_manager(missing, std::string("AGENTS.md")), ErrorCode::ValidationError,
               fmt::format("Project directory does not exist: {}", missing.string()));
}

// The order of the folders is compared as well, so reordering the destinations fails this check
// just as adding or removing one does.
void four_agent_destinations(Env& env) {
  const auto destinations = env.container().get_agent_context_destinations();
  std::vector<std::string> folders;
  for (const auto& destination : destinations) folders.push_back(destination.folder);
  EXPECT_EQ(folders, (std::vector<std::string>{".agents", ".cursor/rules", ".github/instructions", ".claude"}));
}

void insight_of_any_folder_relates_the_given_paths(Env& env) {
  env.elsewhere().write(".cursor/rules/style.mdc", "# Style\n");
  // The bytes FF and FE never occur in valid UTF-8, so the file exists but cannot be read as text.
  // The length is given explicitly to take exactly these two bytes.
  env.elsewhere().write("bad.md", std::string("\xff\xfe", 2));
  auto& c = env.container();
  // AGENTS.md is never written to this folder. It is related only because the caller lists it, so
  // the related files come from the argument and not from a look at the disk.
  const auto insight = ASSERT_OK(
      c.get_context_insight(env.elsewhere().path(), ".cursor/rules/style.mdc", std::vector<std::string>{"AGENTS.md"}));
  EXPECT_EQ(insight.relative_path, ".cursor/rules/style.mdc");
  EXPECT_EQ(insight.related_files, std::vector<std::string>{"AGENTS.md"});
  const auto unreadable = c.get_context_insight(env.elsewhere().path(), "bad.md", std::nullopt);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, ErrorCode::IoError);
  // Only the start of the message is fixed; the detail after the colon is left open.
  EXPECT_TRUE(unreadable.error().message.starts_with("Failed to read context file for insight: "));
}

// --- Context files of a registered project ---

void project_scan_tracks_what_it_finds(Env& env) {
  env.project().write("AGENTS.md", "# Guide\n");
  // Unlike scan_path_context, this scan leaves rows behind: the one file found gives one tracked
  // path and one resource.
  const auto scan = ASSERT_OK(env.container().scan_project_context(kProject, std::nullopt));
  EXPECT_EQ(paths_of(scan.resources), std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(env.count("tracked_contexts"), "1");
  EXPECT_EQ(env.count("context_resources"), "1");
  EXPECT_ERROR_CODE(env.container().scan_project_context(kUnknownProject, std::nullopt), ErrorCode::NotFound);
}

void untracking_forgets_the_rows(Env& env) {
  env.project().write("AGENTS.md", "# Guide\n");
  ASSERT_OK(env.container().scan_project_context(kProject, std::nullopt));
  // Untracking drops the rows of both tables that the scan filled, while the user's file has to
  // stay on disk.
  ASSERT_OK(env.container().untrack_context_path(kProject, "AGENTS.md"));
  EXPECT_EQ(env.count("tracked_contexts"), "0");
  EXPECT_EQ(env.count("context_resources"), "0");
  EXPECT_TRUE(std::filesystem::exists(env.project().root() / "AGENTS.md"));
}

void snippet_copy_writes_and_then_collides(Env& env) {
  auto& c = env.container();
  const auto written = ASSERT_OK(c.copy_context_resource(kProject, std::nullopt, "CLAUDE.md", std::string("Be brief."),
                                                         model::CopyMode::CreateNew));
  EXPECT_EQ(written.status, CopyStatus::Success);
  const std::string on_disk = read_file(env.project().root() / "CLAUDE.md");
  // Looks for the snippet inside the file instead of comparing the whole, so the copy is free to
  // write more than the snippet around it.
  EXPECT_NE(on_disk.find("Be brief."), std::string::npos);
  // A collision is a successful call with its own status, not an error, which is why ASSERT_OK
  // holds here. The file must still have exactly the content of the first copy, without a trace of
  // "Other.".
  const auto again = ASSERT_OK(
      c.copy_context_resource(kProject, std::nullopt, "CLAUDE.md", std::string("Other."), model::CopyMode::CreateNew));
  EXPECT_EQ(again.status, CopyStatus::CollisionDetected);
  EXPECT_EQ(read_file(env.project().root() / "CLAUDE.md"), on_disk);
}

void write_reaches_disk_and_rows(Env& env) {
  auto& c = env.container();
  ASSERT_OK(c.write_project_context_file(kProject, "AGENTS.md", "# Written\n"));
  EXPECT_EQ(read_file(env.project().root() / "AGENTS.md"), "# Written\n");
  // The write also records a sync state for the file, so disk and database agree after a single
  // call.
  EXPECT_EQ(env.count("file_states"), "1");
  const std::string cloud_only = env.add_cloud_only_project();
  EXPECT_ERROR(c.write_project_context_file(cloud_only, "AGENTS.md", "x"), ErrorCode::ValidationError,
               "Cannot write context file for cloud-only project without local path");
}

void delete_removes_the_file_and_queues_it(Env& env) {
  auto& c = env.container();
  ASSERT_OK(c.write_project_context_file(kProject, "AGENTS.md", "# Written\n"));
  ASSERT_OK(c.delete_project_context_file(kProject, "AGENTS.md"));
  EXPECT_FALSE(std::filesystem::exists(env.project().root() / "AGENTS.md"));
  // Both columns are joined into one text, so one comparison covers the kind of change and its
  // path. The project id is spelled out in the SQL and has to equal SyncProject::kProjectId.
  EXPECT_EQ(
      env.project().query_text("SELECT change_type || ' ' || relative_path FROM pending_changes WHERE project_id = "
                               "'11111111-1111-4111-8111-111111111111'"),
      "delete AGENTS.md");
}

void project_insight_relates_tracked_paths(Env& env) {
  env.project().write(".cursor/rules/style.mdc", "# Style\n");
  // AGENTS.md is tracked but never written. It can appear as related only through the project's
  // tracked rows, where the folder variant takes the list from its caller.
  env.project().add_tracked("AGENTS.md");
  auto& c = env.container();
  const auto insight = ASSERT_OK(c.get_project_context_insight(kProject, ".cursor/rules/style.mdc"));
  EXPECT_EQ(insight.related_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_ERROR_CODE(c.get_project_context_insight(kUnknownProject, ".cursor/rules/style.mdc"), ErrorCode::NotFound);
}

void folder_copy_reaches_the_target_project(Env& env) {
  env.project().write(".cursor/rules/style.mdc", "# Style\n");
  const std::string target = env.add_second_project();
  auto& c = env.container();
  const auto copied =
      ASSERT_OK(c.copy_context_folder(kProject, ".cursor/rules", target, std::nullopt, std::nullopt, false));
  // One file is counted, and it lands under the same relative folder in the target project, which
  // is addressed by id and not by path.
  EXPECT_EQ(copied.files_copied, 1U);
  EXPECT_EQ(read_file(env.elsewhere().path() / ".cursor/rules/style.mdc"), "# Style\n");
  EXPECT_ERROR(c.copy_context_folder(kUnknownProject, ".cursor/rules", target, std::nullopt, std::nullopt, false),
               ErrorCode::NotFound, fmt::format("Source project '{}' not found", kUnknownProject));
  // The source project exists this time but has no folder to copy from, so the error is
  // ValidationError and not NotFound.
  EXPECT_ERROR_CODE(
      c.copy_context_folder(env.add_cloud_only_project(), ".cursor/rules", target, std::nullopt, std::nullopt, false),
      ErrorCode::ValidationError);
}

// --- Storage connections and sign-in starts ---

void connections_come_oldest_first(Env& env) {
  // The newer row is inserted first, so a list in insertion order would fail; only ordering by
  // created_at puts "older" in front.
  env.add_connection("newer", ProviderType::Dropbox, "2026-02-01T00:00:00Z");
  env.add_connection("older", ProviderType::GitHub, "2026-01-01T00:00:00Z");
  const auto connections = ASSERT_OK(env.container().list_storage_connections());
  std::vector<std::string> ids;
  for (const auto& connection : connections) ids.push_back(connection.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"older", "newer"}));
}

void selecting_a_repository_stores_it(Env& env) {
  env.add_connection(kConnection, ProviderType::GitHub);
  auto& c = env.container();
  const auto selected = ASSERT_OK(c.select_github_repository(kConnection, "acme/context"));
  EXPECT_EQ(selected.destination_path, std::optional<std::string>("acme/context"));
  // Lists the connections again because the returned value alone would not show that the choice
  // was saved.
  const auto stored = ASSERT_OK(c.list_storage_connections());
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].destination_path, std::optional<std::string>("acme/context"));
  EXPECT_ERROR(c.select_github_repository("nope", "acme/context"), ErrorCode::NotFound,
               "Storage connection 'nope' not found");
}

// The account every provider would keep a secret of the connection "x" under.
struct SecretAccount {
  ProviderType type;
  const char* account;
};
// Each account name is a provider prefix followed by the connection id, here "x". The names are
// spelled out and not built, so a changed prefix is noticed.
constexpr SecretAccount kAccounts[] = {{ProviderType::GitHub, "github_token_x"},
                                       {ProviderType::GoogleDrive, "gdrive_token_x"},
                                       {ProviderType::Dropbox, "dropbox_token_x"},
                                       {ProviderType::ICloudDrive, "icloud_x"}};

// Stores a secret under all four accounts whatever the row's type, so a disconnect that deletes
// too much or the wrong one is caught.
void seed_connection_x(Env& env, ProviderType type) {
  env.add_connection("x", type);
  for (const auto& entry : kAccounts) {
    ASSERT_OK(env.credentials().store_secret(provider::kCredentialService, entry.account, "secret"));
  }
}

// Only the member's own kind of secret goes (iCloud Drive keeps none), whatever the row's type.
void expect_member_removes(Env& env, VoidResult (CoreServiceContainer::*member)(std::string_view),
                           std::optional<ProviderType> secret_of) {
  // The row is a Google Drive one for every member. disconnect_github, for example, must still
  // remove the row, delete github_token_x and leave gdrive_token_x alone.
  seed_connection_x(env, ProviderType::GoogleDrive);
  ASSERT_OK((env.container().*member)("x"));
  EXPECT_TRUE(env.connection_ids().empty());
  for (const auto& entry : kAccounts) {
    SCOPED_TRACE(entry.account);
    // An empty secret_of equals no type, so for the iCloud Drive member all four secrets must
    // remain. With GitHub, the comparison is true for the first entry only, and just that secret
    // must be gone.
    const bool deleted = secret_of == entry.type && entry.type != ProviderType::ICloudDrive;
    EXPECT_EQ(env.has_secret(entry.account), !deleted);
  }
}

void disconnect_by_stored_type(Env& env) {
  seed_connection_x(env, ProviderType::Dropbox);
  auto& c = env.container();
  // The failing call comes first, while the row is still there, to show that an unknown id removes
  // nothing.
  EXPECT_ERROR(c.disconnect_storage_connection("missing"), ErrorCode::NotFound,
               "Storage connection 'missing' not found");
  EXPECT_EQ(env.connection_ids(), std::vector<std::string>{"x"});
  // Here the stored type decides: the row is a Dropbox one, so only the Dropbox secret goes, in
  // contrast to the provider-specific members.
  ASSERT_OK(c.disconnect_storage_connection("x"));
  EXPECT_TRUE(env.connection_ids().empty());
  EXPECT_FALSE(env.has_secret("dropbox_token_x"));
  EXPECT_TRUE(env.has_secret("github_token_x"));
  EXPECT_TRUE(env.has_secret("gdrive_token_x"));
}

void provider_statuses_follow_the_settings(Env& env) {
  const auto sources = testing::config_sources({{"MARROWQUILL_GOOGLE_CLIENT_ID", "123456789012-forward.apps.test"}},
                                               env.elsewhere().path());
  const auto statuses = env.container().get_provider_config_statuses(sources);
  std::vector<ProviderType> types;
  for (const auto& status : statuses) types.push_back(status.provider_type);
  EXPECT_EQ(types, (std::vector<ProviderType>{ProviderType::GitHub, ProviderType::GoogleDrive, ProviderType::Dropbox,
                                              ProviderType::ICloudDrive}));
  // The comparison above does not stop the check when it fails, so the size is asserted before
  // indexing. By the order just compared, index 1 is Google Drive and index 3 is iCloud Drive.
  ASSERT_EQ(statuses.size(), 4U);
  EXPECT_TRUE(statuses[1].is_configured);
  EXPECT_EQ(statuses[3].status_label, "UNAVAILABLE (macOS Only)");
}

// Both starts address their own provider's endpoint with the configured client id, and no two
// starts share a verifier or state.
void expect_sign_in_start(Env& env,
                          model::OAuthStartInfo (CoreServiceContainer::*start)(std::string_view,
                                                                               const provider::ConfigSources&) const,
                          const char* setting, const std::string& endpoint) {
  const auto sources = testing::config_sources({{setting, "forward-client"}}, env.elsewhere().path());
  // Both calls get identical input, so any difference between the verifiers and states must come
  // from fresh values made for each start.
  const auto first = (env.container().*start)(kRedirect, sources);
  const auto second = (env.container().*start)(kRedirect, sources);
  // The client id has to be the first query parameter and be followed by another one. The redirect
  // may stand anywhere in the URL, as long as it is percent-encoded.
  EXPECT_TRUE(first.authorization_url.starts_with(endpoint + "?client_id=forward-client&")) << first.authorization_url;
  EXPECT_NE(first.authorization_url.find(kEncodedRedirect), std::string::npos) << first.authorization_url;
  EXPECT_EQ(first.code_verifier.size(), 43U);
  EXPECT_EQ(first.state.size(), 22U);
  EXPECT_NE(first.code_verifier, second.code_verifier);
  EXPECT_NE(first.state, second.state);
}

struct ForwardCase {
  // Becomes part of the test's name, so it has to be unique in the table and consist of letters,
  // digits and underscores only.
  const char* name;
  // A plain function pointer, so a lambda in the table must not capture anything.
  void (*check)(Env&);
};

const ForwardCase kForwards[] = {
    {"get_canonical_sync_state", canonical_state_follows_pause_and_guard},
    {"generate_sync_plan", generated_plan_uses_the_given_options},
    {"preview_sync_plan", preview_allows_a_few_deletions},
    {"read_context_file", reads_a_file_of_any_folder},
    {"scan_path_context", scans_a_folder_without_touching_the_database},
    {"validate_context_path", validates_a_path_under_the_canonical_folder},
    {"detect_context_presets", detects_the_presets_present},
    {"reveal_in_file_manager", reveal_refuses_a_missing_folder},
    {"get_agent_context_destinations", four_agent_destinations},
    {"get_context_insight", insight_of_any_folder_relates_the_given_paths},
    {"scan_project_context", project_scan_tracks_what_it_finds},
    {"untrack_context_path", untracking_forgets_the_rows},
    {"copy_context_resource", snippet_copy_writes_and_then_collides},
    {"write_project_context_file", write_reaches_disk_and_rows},
    {"delete_project_context_file", delete_removes_the_file_and_queues_it},
    {"get_project_context_insight", project_insight_relates_tracked_paths},
    {"copy_context_folder", folder_copy_reaches_the_target_project},
    {"list_storage_connections", connections_come_oldest_first},
    {"select_github_repository", selecting_a_repository_stores_it},
    {"disconnect_storage_connection", disconnect_by_stored_type},
    {"disconnect_github",
     [](Env& env) { expect_member_removes(env, &CoreServiceContainer::disconnect_github, ProviderType::GitHub); }},
    {"disconnect_google_drive",
     [](Env& env) {
       expect_member_removes(env, &CoreServiceContainer::disconnect_google_drive, ProviderType::GoogleDrive);
     }},
    {"disconnect_icloud_drive",
     [](Env& env) { expect_member_removes(env, &CoreServiceContainer::disconnect_icloud_drive, std::nullopt); }},
    {"disconnect_dropbox",
     [](Env& env) { expect_member_removes(env, &CoreServiceContainer::disconnect_dropbox, ProviderType::Dropbox); }},
    {"get_provider_config_statuses", provider_statuses_follow_the_settings},
    {"initiate_google_drive_oauth",
     [](Env& env) {
       // The expected endpoint is read from the container's own client settings, so the check
       // follows the configuration instead of repeating a URL.
       expect_sign_in_start(env, &CoreServiceContainer::initiate_google_drive_oauth, "MARROWQUILL_GOOGLE_CLIENT_ID",
                            env.container().client_settings().google_drive.auth_url);
     }},
    {"initiate_dropbox_oauth",
     [](Env& env) {
       expect_sign_in_start(env, &CoreServiceContainer::initiate_dropbox_oauth, "MARROWQUILL_DROPBOX_CLIENT_ID",
                            env.container().client_settings().dropbox.auth_url);
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ForwardCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ForwardCase& forward, std::ostream* os) {
  *os << forward.name;
}

class ContainerForward : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ContainerForward, ReachesItsOwnService) {
  // Built anew for each case, so rows, files and secrets of one operation never reach the next and
  // the cases can run in any order.
  Env env;
  GetParam().check(env);
}

INSTANTIATE_TEST_SUITE_P(Operations, ContainerForward, ::testing::ValuesIn(kForwards),
                         [](const ::testing::TestParamInfo<ForwardCase>& info) {
                           // Names each instance after its operation instead of its index, so a
                           // single operation can be picked with a test filter.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mq::service
