/*
 * Exercises ContextService against files on disk and a database that share one temporary folder.
 * The fixture builds a service container and one project with a local folder. Tests then plant
 * files or rows, call the service, and read the tables back through the repositories. Three kinds
 * of row matter: context resources, tracked paths and file states; scanning and untracking treat
 * them differently, and much of the checking is about which of them survive. The remaining tests
 * cover path rules, refused arguments, and reads that must not block other database users.
 */
#include "core/service/context/context_service.h"

#include "core/model/context_resource.h"
#include "core/model/file_state.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/time_format.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "support/working_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using storage::Database;
using Strings = std::vector<std::string>;

constexpr std::string_view kProjectId = "11111111-1111-4111-8111-111111111111";
// SetUp does not create this project. Tests that need it add it with no local path, which makes it
// cloud-only.
constexpr std::string_view kCloudProjectId = "22222222-2222-4222-8222-222222222222";
// Shared by the rows the tests write by hand. Those rows go straight through the repositories, so
// no file content has to match this hash.
constexpr std::string_view kHash = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Gives each test a fresh folder, database and project. The helpers read the tables directly
// instead of trusting what a scan returns, so a test can compare the reported result with the
// stored one.
class ContextServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database lies beside the project folder, not in it. That is why "../marrowquill.db",
    // seen from the project root, serves as an escape path in later tests.
    container_.emplace(
        CoreServiceContainer::create({dir_.path() / "marrowquill.db", "dddddddd-dddd-4ddd-8ddd-dddddddddddd"}).value());
    // The root must exist even for a project without files, because scanning a project whose
    // folder is missing is an error and not an empty result.
    fs::create_directories(project_root_);
    add_project(kProjectId, project_root_.string());
  }

  // Runs one operation on the container's database and hands back what it returns, so the
  // repository's own result type reaches the caller for checking.
  template <typename Operation>
  auto db(Operation&& operation) {
    return container_->with_database(std::forward<Operation>(operation));
  }

  // An empty local_path registers a cloud-only project: its scan reports stored rows instead of
  // reading a folder.
  void add_project(std::string_view id, std::optional<std::string> local_path) {
    model::Project project;
    project.id = std::string(id);
    project.local_path = std::move(local_path);
    project.created_at = project.updated_at = util::now_utc();
    ASSERT_OK(db([&](Database& d) { return storage::ProjectRepository::insert(d, project); }));
  }

  // Callers index into this list and compare it with path-sorted lists, so they depend on the rows
  // coming back ordered by relative path.
  std::vector<model::ContextResource> resources(std::string_view project_id = kProjectId) {
    return db([&](Database& d) { return storage::ContextResourceRepository::list_for_project(d, project_id); }).value();
  }
  Strings resource_paths() {
    const auto rows = resources();
    Strings paths;
    for (const auto& r : rows) paths.push_back(r.relative_path);
    return paths;
  }
  Strings tracked_paths() {
    const auto rows =
        db([&](Database& d) { return storage::TrackedContextRepository::list_for_project(d, kProjectId); }).value();
    Strings paths;
    for (const auto& t : rows) paths.push_back(t.relative_path);
    return paths;
  }

  // The order of these members matters. The project path is computed from dir_, so dir_ must come
  // first, and since members are destroyed in reverse, the container goes before the folder that
  // holds its database.
  testing::TempDir dir_;
  fs::path project_root_ = dir_.path() / "project";
  // Optional because the container is not built with the fixture object but later, in SetUp, from
  // a result that can fail.
  std::optional<CoreServiceContainer> container_;
};

