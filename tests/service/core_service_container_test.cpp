/*
 * Tests the container that owns the database, the scheduler sender, the notification and event
 * sinks and the set of projects now syncing. Tests build one over a SQLite file in a temporary
 * folder, drive it through its public calls and check the result through the database, the shared
 * set or a receiving channel end. Starting a second container on the same path stands for a
 * restart, which is how the start-up rules are exercised: seed with one container, then observe
 * with the next. Copies of a container share the database lock, the scheduler slot and the syncing
 * set, so several tests act on one copy and check another. The syncing set has two parts, the ids
 * running now and a count of waiters per id, and the guard tests follow ids through both.
 */
#include "core/service/core_service_container.h"

#include "core/service/app/in_memory_notification_sink.h"
#include "core/service/sync/scheduler_channel.h"
#include "core/storage/repository/device_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mq::service {
namespace {

constexpr std::string_view kDeviceId = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

// Base for the container tests. Containers made within one test open the same file with the same
// device id, so a later make() acts as a restart that sees what the earlier one stored.
class ContainerTest : public ::testing::Test {
 protected:
  // Only the wait bound is set here, so the other parts keep their defaults; a later test relies
  // on this when it casts the notification sink to the in-memory one. A failed create makes
  // value() fail the test at once.
  CoreServiceContainer make(std::chrono::milliseconds sync_wait_bound = kUserActionSyncWaitBound) {
    CoreServiceParts parts;
    parts.sync_wait_bound = sync_wait_bound;
    return CoreServiceContainer::create({dir_.path() / "marrowquill.db", std::string(kDeviceId)}, std::move(parts))
        .value();
  }

  // Counts the begins now blocked on this id. It looks up with find rather than operator[], so
  // that asking about an id does not add an entry to the shared map. A poisoned set also gives 0,
  // so a 0 means "nobody waits" only while the lock is healthy.
  [[nodiscard]] static std::size_t waiting(const CoreServiceContainer& container, const std::string& id) {
    auto set = container.syncing_projects()->lock();
    if (!set) return 0;
    const auto found = (*set)->waiting.find(id);
    return found == (*set)->waiting.end() ? 0 : found->second;
  }

  // Returns a copy, taken under the lock, so the caller can compare it after the lock is let go. A
  // poisoned set fails the expectation and yields an empty set instead of being dereferenced.
  [[nodiscard]] std::unordered_set<std::string> syncing(const CoreServiceContainer& container) const {
    auto set = container.syncing_projects()->lock();
    EXPECT_TRUE(set.has_value());
    return set ? (*set)->running : std::unordered_set<std::string>{};
  }

  // The exception unwinds through the scope of the held lock, and that is what marks the set as
  // poisoned. It is caught here, so the calling test goes on with the set in that state.
  static void poison(const std::shared_ptr<SyncingProjects>& set) {
    try {
      auto held = set->lock();
      throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }

  testing::TempDir dir_;
};

// The first start writes the device row, and the rename then makes a rewrite visible: had the
// second start inserted or updated it, there would be two rows or the name would be "Local Device"
// again.
TEST_F(ContainerTest, StartUpMigratesAndRecordsThisDeviceOnce) {
  auto container = make();
  auto device = container.with_database(
      [](storage::Database& db) { return storage::DeviceRepository::find_by_id(db, kDeviceId); });
  ASSERT_TRUE(device.has_value() && device->has_value());
  EXPECT_EQ((*device)->device_name, "Local Device");
  EXPECT_EQ((*device)->app_version, "0.1.17");
  EXPECT_EQ((*device)->os_type, "linux");

  ASSERT_OK(container.with_database(
      [](storage::Database& db) { return db.execute("UPDATE devices SET device_name = 'Renamed'"); }));
  auto again = make();  // a second start leaves the existing row alone
  auto names = again.with_database([](storage::Database& db) { return storage::DeviceRepository::list_all(db); });
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].device_name, "Renamed");
  EXPECT_EQ(ASSERT_OK(again.with_database([](storage::Database& db) { return db.schema_version(); })), 8u);
}

