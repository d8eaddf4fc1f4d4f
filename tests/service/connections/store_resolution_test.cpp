/*
 * Checks how a stored connection becomes a store object and which connection a project ends up
 * using. The factory test reads a connection row and compares its fields with what a recording
 * store received. The resolution tests run a table of cases through resolve_project_provider and
 * check the returned project, the saved row and the store together, because resolving can rebind
 * the project to the active connection. Connections and projects are inserted straight into the
 * database, so each test decides which rows exist before it resolves anything.
 */
#include "core/service/connections/store_resolution.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/provider/icloud_drive/store.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

using provider::ICloudDriveProvider;

// A store that only remembers what the factory handed it.
class RecordingStore final : public provider::StorageProvider {
 public:
  // The parameter hides the member of the same name, so the initializer moves from the parameter
  // into the member.
  explicit RecordingStore(provider::StoreArguments arguments) : arguments(std::move(arguments)) {}
  // The overrides answer with empty successes, so a call to one of them cannot be the cause of a
  // failing test.
  provider::ProviderCapabilities capabilities() const override { return {}; }
  VoidResult connect() override { return {}; }
  VoidResult disconnect() override { return {}; }
  Result<provider::ConnectionHealth> health_check() override { return provider::ConnectionHealth{}; }
  Result<std::optional<model::CloudManifest>> read_manifest(std::string_view) override { return std::nullopt; }
  VoidResult write_manifest(std::string_view, const model::CloudManifest&) override { return {}; }
  Result<std::string> read_resource(std::string_view, std::string_view) override { return std::string(); }
  Result<provider::PushOutcome> push_changes(std::string_view, const std::vector<provider::RemoteChange>&) override {
    return provider::PushOutcome{};
  }
  VoidResult delete_resources(std::string_view, const std::vector<std::string>&) override { return {}; }

  // Public so that a test can cast the built store back to this type and read the fields directly.
  provider::StoreArguments arguments;
};

class StoreResolution : public ::testing::Test {
 protected:
  // parts() runs here before the object is complete. It may use credentials_ because that member
  // is declared above container_; moving it below would hand over an uninitialised pointer.
  StoreResolution()
      : container_(
            CoreServiceContainer::create({dir_.path() / "marrowquill.db", util::new_uuid_v4()}, parts()).value()) {}

  // Only GitHub has a constructor, so an unregistered type can be shown to fail.
  CoreServiceParts parts() {
    // Passes on the fixture's own credential store, which lets a test compare pointers to see that
    // the factory forwards the same object.
    CoreServiceParts parts{credentials_, {}};
    parts.store_constructors.github = [](provider::GitHubClient, provider::StoreArguments arguments) {
      return std::make_unique<RecordingStore>(std::move(arguments));
    };
    return parts;
  }

  void add_connection(const std::string& id, model::ProviderType type, bool active,
                      std::optional<std::string> destination) {
    ASSERT_OK(container_.with_database(
        [&](storage::Database& db) { return testing::insert_connection_row(db, id, type, active, destination); }));
  }
  // An empty connection_id leaves the project unbound, and an id without a row is accepted as
  // well, which the deleted cases need. The local path is recorded, but its folder is not created.
  void add_project(const std::string& id, std::optional<std::string> connection_id) {
    model::Project project;
    project.id = id;
    project.local_path = (dir_.path() / id).string();
    project.storage_connection_id = std::move(connection_id);
    // Lies in the past, so a rebind that stamps the current time gives a strictly later
    // updated_at.
    project.created_at = project.updated_at = util::parse_rfc3339("2026-01-01T00:00:00Z").value();
    ASSERT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::ProjectRepository::insert(db, project); }));
  }
  model::Project stored_project(const std::string& id) {
    // The lambda names its return type because MQ_TRY can leave early with an error. A missing row
    // becomes a not-found error, which value() then refuses to unwrap.
    return container_
        .with_database([&](storage::Database& db) -> Result<model::Project> {
          auto found = MQ_TRY(storage::ProjectRepository::find_by_id(db, id));
          return model::project_or_not_found(std::move(found), id);
        })
        .value();
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  CoreServiceContainer container_;
  // These are merely ids; a connection or project row exists once a test adds it.
  const std::string project_ = util::new_uuid_v4();
  const std::string active_ = util::new_uuid_v4();
  const std::string inactive_ = util::new_uuid_v4();
};

TEST_F(StoreResolution, FactoryBuildsEachTypeWithTheConnectionsFields) {
  add_connection(active_, model::ProviderType::GitHub, true, "owner/repo");
  auto built = ASSERT_OK(create_storage_provider(container_, active_));
  // The pointer cast gives null for any other store type, and the next check stops the test before
  // that is dereferenced.
  const auto* store = dynamic_cast<RecordingStore*>(built.get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->arguments.connection_id, active_);
  EXPECT_EQ(store->arguments.destination_path, "owner/repo");
  EXPECT_EQ(store->arguments.account_name, "account");
  EXPECT_EQ(store->arguments.credentials, credentials_);

  const std::string missing = util::new_uuid_v4();
  EXPECT_ERROR(create_storage_provider(container_, missing), ErrorCode::NotFound,
               fmt::format("Storage connection '{}' not found", missing));

  // This row exists, but no constructor is registered for its type, so the error must differ from
  // the not-found error of a missing row.
  add_connection(inactive_, model::ProviderType::Dropbox, false, std::nullopt);
  EXPECT_ERROR_CODE(create_storage_provider(container_, inactive_), ErrorCode::InternalError);
}

