#include "core/provider/google_drive/client.h"
#include "core/util/ascii.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>

#include "core/model/json_reader.h"
#include "core/provider/quoted_body.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::provider::google_drive {
namespace {

constexpr std::string_view kFileFields =
    "id,name,parents,mimeType,version,md5Checksum,headRevisionId,createdTime,modifiedTime,size";
constexpr std::string_view kFolderFields = "id,name,parents,mimeType,version,headRevisionId,createdTime,modifiedTime";
constexpr std::string_view kMetadataFields =
    "id,name,parents,mimeType,version,md5Checksum,headRevisionId,modifiedTime,size,trashed";
constexpr std::string_view kListFields =
    "files(id,name,parents,mimeType,version,md5Checksum,headRevisionId,createdTime,modifiedTime,size,trashed),"
    "nextPageToken";
constexpr std::chrono::milliseconds kFirstPause{50};

using util::contains;

// 403 is a rate limit only when the service names one; "quotaExceeded" does not make a
// download or a delete repeat.
bool is_rate_limited_403(DriveCallKind kind, std::string_view body) {
  if (contains(body, "rateLimitExceeded") || contains(body, "userRateLimitExceeded")) return true;
  return kind == DriveCallKind::Api && contains(body, "quotaExceeded");
}

bool is_repeatable(DriveCallKind kind, long status, std::string_view body) {
  if (status == 429 || (status >= 500 && status <= 599)) return true;
  return status == 403 && is_rate_limited_403(kind, body);
}

std::string file_url(const GoogleDriveConfig& config, std::string_view prefix, std::string_view file_id,
                     std::string_view query) {
  return fmt::format("{}{}{}{}", config.api_base_url, prefix, percent_encode(file_id), query);
}

DriveHttpRequest request(http::Method method, std::string url, HttpHeaders headers,
                         std::optional<std::string> body = std::nullopt) {
  return DriveHttpRequest{method, std::move(url), std::move(headers), std::move(body)};
}

// A refusal keeps the limit its answer named, so the sentence the user reads can say until when.
AppError with_limit_note(AppError error, const std::optional<std::string>& note) {
  if (note && !error.details) error.details = note;
  return error;
}

}  // namespace

AppError repeatable_error(DriveCallKind kind, long status, std::string_view body) {
  if (kind == DriveCallKind::Download) {
    return provider_error(fmt::format("Google Drive download failed (HTTP {}): {}", status, body_excerpt(body)));
  }
  if (kind == DriveCallKind::Delete) {
    return provider_error(fmt::format("Google Drive delete failed (HTTP {}): {}", status, body_excerpt(body)));
  }
  return provider_error(fmt::format("Google Drive API error (HTTP {}): {}", status, body_excerpt(body)));
}

StatusDecision decide_drive_status(DriveCallKind kind, long status, std::string_view body, std::string_view file_id) {
  if (status >= 200 && status <= 299) return AcceptAnswer{};
  if (is_repeatable(kind, status, body)) return RepeatAttempt{};
  switch (kind) {
    case DriveCallKind::Api:
      if (status == 401) {
        return AppError(
            ErrorCode::SecurityViolation,
            fmt::format("Google Drive authentication token expired or invalid (HTTP 401): {}", body_excerpt(body)));
      }
      if (status == 404) {
        return AppError(ErrorCode::NotFound,
                        fmt::format("Google Drive resource not found (HTTP 404): {}", body_excerpt(body)));
      }
      if (status == 412) {
        return AppError(ErrorCode::ConflictError,
                        fmt::format("Google Drive concurrency token mismatch (HTTP 412 Precondition Failed): {}",
                                    body_excerpt(body)));
      }
      break;
    case DriveCallKind::Download:
      if (status == 401) {
        return AppError(ErrorCode::SecurityViolation,
                        fmt::format("Google Drive token unauthorized (HTTP 401): {}", body_excerpt(body)));
      }
      if (status == 404) {
        return AppError(ErrorCode::NotFound, fmt::format("Google Drive file '{}' not found (HTTP 404)", file_id));
      }
      break;
    case DriveCallKind::Delete:
      if (status == 404) return AcceptAnswer{};
      if (status == 401) {
        return AppError(ErrorCode::SecurityViolation,
                        fmt::format("Google Drive token unauthorized (HTTP 401): {}", body_excerpt(body)));
      }
      break;
  }
  return repeatable_error(kind, status, body);
}

