#include "core/domain/context_scan.h"

#include "core/checks/validation.h"
#include "core/domain/file_writer.h"
#include "core/util/content_hash.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using model::ContextResourceType;
using model::ContextSelection;
using model::ScanWarning;
using Kind = model::ContextResourceType::Kind;
using Strings = std::vector<std::string>;

struct ExpectedWarning {
  std::string path;
  std::string_view type;
  std::string message;
};

std::vector<ExpectedWarning> as_expected(const std::vector<ScanWarning>& warnings) {
  std::vector<ExpectedWarning> out;
  for (const auto& w : warnings) out.push_back({w.path, w.warning_type, w.message});
  return out;
}

bool operator==(const ExpectedWarning& a, const ExpectedWarning& b) {
  return a.path == b.path && a.type == b.type && a.message == b.message;
}

void PrintTo(const ExpectedWarning& w, std::ostream* os) {
  *os << "{" << w.path << ", " << w.type << ", " << w.message << "}";
}

Strings resource_paths(const model::ContextScanResult& result) {
  Strings paths;
  for (const auto& r : result.resources) paths.push_back(r.relative_path);
  return paths;
}

const model::ScannedResource& resource(const model::ContextScanResult& result, std::string_view path) {
  auto found = std::find_if(result.resources.begin(), result.resources.end(),
                            [&](const auto& r) { return r.relative_path == path; });
  EXPECT_NE(found, result.resources.end()) << path;
  return *found;
}

class ContextScanFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "p";
    dir_.write("outside.md", "outside\n");
    dir_.write("p/AGENTS.md", "# Agents\n");
    dir_.write("p/docs/AGENTS.md", "not included\n");
    dir_.write("p/.agents/README.md", "upper\n");
    dir_.write("p/.agents/Readme.md", "mixed\n");
    dir_.write("p/.agents/big.md", std::string(3 * 1024 * 1024, 'a'));
    dir_.write("p/.agents/latin1.md", "caf\xE9 cr\xE8me\n");
    dir_.write("p/.agents/bell.md", "caf\xE9\x07\n");
    dir_.write("p/.agents/skills/review/SKILL.md", "skill\n");
    dir_.write("p/.agents/dist/built.md", "build output\n");
    dir_.write("p/.agents/%41.md", "encoded name\n");
    dir_.write("p/.cursor/rules/style.mdc", "rule\n");
    dir_.write("p/.claude/.env", "TOKEN=x\n");
    dir_.write("p/.claude/.env.example", "TOKEN=\n");
    dir_.write("p/.claude/id_rsa", "key\n");
    dir_.write("p/.env", "TOKEN=y\n");
    dir_.write("p/node_modules/pkg/AGENTS.md", "dependency\n");
    fs::create_symlink(root_ / "AGENTS.md", root_ / ".claude/link.md");
    fs::create_symlink("../.agents", root_ / ".claude/linkdir");
    fs::create_symlink(".", root_ / ".claude/loop");
  }

  testing::TempDir dir_;
  fs::path root_;
};

TEST_F(ContextScanFixtureTest, ScansTheFixtureToTheExactLists) {
  ContextSelection selection = ContextSelection::default_selection();
  selection.include_patterns.push_back("../outside.md");
  const auto result = ASSERT_OK(scan_context_tree(root_, selection));
  const std::string root = root_.string();

  EXPECT_EQ(result.project_root, root);
  EXPECT_EQ(resource_paths(result),
            (Strings{".agents/README.md", ".agents/Readme.md", ".agents/bell.md", ".agents/big.md", ".agents/latin1.md",
                     ".agents/skills/review/SKILL.md", ".cursor/rules/style.mdc", "AGENTS.md"}));
  EXPECT_EQ(result.excluded_secrets, (Strings{".claude/.env", ".claude/.env.example", ".claude/id_rsa", ".env"}));
  EXPECT_EQ(result.skipped_symlinks, (Strings{".claude/link.md", ".claude/linkdir", ".claude/loop"}));
  const std::vector<ExpectedWarning> expected = {
      {".agents/%41.md", scan_warning::kNonCanonicalName,
       "File name '.agents/%41.md' is not in normalised form (it would be tracked as '.agents/A.md'); skipped"},
      {".agents/Readme.md", scan_warning::kCaseCollision,
       "Case-insensitivity collision detected between '.agents/README.md' and '.agents/Readme.md'. On "
       "case-insensitive filesystems (macOS / Windows), these paths will conflict."},
      {".agents/bell.md", scan_warning::kBinaryFile, "File '.agents/bell.md' appears to contain binary data"},
      {".agents/big.md", scan_warning::kOversized, "File exceeds size threshold: 3145728 bytes > 2097152 bytes"},
      {".claude/.env", scan_warning::kSecretPattern, "Excluded secret file: '.claude/.env'"},
      {".claude/.env.example", scan_warning::kSecretPattern,
       "Excluded potential secret sample/template: '.claude/.env.example'"},
      {".claude/id_rsa", scan_warning::kSecretPattern, "Excluded secret file: '.claude/id_rsa'"},
      {".claude/link.md", scan_warning::kSymlinkSkipped, "Symlink or junction skipped for security: '.claude/link.md'"},
      {".claude/linkdir", scan_warning::kSymlinkSkipped, "Symlink or junction skipped for security: '.claude/linkdir'"},
      {".claude/loop", scan_warning::kSymlinkSkipped, "Symlink or junction skipped for security: '.claude/loop'"},
      {".env", scan_warning::kSecretPattern, "Excluded secret file: '.env'"},
      {root + "/../outside.md", scan_warning::kPathOutOfBounds,
       "Path '" + (dir_.path() / "outside.md").string() + "' escapes project root '" + root + "'"},
  };
  EXPECT_EQ(as_expected(result.warnings), expected);

  const auto& big = resource(result, ".agents/big.md");
  EXPECT_TRUE(big.is_oversized);
  EXPECT_FALSE(big.is_binary);
  EXPECT_EQ(big.size_bytes, 3145728u);
  EXPECT_EQ(big.content_hash, util::compute_content_hash(std::string(3 * 1024 * 1024, 'a')));
  EXPECT_EQ(big.warnings, Strings{"File size (3145728 bytes) exceeds threshold (2097152 bytes)"});
  const auto& bell = resource(result, ".agents/bell.md");
  EXPECT_TRUE(bell.is_binary);
  EXPECT_EQ(bell.warnings, Strings{"Binary content detected"});
  EXPECT_FALSE(resource(result, ".agents/latin1.md").is_binary);
  EXPECT_EQ(resource(result, ".agents/skills/review/SKILL.md").resource_type, ContextResourceType::of(Kind::Skill));
  EXPECT_EQ(resource(result, ".cursor/rules/style.mdc").resource_type, ContextResourceType::of(Kind::Rule));
  const auto& agents = resource(result, "AGENTS.md");
  EXPECT_EQ(agents.resource_type, ContextResourceType::file());
  EXPECT_EQ(model::canonical_path_of(result, agents), root + "/AGENTS.md");
  EXPECT_EQ(agents.content_hash, util::compute_content_hash("# Agents\n"));
  EXPECT_TRUE(agents.warnings.empty());

  EXPECT_EQ(result.total_files, 8u);
  uint64_t bytes = 0;
  for (const auto& r : result.resources) bytes += r.size_bytes;
  EXPECT_EQ(result.total_bytes, bytes);
}

