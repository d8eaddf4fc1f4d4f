/*
 * Saves shortcut bindings and lists them back through read_binding. upsert validates the row
 * before it writes, and its conflict clause turns a second binding for an action into an update.
 * The reader takes columns by position, so the select in list_all and the indexes in read_binding
 * have to change together.
 */
#include "core/storage/repository/shortcut_repository.h"

#include "core/storage/row_values.h"

namespace mq::storage {

namespace {

// ON CONFLICT(action_id) needs the UNIQUE on that column in shortcut_settings; without it SQLite
// refuses the statement.
constexpr std::string_view kUpsertSqlShortcut = R"sql(
INSERT INTO shortcut_settings (
    id, action_id, key_combination, scope, is_enabled, created_at, updated_at
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
ON CONFLICT(action_id) DO UPDATE SET
    key_combination = excluded.key_combination,
    scope = excluded.scope,
    is_enabled = excluded.is_enabled,
    updated_at = excluded.updated_at)sql";

Result<domain::ShortcutSettingRow> read_binding(const Statement& row) {
  domain::ShortcutSettingRow binding;
  binding.id = MQ_TRY(row.text(0));
  binding.action_id = MQ_TRY(row.text(1));
  binding.key_combination = MQ_TRY(row.text(2));
  const auto scope_text = MQ_TRY(row.text(3));
  binding.is_enabled = MQ_TRY(row.flag(4));
  binding.created_at = time_or_now(MQ_TRY(row.text(5)));
  binding.updated_at = time_or_now(MQ_TRY(row.text(6)));
  // Unknown scope text reads as App instead of failing the whole list.
  binding.scope = domain::parse_shortcut_scope(scope_text).value_or(model::ShortcutScope::App);
  return binding;
}

}  // namespace

VoidResult ShortcutRepository::upsert(Database& db, const domain::ShortcutSettingRow& row) {
  MQ_TRY_VOID(row.validate());
  MQ_TRY(db.execute(kUpsertSqlShortcut, row.id, row.action_id, row.key_combination, model::to_string(row.scope),
                    row.is_enabled, util::format_db_time(row.created_at), util::format_db_time(row.updated_at)));
  return {};
}

Result<std::vector<domain::ShortcutSettingRow>> ShortcutRepository::list_all(Database& db) {
  auto statement =
      MQ_TRY(db.prepare("SELECT id, action_id, key_combination, scope, is_enabled, created_at, updated_at\n"
                        "FROM shortcut_settings ORDER BY action_id ASC"));
  return collect_rows(statement, read_binding);
}

}  // namespace mq::storage
