#include "desktop/commands/command_harness.h"
#include "desktop/commands/command_registry.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/headless_shell.h"
#include "desktop/commands/worker_pool.h"
#include "support/container_fixture.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

namespace mq::testing {
namespace {

// A shell whose window operations fail on request and whose choosers answer a fixed path,
// keeping what they were asked.
class ScriptedShell final : public cmd::HeadlessShell {
 public:
  cmd::PortResult show_window(std::string_view label) override { return step("show", label); }
  cmd::PortResult focus_window(std::string_view label) override { return step("focus", label); }
  cmd::PortResult hide_window(std::string_view label) override { return step("hide", label); }

  std::optional<std::string> pick_folder(const cmd::PickerRequest& request) override { return chosen(request); }
  std::optional<std::string> pick_file(const cmd::PickerRequest& request) override { return chosen(request); }
  cmd::PortResult relaunch() override {
    std::lock_guard lock(mutex_);
    steps_.push_back("relaunch");
    return {};
  }

  std::expected<bool, std::string> answer_close_request(std::uint64_t request_id, cmd::CloseAnswer answer) override {
    std::lock_guard lock(mutex_);
    steps_.push_back(fmt::format("answer {} {}", request_id, answer == cmd::CloseAnswer::Hold ? "hold" : "proceed"));
    return request_id == open_close_request_;
  }

  void fail(std::string step) { failing_ = std::move(step); }
  std::uint64_t open_close_request_ = 0;
  void answer(std::optional<std::string> path) { answer_ = std::move(path); }
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  std::vector<cmd::PickerRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  cmd::PortResult step(const std::string& name, std::string_view label) {
    std::lock_guard lock(mutex_);
    steps_.push_back(name + ":" + std::string(label));
    if (name == failing_) return std::unexpected("the window is gone");
    return {};
  }
  std::optional<std::string> chosen(const cmd::PickerRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return answer_;
  }

  std::mutex mutex_;
  std::string failing_;
  std::optional<std::string> answer_;
  std::vector<std::string> steps_;
  std::vector<cmd::PickerRequest> requests_;
};

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest()
      : shell_(std::make_shared<ScriptedShell>()),
        registry_(cmd::CommandServices{fixture_.container(), shell_}, workers_.executor()) {
    EXPECT_TRUE(cmd::register_commands(registry_).has_value());
  }

  cmd::Answer call(std::string_view name, cmd::Json payload = cmd::Json::object()) {
    return invoke_and_wait(registry_, name, cmd::Payload::json(std::move(payload))).answer;
  }

  ContainerFixture fixture_;
  std::shared_ptr<ScriptedShell> shell_;
  cmd::WorkerPool workers_{2};
  cmd::CommandRegistry registry_;
};

TEST_F(WindowCommandsTest, ShowShowsThenFocusesTheCallingWindowAndNamesTheStepThatFailed) {
  EXPECT_EQ(call("show_main_window"), cmd::Answer::result(nullptr));
  EXPECT_EQ(shell_->steps(), (std::vector<std::string>{"show:main", "focus:main"}));

  shell_->fail("show");
  EXPECT_EQ(call("show_main_window"),
            cmd::Answer::rejection(error_record("INTERNAL_ERROR", "Failed to show window: the window is gone")));
  EXPECT_EQ(shell_->steps().back(), "show:main") << "no focus after a failed show";

  shell_->fail("focus");
  EXPECT_EQ(call("show_main_window"),
            cmd::Answer::rejection(error_record("INTERNAL_ERROR", "Failed to focus window: the window is gone")));
  shell_->fail("hide");
  EXPECT_EQ(call("hide_main_window"),
            cmd::Answer::rejection(error_record("INTERNAL_ERROR", "Failed to hide window: the window is gone")));
}

TEST_F(WindowCommandsTest, ChoosersStartWhereTheDefaultPathSays) {
  const auto folder = fixture_.dir().path() / "work";
  std::filesystem::create_directories(folder);
  const auto file = fixture_.dir().write("work/AGENTS.md", "x");
  const std::string missing = (fixture_.dir().path() / "nowhere").string();
  struct Case {
    const char* command;
    cmd::Json args;
    const char* title;
    std::optional<std::string> start;
  };
  const Case cases[] = {
      {"pick_project_directory", {{"defaultPath", folder.string()}}, "Select Project Directory", folder.string()},
      {"pick_project_directory", {{"defaultPath", file.string()}}, "Select Project Directory", file.string()},
      {"pick_project_directory", {{"defaultPath", missing}}, "Select Project Directory", std::nullopt},
      {"pick_project_directory", {{"defaultPath", nullptr}}, "Select Project Directory", std::nullopt},
      {"pick_project_file", {{"defaultPath", folder.string()}}, "Select Context File", folder.string()},
      {"pick_project_file", {{"defaultPath", file.string()}}, "Select Context File", folder.string()},
      {"pick_project_file", {{"defaultPath", missing}}, "Select Context File", std::nullopt},
      {"pick_project_file", cmd::Json::object(), "Select Context File", std::nullopt},
  };
  shell_->answer("/chosen/path");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(call(c.command, c.args), cmd::Answer::result("/chosen/path"));
    const auto request = shell_->requests().back();
    EXPECT_EQ(request.title, c.title);
    EXPECT_EQ(request.start_folder, c.start);
  }
  shell_->answer(std::nullopt);
  EXPECT_EQ(call("pick_project_file"), cmd::Answer::result(nullptr)) << "a cancelled chooser answers null";
  EXPECT_FALSE(call("pick_project_directory", cmd::Json{{"defaultPath", 5}}).ok);
}

