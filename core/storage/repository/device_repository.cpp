#include "core/storage/repository/device_repository.h"

#include "core/storage/row_values.h"

namespace mq::storage {

namespace {

constexpr std::string_view kUpsertSqlDevice = R"sql(
INSERT INTO devices (id, device_name, os_type, app_version, created_at, last_active_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6)
ON CONFLICT(id) DO UPDATE SET
    device_name = excluded.device_name,
    os_type = excluded.os_type,
    app_version = excluded.app_version,
    last_active_at = excluded.last_active_at)sql";

constexpr std::string_view kSelectDevice = "SELECT id, device_name, os_type, app_version, created_at, last_active_at\n";

Result<model::Device> read_device(const Statement& row) {
  model::Device device;
  device.id = MQ_TRY(row.text(0));
  device.device_name = MQ_TRY(row.text(1));
  device.os_type = MQ_TRY(row.text(2));
  device.app_version = MQ_TRY(row.text(3));
  device.created_at = time_or_now(MQ_TRY(row.text(4)));
  device.last_active_at = time_or_now(MQ_TRY(row.text(5)));
  return device;
}

}  // namespace

VoidResult DeviceRepository::upsert(Database& db, const model::Device& device) {
  MQ_TRY_VOID(device.validate());
  MQ_TRY(db.execute(kUpsertSqlDevice, device.id, device.device_name, device.os_type, device.app_version,
                    util::format_db_time(device.created_at), util::format_db_time(device.last_active_at)));
  return {};
}

Result<std::optional<model::Device>> DeviceRepository::find_by_id(Database& db, std::string_view id) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectDevice) + "FROM devices WHERE id = ?1"));
  MQ_TRY_VOID(statement.bind_all(id));
  return first_row(statement, read_device);
}

Result<std::vector<model::Device>> DeviceRepository::list_all(Database& db) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectDevice) + "FROM devices ORDER BY last_active_at DESC"));
  return collect_rows(statement, read_device);
}

}  // namespace mq::storage
