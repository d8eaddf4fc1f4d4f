/*
 * Runs the Dropbox client against a fake HTTP service and checks what is sent, what comes back and
 * how failures are repeated. A fake's config() points the client at it, script() queues answers
 * for one endpoint that are used up one per request, and the recorded requests and waits are read
 * back afterwards. Tests that cover several operations go through all_operations and build a new
 * fake for each combination, so queued answers and recorded waits do not carry over. The tables
 * state where the operations differ: what is repeated, when a missing entry counts as success, and
 * who obeys Retry-After.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/provider/dropbox/client.h"
#include "core/provider/quoted_body.h"
#include "fakes/fake_dropbox.h"
#include "support/result_assertions.h"

namespace mq::provider::dropbox {
namespace {

using std::chrono::milliseconds;
using Answer = testing::FakeDropbox::Answer;

constexpr const char* kToken = "sl.token";
constexpr const char* kClientAccount =
    R"({"account_id":"dbid:1","name":{"display_name":"Ada Lovelace"},"email":"ada@example.com"})";

class DropboxClient : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.accept_token(kToken);
    fake_.set_account_json(kClientAccount);
  }
  // Members are initialised in the order they are declared, so fake_ has to stay above config_,
  // which is taken from it.
  testing::FakeDropbox fake_;
  DropboxConfig config_ = fake_.config();
};

// The account and upload requests share one attempt loop; each operation is run by its name.
using Operation = std::function<VoidResult(const DropboxConfig&)>;
// The name is also the key into the outcome tables below, and the endpoint is the path under which
// the fake queues answers and counts requests.
struct NamedOperation {
  const char* name;
  const char* endpoint;
  Operation run;
};

// The operations return different record types, so discard drops the value and keeps the error,
// which gives them one signature. The delete call needs no wrapping. The lambdas capture discard
// by copy because they are run after this function has returned.
std::vector<NamedOperation> all_operations() {
  auto discard = [](auto result) -> VoidResult {
    if (!result) return fail(result.error());
    return {};
  };
  return {
      {"account", "/2/users/get_current_account",
       [=](const DropboxConfig& c) { return discard(dropbox_get_current_account(c, kToken)); }},
      {"upload", "/2/files/upload",
       [=](const DropboxConfig& c) {
         // Overwriting lets the upload succeed whether or not a test has already stored the file.
         return discard(dropbox_upload_file(c, kToken, "/projects/p/a.md", "x", DropboxWriteMode::overwrite()));
       }},
      {"metadata", "/2/files/get_metadata",
       [=](const DropboxConfig& c) { return discard(dropbox_get_metadata(c, kToken, "/projects/p/a.md")); }},
      {"delete", "/2/files/delete_v2",
       [=](const DropboxConfig& c) { return dropbox_delete_file(c, kToken, "/projects/p/a.md", std::nullopt); }},
      {"download", "/2/files/download",
       [=](const DropboxConfig& c) { return discard(dropbox_download_file(c, kToken, "/projects/p/a.md")); }},
  };
}

// Has to agree with the client: the other three operations ignore the header and begin with their
// usual 50 ms pause.
bool honours_retry_after(std::string_view name) {
  return name == "account" || name == "upload";
}

TEST_F(DropboxClient, ServerErrorsAreRepeatedWithDoublingPausesThenReported) {
  for (const auto& operation : all_operations()) {
    SCOPED_TRACE(operation.name);
    testing::FakeDropbox fake;
    fake.accept_token(kToken);
    // Four answers cover the first attempt and three repeats. Their bodies are numbered so that
    // "busy 3" in the message proves that the last answer is the one reported.
    for (int i = 0; i < 4; ++i) fake.script(operation.endpoint, Answer{503, "busy " + std::to_string(i), {}});
    const auto result = operation.run(fake.config());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
    EXPECT_NE(result.error().message.find("(HTTP 503): busy 3"), std::string::npos) << result.error().message;
    EXPECT_EQ(fake.requests_to(operation.endpoint).size(), 4u);
    // Four attempts have three pauses between them; there is none after the last.
    EXPECT_EQ(fake.waits(), (std::vector<milliseconds>{milliseconds(50), milliseconds(100), milliseconds(200)}));
  }
}

// The second field is the first pause expected of the account and upload calls; the others are
// expected to wait 50 ms whatever the header says.
struct RetryAfterCase {
  const char* header;
  milliseconds rich_wait;
};

TEST_F(DropboxClient, RetryAfterIsHonouredOnlyByTheAccountAndUploadLoops) {
  // A whole number of seconds gets 10 ms added, so "2" gives 2000 + 10 = 2010, and a plus sign is
  // accepted. The wait is capped at 60 seconds, so "100000" gives 60010. Negative numbers,
  // fractions and dates are not used and leave the normal 50 ms.
  const RetryAfterCase cases[] = {{"2", milliseconds(2010)},
                                  {"+3", milliseconds(3010)},
                                  {"-1", milliseconds(50)},
                                  {"1.5", milliseconds(50)},
                                  {"Wed, 21 Oct 2026 07:28:00 GMT", milliseconds(50)},
                                  {"100000", milliseconds(60010)}};
  // A blank before the number is covered by the parser's own table: HTTP drops it on the wire.
  for (const auto& operation : all_operations()) {
    for (const auto& row : cases) {
      SCOPED_TRACE(std::string(operation.name) + " Retry-After '" + row.header + "'");
      testing::FakeDropbox fake;
      fake.accept_token(kToken);
      // The third request gets past the queued answers, so the account and the file must exist for
      // each operation to end in success.
      fake.set_account_json(kClientAccount);
      fake.put_file("/projects/p/a.md", "x");
      fake.script(operation.endpoint, Answer{429, "{}", {{"Retry-After", row.header}}});
      // This answer has no Retry-After, so the second pause shows the client's own sequence: it is
      // 100 ms even after a wait of 2010 ms, as the header does not change the value being
      // doubled.
      fake.script(operation.endpoint, Answer{429, "{}", {}});
      EXPECT_OK(operation.run(fake.config()));
      const milliseconds first = honours_retry_after(operation.name) ? row.rich_wait : milliseconds(50);
      // The pause doubles whichever wait was used.
      EXPECT_EQ(fake.waits(), (std::vector<milliseconds>{first, milliseconds(100)}));
    }
  }
}

struct StatusCase {
  const char* name;
  int status;
  const char* body;
  // Per operation: the code it ends with (none: success), and how many requests it sent.
  std::map<std::string, std::pair<std::optional<ErrorCode>, size_t>> outcomes;
};

TEST_F(DropboxClient, StatusesAreDecidedPerOperation) {
  using E = ErrorCode;
  const std::optional<E> ok;
  // Account and upload go by words in the body too: "not_found" in a 500 ends them at once as
  // NotFound, and "rate_limit" in a 400 makes them repeat, while the other three do neither. For
  // metadata and delete, a 404 or a 409 naming not_found is a success, since the entry is simply
  // absent; download reports it as NotFound. The word too_many_write_operations makes all five
  // repeat.
  const StatusCase cases[] = {
      {"ServerErrorNamingNotFound",
       500,
       "x not_found x",
       {{"account", {E::NotFound, 1}},
        {"upload", {E::NotFound, 1}},
        {"metadata", {E::ProviderError, 4}},
        {"delete", {E::ProviderError, 4}},
        {"download", {E::ProviderError, 4}}}},
      {"ConflictNamingNotFound",
       409,
       R"({"error_summary":"path/not_found/.."})",
       {{"account", {E::ConflictError, 1}},
        {"upload", {E::ConflictError, 1}},
        {"metadata", {ok, 1}},
        {"delete", {ok, 1}},
        {"download", {E::NotFound, 1}}}},
      {"OtherConflict",
       409,
       R"({"error_summary":"path/conflict/.."})",
       {{"account", {E::ConflictError, 1}},
        {"upload", {E::ConflictError, 1}},
        {"metadata", {E::ProviderError, 1}},
        {"delete", {E::ConflictError, 1}},
        {"download", {E::ProviderError, 1}}}},
      {"NotFound",
       404,
       "gone",
       {{"account", {E::NotFound, 1}},
        {"upload", {E::NotFound, 1}},
        {"metadata", {ok, 1}},
        {"delete", {ok, 1}},
        {"download", {E::NotFound, 1}}}},
      {"Unauthorized",
       401,
       "expired",
       {{"account", {E::SecurityViolation, 1}},
        {"upload", {E::SecurityViolation, 1}},
        {"metadata", {E::SecurityViolation, 1}},
        {"delete", {E::SecurityViolation, 1}},
        {"download", {E::SecurityViolation, 1}}}},
      {"RateLimitWord",
       400,
       "rate_limit",
       {{"account", {E::ProviderError, 4}},
        {"upload", {E::ProviderError, 4}},
        {"metadata", {E::ProviderError, 1}},
        {"delete", {E::ProviderError, 1}},
        {"download", {E::ProviderError, 1}}}},
      {"TooManyWrites",
       400,
       "too_many_write_operations",
       {{"account", {E::ProviderError, 4}},
        {"upload", {E::ProviderError, 4}},
        {"metadata", {E::ProviderError, 4}},
        {"delete", {E::ProviderError, 4}},
        {"download", {E::ProviderError, 4}}}},
      {"BadRequest",
       400,
       "bad",
       {{"account", {E::ProviderError, 1}},
        {"upload", {E::ProviderError, 1}},
        {"metadata", {E::ProviderError, 1}},
        {"delete", {E::ProviderError, 1}},
        {"download", {E::ProviderError, 1}}}},
  };
  for (const auto& row : cases) {
    for (const auto& operation : all_operations()) {
      SCOPED_TRACE(std::string(row.name) + " " + operation.name);
      testing::FakeDropbox fake;
      fake.accept_token(kToken);
      // Four answers are enough for the longest run; rows that expect one request leave the rest
      // unused, and a needless repeat would show up in the count.
      for (int i = 0; i < 4; ++i) fake.script(operation.endpoint, Answer{row.status, row.body, {}});
      // A row lacking one of the operations makes at() throw, so a new operation needs an entry in
      // every row.
      const auto& [code, requests] = row.outcomes.at(operation.name);
      const auto result = operation.run(fake.config());
      EXPECT_EQ(result.has_value(), !code.has_value());
      if (!result.has_value() && code) {
        EXPECT_EQ(result.error().code, *code) << result.error().message;
        if (row.status == 401) {
          EXPECT_NE(result.error().message.find("401"), std::string::npos);
        }
      }
      EXPECT_EQ(fake.requests_to(operation.endpoint).size(), requests);
    }
  }
}

TEST_F(DropboxClient, NoRetriesMeansOneAttempt) {
  // The setting counts repeats after the first attempt, so zero still sends one request. A 429 is
  // used because it would otherwise be repeated.
  config_.max_retries = 0;
  fake_.script("/2/users/get_current_account", Answer{429, "slow down", {}});
  EXPECT_ERROR(dropbox_get_current_account(config_, kToken), ErrorCode::ProviderError,
               "Dropbox API error (HTTP 429): slow down");
  EXPECT_TRUE(fake_.waits().empty());
}

TEST_F(DropboxClient, UnreachableServiceIsNotRepeated) {
  // Nothing is expected to listen on port 1, so the connection fails before there is any HTTP
  // status. Only the start of the message is compared, as the rest depends on the transport.
  config_.api_base_url = "http://127.0.0.1:1";
  const auto result = dropbox_get_current_account(config_, kToken);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
  EXPECT_TRUE(result.error().message.starts_with("Dropbox get_current_account request failed: "));
  EXPECT_TRUE(fake_.waits().empty());
}

TEST_F(DropboxClient, RequestsCarryTheSharedHeadersAndTheirOwn) {
  ASSERT_OK(dropbox_get_current_account(config_, kToken));
  // The upload also stores the file that the download below fetches.
  ASSERT_OK(dropbox_upload_file(config_, kToken, "/projects/p/a.md", "hello", DropboxWriteMode::overwrite()));
  ASSERT_OK(dropbox_download_file(config_, kToken, "/projects/p/a.md"));
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.header("User-Agent"), "Marrowquill/1.0 (Desktop Context Sync)");
    EXPECT_EQ(request.header("Authorization"), "Bearer sl.token");
  }
  // The account call takes no arguments and sends the JSON text null instead of an empty body.
  EXPECT_EQ(requests[0].body, "null");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/octet-stream");
  // Both sides are parsed, so the order of the keys does not matter here; the next test pins the
  // exact text.
  EXPECT_EQ(nlohmann::json::parse(*requests[1].header("Dropbox-API-Arg")),
            nlohmann::json::parse(R"({"path":"/projects/p/a.md","mode":{".tag":"overwrite"},"autorename":false,)"
                                  R"("mute":false,"strict_conflict":false})"));
  EXPECT_EQ(requests[2].header("Accept"), "application/octet-stream");
  // The download passes its argument in a header and declares no content type.
  EXPECT_EQ(requests[2].header("Content-Type"), std::nullopt);
}

TEST_F(DropboxClient, JsonTextsListTheirKeysInByteOrder) {
  const std::string rev = fake_.put_file("/projects/p/a.md", "old");
  ASSERT_OK(dropbox_upload_file(config_, kToken, "/projects/p/a.md", "new", DropboxWriteMode::update(rev)));
  ASSERT_OK(dropbox_get_metadata(config_, kToken, "/projects/p/a.md"));
  ASSERT_OK(dropbox_download_file(config_, kToken, "/projects/p/a.md"));
  // The delete has to name the revision left by the upload, not the one the upload replaced, so it
  // is read again.
  const std::string current = fake_.rev_of("/projects/p/a.md").value();
  ASSERT_OK(dropbox_delete_file(config_, kToken, "/projects/p/a.md", current));
  // Compared as raw text: autorename, mode, mute, path, strict_conflict, with mode before mute
  // because 'o' sorts before 'u'.
  EXPECT_EQ(fake_.requests_to("/2/files/upload").at(0).header("Dropbox-API-Arg"),
            R"({"autorename":false,"mode":{".tag":"update","update":")" + rev +
                R"("},"mute":false,"path":"/projects/p/a.md","strict_conflict":false})");
  EXPECT_EQ(fake_.requests_to("/2/files/get_metadata").at(0).body,
            R"({"include_deleted":false,"include_has_explicit_shared_members":false,"include_media_info":false,)"
            R"("path":"/projects/p/a.md"})");
  EXPECT_EQ(fake_.requests_to("/2/files/download").at(0).header("Dropbox-API-Arg"), R"({"path":"/projects/p/a.md"})");
  EXPECT_EQ(fake_.requests_to("/2/files/delete_v2").at(0).body,
            R"({"parent_rev":")" + current + R"(","path":"/projects/p/a.md"})");
}

TEST_F(DropboxClient, ErrorsQuoteABoundedExcerptOfTheBody) {
  const std::string huge(256 * 1024, 'e');
  // The body is 256 * 1024 = 262144 bytes, so a shortened quote has to end with an ellipsis and
  // "(262144 bytes)": the full size, not that of the excerpt.
  const std::string size_note = "\u2026 (" + std::to_string(huge.size()) + " bytes)";
  for (const int status : {400, 401, 404, 409, 500}) {
    for (const auto& operation : all_operations()) {
      SCOPED_TRACE(std::to_string(status) + " " + operation.name);
      testing::FakeDropbox fake;
      fake.accept_token(kToken);
      auto config = fake.config();
      // Without repeats one queued answer is enough, even for the 500.
      config.max_retries = 0;
      fake.script(operation.endpoint, Answer{status, huge, {}});
      const auto result = operation.run(config);
      if (result.has_value()) continue;  // a missing entry the operation accepts
      // Twice the excerpt size leaves room for the wording around the quote, yet is far below the
      // size of the body.
      EXPECT_LT(result.error().message.size(), 2 * kQuotedBodyBytes) << result.error().message.substr(0, 200);
      EXPECT_NE(result.error().message.find(size_note), std::string::npos) << result.error().message.substr(0, 200);
    }
  }
  // A success answer that is not the record is quoted the same way.
  fake_.script("/2/users/get_current_account", Answer{200, huge, {}});
  const auto unreadable = dropbox_get_current_account(config_, kToken);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_LT(unreadable.error().message.size(), 3 * kQuotedBodyBytes);
}

TEST_F(DropboxClient, NonAsciiNamesRoundTrip) {
  // The names hold UTF-8 letters and a DEL character, which have to survive the trip through JSON
  // in a request header. A \x escape takes in every hex digit that follows it, so check the next
  // character when adding a name: the 'g' after \xA8 ends that escape, but a letter from a to f
  // would not.
  for (const std::string path : {"/projects/p/r\xC3\xA8gles.md",
                                 "/projects/p/.cursor/rules/\xE6\x97\xA5\xE6\x9C\xAC.mdc", "/projects/p/del\x7F.md"}) {
    SCOPED_TRACE(path);
    const auto stored =
        ASSERT_OK(dropbox_upload_file(config_, kToken, path, "content of " + path, DropboxWriteMode::overwrite()));
    EXPECT_EQ(stored.path_display, path);
    EXPECT_EQ(fake_.display_path_of(path), path);
    const auto download = ASSERT_OK(dropbox_download_file(config_, kToken, path));
    EXPECT_EQ(download.content, "content of " + path);
    EXPECT_EQ(download.metadata.path_display, path);
  }
}

TEST_F(DropboxClient, TruncatedDownloadFails) {
  // A download that is cut short must be an error; returned as a success, the partial text would
  // pass for the whole file.
  fake_.put_file("/projects/p/a.md", std::string(64 * 1024, 'a'));
  fake_.truncate_downloads(true);
  const auto result = dropbox_download_file(config_, kToken, "/projects/p/a.md");
  EXPECT_FALSE(result.has_value());
}

TEST_F(DropboxClient, DownloadWithoutUsableMetadataStillSucceeds) {
  // The rows stand for no header at all, text that is not JSON, and JSON whose rev is a number
  // instead of a string. In each case the content is returned with default metadata, because the
  // bytes themselves arrived.
  for (const char* header : {"", "not json", "{\"rev\":1}"}) {
    SCOPED_TRACE(header);
    testing::FakeDropbox fake;
    fake.accept_token(kToken);
    std::vector<std::pair<std::string, std::string>> headers;
    if (*header != '\0') headers.emplace_back("Dropbox-API-Result", header);
    fake.script("/2/files/download", Answer{200, "bytes", headers});
    const auto download = ASSERT_OK(dropbox_download_file(fake.config(), kToken, "/projects/p/a.md"));
    EXPECT_EQ(download.content, "bytes");
    EXPECT_EQ(download.metadata, DropboxMetadata{});
  }
}

TEST_F(DropboxClient, CodeExchangeSendsTheFormAndRedactsTokensInErrors) {
  fake_.accept_code("code-1", R"({"access_token":"new","token_type":"bearer","refresh_token":"r"})");
  const auto token = ASSERT_OK(exchange_dropbox_authorization_code(config_, "client", std::string("secret"), "code-1",
                                                                   "verifier", "http://localhost:8081/callback"));
  EXPECT_EQ(token.access_token, "new");
  const auto request = fake_.requests_to("/oauth2/token").at(0);
  // The secret comes last and is sent only when there is one. The redirect address is encoded,
  // with ':' as %3A and '/' as %2F.
  EXPECT_EQ(request.body,
            "code=code-1&grant_type=authorization_code&client_id=client&code_verifier=verifier&redirect_uri=http%3A%2F%"
            "2Flocalhost%3A8081%2Fcallback&client_secret=secret");
  // There is no access token yet at this stage, so the request must go out without a bearer
  // header.
  EXPECT_EQ(request.header("Authorization"), std::nullopt);

  EXPECT_ERROR_CODE(exchange_dropbox_authorization_code(config_, "client", std::nullopt, "code-1", "v", "r"),
                    ErrorCode::SecurityViolation);  // a code is used once

  // A refusal that echoes the request's form carries the code, the verifier and the secret.
  fake_.script("/oauth2/token",
               Answer{400, "Bad request: code=code-9&code_verifier=verifier-9&client_secret=secret-9", {}});
  // The code, the verifier and the secret all end in "-9", so the single search below covers all
  // three.
  const auto echoed =
      exchange_dropbox_authorization_code(config_, "client", std::string("secret-9"), "code-9", "verifier-9", "r");
  ASSERT_FALSE(echoed.has_value());
  EXPECT_EQ(echoed.error().message.find("-9"), std::string::npos) << echoed.error().message;

  // The text after the closing brace makes the answer invalid JSON although it contains both
  // tokens. Each begins with "leaked", so one search covers both, and finding [REDACTED] shows
  // that the body is still quoted with the tokens masked.
  fake_.accept_code("code-2", R"({"access_token":"leaked","refresh_token":"leaked-too"} trailing)");
  const auto unreadable = exchange_dropbox_authorization_code(config_, "client", std::nullopt, "code-2", "v", "r");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, ErrorCode::SerializationError);
  EXPECT_EQ(unreadable.error().message.find("leaked"), std::string::npos) << unreadable.error().message;
  EXPECT_NE(unreadable.error().message.find("[REDACTED]"), std::string::npos);
}

}  // namespace
}  // namespace mq::provider::dropbox
