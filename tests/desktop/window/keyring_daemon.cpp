#include "keyring_daemon.h"

#include "session_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace mq::testing {

KeyringDaemon::KeyringDaemon() {
  using namespace std::chrono_literals;
  // The daemon reads the new login keyring's password from its standard input.
  int password_pipe[2];
  if (::pipe2(password_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, password_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("gnome-keyring-daemon"),
                  const_cast<char*>("--foreground"),
                  const_cast<char*>("--replace"),
                  const_cast<char*>("--unlock"),
                  const_cast<char*>("--components=secrets"),
                  nullptr};
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(password_pipe[0]);
  if (spawned != 0) {
    ::close(password_pipe[1]);
    throw std::runtime_error("could not start gnome-keyring-daemon");
  }
  constexpr std::string_view kPassword = "window-test-keyring";
  const bool written =
      ::write(password_pipe[1], kPassword.data(), kPassword.size()) == static_cast<ssize_t>(kPassword.size());
  ::close(password_pipe[1]);
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (written && session_bus_name_owner("org.freedesktop.secrets") != pid_) {
    if (std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(20ms);
  }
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
