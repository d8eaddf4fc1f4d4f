// A store that limits requests, in the real window: the loopback GitHub answers every
// repository request as GitHub does once the hourly limit is spent (403, its JSON with a
// request id, the X-RateLimit headers naming the reset). The user syncs from the dashboard;
// the window and the activity log say when syncing works again, in one sentence, and show
// none of the service's own text.

#include "app_instance.h"
#include "core/service/core_service_container.h"
#include "fakes/in_memory_credential_store.h"
#include "tests/desktop/commands/store_command_harness.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] ::testing::Environment* const kLimitSecretService =
    ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

constexpr std::string_view kLimitRepository = "marrowquill-context";
constexpr std::string_view kLimitOrigin = "https://github.com/octo-user/limited-notes.git";
// GitHub's answer to a request over the limit, request id and all.
constexpr std::string_view kLimitAnswer =
    R"({"message":"API rate limit exceeded for user ID 583231. If you reach out to GitHub Support for help, )"
    R"(please include the request ID C0DE:7A3F:1B2C3D:4E5F6A:6761B2C4 and timestamp 2026-12-16 22:51:00 UTC.",)"
    R"("documentation_url":"https://docs.github.com/rest/overview/rate-limits-for-the-rest-api"})";

// The time of day a Unix time is on this machine's clock, as the application names it.
std::string local_time_of_day(std::int64_t unix_seconds) {
  const auto when = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  ::localtime_r(&when, &local);
  return fmt::format("{:%H:%M}", local);
}

// A command through the page's bridge that must succeed; its value.
Json invoked(AppInstance& app, const std::string& command, const Json& args) {
  const Json answer = app.invoke(command, args);
  EXPECT_EQ(answer.at("ok"), true) << command << ": " << answer.dump();
  return answer.value("value", Json(nullptr));
}

// The page's visible text holds none of what GitHub itself said.
void expect_no_service_text(AppInstance& app) {
  const std::string page = app.script("return document.body.innerText;").get<std::string>();
  for (const std::string_view raw : {"API rate limit exceeded", "request ID", "documentation_url", "HTTP 403", "{\""}) {
    EXPECT_EQ(page.find(raw), std::string::npos) << "the window shows \"" << raw << "\"";
  }
}

TEST(RateLimitedStoreInTheWindow, TheUserReadsWhenSyncingWorksAgainNotTheServicesJson) {
  FakeGitHub github;
  github.add_repository(FakeGitHub::kLogin, kLimitRepository);
  TempDir scratch;
  const fs::path data_dir = scratch.path() / "data";
  const fs::path project = scratch.path() / "limited-notes";
  CommandDevice::write_file(project / "AGENTS.md", "# Agents\n\nRun the tests.\n");
  CommandDevice::make_git_clone(project, kLimitOrigin);
  {
    fs::create_directories(data_dir);
    service::CoreServiceParts parts;
    parts.credentials = std::make_shared<InMemoryCredentialStore>();
    auto database =
        service::CoreServiceContainer::create({data_dir / "marrowquill.db", "limit-device"}, std::move(parts));
    ASSERT_TRUE(database.has_value()) << database.error().to_debug_text();
    ASSERT_TRUE(database->set_onboarding_version(1).has_value());
  }

  AppInstance app(
      {data_dir,
       {"MARROWQUILL_GITHUB_API_BASE=" + github.base_url(), "MARROWQUILL_GITHUB_WEB_BASE=" + github.base_url()}});
  // Signed in, the repository chosen, the project synchronised once; on the manual schedule
  // only the user's sync runs.
  const Json signed_in = invoked(app, "authenticate_github_pat", {{"token", FakeGitHub::kToken}});
  ASSERT_TRUE(signed_in.contains("connection")) << signed_in.dump();
  const std::string connection = signed_in.at("connection").at("id").get<std::string>();
  invoked(app, "select_github_repository",
          {{"connectionId", connection}, {"repoFullName", fmt::format("{}/{}", FakeGitHub::kLogin, kLimitRepository)}});
  const Json registered =
      invoked(app, "register_project", {{"localPath", project.string()}, {"syncPolicy", {{"type", "manual"}}}});
  ASSERT_TRUE(registered.contains("id")) << registered.dump();
  const std::string project_id = registered.at("id").get<std::string>();
  invoked(app, "scan_project_context", {{"projectId", project_id}});
  const Json first = invoked(app, "sync_project_to_remote", {{"projectId", project_id}});
  ASSERT_EQ(first.value("status", ""), "success") << first.dump();
  // The page read its views before the commands above; a new start shows the project as set up.
  ASSERT_EQ(app.restart(), 0);

  // The hour's requests are spent; the limit ends in 40 minutes.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t reset = now + 40 * 60;
  github.set_rate_limit(5000, 0, static_cast<uint64_t>(reset));
  for (const char* method : {"GET", "POST", "PATCH", "PUT", "DELETE"}) {
    github.inject(
        {.method = method, .path_prefix = "/repos/", .status = 403, .body = std::string(kLimitAnswer), .times = 1000});
  }
  CommandDevice::write_file(project / "AGENTS.md", "# Agents\n\nRun the tests twice.\n");

  const std::string sentence = "GitHub is limiting requests until " + local_time_of_day(reset) +
                               "; nothing was lost, and syncing works again from then.";
  app.open_view_from_drawer("Dashboard");
  ASSERT_TRUE(app.wait_for_page_text("Developer Context Dashboard"));
  app.click(css("article[aria-label='limited-notes'] .mq-dash-project__footer-actions button"));
  EXPECT_TRUE(app.wait_for_page_text("Sync failed for 'limited-notes': " + sentence));
  EXPECT_TRUE(app.wait_for_text(css(".mq-dash-activity__entry:first-child"), sentence));
  expect_no_service_text(app);
  app.screenshot("rate-limit-1-dashboard");

  app.open_view_from_drawer("Activity History");
  EXPECT_TRUE(app.wait_for_text(css(".mq-activity__summary"), sentence));
  expect_no_service_text(app);
  app.screenshot("rate-limit-2-activity");

  // The service's own text is kept where a person who digs finds it: the activity's details.
  const Json activities = invoked(app, "list_sync_activities", {{"limit", 1}});
  ASSERT_TRUE(activities.is_array() && !activities.empty()) << activities.dump();
  EXPECT_NE(activities[0].value("detailsJson", "").find("API rate limit exceeded"), std::string::npos)
      << activities[0].dump();
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace mq::testing
