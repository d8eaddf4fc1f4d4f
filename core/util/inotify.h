#pragma once

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mq::util {

// One record read from an inotify descriptor: the watch it belongs to, its IN_* bits, the
// cookie pairing the two halves of a rename, and the entry name (empty for the watched
// folder itself).
struct InotifyEvent {
  int watch = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
};

// A non-blocking inotify descriptor with a wake-up descriptor beside it, so a thread waiting
// for events can be told to stop. Failures come back as IO_ERROR with the system's text.
class Inotify {
 public:
  [[nodiscard]] static Result<Inotify> create();

  Inotify(Inotify&& other) noexcept;
  Inotify& operator=(Inotify&& other) noexcept;
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;
  ~Inotify();

  // The watch descriptor; adding a folder that is already watched returns its existing one.
  [[nodiscard]] Result<int> add_watch(const std::filesystem::path& path, std::uint32_t mask) const;
  // Removing a watch the kernel already dropped (its folder is gone) is not an error.
  void remove_watch(int watch) const;

  // Waits until events are queued, wake() was called or the timeout passed (a negative one
  // never passes); true when events may be read.
  [[nodiscard]] Result<bool> wait(std::chrono::milliseconds timeout) const;
  // Everything queued now, in kernel order; empty when nothing is waiting. A steady flood is
  // read a bounded share at a time: what is left is read by the next call.
  [[nodiscard]] Result<std::vector<InotifyEvent>> read_available() const;
  // Every record the kernel had queued when the call began, however many, in kernel order
  // (and perhaps some queued meanwhile): reads until those are all taken or nothing is left.
  [[nodiscard]] Result<std::vector<InotifyEvent>> read_queued() const;
  // Makes a current or the next wait() return at once.
  void wake() const;

 private:
  Inotify(int inotify_fd, int wake_fd) : inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}
  void close_all() noexcept;
  // One read into `events`; the bytes taken, 0 when nothing is queued.
  [[nodiscard]] Result<std::size_t> read_once(std::vector<InotifyEvent>& events) const;

  int inotify_fd_ = -1;
  int wake_fd_ = -1;
};

}  // namespace mq::util
