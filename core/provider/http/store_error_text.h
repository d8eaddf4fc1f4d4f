#pragma once

#include "core/model/app_error.h"
#include "core/provider/http/http_client.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>

// Both are defined beside provider_error, in traits.cpp.
namespace mq::provider {

// The limit an answer names in its headers, as the line a store error keeps in its details:
// "x-ratelimit-reset: 1700000000" (the end of the limit, Unix seconds) or "retry-after: 30"
// (seconds from now). Nothing when the answer names no limit.
[[nodiscard]] std::optional<std::string> rate_limit_note(const http::HttpResponse& response);

// A store's error as one sentence a person understands: what happened, that nothing was lost,
// and what to do. The store's own text (its status line, its JSON, the transport's phrase) and
// the earlier details move to the details. An error that does not come from a store's answer
// or from reaching it is returned unchanged. `now` turns a "retry-after" into a time of day.
[[nodiscard]] model::AppError in_plain_words(const model::AppError& error, util::Timestamp now);

}  // namespace mq::provider