// The "missing" folder is never created, so SQLite cannot open a file inside it and create has to
// hand that error back instead of a container.
TEST_F(ContainerTest, StartUpFailsWithTheOpenError) {
  EXPECT_ERROR(CoreServiceContainer::create({dir_.path() / "missing" / "marrowquill.db", std::string(kDeviceId)}),
               ErrorCode::DatabaseError, "SQLite operation failed");
}

// Rows as an earlier run could have left them; each project names the connection it uses.
struct StartUpRows {
  std::vector<std::pair<std::string, std::string>> active;  // id, updated_at
  std::vector<std::string> inactive;
};

// Writes connections and projects through one container, then lets a test start another and read
// what its start-up made of them.
class StartUpConnections : public ContainerTest {
 protected:
  // The seeding container has already done its own start-up on a file without these rows, so they
  // stay as written until the next make(). The container is destroyed at the end of this function.
  void seed(const StartUpRows& rows, const std::map<std::string, std::optional<std::string>>& projects) {
    auto container = make();
    ASSERT_OK(container.with_database([&](storage::Database& db) -> VoidResult {
      // Several rows may be stored as active here, a state that the next start has to reduce to
      // one.
      for (const auto& [id, updated] : rows.active) {
        MQ_TRY_VOID(testing::insert_connection_row(db, id, model::ProviderType::GitHub, true, std::nullopt, updated));
      }
      for (const auto& id : rows.inactive) {
        MQ_TRY_VOID(testing::insert_connection_row(db, id, model::ProviderType::Dropbox, false, std::nullopt));
      }
      for (const auto& [id, connection] : projects) {
        // The connection id is written as given: nullopt becomes NULL, and an id such as gone_ is
        // stored although no connection row has it.
        MQ_TRY(db.execute(
            "INSERT INTO projects (id, local_path, storage_connection_id, created_at, updated_at) VALUES (?1, ?2, ?3, "
            "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
            id, "/p/" + id, connection));
      }
      return {};
    }));
  }

  // Maps connection id to its active flag, so a test can compare the whole table in one step
  // without depending on row order.
  std::map<std::string, bool> activity(CoreServiceContainer& container) {
    std::map<std::string, bool> out;
    auto all = container.with_database(
        [](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); });
    for (const auto& connection : all.value()) out[connection.id] = connection.is_active;
    return out;
  }
  // Maps project id to the connection it is bound to; nullopt means no connection, which differs
  // from an id whose connection row is absent.
  std::map<std::string, std::optional<std::string>> bindings(CoreServiceContainer& container) {
    std::map<std::string, std::optional<std::string>> out;
    auto all = container.with_database([](storage::Database& db) { return storage::ProjectRepository::list_all(db); });
    for (const auto& project : all.value()) out[project.id] = project.storage_connection_id;
    return out;
  }

  // What makes a connection newer or older is the updated_at a test passes to seed, not its id.
  // gone_ is never seeded as a connection, so a project naming it points at nothing.
  const std::string newer_ = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  const std::string older_ = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  const std::string idle_ = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  const std::string gone_ = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
  const std::string p1_ = "11111111-1111-4111-8111-111111111111";
  const std::string p2_ = "22222222-2222-4222-8222-222222222222";
  const std::string p3_ = "33333333-3333-4333-8333-333333333333";
  const std::string p4_ = "44444444-4444-4444-8444-444444444444";
};

TEST_F(StartUpConnections, KeepsTheNewestActiveConnectionAndMovesStrandedProjectsOntoIt) {
  // Both older_ (January) and newer_ (February) start as active, so newer_ wins and older_ is
  // switched off. The four projects cover the ways to be stranded: bound to the connection just
  // switched off, to none, to a missing one and to an inactive one.
  seed({{{older_, "2026-01-01T00:00:00+00:00"}, {newer_, "2026-02-01T00:00:00+00:00"}}, {idle_}},
       {{p1_, older_}, {p2_, std::nullopt}, {p3_, gone_}, {p4_, idle_}});
  auto container = make();
  EXPECT_EQ(activity(container), (std::map<std::string, bool>{{newer_, true}, {older_, false}, {idle_, false}}));
  EXPECT_EQ(bindings(container), (std::map<std::string, std::optional<std::string>>{
                                     {p1_, newer_}, {p2_, newer_}, {p3_, newer_}, {p4_, newer_}}));
}

