#include "core/util/running_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string_view>

#include "core/util/file_read.h"
#include "core/util/unique_fd.h"

namespace mq::util {
namespace {

// Both files hold one short line; anything longer is not what the kernel writes there.
constexpr size_t kMaxProcLine = 4096;

std::string boot_id_now() {
  auto text = read_file_start("/proc/sys/kernel/random/boot_id", kMaxProcLine);
  if (!text) return {};
  std::string_view id = *text;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.remove_suffix(1);
  return std::string(id);
}

// Field 22 of /proc/<pid>/stat, counted after the command name: the name is put in parentheses
// and may itself hold blanks and parentheses, so the fields start after the last ')'.
std::optional<uint64_t> start_ticks_of(int64_t pid) {
  auto text = read_file_start("/proc/" + std::to_string(pid) + "/stat", kMaxProcLine);
  if (!text) return std::nullopt;
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  // After the name: state (field 3) ... starttime (field 22), the twentieth.
  for (int field = 3; field <= 22; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) {
      uint64_t ticks = 0;
      const auto [stop, error] = std::from_chars(rest.data(), rest.data() + end, ticks);
      if (error != std::errc() || stop != rest.data() + end) return std::nullopt;
      return ticks;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace

ProcessIdentity this_process() {
  const int64_t pid = ::getpid();
  return ProcessIdentity{boot_id_now(), pid, start_ticks_of(pid).value_or(0)};
}

ProcessLiveness process_liveness(const ProcessIdentity& process) {
  const std::string boot = boot_id_now();
  if (boot.empty() || process.boot_id != boot || process.pid <= 0) return ProcessLiveness::Unknown;
  // The signal test sees processes that /proc may hide (another user's, with hidepid).
  if (::kill(static_cast<pid_t>(process.pid), 0) != 0 && errno == ESRCH) return ProcessLiveness::Gone;
  const auto started = start_ticks_of(process.pid);
  if (!started) return ProcessLiveness::Unknown;
  return *started == process.start_ticks ? ProcessLiveness::Running : ProcessLiveness::Gone;
}

bool wait_for_process_end(int64_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return false;
  // A process descriptor names that one process, never a later one given the same id, and
  // reads as ready once it has ended.
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!process.valid()) return errno == ESRCH;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    pollfd ended{process.get(), POLLIN, 0};
    const auto wait = std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX);
    const int ready = ::poll(&ended, 1, static_cast<int>(wait));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace mq::util
