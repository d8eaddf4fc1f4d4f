/*
 * Pairs a non-blocking inotify descriptor with an eventfd, so that one poll ends on either a file
 * change or a wake-up from another thread. A caller creates the pair, adds watches, waits, and on
 * true drains the records through one of two readers. Both readers build on read_once and differ
 * in when they stop. As neither descriptor blocks, a reader that finds nothing queued returns an
 * empty list instead of waiting. One object owns both descriptors, and a moved-from one holds -1
 * for each.
 */
#include "core/util/inotify.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace mq::util {
namespace {

AppError system_failure(std::string_view what, int error_number) {
  return AppError(ErrorCode::IoError, fmt::format("{}: {}", what, std::generic_category().message(error_number)));
}

// Room for many records per read; the kernel never splits one record across reads.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// A steady flood of changes must not keep one call reading for ever: what is left is read by
// the next call.
constexpr int kMaxReadsPerCall = 16;

}  // namespace

Result<Inotify> Inotify::create() {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return fail(system_failure("inotify_init1", errno));
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    // Saved first, because close may overwrite errno.
    const int error_number = errno;
    ::close(inotify_fd);
    return fail(system_failure("eventfd", error_number));
  }
  return Inotify(inotify_fd, wake_fd);
}

Inotify::Inotify(Inotify&& other) noexcept
    : inotify_fd_(std::exchange(other.inotify_fd_, -1)), wake_fd_(std::exchange(other.wake_fd_, -1)) {}

Inotify& Inotify::operator=(Inotify&& other) noexcept {
  if (this != &other) {
    // The descriptors held so far would leak if they were overwritten unclosed; the check above
    // keeps a self-move from closing the ones it should keep.
    close_all();
    inotify_fd_ = std::exchange(other.inotify_fd_, -1);
    wake_fd_ = std::exchange(other.wake_fd_, -1);
  }
  return *this;
}

Inotify::~Inotify() {
  close_all();
}

void Inotify::close_all() noexcept {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  inotify_fd_ = wake_fd_ = -1;
}

Result<int> Inotify::add_watch(const std::filesystem::path& path, std::uint32_t mask) const {
  const int watch = ::inotify_add_watch(inotify_fd_, path.c_str(), mask);
  if (watch < 0) return fail(system_failure("inotify_add_watch", errno));
  return watch;
}

void Inotify::remove_watch(int watch) const {
  (void)::inotify_rm_watch(inotify_fd_, watch);
}

Result<bool> Inotify::wait(std::chrono::milliseconds timeout) const {
  std::array<pollfd, 2> fds{{{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  if (ready < 0) {
    if (errno == EINTR) return false;
    return fail(system_failure("poll", errno));
  }
  if ((fds[1].revents & POLLIN) != 0) {
    // One read sets the eventfd counter back to zero, so several wakes before it count as one.
    // Left unread, it would make each later poll return at once.
    std::uint64_t count = 0;
    (void)::read(wake_fd_, &count, sizeof count);
  }
  // A wake alone gives false, just as a timeout or a signal does, so the caller has to check its
  // own reason to stop.
  return (fds[0].revents & POLLIN) != 0;
}

Result<std::size_t> Inotify::read_once(std::vector<InotifyEvent>& events) const {
  alignas(inotify_event) std::array<char, kReadBufferBytes> buffer;
  ssize_t count = -1;
  do {
    count = ::read(inotify_fd_, buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    if (errno == EAGAIN) return 0;
    return fail(system_failure("read inotify events", errno));
  }
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(count)) {
    inotify_event header;
    std::memcpy(&header, buffer.data() + offset, sizeof header);
    const char* name = buffer.data() + offset + sizeof(inotify_event);
    // The name is padded with NULs up to header.len.
    events.push_back({header.wd, header.mask, header.cookie, std::string(name, ::strnlen(name, header.len))});
    // The length includes the padding, so the step lands on the next header: a 16-byte header with
    // a len of 16 at offset 0 puts the next record at 32.
    offset += sizeof(inotify_event) + header.len;
  }
  return static_cast<std::size_t>(count);
}

Result<std::vector<InotifyEvent>> Inotify::read_available() const {
  std::vector<InotifyEvent> events;
  for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
    if (MQ_TRY(read_once(events)) == 0) break;
  }
  return events;
}

Result<std::vector<InotifyEvent>> Inotify::read_queued() const {
  // The kernel counts the bytes of whole records waiting; each read takes whole records.
  int queued = 0;
  if (::ioctl(inotify_fd_, FIONREAD, &queued) < 0) return fail(system_failure("count queued inotify events", errno));
  std::vector<InotifyEvent> events;
  // The goal is fixed before the first read, so records that arrive meanwhile cannot keep this
  // loop going.
  for (std::size_t taken = 0; taken < static_cast<std::size_t>(std::max(queued, 0));) {
    const std::size_t count = MQ_TRY(read_once(events));
    if (count == 0) break;
    taken += count;
  }
  return events;
}

void Inotify::wake() const {
  const std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

}  // namespace mq::util
