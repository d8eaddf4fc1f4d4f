#include "core/model/project.h"

#include <gtest/gtest.h>

#include "support/result_assertions.h"

namespace mq::model {
namespace {

TEST(ProjectTest, DisplayNameFallsBackFromNameToFolderToIdentity) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> local_path;
    std::optional<std::string> identity;
    const char* shown;
  };
  const Case cases[] = {
      {"  My App  ", "/home/user/work/app", "acme/tool", "  My App  "},
      {" \u3000\t", "/home/user/work/app/", std::nullopt, "app"},
      {std::nullopt, "/home/user/work/app/.", std::nullopt, "app"},
      {std::nullopt, "relative//dir", std::nullopt, "dir"},
      {std::nullopt, std::string("/home/caf\xff"), std::nullopt, "caf\xef\xbf\xbd"},
      {std::nullopt, "/", "example.org/acme/tool", "tool"},
      {std::nullopt, "/home/user/..", "acme", "acme"},
      {std::nullopt, std::nullopt, "example.org/acme/tool", "tool"},
      {std::nullopt, std::nullopt, "acme/", "acme/"},
      {"", std::nullopt, std::nullopt, "Workspace"},
  };
  for (const auto& c : cases) {
    Project project;
    project.name = c.name;
    project.local_path = c.local_path;
    project.canonical_identity = c.identity;
    EXPECT_EQ(project.display_name(), c.shown) << c.name.value_or("-") << " " << c.local_path.value_or("-");
  }
}

TEST(ProjectTest, LookupHelpers) {
  Project project;
  project.id = "p1";
  project.local_path = "/work/p1";
  EXPECT_EQ(project_local_path(project), "/work/p1");
  EXPECT_EQ(project_local_path(std::nullopt), std::nullopt);
  project.local_path.reset();
  EXPECT_EQ(project_local_path(project), std::nullopt);

  EXPECT_EQ(ASSERT_OK(project_or_not_found(project, "p1")).id, "p1");
  EXPECT_ERROR(project_or_not_found(std::nullopt, "abc"), ErrorCode::NotFound, "Project not found with ID 'abc'");
}

TEST(ProjectTest, ValidateChecksIdFolderAndConnection) {
  Project project;
  project.id = "6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51";
  project.name = "   ";
  project.canonical_identity = "";
  EXPECT_OK(project.validate());  // a cloud-only workspace; name and identity are not checked

  project.local_path = "  ";
  EXPECT_ERROR(project.validate(), ErrorCode::ValidationError, "Project local_path cannot be empty string");
  project.local_path = "/work/p";
  project.storage_connection_id = "nope";
  EXPECT_ERROR(project.validate(), ErrorCode::ValidationError, "Storage Connection ID 'nope' is not a valid UUID");
  project.id = " ";
  EXPECT_ERROR(project.validate(), ErrorCode::ValidationError, "Project ID cannot be empty");
}

TEST(ProjectTest, SyncPolicySummaryText) {
  EXPECT_EQ(SyncPolicy::manual().summary_text(), "Manual");
  EXPECT_EQ(SyncPolicy::interval(300).summary_text(), "Interval { seconds: 300 }");
  EXPECT_EQ(SyncPolicy::immediate().summary_text(), "Immediate");
}

}  // namespace
}  // namespace mq::model
