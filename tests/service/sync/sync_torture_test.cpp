// Two devices over one store (the local folder, or the Dropbox, Google Drive and GitHub stores
// against their loopback fakes), with random creates, edits and deletes on both, both syncing
// at the same moment, and some rounds killed at a random instant. After every round nothing a
// user wrote is lost or silently reverted, no conflict goes unseen, and a few more passes bring
// both devices together again. The hosted stores also run with the store's clock 15 minutes
// off the devices' either way, with a device killed while it holds the push lock, and with a
// store that fails a seeded share of the requests (a 500, a 429 asking for a second's wait, or
// an answer cut off halfway after the work was done), and with one that also answers some late
// (the work done after the client gave up) or never (the work done, the answer lost). Names come
// in pairs that differ only in letter case: a device renames a file to its other spelling, or
// makes both; a store that holds them as one file (Dropbox) refuses the second, and the user then
// deletes the one it refused. Over the local folder, the storage folder is moved away during some
// passes and back after, some of the time with an empty folder in its place meanwhile (its
// disk's empty mount point). The local folder runs once more with its store folder on a real
// exFAT file system (a USB stick's, through FUSE), which holds both spellings of a name as one
// file.
//
// The default run is short. A longer one by hand (one command line; the rounds and seconds
// are per store):
//   MARROWQUILL_TORTURE_ROUNDS=2000 MARROWQUILL_TORTURE_SECONDS=600 MARROWQUILL_TORTURE_SEED=7
//     build-test/tests/service_tests --gtest_filter='*SyncTorture*'
// MARROWQUILL_TORTURE_FAULT_PERCENT sets the share of the requests a misbehaving store fails;
// MARROWQUILL_TORTURE_READ_LAG makes Google Drive's reads lag its writes by that many reads
// (searches leave a new file out, downloads answer the bytes an upload replaced).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/model/conflict.h"
#include "core/provider/push_lock.h"
#include "core/provider/traits.h"
#include "core/service/review/conflict_service.h"
#include "core/service/sync/sync_service.h"
#include "core/util/running_process.h"
#include "core/util/unicode.h"
#include "support/exfat_mount.h"
#include "support/request_faults.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"
#include "support/waiting.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::SyncActivityStatus;
using testing::Device;
using testing::DeviceSettings;
using testing::SharedService;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

const std::vector<std::string> kTorturePaths = {"AGENTS.md",        "CLAUDE.md",         "GEMINI.md",
                                                ".agents/guide.md", ".claude/memory.md", ".cursor/rules/style.mdc"};

// Names that differ only in letter case, each with its other spelling (one pair beyond ASCII):
// edited like the others, and renamed into each other.
const std::map<std::string, std::string> kTortureCasePartners = {
    {".cursor/rules/style.mdc", ".cursor/rules/Style.mdc"},
    {".cursor/rules/Style.mdc", ".cursor/rules/style.mdc"},
    {".claude/\xC3\x9C"
     "berblick.md",
     ".claude/\xC3\xBC"
     "berblick.md"},
    {".claude/\xC3\xBC"
     "berblick.md",
     ".claude/\xC3\x9C"
     "berblick.md"},
};

// The two set up first: the first round renames one and adds the other spelling of the other.
const std::string kTortureRenamed = ".cursor/rules/style.mdc";
const std::string kTortureTwinned =
    ".claude/\xC3\x9C"
    "berblick.md";

// Every path the rounds touch.
std::vector<std::string> torture_paths() {
  std::set<std::string> paths(kTorturePaths.begin(), kTorturePaths.end());
  for (const auto& [path, partner] : kTortureCasePartners) paths.insert(path);
  return {paths.begin(), paths.end()};
}

uint64_t torture_setting(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}

// The seed of one stream of one round: the run's seed, the round's number and which stream.
uint64_t torture_round_seed(uint64_t seed, uint64_t round, uint32_t stream) {
  std::seed_seq mixed{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), static_cast<uint32_t>(round),
                      stream};
  std::array<uint32_t, 2> halves{};
  mixed.generate(halves.begin(), halves.end());
  return (static_cast<uint64_t>(halves[0]) << 32) | halves[1];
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

  // Whether some deletion was made, directly or not, on top of `version`.
  [[nodiscard]] bool deleted_on_top_of(const std::string& version) const {
    for (const auto& [id, parents] : parents_) {
      if (id.starts_with("deletion") && descends(id, version)) return true;
    }
    return false;
  }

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
  // Kills that left the push lock behind, and of those the ones the next passes took over.
  uint64_t locks_left = 0;
  uint64_t lock_takeovers = 0;
  uint64_t violations = 0;
  // Store files outside the manifest seen after settling, summed over the rounds.
  uint64_t unlisted_leftovers = 0;
  // Requests the store received during the rounds, and those it failed.
  uint64_t requests = 0;
  uint64_t failed_requests = 0;
  // Renames that changed only letter case, names the store refused as one file with another
  // (each then deleted by the user), and rounds whose passes saw the storage folder go and come
  // back.
  uint64_t case_renames = 0;
  uint64_t name_clashes = 0;
  uint64_t store_folder_removals = 0;
  uint64_t store_stand_ins = 0;
  // Backups kept by resolutions that took the store's version, and pushes refused.
  uint64_t backups_kept = 0;
  uint64_t refused_pushes = 0;
  // Manifests the store held past their lock's expiry and then wrote over the other pushes, and
  // deletions held so and then carried out on the file the other device had made again.
  uint64_t late_manifests = 0;
  uint64_t late_deletions = 0;
};

// The idle time of the push locks in these runs: short, so that a lock left by a killed pass of
// the other device frees within a few passes.
constexpr auto kTortureLockIdle = 3s;

// A store answering late or never: the devices give up on an answer after kAnswerWait, the
// store holds such an answer for kAnswerHold (a late one's work lands then), and a lock left
// for a write in doubt lives kDoubtLockIdle. A write goes out at most a quarter of the idle time
// after its lock's renewal, so it lands while that lock still holds every other pass off.
constexpr auto kAnswerWait = 2s;
constexpr auto kAnswerHold = 3s;
constexpr auto kDoubtLockIdle = 6s;

