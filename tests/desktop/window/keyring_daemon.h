#pragma once

#include <sys/types.h>

namespace mq::testing {

// An unlocked gnome-keyring-daemon (secrets only) on the session bus the application uses,
// for a test that signs in to a store: the application keeps its tokens in the real Secret
// Service. It replaces any daemon the bus started on demand (that one has no unlocked login
// keyring); the keyring's files go under the session's scratch HOME. Ended by its own id.
class KeyringDaemon {
 public:
  // Returns once the daemon serves "org.freedesktop.secrets" (throws when it does not).
  KeyringDaemon();
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace mq::testing
