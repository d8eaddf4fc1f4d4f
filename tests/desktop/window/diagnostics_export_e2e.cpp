// The diagnostics export in the real window: signed in to the loopback GitHub with a token
// of known text (kept in a private Secret Service), the user exports the diagnostics; the
// file lands in the user's Downloads folder, parses as JSON, describes the connection and
// holds the token nowhere.

#include "app_instance.h"
#include "core/service/core_service_container.h"
#include "fakes/fake_github.h"
#include "fakes/in_memory_credential_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] ::testing::Environment* const kExportSecretService =
    ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

// A token text of no shape the log sanitiser knows, so a leak cannot hide behind "[REDACTED]".
constexpr const char* kKnownToken = "mqexp4c1e9b07d2a8f35";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The one export in the folder once it parses whole (the view writes it in steps).
std::optional<std::pair<fs::path, Json>> finished_export(const fs::path& folder) {
  std::optional<std::pair<fs::path, Json>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".json") continue;
    Json parsed = Json::parse(read_bytes(entry.path()), nullptr, false);
    if (parsed.is_discarded() || found) return std::nullopt;
    found.emplace(entry.path(), std::move(parsed));
  }
  return found;
}

TEST(DiagnosticsExportInTheWindow, TheSavedFileIsJsonAndHoldsNoToken) {
  FakeGitHub github;
  github.add_token(kKnownToken);
  TempDir scratch;
  const fs::path data_dir = scratch.path() / "data";
  const fs::path downloads = scratch.path() / "Saved Files";
  // Where the desktop's user folders are named; the Downloads folder does not exist yet.
  const fs::path config_home = scratch.path() / "config";
  fs::create_directories(config_home);
  std::ofstream(config_home / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  {
    fs::create_directories(data_dir);
    service::CoreServiceParts parts;
    parts.credentials = std::make_shared<InMemoryCredentialStore>();
    auto database =
        service::CoreServiceContainer::create({data_dir / "marrowquill.db", "export-device"}, std::move(parts));
    ASSERT_TRUE(database.has_value()) << database.error().to_debug_text();
    ASSERT_TRUE(database->set_onboarding_version(1).has_value());
  }

  AppInstance app({data_dir,
                   {"MARROWQUILL_GITHUB_API_BASE=" + github.base_url(),
                    "MARROWQUILL_GITHUB_WEB_BASE=" + github.base_url(), "XDG_CONFIG_HOME=" + config_home.string()}});
  app.open_view_from_drawer("Cloud Storage");
  app.click(button("Personal Access Token"));
  app.type(css("#mq-storage-pat-signin"), kKnownToken);
  app.click(button("Connect with GitHub PAT"));
  ASSERT_TRUE(app.wait_for_page_text(std::string("Successfully authenticated as GitHub user '") +
                                     std::string(FakeGitHub::kLogin) + "'"));

  app.open_view_from_drawer("Diagnostics & Recovery");
  app.click(button("Export Diagnostics JSON"));
  // Once the file is saved whole the page names where.
  ASSERT_TRUE(app.wait_for_page_text("Diagnostics saved to " + downloads.string() + "/marrowquill-diagnostics-"));
  std::optional<std::pair<fs::path, Json>> saved;
  ASSERT_TRUE(wait_until([&] { return (saved = finished_export(downloads)).has_value(); }))
      << "no export was saved in " << downloads;
  app.screenshot("diagnostics-exported");

  const auto& [file, bundle] = *saved;
  EXPECT_TRUE(std::regex_match(file.filename().string(),
                               std::regex(R"(marrowquill-diagnostics-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json)")))
      << file;
  ASSERT_TRUE(bundle.is_object());
  EXPECT_EQ(bundle.at("provider").at("providerType"), "github") << bundle.at("provider").dump();
  EXPECT_EQ(bundle.at("provider").at("accountName"), FakeGitHub::kLogin) << bundle.at("provider").dump();
  const std::string first_export = read_bytes(file);
  EXPECT_EQ(first_export.find(kKnownToken), std::string::npos) << "the export holds the token: " << file;

  // A second export never replaces the first.
  app.click(button("Export Diagnostics JSON"));
  ASSERT_TRUE(wait_until([&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(downloads)) count += entry.path().extension() == ".json" ? 1 : 0;
    return count == 2;
  }));
  EXPECT_EQ(read_bytes(file), first_export) << "the first export is as it was";
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace mq::testing