struct SelectionCase {
  const char* name;
  std::function<void(const testing::TempDir&)> setup;
  std::function<void(ContextSelection&)> select;
  Strings resources;
  Strings secrets = {};
};

TEST(ContextScanSelectionTest, AppliesEntriesGlobsAndExclusionSwitches) {
  const auto none = [](ContextSelection&) {};
  const SelectionCase cases[] = {
      {"file entry matches only the exact path",
       [](const auto& d) {
         d.write("AGENTS.md", "a");
         d.write("docs/AGENTS.md", "b");
       },
       none,
       {"AGENTS.md"}},
      {"default types by location",
       [](const auto& d) {
         d.write(".github/instructions/x.md", "i");
         d.write(".agents/prompts/fix.md", "p");
         d.write(".agents/notes.RULE", "r");
       },
       none,
       {".agents/notes.RULE", ".agents/prompts/fix.md", ".github/instructions/x.md"}},
      {"existing folder entry includes everything below it",
       [](const auto& d) { d.write("docs/deep/a.md", "a"); },
       [](auto& s) { s.include_patterns = {"docs"}; },
       {"docs/deep/a.md"}},
      {"folder entry with a slash behaves the same",
       [](const auto& d) { d.write("docs/a.md", "a"); },
       [](auto& s) { s.include_patterns = {" \\docs/ "}; },
       {"docs/a.md"}},
      {"missing folder entry finds nothing",
       [](const auto& d) { d.write("other/a.md", "a"); },
       [](auto& s) { s.include_patterns = {"docs/"}; },
       {}},
      {"entries are not normalised beyond slashes",
       [](const auto& d) { d.write("AGENTS.md", "a"); },
       [](auto& s) { s.include_patterns = {"./AGENTS.md"}; },
       {}},
      {"leading slash is dropped",
       [](const auto& d) { d.write("AGENTS.md", "a"); },
       [](auto& s) { s.include_patterns = {"/AGENTS.md"}; },
       {"AGENTS.md"}},
      {"bad globs are dropped, good ones kept",
       [](const auto& d) { d.write("a.md", "a"); },
       [](auto& s) {
         s.include_patterns = {"[a", "x**", "*.md"};
       },
       {"a.md"}},
      {"exclude entry matches the path and any folder's entry of that name",
       [](const auto& d) {
         d.write("scratch", "1");
         d.write("x/scratch", "2");
         d.write("scratch2/a.md", "3");
         d.write("keep.md", "4");
       },
       [](auto& s) {
         s.include_patterns = {"**"};
         s.exclude_patterns = {"scratch", "*.bak"};
       },
       {"keep.md", "scratch2/a.md"}},
      {"exclude entry with ** excludes everything below",
       [](const auto& d) {
         d.write("scratch/a.md", "1");
         d.write("scratch/b/c.md", "2");
         d.write("a.bak", "3");
       },
       [](auto& s) {
         s.include_patterns = {"**"};
         s.exclude_patterns = {"scratch/**", "*.bak"};
       },
       {}},
      {"exclude of a bare name does not reach into its folder",
       [](const auto& d) { d.write("scratch/a.md", "1"); },
       [](auto& s) {
         s.include_patterns = {"**"};
         s.exclude_patterns = {"scratch"};
       },
       {"scratch/a.md"}},
      {"build exclusions off enter node_modules and .git",
       [](const auto& d) {
         d.write("node_modules/x/AGENTS.md", "1");
         d.write(".git/config", "2");
       },
       [](auto& s) {
         s.include_patterns = {"**"};
         s.include_default_build_exclusions = false;
       },
       {".git/config", "node_modules/x/AGENTS.md"}},
      // Paths the program knows are files, never patterns, whatever characters they hold.
      {"known paths name their own files only",
       [](const auto& d) {
         for (const char* name :
              {"rules[v2].md", "rulesv.md", "a*b.md", "aXb.md", "what?.md", "whatX.md", "{x}.md", "x.md"}) {
           d.write(std::string("docs/") + name, name);
         }
       },
       [](auto& s) {
         s.include_paths = {"docs/rules[v2].md", "docs/a*b.md", "docs/what?.md", "docs/{x}.md"};
       },
       {"docs/a*b.md", "docs/rules[v2].md", "docs/what?.md", "docs/{x}.md"}},
      {"a known folder covers its own files only",
       [](const auto& d) {
         d.write("notes[1]/a.md", "a");
         d.write("notes1/b.md", "b");
         d.write("drafts*/c.md", "c");
         d.write("drafts-old/d.md", "d");
       },
       [](auto& s) {
         s.include_paths = {"notes[1]/", "drafts*"};
       },
       {"drafts*/c.md", "notes[1]/a.md"}},
      {"editor leftovers are build paths", [](const auto& d) { d.write(".agents/a.md~", "1"); }, none, {}},
      {"secret exclusions off list the secret",
       [](const auto& d) { d.write(".claude/.env", "1"); },
       [](auto& s) { s.include_default_secret_exclusions = false; },
       {".claude/.env"}},
      {"secret excluded with the defaults",
       [](const auto& d) { d.write(".claude/.env", "1"); },
       none,
       {},
       {".claude/.env"}},
      {"empty folder", [](const auto&) {}, none, {}},
      {"decomposed unicode name is skipped",
       [](const auto& d) {
         d.write(".agents/cafe\xCC\x81.md", "decomposed");
         d.write(".agents/caf\xC3\xA9.md", "composed");
       },
       none,
       {".agents/caf\xC3\xA9.md"}},
      {"name that is not UTF-8 is skipped", [](const auto& d) { d.write(".agents/caf\xE9.md", "1"); }, none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    c.setup(dir);
    ContextSelection selection = ContextSelection::default_selection();
    c.select(selection);
    const auto result = ASSERT_OK(scan_context_tree(dir.path(), selection));
    EXPECT_EQ(resource_paths(result), c.resources);
    EXPECT_EQ(result.excluded_secrets, c.secrets);
    EXPECT_EQ(result.total_files, c.resources.size());
  }
}

TEST(ContextScanSelectionTest, RootLinkMetAsFileEntryAndByTheWalkIsListedOnce) {
  testing::TempDir dir;
  dir.write("real.md", "x");
  fs::create_symlink(dir.path() / "real.md", dir.path() / "AGENTS.md");
  const auto result = ASSERT_OK(scan_context_tree(dir.path(), ContextSelection::default_selection()));
  EXPECT_EQ(result.skipped_symlinks, Strings{"AGENTS.md"});
  const ExpectedWarning link{"AGENTS.md", scan_warning::kSymlinkSkipped,
                             "Symlink or junction skipped for security: 'AGENTS.md'"};
  EXPECT_EQ(as_expected(result.warnings), (std::vector<ExpectedWarning>{link, link}));
}

TEST(ContextScanSelectionTest, LinkedFolderEntryIsSkippedAndOutsideFolderEntryIsNotWalked) {
  testing::TempDir dir;
  dir.write("elsewhere/a.md", "x");
  dir.write("p/keep.md", "k");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "p/linked");
  ContextSelection selection = ContextSelection::default_selection();
  selection.include_patterns = {"linked/", "../elsewhere"};
  const auto result = ASSERT_OK(scan_context_tree(dir.path() / "p", selection));
  EXPECT_TRUE(result.resources.empty());
  ASSERT_EQ(result.warnings.size(), 3u);
  // The outside folder is refused once as a folder, not file by file.
  EXPECT_EQ(result.warnings[0].warning_type, scan_warning::kPathOutOfBounds);
  EXPECT_EQ(result.warnings[0].path, (dir.path() / "p/../elsewhere").string());
  EXPECT_EQ(as_expected({result.warnings[1], result.warnings[2]}),
            (std::vector<ExpectedWarning>{
                {"linked", scan_warning::kSymlinkSkipped, "Symlink directory skipped for security: 'linked'"},
                {"linked", scan_warning::kSymlinkSkipped, "Symlink or junction skipped for security: 'linked'"}}));
}

