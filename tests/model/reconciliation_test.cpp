#include "core/model/reconciliation.h"

#include "support/result_assertions.h"

#include <gtest/gtest.h>

namespace mq::model {
namespace {

using json::Json;

constexpr const char* kProject = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";

TEST(ReconciliationDecisionTypeTest, StoredWordsCompareExactly) {
  EXPECT_EQ(ASSERT_OK(parse_reconciliation_decision_type("keep_local_only")),
            ReconciliationDecisionType::KeepLocalOnly);
  EXPECT_EQ(ASSERT_OK(parse_reconciliation_decision_type("apply_move_or_rename")),
            ReconciliationDecisionType::ApplyMoveOrRename);
  for (const char* stored : {"decide_later", "Keep_local_only", " keep_local_only", ""}) {
    EXPECT_ERROR(parse_reconciliation_decision_type(stored), ErrorCode::ValidationError,
                 std::string("Invalid reconciliation decision type: '") + stored + "'");
  }
}

TEST(ReconciliationResolutionItemTest, ReadsItemsWithOptionalKeysAbsentOrNull) {
  const auto items = read_reconciliation_resolution_items(Json::parse(R"([
      {"relativePath":"a.md","choice":"decide_later"},
      {"relativePath":"b.md","choice":"apply_move_or_rename","newPath":"c.md","expectedRemoteVersion":null,
       "expectedRemoteHash":"h","other":1},
      {"relativePath":"d.md","choice":"restore_locally","localHash":"l"},
      {"relativePath":"e.md","choice":"delete_from_both","localHash":null}])"));
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].choice, ReconciliationChoice::DecideLater);
  EXPECT_EQ((*items)[0].new_path, std::nullopt);
  EXPECT_EQ((*items)[1].new_path, "c.md");
  EXPECT_EQ((*items)[1].expected_remote_version, std::nullopt);
  EXPECT_EQ((*items)[1].expected_remote_hash, "h");
  // The local file the review showed: not sent, sent as a hash, sent as null (no file shown).
  EXPECT_EQ((*items)[0].shown_local_hash, std::nullopt);
  EXPECT_EQ((*items)[2].shown_local_hash, std::optional<std::optional<std::string>>("l"));
  EXPECT_EQ((*items)[3].shown_local_hash, std::make_optional(std::optional<std::string>()));
}

TEST(ReconciliationResolutionItemTest, RefusesBadItemsWithTheReadersTexts) {
  struct Row {
    const char* input;
    const char* error;
  };
  const Row rows[] = {
      {R"([{"choice":"keep_local_only"}])", "missing field `relativePath`"},
      {R"([{"relativePath":"a.md"}])", "missing field `choice`"},
      {R"([{"relativePath":"a.md","choice":"Keep_Local_Only"}])",
       "unknown variant `Keep_Local_Only`, expected one of `restore_locally`, `delete_from_both`, "
       "`keep_remote_only`, `keep_local_only`, `apply_move_or_rename`, `decide_later`"},
      {R"([{"relativePath":"a.md","choice":"keep_local_only","newPath":5}])",
       "invalid type: integer `5`, expected a string"},
      {R"([{"relativePath":"a.md","choice":"restore_locally","localHash":5}])",
       "invalid type: integer `5`, expected a string"},
      {R"(["a.md"])", "invalid type: string \"a.md\", expected struct ReconciliationResolutionItem"},
      {R"({"relativePath":"a.md"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& row : rows) {
    const auto read = read_reconciliation_resolution_items(Json::parse(row.input));
    ASSERT_FALSE(read.has_value()) << row.input;
    EXPECT_EQ(read.error(), row.error) << row.input;
  }
}

TEST(ReconciliationDecisionTest, CreateNormalisesPathAndChecksLocalHashBeforeBase) {
  const auto decision = ASSERT_OK(ReconciliationDecision::create(
      kProject, "rules/./x.md", ReconciliationDecisionType::RestoreLocally, std::string("not checked"), std::nullopt,
      std::nullopt, std::nullopt, std::string(64, 'B'), std::string("v1")));
  EXPECT_EQ(decision.relative_path, "rules/x.md");
  EXPECT_TRUE(decision.is_active);
  EXPECT_EQ(decision.created_at, decision.updated_at);
  EXPECT_OK(decision.validate());

  EXPECT_ERROR(ReconciliationDecision::create(kProject, "x.md", ReconciliationDecisionType::KeepLocalOnly, std::nullopt,
                                              std::nullopt, std::string("bad-base"), std::string("bad-local"),
                                              std::nullopt, std::nullopt),
               ErrorCode::ValidationError, "Invalid SHA-256 hash format: 'bad-local'");

  auto broken = decision;
  broken.id = "x";
  EXPECT_ERROR(broken.validate(), ErrorCode::ValidationError, "Decision ID 'x' is not a valid UUID");
}

}  // namespace
}  // namespace mq::model