// With no active connection there is no target to move projects to, so even the NULL and dangling
// bindings must come through unchanged, and start-up must not activate idle_ to make a target.
TEST_F(StartUpConnections, WithoutAnActiveConnectionNothingMoves) {
  seed({{}, {idle_}}, {{p1_, idle_}, {p2_, std::nullopt}, {p3_, gone_}});
  auto container = make();
  EXPECT_EQ(activity(container), (std::map<std::string, bool>{{idle_, false}}));
  EXPECT_EQ(bindings(container),
            (std::map<std::string, std::optional<std::string>>{{p1_, idle_}, {p2_, std::nullopt}, {p3_, gone_}}));
}

TEST_F(ContainerTest, AnExistingDeviceRowIsLeftExactlyAsStored) {
  {
    auto first = make();
    ASSERT_OK(first.with_database([](storage::Database& db) {
      return db.execute(
          "UPDATE devices SET device_name = 'Desk', app_version = '0.0.9', last_active_at = "
          "'2020-05-06T07:08:09+00:00'");
    }));
  }
  // Reading "before" already goes through a second start, so the literal checks below show that
  // this start kept the edited name and the 2020 time. "after" comes from a third start, and
  // comparing the whole rows extends the check to the other columns.
  auto before =
      make().with_database([](storage::Database& db) { return storage::DeviceRepository::find_by_id(db, kDeviceId); });
  auto after =
      make().with_database([](storage::Database& db) { return storage::DeviceRepository::find_by_id(db, kDeviceId); });
  ASSERT_TRUE(before.has_value() && before->has_value());
  EXPECT_EQ((*before)->device_name, "Desk");
  EXPECT_EQ(util::format_db_time((*before)->last_active_at), "2020-05-06T07:08:09+00:00");
  EXPECT_EQ(after, before);
}

TEST_F(ContainerTest, StartUpWatchesOnlyTheFoldersThatStillExist) {
  EXPECT_EQ(ASSERT_OK(make().get_watcher_health()).watched_projects_count, 0u);  // empty database

  testing::TempDir kept;
  std::filesystem::path deleted;
  {
    // The path is copied out before the inner folder object is destroyed and takes the directory
    // with it, which leaves a path that was real once and no longer exists.
    testing::TempDir gone;
    deleted = gone.path();
  }
  // These rows go in after this temporary container has started, and it is gone at the end of the
  // statement. The container made below is the first one to meet them at start-up.
  ASSERT_OK(make().with_database([&](storage::Database& db) -> VoidResult {
    // The path is optional so that one statement covers both kinds of project: nullopt is bound as
    // NULL.
    const auto insert = [&](std::string_view id, std::optional<std::string> path) {
      return db.execute(
          "INSERT INTO projects (id, local_path, created_at, updated_at) VALUES (?1, ?2, '2026-01-01T00:00:00+00:00', "
          "'2026-01-01T00:00:00+00:00')",
          id, std::move(path));
    };
    MQ_TRY(insert("11111111-1111-4111-8111-111111111111", kept.path().string()));
    MQ_TRY(insert("22222222-2222-4222-8222-222222222222", deleted.string()));
    MQ_TRY(insert("33333333-3333-4333-8333-333333333333", std::nullopt));  // cloud-only
    return {};
  }));
  auto container = make();
  const auto health = ASSERT_OK(container.get_watcher_health());
  // Of the three rows only the one for "kept" counts: "deleted" no longer exists on disk and the
  // third has no path.
  EXPECT_EQ(health.watched_projects_count, 1u);
  EXPECT_EQ(health.state, model::WatcherState::Active);
  EXPECT_EQ(health.last_error, std::nullopt);  // a missing folder is skipped, not a watch failure
}

