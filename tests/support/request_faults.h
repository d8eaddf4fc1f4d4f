#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

namespace httplib {
struct Response;
}  // namespace httplib

namespace mq::testing {

class AnswerGate;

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
    // Held first (see `hold`), then carried out and answered: a client that gave up meanwhile
    // believes it failed, and the work lands after that.
    LateAnswer,
    // Carried out at once, then no answer while it is held: the client times out on work that
    // was done.
    LostAnswer,
  };
  Kind kind = Kind::None;
  // The Retry-After of a rate-limit answer.
  std::chrono::seconds retry_after{1};
  // How long a late or lost answer is held: longer than the client waits. With a gate, only
  // until a test opens it (and never longer than this).
  std::chrono::milliseconds hold{0};
  std::shared_ptr<AnswerGate> gate{};
};

// Where a late or lost answer waits. A test opens it once the client gave up and whatever it
// wants to happen before the work lands has happened.
class AnswerGate {
 public:
  void open();
  // Waits until the gate is open, for `at_most` at the longest.
  void wait(std::chrono::milliseconds at_most);
  // Requests that reached the gate so far.
  [[nodiscard]] size_t arrived() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  size_t arrived_ = 0;
};

// Waits as a late or lost fault says (its gate, else its hold); returns at once for any other.
// The fakes call it outside their locks, so the rest of the service goes on answering.
void hold_answer(const RequestFault& fault);

// Whether the fault holds its answer (late or lost).
[[nodiscard]] bool holds_answer(const RequestFault& fault);

// Asked once per request; none (an empty function) answers every request plainly.
using RequestFaultSource = std::function<RequestFault()>;

// Faults at random, each request failing with the given chance (the three kinds alike, a rate
// limit asking for one to `longest_wait` seconds), from a seeded generator. With an answer hold,
// late and lost answers held that long join the three. The fakes answer on several threads, so
// it draws under a lock.
class RandomRequestFaults {
 public:
  RandomRequestFaults(uint64_t seed, double chance, std::chrono::seconds longest_wait = std::chrono::seconds(1),
                      std::chrono::milliseconds answer_hold = std::chrono::milliseconds(0))
      : random_(seed), chance_(chance), longest_wait_(longest_wait), answer_hold_(answer_hold) {}

  RequestFault next();
  // Draws from now on as a generator seeded so: a run that starts each of its parts afresh keeps
  // what one part asks from changing the faults of the next.
  void reseed(uint64_t seed);
  // How many requests it failed so far.
  [[nodiscard]] uint64_t failed() const;

 private:
  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  double chance_ = 0;
  std::chrono::seconds longest_wait_{1};
  std::chrono::milliseconds answer_hold_{0};
  uint64_t failed_ = 0;
};

// Replaces a finished answer's body by its first half, sent under the full length, after which
// the connection is closed. An answer without a body is left as it is.
void cut_answer_short(httplib::Response& response);

}  // namespace mq::testing
