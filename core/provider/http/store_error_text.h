#pragma once

#include "core/app_error.h"
#include "core/provider/http/http_client.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>

// Both are defined beside provider_error, in traits.cpp.
namespace mq::provider {

// The limit an answer names in its headers, as the line a store error keeps in its details:
// "x-ratelimit-reset: 1700000000" (the end of the limit, Unix seconds), "retry-after: 30"
// (seconds from now) or "retry-after: Wed, 21 Oct 2026 07:28:00 GMT" (an HTTP date), each as
// the service sent it. Nothing when the answer names no limit.
[[nodiscard]] std::optional<std::string> rate_limit_note(const http::HttpResponse& response);
// Whether a Retry-After value is one of its two forms: whole seconds or an HTTP date.
[[nodiscard]] bool is_retry_after_value(std::string_view value);
// The details line of a wait a service named elsewhere than its headers (Dropbox's
// `retry_after` in its answer's JSON): "retry-after: 30". The value must pass
// is_retry_after_value.
[[nodiscard]] std::string retry_after_note(std::string_view value);

// A store's error as one sentence a person understands: what happened, that nothing was lost,
// and what to do. The store's own text (its status line, its JSON, the transport's phrase) and
// the earlier details move to the details. An error of the local file system (a full disk, a
// refused permission, ...) is put in words the same way (model::file_error_in_plain_words), so
// that every place the user reads errors gets both. Any other error is returned unchanged.
// `now` turns a "retry-after" into a time of day.
[[nodiscard]] AppError in_plain_words(const AppError& error, util::Timestamp now);
// The same at this moment, for an error about to reach the user; the raw text of an error it
// rewrote also goes to the log of `log_target` (the diagnostics log keeps it).
[[nodiscard]] AppError in_plain_words_now(const AppError& error, std::string_view log_target);

}  // namespace mq::provider
