/*
 * Reads GitHub's answers on users, repositories, device sign-in and rate limits into records, and
 * writes the records that are sent on as JSON. Each text entry point hands json::read_text a
 * reader that works on a parsed value and its location, which lets nested objects and list
 * elements use readers of the same form. Writing is not a mirror of reading: user and repository
 * records write absent values as null, the create request leaves an absent description out, and a
 * poll result names only the keys that may be passed on.
 */
#include "core/model/github_records.h"

#include "core/model/json_writer.h"

namespace mq::model {
namespace {

// The order must match DeviceFlowPollResult::Status, whose values are used as indexes: SlowDown is
// 1 and gives "slow_down". The array takes its size from this list, so the compiler does not
// notice a word missing for a new enumerator.
constexpr auto kPollStatusWords =
    std::to_array<std::string_view>({"pending", "slow_down", "complete", "expired", "denied", "error"});

// All four counters are required. A missing one fails the read instead of staying 0, because
// "remaining" at 0 would look like a used-up limit.
json::ReadResult<GitHubRateLimitCore> read_rate_limit_core(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct GitHubRateLimitCore"));
  GitHubRateLimitCore core;
  MQ_READ_TRY(json::ObjectReader(value, where)
                  .required("limit", json::into(core.limit))
                  .required("remaining", json::into(core.remaining))
                  .required("reset", json::into(core.reset))
                  .required("used", json::into(core.used))
                  .run());
  return core;
}

json::ReadResult<RateLimitResources> read_rate_limit_resources(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct RateLimitResources"));
  RateLimitResources resources;
  MQ_READ_TRY(json::ObjectReader(value, where)
                  .required("core", json::into_record(resources.core, &read_rate_limit_core))
                  .run());
  return resources;
}

// Passes the call on to GitHubUser::read, giving from_json a plain function to hand to
// json::read_text.
json::ReadResult<GitHubUser> read_user(const json::Json& value, const json::Location& where) {
  return GitHubUser::read(value, where);
}

}  // namespace

json::ReadResult<GitHubUser> GitHubUser::from_json(std::string_view text) {
  return json::read_text<GitHubUser>(text, &read_user);
}

json::ReadResult<GitHubUser> GitHubUser::read(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct GitHubUser"));
  GitHubUser user;
  // Only "login" and "id" identify the account, so only they are required. GitHub sends a null
  // "email" for users who keep theirs private, for instance.
  MQ_READ_TRY(json::ObjectReader(value, where)
                  .required("login", json::into(user.login))
                  .required("id", json::into(user.id))
                  .optional("name", json::into(user.name))
                  .optional("avatar_url", json::into(user.avatar_url))
                  .optional("email", json::into(user.email))
                  .run());
  return user;
}

json::ReadResult<DeviceCodeResponse> DeviceCodeResponse::from_json(std::string_view text) {
  const auto reader = [](const json::Json& value, const json::Location& where) -> json::ReadResult<DeviceCodeResponse> {
    MQ_READ_TRY(json::expect_object(value, where, "struct DeviceCodeResponse"));
    DeviceCodeResponse response;
    // Every key is required because the sign-in cannot go on without it. A missing number must not
    // stay at its default either: 0 would mean a code that has already expired, or polling without
    // a pause.
    MQ_READ_TRY(json::ObjectReader(value, where)
                    .required("device_code", json::into(response.device_code))
                    .required("user_code", json::into(response.user_code))
                    .required("verification_uri", json::into(response.verification_uri))
                    .required("expires_in", json::into(response.expires_in))
                    .required("interval", json::into(response.interval))
                    .run());
    return response;
  };
  return json::read_text<DeviceCodeResponse>(text, reader);
}

void to_json(json::Json& out, const DeviceCodeResponse& response) {
  out = json::Json::object();
  out["device_code"] = response.device_code;
  out["user_code"] = response.user_code;
  out["verification_uri"] = response.verification_uri;
  out["expires_in"] = response.expires_in;
  out["interval"] = response.interval;
}

json::ReadResult<DeviceTokenResponse> DeviceTokenResponse::from_json(std::string_view text) {
  const auto reader = [](const json::Json& value,
                         const json::Location& where) -> json::ReadResult<DeviceTokenResponse> {
    MQ_READ_TRY(json::expect_object(value, where, "struct DeviceTokenResponse"));
    DeviceTokenResponse response;
    // A successful read says nothing about the sign-in itself. {"error":"authorization_pending"}
    // gives a record with only error set, and {} gives one with all fields absent, so the caller
    // has to look at access_token and error before using the rest.
    MQ_READ_TRY(json::ObjectReader(value, where)
                    .optional("access_token", json::into(response.access_token))
                    .optional("token_type", json::into(response.token_type))
                    .optional("scope", json::into(response.scope))
                    .optional("expires_in", json::into(response.expires_in))
                    .optional("refresh_token", json::into(response.refresh_token))
                    .optional("refresh_token_expires_in", json::into(response.refresh_token_expires_in))
                    .optional("error", json::into(response.error))
                    .optional("error_description", json::into(response.error_description))
                    .run());
    return response;
  };
  return json::read_text<DeviceTokenResponse>(text, reader);
}

json::ReadResult<RateLimitResponse> RateLimitResponse::from_json(std::string_view text) {
  const auto reader = [](const json::Json& value, const json::Location& where) -> json::ReadResult<RateLimitResponse> {
    MQ_READ_TRY(json::expect_object(value, where, "struct RateLimitResponse"));
    RateLimitResponse response;
    // The readers nest as the answer does: {"resources":{"core":{...}}}. An empty "resources"
    // object fails, since "core" is required inside it.
    MQ_READ_TRY(json::ObjectReader(value, where)
                    .required("resources", json::into_record(response.resources, &read_rate_limit_resources))
                    .run());
    return response;
  };
  return json::read_text<RateLimitResponse>(text, reader);
}

json::ReadResult<std::vector<GitHubRepo>> read_github_repo_list(std::string_view text) {
  const auto reader = [](const json::Json& value,
                         const json::Location& where) -> json::ReadResult<std::vector<GitHubRepo>> {
    // Elements go through the same GitHubRepo::read as a single repository, so a change to its
    // required keys also decides whether a whole listing can be read.
    return json::read_record_list<GitHubRepo>(value, where, &GitHubRepo::read);
  };
  return json::read_text<std::vector<GitHubRepo>>(text, reader);
}

void to_json(json::Json& out, const GitHubUser& user) {
  out = json::Json::object();
  out["login"] = user.login;
  out["id"] = user.id;
  // Absent values are written as null, so the object has the same five keys for every user.
  out["name"] = json::nullable(user.name);
  out["avatar_url"] = json::nullable(user.avatar_url);
  out["email"] = json::nullable(user.email);
}

void to_json(json::Json& out, const GitHubRepoPermissions& permissions) {
  // Each inner pair begins with a string, which makes the braces build an object with three keys
  // and not an array of arrays.
  out = {{"admin", permissions.admin}, {"push", permissions.push}, {"pull", permissions.pull}};
}

json::ReadResult<GitHubRepoPermissions> read_github_repo_permissions(const json::Json& value,
                                                                     const json::Location& where) {
  if (!value.is_object()) {
    // The error made here still needs its location. The one from run() below is returned as it
    // comes, because ObjectReader was given the location already.
    return std::unexpected(where.place(json::invalid_type(value, "struct GitHubRepoPermissions")));
  }
  GitHubRepoPermissions permissions;
  // The fields start as false and a missing key leaves them so: {"pull":true} gives admin false,
  // push false and pull true.
  auto read = json::ObjectReader(value, where)
                  .optional("admin", json::into(permissions.admin))
                  .optional("push", json::into(permissions.push))
                  .optional("pull", json::into(permissions.pull))
                  .run();
  if (!read) return std::unexpected(read.error());
  return permissions;
}

json::ReadResult<GitHubRepo> GitHubRepo::from_json(std::string_view text) {
  return json::read_text<GitHubRepo>(text, &GitHubRepo::read);
}

json::ReadResult<GitHubRepo> GitHubRepo::read(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct GitHubRepo")));
  GitHubRepo repo;
  // "private" is a C++ keyword, hence the field is_private. When the "permissions" object is
  // missing the field stays absent, which is different from an object that grants nothing: the
  // first means unknown, the second means refused.
  auto read = json::ObjectReader(value, where)
                  .required("id", json::into(repo.id))
                  .required("name", json::into(repo.name))
                  .required("full_name", json::into(repo.full_name))
                  .required("private", json::into(repo.is_private))
                  .optional("default_branch", json::into(repo.default_branch))
                  .optional("description", json::into(repo.description))
                  .optional("html_url", json::into(repo.html_url))
                  .optional("permissions", json::into_record(repo.permissions, &read_github_repo_permissions))
                  .run();
  if (!read) return std::unexpected(read.error());
  return repo;
}

void to_json(json::Json& out, const GitHubRepo& repo) {
  out = json::Json::object();
  out["id"] = repo.id;
  out["name"] = repo.name;
  out["full_name"] = repo.full_name;
  out["private"] = repo.is_private;
  out["default_branch"] = json::nullable(repo.default_branch);
  out["description"] = json::nullable(repo.description);
  out["html_url"] = json::nullable(repo.html_url);
  // A present value is written through the permissions overload above. Null keeps unknown
  // permissions apart from three false flags.
  out["permissions"] = json::nullable(repo.permissions);
}

void to_json(json::Json& out, const GitHubCreateRepoRequest& request) {
  out = json::Json::object();
  out["name"] = request.name;
  // Written every time, so that GitHub's own default, a public repository, never applies by
  // omission. The record starts as private.
  out["private"] = request.is_private;
  // An absent description is left out here, where GitHubRepo would write null.
  json::put_present(out, "description", request.description);
  // False leaves the new repository without a first commit, so it has no branch yet to read or
  // update.
  out["auto_init"] = request.auto_init;
}

std::string_view DeviceFlowPollResult::status_word() const {
  // The index is not checked, so status must hold one of the declared enumerators.
  return kPollStatusWords[static_cast<size_t>(status)];
}

void to_json(json::Json& out, const DeviceFlowPollResult& result) {
  // Keys are picked by hand, so a field added to the result stays inside the core until it is
  // named here. Pending gives just {"status":"pending"}; a complete result with a lifetime of
  // 28800 gives {"status":"complete","expires_in":28800}.
  out = json::Json::object();
  out["status"] = result.status_word();
  // The status is tested as well as the value, so a lifetime left in a result of another status is
  // not sent.
  if (result.status == DeviceFlowPollResult::Status::Complete) json::put_present(out, "expires_in", result.expires_in);
  // For an error the key is written even when the message is empty, so a reader can count on it.
  if (result.status == DeviceFlowPollResult::Status::Error) out["message"] = result.message;
}

}  // namespace mq::model
