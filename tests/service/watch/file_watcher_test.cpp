#include "core/service/watch/file_watcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/domain/hashing.h"
#include "core/service/watch/recursive_notifier.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/waiting.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::ChangeType;
using model::WatcherState;

// Real inotify on a scratch tree. Events arrive asynchronously, so every wait is a poll of
// flushes until the expected rows exist (the deadline only bounds a failure).
class FileWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.add_project(kProject);
    watcher_ = FileWatcher::create(500ms, options()).value();
    ASSERT_OK(watcher_->watch_project(kProject, root_.path()));
  }

  virtual FileWatcher::Options options() { return {}; }

  // Flushes until the predicate holds over the pending rows of the project.
  ::testing::AssertionResult flush_until(const std::function<bool(const std::vector<model::PendingChange>&)>& done,
                                         std::string_view what = "the expected pending rows") {
    return testing::wait_until(
        [&] {
          flushed_ = ASSERT_RESULT(watcher_->flush_events(database_.db()));
          return done(rows());
        },
        what);
  }

  static std::vector<model::PendingChange> ASSERT_RESULT(Result<std::vector<model::PendingChange>> result) {
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : std::vector<model::PendingChange>();
  }

  std::vector<model::PendingChange> rows() {
    return storage::PendingQueueRepository::list_for_project(database_.db(), kProject).value();
  }

  static std::function<bool(const std::vector<model::PendingChange>&)> has_row(std::string path, ChangeType type) {
    return [path = std::move(path), type](const auto& rows) {
      return std::ranges::any_of(rows,
                                 [&](const auto& row) { return row.relative_path == path && row.change_type == type; });
    };
  }

  std::string hash_of(std::string_view relative) { return domain::compute_file_hash(root_.path() / relative).value(); }

  static constexpr std::string_view kProject = "0a3c4f52-3d8e-4a7b-9c1d-2e5f6a7b8c90";
  testing::TestDatabase database_;
  testing::TempDir root_;
  std::unique_ptr<FileWatcher> watcher_;
  std::vector<model::PendingChange> flushed_;
};

TEST_F(FileWatcherTest, AnEditBecomesAPendingRow) {
  root_.write("AGENTS.md", "first");
  ASSERT_TRUE(flush_until(has_row("AGENTS.md", ChangeType::Create)));
  EXPECT_EQ(rows().front().content_hash, hash_of("AGENTS.md"));
  EXPECT_EQ(watcher_->health(database_.db()).pending_queue_count, 1U);
  EXPECT_TRUE(watcher_->health(database_.db()).last_event_at.has_value());
}

TEST_F(FileWatcherTest, ABurstOfSavesGivesOneCoalescedRow) {
  for (int i = 0; i < 10; ++i) root_.write("AGENTS.md", "save " + std::to_string(i));
  const std::string final_hash = hash_of("AGENTS.md");
  ASSERT_TRUE(flush_until([&](const auto& rows) { return !rows.empty() && rows.back().content_hash == final_hash; }));
  ASSERT_EQ(rows().size(), 1U);
  EXPECT_EQ(rows().front().change_type, ChangeType::Create);
}

TEST_F(FileWatcherTest, AnEditorsWriteToTempAndRenameSaveIsSeen) {
  root_.write("CLAUDE.md", "v1");
  ASSERT_TRUE(flush_until(has_row("CLAUDE.md", ChangeType::Create)));
  // Editors write the new content beside the file, then rename it over the original.
  root_.write(".CLAUDE.md.swp", "swap");
  root_.write("CLAUDE.md.tmp~", "v2");
  fs::rename(root_.path() / "CLAUDE.md.tmp~", root_.path() / "CLAUDE.md");
  const std::string v2 = hash_of("CLAUDE.md");
  ASSERT_TRUE(flush_until([&](const auto& rows) { return rows.size() == 1 && rows.front().content_hash == v2; }));
  EXPECT_EQ(rows().front().change_type, ChangeType::Create);
}

TEST_F(FileWatcherTest, NewSubfoldersAreWatchedAsTheyAppear) {
  const std::size_t before = watcher_->native_watch_count();
  fs::create_directories(root_.path() / ".claude/commands");
  root_.write(".claude/commands/review.md", "review");
  ASSERT_TRUE(flush_until(has_row(".claude/commands/review.md", ChangeType::Create)));
  EXPECT_EQ(watcher_->native_watch_count(), before + 2);

  // A file written after the folder was picked up is seen through the folder's own watch.
  root_.write(".claude/commands/later.md", "later");
  EXPECT_TRUE(flush_until(has_row(".claude/commands/later.md", ChangeType::Create)));
}

