/*
 * Runs the application, settings and link-opening commands through the real registry, mostly by
 * comparing whole answers, so an added or renamed key fails a test as surely as a wrong value.
 * Each test builds its own CommandHarness over a fresh database, so state carries only between the
 * calls inside one test. Where an answer depends on the process environment, the test first sets
 * variables for a scope and then makes the call. Opened links are observed through a fake program
 * on PATH that leaves one file per run for the test to read back.
 */
#include "desktop/updater/build_settings.h"
#include "support/result_assertions.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "tests/desktop/commands/command_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mq::testing {
namespace {

using cmd::Json;

TEST(AppCommands, AppInfoAndConfigDescribeThisInstallation) {
  CommandHarness harness;
  const Json info = harness.result("get_app_info");
  EXPECT_EQ(info["name"], "Marrowquill");
  EXPECT_EQ(info["version"], "0.1.17");
  EXPECT_EQ(info["deviceId"], "dddddddd-dddd-4ddd-8ddd-dddddddddddd");
  EXPECT_EQ(info["dataDir"], harness.fixture().dir().path().string());

  const Json config = harness.result("get_app_config");
  const std::filesystem::path data_dir = harness.fixture().dir().path();
  // Equality of the whole object also rejects extra keys, so a new configuration field has to be
  // added here too.
  EXPECT_EQ(config, Json({{"dataDir", data_dir.string()},
                          {"dbPath", harness.fixture().database_path().string()},
                          {"logDir", (data_dir / "logs").string()},
                          {"deviceId", "dddddddd-dddd-4ddd-8ddd-dddddddddddd"}}));
}

TEST(AppCommands, TheUpdateEnvironmentFollowsAppImageThenAppDirThenWhereTheProgramLies) {
  CommandHarness harness;
  // False unless this build was given a signing key and feed addresses (none by default).
  const bool updates_configured = desktop::updater::updates_configured(desktop::updater::build_updater_settings());
  struct Case {
    std::string what;
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
    bool self_updating;
  };
  // Presence decides, not content: an empty APPIMAGE or APPDIR still counts as self-updating. The
  // bytes ff fe are not UTF-8 and count as no value, so with APPDIR unset too that case ends like
  // "neither", as "local".
  const std::vector<Case> cases = {
      {"APPIMAGE set", "/opt/Marrowquill.AppImage", std::nullopt, true},
      {"APPIMAGE empty", "", std::nullopt, true},
      {"only APPDIR, empty", std::nullopt, "", true},
      {"neither", std::nullopt, std::nullopt, false},
      {"APPIMAGE not text", std::string("\xff\xfe"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The harness outlives the cases, so the expected answers can differ only if the command looks
    // at the variables during each call. Both variables are set every time, so neither the
    // developer's shell nor an earlier case decides the outcome.
    ScopedEnvironment environment;
    environment.set("APPIMAGE", c.appimage);
    environment.set("APPDIR", c.appdir);
    EXPECT_EQ(harness.result("get_update_environment"),
              // This test program runs from the build folder: no package installed it.
              Json({{"packageType", c.self_updating ? "appimage" : "local"},
                    {"supportsInAppUpdate", c.self_updating},
                    {"currentVersion", "0.1.17"},
                    {"downloadUrl", "https://pellumbra.dev/marrowquill/releases/latest"},
                    {"updatesConfigured", updates_configured}}))
        << c.what;
  }
}

TEST(SettingsCommands, OnboardingVersionRoundTripsAndRefusesNonIntegers) {
  CommandHarness harness;
  // A fresh database reads as version 0, not as null or an error.
  EXPECT_EQ(harness.result("get_onboarding_version"), 0);
  EXPECT_EQ(harness.call("set_onboarding_version", {{"version", 2}}), cmd::Answer::result(nullptr));
  EXPECT_EQ(harness.result("get_onboarding_version"), 2);
  // 1.5 is the wrong kind of number and -1 lies below the unsigned range. These go through call,
  // since result would record a test failure for a rejection.
  for (const Json& bad : {Json(1.5), Json(-1)}) {
    EXPECT_FALSE(harness.call("set_onboarding_version", {{"version", bad}}).ok) << bad.dump();
  }
  // Still 2: a refused write leaves the stored version alone.
  EXPECT_EQ(harness.result("get_onboarding_version"), 2);
}

TEST(SettingsCommands, UserSettingsAreStoredExactlyAsSent) {
  CommandHarness harness;
  const Json defaults = harness.result("get_user_settings");
  EXPECT_EQ(defaults["minimizeToTrayOnClose"], true);

  const Json settings = {{"minimizeToTrayOnClose", false},    {"notificationsEnabled", true},
                         {"notifyOnConflict", false},         {"notifyOnAuthExpiry", true},
                         {"notifyOnProjectDiscovery", false}, {"autoStartOnLogin", true},
                         {"automaticUpdatesEnabled", true},   {"updatedAt", "2025-03-07T14:03:09Z"}};
  // The update answers with the record itself, updatedAt included, so the caller's time is kept
  // and not replaced by the clock. The read that follows shows that the record was stored and not
  // merely echoed.
  EXPECT_EQ(harness.result("update_user_settings", {{"settings", settings}}), settings);
  EXPECT_EQ(harness.result("get_user_settings"), settings);

  // A record lacking a required key changes nothing.
  Json partial = settings;
  partial.erase("notifyOnConflict");
  // Flipped from the stored false, so that a partly applied record would show in the last read.
  partial["minimizeToTrayOnClose"] = true;
  EXPECT_EQ(harness.call("update_user_settings", {{"settings", partial}}),
            cmd::Answer::rejection(
                "invalid args `settings` for command `update_user_settings`: missing field `notifyOnConflict`"));
  EXPECT_EQ(harness.result("get_user_settings"), settings);
}

TEST(SettingsCommands, APoisonedDatabaseLockFailsTheSettingsCommands) {
  CommandHarness harness;
  harness.fixture().poison_database_lock();
  const cmd::Answer lock_error =
      cmd::Answer::rejection(error_record("INTERNAL_ERROR", "Failed to acquire database lock"));
  // Version 1 would decode, so the rejection comes from the lock and not from the arguments.
  EXPECT_EQ(harness.call("set_onboarding_version", {{"version", 1}}), lock_error);
  EXPECT_EQ(harness.call("get_onboarding_version"), lock_error);
  // The application's name and version need no database.
  EXPECT_EQ(harness.result("get_app_info")["deviceId"], "unknown");
}

// A stand-in for the desktop's URL opener, first on PATH: each run writes its arguments,
// one per line, into a file of its own in the log folder.
class FakeOpener {
 public:
  // The script writes to a ".part" file and renames it to ".argv" only when complete, so a reader
  // polling the folder can't see half an argument list. mktemp gives each run its own name, which
  // keeps simultaneous runs apart.
  FakeOpener() {
    const auto script = bin_.write("xdg-open",
                                   "#!/bin/sh\n"
                                   "out=$(mktemp \"" +
                                       log_.path().string() +
                                       "/run.XXXXXX\")\n"
                                       "for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done > \"$out.part\"\n"
                                       "mv \"$out.part\" \"$out.argv\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the fake's folder because the script itself needs mktemp and mv.
    environment_.set("PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // The argument lists of the finished runs.
  [[nodiscard]] std::vector<std::vector<std::string>> runs() const {
    // The folder is listed in no particular order, so with several runs the result must not be
    // read as the order of the calls.
    std::vector<std::vector<std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator(log_.path())) {
      // Skips the bare file that mktemp creates and any ".part" still being written.
      if (entry.path().extension() != ".argv") continue;
      std::ifstream in(entry.path());
      std::vector<std::string> argv;
      // One line is one argument, so an argument holding a newline would come back as two.
      for (std::string line; std::getline(in, line);) argv.push_back(line);
      found.push_back(argv);
    }
    return found;
  }

  // Waits until this many runs have finished.
  [[nodiscard]] ::testing::AssertionResult wait_for_runs(std::size_t count) const {
    // At least this many, so surplus runs end the wait instead of exhausting it; the caller checks
    // the exact list.
    return wait_until([&] { return runs().size() >= count; }, "the opener's runs");
  }

 private:
  TempDir bin_;
  TempDir log_;
  // Members are destroyed in reverse order, so the environment goes before the folders that its
  // PATH names.
  ScopedEnvironment environment_;
};

TEST(AppCommands, OnlyWebLinksReachTheOpenerAsItsOneArgument) {
  CommandHarness harness;
  FakeOpener opener;
  const cmd::Answer refused =
      cmd::Answer::rejection(error_record("VALIDATION_ERROR", "Only http and https links can be opened"));
  // Besides other schemes and plain paths, the list holds an option-like word, a web link with a
  // space and one without a host.
  for (const std::string url : {"file:///etc/passwd", "relative/path.md", "--help", "javascript:alert(1)",
                                "/etc/passwd", "https://example.org/a b", "https://"}) {
    EXPECT_EQ(harness.call("open_external_url", {{"url", url}}), refused) << url;
  }
  // Full of characters that a shell would act on (; & $ and parentheses); it must arrive unchanged
  // as a single argument.
  const std::string link = "https://example.org/docs?q=a;b&c=$(id)#part";
  EXPECT_EQ(harness.call("open_external_url", {{"url", link}}), cmd::Answer::result(nullptr));
  // The accepted link is the last one sent: once its run is in, nothing else has started.
  ASSERT_TRUE(opener.wait_for_runs(1));
  EXPECT_EQ(opener.runs(), std::vector<std::vector<std::string>>{{link}});
}

TEST(AppCommands, AnOpenerThatCannotStartIsAnIoError) {
  CommandHarness harness;
  TempDir empty;
  ScopedEnvironment environment;
  // Replaces PATH entirely with an empty folder, so there is no opener to be found.
  environment.set("PATH", empty.path().string());
  const cmd::Answer answer = harness.call("open_external_url", {{"url", "https://example.org/"}});
  // Stops here on a success, whose null value has no code or message to look up.
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "IO_ERROR");
  // Only the beginning is compared, as the rest of the message is not fixed by this test.
  EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("Failed to launch default browser: "))
      << answer.value.dump();
  EXPECT_FALSE(answer.value.contains("details"));
}

}  // namespace
}  // namespace mq::testing