// A table the start-up must read is unreadable: the container is not built on top of it.
TEST_F(ContainerTest, StartUpFailsWhenProjectsOrThisDeviceCannotBeRead) {
  struct Case {
    std::string_view name;
    std::string_view damage;
  };
  // Each damaged table is put back with only its id column. It therefore still exists, but reading
  // the other columns of a project or a device fails.
  static constexpr Case kCases[] = {
      {"project listing", "DROP TABLE projects; CREATE TABLE projects (id TEXT PRIMARY KEY);"},
      {"device lookup", "DROP TABLE devices; CREATE TABLE devices (id TEXT PRIMARY KEY);"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    testing::TempDir folder;
    // Each case has a folder of its own, so the damage done by one cannot cause the failure
    // expected from the next.
    const auto path = folder.path() / "marrowquill.db";
    {
      auto container = CoreServiceContainer::create({path, std::string(kDeviceId)}).value();
      ASSERT_OK(container.with_database([&](storage::Database& db) {
        // Foreign keys are switched off first so that dropping a table other rows may refer to is
        // not held up by those references. The enclosing scope then closes this container before
        // the damaged file is opened again.
        return db.execute_batch(fmt::format("PRAGMA foreign_keys = OFF; {}", test.damage));
      }));
    }
    EXPECT_ERROR(CoreServiceContainer::create({path, std::string(kDeviceId)}), ErrorCode::DatabaseError,
                 "SQLite operation failed");
  }
}

TEST_F(ContainerTest, ConfigurationFoldersDefaultBesideTheDatabase) {
  auto container = make();
  EXPECT_EQ(container.config().db_path, dir_.path() / "marrowquill.db");
  EXPECT_EQ(container.config().data_dir, dir_.path());
  EXPECT_EQ(container.config().log_dir, dir_.path() / "logs");
  EXPECT_EQ(container.config().device_id, kDeviceId);

  // The database is deliberately outside the data folder and the log folder has an unusual name,
  // so these values could not come from the defaults derived from the database path.
  const model::AppConfig loaded{dir_.path() / "data", dir_.path() / "other.db", dir_.path() / "log-folder",
                                std::string(kDeviceId)};
  auto from_shell = ASSERT_OK(CoreServiceContainer::create(CoreServiceConfig::from_app_config(loaded)));
  EXPECT_EQ(from_shell.config().data_dir, loaded.data_dir);
  EXPECT_EQ(from_shell.config().db_path, loaded.db_path);
  EXPECT_EQ(from_shell.config().log_dir, loaded.log_dir);
}

TEST_F(ContainerTest, WakeBeforeTheSchedulerDoesNothingAndAfterReachesOnlyTheNewestLoop) {
  auto container = make();
  container.wake_scheduler();  // no loop yet: nothing to reach, nothing reported
  // Without a loop the state is still kept in the container, which is why it can be read back. It
  // is not queued for later either: the first command the old loop receives below is the wake, not
  // this change.
  ASSERT_OK(container.set_network_state(model::NetworkState::Offline));
  EXPECT_EQ(container.get_network_state(), model::NetworkState::Offline);

  auto [old_sender, old_loop] = make_scheduler_channel();
  auto copy = container;  // the slot is shared by every copy
  // Installed through the copy but woken through the original, which shows that both use one slot.
  copy.install_scheduler_sender(std::move(old_sender));
  container.wake_scheduler();
  EXPECT_EQ(old_loop.try_receive(), SchedulerCommand(WakeCommand{}));

  auto [new_sender, new_loop] = make_scheduler_channel();
  // Installing moves the new sender over the old one in the shared slot, and so destroys the old
  // sender. From here the old loop can receive nothing.
  container.install_scheduler_sender(std::move(new_sender));
  copy.wake_scheduler();
  ASSERT_OK(copy.set_network_state(model::NetworkState::Online));
  EXPECT_EQ(new_loop.try_receive(), SchedulerCommand(WakeCommand{}));
  // Going Online arrives as false, so the flag in this command is true for the offline state. The
  // order also matters: the wake was sent first and must be received first.
  EXPECT_EQ(new_loop.try_receive(), SchedulerCommand(SetNetworkStateCommand{false}));
  EXPECT_EQ(new_loop.try_receive(), std::nullopt);
  // The replaced sender was the old loop's last one: its channel is closed and got nothing more.
  EXPECT_EQ(old_loop.receive_for(std::chrono::milliseconds(0)).status, SchedulerReceiver::Status::Disconnected);
}

TEST_F(ContainerTest, WakeAfterTheLoopEndedIsIgnored) {
  auto container = make();
  {
    auto [sender, receiver] = make_scheduler_channel();
    // The receiver lives only in this block, while the sender stays in the container. The calls
    // below therefore send into a channel whose other end is closed, and must neither fail nor
    // lose the network state.
    container.install_scheduler_sender(std::move(sender));
  }  // the loop's receiving end is gone
  container.wake_scheduler();
  EXPECT_OK(container.set_network_state(model::NetworkState::Offline));
  EXPECT_EQ(container.get_network_state(), model::NetworkState::Offline);
}

TEST_F(ContainerTest, NoticesAreKeptInOrderAndSharedByEveryCopy) {
  auto container = make();
  auto copy = container;
  // make() supplies no sink, so the container falls back to its in-memory one. The cast reaches
  // the list of kept notices, which the plain interface used by notify() does not offer here.
  auto sink = std::dynamic_pointer_cast<InMemoryNotificationSink>(container.notifications());
  ASSERT_NE(sink, nullptr);
  auto first = model::Notification::sync_conflict("p-1", "Alpha", "AGENTS.md", 1);
  ASSERT_OK(copy.notifications()->notify(first));
  first.title = "changed after notify";  // the sink keeps its own copy
  ASSERT_OK(container.notifications()->notify(model::Notification::sync_conflict("p-2", "Beta", "CLAUDE.md", 3)));
  const auto kept = ASSERT_OK(sink->notices());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].title, "Sync Conflict: Alpha");
  EXPECT_EQ(kept[1].project_id, "p-2");
}

