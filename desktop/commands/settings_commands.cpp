/*
 * Connects the page's commands for the user settings and the onboarding version to the service
 * container. A handler unwraps the arguments it needs, makes one container call and encodes the
 * outcome, failure included, as its answer; the table at the end pairs command names with
 * handlers.
 */
#include "desktop/commands/settings_commands.h"

#include "core/model/user_settings.h"

namespace mq::desktop::commands {
namespace {

Answer get_user_settings(CommandServices& services, const CommandCall&) {
  return encode(services.container.get_user_settings());
}

// Stored whole, exactly as received: the page stamps "updatedAt" itself.
Answer update_user_settings(CommandServices& services, const CommandCall& call) {
  const auto settings = MQ_ARG(call.args.value<model::UserSettings>("settings", model::UserSettings::from_command_arg));
  return encode(services.container.update_user_settings(settings));
}

Answer get_onboarding_version(CommandServices& services, const CommandCall&) {
  return encode(services.container.get_onboarding_version());
}

// No comparison with the stored version is made here, so a lower number is passed on just like a
// higher one.
Answer set_onboarding_version(CommandServices& services, const CommandCall& call) {
  const std::uint32_t version = MQ_ARG(call.args.u32("version"));
  return encode(services.container.set_onboarding_version(version));
}

}  // namespace

std::vector<NamedHandler> settings_command_handlers() {
  return {
      {"get_user_settings", get_user_settings},
      {"update_user_settings", update_user_settings},
      {"get_onboarding_version", get_onboarding_version},
      {"set_onboarding_version", set_onboarding_version},
  };
}

}  // namespace mq::desktop::commands