// Scanning an unchanged folder twice must update the existing rows rather than replace them: id
// and creation time stay, while the update time moves even though no file changed.
TEST_F(ContextServiceTest, RescanKeepsIdsAndRenewsUpdateTimes) {
  dir_.write("project/AGENTS.md", "# Agents\n");
  dir_.write("project/.claude/notes.md", "notes\n");
  const auto first_scan = ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
  EXPECT_EQ(first_scan.total_files, 2u);
  const auto first = resources();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(tracked_paths(), (Strings{".claude/notes.md", "AGENTS.md"}));
  // Index 1 is AGENTS.md in both lists, because "." sorts before "A" and puts .claude/notes.md
  // first.
  EXPECT_EQ(first[1].content_hash, first_scan.resources[1].content_hash);
  // "# Agents" is eight bytes and the newline makes nine.
  EXPECT_EQ(first[1].size_bytes, 9);

  // The rescan's update times must be later than the first ones: the clock has to move on.
  const auto first_updated = std::max(first[0].updated_at, first[1].updated_at);
  // The comparison below is strict, so two scans within one clock step would give equal times and
  // fail the test without any fault in the scan.
  ASSERT_TRUE(testing::wait_until([&] { return util::now_utc() > first_updated; }, "the clock moves on"));
  ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
  const auto second = resources();
  ASSERT_EQ(second.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(second[i].id, first[i].id);
    EXPECT_EQ(second[i].created_at, first[i].created_at);
    EXPECT_GT(second[i].updated_at, first[i].updated_at);
  }
  EXPECT_EQ(tracked_paths(), (Strings{".claude/notes.md", "AGENTS.md"}));  // no second tracked row
}

// Deleting a file on disk removes its resource row and its tracked row at the next scan, but not
// its file state. Untracking, tested further down, removes all three.
TEST_F(ContextServiceTest, VanishedFilesLoseTheirRowsButKeepTheirFileState) {
  dir_.write("project/AGENTS.md", "a");
  const auto gone = dir_.write("project/CLAUDE.md", "c");
  ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
  auto state = ASSERT_OK(model::FileState::create(kProjectId, "CLAUDE.md", std::string(kHash), std::string(kHash),
                                                  std::nullopt, std::nullopt));
  // Written by hand so that there is a state for CLAUDE.md to survive the scan that drops its
  // other rows.
  ASSERT_OK(db([&](Database& d) { return storage::FileStateRepository::upsert(d, state); }));
  // A preview row (no local file) with metadata, and a tracked folder pattern without a resource row.
  auto preview =
      ASSERT_OK(model::ContextResource::create(kProjectId, "remote-only.md", model::ContextResourceType::file(),
                                               std::nullopt, std::nullopt, "{\"preview\":true}"));
  ASSERT_OK(db([&](Database& d) { return storage::ContextResourceRepository::upsert(d, preview); }));
  auto pattern = ASSERT_OK(model::TrackedContext::create(kProjectId, "docs/**"));
  ASSERT_OK(db([&](Database& d) { return storage::TrackedContextRepository::insert(d, pattern); }));

  fs::remove(gone);
  ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
  // Two rows are gone here: CLAUDE.md, whose file was removed, and remote-only.md, which never had
  // a file. Metadata does not protect a row from the scan.
  EXPECT_EQ(resource_paths(), Strings{"AGENTS.md"});
  // The pattern stays although no file matches it. A tracked entry with no file behind it is
  // dropped when it names a file, as CLAUDE.md did, but not when it is a folder pattern.
  EXPECT_EQ(tracked_paths(), (Strings{"AGENTS.md", "docs/**"}));
  // Two layers are unwrapped: ASSERT_OK checks that the query worked, and has_value() then asks
  // whether a row was found.
  EXPECT_TRUE(ASSERT_OK(db([&](Database& d) {
                return storage::FileStateRepository::find(d, kProjectId, "CLAUDE.md");
              })).has_value());
}

