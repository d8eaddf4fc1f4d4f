/*
 * Checks the rules that turn a Drive HTTP answer into a decision and that build the pieces of a
 * request. A table of call kind, status and body runs through one parameterised test, which
 * expects the answer to be accepted, the attempt repeated or a specific error returned. Separate
 * tests cover the If-Match value, the header list and the encoded form body. Nothing here goes
 * over the network: the functions get plain values and their results are compared.
 */
#include "core/provider/google_drive/client.h"

#include <gtest/gtest.h>

namespace mq::provider::google_drive {
namespace {

// Stands for the three alternatives of the decision variant, so that a table row can name the one
// it expects.
enum class Expect { Accept, Repeat, Fail };

struct StatusRow {
  const char* name;
  DriveCallKind kind;
  long status;
  const char* body;
  Expect expect;
  // The code and message are read only for rows that expect a failure, so accept and repeat rows
  // can leave them out.
  ErrorCode code = ErrorCode::ProviderError;
  const char* message = "";
};

// The same status can mean different things per call kind. A 403 with quotaExceeded is repeated
// for Api but fails for Download and Delete; 412 is a conflict only for Api; 404 is an error
// except for Delete, where the file being gone is the wanted outcome. The reason is looked for in
// the body with case respected. Since userRateLimitExceeded has a capital R, a search for
// rateLimitExceeded does not find it, so both spellings have rows.
const StatusRow kStatusRows[] = {
    {"api 200", DriveCallKind::Api, 200, "{}", Expect::Accept},
    {"api 204", DriveCallKind::Api, 204, "", Expect::Accept},
    {"api 401 is never repeated", DriveCallKind::Api, 401, "bad token", Expect::Fail, ErrorCode::SecurityViolation,
     "Google Drive authentication token expired or invalid (HTTP 401): bad token"},
    {"api 404", DriveCallKind::Api, 404, "gone", Expect::Fail, ErrorCode::NotFound,
     "Google Drive resource not found (HTTP 404): gone"},
    {"api 412", DriveCallKind::Api, 412, "changed", Expect::Fail, ErrorCode::ConflictError,
     "Google Drive concurrency token mismatch (HTTP 412 Precondition Failed): changed"},
    {"api 403 rate limit", DriveCallKind::Api, 403, R"({"reason":"rateLimitExceeded"})", Expect::Repeat},
    {"api 403 user rate limit", DriveCallKind::Api, 403, R"({"reason":"userRateLimitExceeded"})", Expect::Repeat},
    {"api 403 quota", DriveCallKind::Api, 403, R"({"reason":"quotaExceeded"})", Expect::Repeat},
    {"api 403 case matters", DriveCallKind::Api, 403, "RATELIMITEXCEEDED", Expect::Fail, ErrorCode::ProviderError,
     "Google Drive API error (HTTP 403): RATELIMITEXCEEDED"},
    {"api 403 other reason", DriveCallKind::Api, 403, "insufficientPermissions", Expect::Fail, ErrorCode::ProviderError,
     "Google Drive API error (HTTP 403): insufficientPermissions"},
    {"api 429", DriveCallKind::Api, 429, "", Expect::Repeat},
    {"api 500", DriveCallKind::Api, 500, "", Expect::Repeat},
    {"api 599", DriveCallKind::Api, 599, "", Expect::Repeat},
    {"api 400", DriveCallKind::Api, 400, "bad", Expect::Fail, ErrorCode::ProviderError,
     "Google Drive API error (HTTP 400): bad"},
    {"download 401", DriveCallKind::Download, 401, "no", Expect::Fail, ErrorCode::SecurityViolation,
     "Google Drive token unauthorized (HTTP 401): no"},
    {"download 404 names the id as given", DriveCallKind::Download, 404, "body", Expect::Fail, ErrorCode::NotFound,
     "Google Drive file 'my file' not found (HTTP 404)"},
    {"download 403 quota is not repeated", DriveCallKind::Download, 403, "quotaExceeded", Expect::Fail,
     ErrorCode::ProviderError, "Google Drive download failed (HTTP 403): quotaExceeded"},
    {"download 403 rate limit", DriveCallKind::Download, 403, "userRateLimitExceeded", Expect::Repeat},
    {"download 412 is no conflict", DriveCallKind::Download, 412, "x", Expect::Fail, ErrorCode::ProviderError,
     "Google Drive download failed (HTTP 412): x"},
    {"delete 404 means gone", DriveCallKind::Delete, 404, "", Expect::Accept},
    {"delete 401", DriveCallKind::Delete, 401, "no", Expect::Fail, ErrorCode::SecurityViolation,
     "Google Drive token unauthorized (HTTP 401): no"},
    {"delete 403 quota is not repeated", DriveCallKind::Delete, 403, "quotaExceeded", Expect::Fail,
     ErrorCode::ProviderError, "Google Drive delete failed (HTTP 403): quotaExceeded"},
    {"delete 503", DriveCallKind::Delete, 503, "", Expect::Repeat},
};

class DriveStatusTable : public ::testing::TestWithParam<StatusRow> {};

TEST_P(DriveStatusTable, MapsTheAnswer) {
  const StatusRow& row = GetParam();
  // The last argument is the file id. It contains a space so that the download 404 row can show it
  // appears in the message unencoded.
  const StatusDecision decision = decide_drive_status(row.kind, row.status, row.body, "my file");
  switch (row.expect) {
    case Expect::Accept:
      EXPECT_TRUE(std::holds_alternative<AcceptAnswer>(decision));
      break;
    case Expect::Repeat:
      EXPECT_TRUE(std::holds_alternative<RepeatAttempt>(decision));
      break;
    case Expect::Fail: {
      // The pointer is null when the decision holds another alternative. The assertion after it
      // ends the test before the pointer is used.
      const auto* error = std::get_if<AppError>(&decision);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, row.code);
      EXPECT_EQ(error->message, row.message);
      // The response body belongs in the message where the row shows it; the details field stays
      // empty.
      EXPECT_EQ(error->details, std::nullopt);
      break;
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "api 403 quota"
// becomes "api_403_quota". Names must also be unique, so two rows may not differ in punctuation
// alone.
INSTANTIATE_TEST_SUITE_P(Statuses, DriveStatusTable, ::testing::ValuesIn(kStatusRows), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    // The cast is needed because passing a negative char to isalnum is undefined behaviour.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

TEST(DriveIfMatchTest, QuotesTheVersionOnceAndDropsUnsendableValues) {
  struct Row {
    const char* name;
    const char* version;
    std::optional<std::string> header;
  };
  // Surrounding quotes are stripped before one pair is added, so a version with three quotes in
  // front and one behind still ends up as "abc" in single quotes' place. Control characters other
  // than tab give no value at all, as a line feed would end the header line early.
  const Row rows[] = {
      {"bare", "abc", "\"abc\""},
      {"already quoted", "\"abc\"", "\"abc\""},
      {"many quotes", "\"\"\"abc\"", "\"abc\""},
      {"tab is allowed", "a\tb", "\"a\tb\""},
      {"line feed", "a\nb", std::nullopt},
      {"delete character", "a\x7f", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(if_match_value(row.version), row.header) << row.name;
  }
}

TEST(DriveHeadersTest, AcceptJsonAndAContentTypeOnlyWithABody) {
  // Without a content type argument the list has exactly these three entries, so a request with no
  // body does not announce one.
  const HttpHeaders plain = drive_headers("tok");
  EXPECT_EQ(plain, (HttpHeaders{{"User-Agent", "Marrowquill/1.0 (Desktop Context Sync)"},
                                {"Accept", "application/json"},
                                {"Authorization", "Bearer tok"}}));
  const HttpHeaders upload = drive_headers("tok", "application/octet-stream");
  EXPECT_EQ(upload.back(), (std::pair<std::string, std::string>{"Content-Type", "application/octet-stream"}));
  // A token that would split the header block is not sent at all.
  for (const auto& [name, value] : drive_headers("tok\r\nX-Injected: 1")) EXPECT_NE(name, "Authorization");
}

TEST(DriveFormBodyTest, EncodesEveryNameAndValue) {
  // Inside a value, & and = would be read as separators, so they become %26 and %3D. A space is
  // written as %20, not as a plus sign.
  EXPECT_EQ(form_body({{"code", "4/0A b&c=d"}, {"redirect_uri", "http://localhost:1/callback"}}),
            "code=4%2F0A%20b%26c%3Dd&redirect_uri=http%3A%2F%2Flocalhost%3A1%2Fcallback");
}

}  // namespace
}  // namespace mq::provider::google_drive
