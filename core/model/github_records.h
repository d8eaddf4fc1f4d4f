#pragma once

#include "core/model/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model {

// GitHub's records keep GitHub's own key names ("avatar_url", "full_name", ...).
struct GitHubUser {
  std::string login{};
  uint64_t id = 0;
  std::optional<std::string> name{};
  std::optional<std::string> avatar_url{};
  std::optional<std::string> email{};

  // The service's answer text, read strictly (a repeated key fails); errors end with the position.
  [[nodiscard]] static json::ReadResult<GitHubUser> from_json(std::string_view text);
  [[nodiscard]] static json::ReadResult<GitHubUser> read(const json::Json& value, const json::Location& where);

  bool operator==(const GitHubUser&) const = default;
};
void to_json(json::Json& out, const GitHubUser& user);

// The answer to the device-code request.
struct DeviceCodeResponse {
  std::string device_code{};
  std::string user_code{};
  std::string verification_uri{};
  uint64_t expires_in = 0;
  uint64_t interval = 0;

  [[nodiscard]] static json::ReadResult<DeviceCodeResponse> from_json(std::string_view text);

  bool operator==(const DeviceCodeResponse&) const = default;
};
// The five keys in this order; the page gets it as compact text.
void to_json(json::Json& out, const DeviceCodeResponse& response);

// The answer to the token request. Every key is optional, so an answer carrying a token and
// one carrying only an error both read.
struct DeviceTokenResponse {
  std::optional<std::string> access_token{};
  std::optional<std::string> token_type{};
  std::optional<std::string> scope{};
  std::optional<uint64_t> expires_in{};
  std::optional<std::string> refresh_token{};
  std::optional<uint64_t> refresh_token_expires_in{};
  std::optional<std::string> error{};
  std::optional<std::string> error_description{};

  [[nodiscard]] static json::ReadResult<DeviceTokenResponse> from_json(std::string_view text);

  bool operator==(const DeviceTokenResponse&) const = default;
};

struct GitHubRateLimitCore {
  uint64_t limit = 0;
  uint64_t remaining = 0;
  uint64_t reset = 0;
  uint64_t used = 0;

  bool operator==(const GitHubRateLimitCore&) const = default;
};

struct RateLimitResources {
  GitHubRateLimitCore core{};

  bool operator==(const RateLimitResources&) const = default;
};

// The answer to the rate-limit request; only the core counters are read.
struct RateLimitResponse {
  RateLimitResources resources{};

  [[nodiscard]] static json::ReadResult<RateLimitResponse> from_json(std::string_view text);

  bool operator==(const RateLimitResponse&) const = default;
};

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
  std::string name{};
  std::string full_name{};
  bool is_private = false;
  std::optional<std::string> default_branch{};
  std::optional<std::string> description{};
  std::optional<std::string> html_url{};
  std::optional<GitHubRepoPermissions> permissions{};

  // The service's answer text, read strictly (a repeated key fails); errors end with the position.
  [[nodiscard]] static json::ReadResult<GitHubRepo> from_json(std::string_view text);
  [[nodiscard]] static json::ReadResult<GitHubRepo> read(const json::Json& value, const json::Location& where);

  bool operator==(const GitHubRepo&) const = default;
};
void to_json(json::Json& out, const GitHubRepo& repo);

// The repository listing: a JSON array of repositories; the first bad element fails it all.
[[nodiscard]] json::ReadResult<std::vector<GitHubRepo>> read_github_repo_list(std::string_view text);

// The body of a create-repository request.
struct GitHubCreateRepoRequest {
  std::string name{};
  bool is_private = true;
  std::optional<std::string> description{};
  bool auto_init = false;
};
void to_json(json::Json& out, const GitHubCreateRepoRequest& request);

// The outcome of one poll of the device sign-in flow.
struct DeviceFlowPollResult {
  enum class Status { Pending, SlowDown, Complete, Expired, Denied, Error };
  Status status = Status::Pending;
  // Only for Complete. The tokens are for the credential store and never leave the core.
  std::string access_token{};
  std::optional<std::string> refresh_token{};
  std::optional<uint64_t> expires_in{};
  // Only for Error.
  std::string message{};

  // "pending", "slow_down", "complete", "expired", "denied", "error".
  [[nodiscard]] std::string_view status_word() const;
};
// The form sent to the page: {"status": word, ...}. A complete result carries only
// "expires_in" (when known): the access and refresh tokens are left out, since the page
// has no use for them and secrets must not reach it. An error carries its "message".
void to_json(json::Json& out, const DeviceFlowPollResult& result);

}  // namespace mq::model
