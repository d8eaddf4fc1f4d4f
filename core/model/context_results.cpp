/*
 * Turns the records of context scans, project discovery, presets and file copies into JSON objects
 * with camelCase keys, and reads a copy mode from an argument. Writers nest: a scan result writes
 * its resources through resource_json, which joins each full path on the spot with
 * canonical_path_of, while scan warnings and skipped copies go through their own to_json
 * overloads. A copy mode has two spellings here: read_copy_mode takes the snake_case words, and
 * copy_mode_text gives the CamelCase ones.
 */
#include "core/model/context_results.h"

#include "core/model/json_writer.h"

namespace mq::model {
namespace {

// The order must follow CopyMode's declaration, since read_word casts the index of the matching
// word straight to the enumeration: "append" is at index 2, which becomes CopyMode::Append.
constexpr auto kCopyModeWords = std::to_array<std::string_view>({"create_new", "overwrite", "append"});

// Takes the whole result because a resource holds only its relative path; the root needed for
// "canonicalPath" lives in the result.
json::Json resource_json(const ContextScanResult& result, const ScannedResource& resource) {
  json::Json out = json::Json::object();
  out["relativePath"] = resource.relative_path;
  out["canonicalPath"] = canonical_path_of(result, resource);
  out["resourceType"] = resource.resource_type.to_json_value();
  out["contentHash"] = resource.content_hash;
  out["sizeBytes"] = resource.size_bytes;
  out["isBinary"] = resource.is_binary;
  out["isOversized"] = resource.is_oversized;
  out["warnings"] = resource.warnings;
  return out;
}

}  // namespace

void to_json(json::Json& out, const ScanWarning& warning) {
  // A list made up only of pairs that start with a string becomes an object, not an array of
  // arrays.
  out = {{"path", warning.path}, {"warningType", warning.warning_type}, {"message", warning.message}};
}

std::string canonical_path_of(const ContextScanResult& result, const ScannedResource& resource) {
  const std::string& root = result.project_root;
  // Without a root there is nothing to join, and going on would turn "a.md" into "/a.md", a path
  // at the top of the file system.
  if (root.empty()) return {};
  std::string path;
  path.reserve(root.size() + 1 + resource.relative_path.size());
  path += root;
  // The separator is added only when the root lacks one: "/work" and "a.md" give "/work/a.md", and
  // the root "/" gives "/a.md" rather than "//a.md".
  if (!root.ends_with('/')) path += '/';
  path += resource.relative_path;
  return path;
}

void to_json(json::Json& out, const ContextScanResult& result) {
  out = json::Json::object();
  out["projectRoot"] = result.project_root;
  json::Json resources = json::Json::array();
  for (const auto& resource : result.resources) resources.push_back(resource_json(result, resource));
  out["resources"] = std::move(resources);
  out["excludedSecrets"] = result.excluded_secrets;
  out["skippedSymlinks"] = result.skipped_symlinks;
  out["warnings"] = json::Json(result.warnings);
  out["totalFiles"] = result.total_files;
  out["totalBytes"] = result.total_bytes;
}

void to_json(json::Json& out, const DiscoveredProject& project) {
  out = json::Json::object();
  out["name"] = project.name;
  out["localPath"] = project.local_path;
  out["isGit"] = project.is_git;
  out["gitRemoteUrl"] = json::nullable(project.git_remote_url);
  out["canonicalIdentity"] = json::nullable(project.canonical_identity);
  out["isRegistered"] = project.is_registered;
}

void to_json(json::Json& out, const ContextPreset& preset) {
  out = json::Json::object();
  out["presetType"] = preset.preset_type;
  out["name"] = preset.name;
  out["description"] = preset.description;
  out["patterns"] = preset.patterns;
  out["isDetected"] = preset.is_detected;
  out["detectedPaths"] = preset.detected_paths;
}

void to_json(json::Json& out, const ContextDestination& destination) {
  out = json::Json::object();
  out["folder"] = destination.folder;
  out["displayName"] = destination.display_name;
  out["presetType"] = destination.preset_type;
  out["description"] = destination.description;
}

std::string_view copy_mode_text(CopyMode mode) {
  switch (mode) {
    case CopyMode::CreateNew:
      return "CreateNew";
    case CopyMode::Overwrite:
      return "Overwrite";
    case CopyMode::Append:
      return "Append";
  }
  // Reached only by a value outside the three enumerators, such as one cast from a number. With no
  // default case, a compiler can still warn when a new mode is missing above.
  return "";
}

json::ReadResult<CopyMode> read_copy_mode(const json::Json& value) {
  return json::read_word<CopyMode>(value, kCopyModeWords);
}

void to_json(json::Json& out, const ResourceCopyResult& result) {
  out = json::Json::object();
  out["status"] = result.status;
  out["sourcePath"] = json::nullable(result.source_path);
  out["destinationPath"] = result.destination_path;
  out["createdFile"] = json::nullable(result.created_file);
  out["existingContent"] = json::nullable(result.existing_content);
  out["existingHash"] = json::nullable(result.existing_hash);
  out["message"] = result.message;
  out["tracked"] = result.tracked;
}

void to_json(json::Json& out, const SkippedCopy& skipped) {
  out = json::Json::object();
  out["relativePath"] = skipped.relative_path;
  out["reason"] = skipped.reason;
}

void to_json(json::Json& out, const FolderCopyResult& result) {
  out = json::Json::object();
  out["sourceFolder"] = result.source_folder;
  out["targetFolder"] = result.target_folder;
  out["targetProjectPath"] = result.target_project_path;
  out["filesCopied"] = result.files_copied;
  out["filesSkipped"] = result.files_skipped;
  out["copiedFiles"] = result.copied_files;
  out["skippedFiles"] = result.skipped_files;
  out["message"] = result.message;
  out["skipReasons"] = result.skip_reasons;
}

}  // namespace mq::model
