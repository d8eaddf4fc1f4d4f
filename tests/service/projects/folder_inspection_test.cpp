#include "core/service/projects/folder_inspection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/service/core_service_container.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;

// The bound the container is given: a scratch tree of a few dozen files goes past it.
constexpr std::size_t kLimit = 20;

// A container whose home folder is a scratch "home" folder, with a small bound on a tree.
class FolderInspectionTest : public ::testing::Test {
 protected:
  FolderInspectionTest() : container_(make_container()) {}

  CoreServiceContainer make_container() {
    fs::create_directories(dir_.path() / "home" / "dev" / "code");
    CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
    parts.tree_entry_limit = kLimit;
    parts.home_folder = dir_.path() / "home" / "dev";
    return CoreServiceContainer::create({dir_.path() / "marrowquill.db", util::new_uuid_v4()}, std::move(parts))
        .value();
  }

  fs::path folder(std::string_view relative) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path);
    return fs::canonical(path);
  }

  model::Project registered(std::string_view relative) {
    return container_.register_project(folder(relative).string(), std::nullopt, std::nullopt).value();
  }

  FolderInspection inspect(const fs::path& path) {
    auto inspection = inspect_project_folder(container_, path.string());
    EXPECT_TRUE(inspection.has_value()) << inspection.error().to_debug_text();
    return inspection.value_or(FolderInspection{});
  }

  // "relation:project id" for each overlap, in order.
  static std::vector<std::string> overlaps(const FolderInspection& inspection) {
    std::vector<std::string> listed;
    for (const auto& overlap : inspection.overlaps) {
      listed.push_back(fmt::format("{}:{}", to_string(overlap.relation), overlap.project.id));
    }
    return listed;
  }

  testing::TempDir dir_;
  CoreServiceContainer container_;
};

// A folder inside a project, one around three of them, and one beside them each hear which
// projects already hold their files; the paths are compared as the folders they name, so a
// link into a project is inside it and a project whose folder is gone is still found by its
// path. The project at exactly that path is registration's own refusal, a cloud-only workspace
// has no folder to overlap, and where names do not fold, "case" is not inside "Case".
TEST_F(FolderInspectionTest, NamesTheProjectsAFolderLiesInsideOrAround) {
  const auto api = registered("home/dev/code/api");
  const auto web = registered("home/dev/code/web");
  const auto gone = registered("home/dev/code/old");
  registered("home/dev/cases/Case");
  fs::remove_all(dir_.path() / "home/dev/code/old");
  ASSERT_OK(container_.with_database([](storage::Database& db) {
    return storage::ProjectRepository::insert(db, model::Project::new_cloud_only("Notes", "github.com/a/notes", {}));
  }));
  fs::create_directory_symlink(folder("home/dev/code/api/packages"), dir_.path() / "packages-link");

  struct Case {
    std::string name;
    fs::path path;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"inside one", folder("home/dev/code/api/packages/core"), {"inside:" + api.id}},
      {"around three", folder("home/dev/code"), {"around:" + api.id, "around:" + web.id, "around:" + gone.id}},
      {"beside them", folder("home/dev/notes"), {}},
      {"inside through a link", dir_.path() / "packages-link", {"inside:" + api.id}},
      {"the project itself", folder("home/dev/code/web"), {}},
      {"inside a folder whose name differs in letter case alone", folder("home/dev/cases/case/sub"), {}},
  };
  for (const auto& [name, path, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(overlaps(inspect(path)), expected);
  }
}

