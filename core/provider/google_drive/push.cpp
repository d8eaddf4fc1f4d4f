#include "core/provider/google_drive/push.h"

#include <fmt/format.h>

#include <chrono>

#include "core/domain/validation.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/google_drive/discovery.h"

namespace mq::provider::google_drive {
namespace {

// "Some(\"text\")" with quotes, backslashes and control characters escaped, or "None".
std::string quoted_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string text = "Some(\"";
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      text += fmt::format("\\u{{{:x}}}", byte);
    } else {
      text += c;
    }
  }
  return text + "\")";
}

bool expected_version_holds(const DriveStoreState& store, std::string_view project_key, const DriveFile& remote,
                            const std::string& expected) {
  if (remote.head_revision_id && *remote.head_revision_id == expected) return true;
  if (remote.id == expected) return true;
  return store.caches->revisions.inspect([&](const auto& revisions) {
    const auto hit = revisions.find(std::string(project_key));
    return hit != revisions.end() && hit->second == expected;
  });
}

// A new file at the path below the project folder. The parent folders are looked up (and
// created) on the way without the folder cache, which holds only project folders.
Result<DriveFile> create_file_at(const DriveStoreState& store, std::string_view token,
                                 const std::string& project_folder, std::string_view relative_path) {
  const std::string normalised = MQ_TRY(domain::validate_relative_path(relative_path));
  std::string parent = project_folder;
  size_t start = 0;
  for (size_t slash = normalised.find('/'); slash != std::string::npos; slash = normalised.find('/', start)) {
    parent = MQ_TRY(find_or_create_drive_folder(store.config, token, parent, normalised.substr(start, slash - start)));
    start = slash + 1;
  }
  return create_drive_file(store.config, token, normalised.substr(start), parent);
}

// The revision an upload leaves: its head revision, else its version, else none (which
// replaces what an earlier upload of the batch set).
std::optional<std::string> revision_of(const DriveFile& uploaded) {
  if (uploaded.head_revision_id) return uploaded.head_revision_id;
  return uploaded.version;
}

Result<std::optional<std::string>> apply_upsert(const DriveStoreState& store, std::string_view token,
                                                std::string_view project_key, const std::string& project_folder,
                                                const UpsertChange& upsert) {
  auto remote = MQ_TRY(find_drive_file(store.config, token, project_folder, upsert.relative_path));
  if (remote && upsert.expected_version &&
      !expected_version_holds(store, project_key, *remote, *upsert.expected_version)) {
    return fail(stale_version_error(upsert.relative_path, *upsert.expected_version, remote->head_revision_id));
  }
  if (!remote) remote = MQ_TRY(create_file_at(store, token, project_folder, upsert.relative_path));
  // The version was checked above; the upload itself carries no precondition.
  auto uploaded = MQ_TRY(update_drive_file_content(store.config, token, remote->id, upsert.content, std::nullopt));
  return revision_of(uploaded);
}

VoidResult apply_deletion(const DriveStoreState& store, std::string_view token, const std::string& project_folder,
                          const DeleteChange& deletion) {
  auto remote = MQ_TRY(find_drive_file(store.config, token, project_folder, deletion.relative_path));
  if (!remote) return {};
  return delete_drive_file(store.config, token, remote->id);
}

std::string clock_revision(util::Timestamp now) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return fmt::format("gdrive-{}", std::max<int64_t>(millis, 0));
}

}  // namespace

AppError stale_version_error(std::string_view path, std::string_view expected,
                             const std::optional<std::string>& remote_revision) {
  return AppError::conflict(fmt::format("Stale remote version token for '{}': expected '{}', but remote is rev='{}'",
                                        path, expected, quoted_optional(remote_revision)));
}

Result<PushOutcome> google_drive_push_batch(const DriveStoreState& store, std::string_view token,
                                            std::string_view project_key, const std::vector<RemoteChange>& changes) {
  PushOutcome outcome;
  if (changes.empty()) return outcome;
  const std::string project_folder = MQ_TRY(ensure_drive_folder_path(store, token, project_key));
  std::optional<std::string> last_revision;
  for (const auto& change : changes) {
    if (const auto* upsert = std::get_if<UpsertChange>(&change)) {
      last_revision = MQ_TRY(apply_upsert(store, token, project_key, project_folder, *upsert));
    } else {
      MQ_TRY_VOID(apply_deletion(store, token, project_folder, std::get<DeleteChange>(change)));
    }
    outcome.applied_paths.push_back(relative_path_of(change));
  }
  std::string revision = last_revision ? *last_revision : clock_revision(store.config.clock());
  store.caches->revisions.write([&](auto& revisions) { revisions[std::string(project_key)] = revision; });
  outcome.new_revision = std::move(revision);
  return outcome;
}

}  // namespace mq::provider::google_drive