// Where a run happens: the store, the service it shares, how far the store's clock is off
// the devices' and the share of the requests it fails (hosted stores only), and whether some of
// those failures are answers held late or lost.
struct TortureStore {
  SharedStore store = SharedStore::LocalFolder;
  std::chrono::milliseconds store_clock{0};
  double request_fault_chance = 0;
  bool answers_held = false;
  // The local folder's store folder on another file system (one that folds letter case); none:
  // in the scratch folder.
  fs::path store_folder_at{};
  // Shapes of their own: a conflict on a file at the project's top is ended by keeping the
  // store's version (this device's text then in a backup that both devices must take); in the
  // rounds not killed, one device's push is refused after its downloads, and the other device's
  // user goes on editing before that device passes again.
  bool keep_remote_at_root = false;
  bool refuse_push_after_downloads = false;
  // Google Drive only: each round, the first manifest upload is held past the expiry of its
  // device's lock, both devices pass again, and then it lands. Every other round the deletion of
  // a file one device deleted is held instead, and the other device's user makes the file again
  // meanwhile, so that the deletion lands on what that device pushed.
  bool manifest_lands_after_lock = false;
  // Google Drive only: each file or folder created is left out of this many searches, and each
  // upload leaves the bytes it replaced to this many downloads (MARROWQUILL_TORTURE_READ_LAG).
  size_t read_lag = 0;
};

// The faults of a misbehaving store: the first request has its answer cut off after the work
// was done (so every run meets at least one fault, however few requests it makes), the rest
// fail at random from the seed. Asked on the fakes' threads.
class TortureRequestFaults {
 public:
  TortureRequestFaults(uint64_t seed, double chance, std::chrono::milliseconds answer_hold)
      : random_(seed, chance, 1s, answer_hold) {}

  testing::RequestFault next() {
    if (asked_.fetch_add(1) == 0) return {testing::RequestFault::Kind::CutAnswer};
    return random_.next();
  }
  void reseed(uint64_t seed) { random_.reseed(seed); }
  [[nodiscard]] uint64_t asked() const { return asked_.load(); }
  [[nodiscard]] uint64_t failed() const { return random_.failed() + (asked() > 0 ? 1 : 0); }

 private:
  testing::RandomRequestFaults random_;
  std::atomic<uint64_t> asked_{0};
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
  Torture(const fs::path& root, uint64_t seed, TortureStore where)
      : root_(root),
        seed_(seed),
        random_(seed),
        store_(where.store),
        service_(SharedService::for_store(where.store)),
        fault_chance_(where.request_fault_chance),
        read_lag_(where.read_lag),
        answers_held_(where.answers_held),
        store_folder_at_(where.store_folder_at),
        late_manifests_(where.manifest_lands_after_lock),
        store_clock_(where.store_clock),
        keep_remote_at_root_(where.keep_remote_at_root),
        refuse_push_after_downloads_(where.refuse_push_after_downloads) {
    if (service_.dropbox) service_.dropbox->set_clock_offset(where.store_clock);
    if (service_.drive) service_.drive->set_clock_offset(where.store_clock);
  }

  ~Torture() { service_.fail_requests(nullptr); }

  // The store starts to misbehave only after this, so the rounds start from two devices in sync.
  void set_up() {
    // The harness finds the store folder where it makes it: it leads there.
    if (!store_folder_at_.empty()) fs::create_directory_symlink(store_folder_at_, root_ / "store");
    auto harness = open(true);
    for (const std::string& path : {std::string("AGENTS.md"), kTortureRenamed, kTortureTwinned}) {
      const std::string first = history_.write('a', std::nullopt);
      harness->a().write(path, first);
      last_['a'][path] = last_['b'][path] = first;
    }
    harness->converge();
    if (service_.drive && read_lag_ > 0) {
      // Every name, the push lock's too: a pass finds the locks in the folder's listing.
      const auto lagged = [](const std::string&) { return true; };
      service_.drive->lag_searches(lagged, read_lag_);
      service_.drive->lag_downloads(lagged, read_lag_);
    }
    if (fault_chance_ > 0) {
      faults_ = std::make_shared<TortureRequestFaults>(seed_, fault_chance_,
                                                       answers_held_ ? kAnswerHold : std::chrono::milliseconds(0));
      service_.fail_requests([faults = faults_] { return faults->next(); });
    }
  }

  // One round: random edits on both devices, then both devices syncing at once, in this
  // process or in a child that is killed at a random moment; then checks and settling.
  void round(TortureFigures& figures, bool kill) {
    SCOPED_TRACE(fmt::format("round {}", figures.rounds));
    start_round_streams(figures.rounds);
    // With a manifest upload held past its lock, the first round is never killed: its edits
    // always give both devices something to push, so its held upload reaches the store in every
    // run, however few rounds the budget allows. A kill could come before the upload.
    if (late_manifests_ && figures.rounds == 0) kill = false;
    if (figures.rounds == 0) {
      edit_case_shapes();
    } else {
      if (keep_remote_at_root_) edit_for_a_root_conflict();
      edit('a');
      edit('b');
    }
    const auto held = late_manifests_ ? hold_a_write_past_its_lock(figures.rounds % 2 == 1) : nullptr;
    if (refuse_push_after_downloads_ && figures.rounds % 2 == 0) {
      run_overlap_with_a_refused_push();
    } else if (kill) {
      run_killed_overlap();
      ++figures.kills;
    } else {
      run_overlap();
    }
    ++figures.overlapping_pairs;
    if (held) (held_deletion_ ? figures.late_deletions : figures.late_manifests) += land_after_its_lock(*held) ? 1 : 0;
    held_deletion_.reset();
    deleted_this_round_.clear();
    auto harness = open(false);
    const bool lock_left = kill && holds_push_lock(*harness);
    figures.locks_left += lock_left ? 1 : 0;
    check_nothing_lost(*harness, "after the overlapping passes");
    figures.conflicts_resolved += settle(*harness);
    check_nothing_lost(*harness, "after settling");
    figures.lock_takeovers += lock_left && !holds_push_lock(*harness) ? 1 : 0;
    figures.violations = violations_;
    figures.unlisted_leftovers = unlisted_leftovers_;
    figures.requests = faults_ ? faults_->asked() : 0;
    figures.failed_requests = faults_ ? faults_->failed() : 0;
    figures.case_renames = case_renames_;
    figures.name_clashes = name_clashes_;
    figures.store_folder_removals = store_folder_removals_;
    figures.store_stand_ins = store_stand_ins_;
    figures.backups_kept = backups_kept_;
    figures.refused_pushes = refused_pushes_;
    ++figures.rounds;
  }

 private:
  // Each round draws its edits, delays and the store's faults afresh from the seed and its number:
  // how many draws an earlier round took (a held write that came or not, the requests a killed
  // pass made before its kill) changes nothing a later round draws. What the threads make of the
  // draws (which device's request meets a fault, what a killed pass had done) is theirs.
  void start_round_streams(uint64_t round) {
    random_.seed(torture_round_seed(seed_, round, 0));
    if (faults_) faults_->reseed(torture_round_seed(seed_, round, 1));
  }