HttpHeaders drive_headers(std::string_view access_token, std::optional<std::string_view> content_type) {
  HttpHeaders headers;
  for (auto& header : provider_auth_headers(access_token)) {
    if (header.first == "Content-Type" || header.first == "Accept") continue;
    headers.push_back(std::move(header));
    if (headers.back().first == "User-Agent") headers.emplace_back("Accept", "application/json");
  }
  if (content_type) headers.emplace_back("Content-Type", std::string(*content_type));
  return headers;
}

Result<std::string> run_drive_attempts(const GoogleDriveConfig& config, const DriveHttpRequest& request,
                                       DriveCallKind kind, std::string_view send_failure, std::string_view file_id) {
  std::chrono::milliseconds pause = kFirstPause;
  for (uint32_t attempt = 0;; ++attempt) {
    auto response = send_drive_http(config, request);
    // A read whose answer was lost changed nothing: only a write's may still land.
    const bool writes = request.method != http::Method::Get;
    if (!response) {
      AppError failure = provider_error(fmt::format(fmt::runtime(send_failure), response.error().message));
      failure.answer_lost = writes && response.error().answer_lost;
      return fail(std::move(failure));
    }
    const std::string text = util::lossy_utf8(response->body);
    auto decision = decide_drive_status(kind, response->status, text, file_id);
    if (std::holds_alternative<AcceptAnswer>(decision)) {
      // Content that cannot be read whole must not pass for a shorter (or empty) file, nor a
      // JSON answer cut off on its way for a malformed one: read as a record, its empty text
      // would fail as the service's mistake, and a failed read of the manifest's folder or
      // listing would pass for a damaged manifest.
      if (response->body_error) {
        const std::string_view what = kind == DriveCallKind::Download ? "download body" : "answer";
        std::string failure = fmt::format("Failed to read Google Drive {}: {}", what, *response->body_error);
        return fail(writes ? http::answer_lost_error(std::move(failure)) : provider_error(std::move(failure)));
      }
      return std::move(response->body);
    }
    if (auto* error = std::get_if<AppError>(&decision)) {
      return fail(with_limit_note(std::move(*error), response->limit_note));
    }
    if (attempt >= config.max_retries) {
      return fail(with_limit_note(repeatable_error(kind, response->status, text), response->limit_note));
    }
    config.pause(pause);
    pause *= 2;
  }
}

std::string drive_md5_of(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

AppError deserialize_error(std::string_view reader_error, std::string_view body) {
  return AppError(ErrorCode::SerializationError,
                  fmt::format("Failed to deserialize Google Drive response: {}. Body: {}", body_excerpt(reader_error),
                              body_excerpt(util::lossy_utf8(body))));
}

std::optional<std::string> if_match_value(std::string_view expected_version) {
  while (!expected_version.empty() && expected_version.front() == '"') expected_version.remove_prefix(1);
  while (!expected_version.empty() && expected_version.back() == '"') expected_version.remove_suffix(1);
  for (const char c : expected_version) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return std::nullopt;
  }
  return fmt::format("\"{}\"", expected_version);
}

Result<DriveAbout> get_drive_about(const GoogleDriveConfig& config, std::string_view token) {
  return execute_drive_request<DriveAbout>(
      config,
      request(http::Method::Get, config.api_base_url + "/drive/v3/about?fields=user,storageQuota",
              drive_headers(token)),
      "Google Drive about request failed: {}");
}

