/*
 * Starts the daemon as a child process, hands it the password over a pipe and polls the bus until
 * that child owns the name; destruction terminates and reaps it.
 */
#include "keyring_daemon.h"

#include "session_bus.h"
#include "support/spawned_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace mq::testing {

KeyringDaemon::KeyringDaemon() {
  using namespace std::chrono_literals;
  // The daemon reads the new login keyring's password from its standard input.
  int password_pipe[2];
  // Close-on-exec keeps a stray copy of the write end out of the child, where it would hold off
  // end of file on its own input.
  if (::pipe2(password_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  try {
    pid_ = spawn_program(
        {.argv = {"gnome-keyring-daemon", "--foreground", "--replace", "--unlock", "--components=secrets"},
         .environment = environment_with({}),
         .stdin_fd = password_pipe[0],
         .output_file = "/dev/null"});
  } catch (...) {
    ::close(password_pipe[0]);
    ::close(password_pipe[1]);
    throw;
  }
  ::close(password_pipe[0]);
  constexpr std::string_view kPassword = "window-test-keyring";
  const bool written =
      ::write(password_pipe[1], kPassword.data(), kPassword.size()) == static_cast<ssize_t>(kPassword.size());
  ::close(password_pipe[1]);
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  // Comparing with the child's pid keeps a daemon still being replaced from passing as ready; a
  // failed write skips the wait.
  while (written && session_bus_name_owner("org.freedesktop.secrets") != pid_) {
    if (std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(20ms);
  }
  // A throwing constructor never reaches the destructor, so the child is ended and reaped here.
  if (!written || session_bus_name_owner("org.freedesktop.secrets") != pid_) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service name");
  }
}

KeyringDaemon::~KeyringDaemon() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace mq::testing
