/*
 * Carries commands from any number of senders to one receiver through a shared queue guarded by a
 * mutex. Each sender with a state accounts for one in the sender count, which its constructors
 * raise and release lowers; the receiver sets a flag when it goes. Those two tell each end whether
 * the other is still there.
 */
#include "core/service/sync/scheduler_channel.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace mq::service {

namespace detail {

// Counts the live senders (not the handles to the state: the receiver holds one too), so the
// receiver can tell "nobody can ever send again" from "nothing sent yet".
struct SchedulerChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<SchedulerCommand> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

namespace {

void add_sender(detail::SchedulerChannelState& state) {
  const std::lock_guard lock(state.mutex);
  ++state.senders;
}

}  // namespace

SchedulerSender::SchedulerSender(std::shared_ptr<detail::SchedulerChannelState> state) : state_(std::move(state)) {
  add_sender(*state_);
}

SchedulerSender::SchedulerSender(const SchedulerSender& other) : state_(other.state_) {
  if (state_) add_sender(*state_);
}

SchedulerSender& SchedulerSender::operator=(const SchedulerSender& other) {
  if (this != &other) {
    // Counted in before the old handle is let go: with both on one channel, a count of 2 goes to 3
    // and back to 2.
    if (other.state_) add_sender(*other.state_);
    release();
    state_ = other.state_;
  }
  return *this;
}

// The count stays as it is: the new handle takes over the source's share, and the emptied source
// has nothing to count out.
SchedulerSender::SchedulerSender(SchedulerSender&& other) noexcept : state_(std::move(other.state_)) {}

SchedulerSender& SchedulerSender::operator=(SchedulerSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SchedulerSender::~SchedulerSender() {
  release();
}

void SchedulerSender::release() noexcept {
  auto state = std::move(state_);
  if (!state) return;
  bool last = false;
  {
    const std::lock_guard lock(state->mutex);
    last = --state->senders == 0;
  }
  // Only the drop to zero changes what the receiver waits for. The local pointer keeps the state
  // alive for this call even if the receiver has already gone.
  if (last) state->ready.notify_all();
}

bool SchedulerSender::send(SchedulerCommand command) const {
  if (!state_) return false;
  {
    const std::lock_guard lock(state_->mutex);
    // Checked under the lock that the receiver's release holds while it clears the queue, so no
    // command can slip in after the clearing.
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(command);
  }
  state_->ready.notify_one();
  return true;
}

SchedulerReceiver& SchedulerReceiver::operator=(SchedulerReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SchedulerReceiver::~SchedulerReceiver() {
  release();
}

void SchedulerReceiver::release() noexcept {
  auto state = std::move(state_);
  if (!state) return;
  const std::lock_guard lock(state->mutex);
  state->receiver_alive = false;
  state->queue.clear();
}

std::optional<SchedulerCommand> SchedulerReceiver::receive() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  // Empty after the wait means that no sender is left. Commands queued before the last one went
  // are still handed out first.
  if (state_->queue.empty()) return std::nullopt;
  SchedulerCommand command = state_->queue.front();
  state_->queue.pop_front();
  return command;
}

SchedulerReceiver::Outcome SchedulerReceiver::receive_for(std::chrono::milliseconds timeout) {
  if (!state_) return {Status::Disconnected, std::nullopt};
  std::unique_lock lock(state_->mutex);
  const bool woken =
      state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
  // The queue is looked at before the wait's result, so a command wins over both a timeout and a
  // disconnect.
  if (!state_->queue.empty()) {
    SchedulerCommand command = state_->queue.front();
    state_->queue.pop_front();
    return {Status::Received, command};
  }
  // With the queue empty, a true result can only come from a sender count of zero; false means
  // that senders remain and the time ran out.
  return {woken ? Status::Disconnected : Status::TimedOut, std::nullopt};
}

std::optional<SchedulerCommand> SchedulerReceiver::try_receive() {
  if (!state_) return std::nullopt;
  const std::lock_guard lock(state_->mutex);
  // No command here can mean a quiet channel or a closed one; receive_for tells them apart.
  if (state_->queue.empty()) return std::nullopt;
  SchedulerCommand command = state_->queue.front();
  state_->queue.pop_front();
  return command;
}

std::pair<SchedulerSender, SchedulerReceiver> make_scheduler_channel() {
  auto state = std::make_shared<detail::SchedulerChannelState>();
  // Takes a copy of the pointer and counts itself, so the channel starts with one sender; moving
  // it into the pair keeps the count at 1.
  SchedulerSender sender(state);
  return {std::move(sender), SchedulerReceiver(std::move(state))};
}

}  // namespace mq::service
