#include <gtest/gtest.h>

#include "core/provider/dropbox/auth.h"
#include "core/provider/dropbox/client.h"
#include "core/provider/dropbox/records.h"
#include "support/result_assertions.h"

namespace mq::provider::dropbox {
namespace {

struct PathRow {
  const char* name;
  const char* root;
  std::optional<std::string_view> relative;
  const char* expected;
};

constexpr PathRow kPathRows[] = {
    {"AppFolder", "/Apps/Marrowquill", "CLAUDE.md", "/projects/acme-app/CLAUDE.md"},
    {"AppFolderNoLeadingSlash", "Apps/Marrowquill/", std::nullopt, "/projects/acme-app"},
    {"BareAppName", "//Marrowquill//", "AGENTS.md", "/projects/acme-app/AGENTS.md"},
    {"SlashOnly", "/", "CLAUDE.md", "/projects/acme-app/CLAUDE.md"},
    {"OtherFolder", "Team/Notes/", ".cursor/rules/a.mdc", "/Team/Notes/projects/acme-app/.cursor/rules/a.mdc"},
    {"BelowAppFolder", "/Apps/Marrowquill/Work", std::nullopt, "/Apps/Marrowquill/Work/projects/acme-app"},
    {"OtherCase", "/apps/marrowquill", "CLAUDE.md", "/apps/marrowquill/projects/acme-app/CLAUDE.md"},
};

class RemotePath : public ::testing::TestWithParam<PathRow> {};

TEST_P(RemotePath, PlacesTheProjectFile) {
  const PathRow& row = GetParam();
  EXPECT_EQ(ASSERT_OK(dropbox_remote_path(row.root, "acme-app", row.relative)), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Roots, RemotePath, ::testing::ValuesIn(kPathRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemotePath, RefusesEscapingKeysAndPaths) {
  for (const std::string_view bad : {std::string_view("../x"), std::string_view("a/../../b"),
                                     std::string_view("a\0b", 3), std::string_view("///")}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(dropbox_remote_path("/Apps/Marrowquill", bad, std::nullopt).has_value());
    EXPECT_FALSE(dropbox_remote_path("/Apps/Marrowquill", "acme-app", bad).has_value());
  }
}

TEST(RootPath, BlankDestinationMeansTheAppFolder) {
  EXPECT_EQ(dropbox_root_path(std::nullopt), "/Apps/Marrowquill");
  EXPECT_EQ(dropbox_root_path(std::string("")), "/Apps/Marrowquill");
  EXPECT_EQ(dropbox_root_path(std::string(" \t")), "/Apps/Marrowquill");
  EXPECT_EQ(dropbox_root_path(std::string(" Team ")), " Team ");
}

struct ReadRow {
  const char* name;
  const char* text;
  bool reads;
};

constexpr ReadRow kMetadataRows[] = {
    {"Empty", "{}", true},
    {"UnknownNestedKey", R"({".tag":"file","name":"a","extra":{"x":[1,{"y":null}]}})", true},
    {"SizeZero", R"({"size":0})", true},
    {"SizeNull", R"({"size":null})", true},
    {"SizeNegative", R"({"size":-1})", false},
    {"SizeFraction", R"({"size":1.5})", false},
    {"NameNull", R"({"name":null})", false},
    {"RevTwice", R"({"rev":"a","rev":"b"})", false},
    {"TrailingText", R"({} x)", false},
    {"TrailingSpace", "{}\r\n\t ", true},
    {"NotAnObject", "[]", false},
};

TEST(DropboxMetadataReader, FollowsTheReadingRules) {
  for (const auto& row : kMetadataRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DropboxMetadata::from_json(row.text).has_value(), row.reads);
  }
  EXPECT_EQ(DropboxMetadata::from_json("{}").value(), DropboxMetadata{});
  EXPECT_EQ(DropboxMetadata::from_json(R"({"size":0})").value().size, 0u);
  EXPECT_EQ(DropboxMetadata::from_json(R"({"size":null})").value().size, std::nullopt);
}

constexpr ReadRow kAccountRows[] = {
    {"Complete", R"({"account_id":"id","name":{"display_name":"Ada"},"email":"a@b"})", true},
    {"EmptyName", R"({"account_id":"id","name":{},"email":"a@b"})", true},
    {"NullFlags", R"({"account_id":"id","name":{},"email":"a@b","email_verified":null,"disabled":null})", true},
    {"NoEmail", R"({"account_id":"id","name":{}})", false},
    {"NullName", R"({"account_id":"id","name":null,"email":"a@b"})", false},
    {"DisplayNameNull", R"({"account_id":"id","name":{"display_name":null},"email":"a@b"})", false},
};

TEST(DropboxAccountReader, FollowsTheReadingRules) {
  for (const auto& row : kAccountRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DropboxAccount::from_json(row.text).has_value(), row.reads);
  }
  const auto account = DropboxAccount::from_json(kAccountRows[2].text).value();
  EXPECT_EQ(account.name.display_name, "");
  EXPECT_EQ(account.email_verified, std::nullopt);
  EXPECT_EQ(account.name.given_name, std::nullopt);
}

constexpr ReadRow kTokenRows[] = {
    {"Minimal", R"({"access_token":"a","token_type":"bearer"})", true},
    {"LargestLifetime", R"({"access_token":"a","token_type":"b","expires_in":18446744073709551615})", true},
    {"LifetimeBeyond64Bits", R"({"access_token":"a","token_type":"b","expires_in":18446744073709551616})", false},
    {"NegativeLifetime", R"({"access_token":"a","token_type":"b","expires_in":-1})", false},
    {"ExponentLifetime", R"({"access_token":"a","token_type":"b","expires_in":1e3})", false},
    {"NoTokenType", R"({"access_token":"a"})", false},
    {"NullAccessToken", R"({"access_token":null,"token_type":"b"})", false},
    {"Trailing", R"({"access_token":"a","token_type":"b"}})", false},
};

TEST(DropboxTokenResponseReader, FollowsTheReadingRules) {
  for (const auto& row : kTokenRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DropboxTokenResponse::from_json(row.text).has_value(), row.reads);
  }
}

struct RetryAfterRow {
  const char* value;
  std::optional<int64_t> wait_ms;
};

constexpr RetryAfterRow kRetryAfterRows[] = {
    {"2", 2010},
    {"+3", 3010},
    {"0", 10},
    {"-1", std::nullopt},
    {"1.5", std::nullopt},
    {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
    {" 2", std::nullopt},
    {"2 ", std::nullopt},
    {"+", std::nullopt},
    {"", std::nullopt},
    {"60", 60010},
    {"61", 60010},
    {"18446744073709551615", 60010},
    {"18446744073709551616", std::nullopt},
};

TEST(RetryAfter, ReadsWholeSecondsWithACap) {
  for (const auto& row : kRetryAfterRows) {
    SCOPED_TRACE(row.value);
    const auto wait = retry_after_wait(row.value);
    ASSERT_EQ(wait.has_value(), row.wait_ms.has_value());
    if (wait) {
      EXPECT_EQ(wait->count(), *row.wait_ms);
    }
  }
}

TEST(DropboxApiArg, EscapesEverythingFromDelUpwards) {
  const auto text = ASSERT_OK(dropbox_api_arg({{"path", "/r\xC3\xA8gles.md\x7F/\xF0\x9F\x98\x80"}}));
  EXPECT_EQ(text, R"({"path":"/r\u00e8gles.md\u007f/\ud83d\ude00"})");
  EXPECT_ERROR_CODE(dropbox_api_arg({{"path", "bad\xFF"}}), ErrorCode::SerializationError);
}

}  // namespace
}  // namespace mq::provider::dropbox