TEST_F(FileWatcherTest, MovesAndDeletesAreSeen) {
  testing::TempDir outside;
  root_.write(".cursor/rules/style.mdc", "style");
  ASSERT_TRUE(flush_until(has_row(".cursor/rules/style.mdc", ChangeType::Create)));
  // Pretend the file was synchronised, so its removal is a delete to push.
  ASSERT_OK(database_.db().execute("UPDATE file_states SET base_hash = current_local_hash"));
  ASSERT_OK(database_.db().execute("DELETE FROM pending_changes"));

  fs::rename(root_.path() / ".cursor/rules/style.mdc", root_.path() / ".cursor/rules/renamed.mdc");
  ASSERT_TRUE(flush_until([](const auto& rows) {
    return has_row(".cursor/rules/style.mdc", ChangeType::Delete)(rows) &&
           has_row(".cursor/rules/renamed.mdc", ChangeType::Create)(rows);
  }));

  fs::remove(root_.path() / ".cursor/rules/renamed.mdc");
  EXPECT_TRUE(
      flush_until([](const auto& rows) { return !has_row(".cursor/rules/renamed.mdc", ChangeType::Create)(rows); }));

  // A folder moved in from outside brings its files with it.
  outside.write("incoming/notes.md", "notes");
  fs::rename(outside.path() / "incoming", root_.path() / ".agents");
  EXPECT_TRUE(flush_until(has_row(".agents/notes.md", ChangeType::Create)));
}

TEST_F(FileWatcherTest, AFailingCandidateDoesNotDropTheRestOfTheFlush) {
  // The name decodes to "..": evaluation refuses it, the other file of the flush still counts.
  root_.write(".claude/%2e%2e", "odd");
  root_.write("AGENTS.md", "fine");
  EXPECT_TRUE(flush_until(has_row("AGENTS.md", ChangeType::Create)));
  EXPECT_EQ(rows().size(), 1U);
}

TEST_F(FileWatcherTest, AProjectUnwatchedBeforeTheFlushContributesNothing) {
  root_.write("AGENTS.md", "edit");
  // Collect the candidate first, as a drain between two flushes would.
  ASSERT_TRUE(testing::wait_until([&] { return watcher_->drain_events(database_.db()) > 0; }, "the edit is drained"));
  EXPECT_TRUE(watcher_->unwatch_project(kProject));
  EXPECT_FALSE(watcher_->unwatch_project(kProject));
  EXPECT_EQ(watcher_->native_watch_count(), 0U);
  EXPECT_TRUE(ASSERT_OK(watcher_->flush_events(database_.db())).empty());
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(watcher_->health(database_.db()).watched_projects_count, 0U);
}

// Two projects whose folder names share their first bytes ("proj" and "proj2"): each event
// belongs to the project whose folder it lies in by whole names, never to the other one.
TEST(FileWatcherProjectsTest, AnEventBelongsToTheProjectOfItsWholeFolderName) {
  testing::TestDatabase database;
  testing::TempDir dir;
  constexpr std::string_view kShort = "1b3c4f52-3d8e-4a7b-9c1d-2e5f6a7b8c91";
  constexpr std::string_view kLong = "2c3c4f52-3d8e-4a7b-9c1d-2e5f6a7b8c92";
  database.add_project(kShort);
  database.add_project(kLong);
  fs::create_directories(dir.path() / "proj");
  fs::create_directories(dir.path() / "proj2");
  auto watcher = FileWatcher::create(500ms).value();
  ASSERT_OK(watcher->watch_project(kShort, dir.path() / "proj"));
  ASSERT_OK(watcher->watch_project(kLong, dir.path() / "proj2"));
  const auto rows_of = [&](std::string_view project) {
    return storage::PendingQueueRepository::list_for_project(database.db(), project).value();
  };
  dir.write("proj2/AGENTS.md", "long");
  dir.write("proj/CLAUDE.md", "short");
  ASSERT_TRUE(testing::wait_until(
      [&] {
        EXPECT_TRUE(watcher->flush_events(database.db()).has_value());
        return rows_of(kShort).size() == 1 && rows_of(kLong).size() == 1;
      },
      "one row in each project"));
  EXPECT_EQ(rows_of(kShort).front().relative_path, "CLAUDE.md");
  EXPECT_EQ(rows_of(kLong).front().relative_path, "AGENTS.md");
}

