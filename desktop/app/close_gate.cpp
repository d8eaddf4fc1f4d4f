#include "desktop/app/close_gate.h"

namespace mq::desktop {

void CloseGate::request(CloseKind kind) {
  if (state_ != State::Idle && kind_ == CloseKind::Quit) kind = CloseKind::Quit;
  // The page has the question already and its answer is bounded by the running wait.
  if (state_ == State::Waiting) {
    kind_ = kind;
    return;
  }
  if (!hooks_.page_listens()) {
    state_ = State::Idle;
    hooks_.go_on(kind);
    return;
  }
  // Asked afresh after a hold too: a page that hung while asking the user must not keep the
  // window open.
  state_ = State::Waiting;
  kind_ = kind;
  hooks_.ask_page(++request_id_, kind);
}

bool CloseGate::answer(std::uint64_t request_id, commands::CloseAnswer answer) {
  if (state_ == State::Idle || request_id != request_id_) return false;
  if (answer == commands::CloseAnswer::Proceed) {
    settle();
    return true;
  }
  state_ = State::Held;
  hooks_.held();
  return true;
}

void CloseGate::timed_out(std::uint64_t request_id) {
  if (state_ == State::Waiting && request_id == request_id_) settle();
}

void CloseGate::settle() {
  state_ = State::Idle;
  hooks_.go_on(kind_);
}

}  // namespace mq::desktop