// A rescan lists every file the project keeps, not only those the default patterns name: a
// copy the editor kept beside AGENTS.md, a file another device sent (a synchronised state
// without a tracked row); a file nobody tracks stays out. Each keeps the type its path gives.
TEST_F(ContextServiceTest, RescanListsTheFilesTheProjectKeepsBeyondThePatterns) {
  dir_.write("project/AGENTS.md", "a");
  dir_.write("project/docs/guide.md", "from the other device");
  dir_.write("project/docs/untracked.md", "nobody's");
  ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
  // Leaves AGENTS.md in place and keeps the text "b" under the second name, which the rescans
  // below must go on listing.
  ASSERT_OK(ContextService::keep_editor_text_as_copy(*container_, kProjectId, "AGENTS.md", "AGENTS.my-copy.md", "b"));
  auto synced = ASSERT_OK(model::FileState::create(kProjectId, "docs/guide.md", std::string(kHash), std::string(kHash),
                                                   std::nullopt, std::nullopt));
  ASSERT_OK(db([&](Database& d) { return storage::FileStateRepository::upsert(d, synced); }));

  // The two rounds start from different tables. In the first, docs/guide.md is known through its
  // file state alone; that scan gives it a tracked row, and the second round shows that the list
  // then stays the same.
  for (int rescan = 0; rescan < 2; ++rescan) {
    const auto scan = ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
    std::map<std::string, std::string> listed;
    // Keying by path makes the comparison independent of scan order. A map would hide a path
    // listed twice, but the row lists checked below would show a duplicate row.
    for (const auto& resource : scan.resources) listed[resource.relative_path] = resource.resource_type.to_db_text();
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"AGENTS.md", "file"}, {"AGENTS.my-copy.md", "file"}, {"docs/guide.md", "file"}}))
        << "scan " << rescan;
    EXPECT_EQ(resource_paths(), (Strings{"AGENTS.md", "AGENTS.my-copy.md", "docs/guide.md"}));
    EXPECT_EQ(tracked_paths(), (Strings{"AGENTS.md", "AGENTS.my-copy.md", "docs/guide.md"}));
  }
}

// An explicit selection narrows the project: CLAUDE.md loses its resource row and its tracked row
// although the file is still on disk. Rescans without a selection, as in the test above, keep
// tracked files beyond the patterns.
TEST_F(ContextServiceTest, NarrowerSelectionDeletesRowsAndDropsMetadata) {
  dir_.write("project/AGENTS.md", "a");
  dir_.write("project/CLAUDE.md", "c");
  ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
  // The first row is AGENTS.md, the one that stays selected, so the metadata check below looks at
  // a row that was rewritten and not at a deleted one.
  auto with_metadata = resources()[0];
  with_metadata.metadata_json = "{\"origin\":\"x\"}";
  ASSERT_OK(db([&](Database& d) { return storage::ContextResourceRepository::upsert(d, with_metadata); }));

  auto only_agents = model::ContextSelection::default_selection();
  // Assigning replaces the whole default list; appending would leave CLAUDE.md selected.
  only_agents.include_patterns = {"AGENTS.md"};
  ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, only_agents));
  const auto rows = resources();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].relative_path, "AGENTS.md");
  // The scan writes the row anew instead of merging, so metadata stored earlier does not outlive
  // it.
  EXPECT_EQ(rows[0].metadata_json, std::nullopt);
  EXPECT_EQ(tracked_paths(), Strings{"AGENTS.md"});
}

// A failing scan must leave the tables as they were, whether it fails on the project id, on a
// refused file or on a missing root.
TEST_F(ContextServiceTest, ScanFailuresWriteNothing) {
  EXPECT_ERROR(ContextService::scan_project_context(*container_, "not-a-uuid", std::nullopt), ErrorCode::NotFound,
               "Project not found with ID 'not-a-uuid'");
  dir_.write("project/AGENTS.md", "a");
  dir_.write("project/notes/...", "dots");
  // A file the selection names that the path rules refuse fails the scan.
  model::ContextSelection naming_it = model::ContextSelection::default_selection();
  // Appended to the defaults, so the valid AGENTS.md is selected as well. The empty table below
  // then proves that one refused file stops the whole scan, not just its own row.
  naming_it.include_patterns.push_back("notes/...");
  EXPECT_ERROR_CODE(ContextService::scan_project_context(*container_, kProjectId, naming_it),
                    ErrorCode::SecurityViolation);
  EXPECT_TRUE(resources().empty());
  // Removes the folder but leaves the project row, so the error comes from the missing root and
  // not from an unknown project.
  fs::remove_all(project_root_);
  EXPECT_ERROR(ContextService::scan_project_context(*container_, kProjectId, std::nullopt), ErrorCode::ValidationError,
               "Project root does not exist: " + project_root_.string());
}

