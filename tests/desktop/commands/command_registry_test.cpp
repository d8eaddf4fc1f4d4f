/*
 * Checks how the registry dispatches commands and how payload text is read, with small hand-made
 * handlers. A dispatch test builds its own registry over the fixture's container and worker pool,
 * adds handlers under a mode, then invokes them and compares the answer and where it was given.
 * invoke_and_wait bridges the two modes, so a test reads a worker's answer the same way as one
 * given on its own thread. The payload tests need no registry: they call the parser directly and
 * pin its error texts down to the column.
 */
#include "desktop/commands/command_registry.h"
#include "tests/desktop/commands/command_harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace mq::testing {
namespace {

using cmd::Mode;

// A registry over a real container with hand-made commands, to look at the dispatch alone.
class RegistryTest : public ::testing::Test {
 protected:
  cmd::CommandRegistry make_registry() {
    return cmd::CommandRegistry({fixture_.container(), std::make_shared<cmd::HeadlessShell>()}, workers_.executor());
  }

  ContainerFixture fixture_;
  // Members are destroyed in reverse order, so the pool goes before the container its tasks may
  // still use. More than one thread is needed: the side-by-side test parks one worker until a
  // second task starts.
  cmd::WorkerPool workers_{4};
};

// Answers the thread it ran on, so a test can tell where a command ran.
cmd::Answer answer_thread(cmd::CommandServices&, const cmd::CommandCall&) {
  return cmd::Answer::result(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

TEST_F(RegistryTest, SynchronousCommandsAnswerOnTheCallersThreadAndAsynchronousOnesOnAWorker) {
  auto registry = make_registry();
  ASSERT_TRUE(registry.add("sync_thread", Mode::Synchronous, answer_thread).has_value());
  ASSERT_TRUE(registry.add("async_thread", Mode::Asynchronous, answer_thread).has_value());
  const cmd::Json here = std::hash<std::thread::id>{}(std::this_thread::get_id());

  const Invoked sync = invoke_and_wait(registry, "sync_thread", cmd::Payload::json({}));
  EXPECT_TRUE(sync.answered_at_once);
  EXPECT_EQ(sync.answer.value, here);

  const Invoked async = invoke_and_wait(registry, "async_thread", cmd::Payload::json({}));
  EXPECT_TRUE(async.taken);
  EXPECT_TRUE(async.answer.ok);
  EXPECT_NE(async.answer.value, here);
}

TEST_F(RegistryTest, RefusesASecondRegistrationOfAName) {
  auto registry = make_registry();
  ASSERT_TRUE(registry.add("sync_thread", Mode::Synchronous, answer_thread).has_value());
  // The second attempt asks for the other mode, so mode_of below shows which registration
  // survived.
  const auto again = registry.add("sync_thread", Mode::Asynchronous, answer_thread);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "Command sync_thread is registered twice");
  EXPECT_EQ(registry.mode_of("sync_thread"), Mode::Synchronous);
}

TEST_F(RegistryTest, AStrayExceptionIsAnsweredAsAnInternalErrorWithoutItsText) {
  auto registry = make_registry();
  // The return type is spelled out because a body that only throws would be deduced as void.
  const cmd::Handler throwing = [](cmd::CommandServices&, const cmd::CommandCall&) -> cmd::Answer {
    throw std::runtime_error("secret-token-value");
  };
  ASSERT_TRUE(registry.add("throws_sync", Mode::Synchronous, throwing).has_value());
  ASSERT_TRUE(registry.add("throws_async", Mode::Asynchronous, throwing).has_value());
  for (const std::string name : {"throws_sync", "throws_async"}) {
    const Invoked invoked = invoke_and_wait(registry, name, cmd::Payload::json({}));
    // The whole answer is compared, so exception text in any part of it would fail the test.
    EXPECT_EQ(invoked.answer,
              cmd::Answer::rejection(error_record("INTERNAL_ERROR", "Command " + name + " failed unexpectedly")));
  }
  // A failed invocation leaves the next one untouched.
  ASSERT_TRUE(registry.add("sync_thread", Mode::Synchronous, answer_thread).has_value());
  EXPECT_TRUE(invoke_and_wait(registry, "sync_thread", cmd::Payload::json({})).answer.ok);
}

TEST_F(RegistryTest, TwoInvocationsOfOneAsynchronousCommandRunSideBySide) {
  // The first invocation waits until a second one has started: with serialised tasks it
  // would wait for ever (bounded by the test's deadline).
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  const cmd::Handler rendezvous = [&](cmd::CommandServices&, const cmd::CommandCall&) {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    // wait_for gives up the lock while it waits, which lets the second task in. That one raises
    // started to 2, finds the condition met and answers true at once; if no second task comes, the
    // deadline passes and the answer is false.
    const bool met = changed.wait_for(lock, testing::failure_deadline(), [&] { return started >= 2; });
    return cmd::Answer::result(met);
  };
  auto registry = make_registry();
  ASSERT_TRUE(registry.add("rendezvous", Mode::Asynchronous, rendezvous).has_value());
  // invoke_and_wait blocks its caller, so the first invocation needs a thread of its own for the
  // second to overlap it.
  auto first =
      std::async(std::launch::async, [&] { return invoke_and_wait(registry, "rendezvous", cmd::Payload::json({})); });
  const Invoked second = invoke_and_wait(registry, "rendezvous", cmd::Payload::json({}));
  EXPECT_EQ(second.answer.value, true);
  EXPECT_EQ(first.get().answer.value, true);
}

TEST_F(RegistryTest, HandlersSeeTheCommandNameAndTheCallingWindow) {
  auto registry = make_registry();
  const cmd::Handler echo = [](cmd::CommandServices&, const cmd::CommandCall& call) {
    return cmd::Answer::result({call.args.command(), call.window});
  };
  ASSERT_TRUE(registry.add("echo_call", Mode::Synchronous, echo).has_value());
  ASSERT_TRUE(registry.add("echo_call_later", Mode::Asynchronous, echo).has_value());
  cmd::Answer answer;
  // A synchronous handler has filled answer before invoke returns, so no wait is needed before
  // reading it.
  ASSERT_TRUE(registry.invoke(
      "echo_call", cmd::Payload::json({}), [&](cmd::Answer a) { answer = std::move(a); }, "settings"));
  EXPECT_EQ(answer.value, cmd::Json({"echo_call", "settings"}));
  const Invoked later = invoke_and_wait(registry, "echo_call_later", cmd::Payload::json({}));
  EXPECT_EQ(later.answer.value, cmd::Json({"echo_call_later", "main"}));
}

TEST(PayloadText, ParsesJsonAndRefusesRepeatedDeepOrBrokenText) {
  EXPECT_EQ(cmd::parse_payload(R"({"text":"[[[[{{{{"})").value(), cmd::Json({{"text", "[[[[{{{{"}}));
  // 128 levels are the deepest text accepted; the 129th bracket is refused at its own column.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(cmd::parse_payload(deep_ok).has_value());
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(cmd::parse_payload(too_deep).error(), "recursion limit exceeded at line 1 column 129");
  // Column 14 is the closing quote of the second key: the duplicate is reported once the key has
  // been read.
  EXPECT_EQ(cmd::parse_payload(R"({"id":"a","id":"b"})").error(), "duplicate field `id` at line 1 column 14");
  EXPECT_EQ(cmd::parse_payload(R"({"id":)").error(), "EOF while parsing a value at line 1 column 6");
  EXPECT_EQ(cmd::parse_payload("{} {}").error(), "trailing characters at line 1 column 4");
}

TEST(PayloadText, AnObjectOfTwentyThousandMembersIsReadWhole) {
  // Read member by member into an ordered object, this took seconds and grew with the square
  // of the count; the reader keeps every member once, in order.
  constexpr int kMembers = 20'000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += fmt::format("{}\"k{}\":{}", i == 0 ? "" : ",", i, i);
  text += "}";
  const auto parsed = cmd::parse_payload(text);
  // error() is evaluated only when the assertion fails; on a parsed value it must not be called.
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((*parsed)["k19999"], 19999);
  // A repeated key at the very end is still found.
  text.back() = ',';
  text += "\"k0\":1}";
  // The last three characters are a colon, the 1 and the brace, so size minus 3 is the closing
  // quote of the repeated key.
  EXPECT_EQ(cmd::parse_payload(text).error(), fmt::format("duplicate field `k0` at line 1 column {}", text.size() - 3));
}

}  // namespace
}  // namespace mq::testing
