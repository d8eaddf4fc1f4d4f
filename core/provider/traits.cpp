/*
 * Holds the rules stores share: JSON forms of capabilities and health, checks on a push batch, the
 * errors a push ends with, and the sentences a user reads when a store fails. Rate limits take two
 * steps: rate_limit_note turns response headers into a line of text, and in_plain_words later
 * finds such a line in an error's details and works out when the limit ends. in_plain_words takes
 * the time as an argument and logs nothing itself; in_plain_words_now supplies the clock and logs
 * the original error. No mutable state is shared between the functions.
 */
#include "core/provider/traits.h"

#include "core/provider/http/store_error_text.h"
#include "core/provider/push_lock.h"

#include "core/checks/validation.h"
#include "core/logging/logger.h"
#include "core/model/file_error_text.h"
#include "core/model/json_writer.h"
#include "core/util/file_ops.h"
#include "core/util/unicode.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

namespace mq::provider {

ProviderCapabilities hosted_file_store_capabilities() {
  // The values follow the declaration order of the fields: batch commit, history, concurrency
  // token, file watch. Reordering the struct would silently change their meaning, since all four
  // are bool.
  return ProviderCapabilities{false, true, true, false};
}

using model::json::Json;

Json ProviderCapabilities::to_json_value() const {
  Json json = Json::object();
  json["supportsBatchAtomicCommit"] = supports_batch_atomic_commit;
  json["supportsNativeHistory"] = supports_native_history;
  json["supportsConcurrencyToken"] = supports_concurrency_token;
  json["supportsDirectFileWatch"] = supports_direct_file_watch;
  return json;
}

std::string_view to_string(ConnectionHealthState state) {
  switch (state) {
    case ConnectionHealthState::Healthy:
      return "healthy";
    case ConnectionHealthState::Degraded:
      return "degraded";
    case ConnectionHealthState::Disconnected:
      return "disconnected";
    case ConnectionHealthState::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new state lacks a case.
  return "error";
}

Json ConnectionHealth::to_json_value() const {
  Json json = Json::object();
  json["state"] = std::string(to_string(state));
  model::json::put_present(json, "message", message);
  model::json::put_present(json, "latencyMs", latency_ms);
  return json;
}

const std::string& relative_path_of(const RemoteChange& change) {
  // The spelled-out return type keeps this a reference into the change; a deduced one would return
  // a copy. The result is valid only as long as the change itself.
  return std::visit([](const auto& item) -> const std::string& { return item.relative_path; }, change);
}

std::vector<RemoteChange> deletions_for_paths(const std::vector<std::string>& paths) {
  std::vector<RemoteChange> changes;
  changes.reserve(paths.size());
  for (const auto& path : paths) changes.emplace_back(DeleteChange{path, std::nullopt});
  return changes;
}

// Takes two passes, because a deletion may stand before or after its upload in the batch. The
// flags run parallel to the changes: delete "Review.mdc", upload "review.mdc", delete "old.mdc"
// gives true, false, false. A deletion with exactly the upload's spelling is flagged too.
std::vector<bool> deletions_under_uploads(const std::vector<RemoteChange>& changes) {
  std::set<std::string, std::less<>> uploaded;
  for (const auto& change : changes) {
    if (std::holds_alternative<UpsertChange>(change)) uploaded.insert(util::fold_case(relative_path_of(change)));
  }
  std::vector<bool> first(changes.size(), false);
  for (size_t index = 0; index < changes.size(); ++index) {
    first[index] = std::holds_alternative<DeleteChange>(changes[index]) &&
                   uploaded.contains(util::fold_case(relative_path_of(changes[index])));
  }
  return first;
}

AppError provider_error(std::string message) {
  return AppError(ErrorCode::ProviderError, std::move(message));
}

// `why` is set into the middle of the sentence right after the project's name, so it must be a
// verb phrase without a closing full stop.
AppError lost_push_race_error(std::string_view project_key, std::string_view why) {
  return AppError(ErrorCode::StaleRemoteError,
                  fmt::format("The remote manifest of project '{}' {}; synchronise again", project_key, why));
}

VoidResult require_manifest_answer_fits(std::string_view project_key, uint64_t answer_bytes, uint64_t answer_limit) {
  // The limit itself still fits: with a limit of 100 bytes, 100 pass and 101 are refused.
  if (answer_bytes <= answer_limit) return {};
  return fail(provider_error(
      fmt::format("The manifest of project '{}' would be too large for the store to give back ({} bytes, more than the "
                  "{} bytes of an answer it reads): nothing was written. Synchronise fewer files of the project",
                  project_key, answer_bytes, answer_limit)));
}

VoidResult require_batch_manifest_answer_fits(std::string_view project_key, const std::vector<RemoteChange>& changes,
                                              uint64_t answer_limit) {
  for (const auto& change : changes) {
    const auto* upsert = std::get_if<UpsertChange>(&change);
    if (upsert == nullptr) continue;
    // Compared after normalising, so another spelling of the manifest's path cannot slip past the
    // size check. A path that does not validate is passed over here, not reported.
    const auto normalised = checks::validate_relative_path(upsert->relative_path);
    if (!normalised || *normalised != kManifestFileName) continue;
    MQ_TRY_VOID(require_manifest_answer_fits(project_key, upsert->content.size(), answer_limit));
  }
  return {};
}

bool is_in_doubt(const AppError& error) {
  return error.answer_lost;
}

AppError write_in_doubt_error(std::string_view project_key, std::string_view relative_path, const AppError& cause) {
  AppError error(ErrorCode::ProviderError,
                 fmt::format("The store's answer to the write of '{}' of project '{}' was lost, and the write may "
                             "still land; synchronise again later ({})",
                             relative_path, project_key, cause.message));
  // This flag, not the error code, is what is_in_doubt reads; without it the error would count as
  // a plain failure.
  error.answer_lost = true;
  return error;
}

bool is_store_bookkeeping_path(std::string_view relative_path) {
  // These two match as whole paths, so "docs/manifest.json" is a project file. The temporary names
  // below are matched on the last path component, and so at any depth.
  if (relative_path == kManifestFileName || relative_path == kPushLockFileName) return true;
  const auto slash = relative_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  // The temporary files of a write that was killed before its rename.
  return util::is_temp_file_name(name, kStoreTempPrefix);
}

// The answer of a store that does not override this: an error rather than an empty list, which
// would read as a project without files.
Result<std::vector<std::string>> StorageProvider::list_resources(std::string_view) {
  return fail(provider_error("This store cannot list the files it holds"));
}

// The store errors in the user's words (store_error_text.h).
namespace {

// Both prefixes are written by the note functions below and searched for by the readers here, so
// the two sides must keep using the same constants.
constexpr std::string_view kResetNote = "x-ratelimit-reset: ";
constexpr std::string_view kRetryAfterNote = "retry-after: ";
// A limit further off than this is no limit anyone waits for; the sentence then names none.
constexpr std::int64_t kLongestWaitSeconds = 7 * 24 * 3600;

// Empty text, a leading sign other than minus, a negative number and one too large for 64 bits all
// give nothing. Zero is a valid number, so callers test whether a value is present, not whether it
// is nonzero.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop == text.data() || value < 0) return std::nullopt;
  return value;
}

// The text after `note` in the details, up to the end of its line.
std::optional<std::string_view> noted_text(std::string_view details, std::string_view note) {
  const auto at = details.find(note);
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = details.substr(at + note.size());
  return rest.substr(0, rest.find('\n'));
}

std::optional<std::int64_t> noted_number(std::string_view details, std::string_view note) {
  const auto text = noted_text(details, note);
  return text ? whole_number(*text) : std::nullopt;
}

// The store the text names, as the sentence names it.
std::string_view store_named_in(std::string_view text) {
  // Earlier names in the list win when a text holds several. The views returned point at literals,
  // so they outlive the text searched.
  for (const std::string_view store : {"GitHub", "Google Drive", "Dropbox"}) {
    if (text.find(store) != std::string_view::npos) return store;
  }
  if (text.find("Google") != std::string_view::npos) return "Google Drive";
  return "The storage service";
}

// The status of "HTTP 500", "(HTTP 503)" or "HTTP 403 Forbidden" in the text.
std::optional<int> http_status_in(std::string_view text) {
  constexpr std::string_view kHttp = "HTTP ";
  // Goes on to the next "HTTP " when no three digits follow, so a mention without a status does
  // not hide a later one. In "HTTP 403 Forbidden" the digits give 4 * 100 + 0 * 10 + 3 = 403.
  for (auto at = text.find(kHttp); at != std::string_view::npos; at = text.find(kHttp, at + 1)) {
    const auto digits = text.substr(at + kHttp.size(), 3);
    if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
    }
  }
  return std::nullopt;
}

bool names_transport_failure(std::string_view text) {
  return text.starts_with("Failed to reach") || text.starts_with("Failed to send") ||
         text.find("request failed: ") != std::string_view::npos;
}

std::int64_t unix_seconds(util::Timestamp at) {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

// A Retry-After names seconds from now or an HTTP date; both as Unix seconds.
std::optional<std::int64_t> retry_after_end(std::string_view value, util::Timestamp now) {
  if (const auto wait = whole_number(value)) {
    // Checked before the addition, so a huge number cannot overflow the sum.
    if (*wait > kLongestWaitSeconds) return std::nullopt;
    return unix_seconds(now) + *wait;
  }
  if (const auto date = parse_http_date(value)) return unix_seconds(*date);
  return std::nullopt;
}

// When the limit ends, as this machine's time of day, from the details the client kept.
std::optional<std::string> limit_end(std::string_view details, util::Timestamp now) {
  const auto now_seconds = unix_seconds(now);
  // A reset note takes precedence; the retry note is read only when no usable reset number was
  // found. With "retry-after: 120" at 10:00:00 local time, the end is 120 seconds on and the text
  // is "10:02".
  std::optional<std::int64_t> end = noted_number(details, kResetNote);
  if (!end) {
    if (const auto retry = noted_text(details, kRetryAfterNote)) end = retry_after_end(*retry, now);
  }
  // A limit already over, or too far off to wait for, gets no time.
  if (!end || *end <= now_seconds || *end - now_seconds > kLongestWaitSeconds) return std::nullopt;
  const std::time_t when = static_cast<std::time_t>(*end);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return std::nullopt;
  return fmt::format("{:%H:%M}", local);
}

std::string rate_limit_sentence(std::string_view store, const std::optional<std::string>& until) {
  if (until) {
    return fmt::format("{} is limiting requests until {}; nothing was lost, and syncing works again from then.", store,
                       *until);
  }
  return fmt::format("{} is limiting requests for now; nothing was lost, and syncing works again in a few minutes.",
                     store);
}

// Expects a status outside 200 to 299, as in_plain_words ensures: the last sentence calls whatever
// is left a refusal.
std::string status_sentence(std::string_view store, int status) {
  if (status == 401) {
    return fmt::format("{} no longer accepts this sign-in; nothing was lost. Sign in again under Storage.", store);
  }
  if (status == 403) {
    return fmt::format(
        "{} refused access; nothing was lost. Check that the account may write to the chosen repository or folder.",
        store);
  }
  if (status >= 500) {
    return fmt::format("{} had a problem of its own (error {}); nothing was lost, and the next sync tries again.",
                       store, status);
  }
  return fmt::format("{} turned the request down (error {}); nothing was lost. The diagnostics log has the details.",
                     store, status);
}

bool is_rate_limited(std::string_view message, std::string_view details, std::optional<int> status) {
  if (status == 429) return true;
  // A note marks a limit even under status 403, which GitHub also uses for limits; without this
  // the user would be told to check access rights.
  if (details.find(kResetNote) != std::string_view::npos || details.find(kRetryAfterNote) != std::string_view::npos) {
    return true;
  }
  // The search is case-sensitive, so "rateLimitExceeded" does not cover "userRateLimitExceeded",
  // whose R is a capital.
  return message.find("rate limit") != std::string_view::npos ||
         message.find("rateLimitExceeded") != std::string_view::npos ||
         message.find("userRateLimitExceeded") != std::string_view::npos ||
         message.find("too_many_requests") != std::string_view::npos ||
         message.find("too_many_write_operations") != std::string_view::npos;
}

// A store's 2xx answer whose body is not the record asked for (a proxy's or portal's page, a
// body cut by something on the way).
bool is_unreadable_answer(const AppError& error) {
  // The error code decides which wordings count: a provider error must contain the decoding
  // phrase, a serialization error must begin with one of the listed openings.
  const std::string_view message = error.message;
  if (error.code == ErrorCode::ProviderError) return message.find(": error decoding response body: ") != message.npos;
  if (error.code != ErrorCode::SerializationError) return false;
  return message.starts_with("Failed to deserialize ") || message.starts_with("Failed to parse Dropbox") ||
         message.starts_with("Failed to parse Google");
}

// The error's own words, kept in the details of the sentence that replaces them.
std::string raw_error_text(const AppError& error) {
  std::string raw = error.message;
  if (error.details && !error.details->empty()) raw += fmt::format("\n{}", *error.details);
  return raw;
}

}  // namespace

std::optional<std::string> rate_limit_note(const http::HttpResponse& response) {
  // Other statuses yield no note, even if they carry these headers.
  if (response.status != 403 && response.status != 429) return std::nullopt;
  // A reset time counts only once no requests remain. With requests left, or a reset that is no
  // number, retry-after is tried next, and a 403 with neither stays an ordinary refusal.
  if (response.header("x-ratelimit-remaining") == std::optional<std::string_view>("0")) {
    if (const auto reset = response.header("x-ratelimit-reset"); reset && whole_number(*reset)) {
      return fmt::format("{}{}", kResetNote, *reset);
    }
  }
  if (const auto retry = response.header("retry-after"); retry && is_retry_after_value(*retry)) {
    return retry_after_note(*retry);
  }
  return std::nullopt;
}

bool is_retry_after_value(std::string_view value) {
  return whole_number(value).has_value() || parse_http_date(value).has_value();
}

std::string retry_after_note(std::string_view value) {
  return fmt::format("{}{}", kRetryAfterNote, value);
}

AppError in_plain_words(const AppError& error, util::Timestamp now) {
  if (error.code == ErrorCode::IoError) return model::file_error_in_plain_words(error);
  // Tested before the code check below, which would hand serialization errors back unchanged.
  if (is_unreadable_answer(error)) {
    return AppError(error.code,
                    fmt::format("{} answered with something this app cannot read; nothing was lost, and the next sync "
                                "tries again.",
                                store_named_in(error.message)),
                    raw_error_text(error));
  }
  if (error.code != ErrorCode::ProviderError) return error;
  const std::string_view message = error.message;
  const std::string_view details = error.details ? std::string_view(*error.details) : std::string_view();
  const auto status = http_status_in(message);
  const std::string_view store = store_named_in(message);
  std::string sentence;
  // The order matters: a limit often comes with a 403 or 429, which status_sentence would word as
  // refused access or a request turned down.
  if (is_rate_limited(message, details, status)) {
    sentence = rate_limit_sentence(store, limit_end(details, now));
  } else if (names_transport_failure(message)) {
    // The network may well be up (the store dropped the connection, or never answered): the
    // sentence says what is known, not a guess at the cause.
    sentence = fmt::format("{} could not be reached; nothing was lost, and the next sync tries again.", store);
  } else if (status && (*status < 200 || *status > 299)) {
    sentence = status_sentence(store, *status);
  } else {
    // Nothing recognised, so the error keeps its own words, which also tells in_plain_words_now
    // that there is nothing to log.
    return error;
  }
  return AppError(error.code, std::move(sentence), raw_error_text(error));
}

AppError in_plain_words_now(const AppError& error, std::string_view log_target) {
  auto plain = in_plain_words(error, util::now_utc());
  // An unchanged message means no sentence replaced it. Otherwise the original goes to the log,
  // since the user now sees only the plain wording.
  if (plain.message != error.message) {
    const std::string_view kind = error.code == ErrorCode::IoError ? "File system error" : "Store error";
    logging::logger(log_target).warn("{}: {}", kind, error.to_debug_text());
  }
  return plain;
}

}  // namespace mq::provider
