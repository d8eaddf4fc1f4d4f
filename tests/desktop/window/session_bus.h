#pragma once

#include <sys/types.h>

#include <optional>

namespace mq::testing {

// The pid of the process that owns the name on the session bus, if anyone does.
[[nodiscard]] std::optional<pid_t> session_bus_name_owner(const char* name);

}  // namespace mq::testing