// The events of one file written in one go (created, written, closed) queue as one, with all
// their bits; anything between two events of a path keeps them apart, and errors never merge.
TEST(NotifierChannelTest, MergesOnlyConsecutiveEventsOfTheSamePaths) {
  NotifierChannel channel;
  const fs::path a = "/p/a.md";
  const fs::path b = "/p/b.md";
  channel.send(NotifierEvent{{a}, 1});
  channel.send(NotifierEvent{{a}, 2});
  channel.send(NotifierEvent{{a}, 4});
  channel.send(NotifierEvent{{b}, 1});
  channel.send(NotifierEvent{{a}, 8});
  channel.send(NotifierEvent{{a, b}, 16});
  channel.send(NotifierError{"lost"});
  channel.send(NotifierError{"lost"});
  channel.send(NotifierEvent{{a, b}, 32});
  const auto taken = channel.take_all();
  ASSERT_EQ(taken.size(), 7U);
  const auto event = [&](std::size_t index) { return std::get<NotifierEvent>(taken[index]); };
  EXPECT_EQ(event(0).paths, std::vector<fs::path>{a});
  EXPECT_EQ(event(0).mask, 7U);
  EXPECT_EQ(event(1).paths, std::vector<fs::path>{b});
  EXPECT_EQ(event(2).mask, 8U);
  EXPECT_EQ(event(3).mask, 16U);
  EXPECT_TRUE(std::holds_alternative<NotifierError>(taken[4]));
  EXPECT_TRUE(std::holds_alternative<NotifierError>(taken[5]));
  EXPECT_EQ(event(6).mask, 32U);
  // What was taken is gone: the next event starts a queue of its own.
  channel.send(NotifierEvent{{a}, 64});
  EXPECT_EQ(std::get<NotifierEvent>(channel.take_all().at(0)).mask, 64U);
}