// Only copies made after the sink is installed see it.
TEST_F(ContainerTest, EventSinkReachesOnlyCopiesMadeAfterIt) {
  // The counter is the only thing observed, so the test can tell which containers hold this sink
  // by how many emits reach it.
  struct Counting final : SyncEventSink {
    void emit(const model::CanonicalSyncEvent&) override { ++count; }
    std::atomic<int> count{0};
  };
  auto container = make();
  auto before = container;
  auto sink = std::make_shared<Counting>();
  // This changes the container in place, so it counts as well as copies made later. Of the three
  // emits below, those from "after" and "container" reach the sink, while "before" keeps the one
  // it was copied with: 2 in total.
  container.with_event_sink(sink);
  auto after = container;
  const model::CanonicalSyncEvent event{model::CanonicalSyncEvent::SyncStarted{"p", "github"}};
  before.event_sink().emit(event);
  after.event_sink().emit(event);
  container.event_sink().emit(event);
  EXPECT_EQ(sink->count.load(), 2);
}

TEST_F(ContainerTest, GetProjectReadsTheRowOrNamesTheMissingId) {
  auto container = make();
  const std::string id = "11111111-1111-4111-8111-111111111111";
  ASSERT_OK(container.with_database([&](storage::Database& db) {
    return db.execute(
        "INSERT INTO projects (id, local_path, created_at, updated_at) VALUES (?1, '/p', '2026-01-01T00:00:00+00:00', "
        "'2026-01-01T00:00:00+00:00')",
        id);
  }));
  const auto project = ASSERT_OK(container.get_project(id));
  EXPECT_EQ(project.id, id);
  EXPECT_EQ(project.local_path, "/p");
  const std::string missing = "22222222-2222-4222-8222-222222222222";
  EXPECT_ERROR(container.get_project(missing), ErrorCode::NotFound,
               fmt::format("Project not found with ID '{}'", missing));
}

