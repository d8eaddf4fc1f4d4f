#include "support/waiting.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

namespace mq::testing {

namespace {

int read_time_scale() {
  const char* text = std::getenv("MARROWQUILL_TEST_TIME_SCALE");
  if (text == nullptr) return 1;
  const std::string_view value(text);
  int factor = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), factor);
  if (error != std::errc() || end != value.data() + value.size() || factor < 1) return 1;
  return factor;
}

}  // namespace

int time_scale() {
  static const int factor = read_time_scale();
  return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
  return base * time_scale();
}

std::chrono::milliseconds failure_deadline() {
  return scaled(std::chrono::minutes(1));
}

::testing::AssertionResult wait_until(const std::function<bool()>& condition, std::string_view what) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto give_up = started + failure_deadline();
  // Quick at first, for the common case of a condition that holds almost at once, then no
  // busier than needed, so a waiting test leaves the processor to the code it waits for.
  std::chrono::milliseconds pause(1);
  while (!condition()) {
    if (Clock::now() > give_up) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
      return ::testing::AssertionFailure() << "still waiting after " << waited.count() << " s for: " << what;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace mq::testing
