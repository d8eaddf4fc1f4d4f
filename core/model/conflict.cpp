/*
 * Gives the sync conflicts their JSON forms and sentences, and reads back how the user wants one
 * resolved. A PlannedConflict says which path clashes and why, a ConflictDiff shows both texts
 * line by line, and a ConflictResolutionChoice comes in as a tagged object. from_command_arg reads
 * the tag first, because it decides whether further keys are looked at. The choice's word and
 * sentence are then available from name and resolution_message for the result record.
 */
#include "core/model/conflict.h"

#include "core/model/json_writer.h"

namespace mq::model {
namespace {

// The order must match ConflictResolutionChoice::Kind, because positions are cast to the enum when
// reading and back again in name. For example, "merge" stands at index 2, which is Kind::Merge.
constexpr auto kChoiceWords = std::to_array<std::string_view>({"keep_local", "keep_remote", "merge"});

json::ReadResult<ConflictResolutionChoice::Kind> read_choice_tag(const json::Json& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "variant identifier"));
  const auto& word = value.get_ref<const std::string&>();
  // Words are compared exactly, so "Merge" with a capital is refused as unknown, and the error is
  // given the whole list of accepted words.
  for (size_t index = 0; index < kChoiceWords.size(); ++index) {
    if (kChoiceWords[index] == word) return static_cast<ConflictResolutionChoice::Kind>(index);
  }
  return std::unexpected(json::unknown_variant(word, {kChoiceWords.begin(), kChoiceWords.end()}));
}

}  // namespace

std::string_view conflict_message(ConflictKind kind) {
  switch (kind) {
    case ConflictKind::DivergentModifications:
      return "Local and remote files were modified concurrently with divergent content";
    case ConflictKind::LocalDeletedRemoteModified:
      return "File was deleted locally while modified remotely";
    case ConflictKind::LocalModifiedRemoteDeleted:
      return "File was modified locally while deleted remotely";
    case ConflictKind::DivergentCreations:
      // Met for the first time on two sides with other bytes: nobody necessarily edited
      // anything, so the text says only what is known.
      return "Both copies exist and differ; there is no common version yet";
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new kind has no sentence.
  return "";
}

void to_json(json::Json& out, const PlannedConflict& conflict) {
  out = json::Json::object();
  out["relativePath"] = conflict.relative_path;
  // The three hash keys are written even when a hash is absent, so the object keeps the same set
  // of keys for each kind of conflict.
  out["baseHash"] = json::nullable(conflict.base_hash);
  out["localHash"] = json::nullable(conflict.local_hash);
  out["remoteHash"] = json::nullable(conflict.remote_hash);
  out["reason"] = conflict.reason;
  out["message"] = conflict.message;
}

Result<std::string> conflicts_to_json(const std::vector<PlannedConflict>& conflicts) {
  // The vector becomes an array through the PlannedConflict overload above; an empty list gives an
  // empty array, not null.
  return json::to_compact_text(json::Json(conflicts));
}

std::string_view ConflictResolutionChoice::name() const {
  // The index is not checked, so kind must be one of the three enumerators.
  return kChoiceWords[static_cast<size_t>(kind)];
}

std::string_view ConflictResolutionChoice::resolution_message() const {
  switch (kind) {
    case Kind::KeepLocal:
      return "Resolved by keeping local version";
    case Kind::KeepRemote:
      return "Resolved by accepting remote version";
    case Kind::Merge:
      return "Resolved by writing merged content";
  }
  return "";
}

// Tagged by "type"; the other keys are the variant's content (only "merge" has any: the merged
// text and the hash of the local text it was built from).
json::ReadResult<ConflictResolutionChoice> ConflictResolutionChoice::from_command_arg(const json::Json& value) {
  if (!value.is_object()) {
    return std::unexpected(json::invalid_type(value, "internally tagged enum ConflictResolutionChoice"));
  }
  const auto tag = value.find("type");
  if (tag == value.end()) return std::unexpected(json::missing_field("type"));
  ConflictResolutionChoice choice;
  auto kind = read_choice_tag(*tag);
  if (!kind) return std::unexpected(kind.error());
  choice.kind = *kind;
  // The keep choices end here, before the content keys are read. So
  // {"type":"keep_local","merged_content":"x"} gives KeepLocal with an empty merged_content.
  if (choice.kind != Kind::Merge) return choice;
  // The two levels of shown_local_hash keep three inputs apart: without the key the outer optional
  // stays empty, null fills the outer one with an empty inner one, and "abc" fills both. Joining
  // the levels would lose the difference between a hash not sent and a file not shown.
  auto read = json::ObjectReader(value, {})
                  .required("merged_content", json::into(choice.merged_content))
                  // Given as null, it says the diff showed no file.
                  .optional("local_hash", json::into_nullable(choice.shown_local_hash))
                  .run();
  if (!read) return std::unexpected(read.error());
  return choice;
}

void to_json(json::Json& out, const DiffLine& line) {
  out = json::Json::object();
  out["lineType"] = line.line_type;
  out["localLineNum"] = json::nullable(line.local_line_num);
  out["remoteLineNum"] = json::nullable(line.remote_line_num);
  out["content"] = line.content;
}

void to_json(json::Json& out, const ConflictDiff& diff) {
  out = json::Json::object();
  out["relativePath"] = diff.relative_path;
  out["localContent"] = diff.local_content;
  out["remoteContent"] = diff.remote_content;
  out["baseContent"] = json::nullable(diff.base_content);
  out["localHash"] = json::nullable(diff.local_hash);
  out["remoteHash"] = json::nullable(diff.remote_hash);
  out["baseHash"] = json::nullable(diff.base_hash);
  out["reason"] = diff.reason;
  // Each element goes through the DiffLine overload above, and the vector's order is kept.
  out["diffLines"] = diff.diff_lines;
}

void to_json(json::Json& out, const ConflictResolutionResult& result) {
  out = json::Json::object();
  out["projectId"] = result.project_id;
  out["relativePath"] = result.relative_path;
  out["resolvedHash"] = result.resolved_hash;
  out["choice"] = result.choice;
  out["status"] = result.status;
  out["message"] = result.message;
  // Left out rather than null, so a reader tests for the key itself.
  if (result.backup_path) out["backupPath"] = *result.backup_path;
}

}  // namespace mq::model
