#pragma once

#include "core/model/result.h"
#include "core/service/core_service_container.h"

#include <chrono>
#include <cstdint>

namespace mq::service {

// The flush run before the application ends or restarts: writes what the change watcher
// collected into the pending-change queue and gives how many pending changes it wrote. It
// keeps to its time limit: it waits for the locks and evaluates changes only until then, and
// gives what was written by that time; the rest stays collected.
[[nodiscard]] Result<std::uint64_t> flush_on_exit(CoreServiceContainer& container, std::chrono::milliseconds limit);

// The limit quitting, restarting and the tray's Quit give the flush.
inline constexpr std::chrono::milliseconds kExitFlushLimit{500};

}  // namespace mq::service
