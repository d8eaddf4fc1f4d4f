// Writes whose answer never came, over the hosted stores: the service carried the write out
// after the client gave up (a late answer), or carried it out and its answer was lost. Such a
// write is in doubt, not failed: no other pass may write while it may still land, and what the
// store holds, read back, is what the device records and tells the user.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/model/conflict.h"
#include "core/service/review/conflict_service.h"
#include "core/util/content_hash.h"
#include "support/request_faults.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"
#include "support/waiting.h"

namespace mq::service {
namespace {

using model::SyncActivityStatus;
using testing::DeviceSettings;
using testing::RequestFault;
using testing::SharedService;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using namespace std::chrono_literals;

// The store's write of a file of that name: its upload (Drive, Dropbox), or for GitHub the move
// of the branch to the commit that carries it.
bool is_write_of(const SharedService& service, const std::string& method, const std::string& path,
                 const std::string& name) {
  if (service.dropbox) return method == "/2/files/upload" && path.ends_with("/" + name);
  if (service.github) return method == "PATCH" && path.find("/git/refs/heads/") != std::string::npos;
  if (method != "PATCH" || !path.starts_with("/upload/drive/v3/files/")) return false;
  const auto item = service.drive->item(path.substr(path.rfind('/') + 1));
  return item && item->name == name;
}

// The next write of that file meets the fault, and the `then_cut` requests after it have their
// answers cut off too (a store that does not answer again at once); every other request is
// answered plainly. The store's hook, run just before the fault is asked for, marks the request.
// Counts the requests cut after the write.
std::shared_ptr<std::atomic<int>> fault_next_write_of(const SharedService& service, const std::string& name,
                                                      const RequestFault& fault, int then_cut = 0) {
  auto due = std::make_shared<std::atomic<bool>>(false);
  auto spent = std::make_shared<std::atomic<bool>>(false);
  auto cut_after = std::make_shared<std::atomic<int>>(0);
  const auto mark = [service, name, due, spent](const std::string& method, const std::string& path) {
    if (!*spent && is_write_of(service, method, path, name)) *due = true;
  };
  if (service.dropbox) service.dropbox->on_request(mark);
  if (service.drive) service.drive->on_request(mark);
  if (service.github) service.github->on_request(mark);
  service.fail_requests([due, spent, fault, cut_after, then_cut] {
    if (*spent && cut_after->load() < then_cut) {
      ++*cut_after;
      return RequestFault{RequestFault::Kind::CutAnswer};
    }
    if (!due->exchange(false)) return RequestFault{};
    *spent = true;
    return fault;
  });
  return cut_after;
}

void answer_plainly(const SharedService& service) {
  service.fail_requests(nullptr);
  if (service.dropbox) service.dropbox->on_request(nullptr);
  if (service.drive) service.drive->on_request(nullptr);
  if (service.github) service.github->on_request(nullptr);
}

void move_store_clock(const SharedService& service, std::chrono::milliseconds by) {
  if (service.dropbox) service.dropbox->set_clock_offset(by);
  if (service.drive) service.drive->set_clock_offset(by);
}

// Two devices over one store, holding one file; A's client gives up on an answer after two
// seconds.
struct TwoDevicesOneImpatient {
  static DeviceSettings impatient() {
    DeviceSettings settings;
    settings.request_timeout = 2s;
    return settings;
  }
  explicit TwoDevicesOneImpatient(SharedStore store)
      : service(SharedService::for_store(store)), harness(store, scratch.path(), true, service, impatient(), {}) {
    harness.start_with({{"AGENTS.md", "first\n"}});
  }
  SharedService service;
  testing::TempDir scratch;
  TwoDeviceHarness harness;
};

std::string store_name(const ::testing::TestParamInfo<SharedStore>& info) {
  return std::string(testing::shared_store_name(info.param));
}

class AnswerInDoubt : public ::testing::TestWithParam<SharedStore> {};

INSTANTIATE_TEST_SUITE_P(Stores, AnswerInDoubt,
                         ::testing::Values(SharedStore::Dropbox, SharedStore::GoogleDrive, SharedStore::GitHub),
                         store_name);

// The stores whose write can land over another device's: GitHub checks a branch move against
// the head it replaces when it carries it out.
class LateWrite : public ::testing::TestWithParam<SharedStore> {};

INSTANTIATE_TEST_SUITE_P(Stores, LateWrite, ::testing::Values(SharedStore::Dropbox, SharedStore::GoogleDrive),
                         store_name);

// Both devices edit one file. A's write is carried out only after A's client gave up: Drive's
// upload of the manifest (whose If-Match the service took as the request came and does not check
// again), Dropbox's upload of the file (written over whatever the file holds when it lands).
// B must not push while A's write may still land; once it landed and A's lock expired, B meets
// A's edit as a conflict and the store's manifest describes the bytes it holds.
TEST_P(LateWrite, AWriteLandingAfterTheClientGaveUpIsNeverWrittenOver) {
  TwoDevicesOneImpatient devices(GetParam());
  const SharedService& service = devices.service;
  TwoDeviceHarness& harness = devices.harness;
  harness.a().write("AGENTS.md", "a's edit\n");
  harness.b().write("AGENTS.md", "b's edit\n");

  auto gate = std::make_shared<testing::AnswerGate>();
  const std::string late = GetParam() == SharedStore::GoogleDrive ? "manifest.json" : "AGENTS.md";
  fault_next_write_of(service, late,
                      RequestFault{RequestFault::Kind::LateAnswer, 1s, testing::failure_deadline(), gate});
  auto a_pass = harness.sync(harness.a());
  ASSERT_FALSE(a_pass.has_value()) << "A's client should have given up on its write";
  EXPECT_EQ(gate->arrived(), 1u);

  auto b_pass = harness.sync(harness.b());
  ASSERT_FALSE(b_pass.has_value()) << "B pushed while A's write could still land: " << b_pass->message;
  EXPECT_EQ(b_pass.error().code, ErrorCode::StaleRemoteError) << b_pass.error().to_debug_text();

  gate->open();
  ASSERT_TRUE(testing::wait_until(
      [&] {
        if (late == "AGENTS.md") return harness.remote_files().at("AGENTS.md") == "a's edit\n";
        const auto manifest = harness.remote_manifest();
        return manifest && manifest->tracked_resources.front().hash == util::compute_content_hash("a's edit\n");
      },
      "A's write landed"));
  answer_plainly(service);

  // A's lock went unrenewed for the idle time.
  move_store_clock(service, provider::PushLockSettings::kDefaultIdle + 1s);
  for (int round = 0; round < 2; ++round) {
    for (testing::Device* device : {&harness.b(), &harness.a()}) {
      auto pass = harness.sync(*device);
      ASSERT_TRUE(pass.has_value()) << device->name << ": " << pass.error().to_debug_text();
    }
  }
  testing::expect_store_consistent(harness);
  // Neither edit is gone: one is the store's, the other stays on its device as a conflict.
  const std::string stored = harness.remote_files().at("AGENTS.md");
  testing::Device& other = stored == "a's edit\n" ? harness.b() : harness.a();
  EXPECT_TRUE(stored == "a's edit\n" || stored == "b's edit\n") << stored;
  EXPECT_EQ(other.read("AGENTS.md"), &other == &harness.a() ? "a's edit\n" : "b's edit\n");
  auto again = harness.sync(other);
  ASSERT_TRUE(again.has_value()) << again.error().to_debug_text();
  EXPECT_EQ(again->status, SyncActivityStatus::Conflict) << again->message;
}

// The device whose write is held: A's client gives up on it, its lock is left to expire, and once
// it went unrenewed for the idle time B pushes; the write lands after that.
void push_b_once_a_lock_expired(const SharedService& service, TwoDeviceHarness& harness) {
  auto a_pass = harness.sync(harness.a());
  ASSERT_FALSE(a_pass.has_value()) << "A's client should have given up on its write";
  EXPECT_TRUE(a_pass.error().answer_lost) << a_pass.error().to_debug_text();
  auto refused = harness.sync(harness.b());
  ASSERT_FALSE(refused.has_value()) << "B pushed while A's lock stood: " << refused->message;
  move_store_clock(service, provider::PushLockSettings::kDefaultIdle + 1s);
  auto b_pass = harness.sync(harness.b());
  ASSERT_TRUE(b_pass.has_value()) << b_pass.error().to_debug_text();
  ASSERT_EQ(b_pass->status, SyncActivityStatus::Success) << b_pass->message;
}

// Drive's upload of A's manifest is held past the expiry of A's lock and lands over the manifest
// B pushed meanwhile, which lists B's new file: B's next pass keeps the file and lists it again,
// and both devices end with both devices' files.
TEST(LateWriteAfterItsLock, ADriveManifestLandingOverAnotherDevicesPushDeletesNothingItMade) {
  TwoDevicesOneImpatient devices(SharedStore::GoogleDrive);
  const SharedService& service = devices.service;
  TwoDeviceHarness& harness = devices.harness;
  harness.a().write("CLAUDE.md", "a's notes\n");
  harness.b().write("GEMINI.md", "b's notes\n");
  const auto gate = service.drive->hold_next_upload_of("manifest.json", testing::failure_deadline());
  push_b_once_a_lock_expired(service, harness);
  EXPECT_EQ(gate->arrived(), 1u);
  const size_t before_landing = service.drive->requests().size();
  gate->open();
  ASSERT_TRUE(testing::wait_until([&] { return service.drive->late_landings().size() == 1; }, "A's manifest landed"));
  ASSERT_TRUE(service.wait_until_idle());
  // A's manifest, which never saw GEMINI.md, landed after B's push.
  EXPECT_GE(service.drive->late_landings().front().requests_before, before_landing);
  const auto landed = harness.remote_manifest();
  ASSERT_TRUE(landed.has_value());
  EXPECT_TRUE(std::ranges::none_of(landed->tracked_resources,
                                   [](const auto& entry) { return entry.relative_path == "GEMINI.md"; }));

  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_TRUE(b_after->deleted_files.empty()) << b_after->message;
  EXPECT_EQ(harness.b().read("GEMINI.md"), "b's notes\n");
  harness.converge();
  for (testing::Device* device : {&harness.a(), &harness.b()}) {
    EXPECT_EQ(device->read("GEMINI.md"), "b's notes\n") << device->name;
    EXPECT_EQ(device->read("CLAUDE.md"), "a's notes\n") << device->name;
  }
  testing::expect_store_consistent(harness);
}

// Drive's upload of A's manifest is held past the expiry of A's lock, after A's edit of the file
// reached it; B then writes its own edit of the file over A's, and a download of the file still
// answers the bytes B replaced. A's next pass must not read that as its edit still being there:
// neither edit is gone once the manifest landed and the reads caught up.
TEST(LateWriteAfterItsLock, ADriveUploadAnotherDeviceWroteOverIsNotReadBackFromALaggingDownload) {
  TwoDevicesOneImpatient devices(SharedStore::GoogleDrive);
  const SharedService& service = devices.service;
  TwoDeviceHarness& harness = devices.harness;
  harness.a().write("AGENTS.md", "a's edit\n");
  harness.b().write("AGENTS.md", "b's edit\n");
  service.drive->lag_downloads(testing::FakeGoogleDrive::named("AGENTS.md"), 2);
  const auto gate = service.drive->hold_next_upload_of("manifest.json", testing::failure_deadline());
  push_b_once_a_lock_expired(service, harness);
  ASSERT_EQ(harness.remote_files().at("AGENTS.md"), "b's edit\n");

  // A meets B's edit as a conflict: its own never reached the manifest, and B's replaced it.
  auto a_pass = harness.sync(harness.a());
  ASSERT_TRUE(a_pass.has_value()) << a_pass.error().to_debug_text();
  EXPECT_EQ(a_pass->status, SyncActivityStatus::Conflict) << a_pass->message;
  EXPECT_EQ(harness.remote_files().at("AGENTS.md"), "b's edit\n");
  EXPECT_EQ(harness.a().read("AGENTS.md"), "a's edit\n");
  gate->open();
  ASSERT_TRUE(testing::wait_until([&] { return service.drive->late_landings().size() == 1; }, "A's manifest landed"));
  ASSERT_TRUE(service.wait_until_idle());
  service.drive->catch_up_reads();
  move_store_clock(service, 2 * (provider::PushLockSettings::kDefaultIdle + 1s));
  for (int round = 0; round < 2; ++round) {
    for (testing::Device* device : {&harness.b(), &harness.a()}) (void)harness.sync(*device);
  }
  // One edit is the store's, the other stays on its device as a conflict.
  const std::string stored = harness.remote_files().at("AGENTS.md");
  ASSERT_TRUE(stored == "a's edit\n" || stored == "b's edit\n") << stored;
  testing::Device& other = stored == "a's edit\n" ? harness.b() : harness.a();
  EXPECT_EQ(other.read("AGENTS.md"), &other == &harness.a() ? "a's edit\n" : "b's edit\n");
}

// Dropbox's upload of A's edit is held past the expiry of A's lock and lands over B's edit of the
// file, which B's manifest lists: A lists the bytes the store holds, as decided before B's edit,
// and B meets them as a conflict, never as a download over its edit.
TEST(LateWriteAfterItsLock, ADropboxUploadLandingOverAnotherDevicesEditIsMetAsAConflict) {
  TwoDevicesOneImpatient devices(SharedStore::Dropbox);
  const SharedService& service = devices.service;
  TwoDeviceHarness& harness = devices.harness;
  harness.a().write("AGENTS.md", "a's edit\n");
  harness.b().write("AGENTS.md", "b's edit\n");
  auto gate = std::make_shared<testing::AnswerGate>();
  fault_next_write_of(service, "AGENTS.md",
                      RequestFault{RequestFault::Kind::LateAnswer, 1s, testing::failure_deadline(), gate});
  push_b_once_a_lock_expired(service, harness);
  gate->open();
  ASSERT_TRUE(
      testing::wait_until([&] { return harness.remote_files().at("AGENTS.md") == "a's edit\n"; }, "A's upload landed"));
  answer_plainly(service);

  auto a_after = harness.sync(harness.a());
  ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
  EXPECT_EQ(a_after->status, SyncActivityStatus::Success) << a_after->message;
  testing::expect_store_consistent(harness);
  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_EQ(b_after->status, SyncActivityStatus::Conflict) << b_after->message;
  EXPECT_EQ(harness.b().read("AGENTS.md"), "b's edit\n");
}

// The next deletion of that file is held until the gate opens, then carried out on whatever the
// store holds there by then: Drive's deletion of the file it names, Dropbox's deletion by path.
std::shared_ptr<testing::AnswerGate> hold_next_deletion_of(const SharedService& service, const std::string& name) {
  if (service.drive) return service.drive->hold_next_deletion_of(name, testing::failure_deadline());
  auto gate = std::make_shared<testing::AnswerGate>();
  auto due = std::make_shared<std::atomic<bool>>(false);
  auto spent = std::make_shared<std::atomic<bool>>(false);
  service.dropbox->on_request([name, due, spent](const std::string& endpoint, const std::string& path) {
    if (!*spent && endpoint == "/2/files/delete_v2" && path.ends_with("/" + name)) *due = true;
  });
  service.fail_requests([due, spent, gate] {
    if (!due->exchange(false)) return RequestFault{};
    *spent = true;
    return RequestFault{RequestFault::Kind::LateAnswer, 1s, testing::failure_deadline(), gate};
  });
  return gate;
}

// A's deletion of the file is sent and held by the store, until `gate` opens: A's client gives
// up on it, or A's program is killed while it waits (a client that would wait long), the
// deletion remembered before it was sent. The harness is closed while the killed program runs.
void send_a_deletion_that_is_held(SharedStore store, const SharedService& service, const std::filesystem::path& scratch,
                                  bool killed, const testing::AnswerGate& gate,
                                  std::optional<TwoDeviceHarness>& harness) {
  if (!killed) {
    auto a_pass = harness->sync(harness->a());
    ASSERT_FALSE(a_pass.has_value()) << "A's client should have given up on its deletion";
    EXPECT_TRUE(a_pass.error().answer_lost) << a_pass.error().to_debug_text();
    return;
  }
  harness.reset();
  ASSERT_TRUE(service.wait_until_idle());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TwoDeviceHarness patient(store, scratch, false, service);
    (void)patient.sync(patient.a());
    ::_exit(0);
  }
  const bool held = testing::wait_until([&] { return gate.arrived() == 1; }, "A's deletion reached the store");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(held);
  ASSERT_TRUE(WIFSIGNALED(status)) << "A's pass ended before it was killed";
  harness.emplace(store, scratch, false, service, TwoDevicesOneImpatient::impatient(), DeviceSettings{});
}

// A's deletion of a file is held past the expiry of A's lock; B, which took the deletion, makes
// the file again meanwhile and pushes it; then the deletion lands on B's upload, and the store
// holds nothing where its manifest lists B's file. A never takes that for its deletion done: it
// marks the version missing and meets B's file as a conflict; B, which holds the bytes, uploads
// them again. Nothing is lost, and once settled no pass warns of a file the store does not hold.
//
// Fault: B called itself up to date over a store without its file, and every pass that looked
// for it said the store lists it but does not hold it; and a program killed while its deletion
// was held left nothing that told it had been sent.
TEST_P(LateWrite, ADeletionLandingAfterItsLockOverAnotherDevicesUploadIsPutBackByThatDevice) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "A's program killed while its deletion is held" : "A's client gives up on its deletion");
    const SharedService service = SharedService::for_store(GetParam());
    testing::TempDir scratch;
    std::optional<TwoDeviceHarness> harness;
    harness.emplace(GetParam(), scratch.path(), true, service, TwoDevicesOneImpatient::impatient(), DeviceSettings{});
    harness->start_with({{"AGENTS.md", "first\n"}});
    harness->a().remove("AGENTS.md");
    const auto gate = hold_next_deletion_of(service, "AGENTS.md");
    send_a_deletion_that_is_held(GetParam(), service, scratch.path(), killed, *gate, harness);
    ASSERT_TRUE(harness.has_value());
    EXPECT_EQ(gate->arrived(), 1u);

    auto b_takes = harness->sync(harness->b());
    ASSERT_TRUE(b_takes.has_value()) << b_takes.error().to_debug_text();
    ASSERT_FALSE(harness->b().has("AGENTS.md")) << b_takes->message;
    harness->b().write("AGENTS.md", "b's new guide\n");
    auto refused = harness->sync(harness->b());
    ASSERT_FALSE(refused.has_value()) << "B pushed while A's lock stood: " << refused->message;
    move_store_clock(service, provider::PushLockSettings::kDefaultIdle + 1s);
    auto b_pass = harness->sync(harness->b());
    ASSERT_TRUE(b_pass.has_value()) << b_pass.error().to_debug_text();
    ASSERT_EQ(harness->stored_at("AGENTS.md"), "b's new guide\n");

    const size_t before_landing = service.drive ? service.drive->requests().size() : 0;
    gate->open();
    ASSERT_TRUE(
        testing::wait_until([&] { return !harness->remote_files().contains("AGENTS.md"); }, "A's deletion landed"));
    ASSERT_TRUE(service.wait_until_idle());
    answer_plainly(service);
    if (service.drive) {
      ASSERT_EQ(service.drive->late_landings().size(), 1u);
      EXPECT_EQ(service.drive->late_landings().front().request.method, "DELETE");
      EXPECT_GE(service.drive->late_landings().front().requests_before, before_landing);
    }

    auto a_after = harness->sync(harness->a());
    ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
    EXPECT_EQ(a_after->status, SyncActivityStatus::Conflict) << a_after->message;
    const auto marked = harness->remote_manifest();
    ASSERT_TRUE(marked.has_value());
    ASSERT_EQ(marked->tracked_resources.size(), 1u) << "A took the store's gap for its deletion";
    EXPECT_TRUE(marked->tracked_resources.front().missing_from_store);

    auto b_after = harness->sync(harness->b());
    ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
    EXPECT_EQ(b_after->status, SyncActivityStatus::Success) << b_after->message;
    EXPECT_EQ(harness->stored_at("AGENTS.md"), "b's new guide\n");
    testing::expect_store_consistent(*harness);

    // A's user takes B's file over the deletion.
    auto resolved = ConflictService::resolve_project_conflict(
        harness->a().core(), harness->a().project_id, "AGENTS.md",
        model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepRemote, ""});
    ASSERT_TRUE(resolved.has_value()) << resolved.error().to_debug_text();
    harness->converge();
    for (testing::Device* device : {&harness->a(), &harness->b()}) {
      EXPECT_EQ(device->read("AGENTS.md"), "b's new guide\n") << device->name;
      auto again = harness->sync(*device);
      ASSERT_TRUE(again.has_value()) << again.error().to_debug_text();
      EXPECT_EQ(again->status, SyncActivityStatus::Success) << device->name << ": " << again->message;
      EXPECT_TRUE(again->skipped_files.empty()) << device->name << ": " << again->message;
    }
    testing::expect_store_consistent(*harness);
  }
}

