#include "core/provider/icloud_drive/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "core/domain/context_scan.h"
#include "core/util/content_hash.h"
#include "core/util/file_lock.h"
#include "core/util/uuid.h"
#include "support/hookable_file_ops.h"
#include "support/recording_file_ops.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::provider {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotConnected = "iCloud Drive provider is not connected";

// A store over a scratch container folder, connected.
class LocalFolderStore : public ::testing::Test {
 protected:
  LocalFolderStore() : root_(dir_.path() / "container"), store_(make_store()) {}

  ICloudDriveProvider make_store() {
    fs::create_directories(root_);
    return ICloudDriveProvider::create("connection-1", root_);
  }
  void connect() { ASSERT_OK(store_.connect()); }
  std::string read(const fs::path& relative) const { return dir_.read((fs::path("container") / relative).string()); }

  testing::TempDir dir_;
  fs::path root_;
  ICloudDriveProvider store_;
};

UpsertChange upsert(std::string path, std::string content) {
  return {std::move(path), std::move(content), "ignored"};
}

TEST(ICloudDefaultContainer, IsUnsupportedOnThisPlatform) {
  auto store = ICloudDriveProvider::with_default_container("c");
  EXPECT_EQ(store.availability(), ICloudAvailability::Unsupported);
  const auto connected = store.connect();
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().code, ErrorCode::ProviderError);
  EXPECT_TRUE(
      connected.error().message.starts_with("iCloud Drive is not supported on this platform. iCloud Drive is "
                                            "only supported on macOS."));
  EXPECT_ERROR(store.read_manifest("p"), ErrorCode::ProviderError, kNotConnected);
  EXPECT_ERROR(store.discover_workspaces(), ErrorCode::ProviderError, kNotConnected);
  const auto health = ASSERT_OK(store.health_check());
  EXPECT_EQ(health.state, ConnectionHealthState::Disconnected);
  EXPECT_TRUE(health.message->starts_with("iCloud Drive is only supported on macOS."));
  EXPECT_EQ(store.capabilities(), (ProviderCapabilities{false, false, false, true}));
}

TEST(ICloudDefaultContainer, LivesUnderTheHomeFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(default_icloud_container(),
            fs::path(home) / "Library" / "Mobile Documents" / "com~apple~CloudDocs" / "Marrowquill");
}

TEST_F(LocalFolderStore, MissingOrFileDestinationIsNotEnabled) {
  for (const fs::path& root : {dir_.path() / "missing", dir_.write("a-file", "x")}) {
    auto store = ICloudDriveProvider::create("c", root);
    EXPECT_EQ(store.availability(), ICloudAvailability::NotEnabled);
    const auto connected = store.connect();
    ASSERT_FALSE(connected.has_value());
    // The folder that is missing, and what to do on this system.
    const std::string text = fmt::format(
        "The storage folder '{}' does not exist or is not a folder. Create it (or mount the disk that holds it), or "
        "connect a folder that exists.",
        root.string());
    EXPECT_EQ(connected.error().message, text);
    const ConnectionHealth health = ASSERT_OK(store.health_check());
    EXPECT_EQ(health.message, text);
    EXPECT_EQ(health.message->find("macOS"), std::string::npos);
  }
}

TEST_F(LocalFolderStore, ConnectCreatesProjectsAndReportsHealthy) {
  EXPECT_EQ(ASSERT_OK(store_.health_check()).message, kNotConnected);
  EXPECT_ERROR(store_.read_resource("p", "a.md"), ErrorCode::ProviderError, kNotConnected);
  connect();
  EXPECT_TRUE(fs::is_directory(root_ / "projects"));
  EXPECT_EQ(ASSERT_OK(store_.health_check()), (ConnectionHealth{ConnectionHealthState::Healthy, std::nullopt, 0}));
  fs::remove_all(root_);
  EXPECT_EQ(ASSERT_OK(store_.health_check()).state, ConnectionHealthState::Error);
}

TEST_F(LocalFolderStore, BatchAppliesInOrderAndWritesOwnerOnlyFilesAtomically) {
  connect();
  const std::vector<RemoteChange> batch = {upsert("x.md", "first"), DeleteChange{"y.md", std::nullopt},
                                           upsert("dir/z.md", "last")};
  const auto outcome = ASSERT_OK(store_.push_changes("key", batch));
  EXPECT_EQ(outcome.applied_paths, (std::vector<std::string>{"x.md", "y.md", "dir/z.md"}));
  EXPECT_EQ(outcome.new_revision, util::compute_content_hash("last"));
  EXPECT_EQ(ASSERT_OK(store_.read_resource("key", "dir/z.md")), "last");
  struct stat info {};
  ASSERT_EQ(stat((root_ / "projects/key/x.md").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the two files beside the push lock: no temporary file stays behind.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root_).generic_string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"projects/key/dir/z.md", "projects/key/manifest.json.lock",
                                             "projects/key/x.md"}));

  ASSERT_OK(store_.delete_resources("key", {"x.md", "never.md"}));
  EXPECT_FALSE(fs::exists(root_ / "projects/key/x.md"));
  EXPECT_EQ(ASSERT_OK(store_.push_changes("key", {})), PushOutcome{});
}

TEST_F(LocalFolderStore, ABatchWithAnInvalidPathWritesNothing) {
  connect();
  const std::vector<RemoteChange> batch = {upsert("a.md", "1"), upsert("b.md", "2"), upsert("../escape.md", "3")};
  EXPECT_ERROR_CODE(store_.push_changes("key", batch), ErrorCode::SecurityViolation);
  EXPECT_FALSE(fs::exists(root_ / "projects/key"));
}

