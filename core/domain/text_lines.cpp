#include "core/domain/text_lines.h"

#include <algorithm>

namespace mq::domain {

std::size_t count_text_lines(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  const bool open_last_line = !text.empty() && text.back() != '\n';
  return feeds + (open_last_line ? 1 : 0);
}

std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace mq::domain
