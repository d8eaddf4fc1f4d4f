#include "support/request_faults.h"

#include <httplib.h>

#include <algorithm>
#include <string>
#include <thread>

namespace mq::testing {

RequestFault RandomRequestFaults::next() {
  std::lock_guard lock(mutex_);
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  if (draw(random_) >= chance_) return {};
  ++failed_;
  std::uniform_int_distribution<int> kind(0, answer_hold_.count() > 0 ? 4 : 2);
  switch (kind(random_)) {
    case 3:
      return {RequestFault::Kind::LateAnswer, std::chrono::seconds(1), answer_hold_};
    case 4:
      return {RequestFault::Kind::LostAnswer, std::chrono::seconds(1), answer_hold_};
    case 0:
      return {RequestFault::Kind::ServerError};
    case 1: {
      std::uniform_int_distribution<int64_t> seconds(1, std::max<int64_t>(1, longest_wait_.count()));
      return {RequestFault::Kind::RateLimited, std::chrono::seconds(seconds(random_))};
    }
    case 2:
      return {RequestFault::Kind::CutAnswer};
  }
  return {};
}

void RandomRequestFaults::reseed(uint64_t seed) {
  std::lock_guard lock(mutex_);
  random_.seed(seed);
}

uint64_t RandomRequestFaults::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void AnswerGate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

void AnswerGate::wait(std::chrono::milliseconds at_most) {
  std::unique_lock lock(mutex_);
  ++arrived_;
  opened_.wait_for(lock, at_most, [this] { return open_; });
}

size_t AnswerGate::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

bool holds_answer(const RequestFault& fault) {
  return fault.kind == RequestFault::Kind::LateAnswer || fault.kind == RequestFault::Kind::LostAnswer;
}

void hold_answer(const RequestFault& fault) {
  if (!holds_answer(fault)) return;
  if (fault.gate) return fault.gate->wait(fault.hold);
  // The fault itself is the service being slow: the hold is what the client meets, not a wait
  // of the test's.
  std::this_thread::sleep_for(fault.hold);
}

void cut_answer_short(httplib::Response& response) {
  if (response.body.empty()) return;
  const size_t length = response.body.size();
  const std::string half = response.body.substr(0, length / 2);
  const std::string type = response.get_header_value("Content-Type");
  response.body.clear();
  response.headers.erase("Content-Type");
  response.set_content_provider(length, type.empty() ? "application/octet-stream" : type,
                                [half](size_t, size_t, httplib::DataSink& sink) {
                                  sink.write(half.data(), half.size());
                                  return false;
                                });
}

}  // namespace mq::testing
