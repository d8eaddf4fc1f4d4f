/*
 * Tests the GitHub client's requests over real HTTP on loopback, from the bytes sent to the record
 * or error that comes back. Simple status, header and parsing rules run against a server that
 * gives one fixed answer, and the table of operations puts each request function through the same
 * set of checks. Sequences that need state, such as a push, a connection check or repeated reads,
 * run against a fake GitHub that keeps git objects and can be told to fail. The client's pause
 * function is replaced by one that does nothing or records the wait, so repeated reads cost no
 * time and their pauses can be compared.
 */
#include "core/provider/github/client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/provider/http/retry_wait.h"
#include "core/provider/quoted_body.h"
#include "fakes/fake_github.h"
#include "support/loopback_http_server.h"
#include "support/refused_port.h"
#include "support/request_faults.h"
#include "support/result_assertions.h"
#include "support/waiting.h"

namespace mq::provider::github {
namespace {

using testing::FakeGitHub;
using testing::LoopbackHttpServer;

// A server that answers every request with the status and body set last.
class ScriptedServer {
 public:
  // The handler runs on the server's side while the test changes the answer from its own thread,
  // so both take the mutex. It captures this, which ties the server to this object's address.
  ScriptedServer()
      : server_([this](const httplib::Request&, httplib::Response& response) {
          const std::lock_guard lock(mutex_);
          response.status = status_;
          response.set_content(body_, "application/json");
        }) {}

  // The answer stays until the next call, so a repeated read gets the same status and body each
  // time. Status and body change under one lock and are never seen half updated.
  void answer(int status, std::string body) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Reads asked again after a server error go at once: these tests look at the last answer.
  [[nodiscard]] GitHubClient client() const {
    GitHubClient client;
    client.api_base = server_.base_url();
    client.web_base = server_.base_url();
    client.pause = [](std::chrono::milliseconds) {};
    return client;
  }
  LoopbackHttpServer& server() { return server_; }

 private:
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  // Declared last on purpose: the mutex, status and body exist before the server can call the
  // handler, and the server is destroyed before they are.
  LoopbackHttpServer server_;
};

// The get_git_commit row spells this id out again in its path and its not-found text, so the three
// have to change together.
constexpr const char* kSha = "3b18e512dba79e4c8300dd08aeb37f8e728b8dad";
// Reads as a ref record, and so serves as the success answer for fetching, creating and updating a
// ref.
constexpr const char* kRefBody = R"({"ref":"refs/heads/main","object":{"sha":"c1","type":"commit"}})";

// One request operation, called with fixed arguments; only the outcome's error matters here.
struct Operation {
  const char* name;
  // Returns nothing on success and the error otherwise, so operations with different result types
  // fit one table.
  std::function<std::optional<AppError>(const GitHubClient&)> call;
  const char* method;
  // The path without its query: get_git_tree is called as recursive, but its row does not list the
  // parameter.
  const char* path;
  // 201 for the operations that create something, 200 for reads and for moving a ref.
  int success_status;
  // A body that this operation's reader accepts as its record.
  const char* success_body;
  // "{other} HTTP {status}: {body}" for a status the operation does not treat apart.
  const char* other;
  // The NotFound text of a 404, for reads of a named object.
  const char* not_found;
  // The text placed before ": error decoding response body: " when a success answer cannot be
  // read.
  const char* parse;
};

// Drops the value and keeps the error, turning each lambda into the one function type the table
// holds. The callable is copied into the wrapper, so it can be built from a temporary.
template <typename F>
std::function<std::optional<AppError>(const GitHubClient&)> outcome(F call) {
  return [call](const GitHubClient& client) -> std::optional<AppError> {
    auto result = call(client);
    if (result) return std::nullopt;
    return result.error();
  };
}

// Each row here goes through all the parameterised tests below, so a new operation is covered by
// adding its row. The name becomes part of the test name, which allows letters, digits and
// underscores and must be unique; expected_error also picks its special cases by it.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> rows = {
      {"get_github_user", outcome([](const auto& c) { return get_github_user(c, "tok"); }), "GET", "/user", 200,
       R"({"login":"u","id":1})", "GitHub API returned error", nullptr, "Failed to parse GitHub user response"},
      {"get_github_repository", outcome([](const auto& c) { return get_github_repository(c, "tok", "o", "r"); }), "GET",
       "/repos/o/r", 200, R"({"id":1,"name":"r","full_name":"o/r","private":true})", "Failed to fetch repository 'o/r'",
       "GitHub repository 'o/r' not found or insufficient access", "Failed to parse repository response"},
      {"get_git_ref", outcome([](const auto& c) { return get_git_ref(c, "tok", "o", "r", "main"); }), "GET",
       "/repos/o/r/git/ref/heads/main", 200, kRefBody, "Failed to fetch Git ref",
       "Git branch reference 'heads/main' not found for repo 'o/r'", "Failed to parse Git ref response"},
      {"create_git_ref", outcome([](const auto& c) { return create_git_ref(c, "tok", "o", "r", "main", "c1"); }),
       "POST", "/repos/o/r/git/refs", 201, kRefBody, "Failed to create Git ref", nullptr,
       "Failed to parse create ref response"},
      {"update_git_ref", outcome([](const auto& c) { return update_git_ref(c, "tok", "o", "r", "main", "c1", false); }),
       "PATCH", "/repos/o/r/git/refs/heads/main", 200, kRefBody, "Failed to update Git ref", nullptr,
       "Failed to parse update ref response"},
      {"get_git_commit", outcome([](const auto& c) { return get_git_commit(c, "tok", "o", "r", kSha); }), "GET",
       "/repos/o/r/git/commits/3b18e512dba79e4c8300dd08aeb37f8e728b8dad", 200, R"({"sha":"c1","tree":{"sha":"t"}})",
       "Failed to fetch Git commit", "Git commit '3b18e512dba79e4c8300dd08aeb37f8e728b8dad' not found in repo 'o/r'",
       "Failed to parse Git commit response"},
      {"create_git_commit",
       outcome([](const auto& c) { return create_git_commit(c, "tok", "o", "r", "msg", "t", {"p"}); }), "POST",
       "/repos/o/r/git/commits", 201, R"({"sha":"c2"})", "Failed to create Git commit", nullptr,
       "Failed to parse create commit response"},
      {"get_git_tree", outcome([](const auto& c) { return get_git_tree(c, "tok", "o", "r", "t1", true); }), "GET",
       "/repos/o/r/git/trees/t1", 200, R"({"sha":"t1","tree":[]})", "Failed to fetch Git tree",
       "Git tree 't1' not found in repo 'o/r'", "Failed to parse Git tree response"},
      {"create_git_tree", outcome([](const auto& c) { return create_git_tree(c, "tok", "o", "r", std::nullopt, {}); }),
       "POST", "/repos/o/r/git/trees", 201, R"({"sha":"t2"})", "Failed to create Git tree", nullptr,
       "Failed to parse create tree response"},
      {"get_git_blob", outcome([](const auto& c) { return get_git_blob(c, "tok", "o", "r", "b1"); }), "GET",
       "/repos/o/r/git/blobs/b1", 200, R"({"sha":"b1","content":"aGk=","encoding":"base64"})",
       "Failed to fetch Git blob", "Git blob 'b1' not found in repo 'o/r'", "Failed to parse Git blob response"},
      {"create_git_blob", outcome([](const auto& c) { return create_git_blob(c, "tok", "o", "r", "hi"); }), "POST",
       "/repos/o/r/git/blobs", 201, R"({"sha":"b2"})", "Failed to create Git blob", nullptr,
       "Failed to parse create blob response"},
      {"create_github_file",
       outcome([](const auto& c) { return create_github_file(c, "tok", "o", "r", "dir/.marrowquill", "hi", "msg"); }),
       "PUT", "/repos/o/r/contents/dir/.marrowquill", 201,
       R"({"content":{"path":"dir/.marrowquill"},"commit":{"sha":"c3"}})", "Failed to create the file", nullptr,
       "Failed to parse create file response"},
      {"get_github_rate_limit", outcome([](const auto& c) { return get_github_rate_limit(c, "tok"); }), "GET",
       "/rate_limit", 200, R"({"resources":{"core":{"limit":1,"remaining":1,"reset":1,"used":0}}})",
       "GitHub rate limit request failed", nullptr, "Failed to parse rate limit response"},
  };
  return rows;
}

