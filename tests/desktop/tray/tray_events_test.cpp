#include "desktop/tray/tray_events.h"

#include "core/service/connections/provider_service.h"
#include "core/service/projects/project_pause.h"
#include "support/container_fixture.h"

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mq::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window port that keeps the window's visibility and writes down every request, in order:
// "show main", "focus main", "hide main", "visible? main", "event navigate-view \"settings\"",
// "exit 0". Window requests can be made to fail, as they do once the window is gone.
class TrayWindowProbe final : public commands::ShellPort {
 public:
  explicit TrayWindowProbe(bool visible = true) : visible_(visible) {}

  bool fail_window_requests = false;
  std::function<void()> on_exit;

  commands::PortResult show_window(std::string_view label) override {
    return window_request("show", label, [&] { visible_ = true; });
  }
  commands::PortResult focus_window(std::string_view label) override {
    return window_request("focus", label, [] {});
  }
  commands::PortResult hide_window(std::string_view label) override {
    return window_request("hide", label, [&] { visible_ = false; });
  }
  bool is_window_visible(std::string_view label) override {
    note("visible? " + std::string(label));
    return visible_;
  }
  std::optional<std::string> pick_folder(const commands::PickerRequest&) override { return std::nullopt; }
  std::optional<std::string> pick_file(const commands::PickerRequest&) override { return std::nullopt; }
  void exit_process(int code) override {
    note("exit " + std::to_string(code));
    if (on_exit) on_exit();
  }
  commands::PortResult relaunch() override { return std::unexpected(std::string("not here")); }
  void emit_event(std::string_view event, const model::json::Json& payload) override {
    note("event " + std::string(event) + " " + payload.dump());
  }

  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] bool visible() const { return visible_; }

 private:
  template <typename Effect>
  commands::PortResult window_request(const std::string& what, std::string_view label, Effect effect) {
    note(what + " " + std::string(label));
    if (fail_window_requests) return std::unexpected(std::string("the window is gone"));
    effect();
    return {};
  }
  void note(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

  bool visible_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A tray over a real database with two projects; the rows' tasks run on a pool the test
// joins, so every task started has ended when `choose` returns.
class TrayEventsTest : public ::testing::Test {
 protected:
  TrayEventsTest() {
    first_ = fixture_.add_project({.name = "first"});
    second_ = fixture_.add_project({.name = "second"});
  }

  void choose(std::string_view row_id) {
    asio::thread_pool workers(1);
    handle_tray_menu_event(TrayContext{fixture_.container(), probe_, workers.get_executor()}, row_id);
    workers.join();
  }

  std::vector<std::optional<util::Timestamp>> pauses() {
    std::vector<std::optional<util::Timestamp>> out;
    const auto projects = fixture_.container().list_projects().value();
    for (const auto& project : projects) out.push_back(project.paused_until);
    return out;
  }

  testing::ContainerFixture fixture_;
  std::shared_ptr<TrayWindowProbe> probe_ = std::make_shared<TrayWindowProbe>(false);
  std::string first_;
  std::string second_;
};

TEST_F(TrayEventsTest, PauseRowsPauseEveryProjectForTheirDurationAndResumeClearsThem) {
  struct Case {
    const char* row;
    std::optional<std::chrono::seconds> duration;
  };
  const Case cases[] = {{"pause_15m", 900s}, {"pause_1h", 3600s}, {"pause_indefinite", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const auto before = util::now_utc();
    choose(c.row);
    const auto after = util::now_utc();
    for (const auto& until : pauses()) {
      ASSERT_TRUE(until.has_value());
      if (!c.duration) {
        EXPECT_EQ(*until, service::kPauseWithoutEnd);
        continue;
      }
      EXPECT_GE(*until, before + *c.duration - 1s);
      EXPECT_LE(*until, after + *c.duration + 1s);
    }
    choose("resume_sync");
    EXPECT_EQ(pauses(), (std::vector<std::optional<util::Timestamp>>{std::nullopt, std::nullopt}));
  }
  EXPECT_TRUE(probe_->requests().empty()) << "the action rows leave the window alone";
}

TEST_F(TrayEventsTest, EachSyncRowSynchronisesEveryProject) {
  const fs::path store = fixture_.dir().path() / "store";
  ASSERT_TRUE(service::ProviderService::connect_icloud_drive(fixture_.container(), store.string()).has_value());
  for (const char* name : {"alpha", "beta"}) {
    const fs::path folder = fixture_.dir().path() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "AGENTS.md") << "agents of " << name;
    ASSERT_TRUE(fixture_.container().register_project(folder.string(), std::nullopt, std::nullopt).has_value());
  }
  // What the store holds: the content of every file under its folder.
  const auto stored = [&] {
    std::vector<std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return contents;
  };
  const auto holds = [&](const std::string& content) { return std::ranges::count(stored(), content) > 0; };

  choose("sync_push");
  EXPECT_TRUE(holds("agents of alpha"));
  EXPECT_TRUE(holds("agents of beta"));

  // The other two rows run the same synchronisation, whichever way their name points.
  for (const char* row : {"sync_pull", "sync_now"}) {
    SCOPED_TRACE(row);
    std::ofstream(fixture_.dir().path() / "alpha" / "AGENTS.md") << "alpha after " << row;
    choose(row);
    EXPECT_TRUE(holds(std::string("alpha after ") + row));
  }
}

// Fault: the task's outcome was dropped, so a sync that failed or halted went unsaid in the
// tray. Each action row's outcome reaches the tray with the state read after it.
TEST_F(TrayEventsTest, AnActionRowTellsTheTrayWhatItDidAndTheStateAfterIt) {
  // A project with a folder here but no store to sync with: its run fails.
  const fs::path folder = fixture_.dir().path() / "alpha";
  fs::create_directories(folder);
  std::ofstream(folder / "AGENTS.md") << "agents of alpha";
  ASSERT_TRUE(fixture_.container().register_project(folder.string(), std::nullopt, std::nullopt).has_value());

  struct Told {
    std::string outcome;
    std::vector<std::string> projects;
  };
  const auto told_after = [&](std::string_view row) {
    std::vector<Told> told;
    asio::thread_pool workers(1);
    TrayContext context{fixture_.container(), probe_, workers.get_executor()};
    context.show_outcome = [&](std::string outcome, model::TrayMenuState state) {
      Told one{std::move(outcome), {}};
      for (const auto& project : state.projects) one.projects.push_back(project.project_name);
      told.push_back(std::move(one));
    };
    handle_tray_menu_event(context, row);
    workers.join();
    return told;
  };

  const auto synced = told_after("sync_now");
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_TRUE(synced[0].outcome.starts_with("Synced 0 of 1 projects; not finished: 'alpha': ")) << synced[0].outcome;
  EXPECT_EQ(synced[0].projects, (std::vector<std::string>{"first", "second", "alpha"}));
  const auto paused = told_after("pause_1h");
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].outcome, "Sync paused");
  EXPECT_TRUE(told_after("open_app").empty()) << "a window row has no outcome to tell";

  EXPECT_EQ(tray_action_outcome_text(std::unexpected(AppError::internal("Failed to acquire database lock"))),
            "Tray action failed: Failed to acquire database lock");
}

