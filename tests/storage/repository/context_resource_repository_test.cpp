#include "core/storage/repository/context_resource_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <chrono>

namespace mq::storage {
namespace {

using model::ContextResource;
using model::ContextResourceType;
using namespace std::chrono_literals;

using testing::kProject;

class ContextResourceRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture_.add_project(kProject); }
  static ContextResource make(std::string_view path, ContextResourceType type = ContextResourceType::file()) {
    return ContextResource::create(kProject, path, std::move(type), std::string(64, 'a'), 12, R"({"k":1})").value();
  }

  testing::TestDatabase fixture_;
  Database& db_ = fixture_.db();
};

TEST_F(ContextResourceRepositoryTest, UpsertOfSamePathKeepsIdentityAndClearsAbsentValues) {
  const auto first = make("AGENTS.md");
  ASSERT_OK(ContextResourceRepository::upsert(db_, first));
  auto second = ContextResource::create_unhashed(kProject, "AGENTS.md", std::nullopt, std::nullopt).value();
  second.updated_at = first.updated_at + 1h;
  second.is_active = false;
  ASSERT_OK(ContextResourceRepository::upsert(db_, second));

  auto stored = ASSERT_OK(ContextResourceRepository::find(db_, kProject, "AGENTS.md")).value();
  auto expected = second;
  expected.id = first.id;
  expected.created_at = first.created_at;
  EXPECT_EQ(stored, expected);
}

TEST_F(ContextResourceRepositoryTest, ResourceTypesAsStoredAndRead) {
  const struct {
    std::string path;
    ContextResourceType written;
    std::string stored;
    ContextResourceType read;
  } cases[] = {
      {"a.md", ContextResourceType::custom("Team Notes"), "Team Notes", ContextResourceType::custom("team notes")},
      {"b.md", ContextResourceType::custom("Rule"), "Rule", ContextResourceType::of(ContextResourceType::Kind::Rule)},
      {"c.md", ContextResourceType::of(ContextResourceType::Kind::Skill), "skill",
       ContextResourceType::of(ContextResourceType::Kind::Skill)},
  };
  for (const auto& c : cases) {
    ASSERT_OK(ContextResourceRepository::upsert(db_, make(c.path, c.written)));
    EXPECT_EQ(fixture_.query_text("SELECT resource_type FROM context_resources WHERE relative_path = '" + c.path + "'"),
              c.stored);
    EXPECT_EQ(ASSERT_OK(ContextResourceRepository::find(db_, kProject, c.path))->resource_type, c.read) << c.path;
  }
  fixture_.exec("UPDATE context_resources SET resource_type = '  ' WHERE relative_path = 'a.md'");
  EXPECT_EQ(ASSERT_OK(ContextResourceRepository::find(db_, kProject, "a.md"))->resource_type,
            ContextResourceType::file());
}

TEST_F(ContextResourceRepositoryTest, ListsInByteOrderFindsAndDeletes) {
  for (const char* path : {"b.md", "B.md"}) ASSERT_OK(ContextResourceRepository::upsert(db_, make(path)));
  const auto listed = ASSERT_OK(ContextResourceRepository::list_for_project(db_, kProject));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].relative_path, "B.md");
  EXPECT_EQ(ASSERT_OK(ContextResourceRepository::find(db_, kProject, "c.md")), std::nullopt);
  EXPECT_TRUE(ASSERT_OK(ContextResourceRepository::remove(db_, kProject, "b.md")));
  EXPECT_FALSE(ASSERT_OK(ContextResourceRepository::remove(db_, kProject, "b.md")));
  fixture_.exec("DELETE FROM projects");
  EXPECT_TRUE(ASSERT_OK(ContextResourceRepository::list_for_project(db_, kProject)).empty());
}

TEST_F(ContextResourceRepositoryTest, RefusedRecordLeavesTheTableUnchanged) {
  auto resource = make("a.md");
  resource.id = "r-1";
  EXPECT_ERROR(ContextResourceRepository::upsert(db_, resource), ErrorCode::ValidationError,
               "Context Resource ID 'r-1' is not a valid UUID");
  EXPECT_EQ(fixture_.query_text("SELECT count(*) FROM context_resources"), "0");
}

}  // namespace
}  // namespace mq::storage
