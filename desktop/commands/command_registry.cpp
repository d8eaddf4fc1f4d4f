/*
 * Keeps the commands by name and carries a call to the right handler. Start-up fills the table
 * through add; from then on invoke, mode_of and entries only read it, so no lock guards it and add
 * has to come before the first invoke. invoke finds the entry, runs its handler through
 * run_guarded, either on the calling thread or in a task posted to the workers, and hands the
 * answer to reply.
 */
#include "desktop/commands/command_registry.h"

#include <fmt/format.h>
#include <asio/post.hpp>

#include <exception>
#include <unordered_map>

namespace mq::desktop::commands {
namespace {

// Command names are 8 to 35 bytes long; any other length cannot match.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 35;

}  // namespace

struct CommandRegistry::Entry {
  std::string name;
  Mode mode = Mode::Synchronous;
  Handler handler;
};

struct CommandRegistry::Table {
  // Looks names up as string views, without making a string of each.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };

  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> by_name;
  // Points into by_name. A rehash of an unordered_map does not move its elements, so these
  // pointers stay valid while more names are added; erasing an entry would leave one dangling.
  std::vector<const Entry*> in_order;

  [[nodiscard]] const Entry* find(std::string_view name) const {
    // Both bounds are inclusive: quit_app has 8 bytes and rebuild_project_from_cloud_manifest has
    // 35.
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    const auto found = by_name.find(name);
    return found == by_name.end() ? nullptr : &found->second;
  }
};

CommandRegistry::CommandRegistry(CommandServices services, asio::any_io_executor workers)
    : services_(std::make_shared<CommandServices>(std::move(services))),
      table_(std::make_shared<Table>()),
      workers_(std::move(workers)) {}

VoidResult CommandRegistry::add(std::string_view name, Mode mode, Handler handler) {
  // Refused here because find turns such a length away before its lookup, so the entry could never
  // be reached.
  if (name.size() < kShortestName || name.size() > kLongestName) {
    return fail(AppError::internal(fmt::format("Command name '{}' is not 8 to 35 bytes long", name)));
  }
  const auto [slot, inserted] = table_->by_name.try_emplace(std::string(name));
  if (!inserted) return fail(AppError::internal(fmt::format("Command {} is registered twice", name)));
  slot->second = Entry{std::string(name), mode, std::move(handler)};
  table_->in_order.push_back(&slot->second);
  return {};
}

// An empty handler throws std::bad_function_call when it is called, so it too ends as the error
// answer.
Answer run_guarded(const Handler& handler, std::string_view name, CommandServices& services,
                   const CommandCall& call) noexcept {
  try {
    return handler(services, call);
  } catch (const std::exception&) {
  } catch (...) {
  }
  // The exception's text may quote an argument, so it is not passed on.
  return error_answer(AppError::internal(fmt::format("Command {} failed unexpectedly", name)));
}

bool CommandRegistry::invoke(std::string_view name, Payload payload, Reply reply, std::string_view window) const {
  const Entry* entry = table_->find(name);
  if (entry == nullptr) return false;
  if (entry->mode == Mode::Synchronous) {
    const Arguments args(entry->name, payload);
    reply(run_guarded(entry->handler, entry->name, *services_, CommandCall{args, window}));
    return true;
  }
  // The task owns everything it reads: its own container copy, the payload, the window label
  // and the table (which outlives the registry while tasks run).
  asio::post(workers_, [table = table_, entry, services = *services_, payload = std::move(payload),
                        reply = std::move(reply), window = std::string(window)]() mutable {
    // Takes the entry's own name, since the caller's view may be gone by the time the task runs.
    const Arguments args(entry->name, payload);
    reply(run_guarded(entry->handler, entry->name, services, CommandCall{args, window}));
  });
  return true;
}

std::optional<Mode> CommandRegistry::mode_of(std::string_view name) const {
  const Entry* entry = table_->find(name);
  if (entry == nullptr) return std::nullopt;
  return entry->mode;
}

std::vector<std::pair<std::string, Mode>> CommandRegistry::entries() const {
  std::vector<std::pair<std::string, Mode>> list;
  list.reserve(table_->in_order.size());
  for (const Entry* entry : table_->in_order) list.emplace_back(entry->name, entry->mode);
  return list;
}

}  // namespace mq::desktop::commands