struct StatusCase {
  int status;
  // The status as it appears in messages, number and reason together.
  const char* with_reason;
};

// 599 has no registered reason phrase and shows the text used in its place. The two 5xx statuses
// also send reads through their repeats before the last answer is reported.
constexpr StatusCase kErrorStatuses[] = {{401, "401 Unauthorized"},
                                         {403, "403 Forbidden"},
                                         {404, "404 Not Found"},
                                         {409, "409 Conflict"},
                                         {422, "422 Unprocessable Entity"},
                                         {500, "500 Internal Server Error"},
                                         {599, "599 <unknown status code>"}};

class GitHubRequestTest : public ::testing::TestWithParam<Operation> {
 protected:
  ScriptedServer scripted_;
};

// What a status gives for one operation: its special texts, else the general one.
AppError expected_error(const Operation& op, const StatusCase& status, const std::string& body) {
  // Copied into a std::string because comparing two const char pointers with == would compare
  // addresses, not text.
  const std::string name = op.name;
  // A 401 gets its own wording in this one operation; the others report it in their general form.
  if (name == "get_github_user" && status.status == 401) {
    return AppError(ErrorCode::ProviderError, "GitHub authentication failed: invalid or expired token");
  }
  // GitHub refuses a ref update that is not a fast-forward with 422 and a conflicting one with
  // 409. Both give the stale-remote code, which lets a caller tell a moved branch from an ordinary
  // failure. The text carries the bare number without the reason.
  if (name == "update_git_ref" && (status.status == 409 || status.status == 422)) {
    return AppError(ErrorCode::StaleRemoteError,
                    fmt::format("Failed to update ref 'heads/main': concurrent update detected or update is not "
                                "fast-forward (HTTP {}): {}",
                                status.status, body));
  }
  // The same two statuses mean something else when creating a file: a conflict, with its own code.
  if (name == "create_github_file" && (status.status == 409 || status.status == 422)) {
    return AppError(
        ErrorCode::ConflictError,
        fmt::format("File 'dir/.marrowquill' was not created: the repository changed meanwhile (HTTP {}): {}",
                    status.status, body));
  }
  // Operations with no not_found text, such as the creating ones, let a 404 fall through to the
  // general form below.
  if (status.status == 404 && op.not_found != nullptr) return AppError(ErrorCode::NotFound, op.not_found);
  return AppError(ErrorCode::ProviderError, fmt::format("{} HTTP {}: {}", op.other, status.with_reason, body));
}

TEST_P(GitHubRequestTest, EveryStatusGivesItsCodeAndText) {
  const auto& op = GetParam();
  const auto client = scripted_.client();
  for (const auto& status : kErrorStatuses) {
    SCOPED_TRACE(status.status);
    // Doubled braces are fmt's escape for single ones, so status 404 gives {"message":"failure
    // 404"}. The number in the body ties each quoted text to its own answer.
    const std::string body = fmt::format(R"({{"message":"failure {}"}})", status.status);
    scripted_.answer(status.status, body);
    const auto error = op.call(client);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, expected_error(op, status, body));
  }
}