TEST(ContextScanSelectionTest, EmptyFileIsTextWithTheEmptyHash) {
  testing::TempDir dir;
  dir.write("AGENTS.md", "");
  const auto result = ASSERT_OK(scan_context_tree(dir.path(), ContextSelection::default_selection()));
  ASSERT_EQ(result.resources.size(), 1u);
  EXPECT_FALSE(result.resources[0].is_binary);
  EXPECT_EQ(result.resources[0].content_hash, util::compute_content_hash(""));
}

// Many files, listed by the folders in whatever order the file system keeps them, and one of
// them named a second time through another spelling: every file once, in path order, the
// total of the bytes counted once per file.
TEST(ContextScanSelectionTest, ManyFilesComeOutOnceEachInPathOrder) {
  testing::TempDir dir;
  Strings expected;
  std::uint64_t bytes = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string path = fmt::format(".agents/group-{}/rule-{}.md", (i * 7) % 5, (i * 37) % 300);
    if (std::find(expected.begin(), expected.end(), path) != expected.end()) continue;
    const std::string text(static_cast<std::size_t>(1 + i % 13), 'x');
    dir.write(path, text);
    expected.push_back(path);
    bytes += text.size();
  }
  std::sort(expected.begin(), expected.end());
  ContextSelection selection = ContextSelection::default_selection();
  const auto named = std::find_if(expected.begin(), expected.end(),
                                  [](const std::string& path) { return path.starts_with(".agents/group-1/"); });
  ASSERT_NE(named, expected.end());
  selection.include_patterns.push_back(".agents/group-1/../" + named->substr(std::string(".agents/").size()));
  const auto result = ASSERT_OK(scan_context_tree(dir.path(), selection));
  EXPECT_EQ(resource_paths(result), expected);
  EXPECT_EQ(result.total_files, expected.size());
  EXPECT_EQ(result.total_bytes, bytes);
}

