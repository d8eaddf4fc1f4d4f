// Two devices over one local-folder store, with random creates, edits and deletes on both, both
// syncing at the same moment, and some rounds killed at a random instant. After every round
// nothing a user wrote is lost or silently reverted, no conflict goes unseen, and a few more
// passes bring both devices together again.
//
// The default run is short. A longer one by hand (one command line):
//   MARROWQUILL_TORTURE_ROUNDS=2000 MARROWQUILL_TORTURE_SECONDS=600 MARROWQUILL_TORTURE_SEED=7
//     build-test/tests/service_tests --gtest_filter='SyncTorture.*'

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/model/conflict.h"
#include "core/provider/traits.h"
#include "core/service/review/conflict_service.h"
#include "core/service/sync/sync_service.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

const std::vector<std::string> kTorturePaths = {"AGENTS.md",        "CLAUDE.md",         "GEMINI.md",
                                                ".agents/guide.md", ".claude/memory.md", ".cursor/rules/style.mdc"};

uint64_t torture_setting(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}

// Every version ever written, with the versions it was written on top of. A version's text is
// its id, so what a file holds names its version.
class TortureHistory {
 public:
  std::string write(char device, const std::optional<std::string>& over) {
    const std::string id = fmt::format("version {} by {}\n", ++counter_, device);
    parents_[id] = over ? std::set<std::string>{*over} : std::set<std::string>{};
    return id;
  }
  // A deletion is a version too: written on top of what the file held.
  std::string remove(char device, const std::string& over) {
    const std::string id = fmt::format("deletion {} by {}", ++counter_, device);
    parents_[id] = {over};
    return id;
  }
  // A resolution makes the kept side the successor of the discarded one as well.
  void supersede(const std::string& kept, const std::string& discarded) { parents_[kept].insert(discarded); }

  // Whether `later` is `earlier` or was written, directly or not, on top of it.
  [[nodiscard]] bool descends(const std::string& later, const std::string& earlier) const {
    std::vector<std::string> open = {later};
    std::set<std::string> seen;
    while (!open.empty()) {
      const std::string current = open.back();
      open.pop_back();
      if (current == earlier) return true;
      if (!seen.insert(current).second) continue;
      const auto found = parents_.find(current);
      if (found != parents_.end()) open.insert(open.end(), found->second.begin(), found->second.end());
    }
    return false;
  }

 private:
  uint64_t counter_ = 0;
  std::map<std::string, std::set<std::string>> parents_;
};

struct TortureFigures {
  uint64_t rounds = 0;
  uint64_t overlapping_pairs = 0;
  uint64_t kills = 0;
  uint64_t conflicts_resolved = 0;
};

// The files of a device that belong to the project: the writer's leftovers of a killed process
// left out.
Files torture_files(const Device& device) {
  Files files;
  for (const auto& [path, bytes] : device.listing()) {
    const std::string name = fs::path(path).filename().string();
    if (!name.starts_with(".tmp")) files[path] = bytes;
  }
  return files;
}

