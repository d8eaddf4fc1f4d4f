#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace mq::service {

// Recompute the sleep and restart the timer (no run by itself).
struct WakeCommand {
  bool operator==(const WakeCommand&) const = default;
};
// The application went offline (true) or back online (false).
struct SetNetworkStateCommand {
  bool offline = false;
  bool operator==(const SetNetworkStateCommand&) const = default;
};
using SchedulerCommand = std::variant<WakeCommand, SetNetworkStateCommand>;

namespace detail {
struct SchedulerChannelState;
}

// A sending end of the scheduler's command queue. Copies are further senders; the queue is
// unbounded, so a send never waits.
class SchedulerSender {
 public:
  SchedulerSender(const SchedulerSender& other);
  SchedulerSender& operator=(const SchedulerSender& other);
  SchedulerSender(SchedulerSender&& other) noexcept;
  SchedulerSender& operator=(SchedulerSender&& other) noexcept;
  ~SchedulerSender();

  // False once the receiving end is gone; the command is then dropped.
  bool send(SchedulerCommand command) const;

 private:
  friend std::pair<SchedulerSender, class SchedulerReceiver> make_scheduler_channel();
  explicit SchedulerSender(std::shared_ptr<detail::SchedulerChannelState> state);
  void release() noexcept;

  std::shared_ptr<detail::SchedulerChannelState> state_;
};

// The one receiving end, for the scheduler loop. It ends (disconnected) once every sender is
// gone and the queue is drained.
class SchedulerReceiver {
 public:
  enum class Status { Received, TimedOut, Disconnected };
  struct Outcome {
    Status status = Status::Disconnected;
    std::optional<SchedulerCommand> command;
  };

  SchedulerReceiver(SchedulerReceiver&& other) noexcept = default;
  SchedulerReceiver& operator=(SchedulerReceiver&& other) noexcept;
  SchedulerReceiver(const SchedulerReceiver&) = delete;
  SchedulerReceiver& operator=(const SchedulerReceiver&) = delete;
  ~SchedulerReceiver();

  // Waits for the next command; none once disconnected.
  [[nodiscard]] std::optional<SchedulerCommand> receive();
  // Waits at most `timeout` for the next command.
  [[nodiscard]] Outcome receive_for(std::chrono::milliseconds timeout);
  // A queued command without waiting, if any.
  [[nodiscard]] std::optional<SchedulerCommand> try_receive();

 private:
  friend std::pair<SchedulerSender, SchedulerReceiver> make_scheduler_channel();
  explicit SchedulerReceiver(std::shared_ptr<detail::SchedulerChannelState> state) : state_(std::move(state)) {}
  void release() noexcept;

  std::shared_ptr<detail::SchedulerChannelState> state_;
};

// A new channel with its first sender and its receiver.
[[nodiscard]] std::pair<SchedulerSender, SchedulerReceiver> make_scheduler_channel();

}  // namespace mq::service
