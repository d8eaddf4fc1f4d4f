#include "core/service/sync/sync_run_result.h"

#include "core/util/ascii.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>

namespace mq::service {

namespace {

struct TriggerWord {
  std::string_view word;
  std::string_view label;
};

constexpr std::array<TriggerWord, 3> kTriggerWords{{
    {"manual_sync_all", "[Manual Sync All]"},
    {"manual_sync", "[Manual Sync]"},
    {"auto_sync", "[Auto Sync]"},
}};

// The word with ASCII case ignored, each underscore matched by itself or by one space.
bool matches_trigger_word(std::string_view trigger, std::string_view word) {
  if (trigger.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = util::ascii_lower(trigger[i]);
    if (word[i] == '_' ? (c != '_' && c != ' ') : c != word[i]) return false;
  }
  return true;
}

// A size in tenths of the unit, rounded half up from the exact byte count: the page rounds its
// sizes so too, and one file reads as one size in a sync message and in the inspector (printing
// the quotient with "{:.1f}" would round 1.25 KiB down to 1.2 where the page shows 1.3).
uint64_t size_tenths(uint64_t bytes, uint64_t unit) {
  return bytes / unit * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
}

std::string size_with_tenth(uint64_t tenths, std::string_view unit) {
  return fmt::format("{}.{} {}", tenths / 10, tenths % 10, unit);
}

}  // namespace

model::CommitResult busy_commit_result(std::string_view project_id) {
  model::CommitResult result;
  result.project_id = std::string(project_id);
  result.status = model::SyncActivityStatus::AlreadySyncing;
  result.message = std::string(kAlreadySyncingMessage);
  return result;
}

model::CommitResult wait_outlasted_commit_result(std::string_view project_id) {
  model::CommitResult result = busy_commit_result(project_id);
  result.message = std::string(kSyncWaitOutlastedMessage);
  return result;
}

std::optional<std::string> sync_trigger_label(const std::optional<std::string>& trigger) {
  if (!trigger) return std::nullopt;
  for (const TriggerWord& entry : kTriggerWords) {
    if (matches_trigger_word(*trigger, entry.word)) return std::string(entry.label);
  }
  return std::nullopt;
}

std::string format_file_size(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = kKiB * 1024;
  if (bytes < kKiB) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  // A size that rounds to 1024.0 KiB is the 1.0 MiB it reads as.
  const uint64_t kib_tenths = size_tenths(bytes, kKiB);
  if (kib_tenths < 10 * kKiB) return size_with_tenth(kib_tenths, "KiB");
  return size_with_tenth(size_tenths(bytes, kMiB), "MiB");
}

std::string format_size_limit(uint64_t bytes) {
  constexpr uint64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return format_file_size(bytes);
}

model::SkippedFile too_large_file(std::string_view relative_path, uint64_t size_bytes, uint64_t limit_bytes) {
  return {
      std::string(relative_path), model::SkipReason::TooLarge, size_bytes,
      fmt::format("{} is {} (limit {})", relative_path, format_file_size(size_bytes), format_size_limit(limit_bytes))};
}

model::SkippedFile unreadable_file(std::string_view relative_path) {
  return {std::string(relative_path), model::SkipReason::Unreadable, std::nullopt,
          fmt::format("{} cannot be read here (something else stands at its place on disk); the store's copy is kept",
                      relative_path)};
}

model::SkippedFile changed_here_file(std::string_view relative_path) {
  return {std::string(relative_path), model::SkipReason::ChangedHere, std::nullopt,
          fmt::format("{} changed on this device since the review, so it was left as it is (the store's version is "
                      "kept too)",
                      relative_path)};
}

model::SkippedFile changed_during_pass_file(std::string_view relative_path, bool deleting) {
  return {std::string(relative_path), model::SkipReason::ChangedHere, std::nullopt,
          fmt::format("{} changed on this device during the sync, so {} (the next sync takes the change up)",
                      relative_path, deleting ? "it was not deleted" : "the store's version was not written over it")};
}

model::SkippedFile missing_in_store_file(std::string_view relative_path) {
  return {std::string(relative_path), model::SkipReason::Unreadable, std::nullopt,
          fmt::format("{} is listed by the store but the store does not hold it, so nothing was written here; a "
                      "device that holds that version uploads it again",
                      relative_path)};
}

model::SkippedFile refused_path_file(std::string_view relative_path, std::string_view why) {
  return {std::string(relative_path), model::SkipReason::Unreadable, std::nullopt,
          fmt::format("{} was left as it is: {}", relative_path, why)};
}

model::SkippedFile refused_download_file(std::string_view relative_path, std::string_view why) {
  return {std::string(relative_path), model::SkipReason::Unreadable, std::nullopt,
          fmt::format("{} in the store was not written to this device: {}", relative_path, why)};
}

model::SkippedFile name_clash_file(std::string_view relative_path, std::string_view other_path, bool on_store) {
  return {std::string(relative_path), model::SkipReason::NameClash, std::nullopt,
          fmt::format("{} and {} differ only in letter case, which {} holds as one file, so {} was not {}; rename one "
                      "of them",
                      relative_path, other_path, on_store ? "the store" : "this device's folder", relative_path,
                      on_store ? "uploaded" : "written here")};
}

model::SkippedFile name_pair_clash_file(std::string_view relative_path, std::string_view other_path, bool on_store) {
  const auto [first, second] = std::minmax(relative_path, other_path);
  return {std::string(relative_path), model::SkipReason::NameClash, std::nullopt,
          fmt::format("{} and {} differ only in letter case, which {} holds as one file, so neither was {}; rename "
                      "one of them",
                      first, second, on_store ? "the store" : "this device's folder",
                      on_store ? "uploaded" : "written here")};
}

std::string count_files(uint64_t count) {
  return fmt::format("{} {}", count, count == 1 ? "file" : "files");
}

std::string skipped_files_summary(const std::vector<model::SkippedFile>& skipped) {
  std::string text = fmt::format("{} not synced: ", count_files(skipped.size()));
  std::set<std::string_view> told;
  for (const auto& file : skipped) {
    if (!told.insert(file.message).second) continue;
    if (told.size() > 1) text += "; ";
    text += file.message;
  }
  return text;
}

model::SyncActivityStatus status_with_skipped(const std::vector<model::SkippedFile>& skipped) {
  return skipped.empty() ? model::SyncActivityStatus::Success : model::SyncActivityStatus::Warning;
}

std::string with_skipped_files(std::string_view summary, const std::vector<model::SkippedFile>& skipped) {
  if (skipped.empty()) return std::string(summary);
  return fmt::format("{}. {}", summary, skipped_files_summary(skipped));
}

std::string completion_summary(uint64_t uploaded, uint64_t downloaded, uint64_t deleted) {
  std::string parts;
  const auto add = [&](uint64_t count, std::string_view done) {
    if (count == 0) return;
    // Only the first count names its noun: "1 file uploaded, 2 downloaded".
    parts += parts.empty() ? fmt::format("{} {}", count_files(count), done) : fmt::format(", {} {}", count, done);
  };
  add(uploaded, "uploaded");
  add(downloaded, "downloaded");
  add(deleted, "deleted");
  if (parts.empty()) return "Nothing was synced";
  return "Successfully synced: " + parts;
}

std::string with_trigger_label(const std::optional<std::string>& label, std::string_view summary) {
  if (!label) return std::string(summary);
  std::string labelled = *label;
  labelled += ' ';
  labelled += summary;
  return labelled;
}

}  // namespace mq::service
