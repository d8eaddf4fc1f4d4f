#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/provider/client_config.h"
#include "core/provider/google_drive/records.h"
#include "core/provider/google_drive/transport.h"
#include "core/provider/traits.h"
#include "core/result.h"

namespace mq::provider::google_drive {

// The three families of Drive answers: they share the attempt loop but map statuses apart.
enum class DriveCallKind {
  Api,       // JSON answers: about, metadata, listings, folder and file creation, uploads
  Download,  // raw content
  Delete,    // removal; a 404 means the file is already gone
};

// What one answer's status means for the attempt loop.
struct RepeatAttempt {};
struct AcceptAnswer {};
using StatusDecision = std::variant<AcceptAnswer, RepeatAttempt, AppError>;

// The retry table. `body` is the answer's text, decided on whole and quoted in messages as a
// bounded excerpt; `file_id` (as the caller gave it) names the file in the download's 404
// message. A repeatable status on the last attempt is turned into its error by the loop
// (`repeatable_error`).
[[nodiscard]] StatusDecision decide_drive_status(DriveCallKind kind, long status, std::string_view body,
                                                 std::string_view file_id = {});
[[nodiscard]] AppError repeatable_error(DriveCallKind kind, long status, std::string_view body);

// The header set of a Drive request: User-Agent, Accept "application/json", the bearer token
// (when it makes a valid header value) and, for a request with a body, its Content-Type.
[[nodiscard]] HttpHeaders drive_headers(std::string_view access_token,
                                        std::optional<std::string_view> content_type = std::nullopt);

// Sends the request, repeating it after 50, 100, 200 ... ms (config.pause) while the answer is
// a rate limit or a server error and attempts remain (1 + config.max_retries in all). A
// request that cannot be sent is never repeated: PROVIDER_ERROR with `send_failure` (one "{}"
// for the client's text). Returns the accepted answer's body.
[[nodiscard]] Result<std::string> run_drive_attempts(const GoogleDriveConfig& config, const DriveHttpRequest& request,
                                                     DriveCallKind kind, std::string_view send_failure,
                                                     std::string_view file_id = {});

// The MD5 checksum the service names these bytes by (md5Checksum), in lower-case hex.
[[nodiscard]] std::string drive_md5_of(std::string_view bytes);

// SERIALIZATION_ERROR "Failed to deserialize Google Drive response: {reader}. Body: {body}",
// both quoted as bounded excerpts.
[[nodiscard]] AppError deserialize_error(std::string_view reader_error, std::string_view body);

// The attempt loop of every JSON call: the accepted body read as the record, or
// SERIALIZATION_ERROR "Failed to deserialize Google Drive response: {}. Body: {}".
template <typename Record>
[[nodiscard]] Result<Record> execute_drive_request(const GoogleDriveConfig& config, const DriveHttpRequest& request,
                                                   std::string_view send_failure);

// The If-Match value for an expected version: quotes at either end stripped, the rest quoted
// once; none when the value could not be sent as a header.
[[nodiscard]] std::optional<std::string> if_match_value(std::string_view expected_version);

// The single calls of the Drive interface. File ids are percent-encoded into the paths.
[[nodiscard]] Result<DriveAbout> get_drive_about(const GoogleDriveConfig& config, std::string_view token);
[[nodiscard]] Result<DriveFile> create_drive_folder(const GoogleDriveConfig& config, std::string_view token,
                                                    std::string_view name, const std::optional<std::string>& parent_id);
[[nodiscard]] Result<DriveFile> get_drive_file_metadata(const GoogleDriveConfig& config, std::string_view token,
                                                        std::string_view file_id);
[[nodiscard]] Result<DriveFile> update_drive_file_content(const GoogleDriveConfig& config, std::string_view token,
                                                          std::string_view file_id, std::string_view content,
                                                          const std::optional<std::string>& expected_version);
// Moves the file (or folder) from one parent folder into another.
[[nodiscard]] Result<DriveFile> move_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                                std::string_view file_id, std::string_view from_parent,
                                                std::string_view to_parent);
[[nodiscard]] Result<std::string> download_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                                      std::string_view file_id);
// The bytes of the revision a listing or a read of the file named. A download may be served by
// a copy one revision behind, while the file's metadata already names the new one: bytes whose
// checksum is not the one listed are refused (PROVIDER_ERROR), so nothing is judged, planned or
// kept under a revision they are not. A file listed without a checksum is taken as it comes.
[[nodiscard]] Result<std::string> download_drive_revision(const GoogleDriveConfig& config, std::string_view token,
                                                          const DriveFile& listed);
// A new empty file ("text/plain") in the parent folder.
[[nodiscard]] Result<DriveFile> create_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                                  std::string_view name, std::string_view parent_id);
// A new file ("text/plain") in the parent folder that holds the content from its first moment:
// one multipart request carries both its metadata and its bytes.
[[nodiscard]] Result<DriveFile> create_drive_file_with_content(const GoogleDriveConfig& config, std::string_view token,
                                                               std::string_view name, std::string_view parent_id,
                                                               std::string_view content);
// Removes the file; a file that is already gone counts as removed.
[[nodiscard]] VoidResult delete_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                           std::string_view file_id);
// One page of the files matching the query.
struct DriveListQuery {
  std::optional<std::string> query;
  std::optional<std::string> order_by;
  std::optional<std::string> page_token;
  std::optional<uint32_t> page_size;
};
[[nodiscard]] Result<DriveFileList> list_drive_files(const GoogleDriveConfig& config, std::string_view token,
                                                     const DriveListQuery& list);

// One POST of a form to the token service (config.oauth_base_url + "/token"), one attempt.
// The texts: not sent (PROVIDER_ERROR, "{}" the client's text), a status outside 200..299
// (SECURITY_VIOLATION, "{}" status and body), an unreadable answer (SERIALIZATION_ERROR, "{}"
// the reader's text and body). Bodies in messages are bounded excerpts with their token secrets
// redacted.
struct TokenEndpointTexts {
  std::string_view send_failure;
  std::string_view status_failure;
  std::string_view parse_failure;
};
[[nodiscard]] Result<GoogleDriveTokenResponse> post_token_form(const GoogleDriveConfig& config,
                                                               const FormFields& fields,
                                                               const TokenEndpointTexts& texts);

// The authorisation-code exchange of a sign-in (one attempt, no repetition).
[[nodiscard]] Result<GoogleDriveTokenResponse> exchange_google_authorization_code(
    const GoogleDriveConfig& config, std::string_view client_id, const std::optional<std::string>& client_secret,
    std::string_view code, std::string_view code_verifier, std::string_view redirect_uri);

// ---- template definitions --------------------------------------------------------------------

template <typename Record>
Result<Record> execute_drive_request(const GoogleDriveConfig& config, const DriveHttpRequest& request,
                                     std::string_view send_failure) {
  auto body = MQ_TRY(run_drive_attempts(config, request, DriveCallKind::Api, send_failure));
  auto record = parse_json_record<Record>(body);
  if (!record) return fail(deserialize_error(record.error(), body));
  return std::move(*record);
}

}  // namespace mq::provider::google_drive
