#pragma once

#include "core/result.h"
#include "desktop/commands/command_registry.h"

#include <span>
#include <string_view>
#include <vector>

namespace mq::desktop::commands {

// One command of the page's interface: its name and how it runs.
struct CommandEntry {
  std::string_view name;
  Mode mode;
};

// The page's 120 commands (77 synchronous, 43 asynchronous), grouped by subject.
[[nodiscard]] std::span<const CommandEntry> command_entries();

// A group's operation for one command of the table.
struct NamedHandler {
  std::string_view name;
  Handler handler;
};

// INTERNAL_ERROR "Command {name} is not available yet": the answer of a command of the table
// that no group implements.
[[nodiscard]] Answer not_available_answer(std::string_view name);

// Registers every command of the table with its group's handler (or the not-available
// answer). Fails, before anything is registered, when a handler names a command outside the
// table or two handlers name the same command; a registry that already holds a name fails
// with the registry's refusal.
[[nodiscard]] VoidResult register_commands(CommandRegistry& registry, std::vector<NamedHandler> handlers);
// The same with the handlers of every group.
[[nodiscard]] VoidResult register_commands(CommandRegistry& registry);

// Every group's handlers, in group order.
[[nodiscard]] std::vector<NamedHandler> all_command_handlers();

}  // namespace mq::desktop::commands
