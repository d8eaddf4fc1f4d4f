/*
 * Pins which texts parse as semantic versions and how the parsed values compare. The tests go
 * through version_of() where a text must parse, and call parse() directly where a refusal is
 * expected. Nothing is shared between them, so they can run in any order.
 */
#include "desktop/updater/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::testing {
namespace {

using desktop::updater::SemanticVersion;

SemanticVersion version_of(const std::string& text) {
  auto parsed = SemanticVersion::parse(text);
  // A text that does not parse is a non-fatal failure, and the default version returned below lets
  // the caller's loop go on to its other entries.
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(SemanticVersion());
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each entry ranks strictly below the next.
  const std::vector<std::string> ascending = {
      "0.1.9",          "0.1.10",
      "0.1.17",         "0.1.18-alpha",
      "0.1.18-alpha.1", "0.1.18-alpha.beta",
      "0.1.18-beta",    "0.1.18-beta.2",
      "0.1.18-beta.11", "0.1.18-rc.1",
      "0.1.18",         "0.2.0",
      "1.0.0",          "18446744073709551615.0.0",
  };
  // Neighbours are compared in both directions. Numbers must rank by value, since as text "0.1.10"
  // would sort before "0.1.9".
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(version_of(ascending[i]), version_of(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(version_of(ascending[i + 1]), version_of(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemanticVersion, IgnoresALeadingVAndBuildMetadata) {
  EXPECT_EQ(version_of("v0.1.17"), version_of("0.1.17"));
  EXPECT_EQ(version_of("0.1.17+build.5"), version_of("0.1.17"));
  EXPECT_EQ(version_of("0.1.18-rc.1+0001"), version_of("0.1.18-rc.1"));
  // Equality would not show whether the "v" and the metadata are kept in the text; this does.
  EXPECT_EQ(version_of("v1.2.3-beta.4+exp.sha.5114f85").text(), "1.2.3-beta.4");
}

TEST(SemanticVersion, RefusesWhatIsNoSemanticVersion) {
  // The last two entries sit one past a limit: 2^64 does not fit 64 bits, and 6 + (kMaxTextBytes -
  // 5) characters is kMaxTextBytes + 1.
  const std::vector<std::string> refused = {
      "",
      "v",
      "1",
      "1.2",
      "1.2.3.4",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "1.2.x",
      "-1.2.3",
      "1.2.3-",
      "1.2.3-01",
      "1.2.3-a..b",
      "1.2.3-a$",
      "1.2.3+",
      "1.2.3+a..b",
      " 1.2.3",
      "1.2.3 ",
      "vv1.2.3",
      "18446744073709551616.0.0",
      "1.0.0-" + std::string(SemanticVersion::kMaxTextBytes - 5, 'a'),
  };
  for (const auto& text : refused) EXPECT_FALSE(SemanticVersion::parse(text).has_value()) << '"' << text << '"';
  // Digits in build metadata may start with zeros; only pre-release numbers may not.
  EXPECT_TRUE(SemanticVersion::parse("1.2.3+007").has_value());
  // "0a" holds a letter, so it is an identifier and not a number with a leading zero.
  EXPECT_TRUE(SemanticVersion::parse("1.2.3-0a").has_value());
}

}  // namespace
}  // namespace mq::testing
