#pragma once

#include "core/model/context_results.h"
#include "core/result.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace mq::domain {

// The built-in include patterns of an assistant's preset, in table order; none for custom.
[[nodiscard]] std::vector<std::string_view> preset_patterns(model::PresetType type);

// The five built-in presets (agents, cursor, copilot, claude, gemini), each with the probes
// found under the folder: the preset's folder (reported with a trailing "/") first, then its
// file. Probes follow symbolic links; one that cannot be read counts as absent.
[[nodiscard]] Result<std::vector<model::ContextPreset>> detect_presets(const std::filesystem::path& root);

// Whether a change of the relative path ('/'-joined) can change what detect_presets finds: a
// probe itself or a folder on the way to one.
[[nodiscard]] bool is_preset_marker_path(std::string_view relative_path);

}  // namespace mq::domain
