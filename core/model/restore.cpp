/*
 * Reads the options of a restore and writes its preview and result as JSON. The options reader
 * hands the two per-path maps to member readers that fill the options object in place, and the
 * object is returned only if the whole read succeeds. The writers copy counts and statuses as they
 * stand, without deriving them from the item lists.
 */
#include "core/model/restore.h"

#include "core/model/json_writer.h"

namespace mq::model {
namespace {

// A JSON object of relative path to strategy; null means no strategies.
json::ObjectReader::MemberReader into_strategies(std::map<std::string, RestoreStrategy>& field) {
  // The field is captured by reference and filled while the object reader runs, so it must still
  // exist then.
  return [&field](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    // Cleared first, so that null leaves an empty map whatever the field held before.
    field.clear();
    if (value.is_null()) return {};
    if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "a map")));
    for (const auto& [path, word] : value.items()) {
      // The child location is handed down because read_restore_strategy places its own errors;
      // placing the error again here would be redundant.
      auto strategy = read_restore_strategy(word, where.child(path));
      if (!strategy) return std::unexpected(strategy.error());
      field[path] = *strategy;
    }
    return {};
  };
}

// A JSON object of relative path to the hash the preview showed, null where it showed no file;
// null as a whole means none were sent.
json::ObjectReader::MemberReader into_shown_hashes(std::map<std::string, std::optional<std::string>>& field) {
  return [&field](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    field.clear();
    if (value.is_null()) return {};
    if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "a map")));
    for (const auto& [path, hash] : value.items()) {
      // A null hash still creates an entry: {"a.md": null} stores "a.md" with nothing inside,
      // meaning no file was shown. A path that is not sent has no entry at all, and that is a
      // different case for the restore.
      auto read = json::read_optional(hash, json::read_string);
      if (!read) return std::unexpected(where.child(path).place(read.error()));
      field[path] = std::move(*read);
    }
    return {};
  };
}

}  // namespace

// "overwriteDivergent" has to be sent, so overwriting is an explicit answer and never follows from
// the default. Leaving out either map leaves it empty.
json::ReadResult<RestoreOptions> read_restore_options(const json::Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct RestoreOptions"));
  RestoreOptions options;
  auto read = json::ObjectReader(value, {})
                  .required("overwriteDivergent", json::into(options.overwrite_divergent))
                  .optional("strategies", into_strategies(options.strategies))
                  .optional("localHashes", into_shown_hashes(options.shown_local_hashes))
                  .run();
  if (!read) return std::unexpected(read.error());
  return options;
}

void to_json(json::Json& out, const RestorePreviewItem& item) {
  out = json::Json::object();
  out["relativePath"] = item.relative_path;
  out["remoteHash"] = item.remote_hash;
  out["sizeBytes"] = item.size_bytes;
  out["remoteUpdatedAt"] = json::time_value(item.remote_updated_at);
  out["localExists"] = item.local_exists;
  out["localHash"] = json::nullable(item.local_hash);
  out["status"] = item.status;
}

void to_json(json::Json& out, const RestorePreview& preview) {
  out = json::Json::object();
  out["projectId"] = preview.project_id;
  out["remoteManifestVersion"] = json::nullable(preview.remote_manifest_version);
  // The list is converted element by element through the to_json of RestorePreviewItem above, in
  // the stored order.
  out["items"] = json::Json(preview.items);
  out["totalFiles"] = preview.total_files;
  out["newFilesCount"] = preview.new_files_count;
  out["identicalFilesCount"] = preview.identical_files_count;
  out["divergentFilesCount"] = preview.divergent_files_count;
  out["requiresConfirmation"] = preview.requires_confirmation;
}

void to_json(json::Json& out, const RestoreResult& result) {
  out = json::Json::object();
  out["projectId"] = result.project_id;
  out["restoredFiles"] = result.restored_files;
  out["skippedFiles"] = result.skipped_files;
  json::Json backups = json::Json::array();
  // Each pair becomes a two-element array, restored file first and backup name second, so the
  // reader must go by position and not by key.
  for (const auto& [file, backup] : result.backed_up_files) backups.push_back(json::Json::array({file, backup}));
  out["backedUpFiles"] = std::move(backups);
  out["status"] = result.status;
  out["message"] = result.message;
}

}  // namespace mq::model
