#pragma once

#include "desktop/commands/shell_port.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace mq::desktop {

// The event that asks the page before the window closes or the application quits, with
// {requestId, quit}: the page answers with "answer_close_request".
inline constexpr std::string_view kCloseRequestedEvent = "close-requested";

// How long the shell waits for the page's first answer. A page that holds the close answers
// at once (before it asks the user); one that is hung never does, and the close goes on.
inline constexpr std::chrono::milliseconds kCloseAnswerWait{10000};

// What the user asked for: the window's close (hidden to the tray or the application ends,
// by the close-to-tray rules at the moment it goes on) or the application's end.
enum class CloseKind { WindowClose, Quit };

struct CloseGateHooks {
  // True while the page listens to kCloseRequestedEvent (a page that is loading does not).
  std::function<bool()> page_listens;
  // Sends the request to the page and arranges for `timed_out(id)` after kCloseAnswerWait.
  std::function<void(std::uint64_t request_id, CloseKind kind)> ask_page;
  // The page holds the close to ask the user: the window must be where the user can see it.
  std::function<void()> held;
  // Carries the close or the quit out.
  std::function<void(CloseKind kind)> go_on;
};

// Lets the page keep the user's unsaved text before the window closes or the application
// quits, without ever keeping the application from closing: a page that does not listen is
// not asked, and one that does not answer in time is not waited for. A page that holds the
// close goes on with it (Proceed) once the user chose, or never, when the user stays; the
// next request asks again. While a request is open, another one joins it (a quit wins over a
// close) instead of asking twice. Main thread only.
class CloseGate {
 public:
  explicit CloseGate(CloseGateHooks hooks) : hooks_(std::move(hooks)) {}

  void request(CloseKind kind);
  // False when no open request has that id (settled, replaced or never sent).
  bool answer(std::uint64_t request_id, commands::CloseAnswer answer);
  void timed_out(std::uint64_t request_id);

 private:
  enum class State { Idle, Waiting, Held };

  void settle();

  CloseGateHooks hooks_;
  State state_ = State::Idle;
  std::uint64_t request_id_ = 0;
  CloseKind kind_ = CloseKind::WindowClose;
};

}  // namespace mq::desktop