TEST(FileWatcherHealthTest, FreshWatcherAndRefusedFolders) {
  testing::TestDatabase database;
  testing::TempDir dir;
  auto watcher = FileWatcher::create(500ms).value();
  const auto fresh = watcher->health(database.db());
  EXPECT_EQ(fresh, (model::WatcherHealth{WatcherState::Active, 0, std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(model::json::Json(fresh).dump(),
            R"({"state":"active","watchedProjectsCount":0,"lastEventAt":null,"lastError":null,"pendingQueueCount":0})");

  const auto file = dir.write("plain.txt", "x");
  EXPECT_ERROR(watcher->watch_project("p", file), ErrorCode::ValidationError,
               "Cannot watch non-existent project directory: " + file.string());
  EXPECT_ERROR_CODE(watcher->watch_project("p", dir.path() / "missing"), ErrorCode::ValidationError);
  EXPECT_EQ(watcher->health(database.db()).state, WatcherState::Active);
}

// A watcher whose bound is small enough for a scratch tree to go past it.
class FileWatcherBoundTest : public FileWatcherTest {
 protected:
  static constexpr std::size_t kLimit = 20;
  FileWatcher::Options options() override { return {.tree_entry_limit = kLimit}; }
};

// A tree over the bound keeps no kernel watch and is held as too large, without making the
// watcher itself fail; one at the bound is watched. Either way the other projects stay watched.
TEST_F(FileWatcherBoundTest, ATreeOverTheBoundIsNotWatchedAndSaysSo) {
  const std::size_t own_watches = watcher_->native_watch_count();
  testing::TempDir tree;
  // The root lists the folder and 18 files, the folder one more: 20 entries.
  for (int i = 0; i < 18; ++i) tree.write(fmt::format("n{}.md", i), "note");
  tree.write("sub/n.md", "note");
  ASSERT_OK(watcher_->watch_project("at", tree.path()));
  EXPECT_EQ(watcher_->too_large_to_watch("at"), std::nullopt);
  EXPECT_EQ(watcher_->native_watch_count(), own_watches + 2);
  ASSERT_TRUE(watcher_->unwatch_project("at"));

  tree.write("sub/one-more.md", "note");
  const auto refused = watcher_->watch_project("over", tree.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::ValidationError);
  EXPECT_NE(refused.error().message.find("too large to watch"), std::string::npos) << refused.error().message;
  EXPECT_EQ(watcher_->too_large_to_watch("over"),
            "The folder holds more than 20 folders and files: too large to watch, so it is synced on demand only");
  EXPECT_EQ(watcher_->native_watch_count(), own_watches);
  const auto health = watcher_->health(database_.db());
  EXPECT_EQ(health.state, WatcherState::Active);
  EXPECT_EQ(health.watched_projects_count, 1U);

  // Unwatching forgets it; a watch once the tree is small again holds again.
  EXPECT_FALSE(watcher_->unwatch_project("over"));
  EXPECT_EQ(watcher_->too_large_to_watch("over"), std::nullopt);
  fs::remove_all(tree.path() / "sub");
  ASSERT_OK(watcher_->watch_project("over", tree.path()));
  EXPECT_EQ(watcher_->too_large_to_watch("over"), std::nullopt);
}

// The count that a folder is judged by before it becomes a project reaches the watcher's own
// verdict on every shape of tree: files, folders (each costing a watch), a dependency folder
// and a link, neither of which the watcher enters.
TEST_F(FileWatcherBoundTest, TheCountOfATreeReachesTheWatchersVerdict) {
  testing::TempDir outside;
  const auto files = [](testing::TempDir& tree, int count, const std::string& folder) {
    // fmt, not string +: g++ 12 warns -Wrestrict over + on an optimised build (GCC bug 105651).
    for (int i = 0; i < count; ++i) tree.write(fmt::format("{}n{}.md", folder, i), "note");
  };
  files(outside, 40, "");
  struct Shape {
    std::string name;
    std::function<void(testing::TempDir&)> build;
    std::size_t entries;
    bool too_large;
  };
  const std::vector<Shape> shapes = {
      {"at the bound",
       [&](auto& tree) {
         files(tree, 18, "");
         files(tree, 1, "sub/");
       },
       20, false},
      {"one past it",
       [&](auto& tree) {
         files(tree, 18, "");
         files(tree, 2, "sub/");
       },
       20, true},
      {"folders alone, one watch too many",
       [](auto& tree) {
         for (int i = 0; i < 20; ++i) fs::create_directory(tree.path() / fmt::format("d{}", i));
       },
       20, true},
      {"a dependency folder and a link, not entered",
       [&](auto& tree) {
         files(tree, 40, "node_modules/pkg/");
         files(tree, 2, "");
         fs::create_directory_symlink(outside.path(), tree.path() / "link");
       },
       4, false},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    testing::TempDir tree;
    shape.build(tree);
    const auto count = count_watched_entries(tree.path(), kLimit);
    EXPECT_EQ(count.entries, shape.entries);
    EXPECT_EQ(count.too_large, shape.too_large);
    (void)watcher_->watch_project("shape", tree.path());
    EXPECT_EQ(watcher_->too_large_to_watch("shape").has_value(), shape.too_large);
    (void)watcher_->unwatch_project("shape");
  }
}

// A watched tree that grows past the bound (folders made inside it one by one) stops being
// watched as a whole, and its project says so.
TEST_F(FileWatcherBoundTest, ATreeThatGrowsPastTheBoundIsNoLongerWatched) {
  ASSERT_EQ(watcher_->native_watch_count(), 1U);
  for (std::size_t i = 0; i < kLimit; ++i) fs::create_directory(root_.path() / fmt::format("d{}", i));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        (void)watcher_->drain_events(database_.db());
        return watcher_->too_large_to_watch(kProject).has_value();
      },
      "the grown tree is held as too large"));
  EXPECT_EQ(watcher_->native_watch_count(), 0U);
  EXPECT_EQ(watcher_->health(database_.db()).watched_projects_count, 0U);
}

// The notifier does not read until told to, so the kernel's queue fills and overflows.
class FileWatcherOverflowTest : public FileWatcherTest {
 protected:
  FileWatcher::Options options() override { return {.defer_notifier = true}; }
};

TEST_F(FileWatcherOverflowTest, AnOverflowReadsDegradedUntilTheNextSuccessfulWatch) {
  std::size_t limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  // Every file gives a create and a close-after-write event. The files are backups, which
  // the watcher drops by name alone: the overflow comes after all the events before it, so
  // events that each cost a tracked-path match would keep a loaded machine from reaching it
  // for minutes.
  for (std::size_t i = 0; i <= limit / 2 + 16; ++i) root_.write(fmt::format("f{}.bak", i), "");
  watcher_->start_notifier();
  ASSERT_TRUE(flush_until([&](const auto&) { return watcher_->health(database_.db()).state == WatcherState::Degraded; },
                          "the overflow"));
  const auto degraded = watcher_->health(database_.db());
  ASSERT_TRUE(degraded.last_error.has_value());
  EXPECT_NE(degraded.last_error->find("overflow"), std::string::npos);

  testing::TempDir other;
  ASSERT_OK(watcher_->watch_project("second", other.path()));
  const auto recovered = watcher_->health(database_.db());
  EXPECT_EQ(recovered.state, WatcherState::Active);
  EXPECT_EQ(recovered.last_error, degraded.last_error);
  EXPECT_EQ(recovered.watched_projects_count, 2U);
}

}  // namespace
}  // namespace mq::service
