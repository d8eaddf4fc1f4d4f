#include "core/model/github_records.h"

#include "core/model/json_writer.h"

namespace mq::model {
namespace {

constexpr auto kPollStatusWords =
    std::to_array<std::string_view>({"pending", "slow_down", "complete", "expired", "denied", "error"});

json::ObjectReader::MemberReader into(std::optional<GitHubRepoPermissions>& field) {
  return [&field](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    if (value.is_null()) {
      field.reset();
      return {};
    }
    auto read = read_github_repo_permissions(value, where);
    if (!read) return std::unexpected(read.error());
    field = *read;
    return {};
  };
}

}  // namespace

void to_json(json::Json& out, const GitHubUser& user) {
  out = json::Json::object();
  out["login"] = user.login;
  out["id"] = user.id;
  out["name"] = json::nullable(user.name);
  out["avatar_url"] = json::nullable(user.avatar_url);
  out["email"] = json::nullable(user.email);
}

void to_json(json::Json& out, const GitHubRepoPermissions& permissions) {
  out = {{"admin", permissions.admin}, {"push", permissions.push}, {"pull", permissions.pull}};
}

json::ReadResult<GitHubRepoPermissions> read_github_repo_permissions(const json::Json& value,
                                                                     const json::Location& where) {
  if (!value.is_object()) {
    return std::unexpected(where.place(json::invalid_type(value, "struct GitHubRepoPermissions")));
  }
  GitHubRepoPermissions permissions;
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
  auto read = json::ObjectReader(value, where)
                  .required("id", json::into(repo.id))
                  .required("name", json::into(repo.name))
                  .required("full_name", json::into(repo.full_name))
                  .required("private", json::into(repo.is_private))
                  .optional("default_branch", json::into(repo.default_branch))
                  .optional("description", json::into(repo.description))
                  .optional("html_url", json::into(repo.html_url))
                  .optional("permissions", into(repo.permissions))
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
  out["permissions"] = json::nullable(repo.permissions);
}

void to_json(json::Json& out, const GitHubCreateRepoRequest& request) {
  out = json::Json::object();
  out["name"] = request.name;
  out["private"] = request.is_private;
  json::put_present(out, "description", request.description);
  out["auto_init"] = request.auto_init;
}

std::string_view DeviceFlowPollResult::status_word() const {
  return kPollStatusWords[static_cast<size_t>(status)];
}

void to_json(json::Json& out, const DeviceFlowPollResult& result) {
  out = json::Json::object();
  out["status"] = result.status_word();
  if (result.status == DeviceFlowPollResult::Status::Complete) json::put_present(out, "expires_in", result.expires_in);
  if (result.status == DeviceFlowPollResult::Status::Error) out["message"] = result.message;
}

}  // namespace mq::model