TEST_F(StoreResolution, ICloudConnectionsGetTheDefaultOrTheirOwnRoot) {
  // Neither connection needs a registered constructor, although parts() fills in GitHub alone. The
  // second one is inactive and still gets its store: the factory goes by id, not by the active
  // flag.
  add_connection(active_, model::ProviderType::ICloudDrive, true, std::nullopt);
  add_connection(inactive_, model::ProviderType::ICloudDrive, false, dir_.path().string());
  auto by_default = ASSERT_OK(create_storage_provider(container_, active_));
  EXPECT_EQ(dynamic_cast<ICloudDriveProvider&>(*by_default).availability(), provider::ICloudAvailability::Unsupported);
  auto own = ASSERT_OK(create_storage_provider(container_, inactive_));
  // A reference cast throws on the wrong type, so these lines check the store type too.
  EXPECT_EQ(dynamic_cast<ICloudDriveProvider&>(*own).container_root(), dir_.path());
  EXPECT_EQ(dynamic_cast<ICloudDriveProvider&>(*own).availability(), provider::ICloudAvailability::Available);
}

// Where the project's connection id points before resolving: nowhere, at the active row, at an
// inactive row, or at an id that has no row.
enum class Bound { Nothing, Active, Inactive, Deleted };
struct ResolutionCase {
  const char* name;
  Bound bound;
  // Says whether the row for active_ exists. For Bound::Active that is the project's own
  // connection, so it must be true there.
  bool another_active;
  enum { Own, TheActive, Validation, NotFound } expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResolutionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ResolutionCase& row, std::ostream* os) {
  *os << row.name;
}

// StoreResolution already derives from Test, so the parameter comes in through the interface;
// TestWithParam would add a second Test base.
class ResolveProjectProvider : public StoreResolution, public ::testing::WithParamInterface<ResolutionCase> {};

// An active connection wins over whatever the project names. With none active, the project keeps
// its own connection if that still exists; otherwise the call fails.
TEST_P(ResolveProjectProvider, FollowsTheActiveConnection) {
  const auto& row = GetParam();
  const std::string deleted = util::new_uuid_v4();
  if (row.another_active) add_connection(active_, model::ProviderType::GitHub, true, std::nullopt);
  if (row.bound == Bound::Inactive) add_connection(inactive_, model::ProviderType::GitHub, false, std::nullopt);
  // Stops a table row that contradicts itself: the project would name active_ although that row
  // was never inserted.
  if (row.bound == Bound::Active && !row.another_active) FAIL() << "bad row";
  const std::optional<std::string> own = row.bound == Bound::Nothing    ? std::nullopt
                                         : row.bound == Bound::Active   ? std::optional(active_)
                                         : row.bound == Bound::Inactive ? std::optional(inactive_)
                                                                        : std::optional(deleted);
  add_project(project_, own);
  const auto before = stored_project(project_);

  auto resolved = resolve_project_provider(container_, project_);
  switch (row.expected) {
    case ResolutionCase::Validation:
      EXPECT_ERROR(std::move(resolved), ErrorCode::ValidationError,
                   "No storage provider configured for this project. Please configure a storage provider first.");
      return;
    case ResolutionCase::NotFound:
      EXPECT_ERROR(std::move(resolved), ErrorCode::NotFound, fmt::format("Storage connection '{}' not found", deleted));
      return;
    case ResolutionCase::Own: {
      ASSERT_TRUE(resolved.has_value()) << resolved.error().to_debug_text();
      // Compares whole projects, so a project that keeps its connection must not even get a new
      // updated_at.
      EXPECT_EQ(resolved->first, before);
      EXPECT_EQ(stored_project(project_), before);  // nothing written
      // own has a value here, since the table expects Own just for projects bound to an active or
      // inactive row.
      EXPECT_EQ(dynamic_cast<RecordingStore&>(*resolved->second).arguments.connection_id, *own);
      return;
    }
    case ResolutionCase::TheActive: {
      ASSERT_TRUE(resolved.has_value()) << resolved.error().to_debug_text();
      // The new binding must appear in the returned project and in the database, or the next
      // resolve would start from the old id again.
      EXPECT_EQ(resolved->first.storage_connection_id, active_);
      EXPECT_GT(resolved->first.updated_at, before.updated_at);
      EXPECT_EQ(stored_project(project_).storage_connection_id, active_);
      EXPECT_EQ(dynamic_cast<RecordingStore&>(*resolved->second).arguments.connection_id, active_);
      return;
    }
  }
}

// Four bindings with and without an active connection make eight combinations; the table leaves
// out the contradictory one. A deleted id with nothing active gives NotFound, not Validation,
// because the project does name a connection.
const ResolutionCase kResolutionCases[] = {
    {"no_connection_nothing_active", Bound::Nothing, false, ResolutionCase::Validation},
    {"no_connection_moves_to_active", Bound::Nothing, true, ResolutionCase::TheActive},
    {"inactive_moves_to_active", Bound::Inactive, true, ResolutionCase::TheActive},
    {"inactive_kept_when_nothing_active", Bound::Inactive, false, ResolutionCase::Own},
    {"deleted_moves_to_active", Bound::Deleted, true, ResolutionCase::TheActive},
    {"deleted_with_nothing_active_is_not_found", Bound::Deleted, false, ResolutionCase::NotFound},
    {"bound_to_active_unchanged", Bound::Active, true, ResolutionCase::Own},
};
// GoogleTest requires these names to be unique and made of letters, digits and underscores, so a
// new table row must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveProjectProvider, ::testing::ValuesIn(kResolutionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// project_ holds an id, but no row was inserted for it, so the lookup fails before connections
// matter.
TEST_F(StoreResolution, AnUnknownProjectIsNotFound) {
  EXPECT_ERROR(resolve_project_provider(container_, project_), ErrorCode::NotFound,
               fmt::format("Project not found with ID '{}'", project_));
}

}  // namespace
}  // namespace mq::service
