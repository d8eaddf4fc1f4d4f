/*
 * Builds, checks and serialises entries of the queue of local changes, and reads stored words back
 * into its two enumerations. Creation validates its input before it fills a record, so a failed
 * check gives an error and no half-built entry. The later validation runs the same checks on a
 * finished record and adds one for its own id.
 */
#include "core/model/pending_change.h"

#include "core/checks/validation.h"
#include "core/model/json_writer.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <fmt/format.h>

namespace mq::model {
namespace {

// Trims and lower-cases a database word, then looks it up in the word list.
template <typename E, size_t N>
Result<E> parse_word(std::string_view text, const std::array<std::string_view, N>& words, std::string_view message) {
  const std::string word = util::to_lower_full(util::trim_white_space_view(text));
  // The position found becomes the enumerator, so the word list must follow the order of the
  // enumerators, counted from zero without gaps. " Modify " is first turned into "modify", matches
  // at index 1 and gives ChangeType::Modify.
  for (size_t index = 0; index < N; ++index) {
    if (words[index] == word) return static_cast<E>(index);
  }
  // The message quotes the trimmed, lower-cased word, not the text as given.
  return fail(AppError::validation(fmt::format(fmt::runtime(message), word)));
}

// An absent hash passes; the change type plays no part in this check.
VoidResult validate_optional_change_hash(const std::optional<std::string>& hash) {
  if (hash) return checks::validate_sha256_hash(*hash);
  return {};
}

}  // namespace

std::string_view change_type_summary(ChangeType type) {
  switch (type) {
    case ChangeType::Create:
      return "Create";
    case ChangeType::Modify:
      return "Modify";
    case ChangeType::Delete:
      return "Delete";
  }
  return "";
}

Result<ChangeType> parse_change_type(std::string_view text) {
  return parse_word<ChangeType>(text, kChangeTypeWords, "Invalid change type: '{}'");
}

Result<PendingChangeStatus> parse_pending_change_status(std::string_view text) {
  return parse_word<PendingChangeStatus>(text, kPendingChangeStatusWords, "Invalid pending status: '{}'");
}

Result<PendingChange> PendingChange::create(std::string_view project_id, std::string_view relative_path,
                                            ChangeType change_type, std::optional<std::string> content_hash) {
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  MQ_TRY_VOID(validate_optional_change_hash(content_hash));
  // Retry count and status keep their member defaults, 0 and Pending.
  PendingChange change;
  change.id = util::new_uuid_v4();
  change.project_id = std::string(project_id);
  change.relative_path = std::move(normalised);
  change.change_type = change_type;
  change.content_hash = std::move(content_hash);
  change.detected_at = util::now_utc();
  return change;
}

VoidResult PendingChange::validate() const {
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kPendingChange));
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  // Only the verdict counts here: the normalised path that create would store is dropped, since
  // the record is const.
  MQ_TRY_VOID(checks::validate_relative_path(relative_path));
  return validate_optional_change_hash(content_hash);
}

void to_json(json::Json& out, const PendingChange& change) {
  out = json::Json::object();
  out["id"] = change.id;
  out["projectId"] = change.project_id;
  out["relativePath"] = change.relative_path;
  out["changeType"] = change.change_type;
  out["contentHash"] = json::nullable(change.content_hash);
  out["detectedAt"] = json::time_value(change.detected_at);
  out["retryCount"] = change.retry_count;
  out["status"] = change.status;
}

}  // namespace mq::model