// With no local folder there is nothing to compare against, so the scan describes the stored rows
// and deletes none. Treating absent files as vanished here would empty a cloud-only project.
TEST_F(ContextServiceTest, CloudOnlyProjectDescribesItsStoredRows) {
  add_project(kCloudProjectId, std::nullopt);
  auto row = ASSERT_OK(model::ContextResource::create(kCloudProjectId, "AGENTS.md", model::ContextResourceType::file(),
                                                      std::string(kHash), 42, std::nullopt));
  // An inactive row must still be listed, as the count of two below confirms.
  row.is_active = false;
  auto unhashed =
      ASSERT_OK(model::ContextResource::create_unhashed(kCloudProjectId, "b.md", std::nullopt, std::nullopt));
  ASSERT_OK(db([&](Database& d) { return storage::ContextResourceRepository::upsert(d, row); }));
  ASSERT_OK(db([&](Database& d) { return storage::ContextResourceRepository::upsert(d, unhashed); }));

  const auto result = ASSERT_OK(ContextService::scan_project_context(*container_, kCloudProjectId, std::nullopt));
  EXPECT_EQ(result.project_root, "");
  ASSERT_EQ(result.resources.size(), 2u);
  EXPECT_EQ(result.resources[0].relative_path, "AGENTS.md");
  // Without a project root no absolute path can be formed, so the canonical path is empty rather
  // than a relative one.
  EXPECT_EQ(model::canonical_path_of(result, result.resources[0]), "");
  EXPECT_EQ(result.resources[0].content_hash, kHash);
  // A row stored without a hash or size is reported with an empty string and zero, which keeps the
  // total at 42 + 0 = 42 bytes.
  EXPECT_EQ(result.resources[1].content_hash, "");
  EXPECT_EQ(result.resources[1].size_bytes, 0u);
  EXPECT_EQ(result.total_files, 2u);
  EXPECT_EQ(result.total_bytes, 42u);
  EXPECT_EQ(resources(kCloudProjectId).size(), 2u);
}

// Untracking forgets a path in all three tables but leaves the file itself alone. The path is
// normalised before the lookup, so "/AGENTS.md" reaches the row stored as "AGENTS.md".
TEST_F(ContextServiceTest, UntrackNormalisesThePathFirst) {
  dir_.write("project/AGENTS.md", "a");
  ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
  auto state = ASSERT_OK(
      model::FileState::create(kProjectId, "AGENTS.md", std::string(kHash), std::nullopt, std::nullopt, std::nullopt));
  ASSERT_OK(db([&](Database& d) { return storage::FileStateRepository::upsert(d, state); }));

  EXPECT_ERROR_CODE(ContextService::untrack_context_path(*container_, kProjectId, "../AGENTS.md"),
                    ErrorCode::SecurityViolation);
  // The refused call must not have touched the row whose name it resembles: dropping the ".."
  // instead of refusing it would have untracked AGENTS.md.
  EXPECT_EQ(resource_paths(), Strings{"AGENTS.md"});
  EXPECT_OK(ContextService::untrack_context_path(*container_, kProjectId, "/AGENTS.md"));
  EXPECT_TRUE(resources().empty());
  EXPECT_TRUE(tracked_paths().empty());
  // Here the file state goes too, unlike after a scan that merely finds the file missing.
  EXPECT_FALSE(ASSERT_OK(db([&](Database& d) {
                 return storage::FileStateRepository::find(d, kProjectId, "AGENTS.md");
               })).has_value());
  EXPECT_OK(ContextService::untrack_context_path(*container_, kProjectId, "AGENTS.md"));  // nothing left: fine
  EXPECT_TRUE(fs::exists(project_root_ / "AGENTS.md"));
}

