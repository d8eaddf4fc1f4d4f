/*
 * Turns JSON text from the service into the record structs of the header. Each public from_json
 * hands its text to json::read_text together with one private reader, which refuses anything but
 * an object, lists the members it knows, and returns either the filled record or an error. Readers
 * nest: a folder page reads its entries with the metadata reader, and an account reads its name
 * with the name reader. No state is kept between calls.
 */
#include "core/provider/dropbox/records.h"

namespace mq::provider::dropbox {
namespace {

namespace json = model::json;

// The returned reader holds the field by reference, so it must run while the record is alive; the
// callers below run it within the expression that creates it. The field is assigned only after a
// successful read, so a value of the wrong type leaves it as it was.
json::ObjectReader::MemberReader into_optional_bool(std::optional<bool>& field) {
  return [&field](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    auto read = json::read_optional<bool>(value, &json::read_bool);
    if (!read) return std::unexpected(where.place(read.error()));
    field = *read;
    return {};
  };
}

// No member is required here, so a missing "rev" or "content_hash" is not an error but an empty
// optional. Code that depends on one has to test for it, as read_manifest in the store does with
// rev.
json::ReadResult<DropboxMetadata> read_metadata(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct DropboxMetadata")));
  DropboxMetadata metadata;
  // The chain writes straight into the local record. If run() fails, the record may be half
  // filled, so the error is returned and the record is dropped.
  auto read = json::ObjectReader(value, where)
                  .optional(".tag", json::into(metadata.tag))
                  .optional("name", json::into(metadata.name))
                  .optional("path_lower", json::into(metadata.path_lower))
                  .optional("path_display", json::into(metadata.path_display))
                  .optional("id", json::into(metadata.id))
                  .optional("client_modified", json::into(metadata.client_modified))
                  .optional("server_modified", json::into(metadata.server_modified))
                  .optional("rev", json::into(metadata.rev))
                  .optional("size", json::into(metadata.size))
                  .optional("is_downloadable", into_optional_bool(metadata.is_downloadable))
                  .optional("content_hash", json::into(metadata.content_hash))
                  .run();
  if (!read) return std::unexpected(read.error());
  return metadata;
}

// Only "entries" is required. A page without "has_more" keeps the default false and so reads as
// the last page, with an empty cursor if that is absent too.
json::ReadResult<DropboxFolderPage> read_folder_page(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct DropboxFolderPage")));
  DropboxFolderPage page;
  auto read = json::ObjectReader(value, where)
                  .required("entries", json::into_records(page.entries, &read_metadata))
                  .optional("cursor", json::into(page.cursor))
                  .optional("has_more", json::into(page.has_more))
                  .run();
  if (!read) return std::unexpected(read.error());
  return page;
}

// Every part of the name may be absent, so `{}` is accepted and leaves display_name empty. The
// store's account label then falls back to the e-mail.
json::ReadResult<DropboxAccountName> read_account_name(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) {
    return std::unexpected(where.place(json::invalid_type(value, "struct DropboxAccountName")));
  }
  DropboxAccountName name;
  auto read = json::ObjectReader(value, where)
                  .optional("given_name", json::into(name.given_name))
                  .optional("surname", json::into(name.surname))
                  .optional("display_name", json::into(name.display_name))
                  .optional("familiar_name", json::into(name.familiar_name))
                  .run();
  if (!read) return std::unexpected(read.error());
  return name;
}

json::ReadResult<DropboxAccount> read_account(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct DropboxAccount")));
  DropboxAccount account;
  // Adapts the nested reader to the member form the chain expects. It passes on its own location
  // for the member, and read_account_name has already placed its errors there, so they are
  // returned without placing them a second time.
  auto into_name = [&account](const json::Json& member, const json::Location& at) -> json::ReadResult<void> {
    auto read = read_account_name(member, at);
    if (!read) return std::unexpected(read.error());
    account.name = std::move(*read);
    return {};
  };
  // The "name" member must be present even though its content may be empty: an account with
  // "name": {} is read, while one without "name" fails.
  auto read = json::ObjectReader(value, where)
                  .required("account_id", json::into(account.account_id))
                  .required("name", into_name)
                  .required("email", json::into(account.email))
                  .optional("email_verified", into_optional_bool(account.email_verified))
                  .optional("disabled", into_optional_bool(account.disabled))
                  .optional("profile_photo_url", json::into(account.profile_photo_url))
                  .run();
  if (!read) return std::unexpected(read.error());
  return account;
}

// Only the access token and its type must be present. A refresh token that was not sent stays
// nullopt, which lets the caller tell its absence from a new value.
json::ReadResult<DropboxTokenResponse> read_token_response(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) {
    return std::unexpected(where.place(json::invalid_type(value, "struct DropboxTokenResponse")));
  }
  DropboxTokenResponse token;
  auto read = json::ObjectReader(value, where)
                  .required("access_token", json::into(token.access_token))
                  .required("token_type", json::into(token.token_type))
                  .optional("expires_in", json::into(token.expires_in))
                  .optional("refresh_token", json::into(token.refresh_token))
                  .optional("scope", json::into(token.scope))
                  .optional("account_id", json::into(token.account_id))
                  .optional("uid", json::into(token.uid))
                  .run();
  if (!read) return std::unexpected(read.error());
  return token;
}

}  // namespace

// The readers above take parsed values so that they can be nested; the from_json functions are the
// entry points for raw text and differ only in record type and reader.
json::ReadResult<DropboxMetadata> DropboxMetadata::from_json(std::string_view text) {
  return json::read_text<DropboxMetadata>(text, &read_metadata);
}

json::ReadResult<DropboxFolderPage> DropboxFolderPage::from_json(std::string_view text) {
  return json::read_text<DropboxFolderPage>(text, &read_folder_page);
}

json::ReadResult<DropboxAccount> DropboxAccount::from_json(std::string_view text) {
  return json::read_text<DropboxAccount>(text, &read_account);
}

json::ReadResult<DropboxTokenResponse> DropboxTokenResponse::from_json(std::string_view text) {
  return json::read_text<DropboxTokenResponse>(text, &read_token_response);
}

}  // namespace mq::provider::dropbox