std::optional<std::string> torture_version_at(const Files& files, const std::string& path) {
  const auto found = files.find(path);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

class Torture {
 public:
  Torture(const fs::path& root, uint64_t seed) : root_(root), random_(seed) {}

  void set_up() {
    TwoDeviceHarness harness(SharedStore::LocalFolder, root_, true);
    const std::string first = history_.write('a', std::nullopt);
    harness.a().write("AGENTS.md", first);
    harness.converge();
    last_['a']["AGENTS.md"] = last_['b']["AGENTS.md"] = first;
  }

  // One round: random edits on both devices, then both devices syncing at once, in this
  // process or in a child that is killed at a random moment; then checks and settling.
  void round(TortureFigures& figures, bool kill) {
    edit('a');
    edit('b');
    if (kill) {
      run_killed_overlap();
      ++figures.kills;
    } else {
      run_overlap();
    }
    ++figures.overlapping_pairs;
    TwoDeviceHarness harness(SharedStore::LocalFolder, root_, false);
    check_nothing_lost(harness, "after the overlapping passes");
    figures.conflicts_resolved += settle(harness);
    check_nothing_lost(harness, "after settling");
    ++figures.rounds;
  }

 private:
  Device& device_of(TwoDeviceHarness& harness, char name) { return name == 'a' ? harness.a() : harness.b(); }

  // Up to two changes per device: few enough deletions that the deletion limit never halts.
  // The user works on the folder alone; no database is involved.
  void edit(char name) {
    Device device;
    device.name = std::string(1, name);
    device.folder = root_ / ("project-" + device.name);
    std::uniform_int_distribution<size_t> pick(0, kTorturePaths.size() - 1);
    std::uniform_int_distribution<int> action(0, 9);
    std::uniform_int_distribution<int> count(0, 2);
    for (int change = count(random_); change > 0; --change) {
      const std::string& path = kTorturePaths[pick(random_)];
      const auto current = torture_version_at(torture_files(device), path);
      if (current && action(random_) < 2) {
        device.remove(path);
        last_[name][path] = history_.remove(name, *current);
      } else {
        // A file made again after its deletion is written on top of that deletion.
        std::optional<std::string> over = current;
        if (const auto known = last_[name].find(path); !over && known != last_[name].end()) over = known->second;
        const std::string text = history_.write(name, over);
        device.write(path, text);
        last_[name][path] = text;
      }
    }
  }

  static void sync_both_at_once(TwoDeviceHarness& harness) {
    std::thread other([&] { (void)harness.sync(harness.b()); });
    (void)harness.sync(harness.a());
    other.join();
  }

  void run_overlap() {
    TwoDeviceHarness harness(SharedStore::LocalFolder, root_, false);
    sync_both_at_once(harness);
  }

  void run_killed_overlap() {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      TwoDeviceHarness harness(SharedStore::LocalFolder, root_, false);
      const char byte = 'r';
      (void)!::write(ready[1], &byte, 1);
      for (;;) sync_both_at_once(harness);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::uniform_int_distribution<int> delay_ms(0, 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random_)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started && WIFSIGNALED(status));
  }

  // Passes on both devices until neither has work; a conflict is resolved as a user would,
  // keeping the side of the device that reports it. Returns the conflicts resolved.
  uint64_t settle(TwoDeviceHarness& harness) {
    uint64_t resolved = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      bool quiet = true;
      for (char name : {'a', 'b'}) {
        Device& device = device_of(harness, name);
        auto result = harness.sync(device);
        if (!result) {
          // A pass that lost every race with the other device is planned again next time.
          EXPECT_EQ(result.error().code, ErrorCode::StaleRemoteError) << result.error().to_debug_text();
          quiet = false;
          continue;
        }
        if (result->status == SyncActivityStatus::Conflict) {
          for (const auto& conflict : result->conflicts) resolve(harness, name, conflict.relative_path);
          resolved += result->conflicts.size();
          quiet = false;
        } else if (result->operations_count > 0) {
          quiet = false;
        }
      }
      if (quiet) {
        expect_together(harness);
        return resolved;
      }
    }
    ADD_FAILURE() << "the devices never settled: a device is stuck";
    return resolved;
  }

  void resolve(TwoDeviceHarness& harness, char name, const std::string& path) {
    Device& device = device_of(harness, name);
    const auto before = torture_version_at(harness.remote_files(), path);
    const auto local = torture_version_at(torture_files(device), path);
    const auto answer = ConflictService::resolve_project_conflict(device.core(), device.project_id, path,
                                                                  model::ConflictResolutionChoice{});
    if (!answer && local && before) return;  // planned again at the next pass
    if (!local) {
      // A deletion against a remote edit: the user takes the store's copy back instead.
      (void)ConflictService::resolve_project_conflict(
          device.core(), device.project_id, path,
          model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepRemote, ""});
      if (before) {
        history_.supersede(*before, last_[name][path]);
        last_[name][path] = *before;
      }
      return;
    }
    if (before) history_.supersede(*local, *before);
  }

  // Both devices hold the same files, and so does the store.
  void expect_together(TwoDeviceHarness& harness) {
    const Files a = torture_files(harness.a());
    const Files b = torture_files(harness.b());
    EXPECT_EQ(a, b) << "the devices hold different files without a conflict";
    Files store = harness.remote_files();
    for (auto it = store.begin(); it != store.end();) {
      it = provider::is_store_bookkeeping_path(it->first) ? store.erase(it) : std::next(it);
    }
    EXPECT_EQ(store, a) << "the store holds other files than the devices";
  }

  // Every device's last write is still there, or was replaced only by a version written on top
  // of it (another device's later edit of it, or its deletion).
  void check_nothing_lost(TwoDeviceHarness& harness, std::string_view when) {
    for (char name : {'a', 'b'}) {
      const Files files = torture_files(device_of(harness, name));
      auto& held = last_[name];
      // Advanced by hand: a version that is gone without a deletion is dropped from the map.
      for (auto entry = held.begin(); entry != held.end();) {
        const std::string path = entry->first;
        const std::string written = entry->second;
        const auto now = torture_version_at(files, path);
        const bool deleted = written.starts_with("deletion");
        bool kept = false;
        if (now) {
          // A deletion stands unless the deleted version (or an older one) came back.
          kept = deleted ? !history_.descends(written, *now) : history_.descends(*now, written);
        } else {
          kept = deleted;
          // Gone after a deletion made on top of this version elsewhere.
          for (char other : {'a', 'b'}) {
            const auto found = last_[other].find(path);
            if (found != last_[other].end() && found->second.starts_with("deletion") &&
                history_.descends(found->second, written)) {
              kept = true;
            }
          }
        }
        EXPECT_TRUE(kept) << when << ": " << name << "'s write of " << path << " (" << written << ") is now "
                          << now.value_or("absent");
        if (!kept) return;
        if (now) {
          entry->second = *now;
          ++entry;
        } else if (!deleted) {
          entry = held.erase(entry);
        } else {
          ++entry;
        }
      }
    }
  }

  fs::path root_;
  std::mt19937_64 random_;
  TortureHistory history_;
  // Per device and path, the version the device last held or wrote.
  std::map<char, std::map<std::string, std::string>> last_;
};