// An exception thrown inside the callback passes out through with_database while the database lock
// is held, which poisons it. The copy shares that lock, so it is refused too, and its callback
// must not run at all.
TEST_F(ContainerTest, PoisonedDatabaseLockRefusesEveryLaterOperation) {
  auto container = make();
  auto copy = container;
  try {
    (void)container.with_database([](storage::Database&) -> VoidResult { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error&) {
  }
  bool ran = false;
  auto refused = copy.with_database([&](storage::Database&) -> VoidResult {
    ran = true;
    return {};
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), database_lock_error());
  EXPECT_FALSE(ran);
  // get_project goes through the same lock, so it reports the lock error and not NotFound, even
  // though no such project exists.
  EXPECT_ERROR(copy.get_project("p"), ErrorCode::InternalError, "Failed to acquire database lock");
  // The set of syncing projects has its own lock and still works.
  EXPECT_TRUE(container.try_begin_project_sync("p").has_value());
}

TEST_F(ContainerTest, GuardIsExclusivePerProjectAndReleasesOnlyItsOwnId) {
  auto container = make();
  auto a = container.try_begin_project_sync("project-a");
  auto upper = container.try_begin_project_sync("PROJECT-A");  // letter case makes another project
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(upper.has_value());
  EXPECT_FALSE(container.try_begin_project_sync("project-a").has_value());
  // The second attempt matters: if destroying the first refused result had released the id held by
  // "a", this one would be granted.
  EXPECT_FALSE(container.try_begin_project_sync("project-a").has_value());  // a refusal changes nothing

  a.reset();
  // Releasing "a" removes exactly its own id. The upper-case id is a separate entry and stays.
  EXPECT_EQ(syncing(container), (std::unordered_set<std::string>{"PROJECT-A"}));
  auto again = container.try_begin_project_sync("project-a");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->project_id(), "project-a");
  EXPECT_FALSE(container.try_begin_project_sync("project-a").has_value());
}

TEST_F(ContainerTest, MovedGuardIsReleasedExactlyOnce) {
  auto container = make();
  std::optional<ProjectSyncGuard> moved;
  {
    auto guard = container.try_begin_project_sync("p1");
    ASSERT_TRUE(guard.has_value());
    // The guard is moved into the outer optional, and the source is destroyed at the end of this
    // block. If the source still released p1, the set checked below would be empty.
    moved.emplace(std::move(*guard));
  }  // the moved-from guard releases nothing
  EXPECT_EQ(syncing(container), (std::unordered_set<std::string>{"p1"}));

  // Move assignment releases the guard it overwrites.
  auto other = container.try_begin_project_sync("p2");
  ASSERT_TRUE(other.has_value());
  *moved = std::move(*other);
  // p1 left the set when its guard was overwritten, and p2 is still held, now through "moved".
  EXPECT_EQ(syncing(container), (std::unordered_set<std::string>{"p2"}));
  moved.reset();
  // The optional still contains a guard, but a moved-from one, so this reset has nothing left to
  // release.
  other.reset();
  EXPECT_TRUE(syncing(container).empty());
}

// The exception leaves while the guard is held, but the set's lock was given back when the begin
// returned. Unwinding therefore just releases "p", unlike poison(), which throws inside the lock.
TEST_F(ContainerTest, HolderThatFailsReleasesWithoutPoisoning) {
  auto container = make();
  try {
    auto guard = container.try_begin_project_sync("p");
    throw std::runtime_error("sync failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(container.syncing_projects()->is_poisoned());
  EXPECT_TRUE(container.try_begin_project_sync("p").has_value());
}

// The guard is taken before the poisoning so that both sides are covered: new begins are refused
// for every id tried, and an existing guard can still be destroyed without an exception.
TEST_F(ContainerTest, PoisonedSetHandsOutNoGuardAtAll) {
  auto container = make();
  auto held = container.try_begin_project_sync("p");
  poison(container.syncing_projects());
  EXPECT_FALSE(container.try_begin_project_sync("other").has_value());
  held.reset();  // releasing under a poisoned lock is quiet and changes nothing
  EXPECT_FALSE(container.try_begin_project_sync("p").has_value());
}

TEST_F(ContainerTest, GuardOutlivesTheContainer) {
  std::optional<ProjectSyncGuard> guard;
  std::weak_ptr<SyncingProjects> set;
  {
    auto container = make();
    guard = container.try_begin_project_sync("p");
    // A weak pointer watches the set without keeping it alive. After the block the guard is the
    // only owner left, so the set must live until the guard has removed its id, and must go right
    // after.
    set = container.syncing_projects();
  }
  EXPECT_FALSE(set.expired());
  guard.reset();
  EXPECT_TRUE(set.expired());
}

TEST_F(ContainerTest, AWaitingBeginTakesTheProjectOnceItsHolderLetsGo) {
  auto container = make();
  // This guard is kept to the end of the test, which is why "free" is still among the running ids
  // in the last check.
  auto free = container.begin_project_sync_when_free("free");
  ASSERT_TRUE(free.has_value()) << "a free project is taken at once";

  auto held = container.try_begin_project_sync("p");
  ASSERT_TRUE(held.has_value());
  auto waiter = std::async(std::launch::async, [&] { return container.begin_project_sync_when_free("p"); });
  // Releasing before the other thread has registered would let it take a free project without ever
  // waiting, so the test holds on until the waiter is counted.
  ASSERT_TRUE(testing::wait_until([&] { return waiting(container, "p") == 1; }, "the begin waits"));
  // A zero wait only asks for the current state: the begin must still be blocked while "held"
  // exists.
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  held.reset();
  ASSERT_EQ(waiter.wait_for(testing::failure_deadline()), std::future_status::ready);
  auto taken = waiter.get();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->project_id(), "p");
  // The waiter has to take itself off the count when it gets the guard; a count left behind would
  // make later non-waiting begins fail.
  EXPECT_EQ(waiting(container, "p"), 0u);
  EXPECT_EQ(syncing(container), (std::unordered_set<std::string>{"free", "p"}));
}

TEST_F(ContainerTest, APassThatDoesNotWaitIsRefusedWhileAnActionWaits) {
  auto container = make();
  // The moment between a release and the waiter's wake-up: the project is free, but the
  // waiting action's turn comes first.
  {
    // The waiter is entered by hand, because the real gap between release and wake-up is too short
    // to hit reliably. The block ends the lock before the begins below, which need it themselves.
    auto set = container.syncing_projects()->lock();
    ASSERT_TRUE(set.has_value());
    (*set)->waiting["p"] = 1;
  }
  EXPECT_FALSE(container.try_begin_project_sync("p").has_value());
  EXPECT_TRUE(container.try_begin_project_sync("other").has_value());
  // A waiting begin looks at whether the project is running, not at whether others wait, so it
  // succeeds although the count is already 1. The refusal holds for "p" alone, as "other" shows.
  EXPECT_TRUE(container.begin_project_sync_when_free("p").has_value());
}

// Four threads queue behind one holder, and each one's release must pass the project on to another
// until all have had it.
TEST_F(ContainerTest, WaitersTakeTheProjectOneAfterAnother) {
  auto container = make();
  auto held = container.try_begin_project_sync("p");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // Declared first in the lambda, so the guard is destroyed last, after "inside" has been
      // lowered. The counter thus covers only time spent holding the project.
      auto guard = container.begin_project_sync_when_free("p");
      if (!guard) return;
      // Two holders at once would bring the counter to 2 and set the flag; the yield below gives
      // other threads a chance to show such an overlap.
      if (++inside > 1) overlapped = true;
      std::this_thread::yield();
      --inside;
      ++taken;
    });
  }
  // All four must be queued before the release, so that the hand-over from one waiter to the next
  // is what gets tested.
  ASSERT_TRUE(testing::wait_until([&] { return waiting(container, "p") == 4; }, "four begins wait"));
  held.reset();
  for (auto& waiter : waiters) waiter.join();
  // A begin that gave up returns early without counting, so 4 also shows that no waiter was
  // forgotten.
  EXPECT_EQ(taken.load(), 4);
  EXPECT_FALSE(overlapped.load());
  EXPECT_TRUE(syncing(container).empty());
  EXPECT_EQ(waiting(container, "p"), 0u);
}

