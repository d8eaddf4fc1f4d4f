#include "core/domain/context_presets.h"

#include "core/domain/project_root.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using model::PresetType;

struct PresetDefinition {
  PresetType type;
  std::string_view name;
  std::string_view description;
  std::array<std::string_view, 2> patterns;
  std::size_t pattern_count;
  std::optional<std::string_view> folder_probe;
  std::string_view file_probe;
};

// One table for patterns, probes and labels, in detection order.
constexpr std::array<PresetDefinition, 5> kPresets = {{
    {PresetType::Agents,
     "agents",
     "Marrowquill / AGENTS.md (.agents/, AGENTS.md)",
     {".agents/**/*", "AGENTS.md"},
     2,
     ".agents",
     "AGENTS.md"},
    {PresetType::Cursor,
     "cursor",
     "Cursor AI (.cursor/rules/, .cursorrules)",
     {".cursor/rules/**/*", ".cursorrules"},
     2,
     ".cursor/rules",
     ".cursorrules"},
    {PresetType::Copilot,
     "copilot",
     "GitHub Copilot (.github/instructions/, .github/copilot-instructions.md)",
     {".github/instructions/**/*", ".github/copilot-instructions.md"},
     2,
     ".github/instructions",
     ".github/copilot-instructions.md"},
    {PresetType::Claude,
     "claude",
     "Claude Code (.claude/, CLAUDE.md)",
     {".claude/**/*", "CLAUDE.md"},
     2,
     ".claude",
     "CLAUDE.md"},
    {PresetType::Gemini, "gemini", "Google Gemini (GEMINI.md)", {"GEMINI.md", ""}, 1, std::nullopt, "GEMINI.md"},
}};

const PresetDefinition* find_definition(PresetType type) {
  for (const auto& preset : kPresets) {
    if (preset.type == type) return &preset;
  }
  return nullptr;
}

fs::file_status probe_status(const fs::path& canonical_root, std::string_view probe) {
  std::error_code ignored;
  return fs::status(canonical_root / probe, ignored);
}

model::ContextPreset detect_one(const PresetDefinition& preset, const fs::path& canonical_root) {
  model::ContextPreset row;
  row.preset_type = preset.type;
  row.name = std::string(preset.name);
  row.description = std::string(preset.description);
  for (const auto pattern : preset_patterns(preset.type)) row.patterns.emplace_back(pattern);
  if (preset.folder_probe && fs::is_directory(probe_status(canonical_root, *preset.folder_probe))) {
    row.detected_paths.push_back(fmt::format("{}/", *preset.folder_probe));
  }
  if (fs::is_regular_file(probe_status(canonical_root, preset.file_probe))) {
    row.detected_paths.emplace_back(preset.file_probe);
  }
  row.is_detected = !row.detected_paths.empty();
  return row;
}

}  // namespace

std::vector<std::string_view> preset_patterns(PresetType type) {
  const PresetDefinition* preset = find_definition(type);
  if (preset == nullptr) return {};
  return {preset->patterns.begin(), preset->patterns.begin() + static_cast<std::ptrdiff_t>(preset->pattern_count)};
}

Result<std::vector<model::ContextPreset>> detect_presets(const fs::path& root) {
  const fs::path canonical_root = MQ_TRY(canonical_project_root(root, "Project root directory does not exist: "));
  std::vector<model::ContextPreset> presets;
  for (const auto& preset : kPresets) presets.push_back(detect_one(preset, canonical_root));
  return presets;
}

bool is_preset_marker_path(std::string_view relative_path) {
  const auto on_the_way = [&](std::string_view probe) {
    return probe == relative_path || (probe.size() > relative_path.size() && probe.starts_with(relative_path) &&
                                      probe[relative_path.size()] == '/');
  };
  return std::ranges::any_of(kPresets, [&](const PresetDefinition& preset) {
    return (preset.folder_probe && on_the_way(*preset.folder_probe)) || on_the_way(preset.file_probe);
  });
}

}  // namespace mq::domain