TEST_F(LocalFolderStore, ReadsBinaryContentAsStored) {
  connect();
  const std::string bytes("\x00\xFF\xFE text", 8);
  ASSERT_OK(store_.push_changes("nested/key", {upsert("bin.dat", bytes)}));
  EXPECT_EQ(ASSERT_OK(store_.read_resource("nested/key", "bin.dat")), bytes);
}

TEST_F(LocalFolderStore, ManifestRoundTripAndAbsentAndEvictedStates) {
  connect();
  EXPECT_EQ(ASSERT_OK(store_.read_manifest("key")), std::nullopt);
  auto manifest = ASSERT_OK(model::CloudManifest::create("key", "Name", util::new_uuid_v4()));
  ASSERT_OK(manifest.upsert_resource(ASSERT_OK(model::ManifestResource::create(
      "AGENTS.md", model::ContextResourceType::file(), std::string(64, 'a'), 5, util::now_utc()))));
  ASSERT_OK(store_.write_manifest("key", manifest));
  EXPECT_EQ(ASSERT_OK(store_.read_manifest("key")), manifest);

  dir_.write("container/projects/other/.manifest.json.icloud", "");
  EXPECT_ERROR(store_.read_manifest("other"), ErrorCode::ProviderError,
               "'manifest.json' is only a placeholder in the storage folder (an evicted file whose content is not on "
               "this computer). Fetch or copy the file into the folder, then synchronise again.");
  dir_.write("container/projects/bad/manifest.json", "{\"x\": \"\xFF\"}");
  EXPECT_ERROR_CODE(store_.read_manifest("bad"), ErrorCode::SerializationError);
}

TEST_F(LocalFolderStore, EvictedAndMissingResources) {
  connect();
  dir_.write("container/projects/key/a/.b.md.icloud", "");
  EXPECT_ERROR(store_.read_resource("key", "a/b.md"), ErrorCode::ProviderError,
               "'a/b.md' is only a placeholder in the storage folder (an evicted file whose content is not on this "
               "computer). Fetch or copy the file into the folder, then synchronise again.");
  EXPECT_ERROR(store_.read_resource("key", "a/c.md"), ErrorCode::NotFound,
               "iCloud resource 'a/c.md' not found in project 'key'");
}

// The store's files are the only copy a new device gets: a power loss just after the rename
// must not leave an empty file under the real name.
TEST_F(LocalFolderStore, AWriteFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  const fs::path target = root_ / "projects/key/AGENTS.md";
  testing::RecordingFileOps recording;
  ASSERT_OK(icloud_write_file(target, "bytes", recording));
  EXPECT_EQ(recording.steps, recording.durable_replacement_of(target));
  EXPECT_EQ(read("projects/key/AGENTS.md"), "bytes");
}

// A read that fails part way must not hand back the bytes read so far (or none) as the
// file's content: a sync would write that over the user's copy. A folder where a file is
// expected opens but cannot be read.
TEST_F(LocalFolderStore, AReadFailureIsAnErrorNotEmptyContent) {
  connect();
  fs::create_directories(root_ / "projects/key/docs");
  fs::create_directories(root_ / "projects/folded/manifest.json");

  const auto resource = store_.read_resource("key", "docs");
  ASSERT_FALSE(resource.has_value()) << "read a folder as content '" << *resource << "'";
  EXPECT_EQ(resource.error().code, ErrorCode::IoError);
  EXPECT_TRUE(resource.error().message.starts_with(
      fmt::format("Failed to read iCloud resource '{}': ", (root_ / "projects/key/docs").string())))
      << resource.error().message;

  const auto manifest = store_.read_manifest("folded");
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().code, ErrorCode::IoError);
  EXPECT_TRUE(manifest.error().message.starts_with("Failed to read manifest from '")) << manifest.error().message;
}

// Whoever shares the folder can put a pipe where a file is expected: reading it must fail at
// once instead of waiting for a writer that never comes.
TEST_F(LocalFolderStore, APipeInPlaceOfAFileIsRefusedWithoutWaiting) {
  connect();
  fs::create_directories(root_ / "projects/key");
  fs::create_directories(root_ / "projects/piped");
  ASSERT_EQ(::mkfifo((root_ / "projects/key/AGENTS.md").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root_ / "projects/piped/manifest.json").c_str(), 0600), 0);

  EXPECT_ERROR(store_.read_resource("key", "AGENTS.md"), ErrorCode::IoError,
               fmt::format("Failed to read iCloud resource '{}': Not a regular file",
                           (root_ / "projects/key/AGENTS.md").string()));
  EXPECT_ERROR(store_.read_manifest("piped"), ErrorCode::IoError,
               fmt::format("Failed to read manifest from '{}': Not a regular file",
                           (root_ / "projects/piped/manifest.json").string()));
}

// A name the file system cannot hold (longer than a segment may be) is reported as an error
// of the batch, never thrown out of it.
TEST_F(LocalFolderStore, DeletingANameTooLongForTheFileSystemFailsCleanly) {
  connect();
  fs::create_directories(root_ / "projects/key");
  const std::string too_long(300, 'n');
  const auto deleted = store_.delete_resources("key", {too_long});
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().code, ErrorCode::IoError);
  EXPECT_TRUE(deleted.error().message.starts_with("Failed to delete iCloud resource '")) << deleted.error().message;
}