  // A pass may end in an error: refused by the other device's lock or changes, or, over a store
  // that fails requests, by a request that failed for good (the answer cut off, or still refused
  // after the repetitions).
  // The manifest upload held during the overlapping passes (if any came) lands only after its
  // device's lock went unrenewed for the idle time by the store's clock and both devices passed
  // again: over whatever they pushed meanwhile. Whether one landed.
  bool land_after_its_lock(testing::AnswerGate& held) {
    service_.drive->hold_no_more_writes();
    const size_t landed_before = service_.drive->late_landings().size();
    // A write the store took for holding may still be on its way to the gate (its client gave
    // up on it long ago on a loaded machine): it has arrived once the store serves nothing else.
    EXPECT_TRUE(testing::wait_until([&] { return held.arrived() > 0 || service_.drive->idle(); },
                                    "the held write reached its gate, or the store is idle"));
    if (held.arrived() == 0) return false;
    store_clock_ += kDoubtLockIdle + 1s;
    service_.drive->set_clock_offset(store_clock_);
    {
      auto harness = open(false);
      // The other device's user makes the deleted file again, keeping it over the deletion.
      // A plain char ('\0' for none) where an optional<char> drew g++ 12's false maybe-uninitialized
      // warning (GCC bug 80635) in an optimised build.
      const char remade = held_deletion_ ? (held_deletion_->first == 'a' ? 'b' : 'a') : '\0';
      if (remade != '\0') {
        const Device folder = folder_of(remade);
        write_version(folder, remade, held_deletion_->second,
                      torture_version_at(torture_files(folder), held_deletion_->second));
      }
      const bool b_first = random_() % 2 == 0;
      for (char name : b_first ? std::string("ba") : std::string("ab")) {
        auto pass = harness->sync(device_of(*harness, name));
        if (!pass) {
          EXPECT_TRUE(expected_pass_error(pass.error())) << pass.error().to_debug_text();
        } else if (name == remade && pass->status == SyncActivityStatus::Conflict) {
          for (const auto& conflict : pass->conflicts) resolve(*harness, name, conflict.relative_path);
        }
      }
    }
    held.open();
    EXPECT_TRUE(testing::wait_until([&] { return service_.drive->late_landings().size() > landed_before; },
                                    "the held manifest landed"));
    EXPECT_TRUE(service_.wait_until_idle());
    return true;
  }

  // The write held past its lock: the first manifest upload, or the deletion of a file one device
  // deleted this round while the other still holds it (none when no such file).
  std::shared_ptr<testing::AnswerGate> hold_a_write_past_its_lock(bool deletion) {
    if (!deletion) return service_.drive->hold_next_upload_of("manifest.json", testing::failure_deadline());
    for (const auto& [name, path] : deleted_this_round_) {
      const char other = name == 'a' ? 'b' : 'a';
      if (!torture_version_at(torture_files(folder_of(other)), path)) continue;
      held_deletion_.emplace(name, path);
      return service_.drive->hold_next_deletion_of(fs::path(path).filename().string(), testing::failure_deadline());
    }
    return nullptr;
  }

  // Over a store whose answers may come late, the devices wait only kAnswerWait for any answer: a
  // loaded machine may keep a plain one from coming in time too, and the pass then fails with
  // its answer lost, as it would against a slow service.
  bool expected_pass_error(const AppError& error) const {
    if (error.code == ErrorCode::StaleRemoteError) return true;
    if (error.code != ErrorCode::ProviderError) return false;
    return faults_ || read_lag_ > 0 || (late_manifests_ && error.answer_lost);
  }

  std::unique_ptr<TwoDeviceHarness> open(bool create) {
    DeviceSettings settings;
    const bool answers_late = answers_held_ || late_manifests_;
    settings.push_lock_idle = answers_late ? kDoubtLockIdle : kTortureLockIdle;
    // Set up, the devices wait as long as they do in use: the store misbehaves only later.
    if (answers_late && !create) settings.request_timeout = kAnswerWait;
    return std::make_unique<TwoDeviceHarness>(store_, root_, create, service_, settings, settings);
  }

  // Only the hosted stores keep a lock file that a killed pass leaves behind (the local folder's
  // is a file lock the system drops with its process).
  bool holds_push_lock(const TwoDeviceHarness& harness) const {
    if (store_ != SharedStore::Dropbox && store_ != SharedStore::GoogleDrive) return false;
    return harness.store_listing().contains(std::string(provider::kPushLockFileName));
  }

  Device& device_of(TwoDeviceHarness& harness, char name) { return name == 'a' ? harness.a() : harness.b(); }

  // Up to two changes per device: few enough deletions that the deletion limit never halts.
  // The user works on the folder alone; no database is involved.
  void edit(char name) {
    const Device device = folder_of(name);
    static const std::vector<std::string> paths = torture_paths();
    std::uniform_int_distribution<size_t> pick(0, paths.size() - 1);
    std::uniform_int_distribution<int> action(0, 9);
    std::uniform_int_distribution<int> count(0, 2);
    for (int change = count(random_); change > 0; --change) {
      const std::string& path = paths[pick(random_)];
      const auto current = torture_version_at(torture_files(device), path);
      const int chosen = action(random_);
      if (current && chosen < 2) {
        device.remove(path);
        last_[name][path] = history_.remove(name, *current);
        deleted_this_round_.emplace_back(name, path);
      } else if (!current || chosen >= 5 || !rename_to_other_spelling(device, name, path, *current)) {
        write_version(device, name, path, current);
      }
    }
  }

  // The device's project folder as the user sees it.
  Device folder_of(char name) const {
    Device device;
    device.name = std::string(1, name);
    device.folder = root_ / ("project-" + device.name);
    return device;
  }

  void write_version(const Device& device, char name, const std::string& path,
                     const std::optional<std::string>& current) {
    // A file made again after its deletion is written on top of that deletion.
    std::optional<std::string> over = current;
    if (const auto known = last_[name].find(path); !over && known != last_[name].end()) over = known->second;
    const std::string text = history_.write(name, over);
    device.write(path, text);
    last_[name][path] = text;
  }

  // Renamed to its other spelling, and edited; false for a path without one, or whose other
  // spelling the device holds already.
  bool rename_to_other_spelling(const Device& device, char name, const std::string& path, const std::string& current) {
    const auto partner = kTortureCasePartners.find(path);
    if (partner == kTortureCasePartners.end() || torture_version_at(torture_files(device), partner->second)) {
      return false;
    }
    device.remove(path);
    last_[name][path] = history_.remove(name, current);
    // What the device last held under the other spelling (its deletion, say) is written over too:
    // to the store, the new file is an edit of that one.
    const auto before = last_[name].find(partner->second);
    const std::optional<std::string> replaced =
        before == last_[name].end() ? std::nullopt : std::optional<std::string>(before->second);
    write_version(device, name, partner->second, current);
    if (replaced) history_.supersede(last_[name][partner->second], *replaced);
    ++case_renames_;
    return true;
  }

