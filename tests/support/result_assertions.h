#pragma once

#include "core/result.h"

#include <gtest/gtest.h>

namespace mq::model {
// Failures print the whole error record instead of bytes.
inline void PrintTo(const AppError& error, std::ostream* os) {
  *os << error.to_debug_text();
}
}  // namespace mq::model

// Unwraps a Result or fails the test, printing the error.
#define ASSERT_OK(expr)                                                                      \
  ({                                                                                         \
    auto mq_assert_result_ = (expr);                                                         \
    ASSERT_TRUE(mq_assert_result_.has_value()) << mq_assert_result_.error().to_debug_text(); \
    std::move(mq_assert_result_).value();                                                    \
  })

#define EXPECT_OK(expr)                                                                      \
  do {                                                                                       \
    auto mq_expect_result_ = (expr);                                                         \
    EXPECT_TRUE(mq_expect_result_.has_value()) << mq_expect_result_.error().to_debug_text(); \
  } while (false)

// Expects a failed Result with the given code (and, in the _MSG form, exact message).
#define EXPECT_ERROR_CODE(expr, expected_code)                                                               \
  do {                                                                                                       \
    auto mq_expect_result_ = (expr);                                                                         \
    ASSERT_FALSE(mq_expect_result_.has_value()) << "expected an error";                                      \
    EXPECT_EQ(mq_expect_result_.error().code, (expected_code)) << mq_expect_result_.error().to_debug_text(); \
  } while (false)

#define EXPECT_ERROR(expr, expected_code, expected_message)                                                  \
  do {                                                                                                       \
    auto mq_expect_result_ = (expr);                                                                         \
    ASSERT_FALSE(mq_expect_result_.has_value()) << "expected an error";                                      \
    EXPECT_EQ(mq_expect_result_.error().code, (expected_code)) << mq_expect_result_.error().to_debug_text(); \
    EXPECT_EQ(mq_expect_result_.error().message, (expected_message));                                        \
  } while (false)
