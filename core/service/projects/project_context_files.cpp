#include "core/service/projects/project_context_files.h"
#include "core/service/projects/project_lookup.h"
#include "core/util/file_read.h"

#include "core/checks/validation.h"
#include "core/domain/context_file_reader.h"
#include "core/domain/context_scan.h"
#include "core/domain/file_writer.h"
#include "core/domain/synced_file.h"
#include "core/model/context_resource.h"
#include "core/model/pending_change.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/context/context_enrolment.h"
#include "core/service/context/context_service.h"
#include "core/service/sync/kept_copy.h"
#include "core/service/sync/sync_planning.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/content_hash.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using provider::StorageProvider;
using storage::Database;

// The project's own connection while it exists and is active, else the active one (none when
// nothing is active). Only the lookup of the active connection can fail the read.
Result<std::optional<std::string>> connection_for_read(CoreServiceContainer& container, const model::Project& project) {
  if (project.storage_connection_id) {
    auto own = get_storage_connection(container, *project.storage_connection_id);
    if (own && own->is_active) return std::optional<std::string>(own->id);
  }
  const auto active = MQ_TRY(get_active_storage_connection(container));
  if (!active) return std::optional<std::string>();
  return std::optional<std::string>(active->id);
}

// A store that cannot be built leaves the read with the local copy only.
std::unique_ptr<StorageProvider> build_store(CoreServiceContainer& container,
                                             const std::optional<std::string>& connection_id) {
  if (!connection_id) return nullptr;
  auto built = create_storage_provider(container, *connection_id);
  if (!built) return nullptr;
  return std::move(*built);
}

std::unique_ptr<StorageProvider> active_store(CoreServiceContainer& container) {
  const auto active = get_active_storage_connection(container);
  if (!active || !*active) return nullptr;
  return build_store(container, (*active)->id);
}

// A store that refused its credentials may answer through the active connection, whose token
// may have been renewed since.
bool worth_retrying(const AppError& error) {
  return error.message.find("token") != std::string::npos ||
         error.message.find("authentication") != std::string::npos || error.code == ErrorCode::SecurityViolation ||
         error.code == ErrorCode::ProviderError;
}

// The store's bytes as the viewer shows them: binary content stays out, invalid UTF-8 is
// shown with replacement characters; the hash and size are those of the bytes themselves.
model::ContextFileContent remote_record(const std::string& relative_path, const std::string& bytes) {
  model::ContextFileContent file;
  file.relative_path = relative_path;
  file.is_binary = domain::is_binary_content(bytes);
  if (!file.is_binary) file.content = util::lossy_utf8(bytes);
  file.size_bytes = bytes.size();
  file.content_hash = util::compute_content_hash(bytes);
  file.resource_type = model::ContextResourceType::parse_or_file(relative_path);
  return file;
}

// The store's copy; `listed_hash`, when known, is the hash its manifest lists for it.
Result<model::ContextFileContent> read_remote(StorageProvider& store, const std::string& key,
                                              const std::string& relative_path,
                                              const std::optional<std::string>& listed_hash) {
  MQ_TRY_VOID(store.connect());
  const std::string bytes = MQ_TRY(listed_hash ? store.read_listed_resource(key, relative_path, *listed_hash)
                                               : store.read_resource(key, relative_path));
  return remote_record(relative_path, bytes);
}

struct PreviewRow {
  // The hash of the store's copy the row stands for (none: the row records none).
  std::optional<std::string> listed_hash;
};

std::optional<PreviewRow> find_preview_row(Database& db, std::string_view project_id, std::string_view relative_path) {
  const auto row = storage::ContextResourceRepository::find(db, project_id, relative_path);
  if (!row || !*row || !metadata_has_preview_flag((*row)->metadata_json).value_or(false)) return std::nullopt;
  return PreviewRow{(*row)->content_hash};
}

struct ReadTarget {
  model::Project project;
  bool preview = false;
  std::optional<std::string> listed_hash;
};

// The page's path, normalised and held to what the page may read: under the project folder
// and outside build, dependency and git folders. A write into .git/hooks would run as code at
// the user's next git command; a delete there would break the checkout.
Result<std::string> checked_project_path(const std::string& local_path, std::string_view relative_path) {
  std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  MQ_TRY(ContextService::validate_context_path(local_path, normalised));
  return normalised;
}