// A's deletion of a file lands late, but before anything else happens; A's next pass deletes
// the file again and lists the deletion, and B takes it. B then makes the file again, which
// Drive's search does not show yet. A's deletion in doubt landed on nothing of B's: A tells of no
// late landing, and takes B's file once the search shows it.
//
// Fault: a search that had not caught up was taken for a store without the file: A told that its
// deletion had landed late over B's version and the store had lost it.
TEST(LateWriteAfterItsLock, ADeletionThatLandedInTimeIsNotTakenForOneThatLandedOverANewFileNotYetSearchable) {
  TwoDevicesOneImpatient devices(SharedStore::GoogleDrive);
  const SharedService& service = devices.service;
  TwoDeviceHarness& harness = devices.harness;
  harness.a().remove("AGENTS.md");
  const auto gate = hold_next_deletion_of(service, "AGENTS.md");
  auto a_pass = harness.sync(harness.a());
  ASSERT_FALSE(a_pass.has_value()) << "A's client should have given up on its deletion";
  ASSERT_TRUE(a_pass.error().answer_lost) << a_pass.error().to_debug_text();
  gate->open();
  ASSERT_TRUE(
      testing::wait_until([&] { return !harness.remote_files().contains("AGENTS.md"); }, "A's deletion landed"));
  ASSERT_TRUE(service.wait_until_idle());
  answer_plainly(service);
  move_store_clock(service, provider::PushLockSettings::kDefaultIdle + 1s);
  auto a_again = harness.sync(harness.a());
  ASSERT_TRUE(a_again.has_value()) << a_again.error().to_debug_text();
  auto b_takes = harness.sync(harness.b());
  ASSERT_TRUE(b_takes.has_value()) << b_takes.error().to_debug_text();
  ASSERT_FALSE(harness.b().has("AGENTS.md")) << b_takes->message;

  service.drive->lag_searches(testing::FakeGoogleDrive::named("AGENTS.md"), 1000);
  harness.b().write("AGENTS.md", "b's new guide\n");
  auto b_pass = harness.sync(harness.b());
  ASSERT_TRUE(b_pass.has_value()) << b_pass.error().to_debug_text();
  ASSERT_EQ(harness.stored_at("AGENTS.md"), "b's new guide\n");

  (void)harness.sync(harness.a());
  const auto rows = harness.a().core().list_sync_activities(harness.a().project_id, 20);
  ASSERT_TRUE(rows.has_value());
  for (const auto& row : *rows) EXPECT_EQ(row.summary.find("landed late"), std::string::npos) << row.summary;

  service.drive->catch_up_reads();
  auto a_after = harness.sync(harness.a());
  ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
  EXPECT_EQ(a_after->status, SyncActivityStatus::Success) << a_after->message;
  EXPECT_EQ(harness.a().read("AGENTS.md"), "b's new guide\n");
  testing::expect_store_consistent(harness);
}

