#pragma once

#include "core/util/file_ops.h"

#include <string>
#include <vector>

namespace mq::util {

// Starts a program of the app's (looked up on PATH when the name has no '/') with exactly the
// given argument vector, never through a shell. The child keeps only the standard streams:
// sockets and files the app holds open (a sign-in's listener, the database) are closed in it,
// so a long-lived child such as a browser or a file manager cannot keep them alive. It starts
// with no signal blocked and is reaped in the background once it exits; its outcome is not
// observed. Fails with the system's error when the program cannot be started.
[[nodiscard]] SysResult<void> start_child_process(const std::vector<std::string>& argv);

}  // namespace mq::util