  // Half of the rounds, both devices write a file at the project's top, so that one meets a
  // conflict there; each device's user deletes the oldest backup once the devices hold more
  // than two, on both devices, so that they do not pile up.
  void edit_for_a_root_conflict() {
    const Device a = folder_of('a');
    const Device b = folder_of('b');
    std::vector<std::string> backups;
    for (const auto& [path, bytes] : torture_files(a)) {
      if (path.find(".bak.") != std::string::npos && torture_files(b).contains(path)) backups.push_back(path);
    }
    if (backups.size() > 2) {
      for (char name : {'a', 'b'}) {
        const Device device = folder_of(name);
        const auto held = torture_version_at(torture_files(device), backups.front());
        device.remove(backups.front());
        if (held) last_[name][backups.front()] = history_.remove(name, *held);
      }
    }
    if (random_() % 2 != 0) return;
    static const std::vector<std::string> roots = {"AGENTS.md", "CLAUDE.md", "GEMINI.md"};
    const std::string& path = roots[random_() % roots.size()];
    for (char name : {'a', 'b'}) {
      const Device device = folder_of(name);
      write_version(device, name, path, torture_version_at(torture_files(device), path));
    }
  }

  // The first round makes both shapes of names that differ only in letter case, so that every
  // run meets them: a renames a file to its other spelling, and b adds the other spelling of
  // another file beside it.
  void edit_case_shapes() {
    const Device a = folder_of('a');
    const Device b = folder_of('b');
    ASSERT_TRUE(rename_to_other_spelling(a, 'a', kTortureRenamed, last_['a'][kTortureRenamed]));
    write_version(b, 'b', kTortureCasePartners.at(kTortureTwinned), std::nullopt);
  }

  static void sync_both_at_once(TwoDeviceHarness& harness) {
    std::thread other([&] { (void)harness.sync(harness.b()); });
    (void)harness.sync(harness.a());
    other.join();
  }

  void run_overlap() {
    auto harness = open(false);
    if (refused_) {
      device_of(*harness, *refused_).store_hooks->refuse_push = [this]() -> std::optional<AppError> {
        ++refused_pushes_;
        return provider::provider_error("The store refused the push");
      };
    }
    // Over the local folder, one round in three moves the storage folder away at a random moment
    // of the passes (removed, or its disk unmounted): back a moment later, or, half of the time,
    // with an empty folder in its place (the disk's empty mount point) until both devices ran
    // another pass against it.
    std::optional<std::thread> unmount;
    const bool moves = store_ == SharedStore::LocalFolder && random_() % 3 == 0;
    const bool stand_in = moves && random_() % 2 == 0;
    if (moves) {
      std::uniform_int_distribution<int> delay_ms(0, 30);
      const auto away_after = std::chrono::milliseconds(delay_ms(random_));
      const auto back_after = std::chrono::milliseconds(delay_ms(random_));
      unmount.emplace([this, away_after, back_after, stand_in, folder = harness->store_folder()] {
        if (stand_in) {
          replace_store_folder_by_stand_in(folder, away_after);
        } else {
          move_store_folder_away_and_back(folder, away_after, back_after);
        }
      });
    }
    sync_both_at_once(*harness);
    if (unmount) unmount->join();
    if (stand_in) {
      for (Device* device : {&harness->a(), &harness->b()}) (void)harness->sync(*device);
      put_store_folder_back_over_stand_in(harness->store_folder());
    }
  }

  [[nodiscard]] fs::path store_folder_away() const { return root_ / "store-unmounted"; }

  // Nothing may make the folder again while it is away: the real one could not come back then.
  void move_store_folder_away_and_back(const fs::path& folder, std::chrono::milliseconds away_after,
                                       std::chrono::milliseconds back_after) {
    const fs::path away = store_folder_away();
    std::this_thread::sleep_for(away_after);
    std::error_code error;
    fs::rename(folder, away, error);
    if (error) {
      ADD_FAILURE() << "could not move the storage folder away: " << error.message();
      return;
    }
    ++store_folder_removals_;
    std::this_thread::sleep_for(back_after);
    const bool made_again = fs::exists(folder);
    fs::rename(away, folder, error);
    if (made_again || error) {
      ADD_FAILURE() << "the storage folder was made again while it was away";
      ++violations_;
      fs::remove_all(folder);
      fs::rename(away, folder);
    }
  }

  void replace_store_folder_by_stand_in(const fs::path& folder, std::chrono::milliseconds away_after) {
    std::this_thread::sleep_for(away_after);
    std::error_code error;
    fs::rename(folder, store_folder_away(), error);
    if (!error) fs::create_directory(folder, error);
    if (error) {
      ADD_FAILURE() << "could not put an empty folder in the storage folder's place: " << error.message();
      return;
    }
    ++store_folder_removals_;
    ++store_stand_ins_;
  }

  // Into the empty folder in the store's place nothing but the store's empty layout may have been
  // written: a pass that took it for an empty store would have uploaded into it.
  void put_store_folder_back_over_stand_in(const fs::path& folder) {
    if (!fs::exists(store_folder_away())) return;
    const auto written = testing::list_tree(folder);
    if (!written.empty()) {
      ADD_FAILURE() << "a pass wrote " << written.begin()->first << " into the empty folder in the store's place";
      ++violations_;
    }
    std::error_code error;
    fs::remove_all(folder, error);
    if (!error) fs::rename(store_folder_away(), folder, error);
    if (error) ADD_FAILURE() << "could not put the storage folder back: " << error.message();
  }

  // The other device's edits reach the store first; then one device's pushes are refused
  // during the overlapping passes, so its pass fails after downloading them. The other device's
  // user then edits again (deleting or renaming what was downloaded, maybe) and both pass once
  // more before anything settles.
  void run_overlap_with_a_refused_push() {
    const char refused = random_() % 2 == 0 ? 'a' : 'b';
    const char other = refused == 'a' ? 'b' : 'a';
    {
      auto harness = open(false);
      (void)harness->sync(device_of(*harness, other));
    }
    refused_ = refused;
    run_overlap();
    refused_.reset();
    // Checked before the user goes on: an edit made now may replace the deletion that explains
    // a file gone since.
    check_nothing_lost(*open(false), "after the passes with a push refused");
    edit(other);
    run_overlap();
  }