// What the enrolment needs of a written file.
struct WrittenFile {
  std::string content_hash;
  std::uint64_t size_bytes = 0;
};

WrittenFile written_file(std::string_view content) {
  return WrittenFile{util::compute_content_hash(content), content.size()};
}

AppError changed_on_disk(std::string_view relative_path) {
  return AppError(ErrorCode::ConflictError, std::string(kChangedOnDiskMessage),
                  fmt::format("'{}' no longer holds the content the editor opened", relative_path));
}

// The entry at the path itself, a link not followed.
std::optional<struct stat> entry_status(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// The hash of the regular file at the path (a folder, a device or anything else has none).
std::optional<std::string> disk_hash(const fs::path& path, util::FinalLink link) {
  auto file = util::ReadableFile::open(path, link);
  if (!file || !S_ISREG(file->info().st_mode)) return std::nullopt;
  auto bytes = file->read_at_most(domain::kSyncedFileMaxBytes);
  if (!bytes) return std::nullopt;
  return util::compute_content_hash(*bytes);
}

Result<WrittenFile> write_unguarded(const std::string& root, const std::string& relative_path,
                                    std::string_view content) {
  const auto written = MQ_TRY(domain::write_context_file(root, relative_path, content));
  return WrittenFile{written.content_hash, written.size_bytes};
}

// The rows of a file the editor wrote: its resource (replacing a preview marker, the row now
// describes the file on disk), its tracked path and its file state (the synchronised base kept).
VoidResult enrol_written(Database& db, const model::Project& project, const std::string& normalised,
                         const WrittenFile& written) {
  const auto resource = MQ_TRY(
      model::ContextResource::create(project.id, normalised, model::ContextResourceType::parse_or_file(normalised),
                                     written.content_hash, static_cast<int64_t>(written.size_bytes), std::nullopt));
  (void)storage::ContextResourceRepository::upsert(db, resource);
  (void)track_path_once(db, project.id, normalised);
  const auto state = MQ_TRY(file_state_after_local_write(db, project.id, normalised, written.content_hash));
  (void)storage::FileStateRepository::upsert(db, state);
  return {};
}

// A save by someone else that the guarded writer had to keep beside the file (the path was
// written again meanwhile), told to the user once the database lock is released.
struct KeptSave {
  model::Project project;
  std::string relative_path;
  std::string copy;
};

// The refusal of a guarded change that was left undone, remembering a save it kept beside the
// file.
AppError refused_change(const model::Project& project, const std::string& relative_path,
                        const domain::GuardedChange& change, std::optional<KeptSave>& kept) {
  if (change.kept_copy) kept = KeptSave{project, relative_path, *change.kept_copy};
  return changed_on_disk(relative_path);
}

// Tracks a kept save's copy, records it in the history and tells the user, as the sync pass
// does with the copies it keeps: the copy is listed and carried to the store like any new file.
void make_kept_save_visible(CoreServiceContainer& container, const std::optional<KeptSave>& kept,
                            std::string_view editor_step) {
  if (!kept) return;
  make_conflict_copy_visible(
      container, kept->project, kept->copy,
      fmt::format("'{}' was saved again while the editor's {} was under way: the earlier save is kept as '{}'",
                  kept->relative_path, editor_step, kept->copy));
}

// The editor's save: the file on disk must still be the copy it opened. The look beforehand
// spares the file a swap that would only be undone; the guarded writer then covers a save by
// another program (or a sync pass) that lands while the text is staged. A file that is gone
// is written anew, but never over a file that appears meanwhile. A link (checked to stay under
// the project folder) is written through: the file it points to is replaced under the same
// guard as any regular file, and the link itself stays.
Result<WrittenFile> write_if_unchanged(const model::Project& project, const std::string& relative_path,
                                       std::string_view content, const std::string& expected_hash, util::FileOps& ops,
                                       std::optional<KeptSave>& kept) {
  const std::string& root = *project.local_path;
  const fs::path path = fs::path(root) / relative_path;
  const auto status = entry_status(path);
  if (!status) {
    const auto created = MQ_TRY(domain::replace_file_if_unchanged(root, relative_path, content, std::nullopt, ops));
    if (created.skipped_reason) return fail(refused_change(project, relative_path, created, kept));
    return written_file(content);
  }
  if (S_ISDIR(status->st_mode)) {
    return fail(AppError::validation(fmt::format("Target path is a directory, not a file: '{}'", relative_path)));
  }
  const auto link = S_ISLNK(status->st_mode) ? util::FinalLink::Follow : util::FinalLink::Refuse;
  const auto found = disk_hash(path, link);
  if (!found || !domain::content_hashes_match(*found, expected_hash)) return fail(changed_on_disk(relative_path));
  const std::string file =
      S_ISLNK(status->st_mode) ? MQ_TRY(domain::link_target_in_project(root, relative_path)) : relative_path;
  const auto change = MQ_TRY(domain::replace_file_if_unchanged(root, file, content, expected_hash, ops));
  if (change.skipped_reason) return fail(refused_change(project, relative_path, change, kept));
  return written_file(content);
}

// The editor's delete: only the copy it opened goes. A link is removed itself as always (what
// it points to is left alone), and only while it is that link; a missing file keeps the plain
// delete's answer.
VoidResult delete_if_unchanged(const model::Project& project, const std::string& relative_path,
                               const std::string& expected_hash, util::FileOps& ops, std::optional<KeptSave>& kept) {
  const std::string& root = *project.local_path;
  const auto status = entry_status(fs::path(root) / relative_path);
  if (!status || S_ISDIR(status->st_mode)) return domain::delete_file_safely(root, relative_path, ops);
  const auto change =
      MQ_TRY(S_ISLNK(status->st_mode) ? domain::delete_link_if_unchanged(root, relative_path, ops)
                                      : domain::delete_file_if_unchanged(root, relative_path, expected_hash, ops));
  if (change.skipped_reason) return fail(refused_change(project, relative_path, change, kept));
  return {};
}

}  // namespace

