#pragma once

#include "core/domain/glob.h"
#include "core/model/pending_change.h"
#include "core/result.h"
#include "core/storage/db.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

// The relative paths of the project's active tracked rows; none when they cannot be read
// (a change then counts as untracked unless a preset or a well-known location covers it).
[[nodiscard]] std::vector<std::string> active_tracked_entries(storage::Database& db, std::string_view project_id);

// True when the path's file name is an editor's swap, lock, backup or auto-save file, a desktop
// toolkit's temporary output, our own temporary file or a four-digit probe file: names that
// come and go around a save and never hold context the user wrote.
[[nodiscard]] bool is_ignored_temp_file(const std::filesystem::path& path);

// True when the text holds anything but the ASCII digits 0-9.
[[nodiscard]] bool has_non_digit_char(std::string_view text);

// Whether one tracked entry (a file's path, or a folder entry such as "X/**/*") covers the
// relative path. The entry is spelled as it is, never read as a pattern (domain/tracked_entry.h):
// a tracked "a*b.md" does not take in "aXb.md". Folder entries also cover the folder itself and
// everything below it.
[[nodiscard]] bool tracked_pattern_matches(std::string_view entry, std::string_view relative_path);

// One tracked entry ready for matching: a watcher meets many events against the same entries.
class TrackedEntryMatcher {
 public:
  explicit TrackedEntryMatcher(std::string entry) : entry_(std::move(entry)) {}
  [[nodiscard]] bool matches(std::string_view relative_path) const;

 private:
  std::string entry_;
};

[[nodiscard]] std::vector<TrackedEntryMatcher> compile_tracked_entries(const std::vector<std::string>& entries);

// One preset pattern compiled once: a glob, which also covers the folder it starts with and
// everything below it ("X/**/*" covers X), so a pattern that does not compile still covers its
// prefix.
class PresetPatternMatcher {
 public:
  explicit PresetPatternMatcher(std::string pattern);
  [[nodiscard]] bool matches(std::string_view relative_path) const;

 private:
  std::string pattern_;
  std::optional<domain::GlobPattern> glob_;
};

class ProjectPresetPatterns {
 public:
  [[nodiscard]] static ProjectPresetPatterns detect(const std::filesystem::path& project_root);
  [[nodiscard]] bool matches(std::string_view relative_path) const;

 private:
  std::vector<PresetPatternMatcher> patterns_;
};

// Whether a change of the relative path concerns a context file of the project: never for
// secrets or build output; else a tracked entry, a preset pattern or the built-in list of
// well-known context locations.
[[nodiscard]] bool matches_tracked_path(const std::filesystem::path& project_root, std::string_view relative_path,
                                        const std::vector<std::string>& tracked_entries);
// The same with the entries and the presets already compiled.
[[nodiscard]] bool matches_tracked_path(const ProjectPresetPatterns& presets, std::string_view relative_path,
                                        const std::vector<TrackedEntryMatcher>& tracked_entries);

// Turns one changed path of a project into its pending change (coalesced with the path's open
// entry) and keeps the file's state, tracked row and resource row in step. No value: nothing
// to synchronise (untracked, sensitive, a link, unchanged, or coalesced away). The caller holds
// the database lock for the whole evaluation.
[[nodiscard]] Result<std::optional<model::PendingChange>> evaluate_path_change(
    storage::Database& db, std::string_view project_id, const std::filesystem::path& project_root,
    std::string_view relative_path);

}  // namespace mq::service
