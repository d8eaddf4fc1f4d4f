#include "core/util/file_read.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>

namespace mq::util {
namespace {

namespace fs = std::filesystem;

// A folder holding every kind of entry that outside hands can put where a file is expected.
class FileReadTest : public ::testing::Test {
 protected:
  FileReadTest() {
    dir_.write("file.md", "content\n");
    fs::create_directory(dir_.path() / "folder");
    EXPECT_EQ(::mkfifo((dir_.path() / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir_.path() / "file.md", dir_.path() / "link");
    fs::create_symlink("/dev/zero", dir_.path() / "device");
  }
  [[nodiscard]] fs::path at(const char* name) const { return dir_.path() / name; }

  testing::TempDir dir_;
};

struct RefusalCase {
  const char* entry;
  FinalLink link;
  std::error_code error;
};

// Each opens without waiting and fails while opening; none is read (a FIFO would block, a
// device would never end).
TEST_F(FileReadTest, AnythingButARegularFileIsRefusedWhileOpening) {
  const RefusalCase cases[] = {
      {"pipe", FinalLink::Follow, not_a_regular_file()},
      {"folder", FinalLink::Follow, not_a_regular_file()},
      {"device", FinalLink::Follow, not_a_regular_file()},
      {"link", FinalLink::Refuse, not_a_regular_file()},
      {"missing", FinalLink::Follow, std::error_code(ENOENT, std::system_category())},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.entry);
    const auto whole = read_whole_file(at(row.entry), row.link);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().error, row.error);
    EXPECT_TRUE(whole.error().while_opening);
    const auto start = read_file_start(at(row.entry), 16, row.link);
    ASSERT_FALSE(start.has_value());
    EXPECT_EQ(start.error().error, row.error);
  }
  EXPECT_EQ(read_whole_file(at("pipe")).error().text(), "Not a regular file");
}

TEST_F(FileReadTest, ARegularFileIsReadWholeOrFromItsStart) {
  EXPECT_EQ(read_whole_file(at("file.md")).value(), "content\n");
  EXPECT_EQ(read_whole_file(at("link")).value(), "content\n");  // followed unless refused
  EXPECT_EQ(read_file_start(at("file.md"), 4).value(), "cont");
  EXPECT_EQ(read_file_start(at("file.md"), 100).value(), "content\n");
  EXPECT_EQ(read_whole_file(dir_.write("empty", "")).value(), "");
  const std::string large(300'000, 'x');
  EXPECT_EQ(read_whole_file(dir_.write("large", large)).value(), large);
}

TEST_F(FileReadTest, AnOpenFileKnowsItsSizeAndReadsOnFromWhereItIs) {
  auto file = ReadableFile::open(at("file.md"), FinalLink::Refuse);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 8u);
  std::string head(3, '\0');
  EXPECT_EQ(file->read(head).value(), 3u);
  EXPECT_EQ(head, "con");
  EXPECT_EQ(file->read_rest().value(), "tent\n");
  EXPECT_EQ(file->read_rest().value(), "");
}

// The size seen at the open is no bound: a file appended to after it was opened (a log, a
// file another program is still writing) is read on past it. A limited read stops at its
// limit wherever the file ends.
TEST_F(FileReadTest, ALimitedReadStopsAtItsLimitEvenWhenTheFileGrewAfterTheOpen) {
  struct Case {
    const char* name;
    std::size_t appended;
    std::size_t limit;
    std::size_t expected;
  };
  const Case cases[] = {
      {"unchanged, limit above", 0, 100, 8},
      {"unchanged, limit below", 0, 5, 5},
      {"unchanged, limit zero", 0, 0, 0},
      {"grown, limit between the sizes", 300'000, 10'000, 10'000},
      {"grown, limit above the new size", 300'000, 400'000, 300'008},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path path = dir_.write("growing.md", "content\n");
    auto file = ReadableFile::open(path);
    ASSERT_TRUE(file.has_value());
    std::ofstream(path, std::ios::app) << std::string(row.appended, 'x');
    const auto bytes = file->read_at_most(row.limit);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), row.expected);
    EXPECT_EQ(bytes->substr(0, std::min<std::size_t>(row.expected, 8)),
              std::string("content\n").substr(0, row.expected));
  }
}

TEST_F(FileReadTest, ALimitedReadGoesOnFromWhereTheFileIs) {
  auto file = ReadableFile::open(at("file.md"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->read_at_most(3).value(), "con");
  EXPECT_EQ(file->read_at_most(100).value(), "tent\n");
  EXPECT_EQ(file->read_at_most(100).value(), "");
}

}  // namespace
}  // namespace mq::util