  void run_killed_overlap() {
    ASSERT_TRUE(service_.wait_until_idle());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // The fakes' servers stay in the parent: the child reaches them over loopback.
      auto harness = open(false);
      const char byte = 'r';
      (void)!::write(ready[1], &byte, 1);
      for (;;) sync_both_at_once(*harness);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // A pass over a hosted store takes longer to reach its lock and writes: the kill comes later.
    const bool hosted = store_ != SharedStore::LocalFolder && store_ != SharedStore::InMemory;
    std::uniform_int_distribution<int> delay_ms(0, hosted ? 1500 : 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random_)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started && WIFSIGNALED(status));
  }

  static bool left_a_file_out_unread(const model::CommitResult& result) {
    return std::ranges::any_of(result.skipped_files, [](const model::SkippedFile& skipped) {
      return skipped.reason == model::SkipReason::Unreadable;
    });
  }

  // Passes on both devices until neither has work; a conflict is resolved as a user would,
  // keeping the side of the device that reports it. Returns the conflicts resolved.
  uint64_t settle(TwoDeviceHarness& harness) {
    uint64_t resolved = 0;
    // A lock that a killed pass of the other device left frees after the idle time: passes go
    // on until then. The deadline only bounds a device that is stuck.
    const auto deadline = std::chrono::steady_clock::now() + testing::failure_deadline();
    for (int attempt = 0; attempt < 8 || std::chrono::steady_clock::now() < deadline; ++attempt) {
      bool quiet = true;
      bool refused = false;
      for (char name : {'a', 'b'}) {
        Device& device = device_of(harness, name);
        auto result = harness.sync(device);
        if (!result) {
          // A pass that lost every race with the other device, or met a failed request, is
          // planned again next time.
          EXPECT_TRUE(expected_pass_error(result.error())) << result.error().to_debug_text();
          quiet = false;
          refused = true;
          continue;
        }
        if (delete_refused_names(harness, name, *result)) quiet = false;
        if (result->status == SyncActivityStatus::Conflict) {
          for (const auto& conflict : result->conflicts) resolve(harness, name, conflict.relative_path);
          resolved += result->conflicts.size();
          quiet = false;
        } else if (result->status != SyncActivityStatus::Success && result->status != SyncActivityStatus::Warning) {
          quiet = false;
          refused = true;
        } else if (result->operations_count > 0 || left_a_file_out_unread(*result)) {
          // A file left out unread (the store lost its bytes, and the pass marked them missing)
          // waits on a pass of the device that holds it.
          quiet = false;
        }
      }
      if (quiet) {
        expect_together(harness);
        return resolved;
      }
      // Only a lock that has not freed yet goes on past the fixed attempts; over a store that
      // fails requests, so does any pass, as one of its requests may have failed for good, and
      // over one whose reads lag its writes, as each write of one device fails the other's next
      // reads of it, and that pass is planned again.
      if (attempt >= 8 && !refused && !faults_ && read_lag_ == 0) break;
    }
    ADD_FAILURE() << "the devices never settled: a device is stuck";
    ++violations_;
    return resolved;
  }

  // A user told that the store holds a name and its other spelling as one file keeps one of
  // them, the one the store lists if it lists one: the other is deleted here (a deletion the
  // user chose, on top of what it held).
  void delete_refused_name(TwoDeviceHarness& harness, char name, const std::string& path) {
    Device& device = device_of(harness, name);
    const auto manifest = harness.remote_manifest();
    const auto listed = [&](const std::string& candidate) {
      return manifest && std::ranges::any_of(manifest->tracked_resources,
                                             [&](const auto& entry) { return entry.relative_path == candidate; });
    };
    const Files files = torture_files(device);
    const auto held = torture_version_at(files, path);
    const auto partner = kTortureCasePartners.find(path);
    const bool other_kept = partner == kTortureCasePartners.end() || listed(partner->second) ||
                            torture_version_at(files, partner->second).has_value();
    if (listed(path) || !held || !other_kept) return;
    device.remove(path);
    last_[name][path] = history_.remove(name, *held);
    ++name_clashes_;
  }

  // Whether the pass refused names as one file with another, each then dealt with.
  bool delete_refused_names(TwoDeviceHarness& harness, char name, const model::CommitResult& result) {
    bool refused = false;
    for (const auto& skipped : result.skipped_files) {
      if (skipped.reason != model::SkipReason::NameClash) continue;
      delete_refused_name(harness, name, skipped.relative_path);
      refused = true;
    }
    return refused;
  }

  // A resolution whose answer was lost may still have been carried out: what the device and
  // the store hold afterwards tells, as it would tell the user.
  void resolve(TwoDeviceHarness& harness, char name, const std::string& path) {
    Device& device = device_of(harness, name);
    const auto before = torture_version_at(harness.remote_files(), path);
    const auto local = torture_version_at(torture_files(device), path);
    if (keep_remote_with_backup(harness, name, path, local, before)) return;
    const auto answer = ConflictService::resolve_project_conflict(device.core(), device.project_id, path,
                                                                  model::ConflictResolutionChoice{});
    // Refused as one file with a name the store lists under another spelling.
    if (!answer && answer.error().message.find("differ only in letter case") != std::string::npos) {
      delete_refused_name(harness, name, path);
      return;
    }
    // One in doubt (its answer lost, the store not holding it yet) may still land: the user chose it.
    const bool in_doubt = !answer && answer.error().answer_lost;
    const bool kept_local = answer || in_doubt || (local && torture_version_at(harness.remote_files(), path) == local);
    if (!kept_local && local && before) return;  // planned again at the next pass
    if (!local) {
      // A deletion against a remote edit: the user takes the store's copy back instead (a
      // resolution that failed leaves the conflict to the next pass).
      (void)ConflictService::resolve_project_conflict(
          device.core(), device.project_id, path,
          model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepRemote, ""});
      if (before && torture_version_at(torture_files(device), path) == before) {
        history_.supersede(*before, last_[name][path]);
        last_[name][path] = *before;
      }
      return;
    }
    if (before) history_.supersede(*local, *before);
  }

  // A conflict on a file at the project's top, where this device holds its own text and the
  // store another: with the shape on, the user keeps the store's version and this device's text
  // goes to a backup, which both devices must come to hold. False when the shape does not apply.
  bool keep_remote_with_backup(TwoDeviceHarness& harness, char name, const std::string& path,
                               const std::optional<std::string>& local, const std::optional<std::string>& before) {
    if (!keep_remote_at_root_ || !local || !before || path.find('/') != std::string::npos) return false;
    Device& device = device_of(harness, name);
    (void)ConflictService::resolve_project_conflict(
        device.core(), device.project_id, path,
        model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepRemote, ""});
    // What the folder holds tells what happened, also when the answer was an error: the text
    // moved to a backup (a new name holding it), the store's version at the path.
    const Files files = torture_files(device);
    for (const auto& [candidate, bytes] : files) {
      if (bytes == *local && candidate.starts_with(path + ".bak.") && !last_[name].contains(candidate)) {
        last_[name][candidate] = *local;
        ++backups_kept_;
      }
    }
    if (torture_version_at(files, path) == before) last_[name][path] = *before;
    return true;
  }

  // Both devices hold the same files, and the store's manifest lists exactly those, each held
  // with its bytes. A file the store holds that its manifest does not list (a pass killed between
  // its manifest and its deletions leaves one) is counted, not taken for a difference: no pass
  // reads it.
  void expect_together(TwoDeviceHarness& harness) {
    const Files a = torture_files(harness.a());
    const Files b = torture_files(harness.b());
    EXPECT_EQ(a, b) << "the devices hold different files without a conflict";
    const Files store = store_files_by_name(harness);
    const auto manifest = harness.remote_manifest();
    ASSERT_TRUE(manifest.has_value()) << "the store has no manifest";
    Files listed;
    std::set<std::string> listed_names;
    for (const auto& entry : manifest->tracked_resources) {
      const auto held = store.find(store_name(entry.relative_path));
      listed[entry.relative_path] = held == store.end() ? "<missing from the store>" : held->second;
      EXPECT_TRUE(listed_names.insert(store_name(entry.relative_path)).second)
          << "the manifest lists two names the store holds as one file: " << entry.relative_path;
    }
    EXPECT_EQ(listed, a) << "the store's manifest lists other files than the devices hold";
    for (const auto& [path, bytes] : store) {
      if (!provider::is_store_bookkeeping_path(path) && !listed_names.contains(path)) ++unlisted_leftovers_;
    }
  }

  // A name as the store tells it from others: folded where the store holds names that differ
  // only in letter case as one file (and keeps the spelling a file was first written with).
  [[nodiscard]] std::string store_name(const std::string& path) const {
    return store_ == SharedStore::Dropbox || !store_folder_at_.empty() ? util::fold_case(path) : path;
  }

  [[nodiscard]] Files store_files_by_name(const TwoDeviceHarness& harness) const {
    Files files;
    for (auto& [path, bytes] : harness.remote_files()) files[store_name(path)] = bytes;
    return files;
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
          // Or after one made on top of it that a later edit of that device has replaced since
          // (the deletion reached this device first).
          kept = kept || history_.deleted_on_top_of(written);
        }
        EXPECT_TRUE(kept) << when << ": " << name << "'s write of " << path << " (" << written << ") is now "
                          << now.value_or("absent");
        if (!kept) {
          ++violations_;
          return;
        }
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
  uint64_t seed_ = 0;
  std::mt19937_64 random_;
  SharedStore store_;
  SharedService service_;
  double fault_chance_ = 0;
  size_t read_lag_ = 0;
  bool answers_held_ = false;
  fs::path store_folder_at_;
  bool late_manifests_ = false;
  // The files deleted by a user this round, and the one whose deletion is held (by its device).
  std::vector<std::pair<char, std::string>> deleted_this_round_;
  std::optional<std::pair<char, std::string>> held_deletion_;
  std::chrono::milliseconds store_clock_{0};
  std::shared_ptr<TortureRequestFaults> faults_;
  uint64_t violations_ = 0;
  uint64_t unlisted_leftovers_ = 0;
  uint64_t case_renames_ = 0;
  uint64_t name_clashes_ = 0;
  uint64_t store_folder_removals_ = 0;
  uint64_t store_stand_ins_ = 0;
  bool keep_remote_at_root_ = false;
  bool refuse_push_after_downloads_ = false;
  // The device whose pushes are refused during the overlapping passes, if any.
  std::optional<char> refused_;
  uint64_t backups_kept_ = 0;
  uint64_t refused_pushes_ = 0;
  TortureHistory history_;
  // Per device and path, the version the device last held or wrote.
  std::map<char, std::map<std::string, std::string>> last_;
};

