#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace mq::util {

struct LockPoisoned {};

// A mutex guarding a value that, unlike std::mutex, remembers a holder that left by an
// exception: from then on every lock() is refused, because the guarded value may be half
// updated. Poisoning is permanent for the life of the mutex.
template <typename T>
class PoisoningMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisoningMutex;
    explicit Guard(PoisoningMutex* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}

    void release() {
      if (owner_ == nullptr) return;
      // Leaving while an exception unwinds through the holder: the value is suspect.
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

    PoisoningMutex* owner_;
    int exceptions_at_entry_;
  };

  PoisoningMutex() = default;
  explicit PoisoningMutex(T value) : value_(std::move(value)) {}
  PoisoningMutex(const PoisoningMutex&) = delete;
  PoisoningMutex& operator=(const PoisoningMutex&) = delete;

  // Blocks until the mutex is free; refused (with the mutex released again) once poisoned.
  [[nodiscard]] std::expected<Guard, LockPoisoned> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::unexpected(LockPoisoned{});
    }
    return Guard(this);
  }

  // As lock(), but gives up at the deadline: nothing when another holder still had it then.
  template <typename Clock, typename Duration>
  [[nodiscard]] std::optional<std::expected<Guard, LockPoisoned>> lock_until(
      const std::chrono::time_point<Clock, Duration>& deadline) {
    if (!mutex_.try_lock_until(deadline)) return std::nullopt;
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::expected<Guard, LockPoisoned>(std::unexpected(LockPoisoned{}));
    }
    return std::expected<Guard, LockPoisoned>(Guard(this));
  }

  [[nodiscard]] bool is_poisoned() const { return poisoned_.load(); }

 private:
  // Timed, so that a caller with a time limit (the exit flush) can give up waiting.
  std::timed_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace mq::util
