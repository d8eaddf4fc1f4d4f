/*
 * Checks how a text is cut into parts that can be compared between two versions of it. The first
 * test holds for any input: the parts in order rebuild the text and respect the size limits. The
 * second cuts a large generated text before and after an edit and counts the parts that are new,
 * which only stays low if cut places depend on nearby content rather than on the offset.
 */
#include "core/util/text_parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mq::util {
namespace {

// Text that looks like a manifest: many entries alike in form, each with its own path and hash.
std::string part_entries_text(int count, int first = 0) {
  std::string text;
  // The fixed seed gives the same text on each run, so the cuts are repeatable. Unsigned overflow
  // wraps, which the multiplication relies on.
  std::uint64_t state = 12345;
  for (int index = first; index < first + count; ++index) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += "    {\n      \"relativePath\": \".agents/rule-" + std::to_string(index) + ".md\",\n      \"hash\": \"" +
            std::to_string(state) + std::to_string(state >> 7) +
            "\",\n      \"sizeBytes\": " + std::to_string(state % 8192) + "\n    },\n";
  }
  return text;
}

std::string joined_parts(const std::vector<std::string_view>& parts) {
  std::string text;
  for (const auto part : parts) text += part;
  return text;
}

TEST(TextParts, JoinedInOrderTheyAreTheTextAndEachKeepsItsBounds) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"shorter than the least part", "{\"a\": 1}"},
      {"exactly the least part", std::string(kMinTextPart, 'x')},
      {"one byte the same everywhere (no cut place of its own)", std::string(3 * kMaxTextPart + 17, ' ')},
      {"entries of a large manifest", part_entries_text(10000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = text_parts(c.text);
    EXPECT_EQ(joined_parts(parts), c.text);
    EXPECT_EQ(parts.empty(), c.text.empty());
    for (std::size_t at = 0; at < parts.size(); ++at) {
      EXPECT_LE(parts[at].size(), kMaxTextPart);
      // The last part takes whatever is left, so only the parts before it must reach the minimum;
      // a short text is a single part that may be smaller.
      if (at + 1 < parts.size()) {
        EXPECT_GE(parts[at].size(), kMinTextPart);
      }
    }
  }
}

// What makes the parts worth keeping: after an edit anywhere, every part away from it comes out
// as before, even though everything after the edit moved.
TEST(TextParts, AnEditChangesOnlyThePartsAroundIt) {
  const std::string before = part_entries_text(10000);
  const auto middle = before.find("rule-5000.md");
  ASSERT_NE(middle, std::string::npos);
  const struct {
    const char* name;
    std::string after;
  } cases[] = {
      {"bytes inserted", before.substr(0, middle) + "longer-name-" + before.substr(middle)},
      {"bytes removed", before.substr(0, middle) + before.substr(middle + 40)},
      {"an entry added at the end", before + part_entries_text(1, 10000)},
      {"the first line changed", "{\"updatedAt\": \"now\"}\n" + before.substr(before.find('\n') + 1)},
  };
  const auto old_parts = text_parts(before);
  // Views compare by their bytes, not by where they point, so a part that merely moved within the
  // text is still found here.
  const std::set<std::string_view> old_set(old_parts.begin(), old_parts.end());
  // With only a few parts, the limit of two new ones below would prove little.
  ASSERT_GT(old_parts.size(), 50u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto new_parts = text_parts(c.after);
    std::size_t fresh = 0;
    for (const auto part : new_parts) fresh += old_set.contains(part) ? 0 : 1;
    // The edited bytes must show up in at least one part; a second is allowed because an edit can
    // also disturb a neighbouring cut.
    EXPECT_GE(fresh, 1u);
    EXPECT_LE(fresh, 2u);
  }
}

}  // namespace
}  // namespace mq::util