// A walk looks at a bounded number of entries. A tree with more is not walked whole (a pattern
// without a fixed folder finds only what the walk reached), yet the usual context files, named
// or under the folders the patterns start with, are all found, and the result says it stopped.
TEST(ContextScanBoundTest, ATreeOverTheBoundStopsTheWalkAndStillFindsTheUsualContextFiles) {
  testing::TempDir dir;
  const Strings usual = {".claude/commands/deep/review.md", ".cursor/rules/style.mdc",
                         ".github/copilot-instructions.md", "AGENTS.md"};
  for (const auto& path : usual) dir.write(path, "context\n");
  for (int i = 0; i < 40; ++i) dir.write(fmt::format("big/f{}.md", i), "note\n");
  ContextSelection selection = ContextSelection::default_selection();
  selection.include_patterns.push_back("**/*.md");
  // Entries: 5 in the root, 2 below .cursor, 3 below .claude, 1 below .github, 40 below big.
  constexpr std::size_t kEntries = 51;
  const auto count_big = [](const model::ContextScanResult& result) {
    return std::ranges::count_if(result.resources, [](const auto& r) { return r.relative_path.starts_with("big/"); });
  };

  const auto whole = ASSERT_OK(scan_context_tree(dir.path(), selection, nullptr, kEntries));
  EXPECT_FALSE(whole.tree_too_large);
  EXPECT_EQ(count_big(whole), 40);
  EXPECT_TRUE(std::ranges::none_of(whole.warnings, [](const auto& w) { return w.path.empty(); }));

  // Whatever order the folders are listed in, 40 entries cannot hold big and its 40 files; 3 is
  // what the deepest usual folder needs.
  for (const std::size_t limit : {std::size_t{40}, std::size_t{8}, std::size_t{3}}) {
    SCOPED_TRACE(limit);
    const auto stopped = ASSERT_OK(scan_context_tree(dir.path(), selection, nullptr, limit));
    EXPECT_TRUE(stopped.tree_too_large);
    const Strings found = resource_paths(stopped);
    for (const auto& path : usual) EXPECT_NE(std::ranges::find(found, path), found.end()) << path;
    EXPECT_LT(count_big(stopped), 40);
    ASSERT_FALSE(stopped.warnings.empty());
    EXPECT_EQ(as_expected({stopped.warnings.front()}),
              (std::vector<ExpectedWarning>{
                  {"", scan_warning::kFolderTooLarge,
                   fmt::format("The folder holds more than {} folders and files: the scan stopped there and searched "
                               "only the folders the selection names",
                               limit)}}));
  }
  EXPECT_EQ(model::json::Json(ASSERT_OK(scan_context_tree(dir.path(), selection, nullptr, 8)))
                .at("warnings")
                .at(0)
                .at("warningType"),
            "FolderTooLarge");
}

TEST(ContextScanFailureTest, AMissingRootFailsTheScan) {
  testing::TempDir dir;
  EXPECT_ERROR(scan_context_tree(dir.path() / "missing", ContextSelection::default_selection()),
               ErrorCode::ValidationError, "Project root does not exist: " + (dir.path() / "missing").string());
}

// A name the path rules refuse, met by the walk, is one odd file among the user's others: it
// is skipped with a warning and the rest of the project is still scanned.
TEST(ContextScanFailureTest, AnUntrackableWalkedNameIsSkippedWithAWarning) {
  testing::TempDir dir;
  dir.write("AGENTS.md", "# Agents\n");
  for (const char* name : {"docs/caf%E9.html", "notes/..."}) dir.write(name, "odd name");
  const auto result = ASSERT_OK(scan_context_tree(dir.path(), ContextSelection::default_selection()));
  EXPECT_EQ(resource_paths(result), Strings{"AGENTS.md"});
  std::vector<ExpectedWarning> expected;
  for (const char* name : {"docs/caf%E9.html", "notes/..."}) {
    const auto refusal = checks::validate_relative_path(name);
    ASSERT_FALSE(refusal.has_value()) << name;
    expected.push_back({name, scan_warning::kNonCanonicalName,
                        fmt::format("File name '{}' cannot be tracked ({}); skipped", name, refusal.error().message)});
  }
  EXPECT_EQ(as_expected(result.warnings), expected);
}

// A walked name of bytes that are not UTF-8 is never tracked (a download would address the
// replaced text, another file); the warning names it by that text, every other file is scanned.
TEST(ContextScanFailureTest, AWalkedNameThatIsNotUtf8IsSkippedByItsReplacedText) {
  testing::TempDir dir;
  dir.write("AGENTS.md", "# Agents\n");
  dir.write("docs/caf\xE9.md", "latin-1 name");
  const auto result = ASSERT_OK(scan_context_tree(dir.path(), ContextSelection::default_selection()));
  EXPECT_EQ(resource_paths(result), Strings{"AGENTS.md"});
  const std::string replaced = "docs/caf\xEF\xBF\xBD.md";
  EXPECT_EQ(as_expected(result.warnings),
            (std::vector<ExpectedWarning>{
                {replaced, scan_warning::kNonCanonicalName,
                 fmt::format("File name '{}' is not in normalised form (it would be tracked as '{}'); skipped",
                             replaced, replaced)}}));
}

// The same name given by the caller as a file of the selection is the caller's mistake.
std::string scan_text(const model::ContextScanResult& result) {
  model::json::Json out;
  model::to_json(out, result);
  return out.dump();
}

FileSignature signature_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return file_signature(info);
}

// A wall-clock instant safely past every time stamp the fixture's files carry.
std::int64_t well_after_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec +
         2 * ScanDigestCache::kTimestampGranularityNs;
}

