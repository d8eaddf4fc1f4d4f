#include "desktop/app/close_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::desktop {
namespace {

using commands::CloseAnswer;

// The gate's hooks as a page that listens or not, writing down what the gate did, in order:
// "ask 1 close", "ask 2 quit", "held", "close", "quit".
class GateProbe {
 public:
  bool page_listens = true;
  std::vector<std::string> steps;
  CloseGate gate{CloseGateHooks{
      [this] { return page_listens; },
      [this](std::uint64_t id, CloseKind kind) { steps.push_back("ask " + std::to_string(id) + " " + name(kind)); },
      [this] { steps.push_back("held"); },
      [this](CloseKind kind) { steps.push_back(name(kind)); },
  }};

 private:
  static std::string name(CloseKind kind) { return kind == CloseKind::Quit ? "quit" : "close"; }
};

using Steps = std::vector<std::string>;

TEST(CloseGateTest, APageThatDoesNotListenIsNotAskedAndTheCloseGoesOnAtOnce) {
  GateProbe probe;
  probe.page_listens = false;
  probe.gate.request(CloseKind::WindowClose);
  probe.gate.request(CloseKind::Quit);
  EXPECT_EQ(probe.steps, (Steps{"close", "quit"}));
}

TEST(CloseGateTest, TheCloseGoesOnOnceThePageSaysSoOrTheWaitEndsAndNotTwice) {
  // How the page answers request 1 and what the gate does then; a later answer or time-out
  // for the same request does nothing more.
  struct Case {
    const char* name;
    void (*settle)(CloseGate&);
    Steps steps;
  };
  const Case cases[] = {
      {"proceed at once",
       [](CloseGate& gate) { EXPECT_TRUE(gate.answer(1, CloseAnswer::Proceed)); },
       {"ask 1 close", "close"}},
      {"no answer: the wait ends", [](CloseGate& gate) { gate.timed_out(1); }, {"ask 1 close", "close"}},
      {"hold, then proceed",
       [](CloseGate& gate) {
         EXPECT_TRUE(gate.answer(1, CloseAnswer::Hold));
         gate.timed_out(1);
         EXPECT_TRUE(gate.answer(1, CloseAnswer::Proceed));
       },
       {"ask 1 close", "held", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateProbe probe;
    probe.gate.request(CloseKind::WindowClose);
    c.settle(probe.gate);
    EXPECT_FALSE(probe.gate.answer(1, CloseAnswer::Proceed)) << "the request is settled";
    probe.gate.timed_out(1);
    EXPECT_EQ(probe.steps, c.steps);
  }
}

TEST(CloseGateTest, AHoldKeepsTheWindowUntilTheUserChoosesAndTheNextCloseAsksAgain) {
  GateProbe probe;
  probe.gate.request(CloseKind::WindowClose);
  EXPECT_TRUE(probe.gate.answer(1, CloseAnswer::Hold));
  probe.gate.timed_out(1);
  EXPECT_EQ(probe.steps, (Steps{"ask 1 close", "held"})) << "the user stays: nothing closes";

  // The page that held may have hung since: the next close is asked afresh, with its own wait.
  probe.gate.request(CloseKind::WindowClose);
  EXPECT_FALSE(probe.gate.answer(1, CloseAnswer::Proceed)) << "the old request was replaced";
  probe.gate.timed_out(1);
  probe.gate.timed_out(2);
  EXPECT_EQ(probe.steps, (Steps{"ask 1 close", "held", "ask 2 close", "close"}));
}

TEST(CloseGateTest, ARequestWhileOneIsOpenJoinsItAndAQuitWins) {
  struct Case {
    CloseKind first;
    CloseKind second;
    bool held_between;
    Steps steps;
  };
  const Case cases[] = {
      {CloseKind::WindowClose, CloseKind::Quit, false, {"ask 1 close", "quit"}},
      {CloseKind::Quit, CloseKind::WindowClose, false, {"ask 1 quit", "quit"}},
      {CloseKind::WindowClose, CloseKind::WindowClose, false, {"ask 1 close", "close"}},
      {CloseKind::Quit, CloseKind::WindowClose, true, {"ask 1 quit", "held", "ask 2 quit", "quit"}},
  };
  for (const auto& c : cases) {
    GateProbe probe;
    probe.gate.request(c.first);
    if (c.held_between) {
      EXPECT_TRUE(probe.gate.answer(1, CloseAnswer::Hold));
    }
    probe.gate.request(c.second);
    probe.gate.timed_out(c.held_between ? 2 : 1);
    EXPECT_EQ(probe.steps, c.steps);
  }
}

TEST(CloseGateTest, AnswersForNoOpenRequestAreRefused) {
  GateProbe probe;
  EXPECT_FALSE(probe.gate.answer(0, CloseAnswer::Proceed));
  EXPECT_FALSE(probe.gate.answer(1, CloseAnswer::Hold));
  probe.gate.request(CloseKind::Quit);
  EXPECT_FALSE(probe.gate.answer(7, CloseAnswer::Proceed));
  EXPECT_FALSE(probe.gate.answer(0, CloseAnswer::Hold));
  EXPECT_EQ(probe.steps, (Steps{"ask 1 quit"}));
}

}  // namespace
}  // namespace mq::desktop
