/*
 * Decides whether a changed path concerns a project and, if so, queues the change and updates the
 * stored file state. evaluate_path_change validates the path, filters it through
 * matches_tracked_path, looks at the disk, then hands over to one helper for a present regular
 * file and to another for anything else. Both helpers queue first and save the state afterwards.
 * The matcher classes hold prepared entries and patterns, so a caller with many events can build
 * them once and use the second matches_tracked_path.
 */
#include "core/service/watch/change_evaluation.h"

#include "core/checks/validation.h"
#include "core/domain/context_presets.h"
#include "core/domain/glob.h"
#include "core/domain/hashing.h"
#include "core/domain/path_safety.h"
#include "core/domain/tracked_entry.h"
#include "core/logging/logger.h"
#include "core/model/context_resource.h"
#include "core/model/file_state.h"
#include "core/model/tracked_context.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/time_format.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace mq::service {
namespace {

namespace fs = std::filesystem;

logging::Logger evaluation_log() {
  return logging::logger("marrowquill_core::service::change_evaluation");
}

// Context locations every assistant family uses, even before a preset or entry names them.
constexpr std::array<std::string_view, 3> kFallbackFiles = {"AGENTS.md", "CLAUDE.md", ".cursorrules"};
// The trailing slash is part of the prefix: ".claude/a.md" matches, while ".claude" and
// ".claude-old/a.md" do not. The files above are compared whole, so "docs/AGENTS.md" does not
// match through them.
constexpr std::array<std::string_view, 5> kFallbackFolders = {".agents/", ".cursor/rules/", ".github/instructions/",
                                                              ".claude/", ".gemini/"};

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool matches_fallback(std::string_view path) {
  return std::ranges::find(kFallbackFiles, path) != kFallbackFiles.end() ||
         std::ranges::any_of(kFallbackFolders, [&](std::string_view prefix) { return path.starts_with(prefix); });
}

bool is_sensitive_or_build(std::string_view path) {
  return domain::classify_sensitive_path(path) != domain::SensitivePathClass::Normal ||
         domain::is_build_or_dependency_path(path);
}

// Active and inactive rows both count, so a row that was switched off is not inserted again. A
// failed read answers false, and the caller then tries the insert.
bool has_tracked_row(storage::Database& db, std::string_view project_id, std::string_view path) {
  auto rows = storage::TrackedContextRepository::list_for_project(db, project_id);
  if (!rows) return false;
  return std::ranges::any_of(*rows, [&](const model::TrackedContext& row) { return row.relative_path == path; });
}

// The tracked row and resource row of an existing file are bookkeeping for the page; a
// failure there must not keep the change itself from being queued.
void record_tracked_file(storage::Database& db, std::string_view project_id, std::string_view path,
                         const fs::path& absolute) {
  if (!has_tracked_row(db, project_id, path)) {
    if (auto row = model::TrackedContext::create(project_id, path)) {
      (void)storage::TrackedContextRepository::insert(db, *row);
    }
  }
  // Hash and size are gathered independently. If either cannot be read it stays empty and the
  // resource row is still written with the other.
  std::optional<std::string> hash;
  if (auto computed = domain::compute_file_hash(absolute)) hash = std::move(*computed);
  std::optional<std::int64_t> size;
  std::error_code error;
  const auto bytes = fs::file_size(absolute, error);
  if (!error) size = static_cast<std::int64_t>(bytes);
  if (auto resource = model::ContextResource::create_unhashed(project_id, path, std::move(hash), size)) {
    (void)storage::ContextResourceRepository::upsert(db, *resource);
  }
}

// Resolves both sides so a file reached through a linked folder cannot write rows for
// content that lives outside the project.
VoidResult require_inside_root(const fs::path& project_root, const fs::path& absolute, std::string_view path) {
  std::error_code error;
  const auto canonical_root = fs::canonical(project_root, error);
  if (error) return fail(io_error_to_app_error(error));
  // Resolving needs the file to exist, so one that vanishes in between ends in an I/O error. With
  // root /p and /p/link leading to /other, the path /p/link/a.md resolves to /other/a.md and is
  // refused.
  const auto canonical_path = fs::canonical(absolute, error);
  if (error) return fail(io_error_to_app_error(error));
  if (!domain::lies_under(canonical_path, canonical_root)) {
    return fail(ErrorCode::SecurityViolation, fmt::format("Path escapes project root: {}", path));
  }
  return {};
}

Result<std::optional<model::PendingChange>> evaluate_present_file(storage::Database& db, std::string_view project_id,
                                                                  std::string_view path, const fs::path& absolute,
                                                                  std::optional<model::FileState> state,
                                                                  const std::optional<std::string>& baseline) {
  auto hash = MQ_TRY(domain::compute_file_hash(absolute));
  // An absent stored hash never equals the computed one, so a new file, or one that returns after
  // a deletion, goes on to the queue. A match returns before anything is queued or saved.
  if (state && state->current_local_hash == hash) {
    evaluation_log().debug("Discarding no-op file event for {} (hash matches)", path);
    return std::nullopt;
  }
  // A row alone does not make the file known. After a deletion the row remains with its local hash
  // cleared, so the file's return is queued as Create, not Modify.
  const bool known = state && state->current_local_hash.has_value();
  const auto type = known ? model::ChangeType::Modify : model::ChangeType::Create;
  // Queued before the state is saved: if queueing fails, the old hash stays stored and the next
  // event for this content is evaluated again. The other way round, that event would look like a
  // no-op and the change would be lost.
  auto change = MQ_TRY(storage::PendingQueueRepository::enqueue_coalesced(db, project_id, path, type, hash, baseline));
  if (!state) {
    state = MQ_TRY(model::FileState::create(project_id, path, hash, std::nullopt, std::nullopt, std::nullopt));
  } else {
    // Only the local hash and the time move forward; the base hash keeps its value.
    state->current_local_hash = hash;
    state->updated_at = util::now_utc();
  }
  MQ_TRY_VOID(storage::FileStateRepository::upsert(db, *state));
  return change;
}

Result<std::optional<model::PendingChange>> evaluate_missing_file(storage::Database& db, std::string_view project_id,
                                                                  std::string_view path,
                                                                  std::optional<model::FileState> state,
                                                                  const std::optional<std::string>& baseline) {
  // With no row, or a row holding neither a local nor a base hash, there is nothing to delete. One
  // of the two hashes is enough to queue a Delete.
  if (!state || (!state->current_local_hash && !baseline)) return std::nullopt;
  auto change = MQ_TRY(storage::PendingQueueRepository::enqueue_coalesced(
      db, project_id, path, model::ChangeType::Delete, std::nullopt, baseline));
  // The row stays: its base hash is what tells the planner the file existed when last synced.
  state->current_local_hash.reset();
  state->updated_at = util::now_utc();
  MQ_TRY_VOID(storage::FileStateRepository::upsert(db, *state));
  return change;
}

}  // namespace

