#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core/provider/client_config.h"
#include "core/provider/dropbox/auth.h"
#include "core/provider/oauth_flow.h"
#include "core/service/connections/connection_records.h"
#include "core/service/connections/dropbox_sign_in.h"

#include "core/provider/oauth_flow.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/uuid.h"
#include "fakes/fake_dropbox.h"
#include "fakes/in_memory_credential_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::ProviderType;
using provider::kCredentialService;

constexpr const char* kAccount =
    R"({"account_id":"dbid:1","name":{"display_name":"  Ada  "},"email":"ada@example.com"})";

// Query parameter of a URL, percent-decoded.
std::string query_value(const std::string& url, const std::string& name) {
  const auto start = url.find(name + "=");
  if (start == std::string::npos) return "";
  const auto end = url.find('&', start);
  return httplib::detail::decode_url(url.substr(start + name.size() + 1, end - start - name.size() - 1), true);
}

// Holds a loopback port for the test's duration; a port some other program holds already is
// just as occupied.
// Holds a port as another program would. Through the same reusable bind as the sign-in, so a
// port an earlier test's redirect left in TIME_WAIT is still taken; a port another test holds
// at the moment is taken anyway.
struct PortHolder {
  explicit PortHolder(asio::io_context& io, uint16_t port) : acceptor(io) {
    (void)provider::listen_on_loopback(acceptor, port);
  }
  asio::ip::tcp::acceptor acceptor;
};

class DropboxSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set_account_json(kAccount);
    fake_.accept_code("the-code",
                      R"({"access_token":"sl.new","token_type":"bearer","expires_in":14400,)"
                      R"("refresh_token":"r-new","scope":"files.content.read","account_id":"a","uid":"1"})");
    // The browser: a stand-in opener that writes the address it was given.
    const fs::path opener = bin_.path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (bin_.path() / "opened.tmp").string()
                          << "\"\nmv \"" << (bin_.path() / "opened.tmp").string() << "\" \"" << opened_file().string()
                          << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);

    CoreServiceParts parts{credentials_, provider::registered_store_constructors()};
    parts.client_settings.dropbox = fake_.config();
    container_.emplace(
        CoreServiceContainer::create({dir_.path() / "db.sqlite", util::new_uuid_v4()}, std::move(parts)).value());
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  fs::path opened_file() const { return bin_.path() / "opened.url"; }

  // Plays the browser: waits for the authorisation page to be opened, then follows the
  // redirect to the loopback listener with the given state (the page's own one by default).
  std::future<std::string> browser(std::optional<std::string> state = std::nullopt) {
    return std::async(std::launch::async, [this, state] {
      EXPECT_TRUE(testing::wait_until([&] { return fs::exists(opened_file()); }, "the authorisation page is opened"));
      std::ifstream in(opened_file());
      const std::string url((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string redirect = query_value(url, "redirect_uri");
      const std::string port =
          redirect.substr(redirect.rfind(':') + 1, redirect.find("/callback") - redirect.rfind(':') - 1);
      httplib::Client client("127.0.0.1", std::stoi(port));
      (void)client.Get("/callback?code=the-code&state=" + state.value_or(query_value(url, "state")));
      return url;
    });
  }

  std::vector<model::StorageConnection> connections() {
    return container_
        ->with_database([](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); })
        .value();
  }

  std::optional<std::string> secret_of(const std::string& connection_id) {
    return credentials_->peek(kCredentialService, provider::dropbox::dropbox_credential_account(connection_id));
  }

  testing::TempDir dir_;
  testing::TempDir bin_;
  std::string old_path_;
  testing::FakeDropbox fake_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  std::optional<CoreServiceContainer> container_;
};

TEST_F(DropboxSignIn, BrowserSignInFallsBackWhenTheFirstPortIsTaken) {
  asio::io_context io;
  PortHolder taken(io, 8080);
  auto page = browser();
  const auto connection = ASSERT_OK(start_dropbox_oauth_flow(
      *container_,
      {.redirect_port = std::nullopt, .destination_folder = std::nullopt, .time_limit = testing::failure_deadline()}));
  const std::string url = page.get();

  const std::string redirect = query_value(url, "redirect_uri");
  EXPECT_TRUE(redirect == "http://localhost:8081/callback" || redirect == "http://localhost:8082/callback" ||
              redirect == "http://localhost:18080/callback")
      << redirect;
  EXPECT_EQ(connection.account_name, "Ada");
  EXPECT_EQ(connection.destination_path, "/Apps/Marrowquill");
  const auto exchange = fake_.requests_to("/oauth2/token").at(0);
  EXPECT_NE(exchange.body.find("redirect_uri=" + provider::percent_encode(redirect)), std::string::npos)
      << exchange.body;

  const auto stored = provider::OAuthCredentials::from_json(secret_of(connection.id).value()).value();
  EXPECT_EQ(stored.access_token, "sl.new");
  EXPECT_EQ(stored.refresh_token, "r-new");
  EXPECT_EQ(stored.token_type, "Bearer");
  EXPECT_EQ(stored.scope, "files.content.read");
  EXPECT_TRUE(stored.expires_at.has_value());
  EXPECT_EQ(connections().size(), 1u);
}

