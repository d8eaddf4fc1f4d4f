#include "desktop/app/app_config_loader.h"

#include "core/util/unicode.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>

namespace mq::desktop {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

logging::EnvironmentLookup lookup_in(Environment environment) {
  return [environment = std::move(environment)](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

bool is_generated_id(const std::string& id) {
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(id, uuid);
}

class DataFolderTest : public ::testing::Test {
 protected:
  testing::TempDir scratch_;
  fs::path home() const { return scratch_.path() / "home"; }
};

// Where the data folder ends up for each environment.
TEST_F(DataFolderTest, TheDataFolderFollowsTheEnvironment) {
  const std::string explicit_dir = (scratch_.path() / "appdata").string();
  struct Case {
    const char* name;
    Environment environment;
    fs::path expected;
  };
  const Case cases[] = {
      {"explicit folder, blanks trimmed",
       {{"MARROWQUILL_DATA_DIR", "  " + explicit_dir + "\t\n"}, {"HOME", home().string()}},
       explicit_dir},
      {"empty value counts as unset",
       {{"MARROWQUILL_DATA_DIR", ""}, {"HOME", home().string()}},
       home() / ".marrowquill"},
      {"blank value counts as unset",
       {{"MARROWQUILL_DATA_DIR", " \t "}, {"HOME", home().string()}},
       home() / ".marrowquill"},
      {"not UTF-8 counts as unset",
       {{"MARROWQUILL_DATA_DIR", "/tmp/\xff"}, {"HOME", home().string()}},
       home() / ".marrowquill"},
      {"USERPROFILE without HOME", {{"USERPROFILE", home().string()}}, home() / ".marrowquill"},
      {"explicit folder needs no home", {{"MARROWQUILL_DATA_DIR", explicit_dir}}, explicit_dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = ASSERT_OK(load_app_config(lookup_in(c.environment)));
    EXPECT_EQ(config.data_dir, c.expected);
    EXPECT_EQ(config.db_path, c.expected / "marrowquill.db");
    EXPECT_EQ(config.log_dir, c.expected / "logs");
    EXPECT_EQ(mode_of(c.expected), 0700u);
    EXPECT_EQ(mode_of(c.expected / "logs"), 0700u);
    EXPECT_FALSE(fs::exists(config.db_path)) << "the database is opened later, not here";
    fs::remove_all(c.expected);
  }
}

TEST_F(DataFolderTest, AnEmptyHomeGivesTheFolderBelowTheWorkingFolder) {
  EXPECT_EQ(ASSERT_OK(default_data_dir(lookup_in({{"HOME", ""}}))), fs::path(".marrowquill"));
}

TEST_F(DataFolderTest, NoHomeAtAllIsAConfigurationError) {
  EXPECT_ERROR(load_app_config(lookup_in({})), ErrorCode::ConfigError,
               "Could not determine user home directory for configuration");
}

TEST_F(DataFolderTest, AnExistingFolderIsMadePrivateAndNewParentsKeepTheOrdinaryMode) {
  const fs::path open_folder = scratch_.path() / "open";
  fs::create_directories(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  EXPECT_OK(ensure_private_dir(open_folder));
  EXPECT_EQ(mode_of(open_folder), 0700u);

  const fs::path nested = scratch_.path() / "parent" / "data";
  EXPECT_OK(ensure_private_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_NE(mode_of(nested.parent_path()), 0700u);
}

TEST_F(DataFolderTest, AFolderThatCannotBeMadeIsAnIoError) {
  const auto file = scratch_.write("plain-file", "not a folder");
  const struct {
    const char* name;
    fs::path folder;
  } cases[] = {
      {"below a regular file", file / "data"},
      {"a regular file itself", file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_app_config(lookup_in({{"MARROWQUILL_DATA_DIR", c.folder.string()}}));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, ErrorCode::IoError);
    EXPECT_EQ(loaded.error().message, "Filesystem I/O operation failed");
    EXPECT_TRUE(loaded.error().details.has_value());
  }
  EXPECT_EQ(scratch_.read("plain-file"), "not a folder");
}

class DeviceIdTest : public DataFolderTest {
 protected:
  fs::path data() const { return scratch_.path(); }
  fs::path id_file() const { return data() / "device_id"; }
  std::string stored() const { return scratch_.read("device_id"); }
};

TEST_F(DeviceIdTest, AFirstStartWritesAFreshIdThatTheNextStartReadsBack) {
  const std::string first = load_device_id(data());
  EXPECT_TRUE(is_generated_id(first)) << first;
  EXPECT_EQ(stored(), first) << "36 characters, no line end";
  EXPECT_EQ(load_device_id(data()), first);
}

TEST_F(DeviceIdTest, StoredTextIsTrimmedAndKept) {
  scratch_.write("device_id", "  my-own-device\n");
  EXPECT_EQ(load_device_id(data()), "my-own-device");
  EXPECT_EQ(stored(), "  my-own-device\n");
}

TEST_F(DeviceIdTest, AnEmptyOrBlankFileIsReplacedByAFreshId) {
  for (const char* content : {"", " \n\t "}) {
    SCOPED_TRACE(::testing::PrintToString(content));
    scratch_.write("device_id", content);
    const std::string id = load_device_id(data());
    EXPECT_TRUE(is_generated_id(id)) << id;
    EXPECT_EQ(stored(), id);
  }
}

TEST_F(DeviceIdTest, AnUnreadableFileIsLeftAloneAndEachRunGetsItsOwnId) {
  scratch_.write("device_id", "\xff\xfe not text");
  const std::string first = load_device_id(data());
  const std::string second = load_device_id(data());
  EXPECT_TRUE(is_generated_id(first));
  EXPECT_NE(first, second);
  EXPECT_EQ(stored(), "\xff\xfe not text");

  fs::remove(id_file());
  fs::create_directory(id_file());
  EXPECT_TRUE(is_generated_id(load_device_id(data())));
  EXPECT_TRUE(fs::is_directory(id_file()));
}

TEST_F(DeviceIdTest, AFifoInPlaceOfTheFileNeverBlocksTheStart) {
  ASSERT_EQ(::mkfifo(id_file().c_str(), 0600), 0);
  EXPECT_TRUE(is_generated_id(load_device_id(data())));
}

}  // namespace
}  // namespace mq::desktop
