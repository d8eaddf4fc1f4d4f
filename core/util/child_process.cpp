#include "core/util/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace mq::util {
namespace {

// The spawn attributes and file actions, released on every way out.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Sockets are not close-on-exec, so every descriptor above the standard streams is closed
  // in the child; a signal the calling thread blocks is unblocked for the program.
  int prepare() {
    if (const int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); rc != 0) return rc;
    sigset_t none;
    sigemptyset(&none);
    if (const int rc = posix_spawnattr_setsigmask(&attributes_, &none); rc != 0) return rc;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

SysResult<void> start_child_process(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  SpawnSettings settings;
  if (const int rc = settings.prepare(); rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, pointers.front(), settings.actions(), settings.attributes(), pointers.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  // The program may run for a long time (an opener can become the browser itself); waiting
  // on its own thread keeps it from staying behind as a zombie without holding the caller.
  std::thread([pid] {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace mq::util
