#include "support/spawned_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace mq::testing {
namespace {

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The file actions and attributes of one start, released on every way out.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  int prepare(const SpawnRequest& request) {
    if (request.own_process_group) {
      if (const int rc = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP); rc != 0) return rc;
      if (const int rc = posix_spawnattr_setpgroup(&attributes_, 0); rc != 0) return rc;
    }
    if (request.stdin_fd >= 0) {
      if (const int rc = posix_spawn_file_actions_adddup2(&actions_, request.stdin_fd, STDIN_FILENO); rc != 0) {
        return rc;
      }
    }
    if (request.output_file) {
      const int mode = O_WRONLY | O_CREAT | (request.append_output ? O_APPEND : O_TRUNC);
      if (const int rc =
              posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, request.output_file->c_str(), mode, 0600);
          rc != 0) {
        return rc;
      }
      if (const int rc = posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO); rc != 0) return rc;
    }
    if (request.stderr_fd >= 0) {
      if (const int rc = posix_spawn_file_actions_adddup2(&actions_, request.stderr_fd, STDERR_FILENO); rc != 0) {
        return rc;
      }
    }
    for (const int fd : request.close_fds) {
      if (const int rc = posix_spawn_file_actions_addclose(&actions_, fd); rc != 0) return rc;
    }
    return 0;
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

pid_t spawn_program(const SpawnRequest& request) {
  if (request.argv.empty()) throw std::runtime_error("no program to start");
  const auto argv = pointers_to(request.argv);
  const auto envp = pointers_to(request.environment);
  SpawnSettings settings;
  int rc = settings.prepare(request);
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawnp(&pid, argv.front(), settings.actions(), settings.attributes(), argv.data(), envp.data());
  if (rc != 0) throw std::runtime_error("could not start " + request.argv.front() + ": " + std::strerror(rc));
  return pid;
}

std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
  std::vector<std::string> environment = entries;
  std::set<std::string_view> replaced;
  for (const auto& entry : entries) replaced.insert(name_of(entry));
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced.contains(name_of(*entry))) environment.emplace_back(*entry);
  }
  return environment;
}

}  // namespace mq::testing