fs::path torture_scratch_parent() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
  return fs::temp_directory_path();
}

// Runs `act` whenever the hosted store receives the upload of a file of that name (none: stops).
void on_upload_of(const SharedService& service, const std::string& name, std::function<void()> act) {
  if (service.dropbox) {
    if (!act) return service.dropbox->on_request(nullptr);
    service.dropbox->on_request([name, act](const std::string& endpoint, const std::string& path) {
      if (endpoint == "/2/files/upload" && path.ends_with("/" + name)) act();
    });
  } else if (service.drive) {
    if (!act) return service.drive->on_request(nullptr);
    service.drive->on_request(
        [drive = service.drive.get(), name, act](const std::string& method, const std::string& path) {
          if (method != "PATCH" || !path.starts_with("/upload/")) return;
          const auto item = drive->item(path.substr(path.rfind('/') + 1));
          if (item && item->name == name) act();
        });
  }
}

// The rounds of one run: the setting, else the default for the store. The local folder is the
// cheapest store and runs the most rounds by default.
TortureFigures run_torture(TortureStore where, uint64_t default_rounds, std::chrono::seconds default_budget) {
  const uint64_t seed = torture_setting("MARROWQUILL_TORTURE_SEED", 20261216);
  const uint64_t rounds = torture_setting("MARROWQUILL_TORTURE_ROUNDS", default_rounds);
  // A bound on the wall time, so a slow machine runs fewer rounds rather than a longer test.
  const auto budget = std::chrono::seconds(
      torture_setting("MARROWQUILL_TORTURE_SECONDS", static_cast<uint64_t>(default_budget.count())));
  if (where.request_fault_chance > 0) {
    where.request_fault_chance =
        static_cast<double>(torture_setting("MARROWQUILL_TORTURE_FAULT_PERCENT",
                                            static_cast<uint64_t>(where.request_fault_chance * 100))) /
        100;
  }
  if (where.store == SharedStore::GoogleDrive) where.read_lag = torture_setting("MARROWQUILL_TORTURE_READ_LAG", 0);
  // Every failure names the run, so it can be repeated.
  SCOPED_TRACE(fmt::format("MARROWQUILL_TORTURE_SEED={} over {}", seed, testing::shared_store_name(where.store)));
  testing::TempDir scratch(torture_scratch_parent());
  Torture torture(scratch.path(), seed, where);
  torture.set_up();

  TortureFigures figures;
  std::mt19937 coin(static_cast<uint32_t>(seed));
  const auto started = std::chrono::steady_clock::now();
  while (!::testing::Test::HasFailure() && figures.rounds < rounds &&
         std::chrono::steady_clock::now() - started < budget) {
    torture.round(figures, coin() % 3 == 0);
  }
  std::printf(
      "torture %s%s (store clock %+lld min) seed %llu: %llu rounds, %llu overlapping pairs, %llu kills, %llu locks "
      "left "
      "by a kill, %llu lock take-overs, %llu conflicts resolved, %llu violations, %llu unlisted leftovers, %llu of "
      "%llu requests failed%s, %llu case-only renames, %llu names refused as one file with another, %llu rounds "
      "with the storage folder moved away mid-pass (%llu with an empty folder in its place)\n",
      std::string(testing::shared_store_name(where.store)).c_str(),
      where.store_folder_at.empty() ? "" : " on a case-folding exFAT folder",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::minutes>(where.store_clock).count()),
      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(figures.rounds),
      static_cast<unsigned long long>(figures.overlapping_pairs), static_cast<unsigned long long>(figures.kills),
      static_cast<unsigned long long>(figures.locks_left), static_cast<unsigned long long>(figures.lock_takeovers),
      static_cast<unsigned long long>(figures.conflicts_resolved), static_cast<unsigned long long>(figures.violations),
      static_cast<unsigned long long>(figures.unlisted_leftovers),
      static_cast<unsigned long long>(figures.failed_requests), static_cast<unsigned long long>(figures.requests),
      where.answers_held ? " (some answered late or never)" : "", static_cast<unsigned long long>(figures.case_renames),
      static_cast<unsigned long long>(figures.name_clashes),
      static_cast<unsigned long long>(figures.store_folder_removals),
      static_cast<unsigned long long>(figures.store_stand_ins));
  if (where.manifest_lands_after_lock) {
    std::printf(
        "torture %s: %llu manifests landed after their lock expired, over both devices' later passes; %llu deletions "
        "likewise, over the file the other device had made again\n",
        std::string(testing::shared_store_name(where.store)).c_str(),
        static_cast<unsigned long long>(figures.late_manifests),
        static_cast<unsigned long long>(figures.late_deletions));
  }
  return figures;
}

