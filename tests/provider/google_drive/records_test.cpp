/*
 * Checks how JSON answers become Drive records and token responses, with no server involved. Each
 * test feeds literal text to parse_json_record or GoogleDriveTokenResponse::from_json, which give
 * back either a value or an error. Together they fix which fields are required, which may be
 * absent or null, and which malformed text is refused. The tests share no state, so they can run
 * in any order.
 */
#include "core/provider/google_drive/records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mq::provider::google_drive {
namespace {

using model::json::Json;

TEST(DriveRecordsTest, FileWithOnlyIdAndNameHasEverythingElseAbsent) {
  // The extra "kind" member must not make the parse fail: a field the record does not know is
  // skipped.
  const auto file = parse_json_record<DriveFile>(R"({"id":"f1","name":"a.md","kind":"drive#file"})");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(*file, (DriveFile{"f1", "a.md"}));
}

// The service writes 64-bit counts as strings, but any other kind must still read.
TEST(DriveRecordsTest, VersionAndSizeTakeAnyValueAsText) {
  struct Row {
    const char* name;
    const char* value;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"string", R"("1024")", "1024"},         {"number", "1024", "1024"},  {"negative", "-3", "-3"},
      {"null", "null", std::nullopt},          {"boolean", "true", "true"}, {"array", "[1, 2]", "[1,2]"},
      {"object", R"({"a": 1})", R"({"a":1})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Doubled braces are literal braces to fmt, and {0} appears twice so that one value fills both
    // fields. The array row sends "size":[1, 2] and expects the text [1,2], so spacing inside a
    // value is not kept.
    const auto file =
        parse_json_record<DriveFile>(fmt::format(R"({{"id":"f","name":"n","size":{0},"version":{0}}})", row.value));
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->size, row.expected);
    EXPECT_EQ(file->version, row.expected);
  }
}

TEST(DriveRecordsTest, MalformedAnswersAreRefused) {
  struct Row {
    const char* name;
    const char* body;
  };
  // A repeated key is an error here, not a case of the last one winning, and a complete object
  // followed by more text is refused as a whole.
  const Row files[] = {
      {"no name", R"({"id":"f"})"},
      {"null id", R"({"id":null,"name":"n"})"},
      {"trashed as text", R"({"id":"f","name":"n","trashed":"no"})"},
      {"parents as one string", R"({"id":"f","name":"n","parents":"p"})"},
      {"name twice", R"({"id":"f","name":"n","name":"m"})"},
      {"second value after the object", R"({"id":"f","name":"n"} {})"},
      {"text after the object", R"({"id":"f","name":"n"}x)"},
  };
  for (const auto& row : files) {
    EXPECT_FALSE(parse_json_record<DriveFile>(row.body).has_value()) << row.name;
  }
  EXPECT_FALSE(parse_json_record<DriveFileList>(R"({"files":null})").has_value());
  // One entry without a name refuses the whole list; the entry is not dropped.
  EXPECT_FALSE(parse_json_record<DriveFileList>(R"({"files":[{"id":"f"}]})").has_value());
  EXPECT_FALSE(parse_json_record<DriveAbout>(R"({"user":"me"})").has_value());
}

TEST(DriveRecordsTest, BothMissingNamesTheIdFirst) {
  const auto file = parse_json_record<DriveFile>("{}");
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().find("missing field `id`"), std::string::npos) << file.error();
}

TEST(DriveRecordsTest, ListPagesAndAboutAnswers) {
  // An absent list and an empty one read the same, while the null list refused above does not. A
  // newline after the object is allowed.
  for (const char* empty : {"{}", R"({"files":[]})", "{\"files\":[]}\n"}) {
    const auto list = parse_json_record<DriveFileList>(empty);
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(*list, DriveFileList{}) << empty;
  }
  const auto page = parse_json_record<DriveFileList>(
      R"({"files":[{"id":"a","name":"x","createdTime":"2026-01-01T00:00:00Z"},{"id":"b","name":"y"}],)"
      R"("nextPageToken":"t2"})");
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->files.size(), 2u);
  EXPECT_EQ(page->files[0].created_time, "2026-01-01T00:00:00Z");
  EXPECT_EQ(page->next_page_token, "t2");

  // Unlike "files", these two members may be null, which reads as absent.
  const auto nothing = parse_json_record<DriveAbout>(R"({"user":null,"storageQuota":null})");
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_EQ(*nothing, DriveAbout{});
  const auto named = parse_json_record<DriveAbout>(R"({"user":{"displayName":"Ada"},"storageQuota":[1,"x"]})");
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_EQ(named->user, (DriveAboutUser{"Ada", std::nullopt, std::nullopt}));
  // The quota is kept as raw JSON, so even an array of mixed kinds passes through unchanged.
  EXPECT_EQ(named->storage_quota, Json::parse(R"([1,"x"])"));
}

TEST(GoogleTokenResponseTest, ReadsTheLifetimeAsASigned64BitCount) {
  struct Row {
    const char* name;
    const char* expires_in;
    std::optional<int64_t> expected;
    bool reads;
  };
  // One past the largest must fail, not wrap or clamp. 1e3 is refused although it equals 1000,
  // because only plain integer notation counts.
  const Row rows[] = {
      {"hour", "3599", 3599, true},
      {"negative", "-5", -5, true},
      {"null", "null", std::nullopt, true},
      {"largest", "9223372036854775807", INT64_MAX, true},
      {"smallest", "-9223372036854775808", INT64_MIN, true},
      {"one past the largest", "9223372036854775808", std::nullopt, false},
      {"fraction", "1.5", std::nullopt, false},
      {"exponent", "1e3", std::nullopt, false},
      {"text", R"("3600")", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto token = GoogleDriveTokenResponse::from_json(
        fmt::format(R"({{"access_token":"a","token_type":"Bearer","expires_in":{}}})", row.expires_in));
    // Stops the test on a mismatch, so the token is not dereferenced below when it holds an error.
    ASSERT_EQ(token.has_value(), row.reads);
    if (row.reads) {
      EXPECT_EQ(token->expires_in, row.expected);
    }
  }
  // Both access_token and token_type are required, while expires_in may be null.
  EXPECT_FALSE(GoogleDriveTokenResponse::from_json(R"({"access_token":"a"})").has_value());
  EXPECT_FALSE(GoogleDriveTokenResponse::from_json(R"({"access_token":null,"token_type":"Bearer"})").has_value());
  EXPECT_FALSE(GoogleDriveTokenResponse::from_json(R"({"access_token":"a","token_type":"Bearer"},)").has_value());
}

}  // namespace
}  // namespace mq::provider::google_drive