// A scan that takes a file's digest from the cache reports exactly what reading it reports
// (size, hash, content test, size limit and their warnings), and reads the file again as soon
// as it changes. Files changed just before they were read are never kept.
TEST_F(ContextScanFixtureTest, ACacheOfUnchangedFilesGivesTheSameScanAndFollowsChanges) {
  const ContextSelection selection = ContextSelection::default_selection();
  const auto read_fully = ASSERT_OK(scan_context_tree(root_, selection));

  ScanDigestCache cache;
  EXPECT_EQ(scan_text(ASSERT_OK(scan_context_tree(root_, selection, &cache))), scan_text(read_fully));
  EXPECT_EQ(cache.size(), 0u) << "the fixture's files were all written within the time-stamp granularity";

  for (const auto& scanned : read_fully.resources) {
    const std::string path = model::canonical_path_of(read_fully, scanned);
    cache.keep(path, signature_of(path), well_after_now(), {scanned.content_hash, scanned.is_binary});
  }
  ASSERT_EQ(cache.size(), read_fully.resources.size());
  EXPECT_EQ(scan_text(ASSERT_OK(scan_context_tree(root_, selection, &cache))), scan_text(read_fully));

  // The kept digest stands in for the bytes while the signature holds...
  const fs::path agents = root_ / "AGENTS.md";
  cache.keep(agents.string(), signature_of(agents), well_after_now(), {std::string(64, 'f'), false});
  EXPECT_EQ(resource(ASSERT_OK(scan_context_tree(root_, selection, &cache)), "AGENTS.md").content_hash,
            std::string(64, 'f'));
  // ...and no longer once the file changes, even to the same size with an older time stamp
  // put on it (as an archive tool does).
  dir_.write("p/AGENTS.md", "# Agentz\n");
  fs::last_write_time(agents, fs::last_write_time(agents) - std::chrono::hours(1));
  const auto changed = ASSERT_OK(scan_context_tree(root_, selection, &cache));
  EXPECT_EQ(resource(changed, "AGENTS.md").content_hash, util::compute_content_hash("# Agentz\n"));
}

// The real entries of a folder, less those named, as a listing.
std::shared_ptr<const FolderListing> listing_without(const fs::path& folder, const std::set<std::string>& left_out) {
  auto listing = std::make_shared<FolderListing>();
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (left_out.contains(name)) continue;
    const auto kind = entry.is_symlink()        ? ListedKind::Link
                      : entry.is_directory()    ? ListedKind::Folder
                      : entry.is_regular_file() ? ListedKind::Regular
                                                : ListedKind::Other;
    listing->add(name, kind);
  }
  return listing;
}

// Whether a kept listing of the folder stands for it: only on a file system whose folder times
// follow what they list; elsewhere the folder is read each time.
bool kept_listings_stand(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool stand = times_follow_every_change(fd);
  ::close(fd);
  return stand;
}

// What a folder lists stands in for reading it while the folder keeps the signature it was
// listed with; adding, removing or renaming an entry gives the folder new times, and it is read
// again. A file edited in place leaves its folder as it was but is looked at on its own, so the
// edit is never hidden behind the folder's kept listing.
TEST_F(ContextScanFixtureTest, AKeptListingStandsForItsFolderUntilAnEntryComesOrGoes) {
  const ContextSelection selection = ContextSelection::default_selection();
  ScanDigestCache cache;
  (void)ASSERT_OK(scan_context_tree(root_, selection, &cache));
  EXPECT_EQ(cache.listing_count(), 0u) << "the fixture's folders all changed within the time-stamp granularity";

  // A listing of .agents without bell.md, kept as if read long after the folder last changed.
  // It stands only on a file system whose folder times follow what they list; elsewhere the
  // folder is read each time.
  const fs::path agents = root_ / ".agents";
  const bool listings_stand = kept_listings_stand(agents);
  const FileSignature listed = signature_of(agents);
  cache.keep_listing(fs::canonical(agents).string(), listed, well_after_now(), listing_without(agents, {"bell.md"}));
  const auto from_listing = ASSERT_OK(scan_context_tree(root_, selection, &cache));
  EXPECT_EQ(std::ranges::count(resource_paths(from_listing), ".agents/bell.md"), listings_stand ? 0 : 1)
      << "the kept listing stands for the folder";
  EXPECT_EQ(resource(from_listing, ".agents/README.md").content_hash, util::compute_content_hash("upper\n"));

  // Edited in place to the same size: the folder's listing and times stay, the file's do not.
  dir_.write("p/.agents/README.md", "UPPER\n");
  ASSERT_EQ(signature_of(agents), listed);
  const auto edited = ASSERT_OK(scan_context_tree(root_, selection, &cache));
  EXPECT_EQ(std::ranges::count(resource_paths(edited), ".agents/bell.md"), listings_stand ? 0 : 1);
  EXPECT_EQ(resource(edited, ".agents/README.md").content_hash, util::compute_content_hash("UPPER\n"));

  // A file added, and one renamed: the folder is read again, and lists every file it holds.
  dir_.write("p/.agents/new.md", "new\n");
  ASSERT_NE(signature_of(agents), listed);
  const auto added = ASSERT_OK(scan_context_tree(root_, selection, &cache));
  EXPECT_EQ(std::ranges::count(resource_paths(added), ".agents/bell.md"), 1);
  EXPECT_EQ(std::ranges::count(resource_paths(added), ".agents/new.md"), 1);

  const FileSignature before_rename = signature_of(agents);
  cache.keep_listing(fs::canonical(agents).string(), before_rename, well_after_now(), listing_without(agents, {}));
  fs::rename(agents / "new.md", agents / "renamed.md");
  const auto renamed = ASSERT_OK(scan_context_tree(root_, selection, &cache));
  EXPECT_EQ(std::ranges::count(resource_paths(renamed), ".agents/new.md"), 0);
  EXPECT_EQ(std::ranges::count(resource_paths(renamed), ".agents/renamed.md"), 1);
}

