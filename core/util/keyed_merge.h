#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace mq::util {

// Items keyed by a text each, for walking several lists of them in text order at once: a
// merge of sorted lists costs a comparison or two per item where one hashed index of every
// key, sorted afterwards, costs a hash, a node and the sort.
template <typename Value>
using KeyedItems = std::vector<std::pair<std::string_view, Value>>;

// Puts the items in key order, each key once: the items of one key are folded in the order
// given, `fold(kept, later)` merging each later one into the first. Lists that come in key
// order already (the usual case) are only checked, not sorted.
template <typename Value, typename Fold>
void order_and_fold(KeyedItems<Value>& items, Fold fold) {
  const auto key_before = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(items.begin(), items.end(), key_before)) {
    std::stable_sort(items.begin(), items.end(), key_before);
  }
  auto kept = items.begin();
  for (auto item = items.begin(); item != items.end(); ++item) {
    if (kept != items.begin() && std::prev(kept)->first == item->first) {
      fold(std::prev(kept)->second, item->second);
      continue;
    }
    if (kept != item) *kept = std::move(*item);
    ++kept;
  }
  items.erase(kept, items.end());
}

// Every key of the lists (each in key order, each key once, as order_and_fold leaves them)
// once, in key order; the values of one key are combined in list order, `combine(into, from)`
// merging each later list's value into the first one's.
template <typename Value, typename Combine>
KeyedItems<Value> merge_in_key_order(std::initializer_list<const KeyedItems<Value>*> lists, Combine combine) {
  KeyedItems<Value> merged;
  std::size_t largest = 0;
  for (const auto* list : lists) largest = std::max(largest, list->size());
  merged.reserve(largest);
  std::vector<std::size_t> next(lists.size(), 0);
  while (true) {
    std::optional<std::string_view> first;
    std::size_t index = 0;
    for (const auto* list : lists) {
      if (next[index] < list->size() && (!first || (*list)[next[index]].first < *first)) {
        first = (*list)[next[index]].first;
      }
      ++index;
    }
    if (!first) return merged;
    std::optional<Value> value;
    index = 0;
    for (const auto* list : lists) {
      if (next[index] < list->size() && (*list)[next[index]].first == *first) {
        const Value& from = (*list)[next[index]++].second;
        if (value) {
          combine(*value, from);
        } else {
          value = from;
        }
      }
      ++index;
    }
    merged.emplace_back(*first, std::move(*value));
  }
}

}  // namespace mq::util
