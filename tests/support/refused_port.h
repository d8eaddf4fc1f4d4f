#pragma once

namespace mq::testing {

// A loopback port that refuses every connection for as long as this lives: bound, never
// listened on. A port merely closed again could be taken by another program's server (a test
// running beside this one) before the connection that is meant to be refused.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace mq::testing
