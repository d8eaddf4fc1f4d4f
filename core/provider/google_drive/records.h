#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_reader.h"
#include "core/model/provider_responses.h"

namespace mq::provider::google_drive {

using model::DriveFile;

// The records of the Drive service's answers. They keep the service's key names, match keys
// exactly, skip keys they do not know, and refuse a repeated key or anything but white space
// after the value (the strict text reader).

// One page of a file listing; a missing "files" is an empty page, null is refused.
struct DriveFileList {
  std::vector<DriveFile> files{};
  std::optional<std::string> next_page_token{};

  [[nodiscard]] static model::json::ReadResult<DriveFileList> from_json(std::string_view text);
  bool operator==(const DriveFileList&) const = default;
};

struct DriveAboutUser {
  std::optional<std::string> display_name{};
  std::optional<std::string> email_address{};
  std::optional<std::string> photo_link{};

  bool operator==(const DriveAboutUser&) const = default;
};

struct DriveAbout {
  std::optional<DriveAboutUser> user{};
  // Kept as it came, never interpreted.
  std::optional<model::json::Json> storage_quota{};

  [[nodiscard]] static model::json::ReadResult<DriveAbout> from_json(std::string_view text);
  bool operator==(const DriveAbout&) const = default;
};

// The answer of the token endpoint, for a refresh and for a code exchange alike.
struct GoogleDriveTokenResponse {
  std::string access_token{};
  std::string token_type{};
  // Seconds; signed, since nothing stops the service from sending a negative lifetime.
  std::optional<int64_t> expires_in{};
  std::optional<std::string> refresh_token{};
  std::optional<std::string> scope{};

  [[nodiscard]] static model::json::ReadResult<GoogleDriveTokenResponse> from_json(std::string_view text);
  bool operator==(const GoogleDriveTokenResponse&) const = default;
};

// Reads a whole answer body as one record.
template <typename Record>
[[nodiscard]] model::json::ReadResult<Record> parse_json_record(std::string_view body) {
  return Record::from_json(body);
}

}  // namespace mq::provider::google_drive
