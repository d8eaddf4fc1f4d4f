#include "core/domain/copy_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/domain/file_writer.h"
#include "core/util/time_format.h"

namespace mq::domain {
namespace {

struct CopyCase {
  const char* name;
  std::optional<std::string> original;
};

// What each name is a copy of, by the shapes the program gives its copies, and names that only
// look alike.
TEST(CopyNames, ACopyIsTracedBackToTheFileItWasMadeOf) {
  const CopyCase cases[] = {
      {"AGENTS.md.bak.1766500000", "AGENTS.md"},
      {"AGENTS.md.bak.1766500000.2", "AGENTS.md"},
      {"AGENTS.md.bak.1766500000-3f2a9c1e", "AGENTS.md"},
      {"AGENTS.md.bak.1766500000-3f2a9c1e.1", "AGENTS.md"},
      {".claude/memory.md.bak.1766500000-3f2a9c1e", ".claude/memory.md"},
      {"CLAUDE.md.bak.1766500000.bak.1766500000", "CLAUDE.md"},
      {"AGENTS.conflict-20261216-101500.md", "AGENTS.md"},
      {"AGENTS.conflict-20261216-101500-2.md", "AGENTS.md"},
      {".cursorrules.conflict-20261216-101500", ".cursorrules"},
      {".cursor/rules/style.conflict-20261216-101500.mdc.bak.1766500000-3f2a9c1e", ".cursor/rules/style.mdc"},
      {"AGENTS.md", std::nullopt},
      {"notes.bak", std::nullopt},
      {"AGENTS.md.bak.", std::nullopt},
      {"AGENTS.md.bak.12a", std::nullopt},
      {"AGENTS.md.bak.1766500000-3F2A9C1E", std::nullopt},
      {"AGENTS.md.bak.1766500000-3f2a", std::nullopt},
      {".bak.1766500000", std::nullopt},
      {"dir.bak.1766500000/AGENTS.md", std::nullopt},
      {"AGENTS.conflict-2026121-101500.md", std::nullopt},
      {"AGENTS.conflict-20261216-101500.tar.gz", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(copied_from(c.name), c.original) << c.name;
}

TEST(CopyNames, AResolutionBackupCarriesTheDeviceAndNeverATailOfATail) {
  const std::string tag = device_backup_tag("7d2b8f1e-3c4a-4b5d-8e6f-9a0b1c2d3e0a");
  ASSERT_EQ(tag.size(), 8u);
  EXPECT_NE(tag, device_backup_tag("7d2b8f1e-3c4a-4b5d-8e6f-9a0b1c2d3e0b"));
  EXPECT_EQ(device_backup_tag(""), "");

  EXPECT_EQ(resolution_backup_name("AGENTS.md", 1766500000, tag, 0), "AGENTS.md.bak.1766500000-" + tag);
  EXPECT_EQ(resolution_backup_name(".claude/memory.md", 1766500000, tag, 2),
            ".claude/memory.md.bak.1766500000-" + tag + ".2");
  EXPECT_EQ(resolution_backup_name("AGENTS.md.bak.1766400000-3f2a9c1e", 1766500000, tag, 0),
            "AGENTS.md.bak.1766500000-" + tag);
  EXPECT_EQ(resolution_backup_name("AGENTS.conflict-20261216-101500.md", 1766500000, tag, 0),
            "AGENTS.md.bak.1766500000-" + tag);
  // Every name made is one read back as a copy of its file.
  EXPECT_EQ(copied_from(resolution_backup_name("AGENTS.md", 1766500000, tag, 3)), "AGENTS.md");
  EXPECT_EQ(copied_from(conflict_copy_name("GEMINI.md", util::now_utc(), 1)), "GEMINI.md");

  // A long name gives up the end of its own part, never the tail.
  const std::string long_name(300, 'n');
  const std::string made = resolution_backup_name("rules/" + long_name, 1766500000, tag, 0);
  EXPECT_EQ(made.size(), std::string("rules/").size() + kMaxFileNameBytes);
  EXPECT_TRUE(made.ends_with(".bak.1766500000-" + tag)) << made;
}

}  // namespace
}  // namespace mq::domain
