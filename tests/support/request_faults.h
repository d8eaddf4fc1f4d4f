#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>

namespace httplib {
struct Response;
}  // namespace httplib

namespace mq::testing {

// What a loopback fake does with one request besides answering it.
struct RequestFault {
  enum class Kind {
    None,
    // Refused before any work: the service's 500 answer.
    ServerError,
    // Refused before any work: the service's rate-limit answer, asking for this wait.
    RateLimited,
    // Carried out, then the answer stops halfway through its body and the connection closes:
    // the client never learns that the work was done.
    CutAnswer,
  };
  Kind kind = Kind::None;
  // The Retry-After of a rate-limit answer.
  std::chrono::seconds retry_after{1};
};

// Asked once per request; none (an empty function) answers every request plainly.
using RequestFaultSource = std::function<RequestFault()>;

// Faults at random, each request failing with the given chance (the three kinds alike, a rate
// limit asking for one to `longest_wait` seconds), from a seeded generator. The fakes answer on
// several threads, so it draws under a lock.
class RandomRequestFaults {
 public:
  RandomRequestFaults(uint64_t seed, double chance, std::chrono::seconds longest_wait = std::chrono::seconds(1))
      : random_(seed), chance_(chance), longest_wait_(longest_wait) {}

  RequestFault next();
  // How many requests it failed so far.
  [[nodiscard]] uint64_t failed() const;

 private:
  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  double chance_ = 0;
  std::chrono::seconds longest_wait_{1};
  uint64_t failed_ = 0;
};

// Replaces a finished answer's body by its first half, sent under the full length, after which
// the connection is closed. An answer without a body is left as it is.
void cut_answer_short(httplib::Response& response);

}  // namespace mq::testing