Result<model::ContextFileContent> fetch_context_file(CoreServiceContainer& container, StorageProvider* store,
                                                     std::string_view project_id, std::string_view relative_path) {
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  const ReadTarget target = MQ_TRY(container.with_database([&](Database& db) -> Result<ReadTarget> {
    auto project = MQ_TRY(load_project(db, project_id));
    const auto row = find_preview_row(db, project.id, normalised);
    const bool preview = project.remote_ingest_policy == model::RemoteIngestPolicy::AppPreviewOnly || row;
    return ReadTarget{std::move(project), preview, row ? row->listed_hash : std::nullopt};
  }));
  const std::string key = project_store_key(target.project);
  if (target.preview && store != nullptr) {
    // The store's copy is what the user is reviewing; an unreachable store still shows the
    // local one.
    if (auto remote = read_remote(*store, key, normalised, target.listed_hash)) return remote;
  }
  const auto& local = target.project.local_path;
  // Only a regular file counts, so a folder, a FIFO or a device at the path sends the read to the
  // store and is never opened.
  if (local && util::is_regular_file_following_links(fs::path(*local) / normalised)) {
    return ContextService::read_context_file(*local, normalised);
  }
  std::optional<std::string> store_text;
  if (store != nullptr) {
    auto remote = read_remote(*store, key, normalised, target.listed_hash);
    if (remote || remote.error().code != ErrorCode::NotFound) return remote;
    // The store's own wording (its key, its folder) stays in the details; the message says
    // where the file was looked for.
    store_text = std::move(remote.error().message);
  }
  return fail(AppError(ErrorCode::NotFound,
                       fmt::format("Context file '{}' could not be found locally or on remote", normalised),
                       std::move(store_text)));
}

Result<model::ContextFileContent> read_project_context_file(CoreServiceContainer& container,
                                                            std::string_view project_id,
                                                            std::string_view relative_path) {
  const auto project = MQ_TRY(container.get_project(project_id));
  const auto connection_id = MQ_TRY(connection_for_read(container, project));
  const auto store = build_store(container, connection_id);
  auto first = fetch_context_file(container, store.get(), project_id, relative_path);
  if (first || !worth_retrying(first.error())) return first;
  const auto retry = active_store(container);
  if (!retry) return first;
  return fetch_context_file(container, retry.get(), project_id, relative_path);
}

