#include "core/service/connections/connection_removal.h"

#include <gtest/gtest.h>

#include "core/provider/keyring.h"
#include "core/service/connections/connection_records.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/captured_console.h"
#include "support/connection_rows.h"
#include "support/lock_probing_credential_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

using model::ProviderType;

class ConnectionRemoval : public ::testing::Test {
 protected:
  ConnectionRemoval() {
    container_.emplace(
        CoreServiceContainer::create({folder_.path() / "mq.db", util::new_uuid_v4()}, {credentials_, {}}).value());
  }

  void add(const std::string& id, ProviderType type, const char* account) {
    ASSERT_OK(container_->with_database(
        [&](storage::Database& db) { return testing::insert_connection_row(db, id, type, true, std::nullopt); }));
    if (account) ASSERT_OK(credentials_->store_secret(provider::kCredentialService, account, "secret"));
  }

  std::vector<std::string> ids() {
    const auto connections =
        container_
            ->with_database([](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); })
            .value();
    std::vector<std::string> out;
    for (const auto& connection : connections) out.push_back(connection.id);
    return out;
  }

  std::string add_project(const std::string& connection_id) {
    return container_
        ->with_database([&](storage::Database& db) { return testing::insert_project_on_connection(db, connection_id); })
        .value();
  }

  std::optional<std::string> connection_of(const std::string& project_id) {
    return container_
        ->with_database([&](storage::Database& db) { return testing::project_connection_id(db, project_id); })
        .value();
  }

  bool has_secret(std::string_view account) const {
    return credentials_->peek(provider::kCredentialService, account).has_value();
  }

  testing::TempDir folder_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  std::optional<CoreServiceContainer> container_;
};

TEST_F(ConnectionRemoval, EachProviderLosesItsRowAndOwnSecret) {
  add("gh", ProviderType::GitHub, "github_token_gh");
  add("gd", ProviderType::GoogleDrive, "gdrive_token_gd");
  add("db", ProviderType::Dropbox, "dropbox_token_db");
  add("ic", ProviderType::ICloudDrive, "icloud_ic");
  for (const char* id : {"gh", "gd", "db", "ic"}) ASSERT_OK(disconnect_storage_connection(*container_, id));
  EXPECT_TRUE(ids().empty());
  EXPECT_FALSE(has_secret("github_token_gh"));
  EXPECT_FALSE(has_secret("gdrive_token_gd"));
  EXPECT_FALSE(has_secret("dropbox_token_db"));
  // iCloud Drive keeps no secret, so the store is never asked about one.
  EXPECT_TRUE(has_secret("icloud_ic"));
}

TEST_F(ConnectionRemoval, UnknownIdIsNotFoundForTheGeneralRemovalOnly) {
  add("gh", ProviderType::GitHub, "github_token_gh");
  EXPECT_ERROR(disconnect_storage_connection(*container_, "nope"), ErrorCode::NotFound,
               "Storage connection 'nope' not found");
  EXPECT_OK(disconnect_github(*container_, "nope"));
  EXPECT_EQ(ids(), std::vector<std::string>{"gh"});
  EXPECT_TRUE(has_secret("github_token_gh"));
}

TEST_F(ConnectionRemoval, GitHubRemovalOfADriveIdKeepsTheDriveSecret) {
  add("gd", ProviderType::GoogleDrive, "gdrive_token_gd");
  ASSERT_OK(disconnect_github(*container_, "gd"));
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(has_secret("gdrive_token_gd"));
}

TEST_F(ConnectionRemoval, SecretServiceDownStillRemovesTheRow) {
  add("gh", ProviderType::GitHub, "github_token_gh");
  credentials_->set_failure(AppError(ErrorCode::SecurityViolation, "Secret Service unavailable"));
  EXPECT_OK(disconnect_storage_connection(*container_, "gh"));
  EXPECT_TRUE(ids().empty());
}

