#include "core/service/sync/sync_snapshot.h"

#include "core/model/reconciliation.h"
#include "core/service/sync/sync_planning.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/util/content_hash.h"
#include "support/result_assertions.h"
#include "support/sync_project.h"
#include "support/waiting.h"

#include <sys/stat.h>
#include <time.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using domain::SyncSnapshotEntry;
using model::ChangeType;
using model::ConflictKind;

const std::string kOther = std::string(64, 'e');

class SyncSnapshotTest : public ::testing::Test {
 protected:
  Result<LocalSyncSnapshot> snapshot(const std::optional<model::CloudManifest>& manifest = std::nullopt) {
    return reconcile_sync_snapshots(p_.container(), p_.project(), manifest, std::nullopt);
  }
  model::SyncPlan plan(const std::optional<model::CloudManifest>& manifest = std::nullopt) {
    return generate_sync_plan(p_.container(), p_.project(), manifest, std::nullopt, std::nullopt).value();
  }
  static std::optional<SyncSnapshotEntry> find(const std::vector<SyncSnapshotEntry>& entries, std::string_view path) {
    for (const auto& e : entries) {
      if (e.relative_path == path) return e;
    }
    return std::nullopt;
  }

  testing::SyncProject p_;
};

TEST_F(SyncSnapshotTest, BaseLocalAndRemoteViewsOfASyncedProject) {
  const std::string agents = p_.write("AGENTS.md", "agents");
  const std::string edited = p_.write("CLAUDE.md", "edited");
  p_.add_file_state("AGENTS.md", agents, agents, "rev-7");
  p_.add_file_state("CLAUDE.md", kOther, kOther, "rev-7");
  p_.add_file_state("only-local-hash.md", kOther, std::nullopt);

  const auto snap = ASSERT_OK(snapshot());
  EXPECT_EQ(snap.base_remote_version, "rev-7");
  ASSERT_EQ(snap.base_entries.size(), 2U);
  EXPECT_EQ(snap.base_entries[0], (SyncSnapshotEntry{std::nullopt, "AGENTS.md", agents, "rev-7"}));
  // Without a manifest the remote side repeats the base.
  EXPECT_EQ(snap.remote_entries, snap.base_entries);
  ASSERT_EQ(snap.local_entries.size(), 2U);
  EXPECT_EQ(snap.local_entries[0], (SyncSnapshotEntry{6, "AGENTS.md", agents}));
  EXPECT_EQ(snap.local_entries[1], (SyncSnapshotEntry{6, "CLAUDE.md", edited}));

  const auto planned = plan();
  ASSERT_EQ(planned.uploads.size(), 1U);
  EXPECT_EQ(planned.uploads[0].relative_path, "CLAUDE.md");
  EXPECT_EQ(planned.uploads[0].expected_remote_version, "rev-7");
}

TEST_F(SyncSnapshotTest, ManifestGivesRemoteEntriesWithRevisionAndStringOrigin) {
  auto manifest = testing::SyncProject::manifest({{"a.md", kOther}, {"b.md", kOther}});
  manifest.tracked_resources[0].metadata = model::json::Json{{"origin", "template"}};
  manifest.tracked_resources[1].metadata = model::json::Json{{"origin", 7}};
  const auto snap = ASSERT_OK(reconcile_sync_snapshots(p_.container(), p_.project(), manifest, "rev-9"));
  ASSERT_EQ(snap.remote_entries.size(), 2U);
  EXPECT_EQ(snap.remote_entries[0], (SyncSnapshotEntry{1, "a.md", kOther, "rev-9", "template"}));
  EXPECT_EQ(snap.remote_entries[1].origin, std::nullopt);
  // Known only to the manifest: no local entry, so the plan downloads both.
  EXPECT_TRUE(snap.local_entries.empty());
  EXPECT_EQ(plan(manifest).downloads.size(), 2U);
}

// How one synced path (base = the content on disk) shows after something happens to it.
struct LocalCase {
  const char* name;
  std::function<void(testing::SyncProject&, const std::string& hash)> arrange;
  // The local entry: none, absent (no hash) or present with the original hash.
  enum class Local { None, Absent, Original } local;
  bool unreadable;
};

