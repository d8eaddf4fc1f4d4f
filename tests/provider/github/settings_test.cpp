/*
 * Checks how a GitHub client gets its base URLs and what HTTP setup it carries. The first test
 * builds clients from in-memory variables and a temporary folder, then compares the resulting
 * URLs; the second inspects a default-constructed client and its copy.
 */
#include <gtest/gtest.h>

#include "core/provider/client_config.h"
#include "core/provider/github/client.h"
#include "support/config_sources.h"
#include "support/temp_dir.h"

namespace mq::provider {
namespace {

// Takes the map by value so it can be moved on; the const table rows are copied at the call and
// stay intact.
ConfigSources sources_with(std::map<std::string, std::string> variables, const std::filesystem::path& folder) {
  return testing::config_sources(std::move(variables), folder);
}

TEST(GitHubClientSettings, BasesComeFromTheSettingsWithoutATrailingSlash) {
  testing::TempDir folder;
  struct Row {
    const char* name;
    std::map<std::string, std::string> variables;
    const char* api;
    const char* web;
    const char* graphql;  // the endpoint the batch reads go to
  };
  const Row rows[] = {
      {"defaults", {}, "https://api.github.com", "https://github.com", "https://api.github.com/graphql"},
      {"blank settings",
       {{"MARROWQUILL_GITHUB_API_BASE", "  "}, {"MARROWQUILL_GITHUB_WEB_BASE", ""}},
       "https://api.github.com",
       "https://github.com",
       "https://api.github.com/graphql"},
      {"enterprise server",
       {{"MARROWQUILL_GITHUB_API_BASE", "https://ghe.example/api/v3/"},
        {"MARROWQUILL_GITHUB_WEB_BASE", " https://ghe.example// "}},
       "https://ghe.example/api/v3",
       "https://ghe.example",
       "https://ghe.example/api/graphql"},
      {"a GraphQL base of its own",
       {{"MARROWQUILL_GITHUB_API_BASE", "http://127.0.0.1:9999"},
        {"MARROWQUILL_GITHUB_GRAPHQL_BASE", "http://127.0.0.1:9998/"}},
       "http://127.0.0.1:9999",
       "https://github.com",
       "http://127.0.0.1:9998/graphql"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto client = GitHubClient::create(sources_with(row.variables, folder.path()));
    EXPECT_EQ(client.api_base, row.api);
    EXPECT_EQ(client.web_base, row.web);
    EXPECT_EQ(github::github_graphql_url(client), row.graphql);
  }

  // Must stay after the loop: the rows use this same folder, and the file would change the API
  // base that the defaults row expects.
  folder.write(".env", "MARROWQUILL_GITHUB_API_BASE=http://127.0.0.1:9999\n");
  EXPECT_EQ(GitHubClient::create(sources_with({}, folder.path())).api_base, "http://127.0.0.1:9999");
}

TEST(GitHubClientSettings, CopiesShareOneHttpClientWithGitHubsSettings) {
  const GitHubClient client;
  // A real copy is needed here, as a reference would make the pointer comparison below pass
  // trivially.
  const GitHubClient copy = client;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.transport.get(), client.transport.get());
  const auto& settings = client.transport->settings();
  EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(settings.total_timeout, std::chrono::seconds(20));
  EXPECT_EQ(settings.max_idle_connections, 5u);
  EXPECT_EQ(settings.default_headers,
            (http::Headers{{"Accept", "application/vnd.github.v3+json"}, {"User-Agent", "Marrowquill-Desktop/0.1.0"}}));
}

}  // namespace
}  // namespace mq::provider
