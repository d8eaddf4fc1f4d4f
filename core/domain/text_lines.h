#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace mq::domain {

// Lines of a text as an editor counts them: every line feed ends one line, and what follows
// the last one is one more line only when it is not empty. A carriage return stays part of
// its line. "" has 0 lines, "a" and "a\n" one, "\n" one.
[[nodiscard]] std::size_t count_text_lines(std::string_view text);

// The text cut at every line feed (the remainder after the last one included, even empty).
[[nodiscard]] std::vector<std::string_view> split_at_line_feeds(std::string_view text);

}  // namespace mq::domain
