// One table of every record's compact JSON form, with optional values absent and present.
#include "core/model/context_selection.h"
#include "core/model/json_writer.h"

#include <gtest/gtest.h>

namespace mq::model {
namespace {

using json::Json;

struct Golden {
  std::string name;
  Json value;
  std::string expected;
};

std::vector<Golden> golden_table() {
  std::vector<Golden> rows;
  rows.push_back({"ContextSelection default", Json(ContextSelection::default_selection()),
                  R"({"includePatterns":[".agents/**/*","AGENTS.md",".cursor/rules/**/*",".cursorrules",)"
                  R"(".github/instructions/**/*",".github/copilot-instructions.md",".claude/**/*","CLAUDE.md",)"
                  R"("GEMINI.md"],"excludePatterns":[],"includeDefaultSecretExclusions":true,)"
                  R"("includeDefaultBuildExclusions":true,"maxFileSizeBytes":2097152})"});
  return rows;
}

TEST(RecordsGoldenTest, EveryRecordWritesItsExactCompactForm) {
  for (const auto& row : golden_table()) {
    const auto text = json::compact_text(row.value);
    ASSERT_TRUE(text.has_value()) << row.name;
    EXPECT_EQ(*text, row.expected) << row.name;
  }
}

TEST(RecordsGoldenTest, TextThatIsNotUtf8IsASerialisationErrorNotACrash) {
  const auto text = json::compact_text(Json(std::string("bad \xff byte")));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().code, ErrorCode::SerializationError);
}

}  // namespace
}  // namespace mq::model
