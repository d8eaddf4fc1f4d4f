/*
 * Checks the search expressions sent to Drive and the choice among their results. Names and parent
 * ids are escaped and placed between single quotes, together with conditions on parent, type and
 * trash. Because a search can return several entries with the same name, a second rule picks one
 * of them in a way that does not depend on list order.
 */
#include "core/provider/google_drive/query.h"

#include <gtest/gtest.h>

namespace mq::provider::google_drive {
namespace {

TEST(DriveQueryTest, LiteralsEscapeTheBackslashBeforeTheQuote) {
  struct Row {
    const char* name;
    const char* text;
    const char* escaped;
  };
  // Backslashes have to be doubled before quotes are escaped. In the other order the backslash
  // added for a quote would be doubled too, and the quote would end the literal. A trailing
  // backslash matters as well: left single, it would escape the closing quote.
  const Row rows[] = {
      {"plain", "notes", "notes"},
      {"quote", "it's", "it\\'s"},
      {"backslash", "a\\b", "a\\\\b"},
      {"escaped quote", "\\'", "\\\\\\'"},
      {"trailing backslash", "dir\\", "dir\\\\"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(escape_drive_query_literal(row.text), row.escaped) << row.name;
  }
}

// A name built to close the literal early must stay inside it.
TEST(DriveQueryTest, ANameCannotBreakOutOfItsLiteral) {
  // The name starts with x, a backslash and a quote. Escaping only the quote would give two
  // backslashes and a bare quote, which closes the literal and turns the rest into a condition.
  const std::string hostile = "x\\' or name contains '";
  EXPECT_EQ(top_level_folder_query(hostile),
            "'root' in parents and name = 'x\\\\\\' or name contains \\'' and mimeType = "
            "'application/vnd.google-apps.folder' and trashed = false");
  // The parent id goes through the same escaping as the name.
  EXPECT_EQ(folder_in_parent_query("p'1", "a"),
            "'p\\'1' in parents and name = 'a' and mimeType = 'application/vnd.google-apps.folder' and trashed = "
            "false");
  // Files are found by excluding the folder type, so a folder with the same name does not match.
  EXPECT_EQ(file_in_parent_query("p", "m.json"),
            "'p' in parents and name = 'm.json' and mimeType != 'application/vnd.google-apps.folder' and trashed = "
            "false");
  // This query has no parent condition, so it matches at any depth.
  EXPECT_EQ(folder_anywhere_query("Marrowquill"),
            "name = 'Marrowquill' and mimeType = 'application/vnd.google-apps.folder' and trashed = false");
}

DriveFile made(std::string id, std::optional<std::string> created) {
  DriveFile file{std::move(id), "n"};
  file.created_time = std::move(created);
  return file;
}

TEST(DriveQueryTest, TheEarliestCreatedMatchWins) {
  struct Row {
    const char* name;
    std::vector<DriveFile> files;
    std::optional<std::string> chosen;
  };
  // A file with a creation time beats one without, and equal or missing times are settled by the
  // smallest id. Repeated searches therefore settle on the same entry even if Drive lists them
  // differently.
  const Row rows[] = {
      {"none", {}, std::nullopt},
      {"earliest later in the list", {made("b", "2026-02-01T00:00:00Z"), made("a", "2026-01-01T00:00:00Z")}, "a"},
      {"without a time only when none has one", {made("x", std::nullopt), made("y", "2026-05-01T00:00:00Z")}, "y"},
      {"all without a time: the smallest id", {made("y", std::nullopt), made("x", std::nullopt)}, "x"},
      {"a tie goes to the smallest id, wherever it is listed",
       {made("q", "2026-01-01T00:00:00Z"), made("p", "2026-01-01T00:00:00Z")},
       "p"},
  };
  for (const auto& row : rows) {
    const auto chosen = select_earliest_created(row.files);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, row.chosen) << row.name;
  }
}

}  // namespace
}  // namespace mq::provider::google_drive