TEST_F(WindowCommandsTest, FlushOnExitWritesTheCollectedChangesAndRefusesBadLimits) {
  const auto folder = fixture_.dir().path() / "project";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(fixture_.container().register_project(folder.string(), std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(call("flush_on_exit"), cmd::Answer::result(0));
  EXPECT_EQ(call("flush_on_exit", cmd::Json{{"timeoutMillis", 0u}}), cmd::Answer::result(0));
  fixture_.dir().write("project/AGENTS.md", "edited");
  cmd::Answer answer = call("flush_on_exit", cmd::Json{{"timeoutMillis", 18446744073709551615ull}});
  ASSERT_TRUE(wait_until(
      [&] {
        if (answer != cmd::Answer::result(0)) return true;
        answer = call("flush_on_exit", cmd::Json{{"timeoutMillis", nullptr}});
        return false;
      },
      "the flush writes the edit"));
  EXPECT_EQ(answer, cmd::Answer::result(1));
  for (const cmd::Json& bad : {cmd::Json(-1), cmd::Json(2.5), cmd::Json("10")}) {
    const auto refused = call("flush_on_exit", cmd::Json{{"timeoutMillis", bad}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.is_string()) << refused.value.dump();
  }
}

TEST_F(WindowCommandsTest, QuitAndRelaunchFlushFirstAndGoOnWhenTheFlushFails) {
  EXPECT_EQ(call("quit_app"), cmd::Answer::result(nullptr));
  EXPECT_EQ(shell_->exit_requests(), (std::vector<int>{0}));
  fixture_.poison_database_lock();
  EXPECT_EQ(call("quit_app"), cmd::Answer::result(nullptr));
  EXPECT_EQ(shell_->exit_requests(), (std::vector<int>{0, 0}));
  EXPECT_EQ(call("relaunch_app"), cmd::Answer::result(nullptr));
  EXPECT_EQ(shell_->steps().back(), "relaunch");
}

TEST_F(WindowCommandsTest, TheCloseAnswerReachesTheShellWhichSaysWhetherItWasStillOpen) {
  shell_->open_close_request_ = 4;
  EXPECT_EQ(call("answer_close_request", {{"requestId", 4u}, {"answer", "hold"}}), cmd::Answer::result(true));
  EXPECT_EQ(call("answer_close_request", {{"requestId", 3u}, {"answer", "proceed"}}), cmd::Answer::result(false));
  EXPECT_EQ(shell_->steps(), (std::vector<std::string>{"answer 4 hold", "answer 3 proceed"}));

  for (const cmd::Json& bad : {cmd::Json{{"requestId", 4u}}, cmd::Json{{"requestId", -1}, {"answer", "hold"}},
                               cmd::Json{{"requestId", 4u}, {"answer", "stay"}}, cmd::Json{{"answer", "hold"}}}) {
    SCOPED_TRACE(bad.dump());
    const auto refused = call("answer_close_request", bad);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.is_string()) << refused.value.dump();
  }
  EXPECT_EQ(shell_->steps().size(), 2u) << "a refused call reaches no shell";
}

TEST(CloseAnswerCommandTest, AShellThatNeverAsksTheAnswersErrors) {
  CommandHarness harness;
  const auto answer = harness.invoke("answer_close_request", {{"requestId", 1}, {"answer", "proceed"}}).answer;
  EXPECT_FALSE(answer.ok);
}

}  // namespace
}  // namespace mq::testing