Result<DriveFile> create_drive_folder(const GoogleDriveConfig& config, std::string_view token, std::string_view name,
                                      const std::optional<std::string>& parent_id) {
  model::json::Json body = {{"name", name}, {"mimeType", "application/vnd.google-apps.folder"}};
  if (parent_id) body["parents"] = model::json::Json::array({*parent_id});
  return execute_drive_request<DriveFile>(
      config,
      request(http::Method::Post, fmt::format("{}/drive/v3/files?fields={}", config.api_base_url, kFolderFields),
              drive_headers(token, "application/json"), model::json::to_compact_text(body)),
      "Google Drive create_folder failed: {}");
}

Result<DriveFile> get_drive_file_metadata(const GoogleDriveConfig& config, std::string_view token,
                                          std::string_view file_id) {
  return execute_drive_request<DriveFile>(
      config,
      request(http::Method::Get,
              file_url(config, "/drive/v3/files/", file_id, fmt::format("?fields={}", kMetadataFields)),
              drive_headers(token)),
      "Google Drive get_file_metadata failed: {}");
}

Result<DriveFile> update_drive_file_content(const GoogleDriveConfig& config, std::string_view token,
                                            std::string_view file_id, std::string_view content,
                                            const std::optional<std::string>& expected_version) {
  HttpHeaders headers = drive_headers(token, "application/octet-stream");
  if (expected_version) {
    if (auto value = if_match_value(*expected_version)) headers.emplace_back("If-Match", std::move(*value));
  }
  return execute_drive_request<DriveFile>(config,
                                          request(http::Method::Patch,
                                                  file_url(config, "/upload/drive/v3/files/", file_id,
                                                           fmt::format("?uploadType=media&fields={}", kFileFields)),
                                                  std::move(headers), std::string(content)),
                                          "Google Drive update_file_content failed: {}");
}

Result<DriveFile> move_drive_file(const GoogleDriveConfig& config, std::string_view token, std::string_view file_id,
                                  std::string_view from_parent, std::string_view to_parent) {
  return execute_drive_request<DriveFile>(
      config,
      request(http::Method::Patch,
              file_url(config, "/drive/v3/files/", file_id,
                       fmt::format("?addParents={}&removeParents={}&fields={}", percent_encode(to_parent),
                                   percent_encode(from_parent), kMetadataFields)),
              drive_headers(token, "application/json"), "{}"),
      "Google Drive move_file failed: {}");
}

Result<std::string> download_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                        std::string_view file_id) {
  return run_drive_attempts(
      config,
      request(http::Method::Get, file_url(config, "/drive/v3/files/", file_id, "?alt=media"), drive_headers(token)),
      DriveCallKind::Download, "Google Drive download request failed: {}", file_id);
}

Result<std::string> download_drive_revision(const GoogleDriveConfig& config, std::string_view token,
                                            const DriveFile& listed) {
  std::string bytes = MQ_TRY(download_drive_file(config, token, listed.id));
  if (!listed.md5_checksum || *listed.md5_checksum == drive_md5_of(bytes)) return bytes;
  return fail(provider_error(fmt::format(
      "Google Drive answered the download of '{}' with other bytes than its revision holds; it is read again later",
      listed.name)));
}

Result<DriveFile> create_drive_file(const GoogleDriveConfig& config, std::string_view token, std::string_view name,
                                    std::string_view parent_id) {
  const model::json::Json body = {
      {"name", name}, {"mimeType", "text/plain"}, {"parents", model::json::Json::array({parent_id})}};
  return execute_drive_request<DriveFile>(
      config,
      request(http::Method::Post, fmt::format("{}/drive/v3/files?fields={}", config.api_base_url, kFileFields),
              drive_headers(token, "application/json"), model::json::to_compact_text(body)),
      "Google Drive create_file failed: {}");
}

Result<DriveFile> create_drive_file_with_content(const GoogleDriveConfig& config, std::string_view token,
                                                 std::string_view name, std::string_view parent_id,
                                                 std::string_view content) {
  const model::json::Json metadata = {
      {"name", name}, {"mimeType", "text/plain"}, {"parents", model::json::Json::array({parent_id})}};
  // A boundary of its own per request, so no content can hold it by chance.
  const std::string boundary = "marrowquill-" + util::new_uuid_v4();
  std::string body = fmt::format("--{}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{}\r\n", boundary,
                                 model::json::to_compact_text(metadata));
  body += fmt::format("--{}\r\nContent-Type: text/plain\r\n\r\n", boundary);
  body += content;
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return execute_drive_request<DriveFile>(
      config,
      request(http::Method::Post,
              fmt::format("{}/upload/drive/v3/files?uploadType=multipart&fields={}", config.api_base_url, kFileFields),
              drive_headers(token, fmt::format("multipart/related; boundary={}", boundary)), std::move(body)),
      "Google Drive create_file failed: {}");
}

