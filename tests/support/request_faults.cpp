#include "support/request_faults.h"

#include <httplib.h>

#include <algorithm>
#include <string>

namespace mq::testing {

RequestFault RandomRequestFaults::next() {
  std::lock_guard lock(mutex_);
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  if (draw(random_) >= chance_) return {};
  ++failed_;
  std::uniform_int_distribution<int> kind(0, 2);
  switch (kind(random_)) {
    case 0:
      return {RequestFault::Kind::ServerError};
    case 1: {
      std::uniform_int_distribution<int64_t> seconds(1, std::max<int64_t>(1, longest_wait_.count()));
      return {RequestFault::Kind::RateLimited, std::chrono::seconds(seconds(random_))};
    }
    default:
      return {RequestFault::Kind::CutAnswer};
  }
}

uint64_t RandomRequestFaults::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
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