// A file the walks meet twice is looked at once, and reported as a scan that meets it once reports
// it (one record, each of its warnings once): under a folder entry that the walk of the root
// covers too, which is walked again on its own, or named twice in a kept listing of its folder (a
// damaged copy, or a file system that lists a name twice).
TEST_F(ContextScanFixtureTest, AFileTheWalksMeetTwiceIsReportedOnce) {
  const ContextSelection selection = ContextSelection::default_selection();
  const std::string once = scan_text(ASSERT_OK(scan_context_tree(root_, selection)));

  ContextSelection with_folder_entry = selection;
  with_folder_entry.include_paths.emplace_back(".agents/");
  EXPECT_EQ(scan_text(ASSERT_OK(scan_context_tree(root_, with_folder_entry))), once);

  const fs::path agents = root_ / ".agents";
  if (!kept_listings_stand(agents)) GTEST_SKIP() << "no kept listing stands for a folder on this file system";
  auto twice = std::make_shared<FolderListing>();
  const auto listed = listing_without(agents, {});
  for (int round = 0; round < 2; ++round) {
    listed->for_each([&](std::string_view name, ListedKind kind) { twice->add(name, kind); });
  }
  ScanDigestCache cache;
  cache.keep_listing(fs::canonical(agents).string(), signature_of(agents), well_after_now(), twice);
  EXPECT_EQ(scan_text(ASSERT_OK(scan_context_tree(root_, selection, &cache))), once);
}

// The writer's temporary names a scan met, for the look for its leftovers: every folder whose
// listing the walk read counts, with all the wanted names it lists (also those past the walk's
// limit); a folder the walk never entered (a skipped build folder, one past the limit, a link)
// does not count as read, so that the look lists it on its own.
TEST(ContextScanFolderNamesTest, TheWalkNotesTheWantedNamesOfEveryFolderItReadAndOnlyThose) {
  testing::TempDir dir;
  for (const auto* path :
       {"AGENTS.md", ".tmp_quill_Ab12Cd", "notes.md", "a/x.md", "a/.tmp_quill_in_Cd34Ef", "a/.tmp_quill_notes.md",
        "a/b/y.md", "a/b/.tmp_quill_Ef56Gh", "node_modules/.tmp_quill_Gh78Ij"}) {
    dir.write(path, "bytes\n");
  }
  fs::create_directory(dir.path() / "empty");
  fs::create_directory_symlink(dir.path() / "a/b", dir.path() / "linked");
  const auto names_of = [](const ScannedFolderNames& names, std::string_view folder) -> std::optional<Strings> {
    const auto* met = names.in(folder);
    if (met == nullptr) return std::nullopt;
    Strings sorted = *met;
    std::ranges::sort(sorted);
    return sorted;
  };

  // A folder named by the selection is walked on its own too: its names are noted once.
  ContextSelection selection = ContextSelection::default_selection();
  selection.include_paths.emplace_back("a/");
  ScannedFolderNames whole(&is_writer_temporary_name);
  (void)ASSERT_OK(scan_context_tree(dir.path(), selection, nullptr, kDefaultTreeEntryLimit, nullptr, &whole));
  EXPECT_EQ(names_of(whole, ""), Strings{".tmp_quill_Ab12Cd"});
  EXPECT_EQ(names_of(whole, "a"), Strings{".tmp_quill_in_Cd34Ef"});
  EXPECT_EQ(names_of(whole, "a/b"), Strings{".tmp_quill_Ef56Gh"});
  EXPECT_EQ(names_of(whole, "empty"), Strings{});
  EXPECT_EQ(names_of(whole, "node_modules"), std::nullopt);
  EXPECT_EQ(names_of(whole, "linked"), std::nullopt);
  EXPECT_EQ(names_of(whole, "missing"), std::nullopt);

  // One entry: the root's listing is read whole, but no folder two levels down is entered.
  ScannedFolderNames stopped(&is_writer_temporary_name);
  const auto result =
      ASSERT_OK(scan_context_tree(dir.path(), ContextSelection::default_selection(), nullptr, 1, nullptr, &stopped));
  ASSERT_TRUE(result.tree_too_large);
  EXPECT_EQ(names_of(stopped, ""), Strings{".tmp_quill_Ab12Cd"});
  EXPECT_EQ(names_of(stopped, "a/b"), std::nullopt);
}

// A file the writer puts in place has a modification time before its change time, so a scan
// right after the write keeps what it read (on a file system whose times follow every change)
// without waiting out the granularity; and a save at once after the scan, even to the same size
// and within the same clock tick, gives the file another modification time: it is read again,
// never hidden by the digest.
TEST(ContextScanWrittenFilesTest, AWrittenFileIsKeptAtOnceAndASaveRightAfterIsNeverHidden) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "p";
  fs::create_directories(root);
  ASSERT_OK(replace_file_atomically(root, "AGENTS.md", "# Agents v1\n"));
  const FileSignature written = signature_of(root / "AGENTS.md");
  EXPECT_TRUE(signature_sealed(written)) << "the writer leaves the modification time before the change time";

  const ContextSelection selection = ContextSelection::default_selection();
  ScanDigestCache cache;
  const auto first = ASSERT_OK(scan_context_tree(root, selection, &cache));
  const bool one_clock = one_clock_device(root).has_value();
  EXPECT_EQ(cache.size(), one_clock ? 1u : 0u) << "kept at once where the times follow every change";

  // In place, the same size, straight away.
  dir.write("p/AGENTS.md", "# Agents v2\n");
  EXPECT_NE(signature_of(root / "AGENTS.md"), written);
  const auto saved = ASSERT_OK(scan_context_tree(root, selection, &cache));
  EXPECT_EQ(resource(saved, "AGENTS.md").content_hash, util::compute_content_hash("# Agents v2\n"));
  EXPECT_EQ(resource(first, "AGENTS.md").content_hash, util::compute_content_hash("# Agents v1\n"));
}

