#include "desktop/commands/app_commands.h"

#include "core/util/unicode.h"
#include "desktop/commands/web_link.h"
#include "desktop/updater/build_settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace mq::desktop::commands {
namespace {

constexpr std::string_view kReleasePageUrl = MARROWQUILL_RELEASE_PAGE_URL;

// Set to text (an empty value counts), as opposed to unset or bytes that are not UTF-8.
bool environment_has_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && util::is_valid_utf8(value);
}

// The package manager installs the program under /usr; a copy anywhere else (the build folder,
// an unpacked archive) was started from where it lies, and saying ".deb" would not be true.
bool installed_by_package_manager() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return !error && program.string().starts_with("/usr/");
}

Answer get_app_info(CommandServices& services, const CommandCall&) {
  return encode(services.container.get_app_info());
}

Answer get_app_config(CommandServices& services, const CommandCall&) {
  return encode(services.container.config());
}

// An AppImage (or anything run from an AppDir) can replace itself; a program under /usr was
// installed by the package manager; anything else was started from its own folder. "updatesConfigured" tells the page
// whether this build has the signing key and feed addresses without which the updater checks nothing.
Answer get_update_environment(CommandServices&, const CommandCall&) {
  const bool self_updating = environment_has_text("APPIMAGE") || environment_has_text("APPDIR");
  model::AppUpdateInfo info;
  info.package_type = self_updating ? "appimage" : (installed_by_package_manager() ? "deb" : "local");
  info.supports_in_app_update = self_updating;
  info.current_version = MARROWQUILL_VERSION;
  info.download_url = std::string(kReleasePageUrl);
  Answer answer = encode(info);
  if (answer.ok) answer.value["updatesConfigured"] = updater::updates_configured(updater::build_updater_settings());
  return answer;
}

// The page may pass any text; only a web address reaches the opener.
Answer open_external_url(CommandServices& services, const CommandCall& call) {
  const std::string url = MQ_ARG(call.args.text("url"));
  if (!is_openable_web_link(url)) return error_answer(AppError::validation("Only http and https links can be opened"));
  return encode(services.shell->open_external_url(url));
}

}  // namespace

std::vector<NamedHandler> app_command_handlers() {
  return {
      {"get_app_info", get_app_info},
      {"get_app_config", get_app_config},
      {"get_update_environment", get_update_environment},
      {"open_external_url", open_external_url},
  };
}

}  // namespace mq::desktop::commands