// Validation answers with the absolute target path or one of two kinds of error: SecurityViolation
// for leaving the root, ValidationError for a build or dependency folder or a missing root.
TEST_F(ContextServiceTest, ValidateContextPathRefusesEscapesAndBuildFolders) {
  const std::string root = project_root_.string();
  // The target has not been created, so a path for a new file is acceptable; neither it nor its
  // parent folder has to exist.
  EXPECT_EQ(ASSERT_OK(ContextService::validate_context_path(project_root_, ".agents/new.md")),
            project_root_ / ".agents/new.md");
  EXPECT_ERROR(ContextService::validate_context_path(project_root_, "node_modules/pkg/README.md"),
               ErrorCode::ValidationError,
               "Path 'node_modules/pkg/README.md' resides in a build or dependency directory");
  EXPECT_ERROR_CODE(ContextService::validate_context_path(project_root_, "../x.md"), ErrorCode::SecurityViolation);
  // "out/hostname" looks as if it stays inside the project and contains no "..". Following the
  // link leads to /etc, so a check of the text alone would let it through.
  fs::create_symlink("/etc", project_root_ / "out");
  EXPECT_ERROR_CODE(ContextService::validate_context_path(project_root_, "out/hostname"), ErrorCode::SecurityViolation);
  EXPECT_ERROR(ContextService::validate_context_path(dir_.path() / "missing", "a.md"), ErrorCode::ValidationError,
               "Project root does not exist: " + (dir_.path() / "missing").string());
}

TEST_F(ContextServiceTest, ReadRevealAndPresetsCheckTheirArguments) {
  dir_.write("project/AGENTS.md", "# A\n");
  dir_.write("project/node_modules/x/AGENTS.md", "dep");
  EXPECT_EQ(ASSERT_OK(ContextService::read_context_file(project_root_, "AGENTS.md")).content, "# A\n");
  EXPECT_ERROR_CODE(ContextService::read_context_file(project_root_, "node_modules/x/AGENTS.md"),
                    ErrorCode::ValidationError);
  // Names the database path given to the container, one level above the project root.
  EXPECT_ERROR_CODE(ContextService::read_context_file(project_root_, "../marrowquill.db"),
                    ErrorCode::SecurityViolation);

  std::vector<fs::path> opened;
  // Takes the place of the system's file manager: it records the folder it is asked to open and
  // reports success, so nothing opens on screen.
  const domain::PathOpener record = [&](const fs::path& p) -> VoidResult {
    opened.push_back(p);
    return {};
  };
  EXPECT_OK(ContextService::reveal_in_file_manager(project_root_, std::nullopt, record));
  EXPECT_OK(ContextService::reveal_in_file_manager(project_root_, std::string("/AGENTS.md"), record));
  // Both calls open the project root. Revealing a file opens the folder that contains it, and
  // AGENTS.md lies directly in the root.
  EXPECT_EQ(opened, (std::vector<fs::path>{project_root_, project_root_}));
  EXPECT_ERROR_CODE(ContextService::reveal_in_file_manager(project_root_, std::string("../x"), record),
                    ErrorCode::SecurityViolation);
  EXPECT_ERROR(ContextService::reveal_in_file_manager(dir_.path() / "gone", std::nullopt, record),
               ErrorCode::ValidationError, "Project directory does not exist: " + (dir_.path() / "gone").string());

  // The path exists but is a file, so checking for existence alone would not be enough.
  EXPECT_ERROR(ContextService::detect_context_presets(project_root_ / "AGENTS.md"), ErrorCode::ValidationError,
               "Invalid project directory: " + (project_root_ / "AGENTS.md").string());
  EXPECT_EQ(ASSERT_OK(ContextService::detect_context_presets(project_root_)).size(), 5u);
  EXPECT_ERROR(ContextService::scan_path_context(project_root_ / "AGENTS.md", std::nullopt), ErrorCode::ValidationError,
               "Path does not exist or is not a directory: " + (project_root_ / "AGENTS.md").string());
  // Two files named AGENTS.md are on disk, and the one under node_modules is not counted.
  EXPECT_EQ(ASSERT_OK(ContextService::scan_path_context(project_root_, std::nullopt)).total_files, 1u);
}

