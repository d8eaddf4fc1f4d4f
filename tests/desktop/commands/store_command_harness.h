#pragma once

#include "core/model/canonical_sync_event.h"
#include "core/provider/keyring.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/sync_event_sink.h"
#include "core/util/uuid.h"
#include "fakes/fake_dropbox.h"
#include "fakes/fake_github.h"
#include "fakes/fake_google_drive.h"
#include "fakes/in_memory_credential_store.h"
#include "support/temp_dir.h"
#include "tests/desktop/commands/command_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::testing {

// The remote services every device of a test talks to, over loopback.
struct LoopbackStores {
  static constexpr std::string_view kDropboxAccount =
      R"({"account_id":"dbid:7","name":{"display_name":"Dora Box"},"email":"dora@example.com"})";

  LoopbackStores() { dropbox.set_account_json(std::string(kDropboxAccount)); }

  FakeGitHub github;
  FakeGoogleDrive drive;
  FakeDropbox dropbox;
};

// The sync events of a container's runs, as the JSON the page receives, oldest first.
class RecordedSyncEvents final : public service::SyncEventSink {
 public:
  void emit(const model::CanonicalSyncEvent& event) override {
    model::json::Json json;
    to_json(json, event);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(json));
  }
  [[nodiscard]] std::vector<model::json::Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event["eventType"].get<std::string>());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<model::json::Json> events_;
};

// One machine as the page sees it: the real registry with every command over a container on
// its own database, with the stores aimed at the loopback services and the credentials in a
// store of its own. Project folders live under the device's scratch folder.
class CommandDevice {
 public:
  explicit CommandDevice(
      LoopbackStores& stores,
      std::shared_ptr<provider::CredentialStore> credentials = std::make_shared<InMemoryCredentialStore>(),
      std::chrono::milliseconds sync_wait_bound = service::kUserActionSyncWaitBound)
      : stores_(stores),
        credentials_(std::move(credentials)),
        sync_wait_bound_(sync_wait_bound),
        container_(make_container()),
        registry_(cmd::CommandServices{container_, shell_}, workers_.executor()) {
    const auto registered = cmd::register_commands(registry_);
    EXPECT_TRUE(registered.has_value()) << registered.error().to_debug_text();
  }

  [[nodiscard]] service::CoreServiceContainer& container() { return container_; }
  [[nodiscard]] cmd::HeadlessShell& shell() { return *shell_; }
  [[nodiscard]] const RecordedSyncEvents& events() const { return *events_; }
  [[nodiscard]] const std::shared_ptr<provider::CredentialStore>& credentials() const { return credentials_; }
  [[nodiscard]] const std::filesystem::path& root() const { return scratch_.path(); }
  [[nodiscard]] std::filesystem::path database_path() const { return scratch_.path() / "data" / "marrowquill.db"; }

  // The payload goes through its text form, as it does from the page: a number such as 10
  // arrives as the unsigned integer the JSON reader makes of the text, not as a C++ int.
  Invoked invoke(std::string_view name, const cmd::Json& payload = cmd::Json::object()) {
    return invoke_and_wait(registry_, name, cmd::Payload::json(cmd::Json::parse(payload.dump())));
  }
  cmd::Answer call(std::string_view name, const cmd::Json& payload = cmd::Json::object()) {
    return invoke(name, payload).answer;
  }
  // The result of a call that must succeed (null, after a test failure, when it did not).
  cmd::Json result(std::string_view name, const cmd::Json& payload = cmd::Json::object()) {
    const cmd::Answer answer = call(name, payload);
    EXPECT_TRUE(answer.ok) << name << " answered " << answer.value.dump();
    return answer.ok ? answer.value : cmd::Json(nullptr);
  }
  // The rejection of a call that must fail (null, after a test failure, when it did not).
  cmd::Json rejection(std::string_view name, const cmd::Json& payload = cmd::Json::object()) {
    const cmd::Answer answer = call(name, payload);
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.value.dump();
    return answer.ok ? cmd::Json(nullptr) : answer.value;
  }

