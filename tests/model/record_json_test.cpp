// The exact compact JSON of every record the page, the events and the stored settings rely on.
#include <gtest/gtest.h>

#include <functional>

#include "core/model/cloud_manifest.h"
#include "core/model/project.h"
#include "core/model/restore_strategy.h"
#include "core/model/shortcut_setting.h"
#include "core/model/storage_connection.h"
#include "core/model/user_settings.h"

namespace mq::model {
namespace {

util::Timestamp at(std::string_view text) {
  return util::parse_rfc3339(text).value();
}

constexpr const char* kId = "6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51";
constexpr const char* kConnectionId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

Project bare_project() {
  Project project;
  project.id = kId;
  project.sync_policy = SyncPolicy::manual();
  project.sync_enabled = false;
  project.created_at = at("2025-03-01T10:15:30Z");
  project.updated_at = at("2025-03-01T10:15:30.250Z");
  return project;
}

Project full_project() {
  Project project = bare_project();
  project.name = "Tool \"α\"";
  project.canonical_identity = "github.com/acme/tool";
  project.local_path = "/home/user/work/tool";
  project.storage_connection_id = kConnectionId;
  project.sync_policy = SyncPolicy::interval(300);
  project.sync_enabled = true;
  project.paused_until = at("2025-03-02T00:00:00.000001+01:00");
  project.remote_ingest_policy = RemoteIngestPolicy::AppPreviewOnly;
  return project;
}

StorageConnection bare_connection() {
  StorageConnection connection;
  connection.id = kConnectionId;
  connection.provider_type = ProviderType::GoogleDrive;
  connection.is_active = false;
  connection.created_at = at("2025-01-01T00:00:00Z");
  connection.updated_at = at("2025-01-02T00:00:00Z");
  return connection;
}

StorageConnection full_connection() {
  StorageConnection connection = bare_connection();
  connection.provider_type = ProviderType::Dropbox;
  connection.account_name = "ada@example.org";
  connection.destination_path = "Marrowquill";
  connection.is_active = true;
  return connection;
}

ShortcutSetting bare_shortcut() {
  ShortcutSetting setting;
  setting.id = kId;
  setting.action_id = "file.save";
  setting.name = "Save Active Context File";
  setting.description = "Saves active file with atomic write";
  setting.scope = ShortcutScope::App;
  setting.supported_scopes = {ShortcutScope::App};
  setting.registration_status = ShortcutRegistrationStatus::NotRegistered;
  setting.updated_at = at("2025-03-01T10:15:30Z");
  return setting;
}

ShortcutSetting full_shortcut() {
  ShortcutSetting setting = bare_shortcut();
  setting.action_id = "sync.now";
  setting.key_combination = "CommandOrControl+Shift+S";
  setting.default_key = "CommandOrControl+Shift+S";
  setting.scope = ShortcutScope::Global;
  setting.supported_scopes = {ShortcutScope::App, ShortcutScope::Global};
  setting.is_enabled = true;
  setting.is_destructive = true;
  setting.registration_status = ShortcutRegistrationStatus::Failed;
  setting.registration_error = "already grabbed";
  return setting;
}

UserSettings custom_settings() {
  UserSettings settings;
  settings.minimize_to_tray_on_close = false;
  settings.notifications_enabled = true;
  settings.notify_on_conflict = false;
  settings.notify_on_auth_expiry = true;
  settings.notify_on_project_discovery = false;
  settings.auto_start_on_login = true;
  settings.automatic_updates_enabled = true;
  settings.updated_at = at("2025-03-01T10:15:30.123456789Z");
  return settings;
}

constexpr const char* kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

ManifestResource bare_resource() {
  return ManifestResource{"AGENTS.md", ContextResourceType::file(), kHash, 12, at("2025-02-28T08:00:00Z"), std::nullopt,
                          std::nullopt};
}

ManifestResource full_resource() {
  ManifestResource resource = bare_resource();
  resource.resource_type = ContextResourceType::custom("Team Notes");
  resource.metadata = json::Json::parse(R"({"b":[1,true],"a":null})");
  return resource;
}

CloudManifest bare_manifest() {
  CloudManifest manifest;
  manifest.schema_version = 1;
  manifest.project_identity = "acme/tool";
  manifest.created_at = at("2025-03-01T10:15:30Z");
  manifest.updated_at = at("2025-03-01T10:15:31Z");
  manifest.last_device_id = kId;
  return manifest;
}

CloudManifest full_manifest() {
  CloudManifest manifest = bare_manifest();
  manifest.project_name = "Tool";
  manifest.tracked_resources = {bare_resource(), full_resource()};
  manifest.metadata = std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}};
  return manifest;
}