// A folder the page names is taken as given, never against the working folder of the process:
// there "project" would find the planted project folder and its file.
TEST_F(ContextServiceTest, PageNamedFoldersMustBeAbsoluteWhateverTheWorkingFolderHolds) {
  dir_.write("project/AGENTS.md", "# planted\n");
  std::vector<fs::path> opened;
  const domain::PathOpener record = [&](const fs::path& p) -> VoidResult {
    opened.push_back(p);
    return {};
  };
  // One row per entry point that takes a folder. The operations return different types, so each
  // wrapper drops the value and passes on just success or the error, which lets a single loop
  // check them all.
  struct Case {
    const char* name;
    std::function<VoidResult(const fs::path&)> run;
  };
  const Case operations[] = {
      {"read",
       [](const fs::path& folder) -> VoidResult {
         MQ_TRY(ContextService::read_context_file(folder, "AGENTS.md"));
         return {};
       }},
      {"validate",
       [](const fs::path& folder) -> VoidResult {
         MQ_TRY(ContextService::validate_context_path(folder, "AGENTS.md"));
         return {};
       }},
      {"insight",
       [](const fs::path& folder) -> VoidResult {
         MQ_TRY(ContextService::get_context_insight(folder, "AGENTS.md", std::nullopt));
         return {};
       }},
      {"scan",
       [](const fs::path& folder) -> VoidResult {
         MQ_TRY(ContextService::scan_path_context(folder, std::nullopt));
         return {};
       }},
      {"presets",
       [](const fs::path& folder) -> VoidResult {
         MQ_TRY(ContextService::detect_context_presets(folder));
         return {};
       }},
      {"reveal folder",
       [&](const fs::path& folder) { return ContextService::reveal_in_file_manager(folder, std::nullopt, record); }},
      {"reveal file",
       [&](const fs::path& folder) {
         return ContextService::reveal_in_file_manager(folder, std::string("AGENTS.md"), record);
       }},
  };
  // From the temporary folder, the first three resolve to the planted project and "." to the
  // folder itself. All of them exist, so a refusal can't be explained by a missing folder.
  const std::string folders[] = {"project", "./project", "project/", "."};

  // Must be in place before the table runs; from another working folder the relative names might
  // lead nowhere, and the test would prove less.
  testing::WorkingFolder working(dir_.path());
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    // Without this check, an operation that failed for some other reason could pass for one that
    // refuses relative folders.
    ASSERT_OK(operation.run(project_root_));  // the same call with the absolute folder works
    for (const auto& folder : folders) {
      SCOPED_TRACE(folder);
      // Each row on its own: an accepted folder must not end the table.
      [&] {
        EXPECT_ERROR(operation.run(folder), ErrorCode::ValidationError,
                     fmt::format("Project path must be an absolute path: '{}'", folder));
      }();
    }
  }
  // Only the calls with the absolute folder reached the file manager.
  EXPECT_EQ(opened, (std::vector<fs::path>{project_root_, project_root_}));
}

