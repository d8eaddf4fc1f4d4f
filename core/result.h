#pragma once

#include "core/app_error.h"

#include <expected>
#include <utility>

namespace mq {

// Every fallible operation returns its value or exactly one AppError.
template <typename T>
using Result = std::expected<T, AppError>;

using VoidResult = Result<void>;

[[nodiscard]] inline std::unexpected<AppError> fail(AppError error) {
  return std::unexpected<AppError>(std::move(error));
}

[[nodiscard]] inline std::unexpected<AppError> fail(ErrorCode code, std::string message,
                                                    std::optional<std::string> details = std::nullopt) {
  return std::unexpected<AppError>(AppError(code, std::move(message), std::move(details)));
}

}  // namespace mq

// Unwraps a Result inside a function returning a Result: yields the value, or returns the
// error to the caller. g++'s statement expressions make it usable inside expressions.
#define MQ_TRY(expr)                                                                 \
  ({                                                                                 \
    auto mq_try_result_ = (expr);                                                    \
    if (!mq_try_result_.has_value()) {                                               \
      return ::std::unexpected<::mq::AppError>(::std::move(mq_try_result_).error()); \
    }                                                                                \
    ::std::move(mq_try_result_).value();                                             \
  })

// For Result<void> (a statement, not an expression).
#define MQ_TRY_VOID(expr)                                                            \
  do {                                                                               \
    auto mq_try_result_ = (expr);                                                    \
    if (!mq_try_result_.has_value()) {                                               \
      return ::std::unexpected<::mq::AppError>(::std::move(mq_try_result_).error()); \
    }                                                                                \
  } while (false)
