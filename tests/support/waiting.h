#pragma once

// Waiting in tests. Whatever a test waits for (another thread, a child process, the kernel's
// file events, a server), the wait ends as soon as the condition holds; its deadline only
// bounds a failure, so it is far longer than any passing run takes, even on a loaded 2-core
// machine. MARROWQUILL_TEST_TIME_SCALE, a whole number of at least 1, stretches every deadline
// for machines slower still (an unset or unreadable value counts as 1).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace mq::testing {

// The factor read from MARROWQUILL_TEST_TIME_SCALE, once.
[[nodiscard]] int time_scale();

// The duration times the factor.
[[nodiscard]] std::chrono::milliseconds scaled(std::chrono::milliseconds base);

// A minute times the factor: the bound of every wait on a condition variable, a future, a
// child process or a poll, and the time limit handed to code whose time-out the test does
// not check.
[[nodiscard]] std::chrono::milliseconds failure_deadline();

// Tries the condition until it holds, with a short pause between tries; a failure once the
// deadline passed, naming what was awaited:
//   ASSERT_TRUE(testing::wait_until([&] { return queued() == 1; }, "the edit is queued"));
[[nodiscard]] ::testing::AssertionResult wait_until(const std::function<bool()>& condition, std::string_view what);

}  // namespace mq::testing