// A caller that sends what a scan reads gets exactly the bytes hashed, of the files it wants
// and nothing larger than the selection allows; a file the cache answered for was not read.
TEST_F(ContextScanFixtureTest, TheBytesKeptAreTheBytesHashedOfTheFilesWanted) {
  const ContextSelection selection = ContextSelection::default_selection();
  const fs::path agents = root_ / "AGENTS.md";
  ScanDigestCache cache;
  cache.keep(agents.string(), signature_of(agents), well_after_now(),
             {util::compute_content_hash("# Agents\n"), false});
  std::vector<std::string> asked;
  ScannedBytes kept([&](std::string_view path, std::string_view hash) {
    asked.emplace_back(path);
    EXPECT_EQ(hash, util::compute_content_hash(dir_.read(std::string("p/") + std::string(path)))) << path;
    return path != ".cursor/rules/style.mdc";
  });

  const auto scan = ASSERT_OK(scan_context_tree(root_, selection, &cache, kDefaultTreeEntryLimit, &kept));
  auto files = kept.take_all();

  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
            (std::set<std::string>{".agents/README.md", ".agents/Readme.md", ".agents/bell.md", ".agents/latin1.md",
                                   ".agents/skills/review/SKILL.md", ".cursor/rules/style.mdc"}));
  ASSERT_EQ(files.size(), asked.size() - 1);
  for (const auto& [path, file] : files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(file.bytes, dir_.read("p/" + path));
    EXPECT_EQ(file.content_hash, resource(scan, path).content_hash);
    EXPECT_EQ(file.signature, signature_of(root_ / path));
    EXPECT_FALSE(file.settled) << "written just now";
  }
}

// What a file held and what a folder listed are kept alike: only when the file or folder had
// settled before it was read, and found only for that very signature.
TEST(ScanDigestCacheTest, KeepsOnlyFilesAndFoldersUnchangedForTheGranularityAndMatchesTheWholeSignature) {
  constexpr std::int64_t kRead = 1'000'000'000'000;
  constexpr std::int64_t kGranularity = ScanDigestCache::kTimestampGranularityNs;
  const FileSignature settled{1, 2, 3, kRead - kGranularity - 1, kRead - kGranularity - 1};
  auto listing = std::make_shared<FolderListing>();
  listing->add("a.md", ListedKind::Regular);
  const auto keep_both = [&](ScanDigestCache& cache, const FileSignature& signature) {
    cache.keep("/p/a.md", signature, kRead, {"hash", true});
    cache.keep_listing("/p", signature, kRead, listing);
  };
  struct Case {
    std::string_view name;
    FileSignature kept;
    bool found;
  };
  const std::vector<Case> cases = {
      {"settled", settled, true},
      {"modified within the granularity (a folder: an entry added)",
       {1, 2, 3, kRead - kGranularity, settled.changed_ns},
       false},
      {"changed within the granularity (a folder: an entry renamed)",
       {1, 2, 3, settled.modified_ns, kRead - kGranularity},
       false},
      {"changed after the read", {1, 2, 3, settled.modified_ns, kRead + 1}, false},
  };
  for (const auto& c : cases) {
    ScanDigestCache cache;
    keep_both(cache, c.kept);
    EXPECT_EQ(cache.find("/p/a.md", c.kept).has_value(), c.found) << c.name;
    EXPECT_EQ(cache.find_listing("/p", c.kept) != nullptr, c.found) << c.name;
  }
  // A file read right after it was written is kept by its times alone when they stand for it: a
  // modification before its change time (the writer's seal), on a one-clock file system.
  struct OwnTimesCase {
    std::string_view name;
    FileSignature kept;
    bool one_clock;
    bool found;
  };
  const std::vector<OwnTimesCase> own_times = {
      {"sealed, one clock", {1, 2, 3, kRead - 2, kRead - 1}, true, true},
      {"sealed, another file system", {1, 2, 3, kRead - 2, kRead - 1}, false, false},
      {"written in place (one time for both), one clock", {1, 2, 3, kRead - 1, kRead - 1}, true, false},
      {"its times set after the change, one clock", {1, 2, 3, kRead - 1, kRead - 2}, true, false},
  };
  for (const auto& c : own_times) {
    ScanDigestCache cache;
    cache.keep("/p/a.md", c.kept, kRead, {"hash", false, c.one_clock});
    EXPECT_EQ(cache.find("/p/a.md", c.kept).has_value(), c.found) << c.name;
  }

  ScanDigestCache cache;
  keep_both(cache, settled);
  const auto found = cache.find("/p/a.md", settled);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->content_hash, "hash");
  EXPECT_TRUE(found->is_binary);
  EXPECT_EQ(cache.find_listing("/p", settled), listing);
  EXPECT_FALSE(cache.find("/p/b.md", settled));
  EXPECT_EQ(cache.find_listing("/q", settled), nullptr);
  const std::vector<FileSignature> others = {{9, 2, 3, settled.modified_ns, settled.changed_ns},
                                             {1, 9, 3, settled.modified_ns, settled.changed_ns},
                                             {1, 2, 9, settled.modified_ns, settled.changed_ns},
                                             {1, 2, 3, settled.modified_ns + 1, settled.changed_ns},
                                             {1, 2, 3, settled.modified_ns, settled.changed_ns + 1}};
  for (const auto& other : others) {
    EXPECT_FALSE(cache.find("/p/a.md", other)) << other.inode << other.size;
    EXPECT_EQ(cache.find_listing("/p", other), nullptr) << other.inode << other.size;
  }

  // A racily clean read of a file (or listing of a folder) drops what an earlier one kept.
  keep_both(cache, {1, 2, 4, kRead, kRead});
  EXPECT_FALSE(cache.find("/p/a.md", settled));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.listing_count(), 0u);
}