VoidResult write_project_context_file(CoreServiceContainer& container, std::string_view project_id,
                                      std::string_view relative_path, std::string_view content,
                                      const std::optional<std::string>& expected_hash) {
  std::optional<KeptSave> kept;
  auto outcome = container.with_database([&](Database& db) -> VoidResult {
    const auto project = MQ_TRY(load_project(db, project_id));
    if (!project.local_path) {
      return fail(AppError::validation("Cannot write context file for cloud-only project without local path"));
    }
    const std::string normalised = MQ_TRY(checked_project_path(*project.local_path, relative_path));
    const auto written = MQ_TRY(
        expected_hash ? write_if_unchanged(project, normalised, content, *expected_hash, container.file_ops(), kept)
                      : write_unguarded(*project.local_path, normalised, content));

    return enrol_written(db, project, normalised, written);
  });
  make_kept_save_visible(container, kept, "save");
  return outcome;
}

VoidResult keep_editor_text_as_copy(CoreServiceContainer& container, std::string_view project_id,
                                    std::string_view relative_path, std::string_view copy_path,
                                    std::string_view content) {
  std::optional<KeptSave> kept;
  auto outcome = container.with_database([&](Database& db) -> VoidResult {
    const auto project = MQ_TRY(load_project(db, project_id));
    if (!project.local_path) {
      return fail(AppError::validation("Cannot write context file for cloud-only project without local path"));
    }
    std::string original = MQ_TRY(checked_project_path(*project.local_path, relative_path));
    std::string copy = MQ_TRY(checked_project_path(*project.local_path, copy_path));
    const auto created = MQ_TRY(
        domain::replace_file_if_unchanged(*project.local_path, copy, content, std::nullopt, container.file_ops()));
    if (created.skipped_reason) {
      return fail(AppError(ErrorCode::ConflictError,
                           fmt::format("'{}' already exists: the copy needs a name no file has", copy)));
    }
    MQ_TRY_VOID(enrol_written(db, project, copy, written_file(content)));
    kept = KeptSave{project, std::move(original), std::move(copy)};
    return {};
  });
  if (kept) {
    make_conflict_copy_visible(
        container, kept->project, kept->copy,
        fmt::format("'{}' changed on disk while it was open in the editor: the editor's text is kept as '{}'",
                    kept->relative_path, kept->copy));
  }
  return outcome;
}

VoidResult delete_project_context_file(CoreServiceContainer& container, std::string_view project_id,
                                       std::string_view relative_path, const std::optional<std::string>& expected_hash,
                                       util::FileOps& ops) {
  std::optional<KeptSave> kept;
  auto outcome = container.with_database([&](Database& db) -> VoidResult {
    const auto project = MQ_TRY(load_project(db, project_id));
    if (!project.local_path) {
      return fail(AppError::validation("Cannot delete file for cloud-only workspace without local folder"));
    }
    const std::string normalised = MQ_TRY(checked_project_path(*project.local_path, relative_path));
    MQ_TRY_VOID(expected_hash ? delete_if_unchanged(project, normalised, *expected_hash, ops, kept)
                              : domain::delete_file_safely(*project.local_path, normalised, ops));

    MQ_TRY(storage::ContextResourceRepository::remove(db, project.id, normalised));
    // The base stays: the next sync reads "gone here, unchanged there" as a deletion to push.
    if (auto state = storage::FileStateRepository::find(db, project.id, normalised); state && *state) {
      (*state)->current_local_hash = std::nullopt;
      (*state)->updated_at = util::now_utc();
      (void)storage::FileStateRepository::upsert(db, **state);
    }
    const auto change =
        MQ_TRY(model::PendingChange::create(project.id, normalised, model::ChangeType::Delete, std::nullopt));
    (void)storage::PendingQueueRepository::insert(db, change);
    return {};
  });
  make_kept_save_visible(container, kept, "delete");
  return outcome;
}

}  // namespace mq::service
