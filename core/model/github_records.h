#pragma once

#include "core/model/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// GitHub's records keep GitHub's own key names ("avatar_url", "full_name", ...).
struct GitHubUser {
  std::string login;
  uint64_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> email;

  bool operator==(const GitHubUser&) const = default;
};
void to_json(json::Json& out, const GitHubUser& user);

struct GitHubRepoPermissions {
  bool admin = false;
  bool push = false;
  bool pull = false;

  bool operator==(const GitHubRepoPermissions&) const = default;
};
void to_json(json::Json& out, const GitHubRepoPermissions& permissions);
// A permission the service leaves out reads as not granted.
[[nodiscard]] json::ReadResult<GitHubRepoPermissions> read_github_repo_permissions(const json::Json& value,
                                                                                   const json::Location& where);

// One repository as the service describes it; "id", "name", "full_name" and "private" are
// required on reading, unknown keys are ignored.
struct GitHubRepo {
  uint64_t id = 0;
  std::string name;
  std::string full_name;
  bool is_private = false;
  std::optional<std::string> default_branch;
  std::optional<std::string> description;
  std::optional<std::string> html_url;
  std::optional<GitHubRepoPermissions> permissions;

  // The service's answer text, read strictly (a repeated key fails); errors end with the position.
  [[nodiscard]] static json::ReadResult<GitHubRepo> from_json(std::string_view text);
  [[nodiscard]] static json::ReadResult<GitHubRepo> read(const json::Json& value, const json::Location& where);

  bool operator==(const GitHubRepo&) const = default;
};
void to_json(json::Json& out, const GitHubRepo& repo);

// The body of a create-repository request.
struct GitHubCreateRepoRequest {
  std::string name;
  bool is_private = true;
  std::optional<std::string> description;
  bool auto_init = false;
};
void to_json(json::Json& out, const GitHubCreateRepoRequest& request);

// The outcome of one poll of the device sign-in flow.
struct DeviceFlowPollResult {
  enum class Status { Pending, SlowDown, Complete, Expired, Denied, Error };
  Status status = Status::Pending;
  // Only for Complete. The tokens are for the credential store and never leave the core.
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> expires_in;
  // Only for Error.
  std::string message;

  // "pending", "slow_down", "complete", "expired", "denied", "error".
  [[nodiscard]] std::string_view status_word() const;
};
// The form sent to the page: {"status": word, ...}. A complete result carries only
// "expires_in" (when known): the access and refresh tokens are left out, since the page
// has no use for them and secrets must not reach it. An error carries its "message".
void to_json(json::Json& out, const DeviceFlowPollResult& result);

}  // namespace mq::model
