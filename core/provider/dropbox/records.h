#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_reader.h"

namespace mq::provider::dropbox {

// One entry of the app folder as the service describes it. Every member has a default, so
// `{}` reads as the default record (used when a download carries no usable metadata).
struct DropboxMetadata {
  std::string tag;  // ".tag"
  std::string name;
  std::optional<std::string> path_lower;
  std::optional<std::string> path_display;
  std::optional<std::string> id;
  std::optional<std::string> client_modified;
  std::optional<std::string> server_modified;
  std::optional<std::string> rev;
  std::optional<uint64_t> size;
  std::optional<bool> is_downloadable;
  std::optional<std::string> content_hash;

  [[nodiscard]] static model::json::ReadResult<DropboxMetadata> from_json(std::string_view text);
  bool operator==(const DropboxMetadata&) const = default;
};

// One page of a folder listing ("list_folder" and "list_folder/continue").
struct DropboxFolderPage {
  std::vector<DropboxMetadata> entries;
  std::string cursor;
  bool has_more = false;

  [[nodiscard]] static model::json::ReadResult<DropboxFolderPage> from_json(std::string_view text);
  bool operator==(const DropboxFolderPage&) const = default;
};

struct DropboxAccountName {
  std::optional<std::string> given_name;
  std::optional<std::string> surname;
  std::string display_name;
  std::optional<std::string> familiar_name;
  bool operator==(const DropboxAccountName&) const = default;
};

// The account an access token belongs to.
struct DropboxAccount {
  std::string account_id;
  DropboxAccountName name;
  std::string email;
  std::optional<bool> email_verified;
  std::optional<bool> disabled;
  std::optional<std::string> profile_photo_url;

  [[nodiscard]] static model::json::ReadResult<DropboxAccount> from_json(std::string_view text);
  bool operator==(const DropboxAccount&) const = default;
};

// The answer of the token endpoint, for a refresh and for a code exchange alike.
struct DropboxTokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> account_id;
  std::optional<std::string> uid;

  [[nodiscard]] static model::json::ReadResult<DropboxTokenResponse> from_json(std::string_view text);
  bool operator==(const DropboxTokenResponse&) const = default;
};
}  // namespace mq::provider::dropbox
