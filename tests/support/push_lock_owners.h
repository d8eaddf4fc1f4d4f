#pragma once

#include <string>
#include <string_view>

#include "core/provider/push_lock.h"
#include "core/util/running_process.h"

namespace mq::testing {

// Locks of this device that a store's tests put in place: one of a pass of this program (the
// given set of live locks) that no longer runs, and one of another program of this device (the
// app beside the headless runner) that may still be working.
inline provider::PushLockOwner dead_pass_of(std::string_view device, const provider::LivePushLocks& program) {
  return provider::PushLockOwner{std::string(device), "a pass that is gone",
                                 provider::PushLockProgram{util::this_process(), program.instance()}};
}

inline provider::PushLockOwner pass_of_another_program(std::string_view device) {
  return provider::PushLockOwner{std::string(device), "a pass of another program",
                                 provider::PushLockProgram{util::this_process(), "another program's locks"}};
}

}  // namespace mq::testing
