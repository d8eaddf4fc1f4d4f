#pragma once

#include "core/model/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model {

// The answers of the remote services that the rest of the system relies on. Reading matches
// keys exactly and ignores unknown ones; optional keys may be missing or null; a repeated key,
// a missing required key or a value of the wrong type makes the whole answer unreadable.

// The answer of the Dropbox OAuth token endpoint.
struct DropboxTokenResponse {
  std::string access_token{};
  std::string token_type{};
  std::optional<uint64_t> expires_in{};
  std::optional<std::string> refresh_token{};
  std::optional<std::string> scope{};
  std::optional<std::string> account_id{};
  std::optional<std::string> uid{};

  [[nodiscard]] static json::ReadResult<DropboxTokenResponse> from_json(std::string_view text);
  [[nodiscard]] static json::ReadResult<DropboxTokenResponse> read(const json::Json& value,
                                                                   const json::Location& where);

  bool operator==(const DropboxTokenResponse&) const = default;
};

// One file as the Google Drive service describes it; only "id" and "name" are required.
struct DriveFile {
  std::string id{};
  std::string name{};
  std::optional<std::string> mime_type{};
  std::optional<std::vector<std::string>> parents{};
  std::optional<std::string> etag{};
  std::optional<std::string> version{};
  std::optional<std::string> md5_checksum{};
  std::optional<std::string> head_revision_id{};
  std::optional<std::string> created_time{};
  std::optional<std::string> modified_time{};
  // The service writes sizes as decimal text; `version` and `size` take any JSON value as
  // text (a number as its digits, an array or object as compact JSON).
  std::optional<std::string> size{};
  std::optional<bool> trashed{};

  [[nodiscard]] static json::ReadResult<DriveFile> from_json(std::string_view text);
  [[nodiscard]] static json::ReadResult<DriveFile> read(const json::Json& value, const json::Location& where);

  bool operator==(const DriveFile&) const = default;
};

}  // namespace mq::model
