#pragma once

#include "core/model/context_file_content.h"
#include "core/model/context_resource_type.h"
#include "core/model/enum_words.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model {

struct ScanWarning {
  std::string path;
  std::string warning_type;
  std::string message;
};
void to_json(json::Json& out, const ScanWarning& warning);

// One context file found by a scan. Its canonical path is the scan's root joined with its relative
// path (canonical_path_of): a second copy of every path in each record took a sixth of a large
// scan's memory.
struct ScannedResource {
  std::string relative_path;
  ContextResourceType resource_type;
  std::string content_hash;
  uint64_t size_bytes = 0;
  bool is_binary = false;
  bool is_oversized = false;
  std::vector<std::string> warnings;
};
struct ContextScanResult {
  std::string project_root;
  std::vector<ScannedResource> resources;
  std::vector<std::string> excluded_secrets;
  std::vector<std::string> skipped_symlinks;
  std::vector<ScanWarning> warnings;
  uint64_t total_files = 0;
  uint64_t total_bytes = 0;
  // The folder holds more than a walk looks at, so files that only a pattern without a fixed
  // folder would match may be missing (a "FolderTooLarge" warning says so in the JSON form).
  bool tree_too_large = false;
};
void to_json(json::Json& out, const ContextScanResult& result);

// The resource's canonical path: the result's project root joined with its relative path; empty
// for a result without a root (one described from stored rows, not from a scan).
[[nodiscard]] std::string canonical_path_of(const ContextScanResult& result, const ScannedResource& resource);

struct DiscoveredProject {
  std::string name;
  std::string local_path;
  bool is_git = false;
  std::optional<std::string> git_remote_url;
  std::optional<std::string> canonical_identity;
  bool is_registered = false;
};
void to_json(json::Json& out, const DiscoveredProject& project);

enum class PresetType { Agents, Cursor, Copilot, Claude, Gemini, Custom };
MQ_ENUM_WORDS(PresetType, "agents", "cursor", "copilot", "claude", "gemini", "custom")

struct ContextPreset {
  PresetType preset_type = PresetType::Custom;
  std::string name;
  std::string description;
  std::vector<std::string> patterns;
  bool is_detected = false;
  std::vector<std::string> detected_paths;
};
void to_json(json::Json& out, const ContextPreset& preset);

struct ContextDestination {
  std::string folder;
  std::string display_name;
  PresetType preset_type = PresetType::Custom;
  std::string description;
};
void to_json(json::Json& out, const ContextDestination& destination);

enum class CopyStatus { Success, CollisionDetected };
MQ_ENUM_WORDS(CopyStatus, "success", "collision_detected")

// How a copy writes its destination file. Only read from the page, never written as JSON.
enum class CopyMode { CreateNew, Overwrite, Append };
// "CreateNew", "Overwrite", "Append": the form recorded in activity details.
[[nodiscard]] std::string_view copy_mode_text(CopyMode mode);
// The argument "mode": "create_new", "overwrite", "append" (or {"append":null}), case included.
[[nodiscard]] json::ReadResult<CopyMode> read_copy_mode(const json::Json& value);

struct ResourceCopyResult {
  CopyStatus status = CopyStatus::Success;
  std::optional<std::string> source_path;
  std::string destination_path;
  std::optional<ContextFileContent> created_file;
  std::optional<std::string> existing_content;
  // Of a collision: the hash of the text shown as existing_content, none when it could not be
  // read. An overwrite that names it replaces only that text.
  std::optional<std::string> existing_hash;
  std::string message;
  // A written copy that a registered project holds and now tracks; false for one written into
  // a folder no project holds (it never syncs, which the user must be told), and for every
  // answer that wrote nothing.
  bool tracked = false;
};
void to_json(json::Json& out, const ResourceCopyResult& result);

// A file a folder copy left out, with why in the user's words.
struct SkippedCopy {
  std::string relative_path;
  std::string reason;
};
void to_json(json::Json& out, const SkippedCopy& skipped);

struct FolderCopyResult {
  std::string source_folder;
  std::string target_folder;
  std::string target_project_path;
  uint64_t files_copied = 0;
  uint64_t files_skipped = 0;
  std::vector<std::string> copied_files;
  std::vector<std::string> skipped_files;
  std::string message;
  // One entry per skipped file, in the order of `skipped_files`.
  std::vector<SkippedCopy> skip_reasons;
};
void to_json(json::Json& out, const FolderCopyResult& result);

}  // namespace mq::model
