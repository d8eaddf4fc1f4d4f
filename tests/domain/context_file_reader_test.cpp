#include "core/domain/context_file_reader.h"

#include "core/domain/context_scan.h"
#include "core/domain/file_writer.h"
#include "core/util/content_hash.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using Kind = model::ContextResourceType::Kind;

class ContextFileReaderTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(ContextFileReaderTest, ReadsTextWithItsFacts) {
  dir_.write(".github/prompts/fix.md", "one\r\ntwo\r\n");
  const auto file = ASSERT_OK(read_context_file_text(dir_.path(), ".github\\prompts//fix.md"));
  EXPECT_EQ(file.relative_path, ".github/prompts/fix.md");
  EXPECT_EQ(file.canonical_path, (dir_.path() / ".github/prompts/fix.md").string());
  EXPECT_EQ(file.content, "one\r\ntwo\r\n");
  EXPECT_EQ(file.size_bytes, 10u);
  EXPECT_EQ(file.content_hash, util::compute_content_hash("one\r\ntwo\r\n"));
  EXPECT_EQ(file.resource_type, model::ContextResourceType::of(Kind::Prompt));
  EXPECT_EQ(file.line_count, 2u);
  EXPECT_EQ(file.char_count, 10u);
  EXPECT_FALSE(file.is_binary);
  EXPECT_FALSE(file.is_oversized);
}

TEST_F(ContextFileReaderTest, CountsCharactersAndLines) {
  const std::pair<std::string, std::pair<uint64_t, uint64_t>> cases[] = {
      {"", {0, 0}}, {"\xC3\xBC", {1, 1}}, {"a\nb", {2, 3}}, {"\n", {1, 1}}, {"a\n\n", {2, 3}},
  };
  for (const auto& [text, counts] : cases) {
    dir_.write("f.md", text);
    const auto file = ASSERT_OK(read_context_file_text(dir_.path(), "f.md"));
    EXPECT_EQ(file.line_count, counts.first) << text;
    EXPECT_EQ(file.char_count, counts.second) << text;
    EXPECT_EQ(file.size_bytes, text.size());
    EXPECT_EQ(file.content_hash, util::compute_content_hash(text));
  }
}

TEST_F(ContextFileReaderTest, SizeLimitIsInclusive) {
  dir_.write("at.md", std::string(kContextTextLimitBytes, 'a'));
  const auto at = ASSERT_OK(read_context_file_text(dir_.path(), "at.md"));
  EXPECT_FALSE(at.is_oversized);
  EXPECT_EQ(at.content.size(), kContextTextLimitBytes);

  const std::string over(kContextTextLimitBytes + 1, 'a');
  dir_.write("over.md", over);
  const auto file = ASSERT_OK(read_context_file_text(dir_.path(), "over.md"));
  EXPECT_TRUE(file.is_oversized);
  EXPECT_EQ(file.content, "");
  EXPECT_EQ(file.size_bytes, over.size());
  EXPECT_EQ(file.content_hash, util::compute_content_hash(over));
  EXPECT_EQ(file.line_count, 0u);
  EXPECT_EQ(file.char_count, 0u);
}

// Some file systems report files that hold text as empty; the size seen at the open only
// hints where to stop, and the text is read to its end within the limit.
TEST_F(ContextFileReaderTest, AFileReportedAsEmptyIsStillReadToItsEnd) {
  const auto file = ASSERT_OK(read_context_file_text("/proc/self", "status"));
  EXPECT_TRUE(file.content.starts_with("Name:")) << file.content;
  EXPECT_EQ(file.content_hash, util::compute_content_hash(file.content));
  EXPECT_FALSE(file.is_oversized);
}