std::vector<std::string> active_tracked_entries(storage::Database& db, std::string_view project_id) {
  std::vector<std::string> entries;
  auto rows = storage::TrackedContextRepository::list_for_project(db, project_id);
  if (!rows) return entries;
  for (auto& row : *rows) {
    if (row.is_active) entries.push_back(std::move(row.relative_path));
  }
  return entries;
}

// Empty text gives false, so callers that want a number must check the length as well.
bool has_non_digit_char(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c < '0' || c > '9'; });
}

bool is_ignored_temp_file(const fs::path& path) {
  // The last component, without building a path for it: this runs for every event.
  const std::string_view text = path.native();
  const std::size_t slash = text.rfind('/');
  const std::string_view n = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // A path that ends in a slash leaves an empty name. That, and a name that is not valid UTF-8, is
  // not treated as temporary and goes on to the normal matching.
  if (n.empty() || !util::is_valid_utf8(n)) return false;
  const bool dot_temp =
      n.starts_with('.') && n.size() >= 4 && (n.ends_with(".swp") || n.ends_with(".swo") || n.ends_with(".tmp"));
  // The digit rule needs exactly four characters: "4913" is ignored, while "123" and "2024.md" are
  // not. The .swp, .swo and .tmp endings count only after a leading dot, so "notes.tmp" is kept,
  // whereas .bak and .save count on any name.
  return dot_temp || n.starts_with(".#") || n.starts_with('#') || n.ends_with('~') || n.ends_with(".bak") ||
         n.ends_with(".save") || n.starts_with(".goutputstream-") || n.starts_with(".marrowquill_tmp") ||
         (n.size() == 4 && !has_non_digit_char(n));
}

bool TrackedEntryMatcher::matches(std::string_view relative_path) const {
  return domain::tracked_entry_covers(entry_, relative_path);
}

bool tracked_pattern_matches(std::string_view entry, std::string_view relative_path) {
  return domain::tracked_entry_covers(entry, relative_path);
}

// Entries get the same slash direction as the paths they will be compared with; otherwise an entry
// stored as "docs\a.md" would not cover "docs/a.md".
std::vector<TrackedEntryMatcher> compile_tracked_entries(const std::vector<std::string>& entries) {
  std::vector<TrackedEntryMatcher> compiled;
  compiled.reserve(entries.size());
  for (const auto& entry : entries) compiled.emplace_back(with_forward_slashes(entry));
  return compiled;
}