  // A folder under the device's scratch folder holding these files (path -> content).
  std::filesystem::path make_folder(std::string_view name, const std::map<std::string, std::string>& files = {}) {
    const auto folder = scratch_.path() / "folders" / std::string(name);
    std::filesystem::create_directories(folder);
    for (const auto& [relative, content] : files) write_file(folder / relative, content);
    return folder;
  }
  // Marks the folder a clone of a repository with this origin.
  static void make_git_clone(const std::filesystem::path& folder, std::string_view origin) {
    write_file(folder / ".git" / "config", "[remote \"origin\"]\n\turl = " + std::string(origin) + "\n");
    write_file(folder / ".git" / "HEAD", "ref: refs/heads/main\n");
  }
  static void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  [[nodiscard]] static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A tracked project over the folder, registered and scanned in the container (tests that
  // must go through the commands alone call register_project and scan_project_context).
  // Returns the id.
  std::string add_project(const std::filesystem::path& folder) {
    auto project = container_.register_project(folder.string(), std::nullopt, std::nullopt);
    EXPECT_TRUE(project.has_value()) << project.error().to_debug_text();
    if (!project) return "";
    const auto scanned = container_.scan_project_context(project->id, std::nullopt);
    EXPECT_TRUE(scanned.has_value()) << scanned.error().to_debug_text();
    return project->id;
  }

  // Sign-ins through the commands; each returns the new connection's id.
  std::string sign_in_github(std::string_view token = FakeGitHub::kToken) {
    return id_at(result("authenticate_github_pat", {{"token", token}}), "connection");
  }
  std::string sign_in_google_drive(const std::string& access_token) {
    stores_.drive.accept_token(access_token);
    return id_at(result("authenticate_google_drive_token", {{"accessToken", access_token}}), "");
  }
  std::string sign_in_dropbox(const std::string& access_token) {
    stores_.dropbox.accept_token(access_token);
    return id_at(result("authenticate_dropbox_token", {{"accessToken", access_token}}), "");
  }
  std::string connect_local_folder(const std::filesystem::path& store_folder) {
    return id_at(result("connect_icloud_drive", {{"customContainerRoot", store_folder.string()}}), "");
  }

 private:
  static std::string id_at(const cmd::Json& answer, std::string_view key) {
    const cmd::Json& connection = key.empty() ? answer : answer.value(std::string(key), cmd::Json(nullptr));
    return connection.is_object() ? connection["id"].get<std::string>() : std::string();
  }

  service::CoreServiceContainer make_container() {
    service::CoreServiceParts parts;
    parts.credentials = credentials_;
    parts.client_settings.github.api_base = stores_.github.base_url();
    parts.client_settings.github.web_base = stores_.github.base_url();
    parts.client_settings.google_drive.api_base_url = stores_.drive.base_url();
    parts.client_settings.google_drive.oauth_base_url = stores_.drive.base_url();
    parts.client_settings.google_drive.auth_url = stores_.drive.base_url() + "/o/oauth2/auth";
    parts.client_settings.dropbox = stores_.dropbox.config();
    parts.sync_wait_bound = sync_wait_bound_;
    std::filesystem::create_directories(database_path().parent_path());
    auto created = service::CoreServiceContainer::create({database_path(), util::new_uuid_v4()}, std::move(parts));
    if (!created) throw std::runtime_error(created.error().to_debug_text());
    // Installed before the registry copies the container: copies share the sink they saw.
    created->with_event_sink(events_);
    return std::move(*created);
  }

  TempDir scratch_;
  LoopbackStores& stores_;
  std::shared_ptr<provider::CredentialStore> credentials_;
  // How long the review, conflict and restore commands wait for a running sync.
  std::chrono::milliseconds sync_wait_bound_;
  std::shared_ptr<RecordedSyncEvents> events_ = std::make_shared<RecordedSyncEvents>();
  std::shared_ptr<cmd::HeadlessShell> shell_ = std::make_shared<cmd::HeadlessShell>();
  service::CoreServiceContainer container_;
  // Declared before the registry and destroyed after it, so every task has ended first.
  cmd::WorkerPool workers_{2};
  cmd::CommandRegistry registry_;
};

// The code and message of an error record.
inline std::pair<std::string, std::string> code_and_message(const cmd::Json& record) {
  if (!record.is_object()) return {"<not a record>", record.dump()};
  return {record.value("code", std::string()), record.value("message", std::string())};
}

}  // namespace mq::testing