TEST(SyncTorture, TwoDevicesSyncingAtOnceAndKilledMidPassLoseNothing) {
  const auto figures = run_torture({SharedStore::LocalFolder}, 30, 60s);
  EXPECT_GT(figures.rounds, 0u);
}

// The local folder's store folder on a USB stick's exFAT, which holds names that differ only in
// letter case as one file: a case-only rename or both spellings of a name must not leave the
// store without the file.
TEST(SyncTorture, ACaseFoldingLocalFolderLosesNothing) {
  auto stick = testing::ExfatMount::mount();
  if (!stick) GTEST_SKIP() << stick.error();
  fs::create_directory((*stick)->path() / "store");
  const auto figures = run_torture({SharedStore::LocalFolder, 0ms, 0, false, (*stick)->path() / "store"}, 20, 45s);
  EXPECT_GT(figures.rounds, 0u);
}

class SyncTortureOverHostedStores : public ::testing::TestWithParam<SharedStore> {};

TEST_P(SyncTortureOverHostedStores, TwoDevicesSyncingAtOnceAndKilledMidPassLoseNothing) {
  const auto figures = run_torture({GetParam()}, 4, 30s);
  EXPECT_GT(figures.rounds, 0u);
}

// The store fails one request in twelve or so besides: a 500, a 429 asking for a second's wait,
// or an answer cut off after the work was done. A failed pass reports its error and is tried
// again; none loses a write or reports a success it did not have.
TEST_P(SyncTortureOverHostedStores, AStoreFailingSomeRequestsLosesNothing) {
  const auto figures = run_torture({GetParam(), 0ms, 0.08}, 4, 30s);
  EXPECT_GT(figures.rounds, 0u);
  // The first request always fails.
  EXPECT_GT(figures.failed_requests, 0u);
}

// The store answers some of those requests late (their work done after the client gave up) or
// never (their work done, the answer lost): a write in doubt holds every other pass off until it
// can no longer land, and what the store holds, read back, is what a device records.
TEST_P(SyncTortureOverHostedStores, AStoreAnsweringLateOrNeverLosesNothing) {
  const auto figures = run_torture({GetParam(), 0ms, 0.08, true}, 2, 20s);
  EXPECT_GT(figures.rounds, 0u);
  EXPECT_GT(figures.failed_requests, 0u);
}

// Google Drive does not promise to refuse a manifest upload whose If-Match no longer holds when it
// lands: each round, the first manifest upload is held past the expiry of its device's lock, both
// devices pass again, and then it lands over whatever they pushed. No later pass deletes or sets
// back what either device wrote since.
TEST(SyncTorture, OverGoogleDriveAManifestLandingAfterItsLockExpiredLosesNothing) {
  TortureStore where{SharedStore::GoogleDrive};
  where.manifest_lands_after_lock = true;
  const auto figures = run_torture(where, 4, 30s);
  EXPECT_GT(figures.rounds, 0u);
  EXPECT_GT(figures.late_manifests, 0u);
}

INSTANTIATE_TEST_SUITE_P(Stores, SyncTortureOverHostedStores,
                         ::testing::Values(SharedStore::Dropbox, SharedStore::GoogleDrive, SharedStore::GitHub),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// The stores whose pushes take a lock in the store.
class SyncTortureOverLockingStores : public ::testing::TestWithParam<SharedStore> {};

// The store's clock 15 minutes ahead of both devices, then 15 minutes behind: no live lock is
// taken as stale, so nothing is lost.
TEST_P(SyncTortureOverLockingStores, AStoreClockFifteenMinutesOffEitherWayLosesNothing) {
  for (const auto offset : {15min, -15min}) {
    const auto figures = run_torture({GetParam(), offset}, 2, 20s);
    EXPECT_GT(figures.rounds, 0u);
  }
}

// Another device inside this one's push, the store's clock 15 minutes off the devices' either
// way: the live lock holds the other device off.
TEST_P(SyncTortureOverLockingStores, ALiveLockHoldsOffADeviceWhoseClockIsFifteenMinutesOff) {
  for (const auto offset : {15min, -15min}) {
    SCOPED_TRACE(fmt::format("the store's clock {} minutes off", offset.count()));
    const SharedService service = SharedService::for_store(GetParam());
    testing::TempDir scratch(torture_scratch_parent());
    TwoDeviceHarness harness(GetParam(), scratch.path(), true, service);
    harness.start_with({{"AGENTS.md", "first\n"}});
    if (service.dropbox) service.dropbox->set_clock_offset(offset);
    if (service.drive) service.drive->set_clock_offset(offset);
    harness.a().write("AGENTS.md", "a's edit\n");
    harness.b().write("CLAUDE.md", "b's file\n");
    std::optional<Result<model::CommitResult>> inside;
    const auto run_b_once = [&] {
      if (!inside) inside = harness.sync(harness.b());
    };
    on_upload_of(service, "AGENTS.md", run_b_once);
    auto a_pass = harness.sync(harness.a());
    on_upload_of(service, "AGENTS.md", nullptr);
    ASSERT_TRUE(a_pass.has_value()) << a_pass.error().to_debug_text();
    EXPECT_EQ(a_pass->status, SyncActivityStatus::Success) << a_pass->message;
    ASSERT_TRUE(inside.has_value());
    // Refused while a's lock stood (an error, or a pass that did not complete).
    EXPECT_TRUE(!inside->has_value() || (*inside)->status != SyncActivityStatus::Success);
    harness.converge();
    EXPECT_EQ(harness.b().read("AGENTS.md"), "a's edit\n");
    EXPECT_EQ(harness.a().read("CLAUDE.md"), "b's file\n");
    testing::expect_store_consistent(harness);
  }
}

// A device killed while it holds the push lock: the other device is refused with the time
// until the lock frees, and syncs again once the lock has gone unrenewed for the idle time by
// the store's clock (moved on here instead of waited for).
TEST_P(SyncTortureOverLockingStores, ADeviceKilledHoldingThePushLockHoldsTheOtherOffOnlyForTheIdleTime) {
  const SharedService service = SharedService::for_store(GetParam());
  testing::TempDir scratch(torture_scratch_parent());
  DeviceSettings settings;
  settings.push_lock_idle = 60s;
  {
    TwoDeviceHarness harness(GetParam(), scratch.path(), true, service, settings, settings);
    harness.start_with({{"AGENTS.md", "first\n"}});
    harness.a().write("AGENTS.md", "a's edit\n");
  }
  ASSERT_TRUE(service.wait_until_idle());
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    TwoDeviceHarness harness(GetParam(), scratch.path(), false, service, settings, settings);
    char byte = 0;
    (void)!::read(go[0], &byte, 1);
    (void)harness.sync(harness.a());
    ::_exit(0);  // not reached: killed at its upload
  }
  ::close(go[0]);
  // Killed at its first upload: the lock is taken by then.
  const auto kill_child = [child] { ::kill(child, SIGKILL); };
  on_upload_of(service, "AGENTS.md", kill_child);
  const char byte = 'g';
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  on_upload_of(service, "AGENTS.md", nullptr);

  TwoDeviceHarness harness(GetParam(), scratch.path(), false, service, settings, settings);
  ASSERT_TRUE(harness.store_listing().contains(std::string(provider::kPushLockFileName)));
  harness.b().write("CLAUDE.md", "b's file\n");
  auto refused = harness.sync(harness.b());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::StaleRemoteError);
  EXPECT_NE(refused.error().message.find("its lock frees in"), std::string::npos) << refused.error().message;
  if (service.dropbox) service.dropbox->set_clock_offset(61s);
  if (service.drive) service.drive->set_clock_offset(61s);
  auto again = harness.sync(harness.b());
  ASSERT_TRUE(again.has_value()) << again.error().to_debug_text();
  EXPECT_EQ(again->status, SyncActivityStatus::Success) << again->message;
  harness.converge();
  EXPECT_EQ(harness.b().read("AGENTS.md"), "a's edit\n");
  EXPECT_EQ(harness.a().read("CLAUDE.md"), "b's file\n");
  testing::expect_store_consistent(harness);
}