TEST(ContextScanFailureTest, AnUntrackableNamedFileFailsTheScan) {
  testing::TempDir dir;
  dir.write("notes/...", "dots");
  ContextSelection selection = ContextSelection::default_selection();
  selection.include_patterns.push_back("notes/...");
  EXPECT_ERROR_CODE(scan_context_tree(dir.path(), selection), ErrorCode::SecurityViolation);
}

TEST(ContextScanHelpersTest, FindsCaseCollisionsAgainstTheFirstPathSeen) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(find_case_collisions({"A.md", "B.md", "a.md", "b.md", "c.md"}),
            (Pairs{{"A.md", "a.md"}, {"B.md", "b.md"}}));
  EXPECT_EQ(find_case_collisions({"STRASSE.md",
                                  "stra\xC3\x9F"
                                  "e.md"}),
            Pairs{});
  EXPECT_EQ(find_case_collisions({"\xC3\x89t\xC3\xA9.md", "\xC3\xA9t\xC3\xA9.md"}),
            (Pairs{{"\xC3\x89t\xC3\xA9.md", "\xC3\xA9t\xC3\xA9.md"}}));
  // A name that lowers to plain ASCII (the Kelvin sign to "k") meets the ASCII names, either way
  // round; the first path given again is no collision.
  EXPECT_EQ(find_case_collisions({"\xE2\x84\xAA"
                                  "elvin.md",
                                  "Kelvin.md", "kelvin.md"}),
            (Pairs{{"\xE2\x84\xAA"
                    "elvin.md",
                    "Kelvin.md"},
                   {"\xE2\x84\xAA"
                    "elvin.md",
                    "kelvin.md"}}));
  EXPECT_EQ(find_case_collisions({"KELVIN.md",
                                  "\xE2\x84\xAA"
                                  "elvin.md",
                                  "KELVIN.md"}),
            (Pairs{{"KELVIN.md",
                    "\xE2\x84\xAA"
                    "elvin.md"}}));
}

TEST(ContextScanHelpersTest, ResourceTypeFollowsTheLowerCasedPath) {
  const std::pair<std::string, Kind> cases[] = {
      {".cursor/rules/a.md", Kind::Rule},
      {"notes/.cursor/rules/a.md", Kind::Rule},
      {"x.MDC", Kind::Rule},
      {"a/notes.RULE", Kind::Rule},
      {"x.rules", Kind::File},
      {"rules.md", Kind::File},
      {".github/prompts/fix.prompt.md", Kind::Prompt},
      {"a.prompt", Kind::Prompt},
      {"prompts/a.md", Kind::File},
      {".agents/skills/r/SKILL.md", Kind::Skill},
      {"docs/my-skill.md", Kind::Skill},
      {"AGENTS.md", Kind::File},
      // Past the usual length, and beyond ASCII (lowered by the full rules: "\u212A" is a 'k'),
      // the path is lowered all the same.
      {std::string(600, 'a') + "/NOTES.RULE", Kind::Rule},
      {std::string(600, 'a') + "/notes.md", Kind::File},
      {"r\xC3\xA8gles/.CURSOR/RULES/a.md", Kind::Rule},
      {"docs/\xE2\x84\xAA-SKILL.md", Kind::Skill},
      {"\xC3\xA9/a.PROMPT", Kind::Prompt},
  };
  for (const auto& [path, kind] : cases) {
    EXPECT_EQ(resource_type_for_path(path), ContextResourceType::of(kind)) << path;
  }
}

TEST(ContextScanHelpersTest, ContentTestTellsTextFromBinary) {
  std::string latin1_block(100, 'a');
  latin1_block[0] = '\xE9';
  std::string ten_feeds = latin1_block;
  std::fill_n(ten_feeds.begin() + 1, 10, '\f');
  std::string eleven_feeds = latin1_block;
  std::fill_n(eleven_feeds.begin() + 1, 11, '\f');
  std::string one_soh = latin1_block;
  one_soh[5] = '\x01';
  std::string cut_at_block_end(kContentSniffBytes - 1, 'a');
  cut_at_block_end += "\xC3\xA9";  // the second byte lies past the block
  std::string late_zero(kContentSniffBytes, 'a');
  late_zero += '\0';
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"plain text\n", false},
      {std::string("a\0b", 3), true},
      {"caf\xE9 cr\xE8me", false},
      {"caf\xE9\x07", true},
      {"ascii bell \x07\x07\x07", false},
      {std::string(20, '\f'), false},
      {ten_feeds, false},
      {eleven_feeds, true},
      {one_soh, true},
      {cut_at_block_end, false},
      {late_zero, false},
  };
  for (const auto& [bytes, binary] : cases) {
    EXPECT_EQ(is_binary_content(bytes), binary) << ::testing::PrintToString(bytes.substr(0, 40));
  }
}

TEST(CollectManifestFilesTest, FindsManifestFoldersDepthFirstAndSurvivesLinkLoops) {
  testing::TempDir dir;
  dir.write("projects/a/manifest.json", "{}");
  dir.write("projects/a/nested/b/manifest.json", "{}");
  dir.write("projects/c/readme.md", "no manifest");
  fs::create_directories(dir.path() / "projects/d/manifest.json");  // a folder, not a file
  fs::create_symlink(dir.path() / "projects", dir.path() / "projects/c/loop");
  Strings found;
  collect_manifest_files(dir.path() / "projects", dir.path() / "projects", found);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Strings{"a", "a/nested/b"}));

  Strings none;
  collect_manifest_files(dir.path() / "missing", dir.path(), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace mq::domain
