#include "core/domain/context_copy.h"

#include "core/domain/path_safety.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

using util::path_text;

Result<std::vector<fs::directory_entry>> sorted_entries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to read directory '{}': {}", path_text(folder), error.message()));
  }
  std::vector<fs::directory_entry> entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    entries.push_back(*it);
  }
  if (error) return fail(ErrorCode::IoError, fmt::format("Failed to read directory entry: {}", error.message()));
  std::sort(entries.begin(), entries.end(),
            [](const auto& left, const auto& right) { return left.path().filename() < right.path().filename(); });
  return entries;
}

bool may_copy(const std::string& relative) {
  return !relative.empty() && classify_sensitive_path(relative) == SensitivePathClass::Normal &&
         !is_build_or_dependency_path(relative);
}

VoidResult collect_below(const fs::path& source_root, const fs::path& folder, std::size_t depth,
                         std::vector<fs::path>& files) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return {};
  if (depth > kCopyMaxDepth) {
    return fail(AppError::validation(
        fmt::format("Source folder is nested more than {} levels deep: '{}'", kCopyMaxDepth, path_text(folder))));
  }
  for (const auto& entry : MQ_TRY(sorted_entries(folder))) {
    const auto status = entry.symlink_status(error);
    if (error || fs::is_symlink(status)) continue;
    if (!may_copy(relative_below(entry.path(), source_root))) continue;
    if (fs::is_directory(status)) {
      MQ_TRY_VOID(collect_below(source_root, entry.path(), depth + 1, files));
    } else if (fs::is_regular_file(status)) {
      if (files.size() >= kCopyMaxFiles) {
        return fail(AppError::validation(fmt::format("Source folder holds more than {} files to copy", kCopyMaxFiles)));
      }
      files.push_back(entry.path());
    }
  }
  return {};
}

}  // namespace

std::vector<model::ContextDestination> agent_context_destinations() {
  using model::PresetType;
  return {
      {".agents", "Marrowquill / AGENTS.md (.agents/)", PresetType::Agents, "Universal multi-agent context folder"},
      {".cursor/rules", "Cursor Rules (.cursor/rules/)", PresetType::Cursor, "Cursor IDE project-specific rules"},
      {".github/instructions", "GitHub Copilot (.github/instructions/)", PresetType::Copilot,
       "GitHub Copilot workspace instructions"},
      {".claude", "Claude Code (.claude/)", PresetType::Claude, "Anthropic Claude Code context and memories"},
  };
}

std::string append_snippet_text(std::string_view existing, std::string_view addition) {
  const std::string trimmed = util::trim_white_space(addition);
  if (util::is_blank(existing)) return trimmed + "\n";
  std::string out(existing);
  if (!out.ends_with("\n")) out += '\n';
  if (!out.ends_with("\n\n")) out += '\n';
  out += trimmed;
  out += '\n';
  return out;
}

VoidResult collect_copy_candidates(const fs::path& source_root, const fs::path& folder, std::vector<fs::path>& files) {
  return collect_below(source_root, folder, 0, files);
}

std::string relative_below(const fs::path& path, const fs::path& root) {
  if (!lies_under(path, root)) return {};
  std::string relative = path.lexically_relative(root).generic_string();
  return relative == "." ? std::string() : relative;
}

}  // namespace mq::domain