VoidResult delete_drive_file(const GoogleDriveConfig& config, std::string_view token, std::string_view file_id) {
  MQ_TRY(run_drive_attempts(
      config, request(http::Method::Delete, file_url(config, "/drive/v3/files/", file_id, ""), drive_headers(token)),
      DriveCallKind::Delete, "Google Drive delete request failed: {}", file_id));
  return {};
}

Result<DriveFileList> list_drive_files(const GoogleDriveConfig& config, std::string_view token,
                                       const DriveListQuery& list) {
  std::string url = fmt::format("{}/drive/v3/files?fields={}&spaces=drive", config.api_base_url, kListFields);
  if (list.query) url += "&q=" + percent_encode(*list.query);
  if (list.order_by) url += "&orderBy=" + percent_encode(*list.order_by);
  if (list.page_token) url += "&pageToken=" + percent_encode(*list.page_token);
  if (list.page_size) url += fmt::format("&pageSize={}", *list.page_size);
  return execute_drive_request<DriveFileList>(config, request(http::Method::Get, std::move(url), drive_headers(token)),
                                              "Google Drive list_files failed: {}");
}

Result<GoogleDriveTokenResponse> post_token_form(const GoogleDriveConfig& config, const FormFields& fields,
                                                 const TokenEndpointTexts& texts) {
  const HttpHeaders headers = {{"User-Agent", "Marrowquill/1.0 (Desktop Context Sync)"},
                               {"Accept", "application/json"},
                               {"Content-Type", "application/x-www-form-urlencoded"}};
  auto response = send_drive_http(
      config, request(http::Method::Post, config.oauth_base_url + "/token", headers, form_body(fields)));
  if (!response) return fail(provider_error(fmt::format(fmt::runtime(texts.send_failure), response.error().message)));
  // Cut off on its way, the answer is a request that failed, not the service's malformed one.
  if (response->body_error && response->status >= 200 && response->status <= 299) {
    return fail(provider_error(fmt::format(fmt::runtime(texts.send_failure),
                                           fmt::format("its answer did not arrive whole: {}", *response->body_error))));
  }
  // The body may echo tokens (a refresh answer that fails to read, an error that quotes the
  // request): they are cleared before the body goes into any message.
  const std::string body = util::lossy_utf8(response->body);
  if (response->status < 200 || response->status > 299) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format(fmt::runtime(texts.status_failure), response->status, token_body_excerpt(body)));
  }
  auto token = GoogleDriveTokenResponse::from_json(body);
  if (!token) {
    return fail(ErrorCode::SerializationError,
                fmt::format(fmt::runtime(texts.parse_failure), body_excerpt(token.error()), token_body_excerpt(body)));
  }
  return std::move(*token);
}

Result<GoogleDriveTokenResponse> exchange_google_authorization_code(
    const GoogleDriveConfig& config, std::string_view client_id, const std::optional<std::string>& client_secret,
    std::string_view code, std::string_view code_verifier, std::string_view redirect_uri) {
  FormFields fields = {{"client_id", std::string(client_id)},
                       {"code", std::string(code)},
                       {"code_verifier", std::string(code_verifier)},
                       {"grant_type", "authorization_code"},
                       {"redirect_uri", std::string(redirect_uri)}};
  if (client_secret) fields.emplace_back("client_secret", *client_secret);
  return post_token_form(
      config, fields,
      {"Failed to send Google OAuth token request: {}", "Google OAuth token exchange failed (HTTP {}): {}",
       "Failed to parse Google OAuth token response: {}. Body: {}"});
}

}  // namespace mq::provider::google_drive
