// The sign-in commands with tokens the test knows, over the real Secret Service (a private
// bus and gnome-keyring-daemon started for this program): the tokens must reach the keyring
// and nothing else, neither a log line at any level, nor an answer or event, nor the
// database file.
#include "core/provider/keyring.h"
#include "support/captured_console.h"
#include "support/result_assertions.h"
#include "support/secret_service_session.h"
#include "tests/desktop/commands/store_command_harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using cmd::Json;

// Global to the program: googletest calls SetUp once before the first test and TearDown once after
// the last, so the tests share one keyring session.
class SecretsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Comes first, so that the session is running before a test creates a credential store that
    // needs it.
    session_ = std::make_unique<SecretServiceSession>();
    // Every level, so that a debug line quoting a secret shows too.
    ::setenv("SPDLOG_LEVEL", "trace", 1);
    (void)process_log_console();
  }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<SecretServiceSession> session_;
};

// Registration happens while globals are initialised, before the tests run. Googletest takes
// ownership of the raw pointer, so it must not be deleted here. The variable exists only to make
// the call happen, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kSecretsEnvironment =
    ::testing::AddGlobalTestEnvironment(new SecretsEnvironment);

// Token texts in no shape the log sanitiser knows, so a leak cannot hide behind "[REDACTED]".
struct KnownSecrets {
  // The texts all differ, so a failed search points to one particular sign-in path.
  std::string github_pat = "mqpat7d3f0a9c41e2b8";
  std::string github_device = "mqdev5b1e9c07aa3f64";
  std::string drive_pasted = "mqdrv90c4e1f3b7d2a5";
  std::string drive_pasted_refresh = "mqdrr3a8f6c2e9b0d14";
  std::string drive_exchanged = "mqdrx4c7a1e8f2b9d36";
  std::string drive_exchanged_refresh = "mqdry8e2b5d0c6a3f17";
  std::string dropbox_pasted = "mqdbp2f9c6a4e1b7d58";
  std::string dropbox_pasted_refresh = "mqdbq6d3a0f8c5e2b91";
  std::string dropbox_exchanged = "mqdbx1b8e5c2f9a6d03";
  std::string dropbox_exchanged_refresh = "mqdby5a2d9f6c3e0b47";

  // The final loop searches only for what this returns. A token added to the struct must be added
  // here too, or it goes unchecked.
  [[nodiscard]] std::vector<std::string> all() const {
    return {github_pat,        github_device,
            drive_pasted,      drive_pasted_refresh,
            drive_exchanged,   drive_exchanged_refresh,
            dropbox_pasted,    dropbox_pasted_refresh,
            dropbox_exchanged, dropbox_exchanged_refresh};
  }
};

