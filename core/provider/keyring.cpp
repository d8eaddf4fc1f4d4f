/*
 * Keeps secrets in the desktop keyring through libsecret and turns OAuth credentials into JSON
 * text and back. Each keyring operation builds the entry's attributes first, which also makes sure
 * the library is loaded, then opens the service, then makes one blocking call; lib() depends on
 * that order. Keyring failures pass through map_keyring_error, which picks the wording by
 * searching the error text. The load functions at the end work on any CredentialStore and reduce a
 * stored secret to an access token, whether it holds credential JSON or a bare token.
 */
#include "core/provider/keyring.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/provider/secret_library.h"
#include "core/util/strict_json.h"
#include "core/util/unicode.h"

namespace mq::provider {
namespace {

// ---- libsecret plumbing ------------------------------------------------------------------

// The name is informational: entries are matched by their service and account attributes
// alone, so an entry written by another Secret Service client (secret-tool, an older build)
// is found as well.
const SecretSchema kSchema = {
    "dev.pellumbra.marrowquill.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// libsecret's functions, once library_or_error() found it there.
const SecretLibrary& lib() {
  // The pointer is dereferenced unchecked, so a new code path must pass library_or_error(),
  // directly or through entry_attributes(), before it reaches this.
  return *secret_library();
}

// unique_ptr skips its deleter for a null pointer, so a call that set no error never gets as far
// as error_free.
struct GErrorDeleter {
  void operator()(GError* error) const { lib().error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Drops the one reference that service_get_sync handed over; the object itself lives on while
// others hold references to it.
struct GObjectDeleter {
  void operator()(gpointer object) const { lib().object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;

struct HashTableDeleter {
  void operator()(GHashTable* table) const { lib().hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct SecretValueDeleter {
  void operator()(SecretValue* value) const { lib().value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

// The display text of a libsecret failure. GDBus errors are named as D-Bus errors, and a
// service that cannot be opened at all (no session bus, nobody owning the Secret Service
// name) is named as a connection failure, so that the error mapping recognises both.
std::string describe(const GError* error, bool while_connecting) {
  // A missing error or a missing message must not reach the std::string constructor as a null
  // pointer, hence the fallback text.
  const std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  // Tested before while_connecting, so a D-Bus error met while opening the service carries this
  // prefix and not the connection one. Either prefix contains a marker of map_keyring_error
  // ("D-Bus" or "Cannot connect"); rewording one here without the marker list changes the message
  // users get.
  if (error != nullptr && error->domain == lib().dbus_error_quark()) return "D-Bus error: " + message;
  if (while_connecting) return "Cannot connect to the Secret Service: " + message;
  // Without a prefix the text is still searched for markers, so a message that itself names
  // org.freedesktop.secrets counts as an unavailable service.
  return message;
}

// Every call first opens libsecret; without it no secret can be reached, as without a service.
VoidResult library_or_error(std::string_view context) {
  // Callers test this result before their first lib() call. The error text below starts with
  // "Cannot connect", which map_keyring_error recognises, so a missing library is reported like a
  // missing service.
  if (secret_library() != nullptr) return {};
  return fail(map_keyring_error(
      context,
      fmt::format("Cannot connect to the Secret Service: the library {} could not be loaded", kSecretLibraryName)));
}

// Needs the library loaded already, which callers get by calling entry_attributes() first. The
// null argument means no cancellable: the call blocks until the service answers or fails.
Result<ServicePtr> open_service(std::string_view context) {
  GError* raw_error = nullptr;
  SecretService* service = lib().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error);
  // Taken into ownership straight after the call, so that both returns below free it.
  ErrorPtr error(raw_error);
  if (service == nullptr) return fail(map_keyring_error(context, describe(error.get(), true)));
  return ServicePtr(service);
}

// The first step of each keyring operation. Because it loads the library before anything else, its
// callers may use lib() freely once it has succeeded.
Result<AttributesPtr> entry_attributes(std::string_view service, std::string_view account) {
  MQ_TRY_VOID(library_or_error("Failed to initialize keyring entry"));
  // A string_view need not end in a NUL, while the C call reads its arguments up to one, so both
  // texts are copied first. The nullptr that closes the argument list there is what ends the
  // attribute pairs.
  const std::string service_text(service);
  const std::string account_text(account);
  GHashTable* attributes =
      lib().attributes_build(&kSchema, "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
  // Null is refused here because a later call given no attributes would have no entry to match.
  // This text contains no marker, so the error keeps its short form and does not blame the
  // service.
  if (attributes == nullptr) {
    return fail(map_keyring_error("Failed to initialize keyring entry", "invalid service or account text"));
  }
  return AttributesPtr(attributes);
}

// ---- OAuthCredentials JSON ---------------------------------------------------------------

using Json = nlohmann::ordered_json;
using ReadResult = std::expected<OAuthCredentials, std::string>;

// These names are the stored format, shared by serialize() and from_json(). Renaming a required
// one makes existing entries unreadable; renaming an optional one makes its stored value read as
// absent.
constexpr std::string_view kAccessToken = "accessToken";
constexpr std::string_view kRefreshToken = "refreshToken";
constexpr std::string_view kTokenType = "tokenType";
constexpr std::string_view kExpiresAt = "expiresAt";
constexpr std::string_view kScope = "scope";

// An absent value is written as null, which CredentialReader::optional_text reads back as absent.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Reads single fields of a parsed document and words each failure with its position in the text.
// It holds a reference, so the document must outlive the reader. Keys that nobody asks for are
// ignored.
class CredentialReader {
 public:
  explicit CredentialReader(const util::StrictJsonDocument& document) : document_(document) {}

  // The key must be present and hold a string. An explicit null is a type error here, not a
  // missing field, and an empty string is accepted.
  std::expected<std::string, std::string> required_text(std::string_view key) const {
    const Json& object = document_.value;
    const auto found = object.find(std::string(key));
    // A missing field has no position of its own, so the error points to the end of the whole
    // document (the empty pointer).
    if (found == object.end()) return std::unexpected(at_end(fmt::format("missing field `{}`", key), ""));
    if (!found->is_string()) return std::unexpected(type_error(key, "a string"));
    return found->get<std::string>();
  }

  // The two layers of the result differ: an error means a value of the wrong type, while an empty
  // optional means the key is absent or null.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const {
    const Json& object = document_.value;
    const auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return std::unexpected(type_error(key, "a string"));
    return std::optional<std::string>(found->get<std::string>());
  }

  // Builds on optional_text, so absent and null both give no time, and a number is refused as a
  // type error before any time parsing.
  std::expected<std::optional<util::Timestamp>, std::string> optional_time(std::string_view key) const {
    auto text = optional_text(key);
    if (!text) return std::unexpected(text.error());
    if (!text->has_value()) return std::optional<util::Timestamp>();
    auto time = util::parse_rfc3339(**text);
    // The parser's message knows nothing of the document, so the position of this field's value is
    // added to it.
    if (!time) return std::unexpected(at_end(time.error(), util::json_pointer_child("", key)));
    return std::optional<util::Timestamp>(*time);
  }

 private:
  std::string at_end(std::string_view message, const std::string& pointer) const {
    return util::at_position(message, document_.end_of(pointer));
  }
  std::string type_error(std::string_view key, std::string_view expected) const {
    return at_end(fmt::format("invalid type for `{}`, expected {}", key, expected), util::json_pointer_child("", key));
  }

  const util::StrictJsonDocument& document_;
};

// The single place where the fields are put together, used by the three named constructors and by
// from_json.
OAuthCredentials place(std::string access_token, std::optional<std::string> refresh_token, std::string token_type,
                       std::optional<util::Timestamp> expires_at, std::optional<std::string> scope) {
  return OAuthCredentials{std::move(access_token), std::move(refresh_token), std::move(token_type), expires_at,
                          std::move(scope)};
}

// The token of a stored secret that may be either OAuthCredentials JSON or a bare token. An
// entry that opens like a JSON object but does not read is damaged credential JSON: sending it
// whole as a bearer token would leak the refresh token and the rest to the service.
Result<std::string> token_of_secret(const std::string& secret) {
  // JSON is tried first. A bare token such as abc fails to parse, and one such as 12345 parses but
  // is no object; both fail here, do not start with a brace, and are returned as they are.
  auto credentials = OAuthCredentials::from_json(secret);
  if (credentials) return std::move(credentials->access_token);
  if (util::trim_white_space_view(secret).starts_with('{')) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Failed to parse OAuth credentials: {}", credentials.error()));
  }
  // Leading white space is skipped for the brace test alone; the token goes back byte for byte as
  // stored.
  return secret;
}

// Keeps two cases apart: a store that fails passes its own error on, while a store that answers
// without an entry gives the caller's missing_message.
Result<std::string> load_token_of_connection(CredentialStore& store, const std::string& account,
                                             std::string_view missing_message) {
  auto secret = MQ_TRY(store.get_secret(kCredentialService, account));
  if (!secret) return fail(ErrorCode::SecurityViolation, std::string(missing_message));
  return token_of_secret(*secret);
}

}  // namespace

// ---- KeyringCredentialStore -----------------------------------------------------------------

AppError map_keyring_error(std::string_view context, std::string_view error_text) {
  // Plain, case-sensitive substrings, of which one match is enough. "Cannot connect to the Secret
  // Service: timeout" contains "Cannot connect" and so gets the long advice, while "unknown error"
  // matches none and gets the short form. The context is not searched, so its wording cannot
  // trigger a match. Both forms carry the same error code; callers can tell them apart by text
  // alone.
  static constexpr std::array<std::string_view, 9> kUnavailableMarkers = {"dbus",
                                                                          "D-Bus",
                                                                          "org.freedesktop.secrets",
                                                                          "SecretService",
                                                                          "No such interface",
                                                                          "PlatformFailure",
                                                                          "Cannot connect",
                                                                          "GDBus",
                                                                          "g-dbus-error"};
  bool unavailable = false;
  for (const auto marker : kUnavailableMarkers)
    unavailable = unavailable || error_text.find(marker) != std::string_view::npos;
  if (unavailable) {
    return AppError(ErrorCode::SecurityViolation,
                    fmt::format("{}: Linux Secret Service / D-Bus daemon is unavailable. Please ensure a Secret "
                                "Service provider (such as gnome-keyring or ksecretservice) is running. Plaintext "
                                "fallback is forbidden for security. Details: {}",
                                context, error_text));
  }
  return AppError(ErrorCode::SecurityViolation, fmt::format("{}: {}", context, error_text));
}

// An entry with the same attributes in the default collection is replaced, so storing again under
// one service and account updates the secret instead of adding a second one.
VoidResult KeyringCredentialStore::store_secret(std::string_view service, std::string_view account,
                                                std::string_view secret) {
  constexpr std::string_view kContext = "Failed to store credential in keyring";
  auto attributes = MQ_TRY(entry_attributes(service, account));
  auto secret_service = MQ_TRY(open_service("Failed to initialize keyring entry"));
  // The length is passed explicitly because the view need not end in a NUL; libsecret would take a
  // negative length as a request to look for one. The value holds its own copy of the bytes.
  SecretValuePtr value(lib().value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // For display in keyring tools; lookups go by the attributes, so the label may change without
  // losing entries.
  const std::string label = fmt::format("Marrowquill credential ({})", account);
  GError* raw_error = nullptr;
  const gboolean stored =
      lib().service_store_sync(secret_service.get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                               label.c_str(), value.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (!stored) return fail(map_keyring_error(kContext, describe(error.get(), false)));
  return {};
}

// Three outcomes: an error when the service fails, an empty optional when nothing matches, and the
// secret otherwise. A stored empty secret is still a found one.
Result<std::optional<std::string>> KeyringCredentialStore::get_secret(std::string_view service,
                                                                      std::string_view account) {
  constexpr std::string_view kContext = "Failed to retrieve credential from keyring";
  auto attributes = MQ_TRY(entry_attributes(service, account));
  auto secret_service = MQ_TRY(open_service("Failed to initialize keyring entry"));
  GError* raw_error = nullptr;
  SecretValuePtr value(
      lib().service_lookup_sync(secret_service.get(), &kSchema, attributes.get(), nullptr, &raw_error));
  ErrorPtr error(raw_error);
  // Must come before the null test below: a failed lookup returns null as well, and would
  // otherwise pass for an entry that does not exist.
  if (error) return fail(map_keyring_error(kContext, describe(error.get(), false)));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  // The pointer belongs to the value and dies with it, so the bytes are copied out before the
  // function returns. Copying by length keeps any NUL inside the secret.
  const gchar* bytes = lib().value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

VoidResult KeyringCredentialStore::delete_secret(std::string_view service, std::string_view account) {
  constexpr std::string_view kContext = "Failed to delete credential from keyring";
  auto attributes = MQ_TRY(entry_attributes(service, account));
  auto secret_service = MQ_TRY(open_service("Failed to initialize keyring entry"));
  GError* raw_error = nullptr;
  // FALSE without an error means nothing matched, which counts as deleted.
  lib().service_clear_sync(secret_service.get(), &kSchema, attributes.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (error) return fail(map_keyring_error(kContext, describe(error.get(), false)));
  return {};
}

// Connection 42 gives github_token_42. The result is the key under which the token is looked up,
// so a changed prefix would leave existing entries unfound.
std::string github_credential_account(std::string_view connection_id) {
  return fmt::format("github_token_{}", connection_id);
}

// ---- OAuthCredentials ----------------------------------------------------------------------

OAuthCredentials OAuthCredentials::from_code_exchange(std::string access_token,
                                                      std::optional<std::string> refresh_token, std::string token_type,
                                                      std::optional<util::Timestamp> expires_at,
                                                      std::optional<std::string> scope) {
  // All three named constructors produce the same object from the same arguments; the way the
  // tokens were obtained is not recorded in it.
  return place(std::move(access_token), std::move(refresh_token), std::move(token_type), expires_at, std::move(scope));
}

OAuthCredentials OAuthCredentials::from_device_flow(std::string access_token, std::optional<std::string> refresh_token,
                                                    std::string token_type, std::optional<util::Timestamp> expires_at,
                                                    std::optional<std::string> scope) {
  return place(std::move(access_token), std::move(refresh_token), std::move(token_type), expires_at, std::move(scope));
}

OAuthCredentials OAuthCredentials::from_supplied_tokens(std::string access_token,
                                                        std::optional<std::string> refresh_token,
                                                        std::string token_type,
                                                        std::optional<util::Timestamp> expires_at,
                                                        std::optional<std::string> scope) {
  return place(std::move(access_token), std::move(refresh_token), std::move(token_type), expires_at, std::move(scope));
}

// All five keys are written, with null for an absent value, and ordered_json keeps them in the
// order of insertion, so equal credentials give equal text.
std::string OAuthCredentials::serialize() const {
  Json json = Json::object();
  json[std::string(kAccessToken)] = access_token;
  json[std::string(kRefreshToken)] = optional_text(refresh_token);
  json[std::string(kTokenType)] = token_type;
  json[std::string(kExpiresAt)] = expires_at ? Json(util::format_json_time(*expires_at)) : Json(nullptr);
  json[std::string(kScope)] = optional_text(scope);
  // Replacement instead of throwing on invalid UTF-8: a token is opaque text to us.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The inverse of serialize(). Errors are plain text with a position; the callers wrap them into an
// AppError. Fields are checked in a fixed order and the first failure ends the read: with
// accessToken and tokenType both missing, only accessToken is reported.
std::expected<OAuthCredentials, std::string> OAuthCredentials::from_json(std::string_view text) {
  auto document = util::parse_strict_json_document(text);
  if (!document) return std::unexpected(document.error());
  // The reader looks up keys, so any other JSON value, such as a bare number or string, is turned
  // away first with a fitting message.
  if (!document->value.is_object()) {
    return std::unexpected(util::at_position("invalid type: expected struct OAuthCredentials", document->end_of("")));
  }
  const CredentialReader reader(*document);
  auto access_token = reader.required_text(kAccessToken);
  if (!access_token) return std::unexpected(access_token.error());
  auto refresh_token = reader.optional_text(kRefreshToken);
  if (!refresh_token) return std::unexpected(refresh_token.error());
  auto token_type = reader.required_text(kTokenType);
  if (!token_type) return std::unexpected(token_type.error());
  auto expires_at = reader.optional_time(kExpiresAt);
  if (!expires_at) return std::unexpected(expires_at.error());
  auto scope = reader.optional_text(kScope);
  if (!scope) return std::unexpected(scope.error());
  return place(std::move(*access_token), std::move(*refresh_token), std::move(*token_type), *expires_at,
               std::move(*scope));
}

// Turns a token lifetime into an instant; none means the expiry is unknown or cannot be
// represented. A lifetime of 0 gives now itself.
std::optional<util::Timestamp> expiry_after(util::Timestamp now, std::optional<uint64_t> lifetime_seconds) {
  // A now past the limit would make the headroom below negative, and its cast to unsigned would
  // turn that into a huge number that lets any lifetime through.
  if (!lifetime_seconds || now > util::kLatestTimestamp) return std::nullopt;
  // An expiry past the last instant the time forms can hold could be neither stored nor read.
  const auto headroom = std::chrono::duration_cast<std::chrono::seconds>(util::kLatestTimestamp - now);
  // The headroom is rounded down to whole seconds: with 10.5 seconds left, a lifetime of 10 fits
  // and one of 11 gives none. Comparing as unsigned also refuses lifetimes beyond the int64_t
  // range, which keeps the cast below from overflowing.
  if (*lifetime_seconds > static_cast<uint64_t>(headroom.count())) return std::nullopt;
  return now + std::chrono::seconds(static_cast<int64_t>(*lifetime_seconds));
}

// ---- Loading and saving ----------------------------------------------------------------------

VoidResult store_oauth_credentials(CredentialStore& store, std::string_view service, std::string_view account,
                                   const OAuthCredentials& credentials) {
  return store.store_secret(service, account, credentials.serialize());
}

// Stricter than token_of_secret: a bare token is an error here, because the caller wants the whole
// credentials. A missing entry is not an error but an empty optional.
Result<std::optional<OAuthCredentials>> load_oauth_credentials(CredentialStore& store, std::string_view service,
                                                               std::string_view account) {
  auto secret = MQ_TRY(store.get_secret(service, account));
  if (!secret) return std::optional<OAuthCredentials>();
  auto credentials = OAuthCredentials::from_json(*secret);
  if (!credentials) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Failed to parse OAuth credentials: {}", credentials.error()));
  }
  return std::optional<OAuthCredentials>(std::move(*credentials));
}

// Looks under the connection's own account first and under the unscoped account only when that
// entry is absent. A store failure on the first lookup ends the search and does not fall through
// to the second.
Result<std::string> load_github_credentials(std::string_view connection_id, CredentialStore& store) {
  const std::string account = github_credential_account(connection_id);
  auto own_secret = MQ_TRY(store.get_secret(kCredentialService, account));
  if (own_secret) {
    // The connection's own entry decides, in whichever form it holds the token; the older
    // unscoped entry belongs to another credential and must not override it.
    return token_of_secret(*own_secret);
  }
  auto legacy_secret = MQ_TRY(store.get_secret(kCredentialService, kLegacyGitHubAccount));
  if (!legacy_secret) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("No GitHub token found in secure storage for connection '{}'", connection_id));
  }
  // The unscoped entry may also hold either form, and damaged JSON in it is refused in the same
  // way.
  return token_of_secret(*legacy_secret);
}

// Has no unscoped entry to fall back on, unlike the GitHub lookup: without the connection's own
// entry it fails.
Result<std::string> load_google_drive_credentials(std::string_view connection_id, CredentialStore& store) {
  return load_token_of_connection(store, fmt::format("gdrive_token_{}", connection_id),
                                  fmt::format("No Google Drive credentials found for connection '{}'", connection_id));
}

Result<std::string> load_dropbox_credentials(std::string_view connection_id, CredentialStore& store) {
  return load_token_of_connection(
      store, fmt::format("dropbox_token_{}", connection_id),
      fmt::format("No Dropbox credentials found in secure storage for connection '{}'", connection_id));
}

}  // namespace mq::provider
