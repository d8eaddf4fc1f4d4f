#include "core/service/sync/sync_run_result.h"

#include "core/util/ascii.h"

#include <array>
#include <cstddef>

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

}  // namespace

model::CommitResult busy_commit_result(std::string_view project_id) {
  model::CommitResult result;
  result.project_id = std::string(project_id);
  result.status = model::SyncActivityStatus::AlreadySyncing;
  result.message = std::string(kAlreadySyncingMessage);
  return result;
}

std::optional<std::string> sync_trigger_label(const std::optional<std::string>& trigger) {
  if (!trigger) return std::nullopt;
  for (const TriggerWord& entry : kTriggerWords) {
    if (matches_trigger_word(*trigger, entry.word)) return std::string(entry.label);
  }
  return std::nullopt;
}

std::string with_trigger_label(const std::optional<std::string>& label, std::string_view summary) {
  if (!label) return std::string(summary);
  std::string labelled = *label;
  labelled += ' ';
  labelled += summary;
  return labelled;
}

}  // namespace mq::service
