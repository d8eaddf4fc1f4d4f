#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>

namespace mq::desktop::commands {

// The worker threads the asynchronous commands run on. Blocking work (a remote call, a
// chooser waiting for the user) runs here, never on the thread that delivers invocations.
class WorkerPool {
 public:
  // At least four threads, more on a machine with more cores: a sign-in that waits for the
  // browser or an open chooser holds one thread for as long as the user takes.
  [[nodiscard]] static std::size_t default_thread_count();

  explicit WorkerPool(std::size_t threads = default_thread_count()) : pool_(threads) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for every task already posted.
  ~WorkerPool() { pool_.join(); }
  // The same before the pool goes: every task posted has ended (the pool takes no more).
  void wait() { pool_.join(); }

  [[nodiscard]] asio::any_io_executor executor() { return pool_.get_executor(); }

 private:
  asio::thread_pool pool_;
};

}  // namespace mq::desktop::commands