TEST_F(TrayEventsTest, WindowRowsBringTheWindowForwardAndSettingsThenNavigates) {
  choose("open_app");
  EXPECT_EQ(probe_->requests(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_TRUE(probe_->visible());

  // A failed step does not stop the next one.
  auto failing = std::make_shared<TrayWindowProbe>(false);
  failing->fail_window_requests = true;
  probe_ = failing;
  choose("open_settings");
  EXPECT_EQ(probe_->requests(),
            (std::vector<std::string>{"show main", "focus main", "event navigate-view \"settings\""}));
}

TEST_F(TrayEventsTest, QuitFlushesThenExitsWithZero) {
  const fs::path folder = fixture_.dir().path() / "watched";
  fs::create_directories(folder);
  const auto project = fixture_.container().register_project(folder.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(project.has_value());
  const auto queued_paths = [&] {
    std::vector<std::string> paths;
    const auto changes = fixture_.container().list_pending_changes(project->id, std::nullopt).value();
    for (const auto& change : changes) {
      paths.push_back(change.relative_path);
    }
    return paths;
  };
  // What was queued when the exit was asked for.
  std::vector<std::string> queued_at_exit;
  probe_->on_exit = [&] { queued_at_exit = queued_paths(); };

  std::ofstream(folder / "AGENTS.md") << "written just before quitting";
  // The watcher's own thread picks the write up; until it has, a quit finds nothing to flush.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  do {
    choose("quit");
  } while (queued_paths().empty() && std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(queued_at_exit, (std::vector<std::string>{"AGENTS.md"}));
  const auto requests = probe_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(std::ranges::all_of(requests, [](const std::string& request) { return request == "exit 0"; }));
}

TEST_F(TrayEventsTest, QuitGoesToTheApplicationsQuestionWhenItAsksFirst) {
  int asked = 0;
  asio::thread_pool workers(1);
  const TrayContext context{fixture_.container(), probe_, workers.get_executor(), [&] { ++asked; }};
  handle_tray_menu_event(context, "quit");
  handle_tray_menu_event(context, "open_app");
  workers.join();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(probe_->requests(), (std::vector<std::string>{"show main", "focus main"}))
      << "the quit itself is the application's to run once the page has answered";
}

TEST_F(TrayEventsTest, OtherRowsDoNothing) {
  for (const std::string& row : {std::string("tray_header"), "proj_" + first_, std::string("SYNC_NOW"),
                                 std::string("quit "), std::string(""), std::string("navigate")}) {
    choose(row);
  }
  EXPECT_TRUE(probe_->requests().empty());
  EXPECT_EQ(pauses(), (std::vector<std::optional<util::Timestamp>>{std::nullopt, std::nullopt}));
}

TEST(TrayIconClickTest, OnlyALeftClickOnReleaseTogglesTheWindow) {
  using Event = TrayIconEvent;
  auto left_up = Event{Event::Kind::Click, Event::Button::Left, Event::ButtonState::Up};
  TrayWindowProbe probe(true);
  on_tray_icon_click(probe, left_up);
  EXPECT_FALSE(probe.visible());
  on_tray_icon_click(probe, left_up);
  EXPECT_TRUE(probe.visible());
  EXPECT_EQ(probe.requests(),
            (std::vector<std::string>{"visible? main", "hide main", "visible? main", "show main", "focus main"}));

  const Event ignored[] = {
      {Event::Kind::Click, Event::Button::Left, Event::ButtonState::Down},
      {Event::Kind::Click, Event::Button::Right, Event::ButtonState::Up},
      {Event::Kind::Click, Event::Button::Middle, Event::ButtonState::Up},
      {Event::Kind::DoubleClick, Event::Button::Left, Event::ButtonState::Up},
      {Event::Kind::Enter, Event::Button::Left, Event::ButtonState::Up},
      {Event::Kind::Move, Event::Button::Left, Event::ButtonState::Up},
      {Event::Kind::Leave, Event::Button::Left, Event::ButtonState::Up},
  };
  for (const auto& event : ignored) {
    TrayWindowProbe untouched(true);
    on_tray_icon_click(untouched, event);
    EXPECT_TRUE(untouched.requests().empty());
  }

  // A hidden window whose operations fail: each step is still tried, nothing is raised.
  TrayWindowProbe gone(false);
  gone.fail_window_requests = true;
  on_tray_icon_click(gone, left_up);
  EXPECT_EQ(gone.requests(), (std::vector<std::string>{"visible? main", "show main", "focus main"}));
}

}  // namespace
}  // namespace mq::desktop
