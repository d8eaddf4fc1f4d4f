// The engine's writer and deleter against a user who saves at the worst moment: a hook inside
// the write (after the new bytes are staged, before they are swapped in) or the deletion puts
// a save there, and whatever the user saved last must be on disk afterwards, at its name or
// beside it as a conflict copy.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/domain/file_writer.h"
#include "core/domain/synced_file.h"
#include "core/util/content_hash.h"
#include "core/util/time_format.h"
#include "core/util/unicode.h"
#include "support/hookable_file_ops.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using testing::HookableFileOps;
using Files = std::map<std::string, std::string>;

// A save as an editor makes it: the new text appears whole, through a rename.
void save(const fs::path& root, const std::string& relative, const std::string& text) {
  const fs::path staging = root.parent_path() / "editor-save";
  std::ofstream(staging, std::ios::binary | std::ios::trunc) << text;
  fs::rename(staging, root / relative);
}

// Every file of the folder with its content, the writer's own leftovers included.
Files listing(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) {
      files[entry.path().lexically_relative(root).generic_string()] = "<link>";
      continue;
    }
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(root).generic_string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class GuardedWriter : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_); }

  std::string put(const std::string& relative, const std::string& text) {
    save(root_, relative, text);
    return util::compute_content_hash(text);
  }

  testing::TempDir scratch_;
  fs::path root_ = scratch_.path() / "project";
  HookableFileOps ops_;
};

TEST_F(GuardedWriter, ReplacesAndDeletesWhatThePlanSawAndLeavesNothingBehind) {
  const std::string base = put("AGENTS.md", "base\n");
  const auto written = write_synced_file(root_, "AGENTS.md", "from the store\n", base, ops_);
  ASSERT_OK(written);
  EXPECT_FALSE(written->has_value());

  const auto created = write_synced_file(root_, "rules/new.md", "new file\n", std::nullopt, ops_);
  ASSERT_OK(created);
  EXPECT_FALSE(created->has_value());
  EXPECT_EQ(listing(root_), (Files{{"AGENTS.md", "from the store\n"}, {"rules/new.md", "new file\n"}}));

  const auto deleted = delete_synced_file(root_, "AGENTS.md", util::compute_content_hash("from the store\n"), ops_);
  ASSERT_OK(deleted);
  EXPECT_FALSE(deleted->has_value());
  EXPECT_EQ(listing(root_), (Files{{"rules/new.md", "new file\n"}}));
}

// One save (or two) inside the window of a write or a deletion.
struct RaceCase {
  std::string name;
  std::optional<std::string> start;  // the file as the plan saw it; none: no file
  bool deletes = false;
  std::function<void(HookableFileOps&, const fs::path& root)> arm;
  Files expected;
  std::optional<std::string> reason;  // the skip's reason; none: the step was done
  bool keeps_copy = false;
};

