/*
 * Exposes the shortcut settings and the tray state to the page. The handlers hold no state and no
 * rules of their own: they unwrap the call's arguments, hand them with the container to the
 * service functions, and encode what comes back. The table at the end makes them reachable by
 * command name.
 */
#include "desktop/commands/shortcut_commands.h"

#include "core/model/shortcut_setting.h"
#include "core/service/app/shortcut_service.h"
#include "core/service/app/tray_menu_state.h"

namespace mq::desktop::commands {
namespace {

Answer list_shortcut_settings(CommandServices& services, const CommandCall&) {
  return encode(service::list_shortcut_settings(services.container));
}

// An absent key leaves the action without one; scope and switch are stored as given once
// the service's checks pass.
Answer update_shortcut_setting(CommandServices& services, const CommandCall& call) {
  const std::string action_id = MQ_ARG(call.args.text("actionId"));
  // Only the key is optional; action, scope and switch are required, so the page sends a full
  // setting and not just the changed part.
  const auto key_combination = MQ_ARG(call.args.optional_text("keyCombination"));
  const auto scope = MQ_ARG(call.args.value<model::ShortcutScope>("scope", model::shortcut_scope_from_command_arg));
  const bool is_enabled = MQ_ARG(call.args.boolean("isEnabled"));
  return encode(service::update_shortcut_setting(services.container, action_id, key_combination, scope, is_enabled));
}

// Takes the action alone. Scope and switch are not part of the call, so what becomes of them is up
// to the service.
Answer clear_shortcut_setting(CommandServices& services, const CommandCall& call) {
  const std::string action_id = MQ_ARG(call.args.text("actionId"));
  return encode(service::clear_shortcut_setting(services.container, action_id));
}

// Unlike in the update, the key combination is required here, since without one there is no
// binding to check. The switch is not asked for, so the verdict cannot depend on whether the page
// means to enable the action.
Answer validate_shortcut_binding(CommandServices& services, const CommandCall& call) {
  const std::string action_id = MQ_ARG(call.args.text("actionId"));
  const std::string key_combination = MQ_ARG(call.args.text("keyCombination"));
  const auto scope = MQ_ARG(call.args.value<model::ShortcutScope>("scope", model::shortcut_scope_from_command_arg));
  return encode(service::validate_shortcut_binding(services.container, action_id, key_combination, scope));
}

Answer reset_shortcut_settings_to_defaults(CommandServices& services, const CommandCall&) {
  return encode(service::reset_shortcut_settings_to_defaults(services.container));
}

Answer get_tray_menu_state(CommandServices& services, const CommandCall&) {
  return encode(service::get_tray_menu_state(services.container));
}

}  // namespace

std::vector<NamedHandler> shortcut_command_handlers() {
  return {
      {"list_shortcut_settings", list_shortcut_settings},
      {"update_shortcut_setting", update_shortcut_setting},
      {"clear_shortcut_setting", clear_shortcut_setting},
      {"validate_shortcut_binding", validate_shortcut_binding},
      {"reset_shortcut_settings_to_defaults", reset_shortcut_settings_to_defaults},
      {"get_tray_menu_state", get_tray_menu_state},
  };
}

}  // namespace mq::desktop::commands
