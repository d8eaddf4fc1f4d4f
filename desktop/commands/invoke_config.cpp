/*
 * Works out where a headless run keeps its data and prepares that place. The folder is chosen from
 * the environment and made private, then the device id is read or created inside it, so the folder
 * must exist before the id is looked up.
 */
#include "desktop/commands/invoke_config.h"

#include "core/domain/file_writer.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <filesystem>
#include <system_error>

namespace mq::desktop::commands {
namespace {

constexpr std::size_t kLongestDeviceId = 4096;

Result<std::filesystem::path> data_folder(const EnvironmentLookup& environment) {
  if (const auto configured = environment("MARROWQUILL_DATA_DIR")) {
    // "  /srv/mq " gives /srv/mq, while a value of blanks only falls through to the home folder.
    std::string trimmed = util::trim_white_space(*configured);
    if (!trimmed.empty()) return std::filesystem::path(trimmed);
  }
  auto home = environment("HOME");
  if (!home) home = environment("USERPROFILE");
  if (!home) return fail(ErrorCode::ConfigError, "Could not determine user home directory for configuration");
  return std::filesystem::path(*home) / ".marrowquill";
}

VoidResult ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(AppError::from_io_error(error));
  // Set in a second step because creation leaves an existing folder's mode alone: one found as
  // 0755 becomes 0700 here.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               error);
  if (error) return fail(AppError::from_io_error(error));
  return {};
}

// An unreadable file gives an id for this run only and stays as it is.
std::string runner_device_id(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "device_id";
  std::error_code error;
  // Looks at the entry itself without following a link, so a link to nowhere counts as present and
  // is not replaced. Other lookup errors are not taken for a missing file either.
  if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found) {
    std::string fresh = util::new_uuid_v4();
    (void)domain::replace_file_atomically(data_dir, "device_id", fresh);
    // The id is used even when it could not be stored; the run does not stop for that.
    return fresh;
  }
  auto text = util::read_file_start(path, kLongestDeviceId);
  if (!text || !util::is_valid_utf8(*text)) return util::new_uuid_v4();
  return util::trim_white_space(*text);
}

}  // namespace

Result<model::AppConfig> load_invoke_config(const EnvironmentLookup& environment) {
  model::AppConfig config;
  config.data_dir = MQ_TRY(data_folder(environment));
  MQ_TRY_VOID(ensure_private_folder(config.data_dir));
  config.log_dir = config.data_dir / "logs";
  MQ_TRY_VOID(ensure_private_folder(config.log_dir));
  config.db_path = config.data_dir / "marrowquill.db";
  config.device_id = runner_device_id(config.data_dir);
  return config;
}

}  // namespace mq::desktop::commands