TEST_F(GuardedWriter, ASaveInsideTheWindowIsNeverLost) {
  const RaceCase cases[] = {
      {"save while the download is flushed",
       "base\n",
       false,
       [](HookableFileOps& ops, const fs::path& root) {
         ops.before_sync = [root] { save(root, "AGENTS.md", "saved\n"); };
       },
       {{"AGENTS.md", "saved\n"}},
       "'AGENTS.md' changed after the snapshot"},
      {"a second save right after the swap",
       "base\n",
       false,
       [](HookableFileOps& ops, const fs::path& root) {
         ops.before_sync = [root] { save(root, "AGENTS.md", "first save\n"); };
         ops.after_exchange = [root] { save(root, "AGENTS.md", "second save\n"); };
       },
       {{"AGENTS.md", "second save\n"}},
       "'AGENTS.md' changed after the snapshot",
       true},
      {"a new file made while the download is flushed",
       std::nullopt,
       false,
       [](HookableFileOps& ops, const fs::path& root) {
         ops.before_sync = [root] { save(root, "AGENTS.md", "mine\n"); };
       },
       {{"AGENTS.md", "mine\n"}},
       "'AGENTS.md' was created after the snapshot"},
      {"the file removed while the download is flushed",
       "base\n",
       false,
       [](HookableFileOps& ops, const fs::path& root) { ops.before_sync = [root] { fs::remove(root / "AGENTS.md"); }; },
       {},
       "'AGENTS.md' was removed after the snapshot"},
      {"save while the deleted file is unlinked",
       "base\n",
       true,
       [](HookableFileOps& ops, const fs::path& root) {
         ops.before_remove = [root](const fs::path&) { save(root, "AGENTS.md", "saved\n"); };
       },
       {{"AGENTS.md", "saved\n"}},
       std::nullopt},
      {"save just before the file is moved aside",
       "base\n",
       true,
       [](HookableFileOps& ops, const fs::path& root) {
         ops.before_move = [root] { save(root, "AGENTS.md", "saved\n"); };
       },
       {{"AGENTS.md", "saved\n"}},
       "'AGENTS.md' changed after the snapshot"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::optional<std::string> expected_hash;
    if (row.start) expected_hash = put("AGENTS.md", *row.start);
    HookableFileOps ops;
    row.arm(ops, root_);

    const auto outcome = row.deletes ? delete_synced_file(root_, "AGENTS.md", *expected_hash, ops)
                                     : write_synced_file(root_, "AGENTS.md", "from the store\n", expected_hash, ops);
    ASSERT_OK(outcome);
    ASSERT_EQ(outcome->has_value(), row.reason.has_value());
    Files expected = row.expected;
    if (row.reason) {
      EXPECT_EQ((*outcome)->reason, *row.reason);
      EXPECT_EQ((*outcome)->kept_copy.has_value(), row.keeps_copy);
      // The earlier save sits beside the file, under the name the user is told.
      if ((*outcome)->kept_copy) expected[*(*outcome)->kept_copy] = "first save\n";
    }
    EXPECT_EQ(listing(root_), expected);
  }
}

// The guard must read the whole file: a file of exactly the size limit that a save makes longer
// keeps its first bytes, and a look at those alone takes the save for the version planned.
// Fault: the save appended past the limit was removed with the old file (swapped out or deleted).
TEST_F(GuardedWriter, ASaveThatGrowsTheFilePastTheSizeLimitInsideTheWindowIsKept) {
  const std::string at_limit(kSyncedFileMaxBytes, 'x');
  const std::string grown = at_limit + "the user's appended line\n";
  struct Case {
    const char* name;
    bool deletes;
    std::function<void(HookableFileOps&, const fs::path&)> arm;
  };
  const Case cases[] = {
      {"download", false,
       [&](HookableFileOps& ops, const fs::path& root) {
         ops.before_sync = [&, root] { save(root, "big.md", grown); };
       }},
      {"download where the file system cannot swap", false,
       [&](HookableFileOps& ops, const fs::path& root) {
         ops.exchange_error = std::make_error_code(std::errc::invalid_argument);
         ops.before_sync = [&, root] { save(root, "big.md", grown); };
       }},
      {"deletion", true,
       [&](HookableFileOps& ops, const fs::path& root) {
         ops.before_move = [&, root] { save(root, "big.md", grown); };
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    const std::string expected_hash = put("big.md", at_limit);
    HookableFileOps ops;
    row.arm(ops, root_);

    const auto outcome = row.deletes ? delete_synced_file(root_, "big.md", expected_hash, ops)
                                     : write_synced_file(root_, "big.md", "from the store\n", expected_hash, ops);
    ASSERT_OK(outcome);
    EXPECT_EQ(outcome->has_value() ? (*outcome)->reason : "done", "'big.md' changed after the snapshot");
    const Files files = listing(root_);
    // Compared, not printed: a failure would print megabytes.
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.contains("big.md") && files.at("big.md") == grown);
  }
}

TEST_F(GuardedWriter, ALinkOrFolderAtThePathIsLeftAlone) {
  put("target.md", "secret\n");
  fs::create_symlink("target.md", root_ / "AGENTS.md");
  const auto written = write_synced_file(root_, "AGENTS.md", "x\n", util::compute_content_hash("secret\n"), ops_);
  ASSERT_OK(written);
  ASSERT_TRUE(written->has_value());
  EXPECT_TRUE(fs::is_symlink(root_ / "AGENTS.md"));
  EXPECT_EQ(listing(root_), (Files{{"AGENTS.md", "<link>"}, {"target.md", "secret\n"}}));

  fs::create_directories(root_ / "rules");
  EXPECT_FALSE(replace_file_if_unchanged(root_, "rules", "x", std::nullopt, ops_).has_value());
}

// Another program swaps a folder of the path for a link to a folder outside the project at the
// instant between the writer's check and its first write into that folder (a copy of the
// project's files lies there, the same bytes as the ones the plan saw). The write goes through
// the folder it checked, held open: it lands there (moved aside by now), or fails; outside,
// nothing is made, replaced or removed.
TEST_F(GuardedWriter, AFolderSwappedForALinkAfterTheCheckNeverLeadsTheWriteOutside) {
  const std::string old_hash = util::compute_content_hash("old\n");
  struct Row {
    std::string name;
    std::function<bool(const fs::path& root, HookableFileOps& ops)> change;  // whether it reported success
    Files moved_folder;  // what the folder checked holds after a success
  };
  const Row rows[] = {
      {"an atomic replacement",
       [](const fs::path& root, HookableFileOps& ops) {
         return replace_file_atomically(root, "sub/x.md", "new\n", ops).has_value();
       },
       {{"x.md", "new\n"}}},
      {"a guarded replacement",
       [&](const fs::path& root, HookableFileOps& ops) {
         return replace_file_if_unchanged(root, "sub/x.md", "new\n", old_hash, ops).has_value();
       },
       {{"x.md", "new\n"}}},
      {"a new file",
       [](const fs::path& root, HookableFileOps& ops) {
         return replace_file_if_unchanged(root, "sub/y.md", "new\n", std::nullopt, ops).has_value();
       },
       {{"x.md", "old\n"}, {"y.md", "new\n"}}},
      {"a guarded deletion",
       [&](const fs::path& root, HookableFileOps& ops) {
         return delete_file_if_unchanged(root, "sub/x.md", old_hash, ops).has_value();
       },
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(scratch_.path() / "outside");
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub");
    fs::create_directories(scratch_.path() / "outside");
    put("sub/x.md", "old\n");
    save(scratch_.path(), "outside/x.md", "old\n");
    HookableFileOps ops;
    ops.before_create_temp = [this] {
      fs::rename(root_ / "sub", root_ / "sub.moved");
      fs::create_directory_symlink(scratch_.path() / "outside", root_ / "sub");
    };

    const bool done = row.change(root_, ops);

    EXPECT_EQ(listing(scratch_.path() / "outside"), (Files{{"x.md", "old\n"}}));
    if (done) {
      EXPECT_EQ(listing(root_ / "sub.moved"), row.moved_folder);
    }
  }
}

// A name of 240 bytes (79 three-byte characters and ".md"): its conflict copy cannot simply add
// the date to it.
std::string long_file_name() {
  std::string name;
  for (int index = 0; index < 79; ++index) name += "\u20ac";
  return name + ".md";
}

TEST_F(GuardedWriter, ASaveMeetingALongNameIsKeptUnderAShortenedCopy) {
  const std::string name = long_file_name();
  // Two saves, the second one landing once the first has been taken out of the way.
  const auto two_saves = [&](HookableFileOps& ops, std::function<void()>& first_hook) {
    first_hook = [&, this] {
      save(root_, name, "first save\n");
      ops.before_move = [&, this] { save(root_, name, "second save\n"); };
    };
  };
  const std::pair<std::string, bool> operations[] = {{"a deletion", true}, {"a download", false}};
  for (const auto& [operation, deletes] : operations) {
    SCOPED_TRACE(operation);
    fs::remove_all(root_);
    fs::create_directories(root_);
    const std::string base = put(name, "base\n");
    HookableFileOps ops;
    if (deletes) {
      two_saves(ops, ops.before_move);
    } else {
      ops.before_sync = [&, this] { save(root_, name, "first save\n"); };
      ops.after_exchange = [&, this] { save(root_, name, "second save\n"); };
    }
    const auto outcome = deletes ? delete_synced_file(root_, name, base, ops)
                                 : write_synced_file(root_, name, "from the store\n", base, ops);
    ASSERT_OK(outcome);
    ASSERT_TRUE(outcome->has_value());
    ASSERT_TRUE((*outcome)->kept_copy.has_value());
    const std::string copy = *(*outcome)->kept_copy;
    EXPECT_LE(copy.size(), kMaxFileNameBytes);
    EXPECT_EQ(listing(root_), (Files{{name, "second save\n"}, {copy, "first save\n"}}));
  }
}

TEST(ConflictCopyName, ALongNameIsCutAtAWholeCharacterKeepingTheDateAndExtension) {
  const auto at = util::parse_rfc3339("2026-12-16T10:15:07Z").value();
  struct Row {
    std::string name;
    std::string folder;
    int attempt;
    std::string tail;  // what the copy's name ends with
  };
  const Row rows[] = {
      {std::string(237, 'a') + ".md", "", 0, ".conflict-20261216-101507.md"},
      {long_file_name(), "docs/", 1, ".conflict-20261216-101507-2.md"},
      // The cut falls inside the two bytes of the "é".
      {std::string(225, 'a') + "\u00e9" + std::string(20, 'b') + ".mdc", "", 0, ".conflict-20261216-101507.mdc"},
      // An extension that leaves no room for the stem counts as part of it.
      {"a." + std::string(250, 'x'), "", 0, ".conflict-20261216-101507"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string copy = conflict_copy_name(row.folder + row.name, at, row.attempt);
    ASSERT_TRUE(copy.starts_with(row.folder));
    const std::string copy_name = copy.substr(row.folder.size());
    EXPECT_LE(copy_name.size(), kMaxFileNameBytes);
    EXPECT_GT(copy_name.size(), kMaxFileNameBytes - 4) << "cut more than one character";
    EXPECT_TRUE(util::is_valid_utf8(copy_name));
    EXPECT_TRUE(copy_name.ends_with(row.tail)) << copy_name;
    EXPECT_TRUE(row.name.starts_with(copy_name.substr(0, copy_name.size() - row.tail.size())));
  }
  // A short name is left whole.
  EXPECT_EQ(fit_file_name("notes", ".bak.1"), "notes.bak.1");
}

TEST(ConflictCopyName, KeepsTheExtensionAndCountsUp) {
  const auto at = util::parse_rfc3339("2026-12-16T10:15:07.250Z").value();
  EXPECT_EQ(conflict_copy_name("AGENTS.md", at, 0), "AGENTS.conflict-20261216-101507.md");
  EXPECT_EQ(conflict_copy_name(".cursor/rules/style.mdc", at, 1), ".cursor/rules/style.conflict-20261216-101507-2.mdc");
  EXPECT_EQ(conflict_copy_name(".cursorrules", at, 0), ".cursorrules.conflict-20261216-101507");
  EXPECT_EQ(conflict_copy_name("Makefile", at, 0), "Makefile.conflict-20261216-101507");
}

}  // namespace
}  // namespace mq::domain
