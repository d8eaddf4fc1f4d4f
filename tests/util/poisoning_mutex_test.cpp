/*
 * Checks that a PoisoningMutex stays usable after a normal release, refuses later locks once an
 * exception has destroyed a holder's guard, and ignores a guard both taken and dropped while
 * another exception is already unwinding.
 */
#include "core/util/poisoning_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace mq::util {
namespace {

TEST(PoisoningMutexTest, AHolderLeavingNormallyKeepsItUsable) {
  PoisoningMutex<int> mutex(1);
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 2;
  }
  auto again = mutex.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 2);
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisoningMutexTest, AHolderLeavingByExceptionPoisonsItForGood) {
  PoisoningMutex<int> mutex(0);
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.is_poisoned());
  // Repeated because a refused lock must not clear the poison for the next attempt.
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(mutex.lock().has_value());
  // A refused lock releases the mutex again: another thread is refused too, not blocked.
  std::thread other([&] { EXPECT_FALSE(mutex.lock().has_value()); });
  other.join();
}

TEST(PoisoningMutexTest, AGuardTakenDuringUnwindingDoesNotPoisonByItself) {
  PoisoningMutex<int> mutex(0);
  struct LocksInDestructor {
    PoisoningMutex<int>* mutex;
    // The exception is in flight both when this guard is taken and when it is dropped, so an
    // active exception alone must not count as the holder failing.
    ~LocksInDestructor() { (void)mutex->lock(); }
  };
  try {
    LocksInDestructor cleanup{&mutex};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
}

}  // namespace
}  // namespace mq::util
