/*
 * Reads the JSON answers of Dropbox's token endpoint and of Google Drive's file calls into plain
 * records. For each record, the text function parses and hands the value to the matching read
 * function, which refuses anything but an object and then lists the members it takes. Two local
 * helpers build member readers for fields that need more than the standard one. Failures stay in
 * the reader's error type, for the caller to word.
 */
#include "core/model/provider_responses.h"

namespace mq::model {
namespace {

// Adapts a reader that knows nothing of its location to the form ObjectReader calls, for an
// optional field.
template <typename T>
json::ObjectReader::MemberReader into_optional(std::optional<T>& field,
                                               json::ReadResult<T> (*reader)(const json::Json&)) {
  // The field is captured by reference, so it must outlive the returned reader. That holds below,
  // where the chain runs while the record is still a local variable.
  return [&field, reader](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    auto read = json::read_optional<T>(value, reader);
    // The inner reader was given no location, so the place is added to its error here. The field
    // is assigned only after success.
    if (!read) return std::unexpected(where.place(read.error()));
    field = std::move(*read);
    return {};
  };
}

// The service writes 64-bit counts as JSON strings, but a number (or anything else) must not
// make the whole answer unreadable: any value becomes its text, null stays absent.
json::ObjectReader::MemberReader into_lenient_text(std::optional<std::string>& field) {
  // The location is unused because this reader has no failing case.
  return [&field](const json::Json& value, const json::Location&) -> json::ReadResult<void> {
    if (value.is_null()) {
      field.reset();
    } else if (value.is_string()) {
      field = value.get<std::string>();
    } else {
      // The number 2048 becomes the text 2048, the same as the string "2048" gives above, and an
      // array [1, 2] becomes [1,2]. Whoever needs a number must therefore convert the text and
      // expect that it may not be one.
      field = json::to_compact_text(value);
    }
    return {};
  };
}

}  // namespace

json::ReadResult<DropboxTokenResponse> DropboxTokenResponse::from_json(std::string_view text) {
  return json::read_text<DropboxTokenResponse>(text, &DropboxTokenResponse::read);
}

json::ReadResult<DropboxTokenResponse> DropboxTokenResponse::read(const json::Json& value,
                                                                  const json::Location& where) {
  if (!value.is_object()) {
    return std::unexpected(where.place(json::invalid_type(value, "struct DropboxTokenResponse")));
  }
  DropboxTokenResponse response;
  // An answer without an access token or token type is refused as a whole; the other members may
  // be missing.
  auto read = json::ObjectReader(value, where)
                  .required("access_token", json::into(response.access_token))
                  .required("token_type", json::into(response.token_type))
                  .optional("expires_in", json::into(response.expires_in))
                  .optional("refresh_token", json::into(response.refresh_token))
                  .optional("scope", json::into(response.scope))
                  .optional("account_id", json::into(response.account_id))
                  .optional("uid", json::into(response.uid))
                  .run();
  if (!read) return std::unexpected(read.error());
  return response;
}

json::ReadResult<DriveFile> DriveFile::from_json(std::string_view text) {
  return json::read_text<DriveFile>(text, &DriveFile::read);
}

json::ReadResult<DriveFile> DriveFile::read(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct DriveFile")));
  DriveFile file;
  // Only id and name must be present, so an answer that carries just some of the file's fields can
  // still be read. Version and size go through the lenient reader and cannot fail the answer by
  // their kind.
  auto read = json::ObjectReader(value, where)
                  .required("id", json::into(file.id))
                  .required("name", json::into(file.name))
                  .optional("mimeType", json::into(file.mime_type))
                  .optional("parents", into_optional(file.parents, json::read_string_list))
                  .optional("etag", json::into(file.etag))
                  .optional("version", into_lenient_text(file.version))
                  .optional("md5Checksum", json::into(file.md5_checksum))
                  .optional("headRevisionId", json::into(file.head_revision_id))
                  .optional("createdTime", json::into(file.created_time))
                  .optional("modifiedTime", json::into(file.modified_time))
                  .optional("size", into_lenient_text(file.size))
                  .optional("trashed", into_optional(file.trashed, json::read_bool))
                  .run();
  if (!read) return std::unexpected(read.error());
  return file;
}

}  // namespace mq::model