// The empty-repository answer is recognised before an operation's own meaning of 409. Without that
// order update_git_ref would report a stale remote and create_github_file a conflict.
TEST_P(GitHubRequestTest, AnEmptyRepositoryAnswerIsNotFoundAndKnownAsSuch) {
  const auto& op = GetParam();
  scripted_.answer(409, R"({"message":"Git Repository is empty.","documentation_url":"https://docs.github.com/rest"})");
  const auto error = op.call(scripted_.client());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ErrorCode::NotFound) << error->message;
  EXPECT_TRUE(is_empty_repository_error(*error)) << error->message;
  // Other answers are not taken for it, 409 or not.
  scripted_.answer(409, R"({"message":"Conflict"})");
  EXPECT_FALSE(is_empty_repository_error(op.call(scripted_.client()).value()));
  // The right message with the wrong status is not enough; the status and the text have to match
  // together.
  scripted_.answer(404, R"({"message":"Git Repository is empty."})");
  EXPECT_FALSE(is_empty_repository_error(op.call(scripted_.client()).value()));
}

TEST_P(GitHubRequestTest, ErrorBodiesAreQuotedAsABoundedExcerpt) {
  const auto& op = GetParam();
  // A body of a little over 256 KiB, far beyond what a message may quote.
  const std::string huge = R"({"message":")" + std::string(256 * 1024, 'e') + R"("})";
  // 409 and 422 lead update_git_ref and create_github_file through their special texts, and 500
  // leads every operation through the general one, so each way of quoting a body is bounded.
  for (const int status : {409, 422, 500}) {
    SCOPED_TRACE(status);
    scripted_.answer(status, huge);
    const auto error = op.call(scripted_.client());
    ASSERT_TRUE(error.has_value());
    // Twice the excerpt size leaves room for the operation's own words around the quoted body. If
    // the check fails, only the first 200 characters are printed.
    EXPECT_LT(error->message.size(), 2 * kQuotedBodyBytes) << error->message.substr(0, 200);
  }
  // A success answer that is not the record: the reader's text quotes the value it met.
  scripted_.answer(op.success_status, "\"" + std::string(256 * 1024, 'v') + "\"");
  const auto unreadable = op.call(scripted_.client());
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_LT(unreadable->message.size(), 2 * kQuotedBodyBytes) << unreadable->message.substr(0, 200);
}

TEST_P(GitHubRequestTest, SuccessSendsTheMethodPathAndBearerToken) {
  const auto& op = GetParam();
  scripted_.answer(op.success_status, op.success_body);
  const auto error = op.call(scripted_.client());
  // The streamed text is evaluated only when the check fails, which is exactly when error holds a
  // value.
  EXPECT_FALSE(error.has_value()) << error->to_debug_text();
  const auto log = scripted_.server().requests();
  // A success is asked for once; a second entry would mean a good answer was repeated.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, op.method);
  EXPECT_EQ(log[0].path, op.path);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(log[0].header("Accept"), "application/vnd.github.v3+json");
  EXPECT_EQ(log[0].header("User-Agent"), "Marrowquill-Desktop/0.1.0");
  // Requests without a body must not declare a content type, so the header is expected on
  // everything except GET.
  EXPECT_EQ(log[0].header("Content-Type").has_value(), std::string_view(op.method) != "GET");
}

TEST_P(GitHubRequestTest, SuccessWhoseBodyIsNotTheRecordGivesTheParseText) {
  const auto& op = GetParam();
  // Four ways of not being the record: nothing at all, the wrong JSON type, an object without the
  // required fields, and text that is not JSON.
  for (const char* body : {"", "[]", R"({"unrelated":true})", "not json"}) {
    SCOPED_TRACE(body);
    scripted_.answer(op.success_status, body);
    const auto error = op.call(scripted_.client());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ErrorCode::ProviderError);
    EXPECT_TRUE(error->message.starts_with(fmt::format("{}: error decoding response body: ", op.parse)))
        << error->message;
    EXPECT_FALSE(error->details.has_value());
  }
}

TEST_P(GitHubRequestTest, UnreachableServiceIsATransportFailure) {
  const auto& op = GetParam();
  GitHubClient client = scripted_.client();
  // The transport turns this address down because plain http is limited to loopback hosts. The
  // outcome therefore does not depend on the machine's network or name lookup.
  client.api_base = "http://api.github.invalid";
  const auto error = op.call(client);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ErrorCode::ProviderError);
  EXPECT_EQ(error->message, "Failed to reach GitHub API: Plain http is only allowed for loopback hosts; use https");
}

