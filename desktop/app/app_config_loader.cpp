#include "desktop/app/app_config_loader.h"

#include "core/domain/file_writer.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <sys/stat.h>

#include <system_error>

namespace mq::desktop {
namespace {

// A device id is a UUID; anything near this size is not one, and reading stops there.
constexpr std::size_t kDeviceIdFileLimit = 4096;

// An environment variable as Unicode text; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> text_variable(const logging::EnvironmentLookup& environment, const char* name) {
  auto value = environment(name);
  if (!value || !util::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Writes a new id through a temporary file and a rename, so a crash never leaves half an id.
std::string write_fresh_device_id(const std::filesystem::path& data_dir) {
  std::string id = util::new_uuid_v4();
  // A failed write keeps the id for this run; the next start makes another.
  (void)domain::replace_file_atomically(data_dir, kDeviceIdFileName, id);
  return id;
}

}  // namespace

Result<std::filesystem::path> default_data_dir(const logging::EnvironmentLookup& environment) {
  auto home = text_variable(environment, "HOME");
  if (!home) home = text_variable(environment, "USERPROFILE");
  if (!home) {
    return fail(ErrorCode::ConfigError, "Could not determine user home directory for configuration");
  }
  return std::filesystem::path(*home) / ".marrowquill";
}

VoidResult ensure_private_dir(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(AppError::from_io_error(error));
  } else if (!S_ISDIR(info.st_mode)) {
    return fail(AppError::from_io_error(std::make_error_code(std::errc::not_a_directory)));
  }
  if (::chmod(folder.c_str(), 0700) != 0) {
    return fail(AppError::from_io_error(std::error_code(errno, std::generic_category())));
  }
  return {};
}

std::string load_device_id(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kDeviceIdFileName;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return write_fresh_device_id(data_dir);

  auto file = util::ReadableFile::open(path);
  if (!file) return util::new_uuid_v4();
  auto text = file->read_at_most(kDeviceIdFileLimit + 1);
  if (!text || text->size() > kDeviceIdFileLimit || !util::is_valid_utf8(*text)) return util::new_uuid_v4();
  std::string id = util::trim_white_space(*text);
  // An empty id would make every device look alike to the store; the file is repaired.
  if (id.empty()) return write_fresh_device_id(data_dir);
  return id;
}

Result<model::AppConfig> load_app_config(const logging::EnvironmentLookup& environment) {
  std::filesystem::path data_dir;
  auto configured = text_variable(environment, kDataDirVariable);
  if (configured && !util::is_blank(*configured)) {
    data_dir = util::trim_white_space(*configured);
  } else {
    data_dir = MQ_TRY(default_data_dir(environment));
  }
  MQ_TRY_VOID(ensure_private_dir(data_dir));
  auto log_dir = data_dir / "logs";
  MQ_TRY_VOID(ensure_private_dir(log_dir));

  model::AppConfig config;
  config.db_path = data_dir / "marrowquill.db";
  config.log_dir = std::move(log_dir);
  config.device_id = load_device_id(data_dir);
  config.data_dir = std::move(data_dir);
  return config;
}

}  // namespace mq::desktop
