#pragma once

#include "desktop/commands/command_registry.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/headless_shell.h"
#include "desktop/commands/worker_pool.h"
#include "support/container_fixture.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace mq::desktop::commands {
// Failures print the answer as the page would receive it.
inline void PrintTo(const Answer& answer, std::ostream* os) {
  *os << (answer.ok ? "result " : "rejection ") << answer.value.dump();
}
}  // namespace mq::desktop::commands

namespace mq::testing {

namespace cmd = desktop::commands;

// How one invocation went: whether the registry took it, whether it was answered before
// invoke returned and on the calling thread, and the answer.
struct Invoked {
  bool taken = false;
  bool answered_at_once = false;
  bool answered_on_caller = false;
  cmd::Answer answer;
};

// Sends one invocation and waits for its answer (the deadline only bounds a failure). An invocation the registry does
// not take gets the shell's not-found answer.
inline Invoked invoke_and_wait(const cmd::CommandRegistry& registry, std::string_view name, cmd::Payload payload) {
  auto answered = std::make_shared<std::promise<cmd::Answer>>();
  auto future = answered->get_future();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto on_caller = std::make_shared<std::atomic<bool>>(false);
  Invoked invoked;
  invoked.taken = registry.invoke(
      name, std::move(payload), [answered, calls, on_caller, caller = std::this_thread::get_id()](cmd::Answer answer) {
        on_caller->store(std::this_thread::get_id() == caller);
        if (calls->fetch_add(1) == 0) answered->set_value(std::move(answer));
      });
  if (!invoked.taken) {
    invoked.answer = cmd::unknown_command_answer(name);
    return invoked;
  }
  invoked.answered_at_once = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  if (future.wait_for(failure_deadline()) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << name;
    return invoked;
  }
  invoked.answer = future.get();
  invoked.answered_on_caller = on_caller->load();
  EXPECT_EQ(calls->load(), 1) << name << " was answered more than once";
  return invoked;
}

// The real registry with every command over a container on a fresh database file in a
// scratch folder, with a shell that has no window.
class CommandHarness {
 public:
  CommandHarness()
      : shell_(std::make_shared<cmd::HeadlessShell>()),
        registry_(cmd::CommandServices{fixture_.container(), shell_}, workers_.executor()) {
    const auto registered = cmd::register_commands(registry_);
    EXPECT_TRUE(registered.has_value()) << registered.error().to_debug_text();
  }

  [[nodiscard]] ContainerFixture& fixture() { return fixture_; }
  [[nodiscard]] service::CoreServiceContainer& container() { return fixture_.container(); }
  [[nodiscard]] cmd::HeadlessShell& shell() { return *shell_; }
  [[nodiscard]] const cmd::CommandRegistry& registry() const { return registry_; }

  // The payload travels as text, as from the page: parsed, a non-negative whole number is an
  // unsigned JSON integer and 10.0 stays a floating-point one.
  Invoked invoke(std::string_view name, const cmd::Json& payload = cmd::Json::object()) {
    auto parsed = cmd::parse_payload(payload.dump());
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return invoke_and_wait(registry_, name, cmd::Payload::json(parsed.value_or(nullptr)));
  }
  // The answer alone.
  cmd::Answer call(std::string_view name, const cmd::Json& payload = cmd::Json::object()) {
    return invoke(name, payload).answer;
  }
  // The result of a call that must succeed (null, after a test failure, when it did not).
  cmd::Json result(std::string_view name, const cmd::Json& payload = cmd::Json::object()) {
    const cmd::Answer answer = call(name, payload);
    EXPECT_TRUE(answer.ok) << name << " answered " << answer.value.dump();
    return answer.ok ? answer.value : cmd::Json(nullptr);
  }

 private:
  ContainerFixture fixture_;
  std::shared_ptr<cmd::HeadlessShell> shell_;
  // Declared before the registry and destroyed after it, so every task has ended first.
  cmd::WorkerPool workers_{2};
  cmd::CommandRegistry registry_;
};

// The error record of an AppError as the page receives it.
inline cmd::Json error_record(std::string_view code, std::string_view message) {
  return cmd::Json{{"code", code}, {"message", message}};
}

}  // namespace mq::testing
