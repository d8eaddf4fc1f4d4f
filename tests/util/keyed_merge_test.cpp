#include "core/util/keyed_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mq::util {
namespace {

// The values of one key joined in the order they were folded or combined.
using Joined = KeyedItems<std::string>;

void join(std::string& kept, const std::string& later) {
  kept += "+" + later;
}

TEST(KeyedMergeTest, OrdersAndFoldsEachKeyInTheOrderGiven) {
  struct Row {
    const char* name;
    Joined items;
    Joined expected;
  };
  const std::vector<Row> rows = {
      {"empty", {}, {}},
      {"in_order", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"in_order_with_repeats", {{"a", "1"}, {"a", "2"}, {"b", "3"}, {"b", "4"}}, {{"a", "1+2"}, {"b", "3+4"}}},
      // A sort that is not stable would fold "3" before "1".
      {"out_of_order_with_repeats",
       {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}, {"b", "5"}},
       {{"a", "2+4"}, {"b", "1+3+5"}}},
      // Byte order, as the database's and the scan's: upper case before lower, "a/b" before "a0".
      {"byte_order", {{"a0", "1"}, {"a/b", "2"}, {"B", "3"}}, {{"B", "3"}, {"a/b", "2"}, {"a0", "1"}}},
  };
  for (const auto& row : rows) {
    Joined items = row.items;
    order_and_fold(items, join);
    EXPECT_EQ(items, row.expected) << row.name;
  }
}

TEST(KeyedMergeTest, MergesListsIntoEveryKeyOnceCombiningInListOrder) {
  const Joined first = {{"a", "1"}, {"c", "1"}};
  const Joined second = {};
  const Joined third = {{"a", "3"}, {"b", "3"}, {"c", "3"}, {"d", "3"}};
  const Joined fourth = {{"c", "4"}, {"e", "4"}};
  EXPECT_EQ(merge_in_key_order<std::string>({&first, &second, &third, &fourth}, join),
            (Joined{{"a", "1+3"}, {"b", "3"}, {"c", "1+3+4"}, {"d", "3"}, {"e", "4"}}));
  EXPECT_EQ(merge_in_key_order<std::string>({&second, &second}, join), Joined{});
}

}  // namespace
}  // namespace mq::util
