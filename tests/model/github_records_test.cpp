// GitHub's account, sign-in, repository and rate-limit answers, read strictly.
#include "core/model/github_records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/record_reading.h"

#include <functional>
#include <string>

namespace mq::model {
namespace {

// The reader's error, or "" when the text read.
using Reader = testing::ReadOutcome;
using testing::read_outcome;

const Reader kUser = read_outcome(&GitHubUser::from_json);
const Reader kRepo = read_outcome(&GitHubRepo::from_json);
// The repository list is a bare JSON array, so it is read by a free function instead of a record's
// from_json. read_outcome wraps both kinds alike.
const Reader kRepoList = read_outcome(&read_github_repo_list);
const Reader kDeviceCode = read_outcome(&DeviceCodeResponse::from_json);
const Reader kToken = read_outcome(&DeviceTokenResponse::from_json);
const Reader kRateLimit = read_outcome(&RateLimitResponse::from_json);

// These are the required members of a repository without the braces around them, so that a row can
// append members of its own. In the format strings a doubled brace stands for a single one:
// "{{{}}}" gives an opening brace, these members and a closing brace.
constexpr const char* kRepoHead = R"("id":1,"name":"r","full_name":"o/r","private":true)";

// text owns its string because some rows build it with fmt::format, whose result would be gone by
// the time the loop runs if only a pointer were kept.
struct GitHubRefusedCase {
  const char* name;
  const Reader* read;
  std::string text;
  // A part of the error text: the key at fault where there is one.
  const char* error;
};

// Keys are matched by exact case: Login is skipped as an unknown key, and the error is then that
// login is missing.
TEST(GitHubRecordsTest, AnswersThatBreakARuleAreRefused) {
  // The id 18446744073709551616 is one more than an unsigned 64-bit number can hold. Its expected
  // part is empty, which is found in any message, so that row checks only that the text is
  // refused. The permissions rows show that a null inside the object is an error, although a null
  // for the whole object is accepted further below. One bad element makes the whole repository
  // list fail.
  const GitHubRefusedCase rows[] = {
      {"user empty object", &kUser, "{}", "missing field `login`"},
      {"user login in other case", &kUser, R"({"Login":"a","id":1})", "missing field `login`"},
      {"user login twice", &kUser, R"({"login":"a","login":"a","id":1})", "duplicate field `login`"},
      {"user login null then text", &kUser, R"({"login":null,"login":"a","id":1})", "duplicate field `login`"},
      {"user id negative", &kUser, R"({"login":"a","id":-1})", "invalid value"},
      {"user id fraction", &kUser, R"({"login":"a","id":1.5})", "invalid type"},
      {"user id exponent", &kUser, R"({"login":"a","id":1e3})", "invalid type"},
      {"user id above u64", &kUser, R"({"login":"a","id":18446744073709551616})", ""},
      {"user id as text", &kUser, R"({"login":"a","id":"1"})", "invalid type"},
      {"user id null", &kUser, R"({"login":"a","id":null})", "invalid type"},
      {"user followed by a second value", &kUser, R"({"login":"a","id":1} {})", "trailing characters"},
      {"user empty body", &kUser, "", "EOF"},
      {"user white space only", &kUser, " \n", "EOF"},
      {"user as array", &kUser, R"(["a",1])", "invalid type"},
      {"user cut off", &kUser, R"({"login":"a","id":1)", "EOF"},
      {"repo private null", &kRepo, R"({"id":1,"name":"r","full_name":"o/r","private":null})", "invalid type"},
      {"repo permission null", &kRepo, fmt::format(R"({{{},"permissions":{{"push":null}}}})", kRepoHead),
       "invalid type"},
      {"repo permissions repeated key", &kRepo,
       fmt::format(R"({{{},"permissions":{{"push":true,"push":false}}}})", kRepoHead), "duplicate field `push`"},
      {"repo list not an array", &kRepoList, fmt::format("{{{}}}", kRepoHead), "expected a sequence"},
      {"repo list with one bad element", &kRepoList, fmt::format(R"([{{{}}},{{"id":2}}])", kRepoHead),
       "missing field `name`"},
      {"device code without interval", &kDeviceCode,
       R"({"device_code":"d","user_code":"U","verification_uri":"v","expires_in":900})", "missing field `interval`"},
      {"token expires_in fraction", &kToken, R"({"access_token":"t","expires_in":3600.5})", "invalid type"},
      {"token error twice", &kToken, R"({"error":"a","error":"b"})", "duplicate field `error`"},
      {"rate limit core without used", &kRateLimit, R"({"resources":{"core":{"limit":1,"remaining":1,"reset":1}}})",
       "missing field `used`"},
      {"rate limit without resources", &kRateLimit, R"({"rate":{}})", "missing field `resources`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string error = (*row.read)(row.text);
    // Only a refused text yields a message, so an empty one means the reader accepted what it
    // should not, and the search below would have nothing to look at.
    ASSERT_FALSE(error.empty()) << "read although it should not";
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
  }
}

TEST(GitHubRecordsTest, UnknownMembersAreSkippedWhateverTheyHold) {
  // The unknown members hold nested lists, a fraction and a boolean, and the text ends in a line
  // break; none of it disturbs the reading. The id is 2^64 - 1, the largest that is accepted. A
  // null name and a missing email both end as no value.
  const auto user = GitHubUser::from_json(
      R"({"plan":{"name":"pro","nested":[1,{"deep":[[]]}]},"login":"octo","node_id":"U","id":18446744073709551615,)"
      R"("name":null,"site_admin":false,"extra":1.5}
)");
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(user->login, "octo");
  EXPECT_EQ(user->id, 18446744073709551615u);
  EXPECT_FALSE(user->name.has_value());
  EXPECT_FALSE(user->email.has_value());

  // Skipped members are not checked either: search and rate hold only a limit, which would be
  // refused in core, where used and the others are required.
  const auto rate = RateLimitResponse::from_json(
      R"({"resources":{"search":{"limit":30},"core":{"limit":5000,"remaining":0,"reset":1700000000,"used":5000,)"
      R"("resource":"core"}},"rate":{"limit":5000}})");
  ASSERT_TRUE(rate.has_value()) << rate.error();
  EXPECT_EQ(rate->resources.core, (GitHubRateLimitCore{5000, 0, 1700000000, 5000}));
}

// No permissions and empty permissions mean different things. A missing key or a null gives no
// value at all, while {} gives a value with all three flags false, so each flag left out counts as
// not granted.
TEST(GitHubRecordsTest, RepositoryPermissionsAbsentNullEmptyAndPartial) {
  struct Row {
    const char* permissions;  // nullptr: key left out
    std::optional<GitHubRepoPermissions> expected;
  };
  // In the fourth row only pull is taken over. The keys maintain and triage are unknown to the
  // record and do not raise any of its flags, so the result is false, false, true.
  const Row rows[] = {
      {nullptr, std::nullopt},
      {"null", std::nullopt},
      {"{}", GitHubRepoPermissions{false, false, false}},
      {R"({"pull":true,"maintain":true,"triage":false})", GitHubRepoPermissions{false, false, true}},
      {R"({"admin":true,"push":true,"pull":true})", GitHubRepoPermissions{true, true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.permissions ? row.permissions : "left out");
    // A null pointer leaves the key out, which is a different input from the text "null" in the
    // second row, even though both are expected to give no value.
    const std::string text = row.permissions ? fmt::format(R"({{{},"permissions":{}}})", kRepoHead, row.permissions)
                                             : fmt::format("{{{}}}", kRepoHead);
    const auto repo = GitHubRepo::from_json(text);
    ASSERT_TRUE(repo.has_value()) << repo.error();
    EXPECT_EQ(repo->permissions, row.expected);
  }
}

// An empty list is a successful answer with no elements, not an error, and white space around the
// array is allowed.
TEST(GitHubRecordsTest, RepositoryListReadsInOrderAndEmpty) {
  const auto empty = read_github_repo_list(" [] \n");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
  const auto two = read_github_repo_list(R"([{"id":1,"name":"a","full_name":"o/a","private":true,"description":null},)"
                                         R"({"id":2,"name":"b","full_name":"o/b","private":false,"description":"d"}])");
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].name, "a");
  EXPECT_FALSE((*two)[0].description.has_value());
  EXPECT_EQ((*two)[1].description, "d");
  // The page sees an absent description as null, never as a missing key.
  json::Json page;
  to_json(page, (*two)[0]);
  EXPECT_TRUE(page.contains("description") && page["description"].is_null());
}

// An answer that reports an error is still a readable record. Success of from_json therefore says
// nothing about a token being there, and a caller has to look at error and access_token.
TEST(GitHubRecordsTest, TokenAnswerWithOnlyAnErrorReadsWithEveryTokenFieldAbsent) {
  const auto error = DeviceTokenResponse::from_json(
      R"({"error":"bad_refresh_token","error_description":"The refresh token is invalid.","error_uri":"https://x"})");
  ASSERT_TRUE(error.has_value()) << error.error();
  // The whole record is compared, so a token field that was filled by mistake would fail here too.
  // The unknown error_uri is dropped.
  EXPECT_EQ(*error,
            (DeviceTokenResponse{.error = "bad_refresh_token", .error_description = "The refresh token is invalid."}));
  // Even an empty object reads, because none of the members is required.
  const auto empty = DeviceTokenResponse::from_json("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, DeviceTokenResponse{});
  // A null error counts as no error, so an answer that carries both a token and "error":null is
  // seen as a success.
  const auto full = DeviceTokenResponse::from_json(
      R"({"access_token":"a","token_type":"bearer","scope":"repo","expires_in":28800,"refresh_token":"r",)"
      R"("refresh_token_expires_in":15897600,"error":null})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->expires_in, 28800u);
  EXPECT_EQ(full->refresh_token_expires_in, 15897600u);
  EXPECT_FALSE(full->error.has_value());
}

// The answer lists its members in another order and with an extra one, so the order expected at
// the end comes from to_json and not from the input.
TEST(GitHubRecordsTest, DeviceCodeReachesThePageWithItsFiveKeysInOrder) {
  const auto code = DeviceCodeResponse::from_json(
      R"({"interval":5,"verification_uri":"https://github.com/login/device","user_code":"AB\"C-1\u0001",)"
      R"("expires_in":899,"device_code":"dc/1","extra":[1]})");
  ASSERT_TRUE(code.has_value()) << code.error();
  json::Json page;
  to_json(page, *code);
  // The text also fixes that the page value keeps the order in which keys were added. Sorted by
  // name, expires_in would come before user_code. The control character and the quote are escaped
  // again on the way out.
  EXPECT_EQ(json::to_compact_text(page),
            R"({"device_code":"dc/1","user_code":"AB\"C-1\u0001","verification_uri":"https://github.com/login/device",)"
            R"("expires_in":899,"interval":5})");
}

}  // namespace
}  // namespace mq::model
