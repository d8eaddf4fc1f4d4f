CREATE TABLE _schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL);
CREATE TABLE tracked_contexts (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);
CREATE TABLE file_states (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    current_local_hash TEXT,
    base_hash TEXT,
    remote_version_id TEXT,
    last_sync_timestamp TEXT,
    updated_at TEXT NOT NULL, provider_metadata_json TEXT,
    UNIQUE(project_id, relative_path)
);
CREATE TABLE pending_changes (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    change_type TEXT NOT NULL,
    content_hash TEXT,
    detected_at TEXT NOT NULL,
    retry_count INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL
);
CREATE TABLE sync_activities (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT REFERENCES projects(id) ON DELETE SET NULL,
    status TEXT NOT NULL,
    summary TEXT NOT NULL,
    details_json TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE app_metadata (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
CREATE INDEX idx_tracked_contexts_project ON tracked_contexts(project_id);
CREATE INDEX idx_file_states_project ON file_states(project_id);
CREATE INDEX idx_pending_changes_project ON pending_changes(project_id);
CREATE INDEX idx_sync_activities_project ON sync_activities(project_id);
CREATE TABLE devices (
    id TEXT PRIMARY KEY NOT NULL,
    device_name TEXT NOT NULL,
    os_type TEXT NOT NULL,
    app_version TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_active_at TEXT NOT NULL
);
CREATE TABLE storage_connections (
    id TEXT PRIMARY KEY NOT NULL,
    provider_type TEXT NOT NULL,
    account_name TEXT,
    destination_path TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE shortcut_settings (
    id TEXT PRIMARY KEY NOT NULL,
    action_id TEXT UNIQUE NOT NULL,
    key_combination TEXT NOT NULL,
    scope TEXT NOT NULL DEFAULT 'app',
    is_enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE context_resources (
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
CREATE INDEX idx_devices_last_active ON devices(last_active_at);
CREATE INDEX idx_storage_connections_active ON storage_connections(is_active);
CREATE INDEX idx_shortcut_settings_action ON shortcut_settings(action_id);
CREATE INDEX idx_context_resources_project ON context_resources(project_id);
CREATE TABLE IF NOT EXISTS "projects" (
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
, remote_ingest_policy TEXT NOT NULL DEFAULT 'prompt_always');
CREATE TABLE reconciliation_decisions (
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
CREATE INDEX idx_reconciliation_decisions_project ON reconciliation_decisions(project_id);
