/*
 * Opens a whole service container on a database in a temporary folder and fills it with rows for
 * tests. The add functions build model records and insert them through the repositories, with each
 * write going through the container's with_database. Failures are reported to GoogleTest and not
 * returned, so callers need no checks of their own.
 */
#include "support/container_fixture.h"

#include "core/model/file_state.h"
#include "core/service/app/in_memory_notification_sink.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mq::testing {

namespace {

constexpr std::string_view kDeviceId = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

// Throws on failure because it runs while the fixture is being constructed, where GoogleTest's
// ASSERT macros cannot be used.
service::CoreServiceContainer open_container(const std::filesystem::path& folder) {
  auto container = service::CoreServiceContainer::create({folder / "marrowquill.db", std::string(kDeviceId)});
  if (!container) throw std::runtime_error(container.error().to_debug_text());
  return *std::move(container);
}

// ASSERT_TRUE returns from this helper only. The caller carries on after a failure, so add_project
// still returns an id even if its insert failed.
void expect_ok(const VoidResult& result) {
  ASSERT_TRUE(result.has_value()) << result.error().to_debug_text();
}

}  // namespace

// Needs dir_ to be declared before container_, since the folder must exist when the container
// opens its database there.
ContainerFixture::ContainerFixture() : container_(open_container(dir_.path())) {}

std::string ContainerFixture::add_project(const ProjectRow& row) {
  model::Project project;
  project.id = util::new_uuid_v4();
  project.name = row.name;
  project.local_path = row.local_path;
  project.canonical_identity = row.canonical_identity;
  project.paused_until = row.paused_until;
  project.sync_enabled = row.sync_enabled;
  project.sync_policy = row.sync_policy;
  // Each project is created one second after the one added before it, so ordering by creation time
  // is repeatable and has no ties.
  project.created_at = util::Timestamp{} + std::chrono::seconds(1'700'000'000 + projects_added_++);
  project.updated_at = project.created_at;
  expect_ok(
      container_.with_database([&](storage::Database& db) { return storage::ProjectRepository::insert(db, project); }));
  return project.id;
}

void ContainerFixture::add_pending(std::string_view project_id, std::string_view path,
                                   model::PendingChangeStatus status, std::optional<util::Timestamp> detected_at) {
  auto change = model::PendingChange::create(project_id, path, model::ChangeType::Modify, hash_of('a'));
  ASSERT_TRUE(change.has_value()) << change.error().to_debug_text();
  // Overrides what create() chose; without a detected_at, the time set by create() stays.
  change->status = status;
  if (detected_at) change->detected_at = *detected_at;
  expect_ok(container_.with_database(
      [&](storage::Database& db) { return storage::PendingQueueRepository::insert(db, *change); }));
}

void ContainerFixture::add_file_state(std::string_view project_id, std::string_view path,
                                      std::optional<std::string> local_hash, std::optional<std::string> base_hash,
                                      std::optional<std::string> remote_version) {
  auto state = model::FileState::create(project_id, path, std::move(local_hash), std::move(base_hash),
                                        std::move(remote_version), std::nullopt);
  ASSERT_TRUE(state.has_value()) << state.error().to_debug_text();
  expect_ok(container_.with_database(
      [&](storage::Database& db) { return storage::FileStateRepository::upsert(db, *state); }));
}

void ContainerFixture::exec(std::string_view sql) {
  expect_ok(container_.with_database([&](storage::Database& db) { return db.execute_batch(sql); }));
}

void ContainerFixture::poison_database_lock() {
  // The callback throws while with_database is running it. The exception is caught here, so the
  // test can go on and see how later calls behave.
  try {
    (void)container_.with_database(
        [](storage::Database&) -> VoidResult { throw std::runtime_error("failure while holding the database lock"); });
  } catch (const std::runtime_error&) {
  }
}

std::vector<model::Notification> kept_notices(service::CoreServiceContainer& container) {
  // The container exposes its sink through a shared pointer to a more general type; the cast gives
  // null if it holds another kind, which fails the test and yields an empty list.
  auto sink = std::dynamic_pointer_cast<service::InMemoryNotificationSink>(container.notifications());
  EXPECT_NE(sink, nullptr) << "the container holds another notification sink";
  if (!sink) return {};
  auto notices = sink->notices();
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(notices.has_value()) << notices.error().to_debug_text();
  return notices ? *notices : std::vector<model::Notification>{};
}

// Repeats one digit 64 times, so equal digits give equal hashes and different digits give
// different ones.
std::string hash_of(char digit) {
  return std::string(64, digit);
}

}  // namespace mq::testing