fs::path torture_scratch_parent() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
  return fs::temp_directory_path();
}

TEST(SyncTorture, TwoDevicesSyncingAtOnceAndKilledMidPassLoseNothing) {
  const uint64_t seed = torture_setting("MARROWQUILL_TORTURE_SEED", 20261216);
  const uint64_t rounds = torture_setting("MARROWQUILL_TORTURE_ROUNDS", 30);
  // A bound on the wall time, so a slow machine runs fewer rounds rather than a longer test.
  const auto budget = std::chrono::seconds(torture_setting("MARROWQUILL_TORTURE_SECONDS", 60));
  testing::TempDir scratch(torture_scratch_parent());
  Torture torture(scratch.path(), seed);
  torture.set_up();

  TortureFigures figures;
  std::mt19937 coin(static_cast<uint32_t>(seed));
  const auto started = std::chrono::steady_clock::now();
  while (figures.rounds < rounds && std::chrono::steady_clock::now() - started < budget) {
    torture.round(figures, coin() % 3 == 0);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("torture seed %llu: %llu rounds, %llu overlapping pairs, %llu kills, %llu conflicts resolved\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(figures.rounds),
              static_cast<unsigned long long>(figures.overlapping_pairs),
              static_cast<unsigned long long>(figures.kills),
              static_cast<unsigned long long>(figures.conflicts_resolved));
  EXPECT_GT(figures.rounds, 0u);
}

}  // namespace
}  // namespace mq::service