// Names each test after its operation instead of a row number, so a failure names the function and
// reordering the table renames nothing.
INSTANTIATE_TEST_SUITE_P(Requests, GitHubRequestTest, ::testing::ValuesIn(operations()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GitHubRequestHeaders, TokenIsTrimmedAndAControlCharacterSendsNothing) {
  ScriptedServer scripted;
  scripted.answer(200, R"({"login":"u","id":1})");
  const auto client = scripted.client();
  // Trimming covers Unicode blanks as well as ASCII ones: the last token is wrapped in a no-break
  // space and an em space.
  for (const char* token : {" tok", "tok\n", "\t tok \r\n", "\u00a0tok\u2003"}) {
    SCOPED_TRACE(token);
    scripted.server().clear_requests();
    ASSERT_OK(get_github_user(client, token));
    ASSERT_EQ(scripted.server().request_count(), 1u);
    EXPECT_EQ(scripted.server().requests()[0].header("Authorization"), "Bearer tok");
  }
  scripted.server().clear_requests();
  // A line break inside the token would end the Authorization header and start another one. The
  // delete character at the end of "tok" is not a blank, so trimming leaves it there and the
  // request is refused.
  for (const char* token : {"to\nk", "to\rk", "tok\x7f", "a\nX-Evil: 1"}) {
    SCOPED_TRACE(token);
    const auto result = get_github_user(client, token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
    EXPECT_TRUE(result.error().message.starts_with("Failed to reach GitHub API: ")) << result.error().message;
  }
  // Counts over the whole loop, as the log was last cleared before it: none of these tokens led to
  // a request.
  EXPECT_EQ(scripted.server().request_count(), 0u);
}

TEST(GitHubRequestPaths, BranchPrefixIsRemovedAndPiecesCannotLeaveTheirPlace) {
  ScriptedServer scripted;
  scripted.answer(200, kRefBody);
  const auto client = scripted.client();
  struct Row {
    const char* owner;
    const char* repo;
    const char* branch;
    const char* path;
  };
  // The prefix "refs/heads/" is removed as often as it occurs, so a doubled one still gives
  // "main". A slash inside a branch name stays a path separator, while ?, = and # are escaped;
  // unescaped, they would cut the path short and start a query or fragment.
  const Row rows[] = {
      {"o", "r", "main", "/repos/o/r/git/ref/heads/main"},
      {"o", "r", "refs/heads/main", "/repos/o/r/git/ref/heads/main"},
      {"o", "r", "refs/heads/refs/heads/main", "/repos/o/r/git/ref/heads/main"},
      {"o", "r", "feature/x", "/repos/o/r/git/ref/heads/feature/x"},
      {"my-org", "repo.name_1", "main", "/repos/my-org/repo.name_1/git/ref/heads/main"},
      {"o", "r", "feat?x=1#", "/repos/o/r/git/ref/heads/feat%3Fx%3D1%23"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    scripted.server().clear_requests();
    ASSERT_OK(get_git_ref(client, "tok", row.owner, row.repo, row.branch));
    ASSERT_EQ(scripted.server().request_count(), 1u);
    // The target is the path as sent, still escaped and with any query, which the decoded path
    // would not show.
    EXPECT_EQ(scripted.server().requests()[0].target, row.path);
  }
  scripted.server().clear_requests();
  scripted.answer(200, R"({"sha":"t1","tree":[]})");
  ASSERT_OK(get_git_tree(client, "tok", "o", "r", "t1", true));
  ASSERT_OK(get_git_tree(client, "tok", "o", "r", "t1", false));
  const auto log = scripted.server().requests();
  ASSERT_EQ(log.size(), 2u);
  // GitHub turns recursion on for whatever value this parameter has, so a non-recursive read has
  // to leave it out instead of sending 0.
  EXPECT_EQ(log[0].target, "/repos/o/r/git/trees/t1?recursive=1");
  EXPECT_EQ(log[1].target, "/repos/o/r/git/trees/t1");
}

TEST(GitHubRequestPaths, NamesGitHubWouldRefuseSendNothing) {
  ScriptedServer scripted;
  scripted.answer(200, kRefBody);
  const auto client = scripted.client();
  // Dot segments, separators, query characters, escapes and empty names would each make the
  // address mean another resource. Owner and repository are therefore checked and refused, unlike
  // branch names, which are escaped.
  const std::pair<const char*, const char*> rows[] = {
      {"o", ".."}, {"..", "r"}, {"o", "."}, {"o", "r?x=1#"}, {"o/../..", "r"}, {"", "r"}, {"o", ""}, {"o", "r%2F"},
  };
  for (const auto& [owner, repo] : rows) {
    SCOPED_TRACE(fmt::format("{}/{}", owner, repo));
    EXPECT_ERROR(get_git_ref(client, "tok", owner, repo, "main"), ErrorCode::ValidationError,
                 "Invalid GitHub owner or repository name");
    // The same names go through a plain read and a write as well, to show that the check is not
    // tied to the ref functions.
    EXPECT_ERROR_CODE(get_github_repository(client, "tok", owner, repo), ErrorCode::ValidationError);
    EXPECT_ERROR_CODE(create_git_blob(client, "tok", owner, repo, "x"), ErrorCode::ValidationError);
  }
  // Validation comes before any traffic, so across all rows and all three operations the server
  // has seen nothing.
  EXPECT_EQ(scripted.server().request_count(), 0u);
}

TEST(GitHubRequestBodies, BodiesOnTheWireMatchByteForByte) {
  ScriptedServer scripted;
  const auto client = scripted.client();
  // One minimal answer is enough for the blob, tree and commit calls that follow, since each needs
  // just a sha from it.
  scripted.answer(201, R"({"sha":"x"})");
  // The length is given because the content starts with a zero byte, at which a plain C string
  // would end. The bytes 00 FF 22 0A encode to "AP8iCg==".
  ASSERT_OK(create_git_blob(client, "tok", "o", "r", std::string("\x00\xff\"\n", 4)));
  // An entry without a sha has to be written as "sha":null and not left out: that is how the git
  // tree API is told to remove a path from the base tree.
  ASSERT_OK(create_git_tree(client, "tok", "o", "r", std::string("base"),
                            {model::CreateTreeEntry{.path = "projects/k/a.md", .sha = "s"},
                             model::CreateTreeEntry{.path = "projects/k/gone.md"}}));
  // A first commit has no parents, which is sent as an empty list.
  ASSERT_OK(create_git_commit(client, "tok", "o", "r", "Sync 2 files", "t", {}));
  scripted.answer(201, kRefBody);
  // Given with its prefix, the branch must still appear as "refs/heads/main" in the body, with the
  // prefix neither lost nor doubled.
  ASSERT_OK(create_git_ref(client, "tok", "o", "r", "refs/heads/main", "c1"));
  scripted.answer(200, kRefBody);
  ASSERT_OK(update_git_ref(client, "tok", "o", "r", "main", "c2", false));
  const auto log = scripted.server().requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].body, R"({"content":"AP8iCg==","encoding":"base64"})");
  EXPECT_EQ(log[1].body,
            R"({"base_tree":"base","tree":[{"path":"projects/k/a.md","mode":"100644","type":"blob","sha":"s"},)"
            R"({"path":"projects/k/gone.md","mode":"100644","type":"blob","sha":null}]})");
  EXPECT_EQ(log[2].body, R"({"message":"Sync 2 files","tree":"t","parents":[]})");
  EXPECT_EQ(log[3].body, R"({"ref":"refs/heads/main","sha":"c1"})");
  // The false is sent explicitly, so the request itself states that a move which is not a
  // fast-forward is unwanted.
  EXPECT_EQ(log[4].body, R"({"sha":"c2","force":false})");
  for (const auto& request : log) EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST(GitHubBlobDecoding, EncodingsAndTheirFailures) {
  struct Row {
    const char* name;
    const char* encoding;
    std::string content;
    // Empty marks a row that has to fail; error then holds the start of the expected message, and
    // it is null in the rows that succeed.
    std::optional<std::string> bytes;
    const char* error;
  };
  const std::string text(180, 'q');
  // "qqq" is "cXFx"; GitHub breaks its Base64 after every 60 characters.
  std::string flat;
  // 180 letters are 60 groups of three, each giving four characters, so the flat text has 240.
  for (int i = 0; i < 60; ++i) flat += "cXFx";
  std::string wrapped;
  // Gives four lines of 60 characters, each ending in a line break, the last one included.
  for (size_t i = 0; i < flat.size(); i += 60) wrapped += flat.substr(i, 60) + "\n";
  // The encoding name is matched without regard to case, and an unknown one is quoted in lower
  // case. Blanks, even a no-break space, are dropped before decoding base64. Otherwise decoding is
  // strict: padding is required, and leftover bits must be zero. "aGk=" is "hi", while "aGl=" has
  // the same data bits plus a stray one, so it is refused. Content in utf-8 is returned untouched,
  // with its line break.
  const Row rows[] = {
      {"capital base64 with line breaks", "BASE64", wrapped, text, nullptr},
      {"base64 with blanks and a no-break space", "base64", " aG\u00a0k=\r\n", "hi", nullptr},
      {"utf-8 as it is", "utf-8", "caf\u00e9\n", "caf\u00e9\n", nullptr},
      {"utf8 as it is", "UTF8", "x", "x", nullptr},
      {"base64 without padding", "base64", "aGk", std::nullopt, "Failed to decode base64 Git blob content: "},
      {"base64 with stray bits", "base64", "aGl=", std::nullopt, "Failed to decode base64 Git blob content: "},
      {"base64 with a url alphabet", "base64", "a-_=", std::nullopt, "Failed to decode base64 Git blob content: "},
      {"hex is not supported", "Hex", "6869", std::nullopt, "Unsupported Git blob encoding: 'hex'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto decoded = decode_git_blob(model::GitBlob{"b", std::nullopt, row.content, row.encoding});
    if (row.bytes) {
      // Streams the error only on failure, that is, when there is an error to read.
      ASSERT_TRUE(decoded.has_value()) << decoded.error().to_debug_text();
      EXPECT_EQ(*decoded, *row.bytes);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().code, ErrorCode::ProviderError);
      EXPECT_TRUE(decoded.error().message.starts_with(row.error)) << decoded.error().message;
    }
  }
}

TEST(GitHubAnswerSize, AnswerOverTheCapIsAParseFailureAndAnErrorBodyOverItKeepsTheStatus) {
  ScriptedServer scripted;
  GitHubClient client = scripted.client();
  // Starts from the client's usual settings, so the body cap is the one thing that differs from
  // normal use.
  auto settings = github_http_settings();
  settings.max_response_body_bytes = 64;
  client.transport = http::HttpClient::create(settings);
  // The padding of 100 characters alone exceeds the 64 allowed. The record at the front would be
  // readable, but a cut answer must not be taken for a whole one.
  scripted.answer(200, R"({"login":"u","id":1,"padding":")" + std::string(100, 'x') + R"("})");
  EXPECT_ERROR(get_github_user(client, "tok"), ErrorCode::ProviderError,
               "Failed to parse GitHub user response: Answer body exceeds 64 bytes");
  // For an error status the oversized body is dropped and the status survives, so the message ends
  // right after the colon, with nothing quoted.
  scripted.answer(500, std::string(100, 'e'));
  EXPECT_ERROR(get_github_user(client, "tok"), ErrorCode::ProviderError,
               "GitHub API returned error HTTP 500 Internal Server Error: ");
}

// Against the fake service: the whole push sequence, and the service's own refusals.
class GitHubFakeServiceTest : public ::testing::Test {
 protected:
  // "context" gets its commits from the tests, while "empty" stays without any, to show how such a
  // repository answers. The pause function records each wait instead of sleeping.
  GitHubFakeServiceTest() {
    fake_.add_repository("octo", "context");
    fake_.add_repository("octo", "empty");
    client_.api_base = fake_.base_url();
    client_.web_base = fake_.base_url();
    client_.pause = [this](std::chrono::milliseconds wait) { pauses_.push_back(wait); };
  }

  FakeGitHub fake_;
  GitHubClient client_;
  std::string token_{FakeGitHub::kToken};
  std::vector<std::chrono::milliseconds> pauses_;
};

// Follows the order git itself demands: each object names the id of the one before, so blob comes
// before tree, tree before commit, and the branch moves last. Until that last step the branch
// still shows the old state.
TEST_F(GitHubFakeServiceTest, PushSequenceWritesRealGitObjectsAndMovesTheBranch) {
  const std::string first = fake_.seed_commit("octo", "context", {{"projects/k/AGENTS.md", "old\n"}});
  const auto ref = ASSERT_OK(get_git_ref(client_, token_, "octo", "context", "refs/heads/main"));
  EXPECT_EQ(ref.object.sha, first);
  const auto head = ASSERT_OK(get_git_commit(client_, token_, "octo", "context", ref.object.sha));

  // Twelve bytes with a zero and a 0xFF among them: 3 for "new", 1 and 1, then 7 for the rest. The
  // content must survive as bytes, not as text.
  const std::string content("new\x00\xff bytes\n", 12);
  const std::string blob = ASSERT_OK(create_git_blob(client_, token_, "octo", "context", content));
  // The fake computes ids from the content, so a match shows that the bytes arrived unchanged
  // through base64 and JSON.
  EXPECT_EQ(blob, FakeGitHub::blob_sha(content));
  // The well-known id of the empty blob shows the ids are git's own.
  EXPECT_EQ(FakeGitHub::blob_sha(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  // Built on the head commit's tree. The first entry adds a file by its blob, and the second,
  // having no sha, removes AGENTS.md; without the base tree any unlisted file would be lost.
  const std::string tree =
      ASSERT_OK(create_git_tree(client_, token_, "octo", "context", head.tree.sha,
                                {model::CreateTreeEntry{.path = "projects/k/CLAUDE.md", .sha = blob},
                                 model::CreateTreeEntry{.path = "projects/k/AGENTS.md"}}));
  // Naming the current head as the parent is what makes the later branch update a fast-forward.
  const std::string commit =
      ASSERT_OK(create_git_commit(client_, token_, "octo", "context", "Sync 1 file", tree, {ref.object.sha}));
  const auto moved = ASSERT_OK(update_git_ref(client_, token_, "octo", "context", "main", commit, false));
  EXPECT_EQ(moved.object.sha, commit);

  // Comparing the complete file map proves both changes: CLAUDE.md is there with its exact bytes
  // and AGENTS.md is gone.
  EXPECT_EQ(fake_.files_at("octo", "context", commit),
            (std::map<std::string, std::string>{{"projects/k/CLAUDE.md", content}}));
  EXPECT_EQ(ASSERT_OK(get_git_blob(client_, token_, "octo", "context", blob)), content);
  const auto listed = ASSERT_OK(get_git_tree(client_, token_, "octo", "context", tree, true));
  ASSERT_EQ(listed.tree.size(), 3u);  // projects, projects/k, projects/k/CLAUDE.md
  EXPECT_EQ(listed.tree[2].path, "projects/k/CLAUDE.md");
  EXPECT_EQ(listed.tree[2].sha, blob);

  // Moving the branch back to its old commit is not a fast-forward: the store's stale case.
  const auto stale = update_git_ref(client_, token_, "octo", "context", "main", first, false);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code, ErrorCode::StaleRemoteError);
  EXPECT_TRUE(stale.error().message.starts_with(
      "Failed to update ref 'heads/main': concurrent update detected or update is not fast-forward (HTTP 422): "))
      << stale.error().message;
  // A refused update leaves the branch on the new commit.
  EXPECT_EQ(fake_.head("octo", "context"), commit);
}

TEST_F(GitHubFakeServiceTest, EmptyRepositoryBadTokenAndInjectedFaults) {
  // The service answers 409 for a repository without commits; that is no branch, not a failure.
  const auto empty = get_git_ref(client_, token_, "octo", "empty", "main");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code, ErrorCode::NotFound);
  EXPECT_TRUE(is_empty_repository_error(empty.error())) << empty.error().message;
  // A write to the empty repository is recognised in the same way as a read.
  EXPECT_TRUE(is_empty_repository_error(create_git_blob(client_, token_, "octo", "empty", "x").error()));

  EXPECT_ERROR(get_github_user(client_, "gho_unknown"), ErrorCode::ProviderError,
               "GitHub authentication failed: invalid or expired token");
  EXPECT_ERROR(get_github_repository(client_, token_, "octo", "missing"), ErrorCode::NotFound,
               "GitHub repository 'octo/missing' not found or insufficient access");

  // A read is asked four times in all before its last answer stands.
  fake_.inject({.method = "GET", .path_prefix = "/user", .status = 502, .body = "bad gateway", .times = 6});
  EXPECT_ERROR(get_github_user(client_, token_), ErrorCode::ProviderError,
               "GitHub API returned error HTTP 502 Bad Gateway: bad gateway");
  // Six failures were injected and the call above used four of them. This call meets the remaining
  // two and succeeds on its third attempt.
  EXPECT_OK(get_github_user(client_, token_));

  const auto log = fake_.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().header("Authorization").has_value());
}

TEST_F(GitHubFakeServiceTest, AnswersCarryRateLimitHeaders) {
  // Goes straight through the client's transport to get at the response headers, so it has to
  // build the address and the Authorization header itself.
  http::HttpRequest request{.url = fake_.base_url() + "/user",
                            .headers = {{"Authorization", fmt::format("Bearer {}", token_)}}};
  const auto response = ASSERT_OK(client_.transport->send(request));
  EXPECT_EQ(response.header("x-ratelimit-limit"), "5000");
  EXPECT_TRUE(response.header("X-RateLimit-Remaining").has_value());
  EXPECT_TRUE(response.header("X-RateLimit-Reset").has_value());
}

struct HealthCase {
  const char* name;
  const char* token;
  std::optional<std::string> repository;
  // Changes the row's fake before the check runs; null when the row needs nothing special.
  std::function<void(FakeGitHub&)> arrange;
  ConnectionHealthState state;
  const char* message;
  // The number of requests in all, repeats included, which shows where the check stopped.
  size_t requests;
};

// The check asks for the user, then the rate limit, then the repository. A bad token ends it after
// one request and an exhausted limit after two.
TEST_F(GitHubFakeServiceTest, HealthCheckStatesAndMessages) {
  // The rows hold pointers into this string, so it must outlive them and stay unchanged.
  const std::string connected = fmt::format("Connected as GitHub user '{}'", FakeGitHub::kLogin);
  // A rate limit request that fails does not count against the connection: one request for the
  // user, four failed attempts at the limit and one for the repository make six. A repository text
  // that is not exactly owner/name is passed over, leaving two. Admin rights count as being able
  // to write even when push is false.
  const HealthCase rows[] = {
      {"bad token", "gho_unknown", "octo/context", nullptr, ConnectionHealthState::Error,
       "Authentication failed: GitHub authentication failed: invalid or expired token", 1},
      {"no repository", FakeGitHub::kToken.data(), std::nullopt, nullptr, ConnectionHealthState::Healthy,
       connected.c_str(), 2},
      {"rate limit exhausted", FakeGitHub::kToken.data(), "octo/context",
       [](FakeGitHub& f) { f.set_rate_limit(5000, 0, 1767225600); }, ConnectionHealthState::Degraded,
       "GitHub rate limit exceeded (0/5000 remaining). Resets at timestamp 1767225600", 2},
      {"rate limit failing is passed over", FakeGitHub::kToken.data(), "octo/context",
       [](FakeGitHub& f) { f.inject({.method = "GET", .path_prefix = "/rate_limit", .status = 500, .times = 4}); },
       ConnectionHealthState::Healthy, connected.c_str(), 6},
      {"three pieces skip the repository", FakeGitHub::kToken.data(), "a/b/c", nullptr, ConnectionHealthState::Healthy,
       connected.c_str(), 2},
      {"no slash skips the repository", FakeGitHub::kToken.data(), "context", nullptr, ConnectionHealthState::Healthy,
       connected.c_str(), 2},
      {"empty text skips the repository", FakeGitHub::kToken.data(), "", nullptr, ConnectionHealthState::Healthy,
       connected.c_str(), 2},
      {"repository missing", FakeGitHub::kToken.data(), "octo/missing", nullptr, ConnectionHealthState::Degraded,
       "Context repository 'octo/missing' unreachable: GitHub repository 'octo/missing' not found or insufficient "
       "access",
       3},
      {"pull only", FakeGitHub::kToken.data(), "octo/readonly",
       [](FakeGitHub& f) { f.add_repository("octo", "readonly", {.admin = false, .push = false, .pull = true}); },
       ConnectionHealthState::Degraded,
       "Authenticated as 'octo-user', but lacks push permission to repository 'octo/readonly'", 3},
      {"admin without push", FakeGitHub::kToken.data(), "octo/adminonly",
       [](FakeGitHub& f) { f.add_repository("octo", "adminonly", {.admin = true, .push = false, .pull = true}); },
       ConnectionHealthState::Healthy, connected.c_str(), 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fake for each row, so that repositories, limits, injected failures and the request
    // count do not carry over to the next one.
    FakeGitHub fake;
    fake.add_repository("octo", "context");
    if (row.arrange) row.arrange(fake);
    GitHubClient client;
    client.api_base = fake.base_url();
    client.pause = [](std::chrono::milliseconds) {};
    const auto health = check_github_connection(client, row.token, row.repository);
    EXPECT_EQ(health.state, row.state);
    EXPECT_EQ(health.message, row.message);
    EXPECT_TRUE(health.latency_ms.has_value());
    EXPECT_EQ(fake.requests().size(), row.requests);
  }
}

// What one request of each kind does with a failed first answer: a read (a GET, the GraphQL
// batch read) is asked again after the pause (or the wait the answer names) and then
// succeeds; a write goes once, as one whose answer was lost may have been carried out.
TEST_F(GitHubFakeServiceTest, ReadsAreAskedAgainAfterAFailedAnswerAndWritesAreNot) {
  using Kind = testing::RequestFault::Kind;
  // Two files with different content give two blob ids for the batch read below.
  const std::string head = fake_.seed_commit("octo", "context", {{"a.md", "a\n"}, {"b.md", "b\n"}});
  const std::string tree = ASSERT_OK(get_git_commit(client_, token_, "octo", "context", head)).tree.sha;
  const std::vector<std::string> blobs = {FakeGitHub::blob_sha("a\n"), FakeGitHub::blob_sha("b\n")};
  struct Request {
    const char* name;
    std::function<bool()> call;  // whether it succeeded
    // Decides all the expectations for a request: reads must succeed on a second attempt, writes
    // must fail after their first.
    bool read;
  };
  // get_git_blob_texts is marked as a read because of what it does, although GraphQL queries
  // travel as POST; the HTTP method alone would sort it wrongly. update_git_ref points the branch
  // at the commit it already has, so carrying it out leaves the repository fit for the next round.
  const std::vector<Request> requests = {
      {"get_git_ref", [&] { return get_git_ref(client_, token_, "octo", "context", "main").has_value(); }, true},
      {"get_git_tree", [&] { return get_git_tree(client_, token_, "octo", "context", tree, true).has_value(); }, true},
      {"get_git_blob_texts", [&] { return get_git_blob_texts(client_, token_, "octo", "context", blobs).has_value(); },
       true},
      {"create_git_blob", [&] { return create_git_blob(client_, token_, "octo", "context", "c\n").has_value(); },
       false},
      {"update_git_ref",
       [&] { return update_git_ref(client_, token_, "octo", "context", "main", head, false).has_value(); }, false},
  };
  struct Fault {
    const char* name;
    testing::RequestFault fault;
    std::chrono::milliseconds pause;
  };
  // 50 ms is the first ordinary pause. When the answer asks for 3 s the wait is 3010 ms, a little
  // longer than asked, so that the next attempt does not come too early.
  const Fault faults[] = {
      {"a 500", {Kind::ServerError}, std::chrono::milliseconds(50)},
      {"a 429 asking for 3 s", {Kind::RateLimited, std::chrono::seconds(3)}, std::chrono::milliseconds(3010)},
      {"an answer cut off", {Kind::CutAnswer}, std::chrono::milliseconds(50)},
  };
  for (const auto& request : requests) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(fmt::format("{} after {}", request.name, fault.name));
      // The function handed to the fake is copied and called from the server's side, so the flag
      // is shared between copies and atomic.
      auto first = std::make_shared<std::atomic<bool>>(true);
      // exchange returns the old value, so the fault is given to the first request alone; later
      // ones get an empty fault and are answered normally.
      fake_.fail_requests(
          [first, kind = fault.fault] { return first->exchange(false) ? kind : testing::RequestFault{}; });
      // Clearing here removes what earlier rounds left behind, so both counts below belong to this
      // one call.
      fake_.server().clear_requests();
      pauses_.clear();
      EXPECT_EQ(request.call(), request.read);
      EXPECT_EQ(fake_.requests().size(), request.read ? 2u : 1u);
      // A write must not even pause, as a wait would only make sense before another attempt.
      EXPECT_EQ(pauses_, request.read ? std::vector{fault.pause} : std::vector<std::chrono::milliseconds>{});
      // Takes the fault function out again so that the next round starts from a working service.
      fake_.fail_requests(nullptr);
    }
  }
}