TEST_F(SyncSnapshotTest, LocalViewOfASyncedFile) {
  const LocalCase cases[] = {
      {"unchanged", [](auto&, const auto&) {}, LocalCase::Local::Original, false},
      {"deleted_without_pending_change", [](auto& p, const auto&) { fs::remove(p.root() / "AGENTS.md"); },
       LocalCase::Local::Absent, false},
      {"pending_delete_and_gone",
       [](auto& p, const auto&) {
         fs::remove(p.root() / "AGENTS.md");
         p.add_pending("AGENTS.md", ChangeType::Delete);
       },
       LocalCase::Local::Absent, false},
      // A stale pending delete must not beat the file the scan just read.
      {"pending_delete_but_still_on_disk", [](auto& p, const auto&) { p.add_pending("AGENTS.md", ChangeType::Delete); },
       LocalCase::Local::Original, false},
      // The scan skips links and FIFOs: that is no reason to delete the remote copy.
      {"replaced_by_a_symlink",
       [](auto& p, const auto&) {
         p.write("real.md", "elsewhere");
         fs::remove(p.root() / "AGENTS.md");
         fs::create_symlink("real.md", p.root() / "AGENTS.md");
       },
       LocalCase::Local::None, true},
      {"replaced_by_a_fifo",
       [](auto& p, const auto&) {
         fs::remove(p.root() / "AGENTS.md");
         ASSERT_EQ(::mkfifo((p.root() / "AGENTS.md").c_str(), 0600), 0);
       },
       LocalCase::Local::None, true},
      {"pending_delete_and_replaced_by_a_symlink",
       [](auto& p, const auto&) {
         fs::remove(p.root() / "AGENTS.md");
         fs::create_symlink("/etc/hostname", p.root() / "AGENTS.md");
         p.add_pending("AGENTS.md", ChangeType::Delete);
       },
       LocalCase::Local::None, true},
      {"replaced_by_a_folder",
       [](auto& p, const auto&) {
         fs::remove(p.root() / "AGENTS.md");
         fs::create_directories(p.root() / "AGENTS.md");
       },
       LocalCase::Local::Absent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SyncProject p;
    const std::string hash = p.write("AGENTS.md", "agents");
    p.add_file_state("AGENTS.md", hash, hash, "rev-1");
    c.arrange(p, hash);
    const auto snap = ASSERT_OK(reconcile_sync_snapshots(p.container(), p.project(), std::nullopt, std::nullopt));
    const auto local = find(snap.local_entries, "AGENTS.md");
    switch (c.local) {
      case LocalCase::Local::None:
        EXPECT_FALSE(local.has_value());
        break;
      case LocalCase::Local::Absent:
        ASSERT_TRUE(local.has_value());
        EXPECT_FALSE(local->content_hash.has_value());
        break;
      case LocalCase::Local::Original:
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(local->content_hash, hash);
        break;
    }
    const auto planned =
        generate_sync_plan(p.container(), p.project(), std::nullopt, std::nullopt, std::nullopt).value();
    EXPECT_EQ(planned.remote_deletions.size(), c.local == LocalCase::Local::Absent ? 1U : 0U);
    EXPECT_EQ(snap.unreadable_paths, c.unreadable ? std::vector<std::string>{"AGENTS.md"} : std::vector<std::string>{});
    if (c.unreadable) {
      // Left out of every side: nothing is planned for it, whatever the remote holds.
      EXPECT_FALSE(find(snap.base_entries, "AGENTS.md").has_value());
      const auto remote_plan =
          generate_sync_plan(p.container(), p.project(), testing::SyncProject::manifest({{"AGENTS.md", kOther}}),
                             std::nullopt, std::nullopt)
              .value();
      EXPECT_TRUE(remote_plan.downloads.empty());
      EXPECT_TRUE(remote_plan.conflicts.empty());
      EXPECT_EQ(remote_plan.summary.total_actions, 0U);
    }
  }
}

TEST_F(SyncSnapshotTest, LocalFileAtAManifestPathIsNeverTakenForAbsent) {
  struct Case {
    const char* name;
    std::function<void(testing::SyncProject&)> arrange;
    std::string remote_hash;
    std::optional<ConflictKind> conflict;
    size_t downloads;
    size_t advances;
  };
  const std::string same = util::compute_content_hash("same");
  const Case cases[] = {
      {"untracked_different_file", [](auto& p) { p.write("notes/todo.md", "mine"); }, kOther,
       ConflictKind::DivergentCreations, 0, 0},
      {"untracked_identical_file", [](auto& p) { p.write("notes/todo.md", "same"); }, same, std::nullopt, 0, 1},
      {"symlink_to_another_context_file",
       [](auto& p) {
         p.write("AGENTS.md", "agents");
         fs::create_directories(p.root() / "notes");
         fs::create_symlink("../AGENTS.md", p.root() / "notes/todo.md");
       },
       same, ConflictKind::DivergentCreations, 0, 0},
      {"nothing_there", [](auto&) {}, kOther, std::nullopt, 1, 0},
      {"folder_there", [](auto& p) { p.write("notes/todo.md/inner.md", "inner"); }, kOther, std::nullopt, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SyncProject p;
    c.arrange(p);
    const auto manifest = testing::SyncProject::manifest({{"notes/todo.md", c.remote_hash}});
    const auto planned = generate_sync_plan(p.container(), p.project(), manifest, std::nullopt, std::nullopt).value();
    ASSERT_EQ(planned.conflicts.size(), c.conflict ? 1U : 0U);
    if (c.conflict) {
      EXPECT_EQ(planned.conflicts[0].reason, *c.conflict);
    }
    EXPECT_EQ(planned.downloads.size(), c.downloads);
    EXPECT_EQ(planned.advance_base.size(), c.advances);
    // Nothing at or under the manifest path is uploaded on the manifest's word.
    for (const auto& upload : planned.uploads) EXPECT_FALSE(upload.relative_path.starts_with("notes/"));
  }
}

TEST_F(SyncSnapshotTest, SecretAndGitPathsInAManifestAreNeitherDownloadedNorHashed) {
  p_.write(".env", "API_KEY=1");
  const auto manifest =
      testing::SyncProject::manifest({{".env", kOther}, {".git/hooks/pre-commit", kOther}, {"AGENTS.md", kOther}});
  const auto snap = ASSERT_OK(snapshot(manifest));
  EXPECT_FALSE(find(snap.local_entries, ".env").has_value());
  const auto planned = plan(manifest);
  ASSERT_EQ(planned.downloads.size(), 1U);
  EXPECT_EQ(planned.downloads[0].relative_path, "AGENTS.md");
  EXPECT_TRUE(planned.conflicts.empty());
}

TEST_F(SyncSnapshotTest, PendingChangesStandForFilesTheScanDoesNotSee) {
  // A pending creation of a path that is now a folder: its rows go, no entry.
  p_.write("became-folder.md/inside.txt", "x");
  p_.add_pending("became-folder.md", ChangeType::Create, kOther);
  // A pending modification of a file the scan leaves out, without a file state: its hash.
  p_.write("data.bin", "not selected");
  p_.add_pending("notes.txt", ChangeType::Modify, kOther);
  // A pending modification with a stored current hash.
  const std::string stored = std::string(64, 'f');
  p_.add_file_state("gone.md", stored, std::nullopt);
  p_.add_pending("gone.md", ChangeType::Modify, kOther);

  const auto snap = ASSERT_OK(snapshot());
  EXPECT_FALSE(find(snap.local_entries, "became-folder.md").has_value());
  EXPECT_EQ(p_.query_text("SELECT COUNT(*) FROM pending_changes WHERE relative_path = 'became-folder.md'"), "0");
  EXPECT_EQ(find(snap.local_entries, "notes.txt")->content_hash, kOther);
  EXPECT_EQ(find(snap.local_entries, "gone.md")->content_hash, stored);
}

TEST_F(SyncSnapshotTest, BuildFolderRowsAreCleanedOrCountedAsGone) {
  const std::string hash = p_.write("node_modules/pkg/AGENTS.md", "dep");
  p_.add_file_state("node_modules/pkg/AGENTS.md", hash, hash);
  p_.add_file_state("dist/AGENTS.md", hash, std::nullopt);
  p_.add_pending("dist/AGENTS.md", ChangeType::Modify, hash);

  const auto snap = ASSERT_OK(snapshot());
  const auto based = find(snap.local_entries, "node_modules/pkg/AGENTS.md");
  ASSERT_TRUE(based.has_value());
  EXPECT_FALSE(based->content_hash.has_value());
  EXPECT_FALSE(find(snap.local_entries, "dist/AGENTS.md").has_value());
  EXPECT_EQ(p_.query_text("SELECT COUNT(*) FROM pending_changes WHERE relative_path = 'dist/AGENTS.md'"), "0");
  EXPECT_EQ(p_.query_text("SELECT COUNT(*) FROM file_states WHERE relative_path = 'dist/AGENTS.md'"), "0");
  // The synced build file goes from the store, and nothing travels into the build folder.
  const auto planned = plan();
  ASSERT_EQ(planned.remote_deletions.size(), 1U);
  EXPECT_EQ(planned.remote_deletions[0].relative_path, "node_modules/pkg/AGENTS.md");
}

TEST_F(SyncSnapshotTest, ProjectWithoutAUsableFolderCannotBeSnapshotted) {
  model::Project cloud_only = p_.project();
  cloud_only.local_path.reset();
  EXPECT_ERROR(reconcile_sync_snapshots(p_.container(), cloud_only, std::nullopt, std::nullopt),
               ErrorCode::ValidationError,
               "Cannot reconcile sync snapshots: workspace has no local folder bound on this device.");
  model::Project moved = p_.project();
  moved.local_path = (p_.root() / "missing").string();
  EXPECT_ERROR(reconcile_sync_snapshots(p_.container(), moved, std::nullopt, std::nullopt), ErrorCode::ValidationError,
               "Cannot reconcile sync snapshots: local directory '" + *moved.local_path + "' does not exist on disk.");
}

// A disk that is not mounted leaves its mount point behind as an empty folder. Fault: the scan
// read it as every synchronised file deleted, and the pass pushed the deletions to every device.
TEST_F(SyncSnapshotTest, AFolderStandingEmptyWhereFilesWereSynchronisedIsRefused) {
  struct Case {
    std::string_view name;
    bool synced;
    bool holds_an_entry;
    bool refused;
  };
  const Case cases[] = {
      {"empty where files were synchronised", true, false, true},
      {"a folder left where files were synchronised", true, true, false},
      // A device joining a project meets an empty folder often: nothing of it is deleted then.
      {"empty before anything was synchronised", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SyncProject p;
    fs::remove(p.root() / "src");
    if (c.holds_an_entry) fs::create_directory(p.root() / "docs");
    if (c.synced) p.add_file_state("AGENTS.md", kOther, kOther, "rev-1");
    const auto snap = reconcile_sync_snapshots(p.container(), p.project(), std::nullopt, std::nullopt);
    if (!c.refused) {
      EXPECT_TRUE(snap.has_value()) << snap.error().to_debug_text();
      continue;
    }
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(snap.error().code, ErrorCode::ValidationError);
    EXPECT_TRUE(snap.error().message.starts_with(
        fmt::format("The folder of '{}' ({}) is empty, though this device synchronised its files there: nothing was "
                    "uploaded, downloaded or deleted. If the folder is on a disk that is not mounted",
                    p.project().display_name(), p.root().string())))
        << snap.error().message;
  }
}

TEST_F(SyncSnapshotTest, DeletedOnBothSidesForgetsTheBase) {
  p_.add_file_state("AGENTS.md", kOther, kOther, "rev-1");
  const auto planned = plan(testing::SyncProject::manifest({}));
  ASSERT_EQ(planned.advance_base.size(), 1U);
  EXPECT_EQ(planned.advance_base[0].relative_path, "AGENTS.md");
  EXPECT_FALSE(planned.advance_base[0].new_base_hash.has_value());
}

TEST_F(SyncSnapshotTest, StoredDecisionsFilterThePlanAndTheLockIsReleasedForTheScan) {
  const std::string mine = p_.write("AGENTS.md", "mine");
  auto decision = model::ReconciliationDecision::create(testing::SyncProject::kProjectId, "AGENTS.md",
                                                        model::ReconciliationDecisionType::KeepLocalOnly, std::nullopt,
                                                        std::nullopt, std::nullopt, mine, std::nullopt, std::nullopt)
                      .value();
  ASSERT_OK(p_.container().with_database(
      [&](storage::Database& db) { return storage::ReconciliationDecisionRepository::upsert(db, decision); }));
  SnapshotStats stats;
  const auto planned = ASSERT_OK(generate_sync_plan(p_.container(), p_.project(),
                                                    testing::SyncProject::manifest({{"CLAUDE.md", kOther}}),
                                                    std::nullopt, std::nullopt, &stats));
  EXPECT_TRUE(planned.uploads.empty());
  EXPECT_EQ(planned.summary.total_actions, 1U);
  EXPECT_GT(stats.total, stats.database_lock_held);
}

TEST_F(SyncSnapshotTest, PlanAgainstANewerRemoteRevisionIsStale) {
  p_.add_file_state("AGENTS.md", kOther, kOther, "rev-1");
  EXPECT_ERROR(generate_sync_plan(p_.container(), p_.project(), std::nullopt, "rev-2", std::nullopt),
               ErrorCode::StaleRemoteError,
               "Remote storage revision changed from 'rev-1' to 'rev-2'. Re-plan required.");
  EXPECT_OK(generate_sync_plan(p_.container(), p_.project(), std::nullopt, "rev-1", std::nullopt));
}

// The digests a scan keeps reach the data folder, so that the first scan of the next
// container over it (the next process) takes an unchanged file's digest instead of reading the
// file, and reads a file again once it changed.
TEST_F(SyncSnapshotTest, TheNextContainerOverTheDataFolderTakesTheDigestsScansKept) {
  (void)p_.write("AGENTS.md", "agents");
  (void)p_.write("CLAUDE.md", "claude");
  // No digest is kept of a file within the time-stamp granularity, so the scans go on until
  // the files are older than that.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        EXPECT_OK(snapshot());
        return p_.container().scan_digests().size() == 2u;
      },
      "the scans keep a digest of each file"));
  // A digest no read of the bytes gives, under the file's own signature: the next container
  // shows it only when it did not read the file.
  const fs::path agents = fs::canonical(p_.root() / "AGENTS.md");
  struct stat info {};
  ASSERT_EQ(::lstat(agents.c_str(), &info), 0);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  p_.container().scan_digests().keep(agents.string(), domain::file_signature(info),
                                     static_cast<std::int64_t>(now.tv_sec + 10) * 1'000'000'000, {kOther, false});
  ASSERT_OK(snapshot());

  auto next = ASSERT_OK(
      CoreServiceContainer::create({p_.container().config().db_path, std::string(testing::SyncProject::kDeviceId)}));
  EXPECT_EQ(next.scan_digests().size(), 2u);
  const auto taken = ASSERT_OK(reconcile_sync_snapshots(next, p_.project(), std::nullopt, std::nullopt));
  EXPECT_EQ(find(taken.local_entries, "AGENTS.md")->content_hash, kOther);
  EXPECT_EQ(find(taken.local_entries, "CLAUDE.md")->content_hash, util::compute_content_hash("claude"));

  const std::string edited = p_.write("AGENTS.md", "agents, edited");
  auto after_edit = ASSERT_OK(
      CoreServiceContainer::create({p_.container().config().db_path, std::string(testing::SyncProject::kDeviceId)}));
  const auto read_again = ASSERT_OK(reconcile_sync_snapshots(after_edit, p_.project(), std::nullopt, std::nullopt));
  EXPECT_EQ(find(read_again.local_entries, "AGENTS.md")->content_hash, edited);
}

// The bytes a snapshot keeps for the uploads are those of each file whose content is neither
// its base nor what the store lists, whether a few files were read (each question answered by
// a look through the rows and the manifest) or many (answered from an index of them).
TEST(SyncSnapshotKeptBytesTest, KeepsTheBytesOfContentNeitherTheBaseNorTheStoreHas) {
  for (const int files : {4, 24}) {
    SCOPED_TRACE(files);
    testing::SyncProject p;
    std::vector<std::pair<std::string, std::string>> listed;
    std::set<std::string> to_send;
    for (int i = 0; i < files; ++i) {
      const std::string path = ".agents/rule-" + std::to_string(i) + ".md";
      const std::string hash = p.write(path, "rule " + std::to_string(i));
      switch (i % 4) {
        case 0:  // in step with the base, the store listing another version
          p.add_file_state(path, hash, hash, "rev-1");
          listed.emplace_back(path, kOther);
          break;
        case 1:  // the store lists it already
          p.add_file_state(path, hash, kOther, "rev-1");
          listed.emplace_back(path, hash);
          break;
        case 2:  // edited here
          p.add_file_state(path, hash, kOther, "rev-1");
          listed.emplace_back(path, kOther);
          to_send.insert(path);
          break;
        default:  // new here
          to_send.insert(path);
      }
    }
    const auto snap =
        ASSERT_OK(reconcile_sync_snapshots(p.container(), p.project(), testing::SyncProject::manifest(listed),
                                           std::nullopt, nullptr, SnapshotBytes::KeepChanged));
    std::set<std::string> kept;
    for (const auto& [path, file] : snap.changed_files) kept.insert(path);
    EXPECT_EQ(kept, to_send);
  }
}

}  // namespace
}  // namespace mq::service
