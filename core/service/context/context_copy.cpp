#include "core/service/context/context_copy.h"

#include "core/checks/validation.h"
#include "core/domain/context_copy.h"
#include "core/domain/context_file_reader.h"
#include "core/domain/file_writer.h"
#include "core/domain/path_safety.h"
#include "core/domain/synced_file.h"
#include "core/model/json_reader.h"
#include "core/model/sync_activity.h"
#include "core/service/context/context_enrolment.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/ascii.h"
#include "core/util/content_hash.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::CopyMode;
using Json = model::json::Json;
using storage::Database;

using util::path_text;

// Where a single copy writes: the folder the atomic writer resolves under, the name below it,
// and the destination as reported back.
struct Placement {
  fs::path write_root;
  std::string write_path;
  std::string destination;
  bool absolute = false;
};

VoidResult guard_destination(const std::string& destination) {
  if (domain::classify_sensitive_path(destination) != domain::SensitivePathClass::Normal) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Cannot copy into secret or sensitive file path: '{}'", destination));
  }
  if (domain::is_build_or_dependency_path(destination)) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Cannot copy into build or dependency artifact directory: '{}'", destination));
  }
  return {};
}

Result<Placement> place_absolute(const std::string& destination) {
  const fs::path path(destination);
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) {
    return fail(AppError::validation("Destination path must have a valid parent directory"));
  }
  if (!path.has_filename()) return fail(AppError::validation("Destination path must contain a file name"));
  MQ_TRY_VOID(guard_destination(destination));
  return Placement{parent, path.filename().string(), destination, true};
}

// Made only once the copy has its content, so a refused copy leaves no folder behind.
VoidResult make_parent_folder(const Placement& placement) {
  if (!placement.absolute) return {};
  std::error_code error;
  fs::create_directories(placement.write_root, error);
  if (error) {
    return fail(ErrorCode::IoError, fmt::format("Failed to create target directory '{}': {}",
                                                path_text(placement.write_root), error.message()));
  }
  return {};
}

Result<Placement> place_relative(const std::optional<fs::path>& root, const std::string& destination) {
  if (!root) {
    return fail(AppError::validation(
        "Cannot copy context file using a relative path for a cloud-only project. Please specify an absolute "
        "destination path or browse to a local folder."));
  }
  MQ_TRY(domain::safe_join_under_root(*root, fs::path(destination)));
  std::string normalised = MQ_TRY(checks::validate_relative_path(destination));
  MQ_TRY_VOID(guard_destination(normalised));
  return Placement{*root, normalised, normalised, false};
}

// The text of a file that is copied or appended to. Only a text read whole will do: an
// oversized file comes back without its content, and writing that empty text would replace
// the real one.
Result<std::string> whole_text(const fs::path& root, std::string_view relative_path) {
  auto file = MQ_TRY(domain::read_context_file_text(root, relative_path));
  if (file.is_oversized) {
    return fail(AppError::validation(fmt::format("File '{}' is larger than {} bytes and cannot be copied",
                                                 file.relative_path, domain::kContextTextLimitBytes)));
  }
  return std::move(file.content);
}

