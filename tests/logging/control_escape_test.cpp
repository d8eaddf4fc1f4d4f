#include "core/logging/control_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::logging {
namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

const std::vector<EscapeCase>& escape_cases() {
  static const std::vector<EscapeCase> cases = {
      {"plain_line_unchanged", "synced 3 files\n", "synced 3 files\n"},
      {"no_line_ending_unchanged", "synced", "synced"},
      {"tab_kept", "a\tb\n", "a\tb\n"},
      {"forged_line_break", "denied: x\n2025-01-01T00:00:00Z info forged\n",
       "denied: x\\n2025-01-01T00:00:00Z info forged\n"},
      {"carriage_return", "a\rb\n", "a\\rb\n"},
      {"terminal_escape", "a\x1b[31mred\n", "a\\x1b[31mred\n"},
      {"nul_and_delete", std::string("a\0b\x7f", 4) + "\n", "a\\x00b\\x7f\n"},
      {"next_line_c1",
       "a\xC2\x85"
       "b\n",
       "a\\u0085b\n"},
      {"line_separator",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9\n",
       "a\\u2028b\\u2029\n"},
      {"other_utf8_kept", "caf\xC3\xA9 \xE2\x80\x94 \xC2\xA9\n", "caf\xC3\xA9 \xE2\x80\x94 \xC2\xA9\n"},
      {"only_the_last_line_ending_kept", "a\n\n", "a\\n\n"},
      {"empty", "", ""},
  };
  return cases;
}

void PrintTo(const EscapeCase& item, std::ostream* out) {
  *out << item.name;
}

class EscapeControlCharactersTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlCharactersTest, EscapesControlsAndKeepsTheRest) {
  EXPECT_EQ(escape_control_characters(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeControlCharactersTest, ::testing::ValuesIn(escape_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mq::logging