// The insight of a stored project takes its related files from the project's tracked paths, so the
// scan has to run first.
TEST_F(ContextServiceTest, ProjectInsightUsesTrackedPathsAndRefusesEscapes) {
  dir_.write("project/.agents/skills/x/SKILL.md", "Does things.\n");
  dir_.write("project/CLAUDE.md", "c");
  // The byte E9 is "é" in Latin-1. In UTF-8 it opens a three-byte sequence, and here the file ends
  // right after it, so decoding must fail.
  dir_.write("project/latin1.md", "caf\xE9");
  ASSERT_OK(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
  const auto insight =
      ASSERT_OK(ContextService::get_project_context_insight(*container_, kProjectId, ".agents/skills/x/SKILL.md"));
  EXPECT_EQ(insight.file_type, model::ContextFileType::Skill);
  // The file asked about is not listed as related to itself, and latin1.md does not appear either.
  EXPECT_EQ(insight.related_files, Strings{"CLAUDE.md"});
  EXPECT_ERROR_CODE(ContextService::get_project_context_insight(*container_, kProjectId, "../marrowquill.db"),
                    ErrorCode::SecurityViolation);
  EXPECT_ERROR(ContextService::get_project_context_insight(*container_, kProjectId, "latin1.md"), ErrorCode::IoError,
               "Failed to read context file for insight: stream did not contain valid UTF-8");
  // A missing file is reported as a read error, not as a refused path: the name itself is
  // acceptable.
  EXPECT_ERROR_CODE(ContextService::get_project_context_insight(*container_, kProjectId, "missing.md"),
                    ErrorCode::IoError);
  add_project(kCloudProjectId, std::nullopt);
  EXPECT_ERROR(ContextService::get_project_context_insight(*container_, kCloudProjectId, "AGENTS.md"),
               ErrorCode::ValidationError, "Cannot get insight for cloud-only project without local files");
}

// Anyone who can write into a project folder can put a pipe where a context file is
// expected. Reading it must neither wait for a writer nor hold the database lock meanwhile:
// every other database user of the app would wait with it.
TEST_F(ContextServiceTest, APipeNamedLikeAContextFileBlocksNeitherTheCallerNorTheDatabase) {
  dir_.write("project/AGENTS.md", "# Agents\n");
  const fs::path pipe = project_root_ / "CLAUDE.md";
  // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
  // here, so a plain open would never return.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Each row is one way to meet the pipe, with the error expected from it. The scan is the odd one
  // out: it passes over the pipe and succeeds.
  struct Case {
    const char* name;
    std::function<VoidResult()> run;
    std::optional<ErrorCode> code;  // none: succeeds
    std::string message_start;
  };
  const Case cases[] = {
      {"insight",
       [&]() -> VoidResult {
         MQ_TRY(ContextService::get_project_context_insight(*container_, kProjectId, "CLAUDE.md"));
         return {};
       },
       ErrorCode::IoError, "Failed to read context file for insight: Not a regular file"},
      {"read",
       [&]() -> VoidResult {
         MQ_TRY(ContextService::read_context_file(project_root_, "CLAUDE.md"));
         return {};
       },
       ErrorCode::ValidationError, "Target path is not a regular file: 'CLAUDE.md'"},
      {"scan",
       [&]() -> VoidResult {
         const auto scan = MQ_TRY(ContextService::scan_project_context(*container_, kProjectId, std::nullopt));
         EXPECT_EQ(scan.total_files, 1u);  // the pipe is no file to track
         return {};
       },
       std::nullopt, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The async policy forces a separate thread. A deferred task would not start until get(), and
    // wait_for would never report it ready.
    auto operation = std::async(std::launch::async, row.run);
    // An unrelated database call made alongside the operation. If the operation held the database
    // lock while stuck on the pipe, this call would be stuck behind it.
    auto other = std::async(std::launch::async, [&] { return container_->get_project(kProjectId); });
    const bool other_done = other.wait_for(testing::failure_deadline()) == std::future_status::ready;
    const bool operation_done = operation.wait_for(testing::failure_deadline()) == std::future_status::ready;
    if (!operation_done) {
      // Lets a reader stuck in open(2) go, so that a failure here is reported, not hung.
      const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // Checked before get(), which waits without a limit. A failed assertion leaves the test, and
    // the destructor of a future from std::async waits for its thread, which is why the stuck
    // reader is released first.
    ASSERT_TRUE(other_done) << "a database call waited behind the read";
    ASSERT_TRUE(operation_done) << "the read waited on the pipe";
    const auto outcome = operation.get();
    if (row.code) {
      // Must be fatal, because the lines below read error(), which a successful outcome does not
      // have.
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, *row.code);
      // Compares just the beginning, so further detail after the expected text does not fail the
      // row.
      EXPECT_TRUE(outcome.error().message.starts_with(row.message_start)) << outcome.error().message;
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error().to_debug_text();
    }
    EXPECT_TRUE(other.get().has_value());
  }
}

}  // namespace
}  // namespace mq::service
