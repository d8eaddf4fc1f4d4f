#include "support/loopback_listeners.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace mq::testing {
namespace {

// The inodes of the sockets the process holds open.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

}  // namespace

std::vector<LoopbackListener> loopback_listeners() {
  std::vector<LoopbackListener> listeners;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    constexpr std::string_view kLoopbackAddress = "0100007F:";
    constexpr std::string_view kListening = "0A";
    if (state != kListening || !local.starts_with(kLoopbackAddress)) continue;
    listeners.push_back({inode, std::stoi(local.substr(kLoopbackAddress.size()), nullptr, 16)});
  }
  return listeners;
}

bool anyone_listens_on(int port) {
  const auto listeners = loopback_listeners();
  return std::ranges::any_of(listeners, [&](const LoopbackListener& listener) { return listener.port == port; });
}

std::optional<int> listening_port(pid_t pid) {
  const auto inodes = socket_inodes(pid);
  if (inodes.empty()) return std::nullopt;
  for (const auto& listener : loopback_listeners()) {
    if (inodes.contains(listener.inode)) return listener.port;
  }
  return std::nullopt;
}

bool listens_on(pid_t pid, int port) {
  const auto inodes = socket_inodes(pid);
  const auto listeners = loopback_listeners();
  return std::ranges::any_of(listeners, [&](const LoopbackListener& listener) {
    return listener.port == port && inodes.contains(listener.inode);
  });
}

}  // namespace mq::testing
