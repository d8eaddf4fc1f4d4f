/*
 * The standard lets hardware_concurrency return 0 when it cannot tell; the floor of four covers
 * that.
 */
#include "desktop/commands/worker_pool.h"

#include <algorithm>
#include <thread>

namespace mq::desktop::commands {

std::size_t WorkerPool::default_thread_count() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

}  // namespace mq::desktop::commands