TEST_F(ContextFileReaderTest, SniffBlockDecidesBinaryAndUtf8DecidesText) {
  std::string cut(kContentSniffBytes - 1, 'a');
  cut += "\xC3\xA9 end";  // a character cut by the end of the sniff block
  std::string late_nul(kContentSniffBytes, 'a');
  late_nul += std::string("\0tail", 5);
  std::string late_invalid(kContentSniffBytes, 'a');
  late_invalid += "\xE9";
  std::string big_binary(kContextTextLimitBytes + 10, 'a');
  big_binary[3] = '\0';
  std::string ten(100, 'a');
  ten[0] = '\xE9';
  std::fill_n(ten.begin() + 1, 10, '\f');
  std::string eleven = ten;
  eleven[11] = '\f';

  const std::string binary_message = "File 'f.md' contains binary content and cannot be displayed in the text viewer";
  const std::string encoding_message = "File 'f.md' contains non-UTF8 encoding or binary characters";
  struct Case {
    std::string bytes;
    std::optional<std::string> refusal;
    ErrorCode code = ErrorCode::UnsupportedFormat;
  };
  const Case cases[] = {
      {cut, std::nullopt},
      {late_nul, std::nullopt},
      {late_invalid, encoding_message},
      {big_binary, binary_message},
      {"caf\xE9 cr\xE8me", encoding_message},
      {ten, encoding_message},
      {eleven, binary_message},
      {std::string("a\0b", 3), binary_message},
      {std::string(50, '\f'), std::nullopt},
  };
  for (const auto& c : cases) {
    dir_.write("f.md", c.bytes);
    const auto file = read_context_file_text(dir_.path(), "f.md");
    if (!c.refusal) {
      ASSERT_TRUE(file.has_value()) << file.error().to_debug_text();
      EXPECT_EQ(file->content, c.bytes);
      continue;
    }
    ASSERT_FALSE(file.has_value()) << c.bytes.size();
    EXPECT_EQ(file.error().code, c.code);
    EXPECT_EQ(file.error().message, *c.refusal);
  }
}

TEST_F(ContextFileReaderTest, RefusesMissingFoldersAndEscapes) {
  const fs::path root = dir_.path() / "p";
  dir_.write("outside.md", "secret");
  fs::create_directories(root / "folder");
  fs::create_symlink("/etc", root / "out");
  EXPECT_ERROR(read_context_file_text(root, "missing.md"), ErrorCode::NotFound, "Context file not found: 'missing.md'");
  EXPECT_ERROR(read_context_file_text(root, "folder/"), ErrorCode::ValidationError,
               "Target path is not a regular file: 'folder/'");
  for (const std::string& escape :
       {std::string("../outside.md"), std::string("out/hostname"), (root / "../outside.md").string(),
        std::string("%2e%2e/outside.md"), std::string("/etc/hostname")}) {
    EXPECT_ERROR_CODE(read_context_file_text(root, escape), ErrorCode::SecurityViolation);
  }
}

TEST_F(ContextFileReaderTest, AtomicWriteReturnsTheFileAsReadBack) {
  const auto written = ASSERT_OK(write_context_file(dir_.path(), "docs\\new.md", "hello\n"));
  EXPECT_EQ(written.relative_path, "docs/new.md");
  EXPECT_EQ(written.content, "hello\n");
  EXPECT_EQ(dir_.read("docs/new.md"), "hello\n");
  EXPECT_ERROR_CODE(write_context_file(dir_.path(), "bin.md", std::string("\0\1", 2)), ErrorCode::UnsupportedFormat);
  EXPECT_EQ(dir_.read("bin.md"), std::string("\0\1", 2));  // replaced although the read-back refused it
}

// The write, its read-back and a later delete each validate the path again; all of them must
// address the same file, whichever way the name was written.
TEST_F(ContextFileReaderTest, WriteReadBackAndDeleteAddressOneFileForEveryWayOfWritingItsName) {
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {"%20AGENTS.md", "AGENTS.md"},
      {"docs/x.md%09", "docs/x.md"},
      {"docs%2F.%2F%2Fy.md", "docs/y.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write(c.file, "old");
    const auto written = ASSERT_OK(write_context_file(dir_.path(), c.name, "new"));
    EXPECT_EQ(written.relative_path, c.file);
    EXPECT_EQ(written.content, "new");
    EXPECT_EQ(dir_.read(c.file), "new");
    ASSERT_OK(delete_file_safely(dir_.path(), written.relative_path));
    EXPECT_FALSE(fs::exists(dir_.path() / c.file));
  }
  // Nothing was written under a name that only differs by the decoded blank.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(ContextFileReaderTest, RevealOpensTheFolderOfAFile) {
  dir_.write("docs/a.md", "a");
  std::vector<fs::path> opened;
  const PathOpener record = [&](const fs::path& path) -> VoidResult {
    opened.push_back(path);
    return {};
  };
  EXPECT_OK(reveal_path_in_file_manager(dir_.path() / "docs/a.md", record));
  EXPECT_OK(reveal_path_in_file_manager(dir_.path() / "docs", record));
  EXPECT_EQ(opened, (std::vector<fs::path>{dir_.path() / "docs", dir_.path() / "docs"}));
  EXPECT_ERROR(reveal_path_in_file_manager(dir_.path() / "nope", record), ErrorCode::NotFound,
               "Path to reveal does not exist: '" + (dir_.path() / "nope").string() + "'");
}

}  // namespace
}  // namespace mq::domain
