/*
 * Turns calls on a Dropbox account and its files into HTTP POSTs and their answers into records or
 * coded errors. A call writes its argument as JSON, into the body or into the Dropbox-API-Arg
 * header when the body is file content, and sends it through the shared retry loop; then the final
 * status picks the result. Account and upload calls share one stricter reader of answers, while
 * metadata, delete, listing and download judge the status themselves. The answer_lost mark on an
 * error tells the caller of a write that it may have taken effect. Nothing is kept between calls:
 * URLs, retry count and hooks come from the config.
 */
#include "core/provider/dropbox/client.h"
#include "core/util/ascii.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "core/provider/http/store_error_text.h"
#include "core/provider/push_lock.h"
#include "core/provider/quoted_body.h"
#include "core/provider/traits.h"
#include "core/util/strict_json.h"

namespace mq::provider::dropbox {
namespace {

namespace json = model::json;
using http::HttpRequest;
using http::HttpResponse;

// HTTP header names ignore letter case, so "accept" and "Accept" must match. The cast to unsigned
// char is needed because std::tolower is undefined for negative values, which a plain char can
// hold. Names of different length compare unequal.
bool same_header_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Overwrites the first header of that name where it stands, or appends a new one. This is how the
// download's "Accept: application/octet-stream" takes the place of the shared JSON one instead of
// being sent beside it.
void set_header(http::Headers& headers, std::string_view name, std::string value) {
  for (auto& [existing, existing_value] : headers) {
    if (same_header_name(existing, name)) {
      existing_value = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

// User-Agent, Accept and (for a token that makes a valid header value) Authorization, then
// the request's own headers, which replace shared ones of the same name.
http::Headers api_headers(std::string_view token, const http::Headers& extra) {
  http::Headers headers;
  for (auto& [name, value] : provider_auth_headers(token)) {
    if (same_header_name(name, "Content-Type")) continue;  // each request names its own body
    headers.emplace_back(std::move(name), std::move(value));
  }
  // Accept goes in second place. The min keeps the position valid when the shared list came back
  // empty: begin() + 1 would then lie past the end.
  headers.insert(headers.begin() + std::min<size_t>(1, headers.size()), {"Accept", "application/json"});
  for (const auto& [name, value] : extra) set_header(headers, name, value);
  return headers;
}

using util::contains;

// Tab and the bytes 32 to 126 pass; carriage return, line feed, DEL and bytes from 128 up do not.
// Empty text passes. It guards the argument header going out and the result header coming in.
bool is_visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

// Compact JSON with every object's keys in ascending byte order, as the service's wire form
// has them: the values are built in the order the code reads best, and the sorted JSON type
// (its keys compare as unsigned bytes) writes them sorted at every depth. The strict writer
// refuses text that is not UTF-8 instead of mangling a path.
std::expected<std::string, std::string> write_json(const json::Json& value, bool ascii_only) {
  try {
    const nlohmann::json sorted(value);
    // An indent of -1 writes a single line. The strict handler throws on invalid UTF-8, and the
    // catch below turns that into an error text, so the exception does not reach the callers.
    return sorted.dump(-1, ' ', ascii_only, nlohmann::json::error_handler_t::strict);
  } catch (const json::Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

using Repeatable = std::function<bool(const HttpResponse&)>;

// Sends the request until its answer is final: a repeatable answer is sent again while
// attempts remain, after the current pause (or the answer's Retry-After, when honoured) and
// once the settings' before_repeat agrees. A request that cannot be sent is never repeated.
Result<HttpResponse> send_with_retries(const DropboxConfig& config, const HttpRequest& request,
                                       std::string_view send_failure, bool honour_retry_after,
                                       const Repeatable& repeatable) {
  std::chrono::milliseconds pause = kFirstRetryPause;
  // Attempts count from 0, so max_retries is the number of repeats, not of sends: with 3 there are
  // at most four sends, with pauses of 50, 100 and 200 ms between them.
  for (uint32_t attempt = 0;; ++attempt) {
    auto answer = config.client->send(request);
    if (!answer) {
      // provider_error builds a new error, so the mark has to be copied over by hand. Without it a
      // write whose answer was lost would look like one that never happened.
      AppError failure = provider_error(fmt::format("{}: {}", send_failure, answer.error().message));
      failure.answer_lost = answer.error().answer_lost;
      return fail(std::move(failure));
    }
    // A refusal is returned as a value, also when the attempts have run out. An error from this
    // function therefore means that no answer came or that before_repeat stopped the call; callers
    // must still look at the status.
    if (answer->is_success() || attempt >= config.max_retries || !repeatable(*answer)) return answer;
    std::chrono::milliseconds wait = pause;
    if (honour_retry_after) {
      // A Retry-After that cannot be read falls back to the current pause. The pause doubles below
      // even when the header's wait was used in its place.
      if (const auto header = answer->header("Retry-After")) wait = retry_after_wait(*header).value_or(pause);
    }
    if (config.wait) config.wait(wait);
    // Runs after the wait, right before the request goes out again, so it judges the state as it
    // is then. A push renews its lock here; if the lock is gone, that error ends the call and the
    // write is not repeated.
    if (config.before_repeat) MQ_TRY_VOID(config.before_repeat());
    // Past half of the largest count the doubling would overflow a signed integer, which is
    // undefined, so the pause is set to the maximum instead.
    pause = pause.count() > std::numeric_limits<int64_t>::max() / 2 ? std::chrono::milliseconds::max() : pause * 2;
  }
}

// For a request that only reads: its answer lost, it is a plain failure, since it changed
// nothing (the service takes reads as POSTs too, so the HTTP layer cannot tell them apart).
template <typename Value>
Result<Value> read_only(Result<Value> result) {
  if (!result) result.error().answer_lost = false;
  return result;
}

bool is_rate_limit_or_server_error(int status) {
  return status == 429 || (status >= 500 && status <= 599);
}

// The account and upload requests: besides rate limits and server errors, a 400 that names a
// rate limit is repeated. Answers that end the call by their own rule come first.
bool rich_repeatable(const HttpResponse& answer) {
  // These exits mirror read_rich_answer, which gives the same answers a code of their own. The
  // text test comes before the status test on purpose: a 500 whose body says "not_found" is not
  // repeated and ends as NotFound.
  const int status = answer.status;
  if (status == 401 || status == 404 || status == 409) return false;
  const std::string text = answer.body_text();
  if (contains(text, "not_found")) return false;
  return is_rate_limit_or_server_error(status) ||
         (status == 400 && (contains(text, "too_many_write_operations") || contains(text, "rate_limit")));
}

// Narrower than rich_repeatable: a 400 is repeated for "too_many_write_operations" but not for
// "rate_limit", and the text of a 429 or 5xx is not looked at. 401, 404 and 409 need no exit of
// their own, since they match neither test.
bool plain_repeatable(const HttpResponse& answer) {
  return is_rate_limit_or_server_error(answer.status) ||
         (answer.status == 400 && contains(answer.body_text(), "too_many_write_operations"));
}

// The `retry_after` seconds of the JSON a 429 carries:
// {"error_summary":"too_many_requests/..","error":{"reason":{".tag":"too_many_requests"},"retry_after":300}}.
std::optional<std::string> body_retry_after(const HttpResponse& answer) {
  if (answer.status != 429) return std::nullopt;
  const auto body = util::parse_strict_json(answer.body_text());
  if (!body || !body->is_object()) return std::nullopt;
  const auto error = body->find("error");
  if (error == body->end() || !error->is_object()) return std::nullopt;
  const auto seconds = error->find("retry_after");
  // A negative number, a fraction or a string is refused here, so the conversion below cannot
  // fail. The 300 of the example becomes "300", text as a header would carry it, which is what
  // retry_after_note is given.
  if (seconds == error->end() || !seconds->is_number_unsigned()) return std::nullopt;
  return std::to_string(seconds->get<uint64_t>());
}

// A refused request's error keeps the wait the service named (its Retry-After header, else its
// answer's JSON), so the sentence the user reads can say until when.
AppError answer_error(std::string message, const HttpResponse& answer) {
  auto note = rate_limit_note(answer);
  if (!note) {
    if (const auto seconds = body_retry_after(answer)) note = retry_after_note(*seconds);
  }
  return AppError(ErrorCode::ProviderError, std::move(message), std::move(note));
}

// Maps the final answer of an account or upload request to its record or to one error code. Push
// code branches on these codes: taking the push lock, for one, reads ConflictError from an upload
// as "someone holds it". The order of the tests below is therefore part of the contract.
template <typename Record>
Result<Record> read_rich_answer(const HttpResponse& answer, json::ReadResult<Record> (*reader)(std::string_view)) {
  const std::string text = answer.body_text();
  if (answer.is_success()) {
    auto record = reader(text);
    if (!record) {
      return fail(ErrorCode::SerializationError, fmt::format("Failed to deserialize Dropbox response: {}. Body: {}",
                                                             body_excerpt(record.error()), body_excerpt(text)));
    }
    return std::move(*record);
  }
  const int status = answer.status;
  if (status == 401) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Dropbox authentication token expired or invalid (HTTP 401): {}", body_excerpt(text)));
  }
  // A 409 is kept out of the text search, so one that says "path/not_found" still ends as
  // ConflictError below. The other calls differ: is_missing_entry takes the same answer for an
  // absent entry.
  if (status == 404 || (status != 409 && contains(text, "not_found"))) {
    return fail(ErrorCode::NotFound,
                fmt::format("Dropbox resource not found (HTTP {}): {}", status, body_excerpt(text)));
  }
  if (status == 409) {
    return fail(ErrorCode::ConflictError,
                fmt::format("Dropbox concurrency revision conflict (HTTP 409 Conflict): {}", body_excerpt(text)));
  }
  // What is left includes a 429 or 5xx whose attempts ran out, so this is where the service's wait
  // note matters.
  return fail(answer_error(fmt::format("Dropbox API error (HTTP {}): {}", status, body_excerpt(text)), answer));
}

// The attempt loop of the account and upload requests.
template <typename Record>
Result<Record> execute_dropbox_request(const DropboxConfig& config, HttpRequest request, std::string_view send_failure,
                                       json::ReadResult<Record> (*reader)(std::string_view)) {
  // The true makes the loop honour Retry-After; the calls that use plain_repeatable pass false and
  // keep to the doubling pause.
  auto answer = MQ_TRY(send_with_retries(config, request, send_failure, true, &rich_repeatable));
  if (auto whole = expect_whole_body(answer, send_failure); !whole) {
    // An upload whose answer was cut short may have stored the file all the same (the account
    // read drops the mark again, read_only).
    whole.error().answer_lost = true;
    return fail(std::move(whole).error());
  }
  return read_rich_answer<Record>(answer, reader);
}

// Reads are POSTs here as well. An absent body, as the download passes, is not the same as the
// text "null" of the account call, which is a JSON body for an endpoint that takes no arguments.
HttpRequest post(std::string url, http::Headers headers, std::optional<std::string> body) {
  return HttpRequest{
      .method = http::Method::Post, .url = std::move(url), .headers = std::move(headers), .body = std::move(body)};
}

// Text for a request body may stay UTF-8, so nothing is escaped to ASCII, unlike dropbox_api_arg.
// A path that is not valid UTF-8 fails here, before a request is sent.
Result<std::string> json_payload(const json::Json& value, std::string_view what) {
  auto text = write_json(value, false);
  if (!text)
    return fail(ErrorCode::SerializationError, fmt::format("Failed to serialize {} payload: {}", what, text.error()));
  return std::move(*text);
}

AppError unauthorized(std::string_view text) {
  return AppError(ErrorCode::SecurityViolation,
                  fmt::format("Dropbox token unauthorized (HTTP 401): {}", body_excerpt(text)));
}

// Dropbox reports an absent path as a 409 whose error names "not_found", so the status alone is
// not enough: 409 with "path/not_found/.." is a missing entry, 409 with another error is a
// conflict. Callers must ask this before they treat a 409 as a failure.
bool is_missing_entry(const HttpResponse& answer, const std::string& text) {
  return answer.status == 404 || (answer.status == 409 && contains(text, "not_found"));
}

}  // namespace

// add_only wins over a revision. update("a1") gives {".tag":"update","update":"a1"}: the key
// beside the tag repeats the tag's name, as Dropbox writes a union that carries a value.
json::Json DropboxWriteMode::to_json_value() const {
  if (add_only) return {{".tag", "add"}};
  if (!update_rev) return {{".tag", "overwrite"}};
  return {{".tag", "update"}, {"update", *update_rev}};
}

Result<std::string> dropbox_api_arg(const json::Json& argument) {
  auto text = write_json(argument, true);
  if (!text)
    return fail(ErrorCode::SerializationError, fmt::format("Failed to serialize Dropbox-API-Arg: {}", text.error()));
  // The escaping above leaves only visible ASCII; the check stays as the last guard against a
  // header line break.
  if (!is_visible_ascii(*text)) {
    return fail(provider_error("Invalid Dropbox-API-Arg header value: failed to parse header value"));
  }
  return std::move(*text);
}

// read_only drops the answer_lost mark that execute_dropbox_request sets on an answer cut short,
// since asking for the account changes nothing.
Result<DropboxAccount> dropbox_get_current_account(const DropboxConfig& config, std::string_view token) {
  return read_only(execute_dropbox_request<DropboxAccount>(
      config,
      post(config.api_base_url + "/2/users/get_current_account",
           api_headers(token, {{"Content-Type", "application/json"}}), "null"),
      "Dropbox get_current_account request failed", &DropboxAccount::from_json));
}

// The body is the raw content, so path and mode travel in the header. The result is not wrapped in
// read_only: a lost answer keeps its mark, and the push then reads the file back to learn whether
// the bytes arrived.
Result<DropboxMetadata> dropbox_upload_file(const DropboxConfig& config, std::string_view token, std::string_view path,
                                            std::string_view content, const DropboxWriteMode& mode) {
  // With autorename off, a taken name is refused with a conflict instead of being stored under
  // another name. The push lock relies on this: in "add" mode a second holder must fail, not get a
  // renamed lock file.
  const json::Json argument = {{"path", path},
                               {"mode", mode.to_json_value()},
                               {"autorename", false},
                               {"mute", false},
                               {"strict_conflict", false}};
  auto header = MQ_TRY(dropbox_api_arg(argument));
  return execute_dropbox_request<DropboxMetadata>(
      config,
      post(config.content_base_url + "/2/files/upload",
           api_headers(token, {{"Content-Type", "application/octet-stream"}, {"Dropbox-API-Arg", std::move(header)}}),
           std::string(content)),
      "Dropbox upload_file request failed", &DropboxMetadata::from_json);
}

Result<std::optional<DropboxMetadata>> dropbox_get_metadata(const DropboxConfig& config, std::string_view token,
                                                            std::string_view path) {
  // With include_deleted off, a deleted file answers as not found and so comes back as none, the
  // same as one that never existed.
  const json::Json argument = {{"path", path},
                               {"include_media_info", false},
                               {"include_deleted", false},
                               {"include_has_explicit_shared_members", false}};
  auto body = MQ_TRY(json_payload(argument, "get_metadata"));
  auto answer = MQ_TRY(
      read_only(send_with_retries(config,
                                  post(config.api_base_url + "/2/files/get_metadata",
                                       api_headers(token, {{"Content-Type", "application/json"}}), std::move(body)),
                                  "Dropbox get_metadata request failed", false, &plain_repeatable)));
  MQ_TRY_VOID(expect_whole_body(answer, "Dropbox get_metadata request failed"));
  const std::string text = answer.body_text();
  if (answer.is_success()) {
    auto metadata = DropboxMetadata::from_json(text);
    if (!metadata) {
      return fail(ErrorCode::SerializationError,
                  fmt::format("Failed to parse Dropbox metadata: {}", body_excerpt(metadata.error())));
    }
    return std::optional<DropboxMetadata>(std::move(*metadata));
  }
  // Has to come before the general failure below, or an absent file would reach callers as an
  // error. They use the empty value as a fact: a push reads it as "no manifest yet" or "the
  // deletion went through".
  if (is_missing_entry(answer, text)) return std::optional<DropboxMetadata>();
  if (answer.status == 401) return fail(unauthorized(text));
  return fail(answer_error(fmt::format("Dropbox get_metadata failed (HTTP {}): {}", answer.status, body_excerpt(text)),
                           answer));
}

VoidResult dropbox_delete_file(const DropboxConfig& config, std::string_view token, std::string_view path,
                               const std::optional<std::string>& parent_rev) {
  json::Json argument = {{"path", path}};
  // With a revision the service deletes the file only while it still has that revision; without
  // one it deletes whatever is there. The key is left out rather than sent as null.
  if (parent_rev) argument["parent_rev"] = *parent_rev;
  auto body = MQ_TRY(json_payload(argument, "delete_v2"));
  auto answer =
      MQ_TRY(send_with_retries(config,
                               post(config.api_base_url + "/2/files/delete_v2",
                                    api_headers(token, {{"Content-Type", "application/json"}}), std::move(body)),
                               "Dropbox delete_file request failed", false, &plain_repeatable));
  const std::string text = answer.body_text();
  // Counting an absent entry as success also makes repeats work: if the first attempt deleted the
  // file but answered 500, the second gets a 409 "not_found" and the call still succeeds.
  if (answer.is_success() || is_missing_entry(answer, text)) return {};
  // The "not_found" kind of 409 has already returned above, so this one means that the file is
  // there but may not be deleted as asked, for example because its revision moved on.
  if (answer.status == 409) {
    return fail(ErrorCode::ConflictError,
                fmt::format("Dropbox delete revision conflict (HTTP 409 Conflict): {}", body_excerpt(text)));
  }
  if (answer.status == 401) return fail(unauthorized(text));
  return fail(
      answer_error(fmt::format("Dropbox delete_file failed (HTTP {}): {}", answer.status, body_excerpt(text)), answer));
}

namespace {

// Enough pages for any project folder; a listing that never ends is refused rather than
// followed for ever.
constexpr int kMaxDropboxListingPages = 1000;

// Fetches one page. The first request names a path and later ones a cursor, so endpoint and
// argument must be passed as a matching pair. None means the service found no such entry.
Result<std::optional<DropboxFolderPage>> list_folder_page(const DropboxConfig& config, std::string_view token,
                                                          const std::string& endpoint, const json::Json& argument) {
  auto body = MQ_TRY(json_payload(argument, "list_folder"));
  auto answer = MQ_TRY(read_only(send_with_retries(
      config,
      post(config.api_base_url + endpoint, api_headers(token, {{"Content-Type", "application/json"}}), std::move(body)),
      "Dropbox list_folder request failed", false, &plain_repeatable)));
  MQ_TRY_VOID(expect_whole_body(answer, "Dropbox list_folder request failed"));
  const std::string text = answer.body_text();
  if (answer.is_success()) {
    auto page = DropboxFolderPage::from_json(text);
    if (!page) {
      return fail(ErrorCode::SerializationError,
                  fmt::format("Failed to parse Dropbox folder listing: {}", page.error()));
    }
    return std::optional<DropboxFolderPage>(std::move(*page));
  }
  if (is_missing_entry(answer, text)) return std::optional<DropboxFolderPage>();
  if (answer.status == 401) return fail(unauthorized(text));
  return fail(
      answer_error(fmt::format("Dropbox list_folder failed (HTTP {}): {}", answer.status, body_excerpt(text)), answer));
}

}  // namespace

Result<std::vector<DropboxMetadata>> dropbox_list_files(const DropboxConfig& config, std::string_view token,
                                                        std::string_view path) {
  std::vector<DropboxMetadata> files;
  auto page = MQ_TRY(list_folder_page(config, token, "/2/files/list_folder",
                                      json::Json{{"path", path}, {"recursive", true}, {"include_deleted", false}}));
  // pages counts the pages fetched so far, this one included. A folder that does not exist gives
  // no page, so the loop is skipped and the list stays empty.
  for (int pages = 1; page; ++pages) {
    for (auto& entry : page->entries) {
      if (entry.tag == "file") files.push_back(std::move(entry));
    }
    // The flag decides, not the number of entries: a page without files may still be followed by
    // more.
    if (!page->has_more) break;
    // Tested before the next fetch: a listing that ends on page 1000 is returned, while one that
    // announces page 1001 fails as a whole, and the files gathered so far are not handed out as if
    // complete.
    if (pages >= kMaxDropboxListingPages) return fail(provider_error("Dropbox folder listing does not end"));
    page =
        MQ_TRY(list_folder_page(config, token, "/2/files/list_folder/continue", json::Json{{"cursor", page->cursor}}));
  }
  return files;
}

Result<DropboxDownload> dropbox_download_file(const DropboxConfig& config, std::string_view token,
                                              std::string_view path) {
  auto header = MQ_TRY(dropbox_api_arg(json::Json{{"path", path}}));
  // No body and so no Content-Type: the service refuses a download that names a form body.
  auto answer = MQ_TRY(read_only(send_with_retries(
      config,
      post(config.content_base_url + "/2/files/download",
           api_headers(token, {{"Accept", "application/octet-stream"}, {"Dropbox-API-Arg", std::move(header)}}),
           std::nullopt),
      "Dropbox download_file request failed", false, &plain_repeatable)));
  if (answer.is_success()) {
    // A 200 may still carry a body that was cut off, so the status is not enough. The check is
    // made here rather than by expect_whole_body so that the message names the path.
    if (answer.body_error) {
      return fail(provider_error(
          fmt::format("Dropbox download_file could not read the content of '{}': {}", path, *answer.body_error)));
    }
    // The content is the body, and its metadata comes in a header. A header that is absent, holds
    // other bytes or does not parse leaves the metadata empty without failing the download, so
    // callers must expect a missing revision.
    DropboxMetadata metadata;
    if (const auto result = answer.header("dropbox-api-result"); result && is_visible_ascii(*result)) {
      metadata = DropboxMetadata::from_json(*result).value_or(DropboxMetadata{});
    }
    // Taking over a push lock compares this with the lock file's own service time, so the clock of
    // this device does not enter into it.
    std::optional<util::Timestamp> server_date;
    if (const auto date = answer.header("date")) server_date = parse_http_date(*date);
    return DropboxDownload{std::move(answer.body), std::move(metadata), server_date};
  }
  const std::string text = answer.body_text();
  // Here an absent file is an error of its own code, not an empty value. Taking the push lock
  // depends on it: NotFound means the holder let go in the meantime, and the lock is tried again.
  if (is_missing_entry(answer, text)) {
    return fail(ErrorCode::NotFound, fmt::format("Dropbox file '{}' not found: {}", path, body_excerpt(text)));
  }
  if (answer.status == 401) return fail(unauthorized(text));
  return fail(answer_error(fmt::format("Dropbox download_file failed (HTTP {}): {}", answer.status, body_excerpt(text)),
                           answer));
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // The separator depends on the text so far, which holds at least "=" after the first field,
    // even one with an empty name and value. Encoding before joining keeps a "&" inside a value
    // from starting a new field: ("a", "1&2") gives "a=1%262".
    if (!body.empty()) body.push_back('&');
    body += percent_encode(name);
    body.push_back('=');
    body += percent_encode(value);
  }
  return body;
}

http::Headers token_request_headers() {
  return {{"User-Agent", std::string(kUserAgent)},
          {"Accept", "application/json"},
          {"Content-Type", "application/x-www-form-urlencoded"}};
}

// Read as a record, the empty text of a body cut short would fail as the service's mistake, and
// a failed read on the way to the manifest would pass for a damaged manifest.
VoidResult expect_whole_body(const HttpResponse& answer, std::string_view request_failure) {
  // A refusal passes even when its body is damaged: its status already decides the outcome, and
  // the text serves for the message.
  if (!answer.is_success() || !answer.body_error) return {};
  return fail(
      provider_error(fmt::format("{}: its answer did not arrive whole: {}", request_failure, *answer.body_error)));
}

Result<DropboxTokenResponse> exchange_dropbox_authorization_code(const DropboxConfig& config,
                                                                 std::string_view client_id,
                                                                 const std::optional<std::string>& client_secret,
                                                                 std::string_view code, std::string_view code_verifier,
                                                                 std::string_view redirect_uri) {
  std::vector<std::pair<std::string, std::string>> fields = {{"code", std::string(code)},
                                                             {"grant_type", "authorization_code"},
                                                             {"client_id", std::string(client_id)},
                                                             {"code_verifier", std::string(code_verifier)},
                                                             {"redirect_uri", std::string(redirect_uri)}};
  // A client without a secret leaves the field out and proves itself by code_verifier alone, as
  // PKCE provides.
  if (client_secret) fields.emplace_back("client_secret", *client_secret);
  // Sent directly, not through send_with_retries, because an authorisation code is good for a
  // single use: a repeat after an exchange that went through would be refused.
  auto answer = config.client->send(post(config.token_url, token_request_headers(), form_body(fields)));
  if (!answer) {
    return fail(provider_error(fmt::format("Failed to send Dropbox OAuth token request: {}", answer.error().message)));
  }
  MQ_TRY_VOID(expect_whole_body(*answer, "Failed to send Dropbox OAuth token request"));
  const std::string text = answer->body_text();
  // Bodies from this endpoint can carry tokens, so they go into messages through
  // token_body_excerpt, here and in the parse failure below, not through the plain body_excerpt.
  if (!answer->is_success()) {
    return fail(ErrorCode::SecurityViolation, fmt::format("Dropbox OAuth token exchange failed (HTTP {}): {}",
                                                          answer->status, token_body_excerpt(text)));
  }
  auto token = DropboxTokenResponse::from_json(text);
  if (!token) {
    return fail(ErrorCode::SerializationError, fmt::format("Failed to parse Dropbox OAuth token response: {}. Body: {}",
                                                           body_excerpt(token.error()), token_body_excerpt(text)));
  }
  return std::move(*token);
}

}  // namespace mq::provider::dropbox