// A read that keeps failing is asked four times in all, with growing pauses, and then fails with
// the last answer's error; the 403 of a secondary rate limit waits what it asks for, capped at a
// minute. Refusals of the request itself and a service that is not there are not asked again.
TEST_F(GitHubFakeServiceTest, ARepeatedReadIsBoundedAndOnlyFailuresThatMayPassAreRepeated) {
  struct Case {
    const char* name;
    FakeGitHub::Fault fault;
    size_t requests;
    std::vector<std::chrono::milliseconds> pauses;
  };
  using std::chrono::milliseconds;
  // Four attempts have three pauses between them, each double the one before: 50, 100 and 200 ms,
  // with none after the last. The first row injects exactly four failures, so none is left over
  // for the next row. A 403 that names no wait counts as a plain refusal and is asked once.
  const Case cases[] = {
      {"server errors",
       {.method = "GET", .path_prefix = "/user", .status = 503, .times = 4},
       4,
       {milliseconds(50), milliseconds(100), milliseconds(200)}},
      {"not found", {.method = "GET", .path_prefix = "/user", .status = 404}, 1, {}},
      {"bad credentials", {.method = "GET", .path_prefix = "/user", .status = 401}, 1, {}},
      {"a forbidden read", {.method = "GET", .path_prefix = "/user", .status = 403}, 1, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fake_.inject(row.fault);
    fake_.server().clear_requests();
    pauses_.clear();
    EXPECT_FALSE(get_github_user(client_, token_).has_value());
    EXPECT_EQ(fake_.requests().size(), row.requests);
    EXPECT_EQ(pauses_, row.pauses);
  }

  // The secondary limit names its wait in the header of a 403.
  LoopbackHttpServer limited([](const httplib::Request&, httplib::Response& response) {
    response.status = 403;
    // Asks for an hour, far above the longest wait the client accepts.
    response.set_header("Retry-After", "3600");
    response.set_content(R"({"message":"You have exceeded a secondary rate limit."})", "application/json");
  });
  // The copy keeps the recording pause function, so waits against the servers below still land in
  // pauses_.
  GitHubClient client = client_;
  client.api_base = limited.base_url();
  pauses_.clear();
  EXPECT_ERROR_CODE(get_github_user(client, token_), ErrorCode::ProviderError);
  EXPECT_EQ(limited.request_count(), 4u);
  // Three waits between four attempts, each cut to exactly the cap with nothing added on top.
  EXPECT_EQ(pauses_, std::vector<milliseconds>(3, http::kMaxRetryAfterWait));

  // Nothing listens: every attempt finds no service, and each is tried again.
  const testing::RefusedPort closed;
  client.api_base = fmt::format("http://127.0.0.1:{}", closed.port());
  pauses_.clear();
  EXPECT_ERROR_CODE(get_github_user(client, token_), ErrorCode::ProviderError);
  // Three pauses mean four attempts; no server is there to count them.
  EXPECT_EQ(pauses_.size(), 3u);

  // A service that does not answer within the time-out is not waited for again. It answers only
  // once the client has given up, so the answer can never beat the time-out.
  std::promise<void> gave_up;
  // Shared because the handler holding it has to be copyable, which a plain future is not. The
  // handler's wait has a deadline of its own, so a client that never returns cannot block it for
  // good.
  const std::shared_future<void> client_gave_up = gave_up.get_future().share();
  LoopbackHttpServer silent([client_gave_up](const httplib::Request&, httplib::Response& response) {
    (void)client_gave_up.wait_for(testing::failure_deadline());
    response.set_content("{}", "application/json");
  });
  client.api_base = silent.base_url();
  // A total time-out of 200 ms keeps the test short. The handler cannot answer before the promise
  // is set, so the time-out is certain to be reached.
  client.transport = http::HttpClient::create({.total_timeout = std::chrono::milliseconds(200)});
  pauses_.clear();
  const auto late = get_github_user(client, token_);
  // Releases the waiting handler as soon as the client has returned, before any check, instead of
  // leaving it to run into its deadline.
  gave_up.set_value();
  EXPECT_ERROR_CODE(late, ErrorCode::ProviderError);
  // One request and no pause: repeating after a time-out would make the caller sit through the
  // full wait several times.
  EXPECT_EQ(silent.request_count(), 1u);
  EXPECT_TRUE(pauses_.empty());
}

TEST(GitHubHealth, RepositoryWithoutPermissionsIsHealthy) {
  ScriptedServer scripted;
  // One answer for all three requests: it reads as a user, a full rate limit and a repository.
  scripted.answer(200, R"({"login":"u","id":1,"name":"r","full_name":"o/r","private":true,)"
                       R"("resources":{"core":{"limit":5000,"remaining":10,"reset":1,"used":4990}}})");
  // The repository record here has no permissions at all. That is taken as unknown and not as
  // lacking push rights, in contrast to a record that states push and admin as false.
  const auto health = check_github_connection(scripted.client(), "tok", std::string("o/r"));
  EXPECT_EQ(health.state, ConnectionHealthState::Healthy);
  EXPECT_EQ(health.message, "Connected as GitHub user 'u'");
  EXPECT_EQ(scripted.server().request_count(), 3u);
}

}  // namespace
}  // namespace mq::provider::github
