/*
 * Words the two notices for a folder tree over the entry limit, both showing the limit they are
 * given with its digits in groups of three.
 */
#include "core/domain/tree_bound.h"

#include <fmt/format.h>

namespace mq::domain {
namespace {

// "200,000": the limit as people read it.
std::string grouped(std::size_t number) {
  std::string digits = fmt::format("{}", number);
  // From the right, so positions still to visit stay valid: "1234567", "1234,567", "1,234,567".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

}  // namespace

std::string too_large_to_watch_text(std::size_t limit) {
  return fmt::format(
      "The folder holds more than {} folders and files: too large to watch, so it is synced on demand only",
      grouped(limit));
}

std::string too_large_to_scan_text(std::size_t limit) {
  return fmt::format(
      "The folder holds more than {} folders and files: the scan stopped there and searched only the folders the "
      "selection names",
      grouped(limit));
}

}  // namespace mq::domain
