/*
 * Checks how a context selection is read from JSON, written back and built by default.
 * `read_context_selection` takes either an object with named keys or an array with the fields by
 * position, and both forms may omit the size limit. Refusals are compared by their full text, so
 * wording is part of what these tests hold fixed.
 */
#include "core/model/context_selection.h"

#include <gtest/gtest.h>

namespace mq::model {
namespace {

using json::Json;

TEST(ContextSelectionTest, ReadsObjectWithDefaultSizeAndIgnoresUnknownKeys) {
  const auto read = read_context_selection(Json::parse(R"({
      "includePatterns": ["AGENTS.md"], "excludePatterns": ["secret/**"],
      "includeDefaultSecretExclusions": false, "includeDefaultBuildExclusions": true, "extra": {"x": 1}})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->include_patterns, std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(read->exclude_patterns, std::vector<std::string>{"secret/**"});
  EXPECT_FALSE(read->include_default_secret_exclusions);
  EXPECT_TRUE(read->include_default_build_exclusions);
  // The input has no size key, so this is the default: 2 * 1024 * 1024 bytes.
  EXPECT_EQ(read->max_file_size_bytes, 2'097'152u);
}

TEST(ContextSelectionTest, ReadsSequenceFormAndRoundTripsThroughItsWriter) {
  // Positions are include patterns, exclude patterns, secret exclusions, build exclusions, size.
  // The two flags differ, so swapping them in the reader would show.
  const auto from_array = read_context_selection(Json::parse(R"([["a"],[],true,false,10])"));
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(from_array->max_file_size_bytes, 10u);
  EXPECT_FALSE(from_array->include_default_build_exclusions);

  // Goes through the JSON conversion and the reader again; a size of 10, unlike the default,
  // reveals a writer that drops the field.
  const auto back = read_context_selection(Json(*from_array));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, *from_array);

  // Four elements are enough, as only the trailing size may be left out.
  const auto without_size = read_context_selection(Json::parse(R"([["a"],[],true,false])"));
  ASSERT_TRUE(without_size.has_value()) << without_size.error();
  EXPECT_EQ(without_size->max_file_size_bytes, ContextSelection::kDefaultMaxFileSizeBytes);
}

TEST(ContextSelectionTest, RefusesBadInputWithTheReadersTexts) {
  struct Row {
    const char* input;
    const char* error;
  };
  // A wrong type is reported before fields that are absent: `{"includePatterns":[1]}` lacks three
  // other keys, yet the error names the integer. For arrays, 3 elements are too few and 6 too
  // many, each with its own message, while 4 or 5 are accepted.
  const Row rows[] = {
      {R"({"excludePatterns":[],"includeDefaultSecretExclusions":true,"includeDefaultBuildExclusions":true})",
       "missing field `includePatterns`"},
      {R"({"includePatterns":[],"excludePatterns":[],"includeDefaultBuildExclusions":true})",
       "missing field `includeDefaultSecretExclusions`"},
      {R"({"includePatterns":[],"excludePatterns":[],"includeDefaultSecretExclusions":true,)"
       R"("includeDefaultBuildExclusions":true,"maxFileSizeBytes":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"includePatterns":[],"excludePatterns":[],"includeDefaultSecretExclusions":true,)"
       R"("includeDefaultBuildExclusions":true,"maxFileSizeBytes":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"includePatterns":"AGENTS.md"})", "invalid type: string \"AGENTS.md\", expected a sequence"},
      {R"({"includePatterns":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"includePatterns":[],"excludePatterns":[],"includeDefaultSecretExclusions":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"([[],[],true])", "invalid length 3, expected struct ContextSelection with 5 elements"},
      {R"([[],[],true,true,1,2])", "invalid length 6, expected fewer elements in array"},
      {R"("AGENTS.md")", "invalid type: string \"AGENTS.md\", expected struct ContextSelection"},
      {R"(7)", "invalid type: integer `7`, expected struct ContextSelection"},
      {R"(true)", "invalid type: boolean `true`, expected struct ContextSelection"},
  };
  for (const auto& row : rows) {
    const auto read = read_context_selection(Json::parse(row.input));
    ASSERT_FALSE(read.has_value()) << row.input;
    EXPECT_EQ(read.error(), row.error) << row.input;
  }
}

TEST(ContextSelectionTest, DefaultSelectionCoversTheAssistantsFiles) {
  const auto selection = ContextSelection::default_selection();
  // Vector equality compares order as well as content, so reordering the default patterns fails
  // this check just as adding or removing one does.
  EXPECT_EQ(selection.include_patterns,
            (std::vector<std::string>{".agents/**/*", "AGENTS.md", ".cursor/rules/**/*", ".cursorrules",
                                      ".github/instructions/**/*", ".github/copilot-instructions.md", ".claude/**/*",
                                      "CLAUDE.md", "GEMINI.md"}));
  // The user-level exclude list starts empty; the default exclusions are switched on through the
  // two flags below instead.
  EXPECT_TRUE(selection.exclude_patterns.empty());
  EXPECT_TRUE(selection.include_default_secret_exclusions);
  EXPECT_TRUE(selection.include_default_build_exclusions);
  EXPECT_EQ(selection.max_file_size_bytes, 2'097'152u);
}

}  // namespace
}  // namespace mq::model
