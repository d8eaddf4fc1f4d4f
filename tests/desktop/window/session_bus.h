#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>

namespace mq::testing {

// The pid of the process that owns the name on the session bus, if anyone does.
[[nodiscard]] std::optional<pid_t> session_bus_name_owner(const char* name);

// The name the application's running instance owns.
inline constexpr const char* kSingleInstanceName = "dev.pellumbra.marrowquill.SingleInstance";

// Waits until nobody owns the single-instance name: an instance that ended lets it go only when
// the bus has seen its connection close, so a start (or a test taking the name itself) right
// after an earlier one ended could still find it taken. A failure at the failure deadline.
[[nodiscard]] ::testing::AssertionResult wait_for_single_instance_name_free();

}  // namespace mq::testing
