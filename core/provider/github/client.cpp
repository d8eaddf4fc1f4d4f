/*
 * Speaks GitHub's REST and GraphQL interfaces for repositories, git objects, branches and
 * connection checks. Each operation fills in a request plan with the address, body and error
 * texts, and one shared sender adds the token, repeats reads where that may help and turns
 * failures into typed errors. A reader then parses the body of a successful answer into a record.
 * Names are checked or encoded before they enter an address or a query. To publish a change, a
 * caller creates blobs, a tree and a commit in that order and then moves the branch, since each
 * step needs the ids of the one before.
 */
#include "core/provider/github/client.h"
#include "core/provider/github/layout.h"
#include "core/provider/http/retry_wait.h"
#include "core/provider/http/store_error_text.h"
#include "core/provider/quoted_body.h"
#include "core/provider/traits.h"

#include <fmt/format.h>

#include <algorithm>

#include <chrono>
#include <functional>

#include "core/util/base64.h"
#include "core/util/unicode.h"

namespace mq::provider::github {
namespace {

using model::json::ReadResult;

// GitHub refuses every git data request on a repository without commits with 409 and this text.
constexpr std::string_view kEmptyRepositoryAnswer = "Git Repository is empty";
// Also a marker: is_empty_repository_error recognises the error by this text at the start of its
// message, so the message built in the sender must keep beginning with it.
constexpr std::string_view kEmptyRepositoryMessage = "The GitHub repository has no commits yet";

// What one row of the request table fixes: how to send, which statuses it treats apart, and
// the texts its failures start with.
struct RequestPlan {
  // The defaults describe a GET without a body or special cases, so a plan names just the fields
  // that differ.
  http::Method method = http::Method::Get;
  std::string url{};
  std::optional<std::string> body{};
  // Consulted first for a status outside 2xx; none hands the status to the general text.
  std::function<std::optional<AppError>(int status, const std::string& body)> special_status{};
  // "{other_status} HTTP 500 Internal Server Error: {body}".
  std::string other_status{};
  // "{parse}: {reason}" when a 2xx answer is not the record.
  std::string parse{};
  // A POST that only reads (a GraphQL query), so it may be sent again like a GET.
  bool only_reads = false;
};

// The first pause between attempts of a read; it doubles after every wait.
constexpr std::chrono::milliseconds kFirstReadPause{50};

// An answer worth asking again for: a server error, a rate limit (a 429, or the 403 of a
// secondary limit, which names its wait), a body the connection broke off. A refusal of the
// request itself (401, 404, 409, 422) and a time-out (a service that did not answer in that
// long will not answer faster) end the request at once.
bool worth_asking_again(const Result<http::HttpResponse>& answer) {
  // No answer at all, such as a refused or dropped connection, is worth another attempt unless it
  // was a time-out.
  if (!answer) return !http::is_time_out(answer.error());
  const int status = answer->status;
  if (answer->is_success()) return answer->body_cut_off;
  if (status >= 500 && status <= 599) return true;
  // A 403 without Retry-After is treated as a plain refusal, such as a missing permission, which
  // asking again would not change.
  return status == 429 || (status == 403 && answer->header("Retry-After").has_value());
}

// Sends the request, and a read again while its answer is worth asking again for and attempts
// remain (1 + max_retries in all), after 50, 100, 200 ... ms or the wait a Retry-After names.
// A write goes once: a write whose answer was lost may have been carried out.
Result<http::HttpResponse> send_attempts(const GitHubClient& client, const http::HttpRequest& request,
                                         bool repeatable) {
  std::chrono::milliseconds pause = kFirstReadPause;
  // The loop has no condition of its own; the test after each send ends it. With max_retries at 2,
  // attempts 0, 1 and 2 are sent, with waits of 50 and 100 ms between them if no Retry-After says
  // otherwise.
  for (uint32_t attempt = 0;; ++attempt) {
    auto answer = client.transport->send(request);
    // The last answer goes back as it is, even a failed one, so the caller can report its status
    // and body.
    if (!repeatable || attempt >= client.max_retries || !worth_asking_again(answer)) return answer;
    std::chrono::milliseconds wait = pause;
    if (answer) {
      // A Retry-After value that cannot be read falls back to the current pause.
      if (const auto asked = answer->header("Retry-After")) wait = http::retry_after_wait(*asked).value_or(pause);
    }
    // Without a pause function the next attempt follows at once.
    if (client.pause) client.pause(wait);
    // The pause doubles even after a wait that the service named, and stops growing at the cap.
    pause = std::min(pause * 2, http::kMaxRetryAfterWait);
  }
}

// Strips the prefix as often as it occurs, so "main", "refs/heads/main" and
// "refs/heads/refs/heads/main" all become "main". Requests add the prefix back themselves and
// would otherwise double it.
std::string normalise_branch(std::string_view branch) {
  constexpr std::string_view kPrefix = "refs/heads/";
  while (branch.starts_with(kPrefix)) branch.remove_prefix(kPrefix.size());
  return std::string(branch);
}

// One piece of a request path. Names GitHub accepts are letters, digits, "-", "_" and "."
// and pass unchanged; anything else is percent-encoded, and a piece of only dots has them
// encoded too, so no stored or typed name can move the request to another endpoint ("/", "?",
// "#", "..").
std::string path_piece(std::string_view piece) {
  // These two are the pieces that address resolution treats as steps, and dots are characters
  // percent_encode has no reason to change, so they are written out here.
  if (piece == "." || piece == "..") return piece.size() == 1 ? "%2E" : "%2E%2E";
  return percent_encode(piece);
}

// A branch keeps its "/" separators; each segment is a path piece.
std::string branch_path(std::string_view branch) {
  // For "feature/a#b" the pieces "feature" and "a#b" are encoded apart, giving "feature/a%23b".
  // Encoding the whole name at once would turn the separator into "%2F". File paths for the
  // contents endpoint go through here as well.
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = branch.find('/', start);
    // The last segment has no slash after it, so its length is npos and substr takes the rest. An
    // empty segment stays empty, which keeps doubled slashes as they were.
    out += path_piece(branch.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

// GitHub's own rule for owner and repository names; anything else (a stored destination
// path or a manifest key can be anything) is refused before it becomes part of a path.
bool is_github_name(std::string_view name) {
  // The character test would let "." and ".." through, and an empty name would pass all_of, so
  // these are refused first.
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Empty for a name GitHub would not accept; `send` refuses an empty address.
std::string repo_url(const GitHubClient& client, std::string_view owner, std::string_view repo, std::string_view rest) {
  // For owner "octo", repository "notes" and rest "/git/refs" the path is
  // "/repos/octo/notes/git/refs". The rest is appended unchanged, so callers must encode whatever
  // variable parts they put into it.
  if (!is_github_name(owner) || !is_github_name(repo)) return {};
  return fmt::format("{}/repos/{}/{}{}", client.api_base, path_piece(owner), path_piece(repo), rest);
}

// Sends the request and gives the body of a 2xx answer, or the row's error.
Result<std::string> send(const GitHubClient& client, std::string_view token, const RequestPlan& plan) {
  // An empty address means that repo_url refused a name. It ends as a validation error before
  // anything is sent.
  if (plan.url.empty()) return fail(AppError::validation("Invalid GitHub owner or repository name"));
  http::HttpRequest request{.method = plan.method, .url = plan.url};
  // White space around a stored token, such as a line break from pasting, would spoil the header
  // value.
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", util::trim_white_space_view(token)));
  if (plan.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = plan.body;
  }
  // A request that can never go out is not sent again.
  if (auto refused = client.transport->check(request); !refused) {
    return fail(provider_error(fmt::format("Failed to reach GitHub API: {}", refused.error().message)));
  }
  // A GET changes nothing and may be repeated; other methods go once unless the plan marks them as
  // reading only.
  auto response = send_attempts(client, request, plan.method == http::Method::Get || plan.only_reads);
  if (!response) return fail(provider_error(fmt::format("Failed to reach GitHub API: {}", response.error().message)));
  if (!response->is_success()) {
    const std::string body = response->body_text();
    // Tested before the plan's own rule, because update_git_ref maps every 409 to a stale remote
    // and create_github_file maps it to a conflict. Either would hide that the repository has no
    // commits yet.
    if (response->status == 409 && body.contains(kEmptyRepositoryAnswer)) {
      return fail(AppError(ErrorCode::NotFound,
                           fmt::format("{} (HTTP 409 Conflict): {}", kEmptyRepositoryMessage, body_excerpt(body))));
    }
    // An empty result from the rule means that the status is nothing special for this request, and
    // the general text below applies.
    if (plan.special_status) {
      if (auto special = plan.special_status(response->status, body)) return fail(std::move(*special));
    }
    // The limit's end, from the headers, goes along for the sentence the user reads.
    return fail(AppError(ErrorCode::ProviderError,
                         fmt::format("{} HTTP {}: {}", plan.other_status, http::status_with_reason(response->status),
                                     body_excerpt(body)),
                         rate_limit_note(*response)));
  }
  // A success status can still come with a body that was not received or read properly. This is
  // looked at after the status, so a refusal is reported by its status first.
  if (response->body_error) return fail(provider_error(fmt::format("{}: {}", plan.parse, *response->body_error)));
  return std::move(response->body);
}

// Joins the sender with a record's reader. The reader is a plain function pointer, so a reader
// that needs more than the text cannot be used here; the batch read of blobs therefore calls the
// sender directly.
template <typename Record>
Result<Record> send_and_read(const GitHubClient& client, std::string_view token, const RequestPlan& plan,
                             ReadResult<Record> (*reader)(std::string_view)) {
  const std::string body = MQ_TRY(send(client, token, plan));
  auto record = reader(body);
  if (!record) {
    return fail(
        provider_error(fmt::format("{}: error decoding response body: {}", plan.parse, body_excerpt(record.error()))));
  }
  return std::move(*record);
}

// The message is moved into the returned function, which then owns it. Callers pass freshly
// formatted text that would be gone by the time the answer arrives.
std::function<std::optional<AppError>(int, const std::string&)> not_found_as(std::string message) {
  return [message = std::move(message)](int status, const std::string&) -> std::optional<AppError> {
    if (status == 404) return AppError(ErrorCode::NotFound, message);
    return std::nullopt;
  };
}

// The commit a file written through the contents endpoint made.
struct ContentsCommit {
  std::string sha;
};

// Reads the inner object, {"sha": "..."}; a missing sha is an error, since the id is the whole
// result.
ReadResult<ContentsCommit> read_contents_commit_member(const model::json::Json& value,
                                                       const model::json::Location& where) {
  MQ_READ_TRY(model::json::expect_object(value, where, "struct ContentsCommit"));
  ContentsCommit commit;
  MQ_READ_TRY(model::json::ObjectReader(value, where).required("sha", model::json::into(commit.sha)).run());
  return commit;
}

// The answer nests the commit one level down, as in {"commit": {"sha": "..."}}. The outer object
// gets no record of its own: its reader hands the inner commit straight through.
ReadResult<ContentsCommit> read_contents_answer(std::string_view text) {
  const auto reader = [](const model::json::Json& value,
                         const model::json::Location& where) -> ReadResult<ContentsCommit> {
    MQ_READ_TRY(model::json::expect_object(value, where, "struct CreateFileResponse"));
    ContentsCommit commit;
    MQ_READ_TRY(model::json::ObjectReader(value, where)
                    .required("commit", model::json::into_record(commit, &read_contents_commit_member))
                    .run());
    return commit;
  };
  return model::json::read_text<ContentsCommit>(text, reader);
}

// Exactly 40 lower-case hexadecimal digits, the written form of a SHA-1 id. Capitals are refused
// too. This check also keeps quotes and backslashes out of the GraphQL query, where ids are
// inserted without escaping.
bool is_blob_id(std::string_view text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Each blob under an alias of its own ("b0", "b1", ...). Every name and id put in the query
// has been checked to hold no character that could end a GraphQL string.
std::string blob_batch_query(std::string_view owner, std::string_view repo, const std::vector<std::string>& shas) {
  // Doubled braces are how fmt writes a single one. The text opens two levels, the query and the
  // repository, which the closing " } }" ends.
  std::string query = fmt::format("query {{ repository(owner: \"{}\", name: \"{}\") {{", owner, repo);
  for (size_t i = 0; i < shas.size(); ++i) {
    // The alias number is the position in the list, and read_blob_batch looks answers up by that
    // same position. Both sides must see the list in the same order.
    query += fmt::format(" b{}: object(oid: \"{}\") {{ ... on Blob {{ oid isBinary isTruncated byteSize text }} }}", i,
                         shas[i]);
  }
  query += " } }";
  return query;
}

using BlobTexts = std::map<std::string, std::optional<std::string>>;

// The bytes of one answered blob, or none when the answer gives them not whole as text.
std::optional<std::string> answered_text(const model::json::Json& object, const std::string& sha) {
  // An object that the repository does not have is answered with null, which ends here as no text.
  if (!object.is_object()) return std::nullopt;
  const auto field = [&](std::string_view name) -> const model::json::Json* {
    const auto found = object.find(std::string(name));
    return found == object.end() ? nullptr : &*found;
  };
  const auto* oid = field("oid");
  const auto* binary = field("isBinary");
  const auto* truncated = field("isTruncated");
  const auto* text = field("text");
  // The answer must name the very blob asked for under this alias.
  if (oid == nullptr || !oid->is_string() || oid->get<std::string>() != sha) return std::nullopt;
  // Comparing the JSON value with false, not reading it as a boolean, makes null count as unknown
  // and so as unusable. Only an explicit false for both flags lets the text through.
  if (binary == nullptr || *binary != false || truncated == nullptr || *truncated != false) return std::nullopt;
  if (text == nullptr || !text->is_string()) return std::nullopt;
  std::string bytes = text->get<std::string>();
  // Text the service re-encoded, or any other bytes, is not this blob.
  if (git_blob_id(bytes) != sha) return std::nullopt;
  return bytes;
}

// Any reported error fails the whole batch, even when part of the data came along. A single blob
// without usable text does not: it gets an empty entry in the map.
ReadResult<BlobTexts> read_blob_batch(std::string_view body, const std::vector<std::string>& shas) {
  const auto reader = [&shas](const model::json::Json& answer, const model::json::Location&) -> ReadResult<BlobTexts> {
    if (!answer.is_object()) return std::unexpected("the answer is not an object");
    // GraphQL reports errors in the body, often under a success status, so the sender's status
    // check does not catch them. A null member counts as no errors.
    if (const auto errors = answer.find("errors"); errors != answer.end() && !errors->is_null()) {
      std::string message = "no message";
      // Just the first error's message is quoted; a list of another shape keeps the placeholder
      // text.
      if (errors->is_array() && !errors->empty() && (*errors)[0].is_object()) {
        const auto text = (*errors)[0].find("message");
        if (text != (*errors)[0].end() && text->is_string()) message = text->get<std::string>();
      }
      return std::unexpected(fmt::format("GitHub answered with errors: {}", message));
    }
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object()) return std::unexpected("the answer holds no data");
    const auto repository = data->find("repository");
    if (repository == data->end() || !repository->is_object()) return std::unexpected("the answer holds no repository");
    BlobTexts texts;
    for (size_t i = 0; i < shas.size(); ++i) {
      const auto object = repository->find(fmt::format("b{}", i));
      // A missing alias differs from one answered with null: the first means the answer does not
      // fit the query and fails the read, the second gives an entry without text.
      if (object == repository->end()) return std::unexpected(fmt::format("the answer leaves out blob '{}'", shas[i]));
      // An id listed twice is asked for under two aliases but ends as one map entry.
      texts[shas[i]] = answered_text(*object, shas[i]);
    }
    return texts;
  };
  return model::json::read_text<BlobTexts>(body, reader);
}

// Uses the steady clock, so a change of the system time during a check cannot distort the duration
// or make it negative.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

ConnectionHealth health(ConnectionHealthState state, std::string message,
                        std::chrono::steady_clock::time_point started) {
  return {state, std::move(message), elapsed_ms(started)};
}

}  // namespace

// Serves as the test of a token as well: check_github_connection calls it first, and a 401 gets a
// message of its own that names the token as the cause.
Result<model::GitHubUser> get_github_user(const GitHubClient& client, std::string_view token) {
  const RequestPlan plan{.url = fmt::format("{}/user", client.api_base),
                         .special_status = [](int status, const std::string&) -> std::optional<AppError> {
                           if (status == 401)
                             return provider_error("GitHub authentication failed: invalid or expired token");
                           return std::nullopt;
                         },
                         .other_status = "GitHub API returned error",
                         .parse = "Failed to parse GitHub user response"};
  return send_and_read(client, token, plan, &model::GitHubUser::from_json);
}

// GitHub answers 404 for a private repository that the token may not see, so the message names
// both possibilities. An invalid name never gets that far, because repo_url gives an empty address
// for it.
Result<model::GitHubRepo> get_github_repository(const GitHubClient& client, std::string_view token,
                                                std::string_view owner, std::string_view repo) {
  const RequestPlan plan{.url = repo_url(client, owner, repo, ""),
                         .special_status = not_found_as(
                             fmt::format("GitHub repository '{}/{}' not found or insufficient access", owner, repo)),
                         .other_status = fmt::format("Failed to fetch repository '{}/{}'", owner, repo),
                         .parse = "Failed to parse repository response"};
  return send_and_read(client, token, plan, &model::GitHubRepo::from_json);
}

// Makes a single request for up to 100 repositories, the most recently updated first.
Result<std::vector<model::GitHubRepo>> list_github_user_repositories(const GitHubClient& client,
                                                                     std::string_view token) {
  const RequestPlan plan{.url = fmt::format("{}/user/repos?type=all&sort=updated&per_page=100", client.api_base),
                         .other_status = "Failed to list GitHub repositories",
                         .parse = "Failed to parse repositories list"};
  return send_and_read(client, token, plan, &model::read_github_repo_list);
}

// The body is built from the request record and sent once, since a repeated creation could find
// the repository that the first attempt made.
Result<model::GitHubRepo> create_github_repository(const GitHubClient& client, std::string_view token,
                                                   const model::GitHubCreateRepoRequest& request) {
  model::json::Json body;
  to_json(body, request);
  const RequestPlan plan{
      .method = http::Method::Post,
      .url = fmt::format("{}/user/repos", client.api_base),
      .body = body.dump(),
      .special_status = [name = request.name](int status, const std::string&) -> std::optional<AppError> {
        // GitHub uses 422 both for a name already taken and for one it does not accept, so the
        // message leaves both open. It becomes a validation error because the user can cure it
        // with another name.
        if (status != 422) return std::nullopt;
        return AppError::validation(fmt::format("Repository '{}' already exists or name is invalid", name));
      },
      .other_status = "Failed to create GitHub repository",
      .parse = "Failed to parse created repository"};
  return send_and_read(client, token, plan, &model::GitHubRepo::from_json);
}

Result<model::RateLimitResponse> get_github_rate_limit(const GitHubClient& client, std::string_view token) {
  const RequestPlan plan{.url = fmt::format("{}/rate_limit", client.api_base),
                         .other_status = "GitHub rate limit request failed",
                         .parse = "Failed to parse rate limit response"};
  return send_and_read(client, token, plan, &model::RateLimitResponse::from_json);
}

// Shared by callers that need this error themselves and by get_git_ref, which takes its message,
// so a missing branch reads the same in both.
AppError missing_branch_error(std::string_view owner, std::string_view repo, std::string_view branch) {
  return AppError(ErrorCode::NotFound, fmt::format("Git branch reference 'heads/{}' not found for repo '{}/{}'",
                                                   normalise_branch(branch), owner, repo));
}

// Accepts a branch with or without the "refs/heads/" prefix: "main" and "refs/heads/main" both ask
// for "/git/ref/heads/main".
Result<model::GitRef> get_git_ref(const GitHubClient& client, std::string_view token, std::string_view owner,
                                  std::string_view repo, std::string_view branch) {
  const std::string name = normalise_branch(branch);
  const RequestPlan plan{.url = repo_url(client, owner, repo, fmt::format("/git/ref/heads/{}", branch_path(name))),
                         .special_status = not_found_as(missing_branch_error(owner, repo, name).message),
                         .other_status = "Failed to fetch Git ref",
                         .parse = "Failed to parse Git ref response"};
  return send_and_read(client, token, plan, &model::GitRef::from_json);
}

Result<model::GitRef> create_git_ref(const GitHubClient& client, std::string_view token, std::string_view owner,
                                     std::string_view repo, std::string_view branch, std::string_view commit_sha) {
  // Creating takes the full reference name in the body, while reading and updating put the branch
  // into the address. The body needs no path encoding.
  const model::CreateRefRequest body{.ref = fmt::format("refs/heads/{}", normalise_branch(branch)),
                                     .sha = std::string(commit_sha)};
  // Another device that made the branch first: a refusal to retry on, like a lost update.
  const auto taken = [name = normalise_branch(branch)](int status,
                                                       const std::string& answer) -> std::optional<AppError> {
    // A 422 has other causes too, such as a commit id that does not exist, so the text must match
    // before it counts as a conflict. The others get the general message.
    if (status != 422 || !answer.contains("Reference already exists")) return std::nullopt;
    return AppError(ErrorCode::ConflictError, fmt::format("Git branch reference 'heads/{}' already exists", name));
  };
  const RequestPlan plan{.method = http::Method::Post,
                         .url = repo_url(client, owner, repo, "/git/refs"),
                         .body = model::request_body(body),
                         .special_status = taken,
                         .other_status = "Failed to create Git ref",
                         .parse = "Failed to parse create ref response"};
  return send_and_read(client, token, plan, &model::GitRef::from_json);
}

// This step makes new commits visible on the branch. With force off, GitHub refuses a commit that
// does not descend from the branch's current one, which protects an update made elsewhere in the
// meantime. With force on, the branch is moved regardless.
Result<model::GitRef> update_git_ref(const GitHubClient& client, std::string_view token, std::string_view owner,
                                     std::string_view repo, std::string_view branch, std::string_view commit_sha,
                                     bool force) {
  const std::string name = normalise_branch(branch);
  const model::UpdateRefRequest body{.sha = std::string(commit_sha), .force = force};
  const RequestPlan plan{
      .method = http::Method::Patch,
      .url = repo_url(client, owner, repo, fmt::format("/git/refs/heads/{}", branch_path(name))),
      .body = model::request_body(body),
      .special_status = [name](int status, const std::string& text) -> std::optional<AppError> {
        // Both statuses become a stale remote error, which tells the caller to read the branch
        // again before another attempt. Sending the same commit again would be refused the same
        // way.
        if (status != 409 && status != 422) return std::nullopt;
        return AppError(ErrorCode::StaleRemoteError,
                        fmt::format("Failed to update ref 'heads/{}': concurrent update detected or update is not "
                                    "fast-forward (HTTP {}): {}",
                                    name, status, body_excerpt(text)));
      },
      .other_status = "Failed to update Git ref",
      .parse = "Failed to parse update ref response"};
  return send_and_read(client, token, plan, &model::GitRef::from_json);
}

// The commit record leads from a branch's commit id to the tree that get_git_tree reads.
Result<model::GitCommit> get_git_commit(const GitHubClient& client, std::string_view token, std::string_view owner,
                                        std::string_view repo, std::string_view sha) {
  const RequestPlan plan{
      .url = repo_url(client, owner, repo, fmt::format("/git/commits/{}", path_piece(sha))),
      .special_status = not_found_as(fmt::format("Git commit '{}' not found in repo '{}/{}'", sha, owner, repo)),
      .other_status = "Failed to fetch Git commit",
      .parse = "Failed to parse Git commit response"};
  return send_and_read(client, token, plan, &model::GitCommit::from_json);
}

// The commit belongs to no branch until create_git_ref or update_git_ref points one at it, so a
// failure after this step leaves the branch as it was. An empty parent list makes a commit without
// history.
Result<std::string> create_git_commit(const GitHubClient& client, std::string_view token, std::string_view owner,
                                      std::string_view repo, std::string_view message, std::string_view tree_sha,
                                      const std::vector<std::string>& parent_shas) {
  const model::CreateCommitRequest body{
      .message = std::string(message), .tree = std::string(tree_sha), .parents = parent_shas};
  const RequestPlan plan{.method = http::Method::Post,
                         .url = repo_url(client, owner, repo, "/git/commits"),
                         .body = model::request_body(body),
                         .other_status = "Failed to create Git commit",
                         .parse = "Failed to parse create commit response"};
  return MQ_TRY(send_and_read(client, token, plan, &model::CreateCommitResponse::from_json)).sha;
}

// GitHub takes the mere presence of the recursive parameter as a yes, whatever its value. A flat
// listing therefore leaves it out and does not send "recursive=0".
Result<model::GitTree> get_git_tree(const GitHubClient& client, std::string_view token, std::string_view owner,
                                    std::string_view repo, std::string_view sha, bool recursive) {
  const RequestPlan plan{
      .url = repo_url(client, owner, repo,
                      fmt::format("/git/trees/{}{}", path_piece(sha), recursive ? "?recursive=1" : "")),
      .special_status = not_found_as(fmt::format("Git tree '{}' not found in repo '{}/{}'", sha, owner, repo)),
      .other_status = "Failed to fetch Git tree",
      .parse = "Failed to parse Git tree response"};
  return send_and_read(client, token, plan, &model::GitTree::from_json);
}

// With a base tree the entries are laid over it and paths not named stay as they are. Without one
// the new tree holds the given entries alone, so leaving the base out by mistake would drop the
// other files from the next commit.
Result<std::string> create_git_tree(const GitHubClient& client, std::string_view token, std::string_view owner,
                                    std::string_view repo, const std::optional<std::string>& base_tree_sha,
                                    const std::vector<model::CreateTreeEntry>& entries) {
  const model::CreateTreeRequest body{.base_tree = base_tree_sha, .tree = entries};
  const RequestPlan plan{.method = http::Method::Post,
                         .url = repo_url(client, owner, repo, "/git/trees"),
                         .body = model::request_body(body),
                         .other_status = "Failed to create Git tree",
                         .parse = "Failed to parse create tree response"};
  return MQ_TRY(send_and_read(client, token, plan, &model::CreateTreeResponse::from_json)).sha;
}

// The answer wraps the content in an encoding, so the bytes returned are those decode_git_blob
// gives. This way also serves blobs for which the batch read has no text, such as binary ones.
Result<std::string> get_git_blob(const GitHubClient& client, std::string_view token, std::string_view owner,
                                 std::string_view repo, std::string_view sha) {
  const RequestPlan plan{
      .url = repo_url(client, owner, repo, fmt::format("/git/blobs/{}", path_piece(sha))),
      .special_status = not_found_as(fmt::format("Git blob '{}' not found in repo '{}/{}'", sha, owner, repo)),
      .other_status = "Failed to fetch Git blob",
      .parse = "Failed to parse Git blob response"};
  const auto blob = MQ_TRY(send_and_read(client, token, plan, &model::GitBlob::from_json));
  return decode_git_blob(blob);
}

// An explicitly configured GraphQL base wins. Otherwise the address comes from the REST base:
// ".../api/v3/" loses its slash and then "/v3", giving ".../api/graphql". A base without "/v3"
// just gets "/graphql" appended.
std::string github_graphql_url(const GitHubClient& client) {
  if (!client.graphql_base.empty()) return fmt::format("{}/graphql", client.graphql_base);
  std::string_view base = client.api_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  // A server of one's own keeps REST under ".../api/v3" and GraphQL under ".../api/graphql".
  if (base.ends_with("/v3")) base.remove_suffix(3);
  return fmt::format("{}/graphql", base);
}

// Reads many blobs with one request. The map has an entry for each id asked for; an entry without
// text means that the blob was missing, binary, cut short or altered on the way, not that it is
// empty. An empty blob gives an empty string.
Result<std::map<std::string, std::optional<std::string>>> get_git_blob_texts(
    const GitHubClient& client, std::string_view token, std::string_view owner, std::string_view repo,
    const std::vector<std::string>& blob_shas) {
  // Returns before a request is made, because a repository selection without fields is not valid
  // GraphQL.
  if (blob_shas.empty()) return BlobTexts{};
  // One bad id refuses the whole batch before anything is sent. The ids must be checked before the
  // query is built, since they go into it as they are.
  if (blob_shas.size() > kBlobBatchMaxObjects || !std::all_of(blob_shas.begin(), blob_shas.end(), is_blob_id)) {
    return fail(AppError::validation("A GitHub batch read names too many blobs or an id that is not a blob id"));
  }
  // Checked here because the names go into the query and not into an address, so repo_url never
  // sees them.
  if (!is_github_name(owner) || !is_github_name(repo)) {
    return fail(AppError::validation("Invalid GitHub owner or repository name"));
  }
  // The query becomes a JSON string, and dump escapes the quotes inside it.
  const model::json::Json body = {{"query", blob_batch_query(owner, repo, blob_shas)}};
  const RequestPlan plan{.method = http::Method::Post,
                         .url = github_graphql_url(client),
                         .body = body.dump(),
                         .other_status = "Failed to read Git blobs in a batch",
                         .parse = "Failed to parse the batch read of Git blobs",
                         .only_reads = true};
  // The sender is called directly because the reader needs the list of ids to match aliases with
  // blobs.
  const std::string answer = MQ_TRY(send(client, token, plan));
  auto texts = read_blob_batch(answer, blob_shas);
  if (!texts) return fail(provider_error(fmt::format("{}: {}", plan.parse, body_excerpt(texts.error()))));
  return std::move(*texts);
}

// Content goes as base64 because JSON strings hold Unicode text, while a blob can hold any bytes.
// The returned id is what a tree entry refers to.
Result<std::string> create_git_blob(const GitHubClient& client, std::string_view token, std::string_view owner,
                                    std::string_view repo, std::string_view content) {
  const model::CreateBlobRequest body{.content = util::base64_encode(content), .encoding = "base64"};
  const RequestPlan plan{.method = http::Method::Post,
                         .url = repo_url(client, owner, repo, "/git/blobs"),
                         .body = model::request_body(body),
                         .other_status = "Failed to create Git blob",
                         .parse = "Failed to parse create blob response"};
  return MQ_TRY(send_and_read(client, token, plan, &model::CreateBlobResponse::from_json)).sha;
}

// The code alone is not enough, since a missing branch, commit or repository is NotFound too. The
// start of the message tells this case apart.
bool is_empty_repository_error(const AppError& error) {
  return error.code == ErrorCode::NotFound && error.message.starts_with(kEmptyRepositoryMessage);
}

// Writes through the contents endpoint, which makes the commit itself and, unlike the git data
// requests, works on a repository without commits. It can thus give a new repository its first
// commit. The id returned is that commit's, not the file's.
Result<std::string> create_github_file(const GitHubClient& client, std::string_view token, std::string_view owner,
                                       std::string_view repo, std::string_view path, std::string_view content,
                                       std::string_view message) {
  // No id of an existing file is sent, so GitHub refuses a path that is already there and does not
  // overwrite it.
  const model::json::Json body = {{"message", message}, {"content", util::base64_encode(content)}};
  const RequestPlan plan{
      .method = http::Method::Put,
      .url = repo_url(client, owner, repo, fmt::format("/contents/{}", branch_path(path))),
      .body = body.dump(),
      .special_status = [path = std::string(path)](int status, const std::string& text) -> std::optional<AppError> {
        // Both statuses mean that the path or the branch was no longer as expected, so the caller
        // gets a conflict and can look at the repository again.
        if (status != 409 && status != 422) return std::nullopt;
        return AppError(ErrorCode::ConflictError,
                        fmt::format("File '{}' was not created: the repository changed meanwhile (HTTP {}): {}", path,
                                    status, body_excerpt(text)));
      },
      .other_status = "Failed to create the file",
      .parse = "Failed to parse create file response"};
  return MQ_TRY(send_and_read(client, token, plan, &read_contents_answer)).sha;
}

Result<std::string> decode_git_blob(const model::GitBlob& blob) {
  // Lower-casing first lets "UTF-8" and "Base64" match as well.
  const std::string encoding = util::to_lower_full(blob.encoding);
  if (encoding == "utf8" || encoding == "utf-8") return blob.content;
  if (encoding != "base64") return fail(provider_error(fmt::format("Unsupported Git blob encoding: '{}'", encoding)));
  // GitHub breaks base64 content into lines, so white space is removed before decoding.
  auto bytes = util::base64_decode(util::remove_white_space(blob.content));
  if (!bytes) return fail(provider_error(fmt::format("Failed to decode base64 Git blob content: {}", bytes.error())));
  return std::move(*bytes);
}

// Runs up to three checks, the token, the rate limit and the repository, and the first that finds
// a problem decides the state. A rejected user request is an error because nothing works without
// it; later problems are reported as degraded, since the sign-in itself succeeded.
ConnectionHealth check_github_connection(const GitHubClient& client, std::string_view token,
                                         const std::optional<std::string>& repository) {
  // Taken before the first request, so the reported time covers all the requests made and not just
  // the last.
  const auto started = std::chrono::steady_clock::now();
  const auto user = get_github_user(client, token);
  if (!user) {
    return health(ConnectionHealthState::Error, fmt::format("Authentication failed: {}", user.error().message),
                  started);
  }
  // A rate-limit request that fails says nothing about the connection and is passed over.
  if (const auto limit = get_github_rate_limit(client, token); limit && limit->resources.core.remaining == 0) {
    return health(ConnectionHealthState::Degraded,
                  fmt::format("GitHub rate limit exceeded (0/{} remaining). Resets at timestamp {}",
                              limit->resources.core.limit, limit->resources.core.reset),
                  started);
  }
  const std::string connected = fmt::format("Connected as GitHub user '{}'", user->login);
  if (!repository) return health(ConnectionHealthState::Healthy, connected, started);
  // Exactly one slash is needed to split owner and name. "notes" or "a/b/c" skips the repository
  // check and reports healthy, while "octo/" is split, refused for its empty name and reported as
  // degraded.
  const size_t slash = repository->find('/');
  if (slash == std::string::npos || repository->find('/', slash + 1) != std::string::npos) {
    return health(ConnectionHealthState::Healthy, connected, started);
  }
  const auto repo = get_github_repository(client, token, repository->substr(0, slash), repository->substr(slash + 1));
  if (!repo) {
    return health(ConnectionHealthState::Degraded,
                  fmt::format("Context repository '{}' unreachable: {}", *repository, repo.error().message), started);
  }
  // An answer without permissions says nothing against writing and counts as healthy. Otherwise
  // either admin or push is enough.
  if (!repo->permissions || repo->permissions->admin || repo->permissions->push) {
    return health(ConnectionHealthState::Healthy, connected, started);
  }
  return health(
      ConnectionHealthState::Degraded,
      fmt::format("Authenticated as '{}', but lacks push permission to repository '{}'", user->login, *repository),
      started);
}

}  // namespace mq::provider::github
