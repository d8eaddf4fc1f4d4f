/*
 * Holds the database schema as a list of SQL scripts, each a step on top of the ones before it.
 * Steps 1, 2 and 8 create the tables; the others add columns, rebuild projects or rewrite stored
 * values. builtin_migrations hands the list out as a view. A column's final form can thus be
 * spread over several scripts: local_path of projects is NOT NULL in step 1 and nullable from step
 * 4 on.
 */
#include "core/storage/schema_migrations.h"

#include <array>

namespace mq::storage {

namespace {

// Deleting a project cascades to its tracked contexts, file states and pending changes, but only
// sets project_id to NULL in sync_activities, so the log outlives the project. SQLite does this
// only on connections with foreign keys turned on. storage_connection_id has no REFERENCES clause,
// so the schema does not check that the connection exists. file_states allows one row per project
// and path; tracked_contexts and pending_changes allow several.
constexpr std::string_view kInitialSchema = R"sql(
CREATE TABLE IF NOT EXISTS _schema_migrations (
    version INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    applied_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY NOT NULL,
    canonical_identity TEXT,
    local_path TEXT NOT NULL,
    storage_connection_id TEXT,
    sync_policy TEXT NOT NULL DEFAULT 'manual',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS tracked_contexts (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS file_states (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    current_local_hash TEXT,
    base_hash TEXT,
    remote_version_id TEXT,
    last_sync_timestamp TEXT,
    updated_at TEXT NOT NULL,
    UNIQUE(project_id, relative_path)
);

CREATE TABLE IF NOT EXISTS pending_changes (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    change_type TEXT NOT NULL,
    content_hash TEXT,
    detected_at TEXT NOT NULL,
    retry_count INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_activities (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT REFERENCES projects(id) ON DELETE SET NULL,
    status TEXT NOT NULL,
    summary TEXT NOT NULL,
    details_json TEXT,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS app_metadata (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_tracked_contexts_project ON tracked_contexts(project_id);
CREATE INDEX IF NOT EXISTS idx_file_states_project ON file_states(project_id);
CREATE INDEX IF NOT EXISTS idx_pending_changes_project ON pending_changes(project_id);
CREATE INDEX IF NOT EXISTS idx_sync_activities_project ON sync_activities(project_id);
)sql";

// The UNIQUE on action_id is the conflict target of the shortcut upsert. Nothing in
// storage_connections limits how many rows have is_active 1; StorageConnectionRepository keeps
// that to at most one.
constexpr std::string_view kDomainEntities = R"sql(
CREATE TABLE IF NOT EXISTS devices (
    id TEXT PRIMARY KEY NOT NULL,
    device_name TEXT NOT NULL,
    os_type TEXT NOT NULL,
    app_version TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_active_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS storage_connections (
    id TEXT PRIMARY KEY NOT NULL,
    provider_type TEXT NOT NULL,
    account_name TEXT,
    destination_path TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS shortcut_settings (
    id TEXT PRIMARY KEY NOT NULL,
    action_id TEXT UNIQUE NOT NULL,
    key_combination TEXT NOT NULL,
    scope TEXT NOT NULL DEFAULT 'app',
    is_enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS context_resources (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    resource_type TEXT NOT NULL DEFAULT 'file',
    content_hash TEXT,
    size_bytes INTEGER,
    is_active INTEGER NOT NULL DEFAULT 1,
    metadata_json TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(project_id, relative_path)
);

CREATE INDEX IF NOT EXISTS idx_devices_last_active ON devices(last_active_at);
CREATE INDEX IF NOT EXISTS idx_storage_connections_active ON storage_connections(is_active);
CREATE INDEX IF NOT EXISTS idx_shortcut_settings_action ON shortcut_settings(action_id);
CREATE INDEX IF NOT EXISTS idx_context_resources_project ON context_resources(project_id);
)sql";

// SQLite adds a NOT NULL column only with a non-null default; with 1, projects already stored
// start with sync enabled, and their paused_until is NULL. ADD COLUMN has no IF NOT EXISTS, so a
// second run would fail on the duplicate column.
constexpr std::string_view kPauseControls = R"sql(
ALTER TABLE projects ADD COLUMN paused_until TEXT;
ALTER TABLE projects ADD COLUMN sync_enabled INTEGER NOT NULL DEFAULT 1;
)sql";

// Rebuilt rather than altered: SQLite cannot drop a NOT NULL constraint in place. The runner
// turns foreign keys off around this step so dropping the old table deletes no child row.
constexpr std::string_view kCloudWorkspaces = R"sql(
CREATE TABLE IF NOT EXISTS projects_new (
    id TEXT PRIMARY KEY NOT NULL,
    canonical_identity TEXT,
    local_path TEXT,
    storage_connection_id TEXT,
    sync_policy TEXT NOT NULL DEFAULT 'manual',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    paused_until TEXT,
    sync_enabled INTEGER NOT NULL DEFAULT 1,
    name TEXT
);

INSERT INTO projects_new (
    id, canonical_identity, local_path, storage_connection_id, sync_policy,
    created_at, updated_at, paused_until, sync_enabled, name
)
SELECT
    id, canonical_identity, local_path, storage_connection_id, sync_policy,
    created_at, updated_at, paused_until, sync_enabled, NULL
FROM projects;

DROP TABLE projects;
ALTER TABLE projects_new RENAME TO projects;
)sql";

// Nullable and without a default, so file states stored before this step hold NULL here.
constexpr std::string_view kProviderMetadata = R"sql(
ALTER TABLE file_states ADD COLUMN provider_metadata_json TEXT;
)sql";

// The default also fills the rows already present, so existing projects get prompt_always.
constexpr std::string_view kRemoteIngestPolicy = R"sql(
ALTER TABLE projects ADD COLUMN remote_ingest_policy TEXT NOT NULL DEFAULT 'prompt_always';
)sql";

// Changes data, not the schema. It resets every project set to apply_to_local, so running it again
// would also overwrite choices made since.
constexpr std::string_view kPromptAlwaysDefault = R"sql(
UPDATE projects SET remote_ingest_policy = 'prompt_always' WHERE remote_ingest_policy = 'apply_to_local' OR remote_ingest_policy IS NULL;
)sql";

// The upsert in ReconciliationDecisionRepository needs the UNIQUE pair as its conflict target. The
// rows go with their project, while storage_connection_id has no foreign key and may outlast its
// connection.
constexpr std::string_view kReconciliationDecisions = R"sql(
CREATE TABLE IF NOT EXISTS reconciliation_decisions (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    storage_connection_id TEXT,
    remote_destination TEXT,
    relative_path TEXT NOT NULL,
    decision_type TEXT NOT NULL,
    base_hash TEXT,
    local_hash TEXT,
    remote_hash TEXT,
    remote_version_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    UNIQUE(project_id, relative_path)
);

CREATE INDEX IF NOT EXISTS idx_reconciliation_decisions_project ON reconciliation_decisions(project_id);
)sql";

// Array order and version numbers agree, 1 to 8, and the order matters: step 4 copies paused_until
// and sync_enabled, which step 3 adds, and step 7 updates the column from step 6. Step 4 names the
// columns it carries over, so a column added to projects before it would be lost unless listed
// there too. Only step 4 sets the last argument; it is the step that needs foreign keys off.
constexpr std::array kMigrations{
    SchemaMigration{1, "0001_initial_schema", kInitialSchema},
    SchemaMigration{2, "0002_domain_entities_and_resources", kDomainEntities},
    SchemaMigration{3, "0003_sync_scheduler_and_pause_controls", kPauseControls},
    SchemaMigration{4, "0004_cloud_workspaces_and_metadata", kCloudWorkspaces, true},
    SchemaMigration{5, "0005_canonical_sync_state_and_metadata", kProviderMetadata},
    SchemaMigration{6, "0006_remote_ingest_policy", kRemoteIngestPolicy},
    SchemaMigration{7, "0007_remote_ingest_policy_prompt_always_default", kPromptAlwaysDefault},
    SchemaMigration{8, "0008_reconciliation_decisions", kReconciliationDecisions},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run and
// nothing is copied.
std::span<const SchemaMigration> builtin_migrations() {
  return kMigrations;
}

}  // namespace mq::storage