ProviderMetadata full_provider_metadata() {
  ProviderMetadata metadata;
  metadata.provider_type = "google_drive";
  metadata.remote_version_id = "v7";
  metadata.remote_etag = "\"etag\"";
  metadata.remote_node_id = "node-1";
  metadata.custom = {{"rev", "9"}};
  return metadata;
}

TEST(RecordJsonTest, GoldenCompactForms) {
  struct Row {
    const char* name;
    std::function<json::Json()> write;
    const char* json;
  };
  const Row rows[] = {
      {"project without optionals", [] { return bare_project().to_json_value(); },
       R"({"id":"6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51","canonicalIdentity":null,"localPath":null,)"
       R"("storageConnectionId":null,"syncPolicy":{"type":"manual"},"syncEnabled":false,"pausedUntil":null,)"
       R"("remoteIngestPolicy":"prompt_always","createdAt":"2025-03-01T10:15:30Z",)"
       R"("updatedAt":"2025-03-01T10:15:30.250Z"})"},
      {"project with every optional", [] { return full_project().to_json_value(); },
       R"({"id":"6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51","name":"Tool \"α\"",)"
       R"("canonicalIdentity":"github.com/acme/tool","localPath":"/home/user/work/tool",)"
       R"("storageConnectionId":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
       R"("syncPolicy":{"type":"interval","seconds":300},"syncEnabled":true,)"
       R"("pausedUntil":"2025-03-01T23:00:00.000001Z","remoteIngestPolicy":"app_preview_only",)"
       R"("createdAt":"2025-03-01T10:15:30Z","updatedAt":"2025-03-01T10:15:30.250Z"})"},
      {"storage connection without optionals", [] { return bare_connection().to_json_value(); },
       R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","providerType":"google_drive","accountName":null,)"
       R"("destinationPath":null,"isActive":false,"createdAt":"2025-01-01T00:00:00Z",)"
       R"("updatedAt":"2025-01-02T00:00:00Z"})"},
      {"storage connection with every optional", [] { return full_connection().to_json_value(); },
       R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","providerType":"dropbox",)"
       R"("accountName":"ada@example.org","destinationPath":"Marrowquill","isActive":true,)"
       R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-02T00:00:00Z"})"},
      // A folder of this computer has no account: it is named so whatever a row stored (older
      // rows stored "Apple iCloud Drive").
      {"local-folder connection",
       [] {
         StorageConnection folder = full_connection();
         folder.provider_type = ProviderType::ICloudDrive;
         folder.account_name = "Apple iCloud Drive";
         folder.destination_path = "/mnt/share/store";
         return folder.to_json_value();
       },
       R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","providerType":"icloud_drive",)"
       R"("accountName":"Local folder","destinationPath":"/mnt/share/store","isActive":true,)"
       R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-02T00:00:00Z"})"},
      {"user settings", [] { return custom_settings().to_json_value(); },
       R"({"minimizeToTrayOnClose":false,"notificationsEnabled":true,"notifyOnConflict":false,)"
       R"("notifyOnAuthExpiry":true,"notifyOnProjectDiscovery":false,"autoStartOnLogin":true,)"
       R"("automaticUpdatesEnabled":true,"updatedAt":"2025-03-01T10:15:30.123456789Z"})"},
      {"shortcut setting without optionals", [] { return bare_shortcut().to_json_value(); },
       R"({"id":"6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51","actionId":"file.save","name":"Save Active Context File",)"
       R"("description":"Saves active file with atomic write","keyCombination":null,"defaultKey":null,)"
       R"("scope":"app","supportedScopes":["app"],"isEnabled":false,"isDestructive":false,)"
       R"("registrationStatus":"not_registered","registrationError":null,"updatedAt":"2025-03-01T10:15:30Z"})"},
      {"shortcut setting with every optional", [] { return full_shortcut().to_json_value(); },
       R"({"id":"6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51","actionId":"sync.now","name":"Save Active Context File",)"
       R"("description":"Saves active file with atomic write","keyCombination":"CommandOrControl+Shift+S",)"
       R"("defaultKey":"CommandOrControl+Shift+S","scope":"global","supportedScopes":["app","global"],)"
       R"("isEnabled":true,"isDestructive":true,"registrationStatus":"failed",)"
       R"("registrationError":"already grabbed","updatedAt":"2025-03-01T10:15:30Z"})"},
      {"manifest without optionals", [] { return bare_manifest().to_json_value(); },
       R"({"schemaVersion":1,"projectIdentity":"acme/tool","createdAt":"2025-03-01T10:15:30Z",)"
       R"("updatedAt":"2025-03-01T10:15:31Z","lastDeviceId":"6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51",)"
       R"("trackedResources":[]})"},
      {"manifest with every optional", [] { return full_manifest().to_json_value(); },
       R"({"schemaVersion":1,"projectIdentity":"acme/tool","projectName":"Tool","createdAt":"2025-03-01T10:15:30Z",)"
       R"("updatedAt":"2025-03-01T10:15:31Z","lastDeviceId":"6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51",)"
       R"("trackedResources":[{"relativePath":"AGENTS.md","resourceType":"file",)"
       R"("hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","sizeBytes":12,)"
       R"("modifiedAt":"2025-02-28T08:00:00Z"},{"relativePath":"AGENTS.md","resourceType":{"custom":"Team Notes"},)"
       R"("hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","sizeBytes":12,)"
       R"("modifiedAt":"2025-02-28T08:00:00Z","metadata":{"b":[1,true],"a":null}}],"metadata":{"a":"2","z":"1"}})"},
      {"manifest resource without metadata", [] { return bare_resource().to_json_value(); },
       R"({"relativePath":"AGENTS.md","resourceType":"file",)"
       R"("hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","sizeBytes":12,)"
       R"("modifiedAt":"2025-02-28T08:00:00Z"})"},
      {"provider metadata with nothing set", [] { return ProviderMetadata{}.to_json_value(); }, "{}"},
      {"provider metadata with every field", [] { return full_provider_metadata().to_json_value(); },
       R"({"providerType":"google_drive","remoteVersionId":"v7","remoteEtag":"\"etag\"","remoteNodeId":"node-1",)"
       R"("custom":{"rev":"9"}})"},
      {"resource types",
       [] {
         using Kind = ContextResourceType::Kind;
         json::Json all = json::Json::array();
         for (auto kind : {Kind::File, Kind::Rule, Kind::Prompt, Kind::Skill, Kind::Session, Kind::Conversation})
           all.push_back(ContextResourceType::of(kind).to_json_value());
         all.push_back(ContextResourceType::custom("Rule").to_json_value());
         return all;
       },
       R"(["file","rule","prompt","skill","session","conversation",{"custom":"Rule"}])"},
      {"restore strategies",
       [] {
         json::Json all = json::Json::array();
         for (auto strategy : {RestoreStrategy::Overwrite, RestoreStrategy::KeepLocal, RestoreStrategy::BackupLocal})
           all.push_back(to_json_value(strategy));
         return all;
       },
       R"(["overwrite","keep_local","backup_local"])"},
      {"sync policy immediate", [] { return SyncPolicy::immediate().to_json_value(); }, R"({"type":"immediate"})"},
      {"sync policy interval zero", [] { return SyncPolicy::interval(0).to_json_value(); },
       R"({"type":"interval","seconds":0})"},
      {"provider types",
       [] {
         json::Json all = json::Json::array();
         for (auto type :
              {ProviderType::GitHub, ProviderType::GoogleDrive, ProviderType::ICloudDrive, ProviderType::Dropbox})
           all.push_back(to_json_value(type));
         return all;
       },
       R"(["github","google_drive","icloud_drive","dropbox"])"},
      {"ingest policies",
       [] {
         json::Json all = json::Json::array();
         for (auto policy :
              {RemoteIngestPolicy::PromptAlways, RemoteIngestPolicy::ApplyToLocal, RemoteIngestPolicy::AppPreviewOnly})
           all.push_back(to_json_value(policy));
         return all;
       },
       R"(["prompt_always","apply_to_local","app_preview_only"])"},
      {"registration statuses",
       [] {
         json::Json all = json::Json::array();
         for (auto status : {ShortcutRegistrationStatus::NotRegistered, ShortcutRegistrationStatus::Registered,
                             ShortcutRegistrationStatus::Failed, ShortcutRegistrationStatus::Disabled})
           all.push_back(to_json_value(status));
         return all;
       },
       R"(["not_registered","registered","failed","disabled"])"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::to_compact_text(row.write()), row.json) << row.name;
  }
}

TEST(RecordJsonTest, SettingsDefaultsAndRoundTrip) {
  const UserSettings defaults = UserSettings::defaults();
  EXPECT_TRUE(defaults.minimize_to_tray_on_close && defaults.notifications_enabled && defaults.notify_on_conflict &&
              defaults.notify_on_auth_expiry && defaults.notify_on_project_discovery);
  EXPECT_FALSE(defaults.auto_start_on_login || defaults.automatic_updates_enabled);

  const UserSettings settings = custom_settings();
  const auto read = UserSettings::from_json(settings.serialize());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, settings);
}

}  // namespace
}  // namespace mq::model