TEST(SignInSecrets, TokensReachTheKeyringAndNoLogAnswerOrDatabase) {
  const KnownSecrets secrets;
  // Declared before the device, which keeps a reference to the stores and so must be destroyed
  // first.
  LoopbackStores stores;
  // Shared with the device, so that the test can later read back what the commands stored.
  auto keyring = std::make_shared<provider::KeyringCredentialStore>();
  CommandDevice device(stores, keyring);
  std::string answers;
  // Runs a command that must succeed and adds its full answer to the text searched at the end.
  // Commands called in another way would not be covered by that search.
  const auto keep = [&](std::string_view name, const Json& payload) {
    const cmd::Answer answer = device.call(name, payload);
    EXPECT_TRUE(answer.ok) << name << " answered " << answer.value.dump();
    answers += cmd::answer_text(answer) + "\n";
    return answer.value;
  };
  // Marks where the log stands now, so that only output from the sign-ins onward is examined.
  const std::size_t log_start = process_log_console().text().size();

  // GitHub: a personal access token, then the device flow.
  stores.github.add_token(secrets.github_pat);
  // The fake service has to know a token before the command presents it, which is why each sign-in
  // is preceded by a setup call.
  const Json pat = keep("authenticate_github_pat", {{"token", secrets.github_pat}});
  const std::string github_id = pat["connection"]["id"].get<std::string>();
  (void)keep("create_github_context_repository", {{"connectionId", github_id}});
  const Json device_code = keep("start_github_device_flow", Json::object());
  stores.github.add_token(secrets.github_device);
  // Set between start and poll, so the first poll already finds the finished authorisation and no
  // repeat is needed.
  stores.github.set_device_token_answer(
      {200, Json{{"access_token", secrets.github_device}, {"token_type", "bearer"}, {"scope", "repo"}}.dump()});
  const Json polled = keep("poll_github_device_flow", {{"deviceCode", device_code["device_code"]}});
  // The connection read next is expected only in a completed answer, so any other status ends the
  // test here.
  ASSERT_EQ(polled["status"]["status"], "complete") << polled.dump();
  const std::string device_flow_id = polled["connection"]["id"].get<std::string>();

  // Google Drive: pasted tokens, then a code exchange.
  stores.drive.accept_token(secrets.drive_pasted);
  const Json drive = keep("authenticate_google_drive_token",
                          {{"accessToken", secrets.drive_pasted}, {"refreshToken", secrets.drive_pasted_refresh}});
  // Two separate preparations: the service must accept the new token on later requests, and its
  // token endpoint must hand that token out for the code.
  stores.drive.accept_token(secrets.drive_exchanged);
  stores.drive.script_token_answers({{200, Json{{"access_token", secrets.drive_exchanged},
                                                {"refresh_token", secrets.drive_exchanged_refresh},
                                                {"expires_in", 3599},
                                                {"token_type", "Bearer"}}
                                               .dump()}});
  const Json drive_exchanged = keep(
      "complete_google_drive_oauth",
      {{"code", "drive-code"}, {"codeVerifier", "drive-verifier"}, {"redirectUri", "http://127.0.0.1:9/callback"}});

  // Dropbox: pasted tokens, then a code exchange.
  stores.dropbox.accept_token(secrets.dropbox_pasted);
  const Json dropbox = keep("authenticate_dropbox_token", {{"accessToken", secrets.dropbox_pasted},
                                                           {"refreshToken", secrets.dropbox_pasted_refresh}});
  // Ties the token reply to this code, the same one that the command below sends.
  stores.dropbox.accept_code("dropbox-code", Json{{"access_token", secrets.dropbox_exchanged},
                                                  {"refresh_token", secrets.dropbox_exchanged_refresh},
                                                  {"token_type", "bearer"},
                                                  {"expires_in", 14400},
                                                  {"account_id", "dbid:7"},
                                                  {"uid", "7"}}
                                                 .dump());
  const Json dropbox_exchanged = keep("complete_dropbox_oauth", {{"code", "dropbox-code"},
                                                                 {"codeVerifier", "dropbox-verifier"},
                                                                 {"redirectUri", "http://127.0.0.1:8080/callback"}});

  // The stores use the stored tokens: health checks, a sync, a move to GitHub (whose first
  // connection the device flow replaced), the diagnostics.
  const std::string project = device.add_project(device.make_folder("notes", {{"AGENTS.md", "# Agents\n"}}));
  (void)keep("get_github_connection_health", {{"connectionId", device_flow_id}});
  (void)keep("get_google_drive_connection_health", {{"connectionId", drive_exchanged["id"]}});
  (void)keep("get_dropbox_connection_health", {{"connectionId", dropbox_exchanged["id"]}});
  (void)keep("sync_project_to_remote", {{"projectId", project}});
  (void)keep("switch_storage_provider",
             {{"projectId", project}, {"targetConnectionId", device_flow_id}, {"migrationMode", "migrate"}});
  (void)keep("list_storage_connections", Json::object());
  (void)keep("export_diagnostics_json", Json::object());

  // The positive control: the keyring holds the last token of each kind.
  const auto stored = [&](std::string_view prefix, const Json& id) {
    // Entries are named by a prefix followed by the connection id. The lookup can fail or can
    // succeed without finding anything; both become an empty string, which makes the searches
    // below fail.
    auto secret = keyring->get_secret(provider::kCredentialService, fmt::format("{}{}", prefix, id.get<std::string>()));
    return secret && *secret ? **secret : std::string();
  };
  // Without these three checks the test could pass simply because no token was ever kept. They
  // look for the token inside the entry, so the entry may hold other text around it.
  EXPECT_NE(stored("github_token_", polled["connection"]["id"]).find(secrets.github_device), std::string::npos);
  EXPECT_NE(stored("gdrive_token_", drive_exchanged["id"]).find(secrets.drive_exchanged), std::string::npos);
  EXPECT_NE(stored("dropbox_token_", dropbox_exchanged["id"]).find(secrets.dropbox_exchanged), std::string::npos);
  (void)drive;
  (void)dropbox;

  std::string events;
  // Events come from two places, the sync event sink and the shell, and both go into the searched
  // text.
  for (const auto& event : device.events().events()) events += event.dump() + "\n";
  for (const auto& [name, payload] : device.shell().emitted_events()) events += name + payload.dump() + "\n";
  const std::string logs = process_log_console().text().substr(log_start);
  // An empty log would satisfy every search below without proving anything, so it ends the test.
  // The database text is guarded in the same way.
  ASSERT_FALSE(logs.empty()) << "nothing was logged at all";
  std::string database;
  // SQLite may keep recent writes in side files until they are merged into the main one. The
  // device is still open here, so each side file that exists is read as well.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const fs::path file = device.database_path().string() + suffix;
    if (fs::exists(file)) database += CommandDevice::read_file(file);
  }
  ASSERT_FALSE(database.empty());
  // Every token is looked for in all four texts. The checks do not stop at the first hit, and the
  // trace tells which token a failure belongs to.
  for (const auto& secret : secrets.all()) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(logs.find(secret), std::string::npos) << "in the log";
    EXPECT_EQ(answers.find(secret), std::string::npos) << "in an answer";
    EXPECT_EQ(events.find(secret), std::string::npos) << "in an event";
    EXPECT_EQ(database.find(secret), std::string::npos) << "in the database file";
  }
}

}  // namespace
}  // namespace mq::testing