// A lock this device left: its next pass takes it back without waiting when the program that
// held it was killed (the process is gone), and waits like any other pass while that program
// may still be working (the app and the headless runner, a restored data folder, a cloned
// machine share the device's id).
TEST_P(SyncTortureOverLockingStores, ADevicesNextPassTakesItsOwnLockAtOnceOnlyFromAKilledProgram) {
  const pid_t exited = ::fork();
  if (exited == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(exited, &status, 0), exited);
  const util::ProcessIdentity killed{util::this_process().boot_id, exited, 0};
  const struct {
    const char* name;
    provider::PushLockProgram program;
    bool taken;
  } rows[] = {
      {"a killed program", {killed, "the killed program's locks"}, true},
      {"another program that runs", {util::this_process(), "another program's locks"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SharedService service = SharedService::for_store(GetParam());
    testing::TempDir scratch(torture_scratch_parent());
    TwoDeviceHarness harness(GetParam(), scratch.path(), true, service);
    harness.start_with({{"AGENTS.md", "first\n"}});
    const std::string lock = provider::push_lock_content(
        provider::PushLockOwner{harness.a().core().get_app_info().device_id, "a pass of that program", row.program});
    if (service.dropbox) {
      (void)service.dropbox->put_file("/projects/" + harness.project_key() + "/manifest.json.lock", lock);
    } else {
      const auto roots = service.drive->children("root", "Marrowquill");
      const auto folder = service.drive->at_path(roots.at(0).id, harness.project_key());
      (void)service.drive->add_file("manifest.json.lock", folder->id, lock);
    }
    harness.a().write("AGENTS.md", "a's edit\n");
    auto pass = harness.sync(harness.a());
    if (row.taken) {
      ASSERT_TRUE(pass.has_value()) << pass.error().to_debug_text();
      EXPECT_EQ(pass->status, SyncActivityStatus::Success) << pass->message;
      EXPECT_FALSE(harness.store_listing().contains(std::string(provider::kPushLockFileName)));
    } else {
      ASSERT_FALSE(pass.has_value());
      EXPECT_EQ(pass.error().code, ErrorCode::StaleRemoteError);
      EXPECT_NE(pass.error().message.find("its lock frees in"), std::string::npos) << pass.error().message;
      EXPECT_EQ(harness.remote_files().at("AGENTS.md"), "first\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SyncTortureOverLockingStores,
                         ::testing::Values(SharedStore::Dropbox, SharedStore::GoogleDrive),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// The shapes of their own, over every store. A longer run by hand:
//   MARROWQUILL_TORTURE_SECONDS=180 build-test/tests/service_tests --gtest_filter='*SyncTortureShapes*'
class SyncTortureShapes : public ::testing::TestWithParam<SharedStore> {
 protected:
  static TortureFigures run_shape(TortureStore where) {
    const bool local = where.store == SharedStore::LocalFolder;
    const auto figures = run_torture(where, local ? 20 : 3, local ? 30s : 20s);
    std::printf("  of which %llu backups kept by resolutions that took the store's version, %llu pushes refused\n",
                static_cast<unsigned long long>(figures.backups_kept),
                static_cast<unsigned long long>(figures.refused_pushes));
    return figures;
  }
};

// Fault: the backup of a file at the project's top was never taken by the other device, whose
// every pass then said "Nothing was synced" and never settled.
TEST_P(SyncTortureShapes, KeepingTheStoresVersionAtTheProjectsTopLosesNothingAndSettles) {
  TortureStore where{GetParam()};
  where.keep_remote_at_root = true;
  const auto figures = run_shape(where);
  EXPECT_GT(figures.rounds, 0u);
}

// Fault: a pass that failed after its downloads forgot them, and its next pass uploaded them
// again over the other device's deletion or rename.
TEST_P(SyncTortureShapes, APassFailingAfterItsDownloadsLosesNothing) {
  TortureStore where{GetParam()};
  where.refuse_push_after_downloads = true;
  const auto figures = run_shape(where);
  EXPECT_GT(figures.rounds, 0u);
}

INSTANTIATE_TEST_SUITE_P(Stores, SyncTortureShapes,
                         ::testing::Values(SharedStore::LocalFolder, SharedStore::Dropbox, SharedStore::GoogleDrive,
                                           SharedStore::GitHub),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

}  // namespace
}  // namespace mq::service
