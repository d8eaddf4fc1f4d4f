#include "core/storage/repository/manifest_lineage_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace mq::storage {
namespace {

constexpr std::string_view kKnownProject = "p1";

// A manifest-like text of many parts (about 300 KB), with one entry's hash given.
std::string known_manifest_text(std::string_view changed_hash = "0") {
  std::string text = "{\n  \"trackedResources\": [\n";
  std::uint64_t state = 7;
  for (int index = 0; index < 1000; ++index) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::string hash = index == 500 ? std::string(changed_hash) : std::to_string(state);
    text += "    {\n      \"relativePath\": \"rules/rule-" + std::to_string(index) + ".md\",\n      \"hash\": \"" +
            hash + std::string(200, 'h') + "\"\n    },\n";
  }
  return text + "  ]\n}";
}

std::int64_t known_part_rows(testing::TestDatabase& fixture) {
  return std::stoll(fixture.query_text("SELECT count(*) FROM app_metadata WHERE key LIKE 'manifest_known_part:p1:%'"));
}

TEST(ManifestLineageRepository, TheKnownTextReadsBackAsSavedAndASecondSaveWritesOnlyWhatChanged) {
  testing::TestDatabase fixture;
  auto& db = fixture.db();
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), std::nullopt);
  for (const std::string& text : {std::string("{}"), std::string(), known_manifest_text()}) {
    ASSERT_OK(ManifestLineageRepository::save_known(db, kKnownProject, text));
    EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), text);
  }
  const auto parts = known_part_rows(fixture);
  ASSERT_GT(parts, 5);
  // One entry edited: the parts around it are written, the one it replaced goes, the rest stay.
  fixture.exec(
      "CREATE TEMP TABLE written (key TEXT);"
      "CREATE TEMP TRIGGER count_written AFTER INSERT ON app_metadata BEGIN INSERT INTO written VALUES (NEW.key); "
      "END;");
  const std::string edited = known_manifest_text("edited");
  ASSERT_OK(ManifestLineageRepository::save_known(db, kKnownProject, edited));
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), edited);
  EXPECT_LE(std::stoll(fixture.query_text("SELECT count(*) FROM written WHERE key LIKE 'manifest_known_part:%'")), 2);
  EXPECT_EQ(known_part_rows(fixture), parts);
  // Another project's text is its own.
  ASSERT_OK(ManifestLineageRepository::save_known(db, "p2", "{\"other\": true}"));
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), edited);
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, "p2")), "{\"other\": true}");
}

// Earlier versions kept the text whole under one key. It reads as it is, the next save takes its
// place with parts (so an earlier version run again finds no text older than its record), and a
// whole text written after the parts (an earlier version run in between) is the newer one.
TEST(ManifestLineageRepository, AWholeTextOfAnEarlierVersionIsReadAndReplaced) {
  testing::TestDatabase fixture;
  auto& db = fixture.db();
  fixture.exec("INSERT INTO app_metadata (key, value) VALUES ('manifest_known:p1', '{\"whole\": 1}')");
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), "{\"whole\": 1}");

  const std::string text = known_manifest_text();
  ASSERT_OK(ManifestLineageRepository::save_known(db, kKnownProject, text));
  EXPECT_EQ(fixture.query_text("SELECT count(*) FROM app_metadata WHERE key = 'manifest_known:p1'"), "0");
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), text);

  fixture.exec("INSERT INTO app_metadata (key, value) VALUES ('manifest_known:p1', '{\"whole\": 2}')");
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), "{\"whole\": 2}");
  ASSERT_OK(ManifestLineageRepository::save_known(db, kKnownProject, text));
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), text);
}

// A save that fails at any of its writes (a full disk, a kill: SQLite undoes the unit alike)
// leaves the text before it whole, never parts of both.
TEST(ManifestLineageRepository, ASaveCutShortLeavesTheTextBeforeItWhole) {
  const struct {
    const char* name;
    const char* trigger;
  } cases[] = {
      {"a new part", "BEFORE INSERT ON app_metadata WHEN NEW.key LIKE 'manifest_known_part:%'"},
      {"the list of parts", "BEFORE UPDATE ON app_metadata WHEN NEW.key = 'manifest_known_parts:p1'"},
      {"the removal of a replaced part", "BEFORE DELETE ON app_metadata WHEN OLD.key LIKE 'manifest_known_part:%'"},
      {"the removal of an earlier version's whole text",
       "BEFORE DELETE ON app_metadata WHEN OLD.key = 'manifest_known:p1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestDatabase fixture;
    auto& db = fixture.db();
    const std::string before = known_manifest_text();
    ASSERT_OK(ManifestLineageRepository::save_known(db, kKnownProject, before));
    if (std::string_view(c.name).find("whole") != std::string_view::npos) {
      fixture.exec("INSERT INTO app_metadata (key, value) VALUES ('manifest_known:p1', '{\"whole\": 1}')");
    }
    const auto expected = ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject));
    fixture.exec(std::string("CREATE TEMP TRIGGER fail_write ") + c.trigger +
                 " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    EXPECT_FALSE(ManifestLineageRepository::save_known(db, kKnownProject, known_manifest_text("edited")).has_value());
    EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), expected);
  }
}

// A part gone from the table leaves no text to judge by (rather than a text with a hole), and
// the next save writes it again.
TEST(ManifestLineageRepository, AMissingPartIsNoTextAndTheNextSaveRestoresIt) {
  testing::TestDatabase fixture;
  auto& db = fixture.db();
  const std::string text = known_manifest_text();
  ASSERT_OK(ManifestLineageRepository::save_known(db, kKnownProject, text));
  fixture.exec(
      "DELETE FROM app_metadata WHERE key = (SELECT max(key) FROM app_metadata WHERE key LIKE "
      "'manifest_known_part:p1:%')");
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), std::nullopt);
  ASSERT_OK(ManifestLineageRepository::save_known(db, kKnownProject, text));
  EXPECT_EQ(ASSERT_OK(ManifestLineageRepository::find_known(db, kKnownProject)), text);
}

}  // namespace
}  // namespace mq::storage
