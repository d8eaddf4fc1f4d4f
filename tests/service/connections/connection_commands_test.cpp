#include "core/service/connections/connection_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <stdexcept>

#include "core/model/json_writer.h"
#include "core/provider/oauth_flow.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/config_sources.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

using model::ProviderType;
namespace json = model::json;

constexpr std::string_view kGoogleAuthUrl = "https://accounts.example.test/o/oauth2/v2/auth";
constexpr std::string_view kDropboxAuthUrl = "https://www.dropbox.example.test/oauth2/authorize";

constexpr const char* kFirst = "11111111-1111-4111-8111-111111111111";
constexpr const char* kSecond = "22222222-2222-4222-8222-222222222222";
constexpr const char* kThird = "33333333-3333-4333-8333-333333333333";
// Named by a project but without a row any more.
constexpr const char* kRemoved = "99999999-9999-4999-8999-999999999999";

// The query of an address as decoded name/value pairs.
std::map<std::string, std::string> query_of(std::string_view url) {
  std::map<std::string, std::string> out;
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return out;
  std::string_view query = url.substr(question + 1);
  while (!query.empty()) {
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    const size_t equals = pair.find('=');
    out[std::string(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : httplib::detail::decode_url(std::string(pair.substr(equals + 1)), true);
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return out;
}

bool is_url_safe_base64(std::string_view text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string_view::npos;
}

class ConnectionCommands : public ::testing::Test {
 protected:
  ConnectionCommands() {
    CoreServiceParts parts{credentials_, {}};
    parts.client_settings.google_drive.auth_url = std::string(kGoogleAuthUrl);
    parts.client_settings.dropbox.auth_url = std::string(kDropboxAuthUrl);
    container_.emplace(
        CoreServiceContainer::create({folder_.path() / "mq.db", util::new_uuid_v4()}, std::move(parts)).value());
  }

  // A row created (and last updated) at the given time, written past the repository's rule.
  void add_connection(const char* id, ProviderType type, bool active, std::string_view created_at,
                      std::optional<std::string> destination = std::nullopt) {
    ASSERT_OK(container_->with_database([&](storage::Database& db) {
      return testing::insert_connection_row(db, id, type, active, destination, created_at);
    }));
  }

  std::string add_project(std::optional<std::string> connection_id) {
    return container_
        ->with_database([&](storage::Database& db) { return testing::insert_project_on_connection(db, connection_id); })
        .value();
  }

  std::optional<std::string> connection_of(const std::string& project_id) {
    return container_
        ->with_database([&](storage::Database& db) { return testing::project_connection_id(db, project_id); })
        .value();
  }

  std::vector<model::StorageConnection> stored() {
    return container_
        ->with_database([](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); })
        .value();
  }

  model::StorageConnection stored(const char* id) {
    for (auto& connection : stored()) {
      if (connection.id == id) return connection;
    }
    throw std::runtime_error("no such connection");
  }

  void poison_database_lock() {
    try {
      (void)container_->with_database([](storage::Database&) -> VoidResult { throw std::runtime_error("holder"); });
    } catch (const std::runtime_error&) {
    }
  }

  testing::TempDir folder_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  std::optional<CoreServiceContainer> container_;
};

TEST_F(ConnectionCommands, ListingIsOldestFirstWhateverIsActive) {
  EXPECT_TRUE(ASSERT_OK(list_storage_connections(*container_)).empty());
  add_connection(kThird, ProviderType::Dropbox, false, "2026-03-01T00:00:00+00:00");
  add_connection(kFirst, ProviderType::GitHub, false, "2026-01-01T00:00:00+00:00", "owner/repo");
  add_connection(kSecond, ProviderType::GoogleDrive, true, "2026-02-01T00:00:00+00:00");

  const auto listed = ASSERT_OK(list_storage_connections(*container_));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, kFirst);
  EXPECT_EQ(listed[0].destination_path, "owner/repo");
  EXPECT_EQ(listed[1].id, kSecond);
  EXPECT_TRUE(listed[1].is_active);
  EXPECT_EQ(listed[2].id, kThird);
  EXPECT_EQ(listed[2].provider_type, ProviderType::Dropbox);
}

TEST_F(ConnectionCommands, SelectingStoresTheRepositoryTextAsGiven) {
  struct Case {
    const char* name;
    ProviderType type;
    std::string text;
  };
  const Case cases[] = {
      {"owner and repository", ProviderType::GitHub, "octo/context"},
      {"empty", ProviderType::GitHub, ""},
      {"malformed", ProviderType::GitHub, "no slash here"},
      {"surrounding blanks kept", ProviderType::GitHub, "  octo/context  "},
      {"another provider's row", ProviderType::Dropbox, "octo/context"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_OK(container_->with_database(
        [](storage::Database& db) { return db.execute_batch("DELETE FROM storage_connections"); }));
    add_connection(kFirst, row.type, false, "2026-01-01T00:00:00+00:00", "old/repo");
    const auto before = util::now_utc();

    const auto answer = ASSERT_OK(select_github_repository(*container_, kFirst, row.text));
    EXPECT_EQ(answer.destination_path, row.text);
    EXPECT_EQ(answer.provider_type, row.type);
    EXPECT_GE(answer.updated_at, before);
    EXPECT_EQ(answer, stored(kFirst));
  }
}

TEST_F(ConnectionCommands, SelectingForAnInactiveConnectionChangesOnlyThatRow) {
  add_connection(kFirst, ProviderType::GitHub, true, "2026-01-01T00:00:00+00:00", "first/repo");
  add_connection(kSecond, ProviderType::GitHub, false, "2026-02-01T00:00:00+00:00");
  const auto unset = add_project(std::nullopt);
  const auto on_second = add_project(kSecond);
  const auto on_removed = add_project(kRemoved);
  const auto first_before = stored(kFirst);

  ASSERT_OK(select_github_repository(*container_, kSecond, "second/repo"));
  EXPECT_EQ(stored(kFirst), first_before);
  EXPECT_FALSE(stored(kSecond).is_active);
  EXPECT_EQ(stored(kSecond).destination_path, "second/repo");
  EXPECT_EQ(connection_of(unset), std::nullopt);
  EXPECT_EQ(connection_of(on_second), kSecond);
  EXPECT_EQ(connection_of(on_removed), kRemoved);
}

TEST_F(ConnectionCommands, SelectingForTheActiveConnectionGathersTheProjectsWithoutAUsableOne) {
  // Two active rows, as an interrupted earlier run may leave them: the selected one stays.
  add_connection(kFirst, ProviderType::GitHub, true, "2026-01-01T00:00:00+00:00");
  add_connection(kSecond, ProviderType::GitHub, false, "2026-02-01T00:00:00+00:00");
  add_connection(kThird, ProviderType::Dropbox, true, "2026-03-01T00:00:00+00:00");
  const auto unset = add_project(std::nullopt);
  const auto on_inactive = add_project(kSecond);
  const auto on_other_active = add_project(kThird);
  const auto on_removed = add_project(kRemoved);

  ASSERT_OK(select_github_repository(*container_, kFirst, "first/repo"));
  EXPECT_TRUE(stored(kFirst).is_active);
  EXPECT_FALSE(stored(kSecond).is_active);
  EXPECT_FALSE(stored(kThird).is_active);
  EXPECT_EQ(connection_of(unset), kFirst);
  EXPECT_EQ(connection_of(on_inactive), kFirst);
  EXPECT_EQ(connection_of(on_other_active), kFirst);
  // A removed connection is not a stored inactive one: that project keeps its id.
  EXPECT_EQ(connection_of(on_removed), kRemoved);
}

TEST_F(ConnectionCommands, SelectingAnUnknownConnectionChangesNothing) {
  add_connection(kFirst, ProviderType::GitHub, true, "2026-01-01T00:00:00+00:00", "first/repo");
  const auto before = stored();
  EXPECT_ERROR(select_github_repository(*container_, kSecond, "x/y"), ErrorCode::NotFound,
               fmt::format("Storage connection '{}' not found", kSecond));
  EXPECT_EQ(stored(), before);
}

TEST_F(ConnectionCommands, APoisonedDatabaseLockFailsListingAndSelecting) {
  add_connection(kFirst, ProviderType::GitHub, true, "2026-01-01T00:00:00+00:00");
  poison_database_lock();
  EXPECT_ERROR(list_storage_connections(*container_), ErrorCode::InternalError, "Failed to acquire database lock");
  EXPECT_ERROR(select_github_repository(*container_, kFirst, "x/y"), ErrorCode::InternalError,
               "Failed to acquire database lock");
}

struct SignInStart {
  const char* name;
  std::string_view auth_url;
  const char* client_id_setting;
  std::string_view placeholder;
  model::OAuthStartInfo (*start)(const CoreServiceContainer&, std::string_view, const provider::ConfigSources&);
  std::optional<std::string> (*configured_id)(const provider::ConfigSources&);
};

const SignInStart kStarts[] = {
    {"Google Drive", kGoogleAuthUrl, "MARROWQUILL_GOOGLE_CLIENT_ID", provider::google_client_id_placeholder(),
     &initiate_google_drive_oauth, &provider::google_client_id},
    {"Dropbox", kDropboxAuthUrl, "MARROWQUILL_DROPBOX_CLIENT_ID", provider::dropbox_client_id_placeholder(),
     &initiate_dropbox_oauth, &provider::dropbox_client_id},
};

TEST_F(ConnectionCommands, SignInStartsCarryTheirOwnPkcePairInTheAuthorizationAddress) {
  // A redirect address with characters that must be encoded to survive inside the query.
  const std::string redirect = "http://127.0.0.1:53682/callback?from=page&x=a b";
  for (const auto& kind : kStarts) {
    const std::string built_in = kind.configured_id(testing::config_sources({}, folder_.path())).value_or("");
    struct Setting {
      const char* name;
      std::map<std::string, std::string> variables;
      std::string expected_client_id;
    };
    const Setting settings[] = {
        {"configured", {{kind.client_id_setting, "  my-client-id  "}}, "my-client-id"},
        {"no setting: the built-in identifier", {}, built_in},
        {"the placeholder itself",
         {{kind.client_id_setting, std::string(kind.placeholder)}},
         std::string(kind.placeholder)},
    };
    for (const auto& setting : settings) {
      SCOPED_TRACE(fmt::format("{}, {}", kind.name, setting.name));
      const auto info = kind.start(*container_, redirect, testing::config_sources(setting.variables, folder_.path()));

      EXPECT_TRUE(info.authorization_url.starts_with(fmt::format("{}?", kind.auth_url))) << info.authorization_url;
      auto query = query_of(info.authorization_url);
      EXPECT_EQ(query["client_id"], setting.expected_client_id);
      EXPECT_EQ(query["redirect_uri"], redirect);
      EXPECT_EQ(query["response_type"], "code");
      EXPECT_EQ(query["code_challenge_method"], "S256");
      EXPECT_EQ(query["code_challenge"], provider::pkce_code_challenge(info.code_verifier));
      EXPECT_EQ(query["state"], info.state);
      EXPECT_EQ(info.code_verifier.size(), 43u);
      EXPECT_EQ(info.state.size(), 22u);
      EXPECT_TRUE(is_url_safe_base64(info.code_verifier)) << info.code_verifier;
      EXPECT_TRUE(is_url_safe_base64(info.state)) << info.state;
      // The verifier is the one thing the browser must never see.
      EXPECT_EQ(info.authorization_url.find(info.code_verifier), std::string::npos);
    }
  }
}

TEST_F(ConnectionCommands, TwoSignInStartsDifferAndNeitherRecordsAnything) {
  for (const auto& kind : kStarts) {
    SCOPED_TRACE(kind.name);
    const auto sources = testing::config_sources({}, folder_.path());
    const auto first = kind.start(*container_, "http://127.0.0.1:1/callback", sources);
    const auto second = kind.start(*container_, "http://127.0.0.1:1/callback", sources);
    EXPECT_NE(first.code_verifier, second.code_verifier);
    EXPECT_NE(first.state, second.state);
    EXPECT_NE(first.authorization_url, second.authorization_url);
  }
  EXPECT_EQ(credentials_->size(), 0u);
  EXPECT_TRUE(stored().empty());
  const auto activities = ASSERT_OK(container_->with_database(
      [](storage::Database& db) { return storage::SyncActivityRepository::list_recent(db, 10); }));
  EXPECT_TRUE(activities.empty());
}

TEST_F(ConnectionCommands, NoAnswerCarriesASecret) {
  constexpr std::string_view kToken = "gho_TOKENTEXTnotforthepage0123456789";
  constexpr std::string_view kRefresh = "ghr_REFRESHTEXTnotforthepage987654";
  constexpr std::string_view kGoogleSecret = "GOCSPX-googleclientsecretvalue";
  constexpr std::string_view kDropboxSecret = "dropboxclientsecretvalue42";
  add_connection(kFirst, ProviderType::GitHub, true, "2026-01-01T00:00:00+00:00");
  add_connection(kSecond, ProviderType::GoogleDrive, false, "2026-02-01T00:00:00+00:00");
  ASSERT_OK(credentials_->store_secret(
      provider::kCredentialService, provider::github_credential_account(kFirst),
      fmt::format(R"({{"accessToken":"{}","refreshToken":"{}","tokenType":"Bearer","expiresAt":null,"scope":null}})",
                  kToken, kRefresh)));
  ASSERT_OK(credentials_->store_secret(provider::kCredentialService, fmt::format("gdrive_token_{}", kSecond), kToken));
  const auto sources = testing::config_sources({{"MARROWQUILL_GOOGLE_CLIENT_SECRET", std::string(kGoogleSecret)},
                                                {"MARROWQUILL_DROPBOX_CLIENT_SECRET", std::string(kDropboxSecret)}},
                                               folder_.path());

  json::Json listed = json::Json::array();
  for (const auto& connection : ASSERT_OK(list_storage_connections(*container_))) {
    listed.push_back(connection.to_json_value());
  }
  ASSERT_EQ(listed.size(), 2u);
  const std::pair<const char*, json::Json> answers[] = {
      {"list", listed},
      {"select", ASSERT_OK(select_github_repository(*container_, kFirst, "octo/context")).to_json_value()},
      {"statuses", get_provider_config_statuses(sources)},
      {"google start", initiate_google_drive_oauth(*container_, "http://127.0.0.1:1/callback", sources)},
      {"dropbox start", initiate_dropbox_oauth(*container_, "http://127.0.0.1:1/callback", sources)},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    const std::string text = answer.dump();
    for (const std::string_view secret : {kToken, kRefresh, kGoogleSecret, kDropboxSecret}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
}

}  // namespace
}  // namespace mq::service
