/*
 * Reads a user's answers from a reconciliation review, and builds, checks and writes the decisions
 * kept for them. Incoming JSON passes through the item readers, which stop at the first error. A
 * decision is made by create from checked values, and validate applies the same checks to an
 * existing record, plus one on its id. The choice and decision enums order their words
 * differently, so neither may be cast to the other: restore_locally is 0 in the first and 3 in the
 * second.
 */
#include "core/model/reconciliation.h"

#include "core/checks/validation.h"
#include "core/model/json_writer.h"
#include "core/util/uuid.h"

#include <fmt/format.h>

namespace mq::model {
namespace {

// An absent hash passes. The first present hash that fails ends the check, so the argument order
// decides which error is reported.
VoidResult validate_hashes(const std::optional<std::string>& local, const std::optional<std::string>& base,
                           const std::optional<std::string>& remote) {
  for (const auto* hash : {&local, &base, &remote}) {
    if (*hash) MQ_TRY_VOID(checks::validate_sha256_hash(**hash));
  }
  return {};
}

// The returned reader keeps a reference to the field, so the field must outlive the reader's run.
json::ObjectReader::MemberReader into_choice(ReconciliationChoice& field) {
  return [&field](const json::Json& value, const json::Location& where) -> json::ReadResult<void> {
    auto read = json::read_word<ReconciliationChoice>(value, kReconciliationChoiceWords);
    // read_word is given no location, so the error is placed here before it is passed on.
    if (!read) return std::unexpected(where.place(read.error()));
    field = *read;
    return {};
  };
}

}  // namespace

// The index of the matching word is cast straight to the enum, so the word list must keep the
// enumerators' order: "delete_from_both" is found at index 2, which is DeleteFromBoth.
Result<ReconciliationDecisionType> parse_reconciliation_decision_type(std::string_view text) {
  for (size_t index = 0; index < kReconciliationDecisionTypeWords.size(); ++index) {
    if (kReconciliationDecisionTypeWords[index] == text) return static_cast<ReconciliationDecisionType>(index);
  }
  return fail(AppError::validation(fmt::format("Invalid reconciliation decision type: '{}'", text)));
}

json::ReadResult<ReconciliationResolutionItem> read_reconciliation_resolution_item(const json::Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct ReconciliationResolutionItem"));
  ReconciliationResolutionItem item;
  // "localHash" has three outcomes. When the key is missing the outer optional stays empty; null
  // gives an outer value with nothing inside; a string gives the hash itself. Reading it with
  // plain into would lose the difference between "not sent" and "no file shown".
  auto read = json::ObjectReader(value, {})
                  .required("relativePath", json::into(item.relative_path))
                  .required("choice", into_choice(item.choice))
                  .optional("newPath", json::into(item.new_path))
                  .optional("expectedRemoteVersion", json::into(item.expected_remote_version))
                  .optional("expectedRemoteHash", json::into(item.expected_remote_hash))
                  .optional("localHash", json::into_nullable(item.shown_local_hash))
                  .run();
  if (!read) return std::unexpected(read.error());
  return item;
}

// One unreadable element fails the whole array and drops the items read before it. An empty array
// gives an empty list. Order is kept, and repeated paths are not merged.
json::ReadResult<std::vector<ReconciliationResolutionItem>> read_reconciliation_resolution_items(
    const json::Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<ReconciliationResolutionItem> items;
  for (const auto& element : value) {
    auto item = read_reconciliation_resolution_item(element);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

Result<ReconciliationDecision> ReconciliationDecision::create(
    std::string_view project_id, std::string_view relative_path, ReconciliationDecisionType decision_type,
    std::optional<std::string> storage_connection_id, std::optional<std::string> remote_destination,
    std::optional<std::string> base_hash, std::optional<std::string> local_hash, std::optional<std::string> remote_hash,
    std::optional<std::string> remote_version_id) {
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  // The path returned by the check is stored, not the caller's argument, so the record holds the
  // normalised form.
  std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  MQ_TRY_VOID(validate_hashes(local_hash, base_hash, remote_hash));
  ReconciliationDecision decision;
  decision.id = util::new_uuid_v4();
  decision.project_id = std::string(project_id);
  decision.storage_connection_id = std::move(storage_connection_id);
  decision.remote_destination = std::move(remote_destination);
  decision.relative_path = std::move(normalised);
  decision.decision_type = decision_type;
  decision.base_hash = std::move(base_hash);
  decision.local_hash = std::move(local_hash);
  decision.remote_hash = std::move(remote_hash);
  decision.remote_version_id = std::move(remote_version_id);
  decision.created_at = util::now_utc();
  // Copied instead of reading the clock again, so a new decision has two equal times.
  decision.updated_at = decision.created_at;
  return decision;
}

// Checks run in the order id, project, path, hashes, and the first failure is returned. The path
// returned by its check is dropped here, so the stored one is left unchanged.
VoidResult ReconciliationDecision::validate() const {
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kDecision));
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  MQ_TRY_VOID(checks::validate_relative_path(relative_path));
  return validate_hashes(local_hash, base_hash, remote_hash);
}

void to_json(json::Json& out, const ReconciliationDecision& decision) {
  out = json::Json::object();
  out["id"] = decision.id;
  out["projectId"] = decision.project_id;
  json::put_present(out, "storageConnectionId", decision.storage_connection_id);
  json::put_present(out, "remoteDestination", decision.remote_destination);
  out["relativePath"] = decision.relative_path;
  out["decisionType"] = decision.decision_type;
  json::put_present(out, "baseHash", decision.base_hash);
  json::put_present(out, "localHash", decision.local_hash);
  json::put_present(out, "remoteHash", decision.remote_hash);
  json::put_present(out, "remoteVersionId", decision.remote_version_id);
  out["createdAt"] = json::time_value(decision.created_at);
  out["updatedAt"] = json::time_value(decision.updated_at);
  out["isActive"] = decision.is_active;
}

}  // namespace mq::model