TEST_F(LocalFolderStore, ALinkedProjectFolderCannotLeadOutOfTheContainer) {
  connect();
  const fs::path outside = dir_.path() / "outside";
  dir_.write("outside/existing.md", "secret");
  fs::create_directory_symlink(outside, root_ / "projects" / "linked");

  const auto read = store_.read_resource("linked", "existing.md");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, ErrorCode::SecurityViolation);
  EXPECT_NE(read.error().message.find("escapes iCloud container root"), std::string::npos) << read.error().message;

  // Files that do not exist yet must not be written through the link either.
  EXPECT_ERROR_CODE(store_.push_changes("linked", {upsert("new.md", "x")}), ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(store_.push_changes("linked", {upsert("deep/new.md", "x")}), ErrorCode::SecurityViolation);
  EXPECT_FALSE(fs::exists(outside / "new.md"));
  EXPECT_FALSE(fs::exists(outside / "deep"));
}

// A path with no link below the store folder is taken at once; any link on the way, at the
// file or in a folder, existing or dangling, is judged by where it leads.
TEST_F(LocalFolderStore, LinksBelowTheStoreFolderAreJudgedByWhereTheyLead) {
  connect();
  const fs::path outside = dir_.path() / "outside";
  dir_.write("outside/existing.md", "secret");
  dir_.write("container/projects/key/real/a.md", "inside");
  fs::create_symlink(outside / "existing.md", root_ / "projects/key/escape.md");
  fs::create_directory_symlink(root_ / "projects/key/real", root_ / "projects/key/inner");
  fs::create_directory_symlink(outside / "missing", root_ / "projects/key/gone");

  EXPECT_EQ(ASSERT_OK(store_.read_resource("key", "real/a.md")), "inside");
  EXPECT_EQ(ASSERT_OK(store_.read_resource("key", "inner/a.md")), "inside");
  EXPECT_ERROR_CODE(store_.read_resource("key", "escape.md"), ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(store_.push_changes("key", {upsert("escape.md", "x")}), ErrorCode::SecurityViolation);
  EXPECT_ERROR_CODE(store_.push_changes("key", {upsert("gone/new.md", "x")}), ErrorCode::SecurityViolation);
  EXPECT_FALSE(fs::exists(outside / "missing"));
  EXPECT_EQ(read("../outside/existing.md"), "secret");
  ASSERT_OK(store_.push_changes("key", {upsert("new/deep/c.md", "c")}));
  EXPECT_EQ(read("projects/key/new/deep/c.md"), "c");
}

// Another program swaps a folder of the project for a link to a folder outside the store at the
// instant between the push's check and its first write (a copy of the project's files lies
// there). The push writes and deletes through the folders it checked, held open: nothing outside
// is made, replaced or removed.
TEST_F(LocalFolderStore, AFolderSwappedForALinkAfterTheCheckNeverLeadsThePushOutside) {
  const fs::path outside = dir_.path() / "outside";
  const fs::path sub = root_ / "projects/key/sub";
  const std::pair<std::string, std::vector<RemoteChange>> batches[] = {
      {"an upload", {upsert("sub/x.md", "new")}},
      {"a deletion after the manifest", {DeleteChange{"sub/x.md", std::nullopt}, upsert("manifest.json", "{}")}},
  };
  for (const auto& [name, changes] : batches) {
    SCOPED_TRACE(name);
    fs::remove_all(outside);
    fs::remove_all(root_ / "projects/key");
    dir_.write("outside/x.md", "old");
    dir_.write("container/projects/key/sub/x.md", "old");
    testing::HookableFileOps ops;
    ops.before_create_temp = [&] {
      fs::rename(sub, root_ / "projects/key/sub.moved");
      fs::create_directory_symlink(outside, sub);
    };
    auto store = ICloudDriveProvider::create("connection-1", root_, ops);
    ASSERT_OK(store.connect());

    (void)store.push_changes("key", changes);

    EXPECT_EQ(dir_.read("outside/x.md"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}

TEST(ICloudContainment, TextualChecksOfMissingPaths) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  EXPECT_OK(ensure_within_icloud_container(root, root / "projects" / "k" / "new.md"));
  EXPECT_ERROR(ensure_within_icloud_container(root, dir.path() / "elsewhere.md"), ErrorCode::SecurityViolation,
               fmt::format("Path '{}' is outside iCloud container root '{}'", (dir.path() / "elsewhere.md").string(),
                           root.string()));
  const fs::path traversal = root / "projects" / ".." / ".." / "x.md";
  EXPECT_ERROR(ensure_within_icloud_container(root, traversal), ErrorCode::SecurityViolation,
               fmt::format("Directory traversal detected in iCloud path: {}", traversal.string()));
}

TEST_F(LocalFolderStore, DiscoversWorkspacesSortedAndSurvivesLinkLoops) {
  auto store = ICloudDriveProvider::create("c", root_);
  ASSERT_OK(store.connect());
  EXPECT_TRUE(discover_icloud_workspaces(dir_.path() / "no-such-root").empty());
  for (const char* key : {"b", "a", "a/sub"}) dir_.write(fmt::format("container/projects/{}/manifest.json", key), "{}");
  // A link to its own parent and two links to each other: without a loop check these repeat
  // workspaces or never end.
  fs::create_directory_symlink(root_ / "projects" / "a", root_ / "projects" / "a" / "self");
  fs::create_directories(root_ / "projects" / "loop");
  fs::create_directory_symlink(root_ / "projects" / "loop", root_ / "projects" / "loop" / "one");
  fs::create_directory_symlink(root_ / "projects" / "loop" / "one", root_ / "projects" / "loop" / "two");
  EXPECT_EQ(ASSERT_OK(store.discover_workspaces()), (std::vector<std::string>{"a", "a/sub", "b"}));
}

TEST(CollectManifestFiles, FollowsALinkToAFolderOnce) {
  testing::TempDir dir;
  dir.write("shared/manifest.json", "{}");
  fs::create_directories(dir.path() / "walk");
  fs::create_directory_symlink(dir.path() / "shared", dir.path() / "walk" / "link");
  std::vector<std::string> found;
  domain::collect_manifest_files(dir.path() / "walk", dir.path() / "walk", found);
  EXPECT_EQ(found, (std::vector<std::string>{"link"}));
}

}  // namespace
}  // namespace mq::provider

namespace mq::provider {
namespace {

// The manifest of a push: the one text a store writes only on its condition.
UpsertChange folder_manifest_upsert(std::string_view identity) {
  auto manifest = model::CloudManifest::create(identity, std::nullopt, util::new_uuid_v4()).value();
  return {std::string(kManifestFileName), manifest.to_json_pretty().value(), std::nullopt};
}

TEST_F(LocalFolderStore, AManifestIsWrittenOnlyOverTheOneLastRead) {
  connect();
  ASSERT_EQ(ASSERT_OK(store_.read_manifest("key")), std::nullopt);
  // Another device's store creates the manifest first.
  auto other = make_store();
  ASSERT_OK(other.connect());
  ASSERT_OK(other.push_changes("key", {upsert("theirs.md", "theirs"), folder_manifest_upsert("theirs")}));

  EXPECT_ERROR_CODE(store_.push_changes("key", {upsert("mine.md", "mine"), folder_manifest_upsert("mine")}),
                    ErrorCode::StaleRemoteError);
  EXPECT_FALSE(fs::exists(root_ / "projects/key/mine.md"));
  EXPECT_EQ(ASSERT_OK(store_.read_manifest("key"))->project_identity, "theirs");
  // Read again, the same push goes through and the next one plans on it.
  ASSERT_OK(store_.push_changes("key", {upsert("mine.md", "mine"), folder_manifest_upsert("mine")}));
  ASSERT_OK(store_.push_changes("key", {folder_manifest_upsert("mine again")}));
  EXPECT_EQ(ASSERT_OK(store_.read_manifest("key"))->project_identity, "mine again");
  // A push of files alone is not held to the manifest.
  ASSERT_OK(other.push_changes("key", {upsert("theirs.md", "theirs v2")}));
}

// A push of many files flushes them once, together, before the manifest that names them is
// renamed into place (each file's data and each folder a name went into, none of the file
// system's other writes); the manifest flushes its own file and folder. Two flushes per file would
// make a first sync of many files spend most of its time waiting on the disk. A push of a few
// files flushes each of them and its folder, as a single write does.
TEST_F(LocalFolderStore, APushOfManyFilesFlushesThemOnceBeforeTheManifestNamesThem) {
  testing::RecordingFileOps recording;
  auto store = ICloudDriveProvider::create("connection-1", root_, recording);
  ASSERT_OK(store.connect());
  const fs::path folder = root_ / "projects/key";
  std::vector<RemoteChange> many = {folder_manifest_upsert("mine")};
  for (int index = 0; index < 9; ++index) {
    many.push_back(upsert(fmt::format("dir{}/file{}.md", index % 2, index), fmt::format("bytes {}", index)));
  }
  ASSERT_OK(store.push_changes("key", many));

  // Each file written, then the folders their names went into (up to "projects"), flushed in
  // one batch: only the push's own files, never the whole file system.
  std::vector<testing::RecordingFileOps::Step> expected;
  for (const auto& step : recording.steps) {
    if (step.call == "rename" && step.to != folder / kManifestFileName) expected.push_back(step);
  }
  ASSERT_EQ(expected.size(), 9u);
  for (std::size_t index = 0; index < 9; ++index) expected.push_back({"sync_together", expected[index].to, {}});
  for (const auto& flushed : {root_ / "projects", folder, folder / "dir0", folder / "dir1"}) {
    expected.push_back({"sync_together", flushed, {}});
  }
  for (const auto& step : recording.durable_replacement_of(folder / kManifestFileName)) expected.push_back(step);
  EXPECT_EQ(recording.steps, expected);
  EXPECT_EQ(read("projects/key/dir0/file8.md"), "bytes 8");

  recording.steps.clear();
  ASSERT_OK(store.push_changes("key", {upsert("a.md", "a"), upsert("b.md", "b"), folder_manifest_upsert("again")}));
  expected.clear();
  for (const auto& target : {folder / "a.md", folder / "b.md", folder / kManifestFileName}) {
    for (const auto& step : recording.durable_replacement_of(target)) expected.push_back(step);
  }
  EXPECT_EQ(recording.steps, expected);
  // Deletions alone write nothing to flush.
  recording.steps.clear();
  ASSERT_OK(store.delete_resources("key", {"a.md"}));
  EXPECT_TRUE(recording.steps.empty());
}

TEST_F(LocalFolderStore, APushWhileAnotherHoldsTheLockWritesNothing) {
  connect();
  fs::create_directories(root_ / "projects/key");
  const auto held = util::ExclusiveFileLock::try_acquire(root_ / "projects/key" / kPushLockFileName);
  ASSERT_TRUE(held && *held);
  EXPECT_ERROR_CODE(store_.push_changes("key", {upsert("a.md", "a")}), ErrorCode::StaleRemoteError);
  EXPECT_FALSE(fs::exists(root_ / "projects/key/a.md"));
}

// Fault: a push made the whole missing chain again (the storage folder, "projects", the
// project's folder) when the folder went after the store connected (removed, or its disk
// unmounted); the pass then planned against that empty folder as a store that lost everything.
TEST_F(LocalFolderStore, AStorageFolderThatWentIsRefusedAndNeverMadeAgain) {
  for (const fs::path& gone : {root_ / "projects", root_}) {
    SCOPED_TRACE(gone.string());
    auto store = make_store();
    ASSERT_OK(store.connect());
    ASSERT_OK(store.push_changes("key", {upsert("a.md", "a"), folder_manifest_upsert("mine")}));
    ASSERT_OK(store.read_manifest("key"));
    // A read before holds the folder of the file; the folder gone, a read still says so.
    EXPECT_EQ(ASSERT_OK(store.read_resource("key", "a.md")), "a");
    fs::remove_all(gone);
    const std::string refusal = fmt::format(
        "The storage folder '{}' does not exist or is not a folder. Create it (or mount the disk that holds it), or "
        "connect a folder that exists.",
        gone.string());

    EXPECT_ERROR(store.push_changes("key", {upsert("dir/b.md", "b"), folder_manifest_upsert("mine again")}),
                 ErrorCode::ProviderError, refusal);
    EXPECT_ERROR(store.delete_resources("key", {"a.md"}), ErrorCode::ProviderError, refusal);
    EXPECT_ERROR(store.read_manifest("key"), ErrorCode::ProviderError, refusal);
    EXPECT_ERROR(store.read_resource("key", "a.md"), ErrorCode::ProviderError, refusal);
    // The files a lost manifest is rebuilt from are not "none".
    EXPECT_ERROR(store.list_resources("key"), ErrorCode::ProviderError, refusal);
    EXPECT_FALSE(fs::exists(gone));
    fs::create_directories(root_);
  }
  // A store made while the folder was there connects only while it still is.
  auto store = make_store();
  fs::remove_all(root_);
  EXPECT_ERROR_CODE(store.connect(), ErrorCode::ProviderError);
  EXPECT_FALSE(fs::exists(root_));
}

// A project folder that went after its manifest was read is a push that lost its race: the
// caller reads the store again. Only a project without a manifest gets its folder made.
TEST_F(LocalFolderStore, AProjectFolderThatWentAfterItsManifestWasReadIsNeverMadeAgain) {
  connect();
  ASSERT_OK(store_.push_changes("nested/key", {upsert("a.md", "a"), folder_manifest_upsert("mine")}));
  ASSERT_TRUE(ASSERT_OK(store_.read_manifest("nested/key")).has_value());
  fs::remove_all(root_ / "projects/nested");

  EXPECT_ERROR_CODE(store_.push_changes("nested/key", {upsert("b.md", "b"), folder_manifest_upsert("mine again")}),
                    ErrorCode::StaleRemoteError);
  EXPECT_FALSE(fs::exists(root_ / "projects/nested"));
  // Read again, it has no manifest, and its first push makes its folders.
  EXPECT_EQ(ASSERT_OK(store_.read_manifest("nested/key")), std::nullopt);
  ASSERT_OK(store_.push_changes("nested/key", {upsert("b.md", "b"), folder_manifest_upsert("mine again")}));
  EXPECT_EQ(read("projects/nested/key/b.md"), "b");
}

TEST_F(LocalFolderStore, APushRemovesOnlyTheLeftoversOfLongKilledWrites) {
  connect();
  struct Entry {
    std::string path;  // below the project folder
    bool old;
    bool removed;
  };
  const Entry entries[] = {
      {"rules/.tmpOld123", true, true},
      {"rules/.tmpNew456", false, false},
      // A user's file that merely starts like a temporary name, and one of exactly that shape
      // that the manifest lists, are project files.
      {".agents/skills/.tmpl-review.md", true, false},
      {"rules/.tmpAbc999", true, false},
      {"rules/.tmpAb-123", true, false},
  };
  auto manifest = ASSERT_OK(model::CloudManifest::create("key", "Name", util::new_uuid_v4()));
  ASSERT_OK(manifest.upsert_resource(
      ASSERT_OK(model::ManifestResource::create("rules/.tmpAbc999", model::ContextResourceType::file(),
                                                util::compute_content_hash("kept"), 4, util::now_utc()))));
  ASSERT_OK(store_.write_manifest("key", manifest));
  const fs::path folder = root_ / "projects/key";
  for (const auto& entry : entries) {
    fs::create_directories((folder / entry.path).parent_path());
    std::ofstream(folder / entry.path) << "kept";
    if (entry.old) fs::last_write_time(folder / entry.path, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  // The last look at the whole project lies two days back.
  fs::last_write_time(folder / "manifest.json.lock", fs::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_OK(store_.push_changes("key", {upsert("a.md", "a")}));
  for (const auto& entry : entries) EXPECT_EQ(fs::exists(folder / entry.path), !entry.removed) << entry.path;
  // The listing shows the project's files only, the look-alikes of other shapes included.
  EXPECT_EQ(ASSERT_OK(store_.list_resources("key")),
            (std::vector<std::string>{".agents/skills/.tmpl-review.md", "a.md", "rules/.tmpAb-123"}));
}

// A push looks for leftovers in the folders it writes into every time, and in the whole project
// only once the last whole look lies a day back (the lock file's time records it): a leftover in
// a folder no push writes into goes within a day and an hour of its write, not at every push.
TEST_F(LocalFolderStore, APushLooksForLeftoversInTheWholeProjectOnlyOnceADay) {
  connect();
  ASSERT_OK(store_.push_changes("key", {upsert("near/a.md", "a"), folder_manifest_upsert("mine")}));
  const fs::path folder = root_ / "projects/key";
  const fs::path lock = folder / "manifest.json.lock";
  const auto leave = [&](const std::string& path) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path) << "cut short";
    fs::last_write_time(folder / path, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  struct Step {
    const char* name;
    // How long ago the last whole look was.
    std::chrono::hours looked;
    const char* pushed;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  const Step steps[] = {
      {"a whole look an hour ago",
       std::chrono::hours(1),
       "near/b.md",
       {"near/.tmpNear01", ".tmpRoot01"},
       {"far/.tmpFar001"}},
      {"a whole look 25 hours ago", std::chrono::hours(25), "near/c.md", {"far/.tmpFar001"}, {}},
      // The look just made counts: the next push looks only where it writes again.
      {"right after a whole look", std::chrono::hours(0), "near/d.md", {}, {"far/.tmpFar002"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    for (const auto& path : step.gone) leave(path);
    for (const auto& path : step.kept) leave(path);
    if (step.looked.count() > 0) fs::last_write_time(lock, fs::file_time_type::clock::now() - step.looked);
    ASSERT_OK(store_.push_changes("key", {upsert(step.pushed, "x")}));
    for (const auto& path : step.gone) EXPECT_FALSE(fs::exists(folder / path)) << path;
    for (const auto& path : step.kept) EXPECT_TRUE(fs::exists(folder / path)) << path;
  }
}

// ---- The manifest parse cache ------------------------------------------------------------------

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A read this long after now finds every file written by the test settled.
std::int64_t well_after_now() {
  return wall_clock_ns() + 10 * domain::ScanDigestCache::kTimestampGranularityNs;
}

// A push compares the manifest with the one last read without reading it again where its
// version stands for its bytes (the read found it settled), and by the bytes otherwise: any
// other manifest in its place (replaced, edited in place with its times set back, removed, one
// written where there was none) is refused before anything is written; the same one is not.
TEST_F(LocalFolderStore, APushComparesTheManifestByItsSettledVersionOrItsBytes) {
  connect();
  const fs::path manifest = root_ / "projects/key/manifest.json";
  struct Case {
    std::string name;
    bool settled;
    std::function<void()> change;
    bool refused;
  };
  const auto replace = [&] { ASSERT_OK(icloud_apply_changes(root_, "key", {folder_manifest_upsert("theirs")})); };
  const auto edit_in_place = [&] {
    const auto times = fs::last_write_time(manifest);
    std::string text = read("projects/key/manifest.json");
    text[text.find("mine")] = 'M';
    std::ofstream(manifest, std::ios::binary | std::ios::in | std::ios::out) << text;
    fs::last_write_time(manifest, times);
  };
  const std::vector<Case> cases = {
      {"settled, untouched", true, [] {}, false},
      {"settled, replaced", true, replace, true},
      {"settled, edited in place", true, edit_in_place, true},
      {"settled, removed", true, [&] { fs::remove(manifest); }, true},
      {"recent, untouched", false, [] {}, false},
      {"recent, replaced", false, replace, true},
      {"recent, edited in place", false, edit_in_place, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(icloud_apply_changes(root_, "key", {folder_manifest_upsert("mine")}));
    auto file = ASSERT_OK(read_icloud_manifest_file(root_, "key"));
    ASSERT_TRUE(file.has_value());
    const ManifestBaseline baseline = manifest_baseline(std::move(*file), c.settled ? well_after_now() : 0);
    EXPECT_EQ(baseline.settled_version.has_value(), c.settled);
    EXPECT_EQ(baseline.bytes != nullptr, !c.settled);
    c.change();
    const auto pushed = icloud_push_changes(root_, "key", {upsert("mine.md", "mine"), folder_manifest_upsert("next")},
                                            &baseline, util::system_file_ops());
    if (c.refused) {
      EXPECT_ERROR_CODE(pushed, ErrorCode::StaleRemoteError);
      EXPECT_FALSE(fs::exists(root_ / "projects/key/mine.md")) << "nothing is written over another manifest";
    } else {
      EXPECT_TRUE(pushed.has_value());
      EXPECT_EQ(read("projects/key/mine.md"), "mine");
    }
    fs::remove_all(root_ / "projects/key");
  }

  // No manifest read: a push may write one only while there is still none.
  const ManifestBaseline none{};
  ASSERT_OK(icloud_push_changes(root_, "key", {folder_manifest_upsert("first")}, &none, util::system_file_ops()));
  EXPECT_ERROR_CODE(
      icloud_push_changes(root_, "key", {folder_manifest_upsert("second")}, &none, util::system_file_ops()),
      ErrorCode::StaleRemoteError);
}

class LocalFolderManifestCache : public LocalFolderStore {
 protected:
  void SetUp() override {
    connect();
    ASSERT_OK(store_.push_changes("key", {folder_manifest_upsert("first")}));
  }
  [[nodiscard]] fs::path manifest_path() const { return root_ / "projects/key/manifest.json"; }
  [[nodiscard]] std::string version() const {
    struct stat info {};
    EXPECT_EQ(::stat(manifest_path().c_str(), &info), 0);
    return icloud_manifest_version(info);
  }
  // What a store would take from the cache for the manifest file as it is now.
  void keep_instead(std::string_view identity, std::string hash) {
    auto manifest = model::CloudManifest::create(identity, std::nullopt, util::new_uuid_v4()).value();
    cache_.keep(root_.native(), "key", version(),
                {std::make_shared<const model::CloudManifest>(std::move(manifest)), std::move(hash)});
  }
  std::optional<CachedManifestRead> read_settled() {
    return read_icloud_manifest_cached(root_, "key", cache_, well_after_now());
  }
  // The bytes kept beside the entry for the file as it is now; none without them (or an entry).
  std::optional<std::string> kept_bytes(const ManifestParseCache* cache = nullptr) const {
    const auto kept = (cache == nullptr ? cache_ : *cache).find(root_.native(), "key", version());
    if (!kept || !kept->unsettled_bytes) return std::nullopt;
    return *kept->unsettled_bytes;
  }

  ManifestParseCache cache_;
};

// Parsed once, the manifest is handed out again (with the hash of its bytes) while the file
// keeps its identity, size and times; an edit in place with its old time put back, and a
// replacement, are read again.
TEST_F(LocalFolderManifestCache, AnUnchangedFileIsNotParsedAgainAndAChangedOneIs) {
  const std::string bytes = read("projects/key/manifest.json");
  const auto first = read_settled();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->manifest.project_identity, "first");
  EXPECT_EQ(first->content_hash, util::compute_content_hash(bytes));
  EXPECT_EQ(cache_.size(), 1u);

  keep_instead("kept", "hash-kept");
  const auto kept = read_settled();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->manifest.project_identity, "kept") << "an unchanged file is taken from the cache";
  EXPECT_EQ(kept->content_hash, "hash-kept");

  // The same size, the same inode, the old modification time: only the change time differs.
  const auto modified = fs::last_write_time(manifest_path());
  std::string edited = bytes;
  edited.replace(edited.find("first"), 5, "fir5t");
  std::ofstream(manifest_path(), std::ios::binary | std::ios::in | std::ios::out) << edited;
  fs::last_write_time(manifest_path(), modified);
  const auto in_place = read_settled();
  ASSERT_TRUE(in_place);
  EXPECT_EQ(in_place->manifest.project_identity, "fir5t");
  EXPECT_EQ(in_place->content_hash, util::compute_content_hash(edited));

  ASSERT_OK(store_.read_manifest("key"));
  ASSERT_OK(store_.push_changes("key", {folder_manifest_upsert("replaced")}));
  const auto replaced = read_settled();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->manifest.project_identity, "replaced");
}

// A file written within the time-stamp granularity of the read is kept with its bytes, which a
// later read with the same version compares before it takes the manifest (a settled read keeps
// the version alone); no manifest, and text that is no manifest, are left to the plain read.
TEST_F(LocalFolderManifestCache, RecentManifestsAreKeptWithTheirBytesAndMissingOrDamagedOnesAreNotKept) {
  const auto recent = read_icloud_manifest_cached(root_, "key", cache_, wall_clock_ns());
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->manifest.project_identity, "first");
  EXPECT_EQ(kept_bytes(), read("projects/key/manifest.json"));
  ASSERT_TRUE(read_settled());
  ASSERT_EQ(cache_.size(), 1u);
  EXPECT_EQ(kept_bytes(), std::nullopt) << "a settled read needs no bytes";
  // Rewritten just now, the manifest is parsed anew and the older entry goes.
  ASSERT_OK(store_.read_manifest("key"));
  ASSERT_OK(store_.push_changes("key", {folder_manifest_upsert("again")}));
  const auto rewritten = read_icloud_manifest_cached(root_, "key", cache_, wall_clock_ns());
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->manifest.project_identity, "again");
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_EQ(kept_bytes(), read("projects/key/manifest.json"));

  EXPECT_FALSE(read_icloud_manifest_cached(root_, "missing", cache_, well_after_now()));
  dir_.write("container/projects/bad/manifest.json", "{\"x\": 1}");
  EXPECT_FALSE(read_icloud_manifest_cached(root_, "bad", cache_, well_after_now()));
  EXPECT_EQ(cache_.size(), 1u);
}

// A recent file whose bytes are not the ones kept for its version (an edit within the time
// stamps' granularity keeps the version) is parsed again, however it reads.
TEST_F(LocalFolderManifestCache, AnEditThatKeptTheVersionOfARecentFileIsParsed) {
  const std::string bytes = read("projects/key/manifest.json");
  std::string edited = bytes;
  edited.replace(edited.find("first"), 5, "fir5t");
  std::ofstream(manifest_path(), std::ios::binary | std::ios::in | std::ios::out) << edited;
  auto sentinel = model::CloudManifest::create("kept", std::nullopt, util::new_uuid_v4()).value();
  const auto keep_for_bytes = [&](const std::string& kept) {
    cache_.keep(root_.native(), "key", version(),
                {std::make_shared<const model::CloudManifest>(sentinel), "hash-kept",
                 std::make_shared<const std::string>(kept)});
  };
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled read" : "recent read");
    keep_for_bytes(bytes);
    const auto read_at = settled ? well_after_now() : wall_clock_ns();
    const auto parsed = read_icloud_manifest_cached(root_, "key", cache_, read_at);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->manifest.project_identity, "fir5t");
    EXPECT_EQ(parsed->content_hash, util::compute_content_hash(edited));
  }
  // The very bytes kept: the kept manifest, and once settled the version stands for them.
  keep_for_bytes(edited);
  EXPECT_EQ(read_icloud_manifest_cached(root_, "key", cache_, wall_clock_ns())->manifest.project_identity, "kept");
  EXPECT_EQ(kept_bytes(), edited);
  EXPECT_EQ(read_settled()->manifest.project_identity, "kept");
  EXPECT_EQ(kept_bytes(), std::nullopt);
}

// A store given the cache hands out what it kept and compares a later push with the kept
// hash, so another device's manifest written meanwhile still stops the push.
TEST_F(LocalFolderManifestCache, AStoreUsesTheCacheAndStillRefusesAStalePush) {
  auto cache = std::make_shared<ManifestParseCache>();
  auto cached_store = ICloudDriveProvider::create("connection-1", root_, util::system_file_ops(), cache);
  ASSERT_OK(cached_store.connect());
  const std::string bytes = read("projects/key/manifest.json");
  auto sentinel = model::CloudManifest::create("from the cache", std::nullopt, util::new_uuid_v4()).value();
  cache->keep(root_.native(), "key", version(),
              {std::make_shared<const model::CloudManifest>(sentinel), util::compute_content_hash(bytes)});
  auto handed_out = ASSERT_OK(cached_store.read_manifest("key"));
  ASSERT_TRUE(handed_out);
  EXPECT_EQ(handed_out->project_identity, "from the cache");
  handed_out->project_identity = "edited";
  EXPECT_EQ(ASSERT_OK(cached_store.read_manifest("key"))->project_identity, "from the cache");

  ASSERT_OK(store_.read_manifest("key"));
  ASSERT_OK(store_.push_changes("key", {folder_manifest_upsert("theirs")}));
  EXPECT_ERROR_CODE(cached_store.push_changes("key", {folder_manifest_upsert("mine")}), ErrorCode::StaleRemoteError);
  EXPECT_EQ(ASSERT_OK(cached_store.read_manifest("key"))->project_identity, "theirs");
  ASSERT_OK(cached_store.push_changes("key", {folder_manifest_upsert("mine")}));
}

// What a push wrote is taken from the cache by the next read, through any store over the
// cache, while the file holds the text written; a manifest another device wrote since is read.
TEST_F(LocalFolderManifestCache, AManifestAStoreWroteIsTakenFromTheCacheWhileTheFileHoldsIt) {
  auto cache = std::make_shared<ManifestParseCache>();
  auto writer = ICloudDriveProvider::create("connection-1", root_, util::system_file_ops(), cache);
  ASSERT_OK(writer.connect());
  ASSERT_OK(writer.read_manifest("key"));
  // The manifest handed with a push stands for its text; one that differs shows where a read
  // took its answer from.
  const auto handed = std::make_shared<const model::CloudManifest>(
      model::CloudManifest::create("handed", std::nullopt, util::new_uuid_v4()).value());
  ASSERT_OK(writer.push_changes_with_manifest("key", {upsert("a.md", "a"), folder_manifest_upsert("written")}, handed));
  auto next_pass = ICloudDriveProvider::create("connection-1", root_, util::system_file_ops(), cache);
  ASSERT_OK(next_pass.connect());
  EXPECT_EQ(ASSERT_OK(next_pass.read_manifest("key"))->project_identity, "handed");
  EXPECT_EQ(kept_bytes(cache.get()), read("projects/key/manifest.json")) << "just written: compared by its bytes";
  // Its push is compared with the text written.
  ASSERT_OK(next_pass.push_changes_with_manifest("key", {folder_manifest_upsert("written again")}, handed));
  EXPECT_EQ(ASSERT_OK(next_pass.read_manifest("key"))->project_identity, "handed");

  ASSERT_OK(store_.read_manifest("key"));
  ASSERT_OK(store_.push_changes("key", {folder_manifest_upsert("theirs")}));
  EXPECT_EQ(ASSERT_OK(next_pass.read_manifest("key"))->project_identity, "theirs");
  EXPECT_ERROR_CODE(writer.push_changes_with_manifest("key", {folder_manifest_upsert("mine")}, handed),
                    ErrorCode::StaleRemoteError);
  EXPECT_EQ(ASSERT_OK(next_pass.read_manifest("key"))->project_identity, "theirs");
}

// The manifest kept for the text written is the one a read of that text gives, whatever it
// holds (entries set aside, metadata, times to the nanosecond); one that would not read back as
// itself (two entries naming one file) is not kept, and the next read meets the damage.
TEST_F(LocalFolderManifestCache, AWrittenManifestIsKeptOnlyAsItsTextReads) {
  const std::string hash = util::compute_content_hash("a");
  const std::string entry =
      R"({"relativePath":"a.md","resourceType":"file","hash":")" + hash +
      R"(","sizeBytes":1,"modifiedAt":"2025-01-01T00:00:00Z","metadata":{"origin":"x","n":[1,2.5,-3]}})";
  const std::string text = std::string(R"({"schemaVersion":1,"projectIdentity":"p","projectName":"P",)") +
                           R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-01T00:00:00Z","lastDeviceId":")" +
                           util::new_uuid_v4() + R"(","trackedResources":[{"relativePath":"../x"},)" + entry +
                           R"(],"metadata":{"k":"v"}})";
  auto manifest = ASSERT_OK(model::CloudManifest::from_json(text));
  ASSERT_EQ(manifest.unreadable_resources.size(), 1u);
  ASSERT_OK(manifest.upsert_resource(ASSERT_OK(model::ManifestResource::create(
      "b.md", model::ContextResourceType::file(), util::compute_content_hash("b"), 1, util::now_utc()))));

  auto cache = std::make_shared<ManifestParseCache>();
  auto writer = ICloudDriveProvider::create("connection-1", root_, util::system_file_ops(), cache);
  ASSERT_OK(writer.connect());
  const auto push_as_written = [&](const model::CloudManifest& written) {
    ASSERT_OK(writer.read_manifest("key"));
    const UpsertChange change{std::string(kManifestFileName), written.to_json_pretty().value(), std::nullopt};
    ASSERT_OK(
        writer.push_changes_with_manifest("key", {change}, std::make_shared<const model::CloudManifest>(written)));
  };
  push_as_written(manifest);
  ASSERT_TRUE(kept_bytes(cache.get())) << "kept for its text";
  const auto from_cache = ASSERT_OK(writer.read_manifest("key"));
  EXPECT_EQ(from_cache, manifest);
  EXPECT_EQ(from_cache, ASSERT_OK(model::CloudManifest::from_json(read("projects/key/manifest.json"))));

  auto twice = manifest;
  twice.tracked_resources.push_back(twice.tracked_resources.back());
  push_as_written(twice);
  EXPECT_EQ(cache->size(), 0u);
  EXPECT_ERROR_CODE(writer.read_manifest("key"), ErrorCode::SerializationError);
}

}  // namespace
}  // namespace mq::provider
