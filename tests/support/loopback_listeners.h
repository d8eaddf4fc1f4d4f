#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mq::testing {

// A socket listening on 127.0.0.1, as the kernel lists it in /proc/net/tcp.
struct LoopbackListener {
  std::string inode;
  int port = 0;
};

// Every socket listening on 127.0.0.1 now, whoever holds it.
[[nodiscard]] std::vector<LoopbackListener> loopback_listeners();

// Whether any process listens on the loopback port.
[[nodiscard]] bool anyone_listens_on(int port);

// The loopback port the process listens on, once it does (the first its sockets list).
[[nodiscard]] std::optional<int> listening_port(pid_t pid);

// Whether the process itself listens on the loopback port. A port a server let go can be
// taken at once by a server of a test running beside this one, so a refused connection is no
// proof that the server let it go; this is.
[[nodiscard]] bool listens_on(pid_t pid, int port);

}  // namespace mq::testing
