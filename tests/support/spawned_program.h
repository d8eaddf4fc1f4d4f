#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mq::testing {

// How a program is started from a test.
struct SpawnRequest {
  // argv[0] is looked up on PATH when it has no '/'.
  std::vector<std::string> argv = {};
  // The whole environment the program gets, "NAME=value" entries.
  std::vector<std::string> environment = {};
  // Standard input comes from this descriptor when it is not negative.
  int stdin_fd = -1;
  // Standard output and error both go to this file when set: created, and emptied unless
  // `append_output`.
  std::optional<std::filesystem::path> output_file = std::nullopt;
  bool append_output = false;
  // Standard error goes to this descriptor when it is not negative.
  int stderr_fd = -1;
  // Descriptors the program must not keep (the test's end of a pipe to it).
  std::vector<int> close_fds = {};
  // The program leads a process group of its own, so the test can stop it together with every
  // process it started: kill(-pid, signal).
  bool own_process_group = false;
};

// Starts a program and gives its process id; throws std::runtime_error when it cannot start.
// No code of the test runs in the child between fork and exec: in a copy of a threaded test
// process, a lock another thread held at the fork (the address sanitizer's allocator takes one
// on every allocation) is held there for ever, so a child that allocated before exec could hang
// and never become the program.
pid_t spawn_program(const SpawnRequest& request);

// This process's environment with `entries` ("NAME=value") put in place of those of the same
// names, and added where it has none.
std::vector<std::string> environment_with(const std::vector<std::string>& entries);

}  // namespace mq::testing
