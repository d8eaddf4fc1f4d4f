// A process running sync passes is killed at random moments; whatever moment it dies at,
// every file on both devices and in the store holds a whole version of itself, and a fresh
// pass brings everything together again.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/provider/traits.h"
#include "core/service/sync/sync_service.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

constexpr int kKills = 100;
// Each device edits its own files, so the two never conflict and convergence is always
// possible; what is checked is that no moment of death loses or mixes content.
const std::vector<std::string> kFilesOfA = {"AGENTS.md", ".agents/guide.md"};
const std::vector<std::string> kFilesOfB = {"CLAUDE.md", ".claude/memory.md"};

// Large enough that a write takes a while, so kills land inside writes too.
std::string content_for(const std::string& path, uint64_t generation) {
  std::string text = fmt::format("{} generation {}\n", path, generation);
  while (text.size() < 8 * 1024) text += fmt::format("{} offset {} generation {}\n", path, text.size(), generation);
  return text;
}

// Whether the bytes are one whole version of the file: never empty, cut off or mixed.
bool is_whole_version(const std::string& path, const std::string& bytes) {
  const std::string head = path + " generation ";
  if (!bytes.starts_with(head)) return false;
  const auto end = bytes.find('\n');
  if (end == std::string::npos) return false;
  uint64_t generation = 0;
  try {
    generation = std::stoull(bytes.substr(head.size(), end - head.size()));
  } catch (...) {
    return false;
  }
  return bytes == content_for(path, generation);
}

bool is_temporary_name(const std::string& relative) {
  const std::string name = fs::path(relative).filename().string();
  return name.starts_with(".tmp");
}

// The entries that are files of the project, leftovers of a killed write and the store's own
// files removed.
Files synced_files(const Files& listing) {
  Files files;
  for (const auto& [path, bytes] : listing) {
    if (!is_temporary_name(path) && !provider::is_store_bookkeeping_path(path)) files[path] = bytes;
  }
  return files;
}

void expect_whole_versions(const std::string& where, const Files& listing) {
  for (const auto& [path, bytes] : synced_files(listing)) {
    EXPECT_TRUE(is_whole_version(path, bytes)) << where << ": " << path << " holds " << bytes.size() << " bytes";
  }
}

// A user's save: the new text appears whole, as an editor saving through a rename does.
void save(const TwoDeviceHarness& harness, const Device& device, const std::string& path, uint64_t generation) {
  const fs::path staging = harness.root() / "editor" / device.name;
  fs::create_directories(staging);
  const fs::path temp = staging / "save";
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << content_for(path, generation);
  fs::create_directories((device.folder / path).parent_path());
  fs::rename(temp, device.folder / path);
}

// Tells the parent through `ready_fd` once its databases are open, so that the kill lands
// among the passes, not in the start-up.
[[noreturn]] void run_passes_forever(const fs::path& root, uint64_t first_generation, int ready_fd) {
  TwoDeviceHarness harness(SharedStore::LocalFolder, root, false);
  const char ready = 'r';
  (void)!::write(ready_fd, &ready, 1);
  for (uint64_t generation = first_generation;; ++generation) {
    for (const auto& path : kFilesOfA) save(harness, harness.a(), path, generation);
    (void)harness.sync(harness.a());
    for (const auto& path : kFilesOfB) save(harness, harness.b(), path, generation);
    (void)harness.sync(harness.b());
  }
}

// Fresh passes on both devices until both hold the same files as the store and nothing is
// left to do; a pass may fail on the way (the store's manifest may lag a half-done push).
void expect_convergence(TwoDeviceHarness& harness, int kill) {
  bool settled = false;
  for (int round = 0; round < 4 && !settled; ++round) {
    auto a = harness.sync(harness.a());
    auto b = harness.sync(harness.b());
    settled = a && b && a->operations_count == 0 && b->operations_count == 0 &&
              synced_files(harness.a().listing()) == synced_files(harness.b().listing()) &&
              synced_files(harness.a().listing()) == synced_files(harness.store_listing());
  }
  EXPECT_TRUE(settled) << "no convergence after kill " << kill;
  const auto manifest = harness.remote_manifest();
  ASSERT_TRUE(manifest.has_value());
  for (const auto& entry : manifest->tracked_resources) {
    EXPECT_FALSE(is_temporary_name(entry.relative_path)) << "kill " << kill << " synced " << entry.relative_path;
  }
}

// A killed process loses nothing the kernel already has, so a memory-backed folder shows the
// same outcomes while keeping the flushes of every write and transaction off the clock.
fs::path scratch_parent() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
  return fs::temp_directory_path();
}

TEST(SyncCrash, KilledPassesNeverLeaveMixedEmptyOrTemporaryContent) {
  testing::TempDir scratch(scratch_parent());
  const fs::path root = scratch.path();
  {
    TwoDeviceHarness harness(SharedStore::LocalFolder, root, true);
    for (const auto& path : kFilesOfA) save(harness, harness.a(), path, 0);
    for (const auto& path : kFilesOfB) save(harness, harness.b(), path, 0);
    harness.converge();
  }

  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_ms(0, 60);
  for (int kill = 0; kill < kKills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_passes_forever(root, 1000 * static_cast<uint64_t>(kill + 1), ready[1]);
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started && WIFSIGNALED(status)) << "the child ended by itself at kill " << kill;

    TwoDeviceHarness harness(SharedStore::LocalFolder, root, false);
    expect_whole_versions(fmt::format("device a after kill {}", kill), harness.a().listing());
    expect_whole_versions(fmt::format("device b after kill {}", kill), harness.b().listing());
    expect_whole_versions(fmt::format("store after kill {}", kill), harness.store_listing());
    expect_convergence(harness, kill);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace mq::service
