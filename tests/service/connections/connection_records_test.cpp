#include "core/service/connections/connection_records.h"

#include <gtest/gtest.h>

#include "core/storage/repository/storage_connection_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/lock_probing_credential_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

using model::ProviderType;

TEST(NewStorageConnection, TrimsTextsAndStartsActive) {
  const auto blank = new_storage_connection(ProviderType::Dropbox, "   ", " /Apps/x ");
  EXPECT_EQ(blank.account_name, "");
  EXPECT_EQ(blank.destination_path, "/Apps/x");
  EXPECT_TRUE(blank.is_active);
  EXPECT_EQ(blank.created_at, blank.updated_at);
  const auto none = new_storage_connection(ProviderType::GitHub, std::nullopt, std::nullopt);
  EXPECT_EQ(none.account_name, std::nullopt);
  EXPECT_NE(none.id, blank.id);
}

TEST(CredentialAccountName, UsesThePrefixOfEachType) {
  EXPECT_EQ(credential_account_name(ProviderType::GitHub, "i"), "github_token_i");
  EXPECT_EQ(credential_account_name(ProviderType::GoogleDrive, "i"), "gdrive_token_i");
  EXPECT_EQ(credential_account_name(ProviderType::ICloudDrive, "i"), "icloud_i");
  EXPECT_EQ(credential_account_name(ProviderType::Dropbox, "i"), "dropbox_token_i");
}

class RemoveOtherConnections : public ::testing::Test {
 protected:
  RemoveOtherConnections()
      : container_(
            CoreServiceContainer::create({dir_.path() / "marrowquill.db", util::new_uuid_v4()}, {credentials_, {}})
                .value()) {}

  model::StorageConnection save(ProviderType type) {
    auto connection = new_storage_connection(type, "account", std::nullopt);
    EXPECT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::StorageConnectionRepository::create(db, connection); }));
    EXPECT_OK(credentials_->store_secret(provider::kCredentialService, credential_account_name(type, connection.id),
                                         "secret"));
    return connection;
  }
  std::vector<std::string> remaining_ids() {
    std::vector<std::string> ids;
    const auto connections = container_.with_database(
        [](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); });
    for (const auto& connection : connections.value()) ids.push_back(connection.id);
    return ids;
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  CoreServiceContainer container_;
};

TEST_F(RemoveOtherConnections, KeepingGoogleDriveLeavesOtherTypesAlone) {
  const auto github = save(ProviderType::GitHub);
  const auto old_drive = save(ProviderType::GoogleDrive);
  const auto dropbox = save(ProviderType::Dropbox);
  const auto kept = save(ProviderType::GoogleDrive);
  ASSERT_OK(credentials_->store_secret(provider::kCredentialService, provider::kLegacyGitHubAccount, "legacy"));

  ASSERT_OK(remove_other_connections(container_, ProviderType::GoogleDrive, kept.id));
  EXPECT_EQ(remaining_ids(), (std::vector<std::string>{github.id, dropbox.id, kept.id}));
  EXPECT_EQ(credentials_->peek(provider::kCredentialService, "gdrive_token_" + old_drive.id), std::nullopt);
  EXPECT_TRUE(credentials_->peek(provider::kCredentialService, "gdrive_token_" + kept.id));
  EXPECT_TRUE(credentials_->peek(provider::kCredentialService, provider::kLegacyGitHubAccount));
}

TEST_F(RemoveOtherConnections, KeepingGitHubAlsoDropsTheLegacySecretAndIgnoresStoreFailures) {
  const auto old_github = save(ProviderType::GitHub);
  const auto kept = save(ProviderType::GitHub);
  ASSERT_OK(credentials_->store_secret(provider::kCredentialService, provider::kLegacyGitHubAccount, "legacy"));
  ASSERT_OK(remove_other_connections(container_, ProviderType::GitHub, kept.id));
  EXPECT_EQ(remaining_ids(), (std::vector<std::string>{kept.id}));
  EXPECT_EQ(credentials_->peek(provider::kCredentialService, provider::kLegacyGitHubAccount), std::nullopt);
  EXPECT_EQ(credentials_->peek(provider::kCredentialService, "github_token_" + old_github.id), std::nullopt);

  const auto another = save(ProviderType::GitHub);
  credentials_->set_failure(AppError(ErrorCode::SecurityViolation, "keyring down"));
  ASSERT_OK(remove_other_connections(container_, ProviderType::GitHub, kept.id));
  EXPECT_EQ(remaining_ids(), (std::vector<std::string>{kept.id}));
  (void)another;
}

TEST(RemoveOtherConnectionsLocking, SecretsAreDeletedWhileTheDatabaseStaysFree) {
  testing::TempDir dir;
  testing::ProbedContainer probed(dir.path() / "marrowquill.db");
  auto& container = probed.container();
  auto* secrets = &probed.secrets();
  const auto* probing = &probed.probe();
  std::vector<model::StorageConnection> saved;
  for (int i = 0; i < 3; ++i) {
    saved.push_back(new_storage_connection(ProviderType::GitHub, "account", std::nullopt));
    ASSERT_OK(container.with_database(
        [&](storage::Database& db) { return storage::StorageConnectionRepository::create(db, saved.back()); }));
    ASSERT_OK(secrets->store_secret(provider::kCredentialService,
                                    credential_account_name(ProviderType::GitHub, saved.back().id), "secret"));
  }
  ASSERT_OK(secrets->store_secret(provider::kCredentialService, provider::kLegacyGitHubAccount, "legacy"));

  ASSERT_OK(remove_other_connections(container, ProviderType::GitHub, saved.back().id));
  EXPECT_EQ(probing->calls(), 3);  // two connections' secrets and the legacy one
  EXPECT_EQ(probing->calls_under_lock(), 0);
  EXPECT_EQ(secrets->size(), 1u);
  const auto remaining =
      container.with_database([](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); })
          .value();
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining.front().id, saved.back().id);
}

}  // namespace
}  // namespace mq::service
