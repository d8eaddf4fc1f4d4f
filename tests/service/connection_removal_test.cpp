/*
 * Checks that removing a storage connection deletes its database row together with the secret
 * belonging to its provider. Each test adds rows and secrets, calls one of the two removal
 * functions and then looks at what is left in both places. The credential store is an in-memory
 * fake shared with the container, so tests can read it and make it fail.
 */
#include "core/service/connection_removal.h"

#include <gtest/gtest.h>

#include "core/provider/keyring.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

using model::ProviderType;

class ConnectionRemoval : public ::testing::Test {
 protected:
  // The container is filled in here because create returns a result to unwrap; the members it uses
  // are already initialised by then.
  ConnectionRemoval() {
    container_.emplace(
        CoreServiceContainer::create({folder_.path() / "mq.db", util::new_uuid_v4()}, {credentials_, {}}).value());
  }

  // Adds the connection row and, unless account is null, a secret under that account name.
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

  bool has_secret(std::string_view account) const {
    return credentials_->peek(provider::kCredentialService, account).has_value();
  }

  // Declared first and so destroyed last: the folder outlives the container whose database lies in
  // it.
  testing::TempDir folder_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  std::optional<CoreServiceContainer> container_;
};

// The account is a provider prefix followed by the connection id, as in "github_token_" and "gh".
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

// The GitHub removal treats a missing row as success, the general one as an error; neither touches
// the other connection.
TEST_F(ConnectionRemoval, UnknownIdIsNotFoundForTheGeneralRemovalOnly) {
  add("gh", ProviderType::GitHub, "github_token_gh");
  EXPECT_ERROR(disconnect_storage_connection(*container_, "nope"), ErrorCode::NotFound,
               "Storage connection 'nope' not found");
  EXPECT_OK(disconnect_github(*container_, "nope"));
  EXPECT_EQ(ids(), std::vector<std::string>{"gh"});
  EXPECT_TRUE(has_secret("github_token_gh"));
}

// disconnect_github deletes the row whatever its provider, but leaves the Drive account's secret
// in place.
TEST_F(ConnectionRemoval, GitHubRemovalOfADriveIdKeepsTheDriveSecret) {
  add("gd", ProviderType::GoogleDrive, "gdrive_token_gd");
  ASSERT_OK(disconnect_github(*container_, "gd"));
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(has_secret("gdrive_token_gd"));
}

TEST_F(ConnectionRemoval, SecretServiceDownStillRemovesTheRow) {
  add("gh", ProviderType::GitHub, "github_token_gh");
  // Set only after add, which needs a working store to save the secret. The failure must not keep
  // the row from being deleted.
  credentials_->set_failure(AppError(ErrorCode::SecurityViolation, "Secret Service unavailable"));
  EXPECT_OK(disconnect_storage_connection(*container_, "gh"));
  EXPECT_TRUE(ids().empty());
}

}  // namespace
}  // namespace mq::service
