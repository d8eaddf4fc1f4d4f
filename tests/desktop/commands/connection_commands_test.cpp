/*
 * Drives the storage-connection commands through a device signed in to four stores, with loopback
 * stores in place of the hosted services. SetUp signs in once per kind and keeps each connection
 * id, and the tests send those ids back as command arguments. Results are checked on more than one
 * side: the command's answer, the requests or files that reached a loopback store, and the secrets
 * left in the credential store. Since each test gets a new fixture, a removed connection or a
 * switched project does not carry over to the next.
 */
#include "core/provider/client_config.h"
#include "core/provider/keyring.h"
#include "core/service/connections/store_resolution.h"
#include "support/result_assertions.h"
#include "tests/desktop/commands/store_command_harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using cmd::Json;

// One device signed in to every kind of store, newest last (so the local folder is active).
class ConnectionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    github_ = device_.sign_in_github();
    drive_ = device_.sign_in_google_drive("drive-access-1");
    dropbox_ = device_.sign_in_dropbox("dropbox-access-1");
    folder_ = device_.connect_local_folder(device_.root() / "store");
    // An empty id would name no connection; a fatal failure in SetUp keeps the test body from
    // running.
    for (const auto* id : {&github_, &drive_, &dropbox_, &folder_}) ASSERT_FALSE(id->empty());
  }

  // The cast is unchecked: it holds only while CommandDevice uses the in-memory store for its
  // credentials. It is needed for peek, which reads a secret without going through a command.
  InMemoryCredentialStore& secrets() { return static_cast<InMemoryCredentialStore&>(*device_.credentials()); }
  // The entry's name is the prefix followed by the connection id, and a kind of store has its own
  // prefix, such as dropbox_token_. The answer is nullopt when there is no entry.
  std::optional<std::string> secret(std::string_view prefix, std::string_view id) {
    return secrets().peek(provider::kCredentialService, fmt::format("{}{}", prefix, id));
  }
  // Asks through the list command, so the order is the one the page gets; the tests rely on it
  // being the order of sign-in.
  std::vector<std::string> connection_ids() {
    std::vector<std::string> ids;
    for (const auto& connection : device_.result("list_storage_connections")) ids.push_back(connection["id"]);
    return ids;
  }

  // Declared before the device, which is built on it and has to be destroyed first.
  LoopbackStores stores_;
  CommandDevice device_{stores_};
  std::string github_;
  std::string drive_;
  std::string dropbox_;
  std::string folder_;
};