// A folder mounted at a second place (a bind mount: as letter case on a file system that folds
// it, another text naming the same folder) is compared as the folder it is.
class BindMount {
 public:
  BindMount(const fs::path& source, const fs::path& target) : target_(target) {
    fs::create_directories(target);
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  fs::path target_;
  bool mounted_ = false;
};

TEST_F(FolderInspectionTest, AFolderMountedElsewhereIsStillTheProjectsFolder) {
  const auto api = registered("home/dev/code/api");
  folder("home/dev/code/api/packages");
  const BindMount mounted(fs::path(*api.local_path), dir_.path() / "mnt" / "api");
  if (!mounted.mounted()) GTEST_SKIP() << "this machine does not let the test bind-mount a folder";
  EXPECT_EQ(overlaps(inspect(dir_.path() / "mnt" / "api")), std::vector<std::string>{"same:" + api.id});
  EXPECT_EQ(overlaps(inspect(dir_.path() / "mnt" / "api" / "packages")), std::vector<std::string>{"inside:" + api.id});
}

// A small exFAT volume mounted over FUSE, as a USB stick is: it folds letter case, and hands
// out an inode number per name looked up, so only its listing tells that "proj" is "Proj".
class ExfatVolume {
 public:
  explicit ExfatVolume(const fs::path& scratch) : image_(scratch / "exfat.img"), mount_point_(scratch / "usb") {
    fs::create_directories(mount_point_);
    const std::string make =
        fmt::format("truncate -s 16M '{}' && mkfs.exfat '{}' >/dev/null 2>&1", image_.string(), image_.string());
    if (std::system(make.c_str()) != 0) return;
    std::array<char, 64> line{};
    const std::string attach = fmt::format("losetup -f --show '{}' 2>/dev/null", image_.string());
    if (FILE* out = ::popen(attach.c_str(), "r")) {
      if (std::fgets(line.data(), line.size(), out) != nullptr) device_ = std::string(line.data());
      ::pclose(out);
    }
    std::erase(device_, '\n');
    if (device_.empty()) return;
    const std::string mount = fmt::format("mount.exfat-fuse '{}' '{}' >/dev/null 2>&1", device_, mount_point_.string());
    mounted_ = std::system(mount.c_str()) == 0;
  }
  ~ExfatVolume() {
    // Lazily: a watch the container still holds there (a test that stopped early) keeps it busy.
    if (mounted_) (void)std::system(fmt::format("umount -l '{}'", mount_point_.string()).c_str());
    if (!device_.empty()) (void)std::system(fmt::format("losetup -d '{}'", device_).c_str());
  }
  ExfatVolume(const ExfatVolume&) = delete;
  ExfatVolume& operator=(const ExfatVolume&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const fs::path& path() const { return mount_point_; }

 private:
  fs::path image_;
  fs::path mount_point_;
  std::string device_;
  bool mounted_ = false;
};

TEST_F(FolderInspectionTest, OnAFolderThatFoldsLetterCaseAnotherSpellingIsTheSameFolder) {
  const ExfatVolume usb(dir_.path());
  if (!usb.mounted()) GTEST_SKIP() << "this machine cannot mount an exFAT volume over FUSE (needs root, losetup)";
  fs::create_directories(usb.path() / "Proj" / "sub");
  const auto project = container_.register_project((usb.path() / "Proj").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(project.has_value()) << project.error().to_debug_text();
  EXPECT_EQ(overlaps(inspect(usb.path() / "proj" / "sub")), std::vector<std::string>{"inside:" + project->id});
  EXPECT_EQ(overlaps(inspect(usb.path() / "PROJ")), std::vector<std::string>{"same:" + project->id});
  EXPECT_EQ(overlaps(inspect(usb.path())), std::vector<std::string>{"around:" + project->id});
  ASSERT_OK(container_.remove_project(project->id));
}

// The home folder and a folder around it are named as such, a folder inside it is not; a home
// folder named through a link is the same folder.
TEST_F(FolderInspectionTest, SaysWhenTheFolderIsOrHoldsTheHomeFolder) {
  const auto home = inspect(dir_.path() / "home" / "dev");
  EXPECT_TRUE(home.is_home);
  EXPECT_FALSE(home.holds_home);
  const auto around = inspect(dir_.path() / "home");
  EXPECT_FALSE(around.is_home);
  EXPECT_TRUE(around.holds_home);
  const auto inside = inspect(dir_.path() / "home" / "dev" / "code");
  EXPECT_FALSE(inside.is_home || inside.holds_home);

  fs::create_directory_symlink(dir_.path() / "home" / "dev", dir_.path() / "home-link");
  CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
  parts.home_folder = dir_.path() / "home-link";
  auto linked = CoreServiceContainer::create({dir_.path() / "linked.db", util::new_uuid_v4()}, std::move(parts));
  ASSERT_TRUE(linked.has_value());
  const auto through_link = ASSERT_OK(inspect_project_folder(*linked, (dir_.path() / "home" / "dev").string()));
  EXPECT_TRUE(through_link.is_home);
}

// The count stops at the bound, so a huge tree costs no more than the bound, and says whether
// the watcher would take the folder; the build folders it never enters do not count.
TEST_F(FolderInspectionTest, CountsTheTreeUpToTheWatchersBound) {
  const fs::path small = folder("home/dev/code/small");
  for (int i = 0; i < 3; ++i) dir_.write(fmt::format("home/dev/code/small/n{}.md", i), "note");
  for (int i = 0; i < 30; ++i) dir_.write(fmt::format("home/dev/code/small/node_modules/n{}.js", i), "x");
  const auto within = inspect(small);
  EXPECT_EQ(within.entry_count, 4U);
  EXPECT_EQ(within.entry_limit, kLimit);
  EXPECT_FALSE(within.over_entry_limit);

  for (int i = 0; i < 30; ++i) dir_.write(fmt::format("home/dev/code/big/notes/n{}.md", i), "note");
  const auto over = inspect(dir_.path() / "home/dev/code/big");
  EXPECT_EQ(over.entry_count, kLimit);
  EXPECT_TRUE(over.over_entry_limit);

  const auto project = container_.register_project(over.local_path, std::nullopt, std::nullopt).value();
  EXPECT_TRUE(container_.too_large_to_watch(project.id).has_value()) << "the watcher reaches the same verdict";
}

// The path is checked as registration checks it: the same refusals, and the same canonical
// text it would store.
TEST_F(FolderInspectionTest, ChecksThePathAsRegistrationDoes) {
  const auto missing = dir_.path() / "missing";
  EXPECT_ERROR(inspect_project_folder(container_, missing.string()), ErrorCode::ValidationError,
               "Project path does not exist: " + missing.string());
  EXPECT_ERROR(inspect_project_folder(container_, "/"), ErrorCode::ValidationError,
               "Choose the folder of one project, not the whole disk");
  EXPECT_ERROR_CODE(inspect_project_folder(container_, "relative/path"), ErrorCode::ValidationError);
  const fs::path folder_path = folder("home/dev/code/app");
  EXPECT_EQ(inspect(fs::path("  " + (dir_.path() / "home/dev/code/../code/app").string() + "  ")).local_path,
            folder_path.string());
  EXPECT_EQ(ASSERT_OK(container_.list_projects()).size(), 0U) << "an inspection registers nothing";
}

TEST_F(FolderInspectionTest, TheAnswerNamesTheProjectWhole) {
  const auto api = registered("home/dev/code/api");
  const auto inside = inspect(folder("home/dev/code/api/docs"));
  auto expected = model::json::Json::parse(fmt::format(
      R"({{"localPath":"{}","isHome":false,"holdsHome":false,"entryCount":0,"entryLimit":20,"overEntryLimit":false,)"
      R"("overlaps":[{{"relation":"inside","project":{}}}]}})",
      inside.local_path, api.to_json_value().dump()));
  EXPECT_EQ(inside.to_json_value(), expected);
}

}  // namespace
}  // namespace mq::service