TEST_F(ConnectionRemoval, EachMemberRemovesTheRowAndOnlyItsOwnKindOfSecret) {
  struct Case {
    const char* name;
    VoidResult (*remove)(CoreServiceContainer&, std::string_view);
    std::optional<ProviderType> secret_kind;
  };
  const Case cases[] = {
      {"GitHub", &disconnect_github, ProviderType::GitHub},
      {"Google Drive", &disconnect_google_drive, ProviderType::GoogleDrive},
      {"Dropbox", &disconnect_dropbox, ProviderType::Dropbox},
      {"iCloud Drive (keeps no secret)", &disconnect_icloud_drive, std::nullopt},
  };
  const ProviderType kinds[] = {ProviderType::GitHub, ProviderType::GoogleDrive, ProviderType::Dropbox,
                                ProviderType::ICloudDrive};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A Dropbox row, with a secret under every account name its id makes: the members do not
    // look at the row's type.
    const std::string id = util::new_uuid_v4();
    add(id, ProviderType::Dropbox, nullptr);
    for (const auto kind : kinds) {
      ASSERT_OK(credentials_->store_secret(provider::kCredentialService, credential_account_name(kind, id), "s"));
    }
    ASSERT_OK(row.remove(*container_, id));
    EXPECT_TRUE(ids().empty());
    for (const auto kind : kinds) {
      EXPECT_EQ(has_secret(credential_account_name(kind, id)), row.secret_kind != kind) << model::to_string(kind);
    }
  }
}

TEST_F(ConnectionRemoval, RemovingTheActiveConnectionMakesNoOtherActiveAndLeavesProjectsNamingIt) {
  const std::string active = util::new_uuid_v4();
  const std::string other = util::new_uuid_v4();
  ASSERT_OK(container_->with_database([&](storage::Database& db) -> VoidResult {
    MQ_TRY_VOID(testing::insert_connection_row(db, other, ProviderType::GitHub, false, std::nullopt));
    return testing::insert_connection_row(db, active, ProviderType::GitHub, true, std::nullopt);
  }));
  const auto project = add_project(active);

  ASSERT_OK(disconnect_storage_connection(*container_, active));
  EXPECT_EQ(ids(), std::vector<std::string>{other});
  const auto still_active = ASSERT_OK(container_->with_database(
      [](storage::Database& db) { return storage::StorageConnectionRepository::find_active(db); }));
  EXPECT_TRUE(still_active.empty());
  EXPECT_EQ(connection_of(project), active);
}

TEST_F(ConnectionRemoval, ASecretThatCannotBeDeletedIsLoggedByConnectionNotBySecret) {
  testing::CapturedConsole& console = testing::process_log_console();
  const std::string id = util::new_uuid_v4();
  add(id, ProviderType::GitHub, nullptr);
  ASSERT_OK(credentials_->store_secret(provider::kCredentialService, provider::github_credential_account(id),
                                       "ghp_thesecretitself000000000000000000"));
  credentials_->set_failure(AppError(ErrorCode::SecurityViolation, "Secret Service unavailable"));

  ASSERT_OK(disconnect_github(*container_, id));
  EXPECT_TRUE(ids().empty());
  const std::string logged = console.text();
  EXPECT_NE(logged.find(id), std::string::npos) << logged;
  EXPECT_EQ(logged.find("thesecretitself"), std::string::npos) << logged;
}

TEST(ConnectionRemovalLocking, TheSecretIsDeletedWhileTheDatabaseStaysFree) {
  testing::TempDir folder;
  testing::ProbedContainer probed(folder.path() / "mq.db");
  auto& container = probed.container();
  const auto* probing = &probed.probe();
  ASSERT_OK(container.with_database([](storage::Database& db) {
    return testing::insert_connection_row(db, "gd", ProviderType::GoogleDrive, true, {});
  }));

  ASSERT_OK(disconnect_storage_connection(container, "gd"));
  EXPECT_EQ(probing->calls(), 1);
  EXPECT_EQ(probing->calls_under_lock(), 0);
}

}  // namespace
}  // namespace mq::service