// The pattern is compiled from the member, since the parameter has already been moved from. A
// pattern that fails to compile leaves the glob empty, and matches then relies on the prefix rule
// alone.
PresetPatternMatcher::PresetPatternMatcher(std::string pattern) : pattern_(std::move(pattern)) {
  if (auto glob = domain::GlobPattern::compile(pattern_)) glob_ = std::move(*glob);
}

bool PresetPatternMatcher::matches(std::string_view relative_path) const {
  return (glob_ && glob_->matches(relative_path)) || domain::tracked_entry_covers(pattern_, relative_path);
}

ProjectPresetPatterns ProjectPresetPatterns::detect(const fs::path& project_root) {
  ProjectPresetPatterns found;
  // A root that cannot be looked at lends no preset pattern, as before any was detected.
  auto presets = domain::detect_presets(project_root);
  if (!presets) return found;
  for (const auto& preset : *presets) {
    for (const auto& pattern : preset.patterns) found.patterns_.emplace_back(with_forward_slashes(pattern));
  }
  return found;
}

bool ProjectPresetPatterns::matches(std::string_view relative_path) const {
  return std::ranges::any_of(patterns_,
                             [&](const PresetPatternMatcher& pattern) { return pattern.matches(relative_path); });
}

namespace {

// Slashes forward and no leading slash, as the entries are matched.
std::string matchable_path(std::string_view relative_path) {
  std::string path = with_forward_slashes(relative_path);
  const auto first_kept = path.find_first_not_of('/');
  // "//docs/a.md" becomes "docs/a.md". A path made only of slashes has no kept character and
  // becomes empty.
  path.erase(0, first_kept == std::string::npos ? path.size() : first_kept);
  return path;
}

}  // namespace

// Detects the presets on disk and compiles the entries on each call, which suits a single path.
// For a run of events, prepare both once and call the other overload.
bool matches_tracked_path(const fs::path& project_root, std::string_view relative_path,
                          const std::vector<std::string>& tracked_entries) {
  return matches_tracked_path(ProjectPresetPatterns::detect(project_root), relative_path,
                              compile_tracked_entries(tracked_entries));
}

bool matches_tracked_path(const ProjectPresetPatterns& presets, std::string_view relative_path,
                          const std::vector<TrackedEntryMatcher>& tracked_entries) {
  const std::string path = matchable_path(relative_path);
  // Asked first, so that even an explicitly tracked entry cannot bring in a sensitive or build
  // path.
  if (is_sensitive_or_build(path)) return false;
  if (std::ranges::any_of(tracked_entries, [&](const TrackedEntryMatcher& entry) { return entry.matches(path); })) {
    return true;
  }
  return presets.matches(path) || matches_fallback(path);
}

Result<std::optional<model::PendingChange>> evaluate_path_change(storage::Database& db, std::string_view project_id,
                                                                 const fs::path& project_root,
                                                                 std::string_view relative_path) {
  const std::string path = MQ_TRY(checks::validate_relative_path(relative_path));
  // The matching below would refuse these too; checking here spares the database read and the
  // preset detection.
  if (is_sensitive_or_build(path)) return std::nullopt;
  if (!matches_tracked_path(project_root, path, active_tracked_entries(db, project_id))) {
    evaluation_log().debug("Ignoring change for untracked context path: {}", path);
    return std::nullopt;
  }

  const fs::path absolute = project_root / path;
  std::error_code error;
  // This status follows links, so a link whose target is gone counts as absent, as does a path
  // whose status gives an error. The symlink check below looks at the link itself.
  const auto target = fs::status(absolute, error);
  const bool exists = !error && fs::exists(target);
  if (exists) {
    if (fs::is_symlink(fs::symlink_status(absolute, error))) {
      evaluation_log().warn("Skipping symlinked context path: {}", absolute.string());
      return std::nullopt;
    }
    MQ_TRY_VOID(require_inside_root(project_root, absolute, path));
    // Done before the hash comparison, so the tracked and resource rows are refreshed even when
    // the content turns out unchanged.
    if (fs::is_regular_file(target)) record_tracked_file(db, project_id, path, absolute);
  }

  auto state = MQ_TRY(storage::FileStateRepository::find(db, project_id, path));
  // Taken out now because the state is moved into the helper in the same call that receives the
  // baseline.
  std::optional<std::string> baseline = state ? state->base_hash : std::nullopt;
  // Something that exists but is not a regular file takes the missing branch: if a folder replaces
  // a known file, the file is queued as deleted.
  if (exists && fs::is_regular_file(target)) {
    return evaluate_present_file(db, project_id, path, absolute, std::move(state), baseline);
  }
  return evaluate_missing_file(db, project_id, path, std::move(state), baseline);
}

}  // namespace mq::service
