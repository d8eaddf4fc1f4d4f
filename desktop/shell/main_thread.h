#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace mq::desktop::shell {

// Queues the job on the GTK main loop. Jobs run in the order they were posted, from
// whichever threads posted them, so a sequence of events stays in order.
void post_to_main(std::function<void()> job);

// True on the thread that runs the GTK main loop.
[[nodiscard]] bool on_main_thread();

// Runs the job on the main loop and waits for its result; runs it at once when already there.
// Never call from the main loop's thread with a job that waits for another thread.
template <typename Job>
auto call_on_main(Job&& job) -> std::invoke_result_t<Job&> {
  using Value = std::invoke_result_t<Job&>;
  if (on_main_thread()) return job();
  auto done = std::make_shared<std::promise<Value>>();
  auto result = done->get_future();
  post_to_main([done, job = std::forward<Job>(job)]() mutable {
    if constexpr (std::is_void_v<Value>) {
      job();
      done->set_value();
    } else {
      done->set_value(job());
    }
  });
  return result.get();
}

}  // namespace mq::desktop::shell
