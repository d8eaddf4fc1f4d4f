#include "core/service/sync/scheduler_channel.h"

#include "support/result_assertions.h"
#include "support/sync_project.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mq::service {
namespace {

using namespace std::chrono_literals;

TEST(SchedulerChannelTest, DeliversCommandsInOrderAndEndsWhenNoSenderIsLeft) {
  auto [sender, receiver] = make_scheduler_channel();
  {
    const SchedulerSender copy = sender;
    EXPECT_TRUE(copy.send(WakeCommand{}));
    EXPECT_TRUE(sender.send(SetNetworkStateCommand{true}));
  }
  EXPECT_EQ(receiver.receive(), SchedulerCommand(WakeCommand{}));
  EXPECT_EQ(receiver.receive(), SchedulerCommand(SetNetworkStateCommand{true}));
  EXPECT_EQ(receiver.receive_for(10ms).status, SchedulerReceiver::Status::TimedOut);

  // Commands sent before the last sender went are still delivered, then the channel ends.
  EXPECT_TRUE(sender.send(WakeCommand{}));
  { const SchedulerSender gone = std::move(sender); }
  EXPECT_EQ(receiver.receive_for(testing::failure_deadline()).status, SchedulerReceiver::Status::Received);
  EXPECT_EQ(receiver.receive_for(testing::failure_deadline()).status, SchedulerReceiver::Status::Disconnected);
  EXPECT_FALSE(receiver.receive().has_value());
}

TEST(SchedulerChannelTest, WakesAWaitingReceiverFromManyThreads) {
  auto [sender, receiver] = make_scheduler_channel();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([copy = sender] {
      for (int n = 0; n < kPerThread; ++n) copy.send(WakeCommand{});
    });
  }
  { const SchedulerSender last = std::move(sender); }
  int received = 0;
  while (receiver.receive()) ++received;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(received, kThreads * kPerThread);
}

TEST(SchedulerChannelTest, ALastSenderLeavingWakesABlockedReceive) {
  auto [sender, receiver] = make_scheduler_channel();
  // The pause only makes it likely that the receive below already blocks when the sender
  // goes; the outcome must be the same either way, so nothing waits on it.
  std::thread dropper([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    const SchedulerSender gone = std::move(s);
  });
  EXPECT_EQ(receiver.receive_for(testing::failure_deadline()).status, SchedulerReceiver::Status::Disconnected);
  dropper.join();
}

TEST(SchedulerChannelTest, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_scheduler_channel();
  { const SchedulerReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(WakeCommand{}));
  // A copy assigned over another sender keeps the count right: the channel still has one.
  SchedulerSender other = sender;
  other = sender;
  EXPECT_FALSE(other.send(WakeCommand{}));
}

TEST(ContainerNetworkStateTest, SetsTheFlagThenTellsTheLoop) {
  testing::SyncProject project;
  CoreServiceContainer& container = project.container();
  // No loop yet: the flag still changes.
  EXPECT_FALSE(container.scheduler_sender().has_value());
  ASSERT_OK(container.set_network_state(model::NetworkState::Offline));
  EXPECT_EQ(container.get_network_state(), model::NetworkState::Offline);

  auto [sender, receiver] = make_scheduler_channel();
  container.install_scheduler_sender(std::move(sender));
  ASSERT_OK(container.set_network_state(model::NetworkState::Online));
  EXPECT_EQ(container.get_network_state(), model::NetworkState::Online);
  EXPECT_EQ(receiver.receive_for(1s).command, SchedulerCommand(SetNetworkStateCommand{false}));
  // The container keeps its sender, so the loop's channel stays open.
  EXPECT_EQ(receiver.receive_for(10ms).status, SchedulerReceiver::Status::TimedOut);
  EXPECT_TRUE(container.scheduler_sender()->send(WakeCommand{}));
  EXPECT_EQ(receiver.receive_for(1s).command, SchedulerCommand(WakeCommand{}));
}

}  // namespace
}  // namespace mq::service