// An absolute destination's current text, read without waiting on a FIFO and only up to the
// text limit; none when it cannot be read as such.
std::optional<std::string> plain_text(const fs::path& path) {
  auto opened = util::ReadableFile::open(path);
  if (!opened || opened->size() > domain::kContextTextLimitBytes) return std::nullopt;
  auto bytes = opened->read_at_most(domain::kContextTextLimitBytes + 1);
  if (!bytes || bytes->size() > domain::kContextTextLimitBytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

Result<std::string> existing_text(const Placement& placement) {
  if (!placement.absolute) return whole_text(placement.write_root, placement.write_path);
  auto text = plain_text(placement.write_root / placement.write_path);
  if (!text) {
    return fail(ErrorCode::IoError,
                fmt::format("Cannot read the current text of '{}' to append to it", placement.destination));
  }
  return std::move(*text);
}

// What one look at a copy's target found, and so how the guarded writer may write there: the
// file itself, or the file a link there leads to (the link stays a link); the version it may
// replace, or none when it may only write while the name stays free.
struct TargetLook {
  std::string write_path;
  bool file_there = false;
  std::optional<std::string> expected_hash{};
};

Result<TargetLook> look_at_target(const fs::path& root, const std::string& relative) {
  TargetLook look{relative};
  std::error_code error;
  const auto status = fs::symlink_status(root / relative, error);
  if (error || !fs::exists(status)) return look;
  if (fs::is_symlink(status)) look.write_path = MQ_TRY(domain::link_target_in_project(root, relative));
  look.file_there = util::is_regular_file_following_links(root / look.write_path);
  if (look.file_there) look.expected_hash = domain::guarded_file_hash(root / look.write_path);
  return look;
}

// The words of a copy that left a file alone because someone wrote it meanwhile.
std::string written_meanwhile_text(const std::string& destination, const domain::GuardedChange& change) {
  if (!change.kept_copy) {
    return fmt::format(
        "'{}' was written while the copy was under way, so nothing was replaced; copy again to "
        "replace the new version",
        destination);
  }
  return fmt::format(
      "'{}' was written twice while the copy was under way, so nothing was replaced; the newest "
      "version stays and the earlier save is kept as '{}'",
      destination, *change.kept_copy);
}

std::string single_copy_summary(const std::optional<std::string>& source, bool from_snippet, CopyMode mode,
                                const std::string& destination) {
  if (from_snippet) {
    if (mode == CopyMode::Append) return fmt::format("Appended context snippet to '{}'", destination);
    return fmt::format("Created context file '{}' from snippet", destination);
  }
  switch (mode) {
    case CopyMode::CreateNew:
      return fmt::format("Copied context file from '{}' to '{}'", *source, destination);
    case CopyMode::Overwrite:
      return fmt::format("Overwrote context file '{}' from '{}'", destination, *source);
    case CopyMode::Append:
      break;
  }
  return fmt::format("Appended context from '{}' to '{}'", *source, destination);
}

// The log entry of a finished copy: a bad row is the copy's error, a failed insert is not.
VoidResult log_copy(Database& db, std::string_view project_id, std::string_view summary, const Json& details) {
  const auto activity = MQ_TRY(model::SyncActivity::create(std::string(project_id), model::SyncActivityStatus::Success,
                                                           summary, details.dump()));
  (void)storage::SyncActivityRepository::insert(db, activity);
  return {};
}

VoidResult enrol(Database& db, std::string_view project_id, const std::string& relative_path,
                 const std::string& content_hash) {
  const auto state = MQ_TRY(file_state_after_local_write(db, project_id, relative_path, content_hash));
  MQ_TRY_VOID(storage::FileStateRepository::upsert(db, state));
  return track_path_once(db, project_id, relative_path);
}

// A project a copy wrote into, and the written file's path below its folder.
struct OwningProject {
  std::string project_id;
  std::string relative_path;
};

// The registered project whose folder holds the file an absolute destination named (links
// resolved, the innermost folder when projects nest): a copy into another project's folder is
// that project's file, tracked there as a relative copy is here. None when no project's folder
// holds it.
Result<std::optional<OwningProject>> owning_project(Database& db, const Placement& placement) {
  std::error_code error;
  const fs::path folder = fs::canonical(placement.write_root, error);
  if (error) return std::optional<OwningProject>();
  std::optional<OwningProject> owner;
  std::size_t owner_root_length = 0;
  for (const auto& project : MQ_TRY(storage::ProjectRepository::list_all(db))) {
    if (!project.local_path) continue;
    const fs::path root = fs::canonical(*project.local_path, error);
    if (error || root.native().size() < owner_root_length) continue;
    const fs::path below = folder.lexically_relative(root);
    if (below.empty() || *below.begin() == "..") continue;
    auto relative = checks::validate_relative_path(path_text(below / placement.write_path));
    if (!relative) continue;
    owner = OwningProject{project.id, std::move(*relative)};
    owner_root_length = root.native().size();
  }
  return owner;
}

// The path of `name`, a name relative to the folder that holds `relative_path`, below the project.
std::string sibling_path(const std::string& relative_path, const std::string& name) {
  const auto slash = relative_path.rfind('/');
  return slash == std::string::npos ? name : relative_path.substr(0, slash + 1) + name;
}

// A create_new copy onto a file that is there: the file's text is shown to the user and
// nothing is written. An oversized or unreadable absolute file shows as empty.
// The hash of the text shown goes with it, so that an overwrite after it can name that text.
Result<model::ResourceCopyResult> collision(const Placement& placement, const std::optional<std::string>& source) {
  std::string existing;
  std::optional<std::string> hash;
  if (placement.absolute) {
    if (auto text = plain_text(placement.write_root / placement.write_path)) {
      hash = util::compute_content_hash(*text);
      existing = std::move(*text);
    }
  } else {
    auto read = MQ_TRY(domain::read_context_file_text(placement.write_root, placement.write_path));
    hash = std::move(read.content_hash);
    existing = std::move(read.content);
  }
  return model::ResourceCopyResult{.status = model::CopyStatus::CollisionDetected,
                                   .source_path = source,
                                   .destination_path = placement.destination,
                                   .created_file = std::nullopt,
                                   .existing_content = std::move(existing),
                                   .existing_hash = std::move(hash),
                                   .message = "Destination file already exists on disk"};
}

// Whether the file a look found is still the text a collision showed.
bool still_as_shown(const TargetLook& target, const std::string& shown) {
  return target.file_there && target.expected_hash && domain::content_hashes_match(*target.expected_hash, shown);
}

// The source of a single copy, normalised; none when blank.
Result<std::optional<std::string>> normalised_source(const std::optional<std::string>& source) {
  if (!source || util::is_blank(*source)) return std::optional<std::string>();
  return std::optional<std::string>(MQ_TRY(checks::validate_relative_path(util::trim_white_space(*source))));
}

// The folder-copy target of one collected file: the target folder plus the file's path below
// the source folder.
std::string target_path_of(const std::string& relative, const std::string& source_folder,
                           const std::string& target_folder) {
  std::string remainder = relative;
  if (remainder.starts_with(source_folder)) {
    remainder.erase(0, source_folder.size());
    remainder.erase(0, std::min(remainder.find_first_not_of('/'), remainder.size()));
  }
  std::string base = target_folder;
  while (base.ends_with('/')) base.pop_back();
  return remainder.empty() ? base : base + "/" + remainder;
}

// Why a folder copy may not write a file at its target path; none when it may.
std::optional<std::string> target_refusal(const fs::path& target_root, const std::string& target_path) {
  if (domain::classify_sensitive_path(target_path) != domain::SensitivePathClass::Normal) {
    return "a secret file, or a sample of one: such files are never copied";
  }
  if (domain::is_build_or_dependency_path(target_path)) return "it would land in a build or dependency folder";
  if (!domain::safe_join_under_root(target_root, fs::path(target_path))) {
    return "it would land outside the target folder";
  }
  return std::nullopt;
}

// Why a source file that could not be read whole as text is left out.
std::string unreadable_reason(const AppError& error) {
  if (error.code == ErrorCode::UnsupportedFormat) return "not a text file (binary or not UTF-8): only text is copied";
  if (error.code == ErrorCode::NotFound) return "it was removed while the copy ran";
  return error.message;
}

std::string oversized_reason() {
  return fmt::format("larger than {} MiB: only smaller files are copied", domain::kContextTextLimitBytes >> 20);
}

constexpr std::string_view kExistsReason = "a file already exists there; copy again with overwrite on to replace it";
constexpr std::string_view kWrittenMeanwhileReason =
    "the file there was written while the copy ran, so it was left as it is; copy again to replace it";

// One file of a folder copy, written only over the version a look at it just found (or only
// while the name stays free when nothing was there).
Result<domain::GuardedChange> write_guarded(const fs::path& root, const std::string& relative, std::string_view content,
                                            util::FileOps& ops) {
  const TargetLook target = MQ_TRY(look_at_target(root, relative));
  return domain::replace_file_if_unchanged(root, target.write_path, content, target.expected_hash, ops);
}

void skip(model::FolderCopyResult& result, const std::string& target_path, std::string reason) {
  result.skipped_files.push_back(target_path);
  result.skip_reasons.push_back({target_path, std::move(reason)});
}

Json skip_list(const std::vector<model::SkippedCopy>& skipped) {
  Json list = Json::array();
  for (const auto& entry : skipped) {
    Json item = Json::object();
    item["reason"] = entry.reason;
    item["relativePath"] = entry.relative_path;
    list.push_back(std::move(item));
  }
  return list;
}

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// "CreateNew" -> "createnew": the mode as the activity details name it.
std::string mode_word(CopyMode mode) {
  std::string word(model::copy_mode_text(mode));
  for (char& c : word) c = util::ascii_lower(c);
  return word;
}

Json string_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

}  // namespace

Result<model::ResourceCopyResult> copy_context_resource_to_path(Database& db, std::string_view project_id,
                                                                const std::optional<fs::path>& root,
                                                                const std::optional<std::string>& source_relative_path,
                                                                std::string_view destination_text,
                                                                const std::optional<std::string>& snippet,
                                                                CopyMode mode, CopyWrites& writes,
                                                                const std::optional<std::string>& shown_existing_hash) {
  const std::string destination = util::trim_white_space(destination_text);
  if (destination.empty()) return fail(AppError::validation("Destination relative path cannot be empty"));
  const bool absolute = destination.starts_with('/');
  if (absolute && !snippet && !root) {
    return fail(AppError::validation("Cannot copy context file for cloud-only project without file content"));
  }
  const Placement placement = MQ_TRY(absolute ? place_absolute(destination) : place_relative(root, destination));

  const auto source = MQ_TRY(normalised_source(source_relative_path));
  std::string content;
  if (snippet) {
    content = *snippet;
  } else if (source) {
    content = MQ_TRY(whole_text(*root, *source));
  } else {
    return fail(AppError::validation("Either source_relative_path or snippet_content must be provided"));
  }

  MQ_TRY_VOID(make_parent_folder(placement));
  TargetLook target = MQ_TRY(look_at_target(placement.write_root, placement.write_path));
  if (mode == CopyMode::Overwrite && shown_existing_hash && !still_as_shown(target, *shown_existing_hash)) {
    return fail(AppError::conflict(fmt::format(
        "'{}' was saved again after its text was shown, so nothing was replaced; copy again to replace the new version",
        placement.destination)));
  }
  if (target.file_there) {
    if (mode == CopyMode::CreateNew) return collision(placement, source);
    if (mode == CopyMode::Append) {
      // The version that may be replaced is the one the appended text was built from.
      std::string existing = MQ_TRY(existing_text(placement));
      target.expected_hash = util::compute_content_hash(existing);
      content = domain::append_snippet_text(existing, content);
    }
  }

  const auto change = MQ_TRY(domain::replace_file_if_unchanged(placement.write_root, target.write_path, content,
                                                               target.expected_hash, writes.ops));
  const auto owner = placement.absolute
                         ? MQ_TRY(owning_project(db, placement))
                         : std::optional<OwningProject>(OwningProject{std::string(project_id), placement.write_path});
  if (change.skipped_reason) {
    if (change.kept_copy && owner) {
      const std::string copy =
          placement.absolute ? sibling_path(owner->relative_path, *change.kept_copy) : *change.kept_copy;
      writes.kept_saves.push_back({owner->project_id, owner->relative_path, copy});
    }
    // A file that appeared under the name meanwhile is a collision like one found at the look.
    if (mode == CopyMode::CreateNew) return collision(placement, source);
    return fail(AppError::conflict(written_meanwhile_text(placement.destination, change)));
  }
  auto written = MQ_TRY(domain::read_context_file_text(placement.write_root, placement.write_path));
  if (owner) MQ_TRY_VOID(enrol(db, owner->project_id, owner->relative_path, written.content_hash));
  const bool enrolled = owner.has_value();

  Json details = Json::object();
  details["bytesWritten"] = written.size_bytes;
  details["contentHash"] = written.content_hash;
  details["destinationPath"] = placement.destination;
  details["mode"] = mode_word(mode);
  details["sourcePath"] = source ? Json(*source) : Json(nullptr);
  MQ_TRY_VOID(
      log_copy(db, project_id, single_copy_summary(source, snippet.has_value(), mode, placement.destination), details));
  return model::ResourceCopyResult{.status = model::CopyStatus::Success,
                                   .source_path = source,
                                   .destination_path = placement.destination,
                                   .created_file = std::move(written),
                                   .existing_content = std::nullopt,
                                   .existing_hash = std::nullopt,
                                   .message = enrolled ? "Context file copied and enrolled successfully"
                                                       : "Context file copied; no registered project holds it, so "
                                                         "Marrowquill does not track it",
                                   .tracked = enrolled};
}

Result<model::FolderCopyResult> copy_context_folder_across_projects(
    Database& db, std::string_view source_project_id, const fs::path& source_root, std::string_view source_folder_text,
    const std::optional<std::string>& target_project_id, const fs::path& target_root,
    const std::optional<std::string>& target_folder_text, bool overwrite, CopyWrites& writes) {
  const std::string source_folder = MQ_TRY(checks::validate_relative_path(util::trim_white_space(source_folder_text)));
  const fs::path resolved = MQ_TRY(domain::safe_join_under_root(source_root, fs::path(source_folder)));
  std::error_code error;
  const auto status = fs::status(resolved, error);
  if (error || !fs::exists(status)) {
    return fail(AppError::not_found(fmt::format("Source folder '{}' does not exist in source project", source_folder)));
  }
  if (!fs::is_directory(status)) {
    return fail(AppError::validation(fmt::format("Source path '{}' is a file, not a directory", source_folder)));
  }
  const std::string target_folder =
      target_folder_text && !util::is_blank(*target_folder_text)
          ? MQ_TRY(checks::validate_relative_path(util::trim_white_space(*target_folder_text)))
          : source_folder;
  MQ_TRY(domain::safe_join_under_root(target_root, fs::path(target_folder)));

  const fs::path canonical_source_root = fs::canonical(source_root, error);
  if (error) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to canonicalize project root {}: {}", path_text(source_root), error.message()));
  }
  std::vector<fs::path> candidates;
  MQ_TRY_VOID(domain::collect_copy_candidates(canonical_source_root, resolved, candidates));

  // Bookkeeping failures other than a failed lookup are left for the next scan.
  std::optional<TrackedPaths> tracked;
  if (target_project_id) {
    auto loaded = TrackedPaths::load(db, *target_project_id);
    if (loaded) tracked = std::move(*loaded);
  }
  model::FolderCopyResult result;
  for (const auto& file : candidates) {
    const std::string relative = domain::relative_below(file, canonical_source_root);
    auto target_path = checks::validate_relative_path(target_path_of(relative, source_folder, target_folder));
    if (!target_path) continue;
    if (auto refusal = target_refusal(target_root, *target_path)) {
      skip(result, *target_path, std::move(*refusal));
      continue;
    }
    // One file that cannot be copied (an image, a file in another encoding, one that cannot
    // be read or written) leaves the others to be copied, and is named with its reason.
    auto source_file = domain::read_context_file_text(canonical_source_root, relative);
    if (!source_file) {
      skip(result, *target_path, unreadable_reason(source_file.error()));
      continue;
    }
    // Only its hash is at hand: writing the empty content would stand in for the real file.
    if (source_file->is_oversized) {
      skip(result, *target_path, oversized_reason());
      continue;
    }
    if (!overwrite && entry_exists(target_root / *target_path)) {
      skip(result, *target_path, std::string(kExistsReason));
      continue;
    }
    auto written = write_guarded(target_root, *target_path, source_file->content, writes.ops);
    if (!written) {
      skip(result, *target_path, written.error().message);
      continue;
    }
    if (written->skipped_reason) {
      if (written->kept_copy && target_project_id) {
        writes.kept_saves.push_back({*target_project_id, *target_path, *written->kept_copy});
      }
      skip(result, *target_path, std::string(kWrittenMeanwhileReason));
      continue;
    }
    if (target_project_id) {
      // Only a failed lookup ends the copy; a row that cannot be built or stored is left for
      // the next scan.
      auto state = file_state_after_local_write(db, *target_project_id, *target_path,
                                                util::compute_content_hash(source_file->content));
      if (!state && state.error().code == ErrorCode::DatabaseError) return fail(std::move(state).error());
      if (state) (void)storage::FileStateRepository::upsert(db, *state);
      if (tracked) (void)tracked->add(db, *target_path);
    }
    result.copied_files.push_back(*target_path);
  }
  result.source_folder = source_folder;
  result.target_folder = target_folder;
  result.target_project_path = path_text(target_root);
  result.files_copied = result.copied_files.size();
  result.files_skipped = result.skipped_files.size();
  result.message = fmt::format("Successfully copied {} context files", result.files_copied);

  Json details = Json::object();
  details["copiedFiles"] = string_list(result.copied_files);
  details["filesCopied"] = result.files_copied;
  details["filesSkipped"] = result.files_skipped;
  details["skipReasons"] = skip_list(result.skip_reasons);
  details["skippedFiles"] = string_list(result.skipped_files);
  details["sourceFolder"] = result.source_folder;
  details["targetFolder"] = result.target_folder;
  details["targetProjectRoot"] = result.target_project_path;
  std::string summary = fmt::format("Copied folder '{}' ({} files) to '{}'", source_folder, result.files_copied,
                                    result.target_project_path);
  if (result.files_skipped > 0) summary += fmt::format("; {} not copied", result.files_skipped);
  MQ_TRY_VOID(log_copy(db, source_project_id, summary, details));
  return result;
}

}  // namespace mq::service