TEST_F(ConnectionCommands, CapabilitiesAreTheFixedTableThatEachStoreReportsItself) {
  struct Row {
    const char* type;
    const std::string* connection;
    Json expected;
  };
  // Bare booleans are easy to swap: they are, in order, atomic commits, native history,
  // concurrency token and direct watching.
  const auto row = [](bool atomic, bool history, bool token, bool watch) {
    return Json{{"supportsBatchAtomicCommit", atomic},
                {"supportsNativeHistory", history},
                {"supportsConcurrencyToken", token},
                {"supportsDirectFileWatch", watch}};
  };
  // The icloud_drive row is checked against the local folder's connection, whose store must report
  // the same capabilities.
  const Row rows[] = {
      {"github", &github_, row(true, true, false, false)},
      {"google_drive", &drive_, row(false, true, true, false)},
      {"icloud_drive", &folder_, row(false, false, false, true)},
      {"dropbox", &dropbox_, row(false, true, true, false)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(device_.result("get_provider_capabilities", {{"providerType", r.type}}), r.expected);
    // The command answers from the type alone, while this builds the store behind a connection and
    // asks it. Both must equal the row, so neither can change without the other.
    auto store = ASSERT_OK(service::create_storage_provider(device_.container(), *r.connection));
    EXPECT_EQ(store->capabilities().to_json_value(), r.expected);
  }
  EXPECT_EQ(device_.rejection("get_provider_capabilities", {{"providerType", "GitHub"}}),
            "invalid args `providerType` for command `get_provider_capabilities`: unknown variant `GitHub`, expected "
            "one of `github`, `google_drive`, `icloud_drive`, `dropbox`");
}

TEST_F(ConnectionCommands, ConfigurationStatusesListEveryKindOfStoreInOrder) {
  std::vector<std::string> kinds;
  // Kept as JSON values because the last entry is null: icloud_drive has no request timeout.
  std::vector<Json> timeouts;
  for (const auto& status : device_.result("get_provider_config_statuses")) {
    kinds.push_back(status["providerType"]);
    timeouts.push_back(status["requestTimeoutSeconds"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"github", "google_drive", "dropbox", "icloud_drive"}));
  // The page tells a user waiting on a silent store how long a request may take: the number is
  // the one each store's client is built with.
  EXPECT_EQ(timeouts, (std::vector<Json>{20, 30, 30, nullptr}));
  EXPECT_EQ(provider::github_http_settings().total_timeout, std::chrono::seconds(20));
  EXPECT_EQ(provider::hosted_store_http_settings().total_timeout, std::chrono::seconds(30));
}

TEST_F(ConnectionCommands, ICloudPlatformStatusIsOneFixedAnswer) {
  const Json expected = {{"status", "platform_not_supported"},
                         {"message",
                          "iCloud Drive is only supported on macOS. On Linux, choose another storage provider, such "
                          "as GitHub."},
                         {"isSupported", false}};
  EXPECT_EQ(device_.result("get_icloud_platform_status"), expected);
  // The path is accepted and changes nothing in the answer, yet the next check shows that its type
  // is still decoded.
  EXPECT_EQ(device_.result("get_icloud_platform_status", {{"containerPath", "/somewhere/else"}}), expected);
  EXPECT_EQ(device_.rejection("get_icloud_platform_status", {{"containerPath", 5}}),
            "invalid args `containerPath` for command `get_icloud_platform_status`: invalid type: integer `5`, "
            "expected a string");
}

// The four health commands are one operation: the connection decides the kind of store.
TEST_F(ConnectionCommands, HealthFollowsTheConnectionWhicheverCommandAsks) {
  const char* commands[] = {"get_github_connection_health", "get_google_drive_connection_health",
                            "get_dropbox_connection_health", "get_icloud_connection_health"};
  for (const auto* id : {&github_, &drive_, &dropbox_, &folder_}) {
    SCOPED_TRACE(*id);
    // The first command's answer serves as the reference, and the loop asks that command again
    // too, so a repeated check must also agree.
    const Json first = device_.result(commands[0], {{"connectionId", *id}});
    ASSERT_TRUE(first.contains("state")) << first.dump();
    for (const char* command : commands) {
      Json health = device_.result(command, {{"connectionId", *id}});
      // Only the measured time may differ between two checks.
      Json expected = first;
      // Erasing a key that is absent does nothing, so this works for an answer without a measured
      // time as well.
      health.erase("latencyMs");
      expected.erase("latencyMs");
      EXPECT_EQ(health, expected) << command;
    }
  }
  // Equal answers could also be four equal failures. These two, each asked through a command of
  // another kind, require the state to be healthy.
  EXPECT_EQ(device_.result("get_github_connection_health", {{"connectionId", dropbox_}})["state"], "healthy");
  EXPECT_EQ(device_.result("get_dropbox_connection_health", {{"connectionId", folder_}})["state"], "healthy");
  for (const char* command : commands) {
    EXPECT_EQ(device_.rejection(command, {{"connectionId", "missing"}}),
              error_record("NOT_FOUND", "Storage connection 'missing' not found"))
        << command;
  }
}

TEST_F(ConnectionCommands, DisconnectingGitHubSucceedsForAnUnknownIdAndTakesAnotherKindsSecretAlong) {
  EXPECT_EQ(device_.result("disconnect_github", {{"connectionId", "never-existed"}}), nullptr);
  EXPECT_EQ(connection_ids().size(), 4u);

  // The secret must exist first, or its absence afterwards would prove nothing.
  ASSERT_TRUE(secret("dropbox_token_", dropbox_).has_value());
  EXPECT_EQ(device_.result("disconnect_github", {{"connectionId", dropbox_}}), nullptr);
  EXPECT_EQ(secret("dropbox_token_", dropbox_), std::nullopt);
  EXPECT_EQ(connection_ids(), (std::vector<std::string>{github_, drive_, folder_}));

  ASSERT_TRUE(secret("github_token_", github_).has_value());
  EXPECT_EQ(device_.result("disconnect_github", {{"connectionId", github_}}), nullptr);
  EXPECT_EQ(secret("github_token_", github_), std::nullopt);
  EXPECT_EQ(connection_ids(), (std::vector<std::string>{drive_, folder_}));

  // The general removal needs the connection to exist.
  EXPECT_EQ(device_.rejection("disconnect_storage_connection", {{"connectionId", github_}}),
            error_record("NOT_FOUND", fmt::format("Storage connection '{}' not found", github_)));
  EXPECT_EQ(device_.result("disconnect_storage_connection", {{"connectionId", drive_}}), nullptr);
  EXPECT_EQ(secret("gdrive_token_", drive_), std::nullopt);
}

TEST_F(ConnectionCommands, NewRepositoryIsPrivateAndNamedByDefaultAndAPublicOneIsRefused) {
  // The count taken before the call shows that the refusal comes without a request to the store.
  const size_t before = stores_.github.requests().size();
  EXPECT_EQ(
      code_and_message(
          device_.rejection("create_github_context_repository", {{"connectionId", github_}, {"private", false}})),
      (std::pair<std::string, std::string>{
          "SECURITY_VIOLATION", "Only private repositories are permitted for Marrowquill context synchronization"}));
  EXPECT_EQ(stores_.github.requests().size(), before);

  // Null for either key means the default: the fixed name, and private. An explicit false, as
  // above, is refused.
  const Json repo = device_.result("create_github_context_repository",
                                   {{"connectionId", github_}, {"repoName", nullptr}, {"private", nullptr}});
  EXPECT_EQ(repo["full_name"], "octo-user/marrowquill-context");
  const auto requests = stores_.github.requests();
  const auto created =
      std::find_if(requests.begin(), requests.end(), [](const auto& request) { return request.method == "POST"; });
  ASSERT_NE(created, requests.end());
  // The answer could be right while the request was not, so the body that was sent is read as
  // well.
  const Json body = Json::parse(created->body);
  EXPECT_EQ(body["name"], "marrowquill-context");
  EXPECT_EQ(body["private"], true);

  const Json connection = device_.result(
      "select_github_repository", {{"connectionId", github_}, {"repoFullName", "octo-user/marrowquill-context"}});
  EXPECT_EQ(connection["destinationPath"], "octo-user/marrowquill-context");
  const Json brand_new = {{"type", "brand_new"}};
  EXPECT_EQ(device_.result("probe_github_repository", {{"connectionId", github_}}), brand_new);
}

TEST_F(ConnectionCommands, SwitchingAProjectMigratesItsFilesToTheOtherStore) {
  const std::string id = device_.add_project(device_.make_folder("notes", {{"AGENTS.md", "# Agents\n"}}));
  ASSERT_EQ(device_.result("sync_project_to_remote", {{"projectId", id}})["status"], "success");
  // The mode is matched exactly; this refusal must leave the project as it was for the real switch
  // after it.
  EXPECT_EQ(device_.rejection("switch_storage_provider",
                              {{"projectId", id}, {"targetConnectionId", dropbox_}, {"migrationMode", "Migrate"}}),
            "invalid args `migrationMode` for command `switch_storage_provider`: unknown variant `Migrate`, expected "
            "`migrate` or `start_fresh`");

  const Json switched = device_.result(
      "switch_storage_provider", {{"projectId", id}, {"targetConnectionId", dropbox_}, {"migrationMode", "migrate"}});
  EXPECT_EQ(switched["success"], true);
  EXPECT_EQ(switched["migratedFileCount"], 1);
  EXPECT_EQ(switched["message"],
            fmt::format("Successfully switched project storage provider to connection '{}'", dropbox_));
  EXPECT_EQ(device_.result("get_project", {{"id", id}})["storageConnectionId"], dropbox_);
  // The bound is one above the migrated count, so the context file alone would not meet it.
  EXPECT_GE(stores_.dropbox.file_count(), 2u);
}

TEST_F(ConnectionCommands, BrowserSignInStartsGiveAnAddressForTheCallersRedirect) {
  for (const char* command : {"initiate_google_drive_oauth", "initiate_dropbox_oauth"}) {
    SCOPED_TRACE(command);
    const Json first = device_.result(command, {{"redirectUri", "http://127.0.0.1:8080/callback"}});
    // The same call is made twice to show that the verifier and the state are drawn anew each
    // time.
    const Json second = device_.result(command, {{"redirectUri", "http://127.0.0.1:8080/callback"}});
    EXPECT_NE(
        first["authorizationUrl"].get<std::string>().find("redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2Fcallback"),
        std::string::npos)
        << first.dump();
    EXPECT_NE(first["codeVerifier"], second["codeVerifier"]);
    EXPECT_NE(first["state"], second["state"]);
  }
  // A u16 ends at 65535, so 70000 is refused while the arguments are decoded.
  EXPECT_EQ(device_.rejection("start_dropbox_oauth_flow", {{"redirectPort", 70000}}),
            "invalid args `redirectPort` for command `start_dropbox_oauth_flow`: invalid value: integer `70000`, "
            "expected u16");
}

}  // namespace
}  // namespace mq::testing
