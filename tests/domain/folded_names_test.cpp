#include "core/domain/folded_names.h"

#include "core/util/time_format.h"
#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::domain {
namespace {

constexpr std::string_view kFoldProject = "22222222-2222-4222-8222-222222222222";
const std::string kOld = std::string(64, 'a');
const std::string kNew = std::string(64, 'b');
const std::string kOther = std::string(64, 'c');

struct Side {
  std::string path;
  std::string hash;
};

std::vector<SyncSnapshotEntry> entries(const std::vector<Side>& sides) {
  std::vector<SyncSnapshotEntry> out;
  for (const auto& side : sides) out.push_back(SyncSnapshotEntry{std::nullopt, side.path, side.hash, {}, {}});
  return out;
}

template <typename Action>
std::vector<std::string> paths_of(const std::vector<Action>& actions) {
  std::vector<std::string> paths;
  for (const auto& action : actions) paths.push_back(action.relative_path);
  return paths;
}

struct FoldRow {
  const char* name;
  std::vector<Side> base;
  std::vector<Side> local;
  std::vector<Side> remote;
  bool store_folds = false;
  bool local_folds = false;
  // What is left of the plan, and what was taken out of it.
  std::vector<std::string> uploads;
  std::vector<std::string> downloads;
  std::vector<FoldedNameClash> clashes;
};

const FoldRow kFoldRows[] = {
    {"a case-only rename is no clash: the old name goes, the new one is sent",
     {{"Review.mdc", kOld}},
     {{"review.mdc", kNew}},
     {{"Review.mdc", kOld}},
     true,
     false,
     {"review.mdc"},
     {},
     {}},
    {"two new names onto a folding store: neither is sent",
     {},
     {{"Style.mdc", kOld}, {"style.mdc", kNew}},
     {},
     true,
     false,
     {},
     {},
     {{"Style.mdc", "style.mdc", true}, {"style.mdc", "Style.mdc", true}}},
    {"any letter folds, not only ASCII ones",
     {},
     {{".claude/\xC3\x9C"
       "berblick.md",
       kOld},
      {".claude/\xC3\xBC"
       "berblick.md",
       kNew}},
     {},
     true,
     false,
     {},
     {},
     {{".claude/\xC3\x9C"
       "berblick.md",
       ".claude/\xC3\xBC"
       "berblick.md",
       true},
      {".claude/\xC3\xBC"
       "berblick.md",
       ".claude/\xC3\x9C"
       "berblick.md",
       true}}},
    {"a new name onto one the store lists, and an edit of that one beside it",
     {{"Style.mdc", kOld}},
     {{"Style.mdc", kOther}, {"style.mdc", kNew}},
     {{"Style.mdc", kOld}},
     true,
     false,
     {},
     {},
     {{"Style.mdc", "style.mdc", true}, {"style.mdc", "Style.mdc", true}}},
    {"a new name onto another device's new name: the store's comes in, this one stays here",
     {},
     {{"style.mdc", kNew}},
     {{"Style.mdc", kOld}},
     true,
     false,
     {},
     {"Style.mdc"},
     {{"style.mdc", "Style.mdc", true}}},
    {"a store that keeps the names apart takes both",
     {},
     {{"Style.mdc", kOld}, {"style.mdc", kNew}},
     {},
     false,
     false,
     {"Style.mdc", "style.mdc"},
     {},
     {}},
    {"two store names into a folding folder: neither is written",
     {},
     {},
     {{"X.md", kOld}, {"x.md", kNew}},
     false,
     true,
     {},
     {},
     {{"X.md", "x.md", false}, {"x.md", "X.md", false}}},
    {"a store name onto a file of the folder",
     {{"X.md", kOld}},
     {{"X.md", kOld}},
     {{"X.md", kOld}, {"x.md", kNew}},
     false,
     true,
     {},
     {},
     {{"x.md", "X.md", false}}},
    {"a new file of the store looked up here under its spelling finds the folder's other file",
     {{"X.md", kOld}},
     {{"X.md", kOld}, {"x.md", kOld}},
     {{"X.md", kOld}, {"x.md", kNew}},
     false,
     true,
     {},
     {},
     {{"x.md", "X.md", false}}},
    {"a store name listed under another spelling of its path is held under its normal form",
     {{"docs/Style.mdc", kOld}},
     {{"docs/Style.mdc", kOld}, {"docs/style.mdc", kNew}},
     {{"docs//Style.mdc", kOld}},
     true,
     false,
     {},
     {},
     {{"docs/style.mdc", "docs/Style.mdc", true}}},
    {"a case-only rename from the store is no clash",
     {{"Review.mdc", kOld}},
     {{"Review.mdc", kOld}},
     {{"review.mdc", kNew}},
     false,
     true,
     {},
     {"review.mdc"},
     {}},
};

TEST(FoldedNames, NamesAFoldingSideHoldsAsOneAreNeverBothSentThere) {
  for (const auto& row : kFoldRows) {
    SCOPED_TRACE(row.name);
    const SyncPlanRequest request{std::string(kFoldProject), entries(row.base), entries(row.local),
                                  entries(row.remote),       std::nullopt,      std::nullopt};
    auto plan = ASSERT_OK(build_sync_plan(request, kDefaultPlannerOptions));
    const CaseFolding folding{[&] { return row.store_folds; }, [&] { return row.local_folds; }};

    const auto clashes = leave_out_folded_name_clashes(plan, request.local_entries, request.remote_entries, folding,
                                                       kDefaultPlannerOptions);

    EXPECT_EQ(clashes, row.clashes);
    EXPECT_EQ(paths_of(plan.uploads), row.uploads);
    EXPECT_EQ(paths_of(plan.downloads), row.downloads);
    EXPECT_TRUE(plan.conflicts.empty());
    EXPECT_EQ(plan.summary.upload_count, plan.uploads.size());
    EXPECT_EQ(plan.summary.download_count, plan.downloads.size());
  }
}

// Whether a side folds may cost a probe of the disk: it is asked only for a plan that holds two
// names that fold alike for that side.
TEST(FoldedNames, ASideIsAskedOnlyWhenThePlanHoldsTwoNamesThatFoldAlike) {
  const SyncPlanRequest request{
      std::string(kFoldProject),   {},           entries({{"AGENTS.md", kOld}, {"b.md", kNew}}),
      entries({{"c.md", kOther}}), std::nullopt, std::nullopt};
  auto plan = ASSERT_OK(build_sync_plan(request, kDefaultPlannerOptions));
  int asked = 0;
  const CaseFolding folding{[&] { return ++asked > 0; }, [&] { return ++asked > 0; }};
  EXPECT_TRUE(leave_out_folded_name_clashes(plan, request.local_entries, request.remote_entries, folding,
                                            kDefaultPlannerOptions)
                  .empty());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(plan.uploads.size(), 2u);
}

TEST(FoldedNames, AnUploadLandsOnTheNameTheManifestListsUnderAnotherSpelling) {
  auto manifest = ASSERT_OK(model::CloudManifest::create("p", std::nullopt, "33333333-3333-4333-8333-333333333333"));
  ASSERT_OK(manifest.upsert_resource(ASSERT_OK(model::ManifestResource::create(
      ".cursor/rules/Style.mdc", model::ContextResourceType::file(), kOld, 1, util::now_utc()))));
  ASSERT_OK(manifest.upsert_resource(ASSERT_OK(model::ManifestResource::create(
      ".claude/Überblick.md", model::ContextResourceType::file(), kOld, 1, util::now_utc()))));
  const FoldedListing listing(manifest);
  const struct {
    const char* asked;
    std::optional<std::string> lands_on;
  } rows[] = {
      {".cursor/rules/style.mdc", ".cursor/rules/Style.mdc"},
      {".CURSOR/RULES/STYLE.MDC", ".cursor/rules/Style.mdc"},
      {".cursor/rules/Style.mdc", std::nullopt},
      {".cursor/rules/styles.mdc", std::nullopt},
      {".claude/überblick.md", ".claude/Überblick.md"},
      {".claude/Überblick.md", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.asked);
    EXPECT_EQ(listed_name_folding_onto(manifest, row.asked), row.lands_on);
    EXPECT_EQ(listing.name_folding_onto(row.asked), row.lands_on);
  }
}

}  // namespace
}  // namespace mq::domain