TEST_F(ContainerTest, AWaitPastTheBoundOrOnAPoisonedSetGivesNoGuard) {
  // The bound is cut to 20 ms because the holder stays for the whole wait, and the begin has to
  // run into the limit.
  auto container = make(std::chrono::milliseconds(20));
  auto held = container.try_begin_project_sync("p");
  EXPECT_FALSE(container.begin_project_sync_when_free("p").has_value());
  EXPECT_EQ(waiting(container, "p"), 0u) << "a refused begin waits no more";
  EXPECT_EQ(syncing(container), (std::unordered_set<std::string>{"p"}));
  held.reset();
  // A leftover waiting count would refuse this begin even though the project is free, so a grant
  // shows that the timed-out one cleaned up.
  EXPECT_TRUE(container.try_begin_project_sync("p").has_value()) << "nothing of the refused begin stays behind";

  poison(container.syncing_projects());
  EXPECT_FALSE(container.begin_project_sync_when_free("q").has_value());
}

TEST_F(ContainerTest, ConcurrentAttemptsYieldOneGuard) {
  auto container = make();
  std::atomic<int> granted{0};
  // The guards are stored outside the threads so that the winner keeps the project until the test
  // ends. If it were released inside its thread, a later attempt could be granted as well and the
  // count would exceed 1. Each thread writes only its own slot, and the vector is not resized
  // meanwhile.
  std::vector<std::optional<ProjectSyncGuard>> guards(8);
  std::vector<std::thread> threads;
  for (auto& slot : guards) {
    threads.emplace_back([&container, &granted, &slot] {
      slot = container.try_begin_project_sync("p");
      if (slot) ++granted;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(granted.load(), 1);
}

}  // namespace
}  // namespace mq::service

namespace mq::service {
namespace {

using model::SyncActivityStatus;

// Checks recording of sync activities against a database that already holds one project, so a test
// can choose between an id that exists and one that does not.
class RecordSyncActivityTest : public ::testing::Test {
 protected:
  // An activity that names a project needs its row to exist. The timestamps are mere placeholders,
  // as these tests do not read the project back.
  void SetUp() override {
    ASSERT_OK(container_.with_database([](storage::Database& db) {
      return db.execute("INSERT INTO projects (id, local_path, created_at, updated_at) VALUES (?1, '/p', 'x', 'x')",
                        kProject);
    }));
  }
  // Gives text for both outcomes, so a failed count shows its error message in the comparison
  // instead of hiding behind a number.
  std::string stored_count() {
    auto count = container_.with_database([](storage::Database& db) { return db.count_sync_activities(); });
    return count ? std::to_string(*count) : count.error().to_text();
  }

  static constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";
  testing::TempDir dir_;
  // Members are built in order and destroyed in reverse, so the folder must be declared first: it
  // then exists before the database is opened and is removed only after the container is gone.
  CoreServiceContainer container_ =
      CoreServiceContainer::create({dir_.path() / "marrowquill.db", "dddddddd-dddd-4ddd-8ddd-dddddddddddd"}).value();
};

TEST_F(RecordSyncActivityTest, StoresTheTrimmedRow) {
  auto stored = ASSERT_OK(container_.record_sync_activity(std::string(kProject), SyncActivityStatus::Conflict,
                                                          "  Synced 3 files  ", R"({"files":3})"));
  EXPECT_EQ(stored.summary, "Synced 3 files");
  auto listed = container_.with_database(
      [](storage::Database& db) { return storage::SyncActivityRepository::list_for_project(db, kProject, 10); });
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  // The returned value must equal the row read back, so the trimming of "  Synced 3 files  " has
  // to apply to what is stored and not just to what is returned.
  EXPECT_EQ((*listed)[0], stored);
}

// The refusals come from two levels. A blank summary and a malformed id are caught by validation,
// while a well-formed id without a project row gets as far as the database, which rejects it. The
// final count shows that none left a row.
TEST_F(RecordSyncActivityTest, RefusalsStoreNothing) {
  EXPECT_ERROR(container_.record_sync_activity(std::nullopt, SyncActivityStatus::Success, "   ", std::nullopt),
               ErrorCode::ValidationError, "SyncActivity summary cannot be empty");
  EXPECT_ERROR(container_.record_sync_activity("p-1", SyncActivityStatus::Success, "ok", std::nullopt),
               ErrorCode::ValidationError, "Project ID 'p-1' is not a valid UUID");
  EXPECT_ERROR(container_.record_sync_activity("22222222-2222-4222-8222-222222222222", SyncActivityStatus::Failed, "ok",
                                               std::nullopt),
               ErrorCode::DatabaseError, "SQLite operation failed");
  EXPECT_EQ(stored_count(), "0");
}

// The arguments are valid on their own, so the poisoned lock is the only reason left for the
// refusal.
TEST_F(RecordSyncActivityTest, PoisonedLockIsReported) {
  try {
    (void)container_.with_database([](storage::Database&) -> VoidResult { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error&) {
  }
  auto refused = container_.record_sync_activity(std::nullopt, SyncActivityStatus::Success, "ok", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), database_lock_error());
}

}  // namespace
}  // namespace mq::service
