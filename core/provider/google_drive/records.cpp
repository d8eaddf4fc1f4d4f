/*
 * Turns the JSON answers of the Drive service into typed records. Each from_json passes its text
 * and a reader function to the shared text reader. That function refuses a value that is not an
 * object, then fills a local record member by member, and returns it only when the whole run
 * succeeded, so a caller gets a complete record or an error and not a half-filled one.
 */
#include "core/provider/google_drive/records.h"

namespace mq::provider::google_drive {
namespace json = model::json;
namespace {

json::ReadResult<DriveAboutUser> read_user(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct DriveAboutUser")));
  DriveAboutUser user;
  auto read = json::ObjectReader(value, where)
                  .optional("displayName", json::into(user.display_name))
                  .optional("emailAddress", json::into(user.email_address))
                  .optional("photoLink", json::into(user.photo_link))
                  .run();
  if (!read) return std::unexpected(read.error());
  return user;
}

// The returned reader holds a reference to the field, so the record must stay alive and in place
// until run() has finished; read_about does this with its local record.
json::ObjectReader::MemberReader into_user(std::optional<DriveAboutUser>& field) {
  return [&field](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    // A null user reads the same as a missing one: the field ends up empty.
    if (value.is_null()) {
      field.reset();
      return {};
    }
    auto user = read_user(value, where);
    // Passed on as it is, because read_user has already placed its own type error.
    if (!user) return std::unexpected(user.error());
    field = std::move(*user);
    return {};
  };
}

json::ObjectReader::MemberReader into_optional_i64(std::optional<int64_t>& field) {
  return [&field](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    auto read = json::read_optional<int64_t>(value, json::read_i64);
    // read_i64 is not given the location, so the error gets its place here.
    if (!read) return std::unexpected(where.place(read.error()));
    field = *read;
    return {};
  };
}

json::ReadResult<DriveFileList> read_file_list(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct DriveFileList")));
  DriveFileList list;
  auto read = json::ObjectReader(value, where)
                  .optional("files", json::into_records(list.files, &DriveFile::read))
                  .optional("nextPageToken", json::into(list.next_page_token))
                  .run();
  if (!read) return std::unexpected(read.error());
  return list;
}

json::ReadResult<DriveAbout> read_about(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct DriveAbout")));
  DriveAbout about;
  auto read = json::ObjectReader(value, where)
                  .optional("user", into_user(about.user))
                  .optional("storageQuota", json::into(about.storage_quota))
                  .run();
  if (!read) return std::unexpected(read.error());
  return about;
}

// Without access_token or token_type the whole read fails. The other members may be missing and
// then stay empty, which lets a caller tell "no new refresh token was sent" from an empty one.
json::ReadResult<GoogleDriveTokenResponse> read_token_response(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) {
    return std::unexpected(where.place(json::invalid_type(value, "struct GoogleDriveTokenResponse")));
  }
  GoogleDriveTokenResponse response;
  auto read = json::ObjectReader(value, where)
                  .required("access_token", json::into(response.access_token))
                  .required("token_type", json::into(response.token_type))
                  .optional("expires_in", into_optional_i64(response.expires_in))
                  .optional("refresh_token", json::into(response.refresh_token))
                  .optional("scope", json::into(response.scope))
                  .run();
  if (!read) return std::unexpected(read.error());
  return response;
}

}  // namespace

json::ReadResult<DriveFileList> DriveFileList::from_json(std::string_view text) {
  return json::read_text<DriveFileList>(text, &read_file_list);
}

json::ReadResult<DriveAbout> DriveAbout::from_json(std::string_view text) {
  return json::read_text<DriveAbout>(text, &read_about);
}

json::ReadResult<GoogleDriveTokenResponse> GoogleDriveTokenResponse::from_json(std::string_view text) {
  return json::read_text<GoogleDriveTokenResponse>(text, &read_token_response);
}

}  // namespace mq::provider::google_drive
