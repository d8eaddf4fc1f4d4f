#pragma once

#include "core/result.h"
#include "core/service/core_service_container.h"
#include "desktop/commands/answer.h"
#include "desktop/commands/arguments.h"
#include "desktop/commands/shell_port.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mq::desktop::commands {

// A synchronous command answers on the thread that delivered it, before invoke returns; an
// asynchronous one is answered later from a worker of the pool.
enum class Mode { Synchronous, Asynchronous };

// What every command may use: the shared container and the shell. Asynchronous commands get
// their own copy (the container's copies share its state).
struct CommandServices {
  service::CoreServiceContainer container;
  std::shared_ptr<ShellPort> shell;
};

// One invocation as a handler sees it: the command's name, its arguments and the label of
// the window whose web view sent it.
struct CommandCall {
  const Arguments& args;
  std::string_view window;
};

// A command's operation: decodes its arguments, runs and answers. It never throws (a stray
// exception is still caught and answered as INTERNAL_ERROR).
using Handler = std::function<Answer(CommandServices& services, const CommandCall& call)>;

// Receives the one answer of an invocation; called exactly once, from any thread.
using Reply = std::function<void(Answer)>;

// The label of the application's only window.
inline constexpr std::string_view kMainWindow = "main";

// Name to (mode, handler), fixed once start-up registered every command. Names match byte for
// byte: no trimming, no case folding.
class CommandRegistry {
 public:
  // Asynchronous commands run as tasks on the executor (a worker pool).
  CommandRegistry(CommandServices services, asio::any_io_executor workers);

  // Refuses a second registration of a name (INTERNAL_ERROR "Command {name} is registered
  // twice"); call only before the first invoke.
  [[nodiscard]] VoidResult add(std::string_view name, Mode mode, Handler handler);

  // True when the name is a command: it is then answered exactly once through the reply (a
  // synchronous command before this returns). False for any other name, with the reply
  // untouched: the caller answers unknown_command_answer.
  bool invoke(std::string_view name, Payload payload, Reply reply, std::string_view window = kMainWindow) const;

  [[nodiscard]] std::optional<Mode> mode_of(std::string_view name) const;
  // Every registered name with its mode, in registration order.
  [[nodiscard]] std::vector<std::pair<std::string, Mode>> entries() const;

  [[nodiscard]] CommandServices& services() { return *services_; }

 private:
  struct Entry;
  struct Table;

  std::shared_ptr<CommandServices> services_;
  std::shared_ptr<Table> table_;
  asio::any_io_executor workers_;
};

// Runs the handler and turns a stray exception into an INTERNAL_ERROR answer, so nothing is
// ever thrown into the shell's event loop or a worker.
[[nodiscard]] Answer run_guarded(const Handler& handler, std::string_view name, CommandServices& services,
                                 const CommandCall& call) noexcept;

}  // namespace mq::desktop::commands
