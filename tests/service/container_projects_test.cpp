/*
 * Calls the project, settings and app-info operations of a service container and checks the
 * answer, the stored row and the wake-ups sent to the scheduler. ContainerProjects gives the
 * container the sending end of a channel and keeps the receiving end, so a sent command waits
 * until the test looks. A typical test calls an operation, rereads the project with stored() and
 * counts with wakes(). Counting empties the channel, so each count covers what was sent since the
 * previous one.
 */
#include "core/service/core_service_container.h"

#include "core/service/projects/project_pause.h"
#include "core/service/sync/scheduler_channel.h"
#include "core/storage/repository/device_repository.h"
#include "core/storage/repository/project_repository.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace mq::service {
namespace {

using namespace std::chrono_literals;
using model::PendingChangeStatus;
using model::SyncPolicy;

constexpr std::string_view kMissingId = "99999999-9999-4999-8999-999999999999";

// The cast cuts towards zero: 3599.9 seconds give 3599, and half a second into the past gives 0.
// Callers have to allow a second of difference.
std::int64_t seconds_between(util::Timestamp from, util::Timestamp to) {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

// A container with one project and a channel standing in for the scheduler loop.
class ContainerProjects : public ::testing::Test {
 protected:
  // The channel goes in before a test body runs, so no operation under test can send its wake-up
  // before there is a receiver to count it.
  ContainerProjects() {
    auto [sender, receiver] = make_scheduler_channel();
    container().install_scheduler_sender(std::move(sender));
    loop_.emplace(std::move(receiver));
    project_id_ = fixture_.add_project({.name = "Alpha", .local_path = "/p/alpha"});
  }

  CoreServiceContainer& container() { return fixture_.container(); }
  model::Project stored(std::string_view id) { return container().get_project(id).value(); }
  // The wake-ups the loop received so far.
  int wakes() {
    // Takes commands until none is waiting, and drops those of another kind without counting them.
    // After two waking calls the first count gives 2 and a second count gives 0.
    int count = 0;
    while (auto command = loop_->try_receive()) count += std::holds_alternative<WakeCommand>(*command) ? 1 : 0;
    return count;
  }

  testing::ContainerFixture fixture_;
  std::optional<SchedulerReceiver> loop_;
  std::string project_id_;
};

// One row of the pause table. An expected span of 0 is not the same as an empty span: 0 means the
// pause ends at the moment of the call.
struct PauseCase {
  std::string_view name;
  std::optional<std::uint64_t> duration;
  // The paused-until time: the fixed far-future time, or now plus this many seconds.
  std::optional<std::int64_t> span_seconds;
};

// The largest number of whole seconds whose milliseconds fit a signed 64-bit integer:
// 9,223,372,036,854,775. One second more needs 9,223,372,036,854,776,000 milliseconds, above the
// limit of 9,223,372,036,854,775,807.
constexpr std::uint64_t kLongestMillisecondSeconds =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;

// The long rows pin two different fallbacks. A duration too large for the millisecond range ends
// 3,153,600,000 seconds from now, while one that fits the range but passes the year 9999 gets the
// far-future time. So kLongestMillisecondSeconds + 1 ends earlier than kLongestMillisecondSeconds.
constexpr PauseCase kPauseCases[] = {
    {"no duration", std::nullopt, std::nullopt},
    {"one hour", 3'600, 3'600},
    {"zero", 0, 0},
    {"largest u64", std::numeric_limits<std::uint64_t>::max(), 3'153'600'000},
    {"just past the millisecond range", kLongestMillisecondSeconds + 1, 3'153'600'000},
    // Fits the millisecond range, but the end lies far beyond the year 9999.
    {"largest millisecond span", kLongestMillisecondSeconds, std::nullopt},
};

class PauseTable : public ContainerProjects, public ::testing::WithParamInterface<PauseCase> {};

INSTANTIATE_TEST_SUITE_P(Durations, PauseTable, ::testing::ValuesIn(kPauseCases), [](const auto& info) {
  std::string name(info.param.name);
  // GoogleTest accepts letters, digits and underscores in a parameter name, so "one hour" becomes
  // "one_hour". The cast matters because isalnum is undefined for most negative char values.
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST_P(PauseTable, StoresTheEndAndTheStatusReportsIt) {
  const auto& row = GetParam();
  // The container reads the clock somewhere between these two readings, so the end is checked
  // against a window instead of an exact time.
  const auto before = util::now_utc();
  const auto paused = ASSERT_OK(container().pause_project_sync(project_id_, row.duration));
  const auto after = util::now_utc();

  ASSERT_TRUE(paused.paused_until.has_value());
  if (row.span_seconds) {
    EXPECT_GE(*paused.paused_until, before + std::chrono::seconds(*row.span_seconds));
    EXPECT_LE(*paused.paused_until, after + std::chrono::seconds(*row.span_seconds));
  } else {
    EXPECT_EQ(util::format_json_time(*paused.paused_until), "9999-12-31T23:59:59Z");
  }
  EXPECT_GE(paused.updated_at, before);
  const auto reread = stored(project_id_);
  EXPECT_EQ(reread.paused_until, paused.paused_until);  // the stored form reads back exactly
  EXPECT_TRUE(reread.sync_enabled);                     // the flag is never written by a pause
  EXPECT_EQ(wakes(), 1);

  const auto status = ASSERT_OK(container().get_project_sync_status(project_id_));
  // Read after the status, so the remaining time may have dropped a little below what the status
  // saw. Together with the cut-off fractions this is why the bounds below allow one second each
  // way.
  const auto expected = seconds_between(util::now_utc(), *paused.paused_until);
  // An empty optional compares unequal to 0, so the row without a duration counts as running; the
  // zero row is the one that does not.
  const bool running = row.span_seconds != 0;
  EXPECT_EQ(status.is_paused, running);
  EXPECT_EQ(status.sync_enabled, !running);
  EXPECT_EQ(status.paused_until, paused.paused_until);
  ASSERT_TRUE(status.remaining_pause_seconds.has_value());
  // The limits are held at 0 because an ended pause reports 0: in the zero row expected - 1 would
  // be negative.
  EXPECT_GE(*status.remaining_pause_seconds, std::max<std::int64_t>(expected - 1, 0));
  EXPECT_LE(*status.remaining_pause_seconds, std::max<std::int64_t>(expected + 1, 0));
}

TEST_F(ContainerProjects, StatusOfAnExpiredAndOfNoPause) {
  // The end is planted in the project directly, since a pause duration is unsigned and cannot put
  // the end into the past.
  const auto expired_id = fixture_.add_project({.local_path = "/p/expired", .paused_until = util::now_utc() - 90s});
  const auto expired = ASSERT_OK(container().get_project_sync_status(expired_id));
  EXPECT_FALSE(expired.is_paused);
  EXPECT_TRUE(expired.sync_enabled);
  EXPECT_TRUE(expired.paused_until.has_value());
  // 90 seconds past the end gives 0, not -90. A project without a pause reports no value at all,
  // as checked below, so the two cases can be told apart.
  EXPECT_EQ(expired.remaining_pause_seconds, 0);

  const auto running = ASSERT_OK(container().get_project_sync_status(project_id_));
  EXPECT_FALSE(running.is_paused);
  EXPECT_TRUE(running.sync_enabled);
  EXPECT_EQ(running.paused_until, std::nullopt);
  EXPECT_EQ(running.remaining_pause_seconds, std::nullopt);
}

TEST_F(ContainerProjects, StatusReadsTheQueueAndTheSchedulerState) {
  fixture_.add_pending(project_id_, "AGENTS.md", PendingChangeStatus::Pending);
  fixture_.add_pending(project_id_, "CLAUDE.md", PendingChangeStatus::Failed);
  fixture_.add_pending(project_id_, "GEMINI.md", PendingChangeStatus::Processing);
  const auto other = fixture_.add_project({.local_path = "/p/other"});
  fixture_.add_pending(other, "AGENTS.md");

  auto fresh = ASSERT_OK(container().get_project_sync_status(project_id_));
  EXPECT_EQ(fresh.project_id, project_id_);
  EXPECT_EQ(fresh.pending_changes_count, 3u);  // every status, this project only
  EXPECT_EQ(fresh.consecutive_failures, 0u);
  EXPECT_EQ(fresh.next_retry_at, std::nullopt);
  EXPECT_EQ(fresh.last_sync_at, std::nullopt);
  EXPECT_EQ(fresh.network_state, model::NetworkState::Online);
  EXPECT_EQ(fresh.sync_policy, SyncPolicy::manual());

  const auto now = util::now_utc();
  {
    // The guard lives in its own block because the calls after it take the same scheduler lock.
    auto scheduler = container().scheduler()->lock();
    ASSERT_TRUE(scheduler.has_value());
    (*scheduler)->record_success(project_id_, now - 10s);
    (void)(*scheduler)->record_failure(project_id_, now);
    (void)(*scheduler)->record_failure(project_id_, now);
  }
  ASSERT_OK(container().set_network_state(model::NetworkState::Offline));
  const auto later = ASSERT_OK(container().get_project_sync_status(project_id_));
  EXPECT_EQ(later.consecutive_failures, 2u);
  // The second failure in a row is recorded at now and puts the next try 4 seconds later. The
  // failures leave the time of the earlier success alone.
  EXPECT_EQ(later.next_retry_at, now + 4s);
  EXPECT_EQ(later.last_sync_at, now - 10s);
  EXPECT_EQ(later.network_state, model::NetworkState::Offline);
}

// Switching off is carried out as a pause without end, and switching on removes that pause. The
// status derives its enabled flag from the pause, while the stored flag is still true after
// switching off.
TEST_F(ContainerProjects, DisablingPausesWithoutEndAndEnablingResumes) {
  const auto disabled = ASSERT_OK(container().set_project_sync_enabled(project_id_, false));
  EXPECT_EQ(disabled.paused_until, kPauseWithoutEnd);
  const auto status = ASSERT_OK(container().get_project_sync_status(project_id_));
  EXPECT_FALSE(status.sync_enabled);
  EXPECT_TRUE(stored(project_id_).sync_enabled);

  const auto enabled = ASSERT_OK(container().set_project_sync_enabled(project_id_, true));
  EXPECT_EQ(enabled.paused_until, std::nullopt);
  EXPECT_TRUE(ASSERT_OK(container().get_project_sync_status(project_id_)).sync_enabled);
  EXPECT_EQ(wakes(), 2);
}

TEST_F(ContainerProjects, ResumingAProjectThatIsNotPausedStillStampsAndWakes) {
  const auto before = stored(project_id_).updated_at;
  const auto resumed = ASSERT_OK(container().resume_project_sync(project_id_));
  EXPECT_GT(resumed.updated_at, before);
  EXPECT_EQ(stored(project_id_).updated_at, resumed.updated_at);
  EXPECT_EQ(resumed.paused_until, std::nullopt);
  EXPECT_EQ(wakes(), 1);
}

TEST_F(ContainerProjects, PolicyChangeIsStoredAsGivenAndWakes) {
  // An interval of 0 is the boundary case: it has to come back as 0 in the answer, the row and the
  // status, neither refused nor raised to a minimum.
  const auto changed = ASSERT_OK(container().set_project_sync_policy(project_id_, SyncPolicy::interval(0)));
  EXPECT_EQ(changed.sync_policy, SyncPolicy::interval(0));
  EXPECT_EQ(stored(project_id_).sync_policy, SyncPolicy::interval(0));
  EXPECT_EQ(ASSERT_OK(container().get_project_sync_status(project_id_)).sync_policy, SyncPolicy::interval(0));
  EXPECT_EQ(wakes(), 1);
}

// A new project (or a cloud workspace that gets its folder) has never synchronised, so it is
// due at once: the loop is woken instead of sleeping out its idle minute. A refused request
// wakes nothing.
TEST_F(ContainerProjects, RegisteringOrBindingAFolderWakesTheLoopAndARefusalDoesNot) {
  const auto folder = fixture_.dir().path() / "fresh-project";
  std::filesystem::create_directories(folder);
  const auto registered = ASSERT_OK(container().register_project(folder.string(), std::nullopt, std::nullopt));
  EXPECT_EQ(wakes(), 1);
  // The first folder is already registered by the call above and the second does not exist. The
  // count before them emptied the channel, so the next one speaks for these two refusals alone.
  EXPECT_FALSE(container().register_project(folder.string(), std::nullopt, std::nullopt).has_value());
  EXPECT_FALSE(container().register_project((folder / "missing").string(), std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(wakes(), 0);

  const std::string workspace = fixture_.add_project({.name = "Cloud", .canonical_identity = "github.com/acme/cloud"});
  const auto clone = fixture_.dir().path() / "cloud-clone";
  std::filesystem::create_directories(clone);
  EXPECT_FALSE(container().bind_local_folder(workspace, folder.string()).has_value()) << "taken by " << registered.id;
  EXPECT_EQ(wakes(), 0);
  ASSERT_OK(container().bind_local_folder(workspace, clone.string()));
  EXPECT_EQ(wakes(), 1);
}

// An unknown project: the id comes back in the message as given, nothing changes, no wake-up.
TEST_F(ContainerProjects, UnknownProjectIsNotFoundEverywhereAndWakesNothing) {
  const std::string message = fmt::format("Project not found with ID '{}'", kMissingId);
  EXPECT_ERROR(container().pause_project_sync(kMissingId, 60), ErrorCode::NotFound, message);
  EXPECT_ERROR(container().resume_project_sync(kMissingId), ErrorCode::NotFound, message);
  EXPECT_ERROR(container().set_project_sync_enabled(kMissingId, false), ErrorCode::NotFound, message);
  EXPECT_ERROR(container().set_project_sync_policy(kMissingId, SyncPolicy::immediate()), ErrorCode::NotFound, message);
  EXPECT_ERROR(container().get_project_sync_status(kMissingId), ErrorCode::NotFound, message);
  EXPECT_ERROR(container().get_project_ingest_policy(kMissingId), ErrorCode::NotFound, message);
  EXPECT_EQ(wakes(), 0);
}

// Unlike the pause and resume of a single project, these calls send no wake-up, so a caller cannot
// rely on them to wake the loop.
TEST_F(ContainerProjects, PauseAllAndResumeAllTouchEveryProjectWithoutWaking) {
  const auto second = fixture_.add_project({.local_path = "/p/beta", .paused_until = util::now_utc() + 60s});
  ASSERT_OK(container().pause_all_projects());
  EXPECT_EQ(stored(project_id_).paused_until, kPauseWithoutEnd);
  EXPECT_EQ(stored(second).paused_until, kPauseWithoutEnd);  // an earlier end is replaced

  const auto before = stored(second).updated_at;
  ASSERT_OK(container().resume_all_projects());
  EXPECT_EQ(stored(project_id_).paused_until, std::nullopt);
  EXPECT_EQ(stored(second).paused_until, std::nullopt);
  EXPECT_GT(stored(second).updated_at, before);
  EXPECT_EQ(wakes(), 0);
}

TEST(ContainerPauseAll, WithoutProjectsSucceedsAndChangesNothing) {
  testing::ContainerFixture fixture;
  EXPECT_OK(fixture.container().pause_all_projects());
  EXPECT_OK(fixture.container().resume_all_projects());
  EXPECT_TRUE(fixture.container().list_projects().value().empty());
}

TEST_F(ContainerProjects, PoisonedLocksGiveTheirErrorsOrTheDefaults) {
  // The scheduler lock: the status falls back to its defaults, the network change is refused.
  try {
    // The guard must be a named variable: it is still held when the exception leaves the block,
    // and its destruction during that unwinding is what marks the lock as poisoned.
    auto held = container().scheduler()->lock();
    throw std::runtime_error("failure while holding the scheduler lock");
  } catch (const std::runtime_error&) {
  }
  const auto status = ASSERT_OK(container().get_project_sync_status(project_id_));
  EXPECT_EQ(status.network_state, model::NetworkState::Online);
  EXPECT_EQ(status.consecutive_failures, 0u);
  EXPECT_EQ(container().get_network_state(), model::NetworkState::Online);
  EXPECT_ERROR(container().set_network_state(model::NetworkState::Offline), ErrorCode::InternalError,
               "Failed to lock scheduler engine");
  // Looks at the channel directly, because wakes() would drop a command of another kind unnoticed.
  EXPECT_EQ(loop_->try_receive(), std::nullopt);  // nothing sent

  // Poisoned second, since the status check above still needs the database to read the project.
  fixture_.poison_database_lock();
  EXPECT_ERROR(container().pause_project_sync(project_id_, std::nullopt), ErrorCode::InternalError,
               "Failed to acquire database lock");
  EXPECT_ERROR(container().pause_all_projects(), ErrorCode::InternalError, "Failed to acquire database lock");
  EXPECT_ERROR(container().get_user_settings(), ErrorCode::InternalError, "Failed to acquire database lock");
  // This call has no error to return, so an unreadable device shows as "unknown" while the calls
  // above report the failure.
  EXPECT_EQ(container().get_app_info().device_id, "unknown");
  EXPECT_EQ(wakes(), 0);
}

TEST_F(ContainerProjects, SettingsComeBackExactlyAsStored) {
  auto settings = ASSERT_OK(container().get_user_settings());  // defaults before anything is stored
  EXPECT_TRUE(settings.minimize_to_tray_on_close);
  settings.notify_on_conflict = false;
  settings.auto_start_on_login = true;
  settings.updated_at = util::parse_rfc3339("2001-02-03T04:05:06Z").value();
  EXPECT_EQ(ASSERT_OK(container().update_user_settings(settings)), settings);  // nothing stamped
  EXPECT_EQ(ASSERT_OK(container().get_user_settings()), settings);

  // Nothing has stored a version yet; the 1 comes from the project's existence, and an explicitly
  // stored 4 then takes precedence.
  EXPECT_EQ(ASSERT_OK(container().get_onboarding_version()), 1u);  // a project exists: onboarded
  ASSERT_OK(container().set_onboarding_version(4));
  EXPECT_EQ(ASSERT_OK(container().get_onboarding_version()), 4u);
}

TEST_F(ContainerProjects, AppInfoNamesTheMostRecentlyActiveDevice) {
  auto info = container().get_app_info();
  EXPECT_EQ(info.name, "Marrowquill");
  EXPECT_EQ(info.version, "0.1.17");
  EXPECT_EQ(info.device_id, "dddddddd-dddd-4ddd-8ddd-dddddddddddd");
  EXPECT_EQ(info.data_dir, fixture_.dir().path().string());

  auto other = model::Device::new_local("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee", "Laptop", "0.1.17");
  other.last_active_at = util::now_utc() + 1h;
  ASSERT_OK(
      container().with_database([&](storage::Database& db) { return storage::DeviceRepository::upsert(db, other); }));
  EXPECT_EQ(container().get_app_info().device_id, other.id);

  fixture_.exec("DELETE FROM devices");
  EXPECT_EQ(container().get_app_info().device_id, "unknown");
}

TEST_F(ContainerProjects, ProjectOperationsGoThroughTheRegistry) {
  testing::TempDir folder;
  const auto registered = ASSERT_OK(container().register_project(folder.path().string(), std::nullopt, std::nullopt));
  EXPECT_EQ(ASSERT_OK(container().list_projects()).size(), 2u);
  // One of two projects is watched: the registered one. Alpha was added through the fixture and
  // its folder is not counted.
  EXPECT_EQ(ASSERT_OK(container().get_watcher_health()).watched_projects_count, 1u);

  EXPECT_EQ(ASSERT_OK(container().get_project_ingest_policy(registered.id)), model::RemoteIngestPolicy::PromptAlways);
  const auto changed =
      ASSERT_OK(container().set_project_ingest_policy(registered.id, model::RemoteIngestPolicy::ApplyToLocal));
  EXPECT_EQ(changed.remote_ingest_policy, model::RemoteIngestPolicy::ApplyToLocal);
  // The result is the number of projects changed: both, including the one whose policy had just
  // been set by itself.
  EXPECT_EQ(ASSERT_OK(container().set_global_ingest_policy(model::RemoteIngestPolicy::AppPreviewOnly)), 2u);
  EXPECT_EQ(ASSERT_OK(container().get_project_ingest_policy(project_id_)), model::RemoteIngestPolicy::AppPreviewOnly);

  ASSERT_OK(container().remove_project(registered.id));
  EXPECT_EQ(ASSERT_OK(container().list_projects()).size(), 1u);
  EXPECT_EQ(ASSERT_OK(container().get_watcher_health()).watched_projects_count, 0u);
}

}  // namespace
}  // namespace mq::service
