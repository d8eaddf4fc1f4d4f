#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mq::util {

// A running program as the system knows it: the boot of the machine it runs on, its process id,
// and when it started, so that a later process given the same id is told apart from it.
struct ProcessIdentity {
  std::string boot_id;  // empty: the system does not say
  int64_t pid = 0;
  uint64_t start_ticks = 0;  // clock ticks since the boot
  bool operator==(const ProcessIdentity&) const = default;
};

// This process, read now: a forked child is another process than its parent.
[[nodiscard]] ProcessIdentity this_process();

enum class ProcessLiveness {
  Running,
  // Provably gone: the same boot of this machine, and no process of that id started then.
  Gone,
  // This machine cannot tell: another boot or another machine, or nothing to read.
  Unknown,
};

[[nodiscard]] ProcessLiveness process_liveness(const ProcessIdentity& process);

// Waits, at most `limit`, until process `pid` has ended: true once it has, or when no such
// process runs; false when it still runs at the limit or the system cannot wait for it. The
// end is seen only once every thread of the process is gone, so whatever it held (its
// descriptors and the file locks on them) has been let go by then.
[[nodiscard]] bool wait_for_process_end(int64_t pid, std::chrono::milliseconds limit);

}  // namespace mq::util
