/*
 * Maps restore strategies to their words and back through one table, which also supplies the
 * accepted words when reading.
 */
#include "core/model/restore_strategy.h"

namespace mq::model {
namespace {

// Indexed by the enum value: BackupLocal is 2 and picks "backup_local". Keep the order of
// RestoreStrategy.
const std::vector<std::string_view>& strategy_names() {
  static const std::vector<std::string_view> names{"overwrite", "keep_local", "backup_local"};
  return names;
}

}  // namespace

std::string_view to_string(RestoreStrategy strategy) {
  return strategy_names().at(static_cast<size_t>(strategy));
}

json::Json to_json_value(RestoreStrategy strategy) {
  return json::Json(std::string(to_string(strategy)));
}

json::ReadResult<RestoreStrategy> read_restore_strategy(const json::Json& value, const json::Location& where) {
  auto strategy = json::read_unit_enum<RestoreStrategy>(value, strategy_names());
  // read_unit_enum is given no location, so it is added here.
  if (!strategy) return std::unexpected(where.place(strategy.error()));
  return strategy;
}

}  // namespace mq::model
