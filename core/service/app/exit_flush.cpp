#include "core/service/app/exit_flush.h"

namespace mq::service {

Result<std::uint64_t> flush_on_exit(CoreServiceContainer& container, std::chrono::milliseconds limit) {
  // A limit too large to add to the clock means no limit.
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  const auto deadline =
      limit >= std::chrono::duration_cast<std::chrono::milliseconds>(room) ? std::chrono::steady_clock::time_point::max()
                                                                           : now + limit;
  auto written = MQ_TRY(container.flush_watcher_events_until(deadline));
  return static_cast<std::uint64_t>(written.size());
}

}  // namespace mq::service
