#include <gtest/gtest.h>

#include <map>

#include "core/provider/client_config.h"
#include "support/temp_dir.h"

namespace mq::provider {
namespace {

ConfigSources sources_with(std::map<std::string, std::string> variables, const testing::TempDir& folder) {
  ConfigSources sources;
  sources.environment = [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  sources.working_directory = folder.path();
  return sources;
}

TEST(DropboxSettings, ServiceAddressesComeFromTheSettingsWhenTheyAreSafe) {
  testing::TempDir folder;
  struct Row {
    const char* name;
    const char* value;
    const char* api_base_url;
  };
  const Row rows[] = {
      {"Unset", nullptr, "https://api.dropboxapi.com"},
      {"Https", "https://dropbox.example.test/", "https://dropbox.example.test"},
      {"LoopbackHttp", "http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"PlainHttpElsewhere", "http://dropbox.example.test", "https://api.dropboxapi.com"},
      {"NotAUrl", "api dropbox", "https://api.dropboxapi.com"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> variables;
    if (row.value) variables["MARROWQUILL_DROPBOX_API_BASE_URL"] = row.value;
    EXPECT_EQ(DropboxConfig::from_settings(sources_with(variables, folder)).api_base_url, row.api_base_url);
  }
  const auto all =
      DropboxConfig::from_settings(sources_with({{"MARROWQUILL_DROPBOX_CONTENT_BASE_URL", "http://localhost:1"},
                                                 {"MARROWQUILL_DROPBOX_TOKEN_URL", "http://[::1]:2/token"},
                                                 {"MARROWQUILL_DROPBOX_AUTH_URL", "https://a.test/auth"}},
                                                folder));
  EXPECT_EQ(all.content_base_url, "http://localhost:1");
  EXPECT_EQ(all.token_url, "http://[::1]:2/token");
  EXPECT_EQ(all.auth_url, "https://a.test/auth");
  EXPECT_EQ(all.max_retries, 3u);
}

}  // namespace
}  // namespace mq::provider