TEST_F(DropboxSignIn, EveryPortTakenFailsAtOnceWithoutOpeningTheBrowser) {
  asio::io_context io;
  PortHolder requested(io, 0);
  const uint16_t port = requested.acceptor.local_endpoint().port();
  PortHolder a(io, 8080), b(io, 8081), c(io, 8082), d(io, 18080);
  EXPECT_ERROR(start_dropbox_oauth_flow(*container_,
                                        {.redirect_port = port, .destination_folder = std::nullopt, .time_limit = 5s}),
               ErrorCode::ProviderError,
               fmt::format("Could not start the local Dropbox OAuth callback listener. All registered ports ({}, 8080, "
                           "8081, 8082, 18080) are unavailable or already in use. Please free one of these ports and "
                           "try again.",
                           port));
  EXPECT_FALSE(fs::exists(opened_file()));
  EXPECT_EQ(credentials_->size(), 0u);
}

TEST_F(DropboxSignIn, ForgedStateIsRefusedAndNothingIsStored) {
  auto page = browser("forged");
  EXPECT_ERROR(start_dropbox_oauth_flow(
                   *container_,
                   {.redirect_port = 0, .destination_folder = std::nullopt, .time_limit = testing::failure_deadline()}),
               ErrorCode::SecurityViolation, "OAuth state mismatch: potential CSRF attack detected");
  page.get();
  EXPECT_TRUE(fake_.requests_to("/oauth2/token").empty());
  EXPECT_EQ(credentials_->size(), 0u);
  EXPECT_TRUE(connections().empty());
}

TEST_F(DropboxSignIn, CompletionReplacesTheOtherDropboxConnections) {
  auto earlier = new_storage_connection(ProviderType::Dropbox, "old", "/Apps/Marrowquill");
  ASSERT_OK(container_->with_database(
      [&](storage::Database& db) { return storage::StorageConnectionRepository::save(db, earlier); }));
  ASSERT_OK(
      credentials_->store_secret(kCredentialService, provider::dropbox::dropbox_credential_account(earlier.id), "t"));

  const auto connection = ASSERT_OK(
      complete_dropbox_oauth(*container_, "the-code", "verifier", "http://localhost:8080/callback", std::string("")));
  EXPECT_EQ(connection.destination_path, "");  // given, even empty
  const auto rows = connections();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, connection.id);
  EXPECT_EQ(secret_of(earlier.id), std::nullopt);
  const auto activities = container_->with_database(
      [](storage::Database& db) { return storage::SyncActivityRepository::list_recent(db, 10); });
  ASSERT_EQ(activities.value().size(), 1u);
  EXPECT_EQ(activities.value()[0].summary, "Storage provider Dropbox connected successfully (Ada)");
}

TEST_F(DropboxSignIn, TokenSignInChecksTheTokenAndStoresItForTheAppFolder) {
  fake_.accept_token("pasted");
  const auto connection =
      ASSERT_OK(authenticate_dropbox_token(*container_, "pasted", std::nullopt, std::string("/Elsewhere")));
  EXPECT_EQ(connection.destination_path, "/Apps/Marrowquill");
  const auto stored = provider::OAuthCredentials::from_json(secret_of(connection.id).value()).value();
  EXPECT_EQ(stored, provider::OAuthCredentials::from_supplied_tokens("pasted", std::nullopt, "Bearer", std::nullopt,
                                                                     "files.content.read files.content.write"));

  const size_t before = credentials_->size();
  const auto refused = authenticate_dropbox_token(*container_, "not-a-token", std::string("r"), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::SecurityViolation);
  EXPECT_EQ(credentials_->size(), before);
  EXPECT_EQ(connections().size(), 1u);
}

TEST_F(DropboxSignIn, SecretOfAConnectionThatCannotBeSavedIsDeletedAgain) {
  fake_.accept_token("pasted");
  ASSERT_OK(container_->with_database(
      [](storage::Database& db) { return db.execute_batch("DROP TABLE storage_connections"); }));
  EXPECT_ERROR_CODE(authenticate_dropbox_token(*container_, "pasted", std::nullopt, std::nullopt),
                    ErrorCode::DatabaseError);
  EXPECT_EQ(credentials_->size(), 0u);
}

TEST_F(DropboxSignIn, HealthOfStoredConnections) {
  EXPECT_ERROR(get_dropbox_connection_health(*container_, "no-such-id"), ErrorCode::NotFound,
               "Storage connection 'no-such-id' not found");

  fake_.accept_token("pasted");
  const auto connection = ASSERT_OK(authenticate_dropbox_token(*container_, "pasted", std::nullopt, std::nullopt));
  EXPECT_EQ(ASSERT_OK(get_dropbox_connection_health(*container_, connection.id)).message,
            "Connected as   Ada  ");  // the account as it stands

  ASSERT_OK(
      credentials_->delete_secret(kCredentialService, provider::dropbox::dropbox_credential_account(connection.id)));
  EXPECT_EQ(ASSERT_OK(get_dropbox_connection_health(*container_, connection.id)).state,
            provider::ConnectionHealthState::Disconnected);
}

}  // namespace
}  // namespace mq::service
