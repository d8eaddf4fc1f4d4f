#include "core/service/sync/manifest_lineage.h"

#include "core/model/json_reader.h"
#include "core/storage/repository/manifest_lineage_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/content_hash.h"
#include "fakes/in_memory_storage_provider.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/test_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mq::service {
namespace {

using ::testing::ElementsAre;
using Bases = std::map<std::string, std::optional<std::string>, std::less<>>;

// Manifest ids: the known one, the one read, the manifest both replaced (the fork) and its parent.
constexpr const char* kKnown = "00000000000000a1";
constexpr const char* kRead = "00000000000000b2";
constexpr const char* kFork = "00000000000000f0";
constexpr const char* kBeforeFork = "00000000000000e0";

std::string version(char digit) {
  return std::string(64, digit);
}

model::ManifestResource entry(std::string path, char digit, std::optional<std::string> based_on) {
  model::ManifestResource resource;
  resource.relative_path = std::move(path);
  resource.hash = version(digit);
  resource.based_on = std::move(based_on);
  return resource;
}

model::CloudManifest manifest(std::vector<model::ManifestResource> entries, std::vector<std::string> lineage) {
  model::CloudManifest out;
  out.tracked_resources = std::move(entries);
  out.lineage = std::move(lineage);
  out.stored_id.id = kRead;
  return out;
}

// One recorded base per entry of the known manifest, as a device that synchronised it has them.
std::vector<domain::SyncSnapshotEntry> bases_of(const model::CloudManifest& known) {
  std::vector<domain::SyncSnapshotEntry> bases;
  for (const auto& resource : known.tracked_resources) {
    bases.push_back({std::nullopt, resource.relative_path, resource.hash});
  }
  return bases;
}

// The known manifest and the one read both replaced the fork: each line's changes since are
// told apart by the manifest they were decided on.
TEST(ManifestLineage, AManifestReplacingTheForkTakesEachLinesChangesSinceIt) {
  const model::CloudManifest known_manifest = manifest(
      {
          entry("both.md", '2', kFork),
          entry("ours-edited.md", '2', kFork),
          entry("ours-new.md", '2', kFork),
          entry("theirs-deleted.md", '1', kBeforeFork),
          entry("theirs-edited.md", '1', kBeforeFork),
          entry("unvouched.md", '2', kFork),
      },
      {kFork, kBeforeFork});
  const model::CloudManifest read = manifest(
      {
          entry("both.md", '3', kFork),
          entry("ours-deleted.md", '1', std::nullopt),
          entry("ours-edited.md", '1', kBeforeFork),
          entry("theirs-edited.md", '2', kFork),
          entry("theirs-new.md", '2', kFork),
      },
      {kFork, kBeforeFork});
  auto bases = bases_of(known_manifest);
  // This device never recorded the known version of this one.
  bases.back().content_hash = version('9');

  const auto judged = judge_manifest_lineage(KnownManifest{kKnown, known_manifest}, read, bases);
  EXPECT_EQ(judged.lineage, ManifestLineage::LostUpdate);
  EXPECT_EQ(judged.bases, (Bases{{"both.md", std::nullopt},
                                 {"ours-deleted.md", version('1')},
                                 {"ours-edited.md", version('1')},
                                 {"ours-new.md", std::nullopt}}));
  EXPECT_THAT(judged.kept, ElementsAre("ours-deleted.md", "ours-edited.md", "ours-new.md"));
  EXPECT_THAT(judged.contested, ElementsAre("both.md"));

  apply_judged_bases(bases, judged.bases);
  std::vector<std::pair<std::string, std::optional<std::string>>> applied;
  for (const auto& base : bases) applied.emplace_back(base.relative_path, base.content_hash);
  EXPECT_THAT(applied, ElementsAre(std::pair{std::string("ours-deleted.md"), std::optional(version('1'))},
                                   std::pair{std::string("ours-edited.md"), std::optional(version('1'))},
                                   std::pair{std::string("theirs-deleted.md"), std::optional(version('1'))},
                                   std::pair{std::string("theirs-edited.md"), std::optional(version('1'))},
                                   std::pair{std::string("unvouched.md"), std::optional(version('9'))}));
}

// How the manifest read stands to the known one, and what that leaves of the recorded bases.
TEST(ManifestLineage, EveryOtherStandingKeepsTheRecordedBasesBarWhatItCannotVouchFor) {
  const model::CloudManifest known_manifest =
      manifest({entry("dropped.md", '1', kFork), entry("edited.md", '1', kFork), entry("late.md", '2', kFork)},
               {kFork, kBeforeFork});
  const auto bases = bases_of(known_manifest);
  const auto same_id = [] {
    model::CloudManifest same = manifest({}, {});
    same.stored_id.id = kKnown;
    return same;
  }();
  model::CloudManifest known_generation_10 = known_manifest;
  known_generation_10.generation = 10;
  const auto generation = [](model::CloudManifest read, uint64_t value) {
    read.generation = value;
    return read;
  };
  const model::CloudManifest dropped_and_edited =
      manifest({entry("edited.md", '3', "00000000000000c3"), entry("late.md", '2', kFork)}, {"00000000000000c3"});
  const struct {
    const char* name;
    std::optional<KnownManifest> known;
    model::CloudManifest read;
    ManifestLineage lineage;
    Bases bases;
  } rows[] = {
      {"nothing known: a first pass", std::nullopt, manifest({}, {kKnown}), ManifestLineage::First, {}},
      {"the known manifest itself", KnownManifest{kKnown, {}}, same_id, ManifestLineage::Same, {}},
      {"built on it: a deletion and an edit made since, and a version that landed late, decided before it",
       KnownManifest{kKnown, known_manifest},
       manifest({entry("edited.md", '3', kKnown), entry("late.md", '4', kFork)}, {kKnown, kFork}),
       ManifestLineage::Descends,
       {{"late.md", std::nullopt}}},
      {"no lineage (an older version's, or rebuilt): what it no longer lists is kept, edits are taken",
       KnownManifest{kKnown, known_manifest},
       manifest({entry("edited.md", '3', std::nullopt), entry("late.md", '2', std::nullopt)}, {}),
       ManifestLineage::Unrelated,
       {{"dropped.md", std::nullopt}}},
      {"a line it never knew, within a lineage's reach: what it no longer lists is kept",
       KnownManifest{kKnown, known_generation_10},
       generation(dropped_and_edited, 10 + model::kLineageLength),
       ManifestLineage::Unrelated,
       {{"dropped.md", std::nullopt}}},
      {"more writes ahead than a lineage holds: built on it",
       KnownManifest{kKnown, known_generation_10},
       generation(dropped_and_edited, 11 + model::kLineageLength),
       ManifestLineage::Descends,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto judged = judge_manifest_lineage(row.known, row.read, bases);
    EXPECT_EQ(judged.lineage, row.lineage);
    EXPECT_EQ(judged.bases, row.bases);
    EXPECT_EQ(lineage_notice(judged).has_value(), !row.bases.empty());
  }
}

// A deletion in doubt is watched for as long as an upload in doubt: it may land whenever the
// service carries it out. Only one whose file the manifest lists as another version, which the
// store does not hold, landed over that version; it cannot land twice, so it is done.
TEST(ManifestLineage, ADeletionInDoubtIsLostOverANewerVersionOnlyWhenTheStoreNoLongerHoldsIt) {
  const std::string deleted = util::compute_content_hash("deleted\n");
  const std::string newer = util::compute_content_hash("newer\n");
  const auto now = util::now_utc();
  const struct {
    const char* name;
    std::optional<std::string> listed;  // the version the manifest lists, if any
    bool marked;                        // listed as missing from the store already
    std::optional<std::string> held;    // the bytes the store holds there, if any
    std::chrono::minutes sent_ago;
    bool pending;
    bool lost;
  } rows[] = {
      {"no longer listed: it may still land on a file made again", std::nullopt, false, std::nullopt,
       std::chrono::minutes(5), true, false},
      {"listed as the version it deleted: the plan deletes that again", deleted, false, std::nullopt,
       std::chrono::minutes(5), true, false},
      {"listed as a newer version the store holds: it may still land", newer, false, "newer\n", std::chrono::minutes(5),
       true, false},
      {"listed as a newer version the store no longer holds: landed over it", newer, false, std::nullopt,
       std::chrono::minutes(5), false, true},
      {"listed as a newer version already marked missing", newer, true, std::nullopt, std::chrono::minutes(5), false,
       false},
      {"past the watch", newer, false, std::nullopt, std::chrono::minutes(61), false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto remote = std::make_shared<testing::InMemoryRemote>();
    if (row.held) remote->files["p"]["a.md"] = *row.held;
    testing::InMemoryStorageProvider store(remote);
    ASSERT_TRUE(store.connect().has_value());
    model::CloudManifest read = manifest({entry("other.md", '1', kFork)}, {kFork});
    if (row.listed) {
      model::ManifestResource listed = entry("a.md", '1', kFork);
      listed.hash = *row.listed;
      listed.missing_from_store = row.marked;
      read.tracked_resources.push_back(listed);
    }
    const DeletionInDoubt deletion{"a.md", deleted, kFork, now - row.sent_ago};
    const auto settled = settle_deletions_in_doubt(store, "p", read, {deletion}, now);
    EXPECT_EQ(settled.pending.size(), row.pending ? 1u : 0u);
    EXPECT_EQ(settled.lost, row.lost ? std::vector<std::string>{"a.md"} : std::vector<std::string>{});
  }
}

// A project bound to a local-folder store, as its row reads back.
Result<model::Project> project_on_a_folder_store(storage::Database& db) {
  const std::string kConnection = "c0000000-0000-4000-8000-000000000001";
  MQ_TRY_VOID(
      testing::insert_connection_row(db, kConnection, model::ProviderType::ICloudDrive, true, std::string("/store")));
  const auto id = MQ_TRY(testing::insert_project_on_connection(db, kConnection));
  auto project = MQ_TRY(storage::ProjectRepository::find_by_id(db, id));
  if (!project) return fail(AppError::validation("the project row did not read back"));
  return std::move(*project);
}

// The manifest a device knows is kept whole and read back when another device's manifest is
// judged against it: every form of entry a store's manifest may hold comes back as it was,
// whichever reader its text takes, and so does one kept in the compact form saved before.
TEST(ManifestLineage, TheKnownManifestReadsBackAsItWasSaved) {
  testing::TestDatabase database;
  auto& db = database.db();
  const model::Project project = ASSERT_OK(project_on_a_folder_store(db));

  model::CloudManifest plain = manifest({entry("a.md", '1', kFork), entry("b/c.md", '2', std::nullopt)}, {kFork});
  plain.project_identity = "github.com/acme/app";
  plain.last_device_id = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
  plain.generation = 7;
  model::CloudManifest escaped = plain;
  escaped.tracked_resources[1].relative_path = "quoted \"name\".md";
  escaped.tracked_resources[0].metadata = model::json::Json{{"note", "line\nbreak"}};
  model::CloudManifest kept = plain;
  kept.unreadable_resources = {model::json::Json{{"relativePath", "../outside.md"}, {"hash", "x"}}};
  kept.tracked_resources[0].missing_from_store = true;
  kept.metadata = std::map<std::string, std::string>{{"origin", "other"}};

  struct Row {
    const char* name;
    model::CloudManifest known;
    bool saved_compact;
  };
  const std::vector<Row> rows = {
      {"plain entries", plain, false},
      {"escaped text and entry metadata", escaped, false},
      {"unreadable entries, marked versions and manifest metadata", kept, false},
      {"plain entries kept in the compact form", plain, true},
      {"unreadable entries kept in the compact form", kept, true},
  };
  const model::CloudManifest read = manifest({entry("a.md", '3', kKnown)}, {kKnown});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LineageRecord record;
    record.known_id = kKnown;
    ASSERT_OK(save_lineage_record(db, project, record, &row.known));
    if (row.saved_compact) {
      ASSERT_OK(storage::ManifestLineageRepository::save_known(
          db, project.id, model::json::to_compact_text(row.known.to_json_value())));
    }
    const auto loaded = known_manifest_to_judge(db, project, read);
    ASSERT_OK(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->id, kKnown);
    EXPECT_EQ((*loaded)->manifest, row.known);
  }
}

// The record names the known manifest by its id: a save that fails part way (here the record's
// own write) keeps the record and the manifest of before, never the new manifest under the old
// record's id.
TEST(ManifestLineage, ASaveThatFailsKeepsTheRecordAndTheKnownManifestOfBefore) {
  testing::TestDatabase database;
  auto& db = database.db();
  const model::Project project = ASSERT_OK(project_on_a_folder_store(db));

  model::CloudManifest before = manifest({entry("a.md", '1', kFork)}, {kFork});
  before.project_identity = "github.com/acme/app";
  before.last_device_id = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
  LineageRecord record;
  record.known_id = kKnown;
  ASSERT_OK(save_lineage_record(db, project, record, &before));

  database.exec(
      "CREATE TEMP TRIGGER fail_record BEFORE UPDATE ON app_metadata WHEN NEW.key LIKE 'manifest_lineage:%' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const model::CloudManifest after = manifest({entry("a.md", '2', kKnown), entry("b.md", '3', kKnown)}, {kKnown});
  LineageRecord next;
  next.known_id = kRead;
  EXPECT_FALSE(save_lineage_record(db, project, next, &after).has_value());

  EXPECT_EQ(ASSERT_OK(load_lineage_record(db, project)), record);
  const model::CloudManifest read = manifest({entry("a.md", '4', kRead)}, {kRead});
  const auto known = ASSERT_OK(known_manifest_to_judge(db, project, read));
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->id, kKnown);
  EXPECT_EQ(known->manifest, before);
}

}  // namespace
}  // namespace mq::service