// A keep-local resolution whose last write (the manifest's upload, GitHub's branch move) got no
// whole answer reports what the store holds: resolved when the write was carried out and only
// its answer cut short; not resolved, and in doubt, while a write that lands late is still held.
// Either way the other device ends with the resolved version, and none is recorded that the
// store did not confirm.
//
// Fault: when the store did not answer the read-back either, the resolution said the store did not
// hold the resolved version although it did: it now asks again until the store answers.
TEST_P(AnswerInDoubt, AResolutionWhoseAnswerWasLostReportsWhatTheStoreHolds) {
  const struct {
    const char* name;
    RequestFault::Kind fault;
    int then_cut;   // the requests after the write whose answers are cut off too
    bool resolved;  // what the resolution reports
  } rows[] = {
      {"its answer cut short", RequestFault::Kind::CutAnswer, 0, true},
      {"its answer cut short, and the store's next answers too", RequestFault::Kind::CutAnswer, 3, true},
      {"its write carried out after the client gave up", RequestFault::Kind::LateAnswer, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TwoDevicesOneImpatient devices(GetParam());
    const SharedService& service = devices.service;
    TwoDeviceHarness& harness = devices.harness;
    harness.b().write("AGENTS.md", "b's edit\n");
    auto b_pass = harness.sync(harness.b());
    ASSERT_TRUE(b_pass.has_value()) << b_pass.error().to_debug_text();
    harness.a().write("AGENTS.md", "a's edit\n");
    auto a_pass = harness.sync(harness.a());
    ASSERT_TRUE(a_pass.has_value()) << a_pass.error().to_debug_text();
    ASSERT_EQ(a_pass->status, SyncActivityStatus::Conflict) << a_pass->message;

    auto gate = std::make_shared<testing::AnswerGate>();
    const auto cut_after = fault_next_write_of(
        service, "manifest.json", RequestFault{row.fault, 1s, testing::failure_deadline(), gate}, row.then_cut);
    auto resolved = ConflictService::resolve_project_conflict(harness.a().core(), harness.a().project_id, "AGENTS.md",
                                                              model::ConflictResolutionChoice{});
    EXPECT_EQ(cut_after->load(), row.then_cut) << "the store did not fail the requests after the write";
    const auto holds_resolution = [&] {
      const auto manifest = harness.remote_manifest();
      return manifest && manifest->tracked_resources.front().hash == util::compute_content_hash("a's edit\n");
    };
    if (row.resolved) {
      ASSERT_TRUE(resolved.has_value()) << "reported as failed: " << resolved.error().to_debug_text();
    } else {
      ASSERT_FALSE(resolved.has_value()) << "reported as resolved while the store did not hold it";
      EXPECT_TRUE(resolved.error().answer_lost) << resolved.error().to_debug_text();
      EXPECT_FALSE(holds_resolution());
      gate->open();
      ASSERT_TRUE(testing::wait_until(holds_resolution, "the late write landed"));
      // A's lock, left for the write in doubt, went unrenewed for the idle time.
      move_store_clock(service, provider::PushLockSettings::kDefaultIdle + 1s);
    }
    answer_plainly(service);
    EXPECT_TRUE(holds_resolution());
    testing::expect_store_consistent(harness);

    auto a_after = harness.sync(harness.a());
    ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
    EXPECT_EQ(a_after->status, SyncActivityStatus::Success) << a_after->message;
    auto b_after = harness.sync(harness.b());
    ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
    EXPECT_EQ(harness.b().read("AGENTS.md"), "a's edit\n");
  }
}

}  // namespace
}  // namespace mq::service
