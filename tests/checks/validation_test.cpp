#include "core/checks/validation.h"
#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mq::checks {
namespace {

// An expected outcome: the returned text, or an error code with its exact message.
struct ValidationOutcome {
  std::optional<std::string> value;
  ErrorCode code = ErrorCode::InternalError;
  std::string message;
};

ValidationOutcome ok(std::string value = "") {
  return {std::move(value), ErrorCode::InternalError, ""};
}
ValidationOutcome refused(ErrorCode code, std::string message) {
  return {std::nullopt, code, std::move(message)};
}

template <typename T>
void expect_outcome(const Result<T>& actual, const ValidationOutcome& expected, std::string_view input) {
  SCOPED_TRACE(::testing::Message() << "input: '" << input << "'");
  if (expected.value) {
    ASSERT_TRUE(actual.has_value()) << actual.error().to_debug_text();
    if constexpr (!std::is_void_v<T>) {
      EXPECT_EQ(*actual, *expected.value);
    }
    return;
  }
  ASSERT_FALSE(actual.has_value());
  EXPECT_EQ(actual.error().code, expected.code) << actual.error().to_debug_text();
  EXPECT_EQ(actual.error().message, expected.message);
  EXPECT_EQ(actual.error().details, std::nullopt);
}

TEST(ValidateUuidTest, AcceptsEveryStandardFormAndQuotesRefusedValuesUnchanged) {
  const struct {
    std::string value;
    ValidationOutcome outcome;
  } cases[] = {
      {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", ok()},
      {"6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B", ok()},
      {"{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b}", ok()},
      {"6f1c2a9e3b4d4e5f8a7b1c2d3e4f5a6b", ok()},
      {"urn:uuid:6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", ok()},
      {"00000000-0000-0000-0000-000000000000", ok()},  // version and variant are not tested
      {"", refused(ErrorCode::ValidationError, "Project ID cannot be empty")},
      {" \t\u3000", refused(ErrorCode::ValidationError, "Project ID cannot be empty")},
      {" 6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b",
       refused(ErrorCode::ValidationError, "Project ID ' 6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b' is not a valid UUID")},
      {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b\n",
       refused(ErrorCode::ValidationError, "Project ID '6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b\n' is not a valid UUID")},
      {"URN:UUID:6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b",
       refused(ErrorCode::ValidationError,
               "Project ID 'URN:UUID:6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b' is not a valid UUID")},
      {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6g",
       refused(ErrorCode::ValidationError, "Project ID '6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6g' is not a valid UUID")},
      {"6f1c2a9e3-b4d-4e5f-8a7b-1c2d3e4f5a6b",
       refused(ErrorCode::ValidationError, "Project ID '6f1c2a9e3-b4d-4e5f-8a7b-1c2d3e4f5a6b' is not a valid UUID")},
      {"{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b",
       refused(ErrorCode::ValidationError, "Project ID '{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b' is not a valid UUID")},
  };
  for (const auto& c : cases) expect_outcome(validate_uuid(c.value, id_label::kProject), c.outcome, c.value);
}

TEST(ValidateUuidTest, NamesTheCheckedFieldInTheMessage) {
  EXPECT_ERROR(validate_uuid("x", id_label::kLastDevice), ErrorCode::ValidationError,
               "Last Device ID 'x' is not a valid UUID");
  EXPECT_ERROR(validate_uuid(" ", id_label::kStorageConnection), ErrorCode::ValidationError,
               "Storage Connection ID cannot be empty");
}

TEST(ValidateSha256HashTest, AcceptsSixtyFourHexDigitsBehindAnOptionalLowerCasePrefix) {
  const std::string digits(64, 'a');
  const std::string upper = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  const auto bad = [](const std::string& value) {
    return refused(ErrorCode::ValidationError, "Invalid SHA-256 hash format: '" + value + "'");
  };
  const struct {
    std::string value;
    ValidationOutcome outcome;
  } cases[] = {
      {digits, ok()},
      {upper, ok()},
      {"sha256:" + upper, ok()},
      {"SHA256:" + upper, bad("SHA256:" + upper)},
      {std::string(63, 'a'), bad(std::string(63, 'a'))},
      {std::string(65, 'a'), bad(std::string(65, 'a'))},
      {"sha256:" + std::string(63, 'a'), bad("sha256:" + std::string(63, 'a'))},
      {"sha256:" + std::string(65, 'a'), bad("sha256:" + std::string(65, 'a'))},
      {std::string(63, 'a') + "g", bad(std::string(63, 'a') + "g")},
      {"sha256:", bad("sha256:")},
      {"", bad("")},
  };
  for (const auto& c : cases) expect_outcome(validate_sha256_hash(c.value), c.outcome, c.value);
}

TEST(ValidateRelativePathTest, NormalisesOrRefusesEachForm) {
  using enum ErrorCode;
  const std::string decomposed = "cafe\xCC\x81.md";  // e + combining acute accent
  const struct {
    std::string input;
    ValidationOutcome outcome;
  } cases[] = {
      {"docs/a.md", ok("docs/a.md")},
      {"docs/./a.md", ok("docs/a.md")},
      {"docs//a.md", ok("docs/a.md")},
      {"/docs/a.md", ok("docs/a.md")},
      {"docs/a.md/", ok("docs/a.md")},
      {"docs\\a.md", ok("docs/a.md")},
      {"  docs/a.md \t", ok("docs/a.md")},
      {"./AGENTS.md", ok("AGENTS.md")},
      {decomposed, ok("caf\xC3\xA9.md")},
      {"a%4", ok("a%4")},
      {"100%", ok("100%")},
      {"docs%2Fa.md", ok("docs/a.md")},
      {".cursor/rules/a.mdc", ok(".cursor/rules/a.mdc")},
      {"", refused(ValidationError, "Relative path cannot be empty")},
      {"   ", refused(ValidationError, "Relative path cannot be empty")},
      {std::string("a\0b", 3), refused(SecurityViolation, "Relative path contains null byte")},
      {"a%00b", refused(SecurityViolation, "Relative path contains null byte")},
      {"a%e9b", refused(SecurityViolation, "Relative path contains invalid UTF-8 in percent-encoded sequence")},
      {"../x", refused(SecurityViolation, "Directory traversal segment '..' is forbidden: ../x")},
      {"docs/../../x", refused(SecurityViolation, "Directory traversal segment '..' is forbidden: docs/../../x")},
      {"%2E%2E/secret", refused(SecurityViolation, "Directory traversal segment '..' is forbidden: %2E%2E/secret")},
      {"%252e%252e/secret",
       refused(SecurityViolation, "Directory traversal segment '..' is forbidden: %252e%252e/secret")},
      // Encoded four times: three passes leave one level, which the segment test still catches.
      {"%2525252e%2525252e/x",
       refused(SecurityViolation, "Directory traversal segment '..' is forbidden: %2525252e%2525252e/x")},
      {"a/.../b", refused(SecurityViolation, "Directory traversal segment '...' is forbidden: a/.../b")},
      {"....", refused(SecurityViolation, "Directory traversal segment '....' is forbidden: ....")},
      {"C:/x",
       refused(SecurityViolation, "Absolute Windows drive letter path is forbidden for relative context path: C:/x")},
      {"c:x",
       refused(SecurityViolation, "Absolute Windows drive letter path is forbidden for relative context path: c:x")},
      {"\\\\?\\C:\\x",
       refused(SecurityViolation,
               "Absolute Windows drive letter path is forbidden for relative context path: \\\\?\\C:\\x")},
      {"\\\\server\\share\\x",
       refused(SecurityViolation,
               "UNC share or network path is forbidden for relative context path: \\\\server\\share\\x")},
      {"///", refused(SecurityViolation, "UNC share or network path is forbidden for relative context path: ///")},
      {"/", refused(ValidationError, "Relative path cannot resolve to root")},
      {"/./", refused(ValidationError, "Relative path cannot be empty")},
      {".", refused(ValidationError, "Relative path cannot be empty")},
      {"not\xFFutf8", refused(ValidationError, "Relative path is not valid UTF-8")},
      // White space that decoding uncovers is trimmed like written white space.
      {"%20AGENTS.md", ok("AGENTS.md")},
      {"docs/x.md%09", ok("docs/x.md")},
      {"%09%20docs/a.md%0A", ok("docs/a.md")},
      {"my notes/a b.md", ok("my notes/a b.md")},
      {"%0d", refused(ValidationError, "Relative path cannot be empty")},
      {"%20", refused(ValidationError, "Relative path cannot be empty")},
      // Inside the path white space at a name's ends is refused, not trimmed: trimming would
      // give a second file the same name.
      {"a\x0b\\", refused(ValidationError, "Relative path segment 'a\x0b' begins or ends with white space: a\x0b\\")},
      {"docs /a.md",
       refused(ValidationError, "Relative path segment 'docs ' begins or ends with white space: docs /a.md")},
      {"docs/%20a.md",
       refused(ValidationError, "Relative path segment ' a.md' begins or ends with white space: docs/%20a.md")},
      {"docs/%20/a.md",
       refused(ValidationError, "Relative path segment ' ' begins or ends with white space: docs/%20/a.md")},
      // The drive letter is looked for on the final form too, after leading "/" and "." are gone.
      {"/C:/Windows/System32",
       refused(SecurityViolation,
               "Absolute Windows drive letter path is forbidden for relative context path: /C:/Windows/System32")},
      {"./C:/x",
       refused(SecurityViolation, "Absolute Windows drive letter path is forbidden for relative context path: ./C:/x")},
      {"%20/d:x", refused(SecurityViolation,
                          "Absolute Windows drive letter path is forbidden for relative context path: %20/d:x")},
      // An escape left over after three passes would be decoded when the result is validated again.
      {"%25252541.md",
       refused(SecurityViolation, "Relative path is still percent-encoded after three decoding passes: %25252541.md")},
      {"a%41", ok("aA")},
  };
  for (const auto& c : cases) {
    const auto actual = validate_relative_path(c.input);
    expect_outcome(actual, c.outcome, c.input);
    // Later steps validate stored paths again: the normal form must be a fixed point.
    if (actual) expect_outcome(validate_relative_path(*actual), ok(*actual), *actual);
    // Callers skip the validation of a path called plain: it must be valid as it stands.
    if (is_plain_relative_path(c.input)) expect_outcome(actual, ok(c.input), c.input);
  }
}

TEST(IsPlainRelativePathTest, AcceptsOnlyPathsThatAreTheirOwnNormalForm) {
  const struct {
    std::string_view path;
    bool plain;
  } cases[] = {
      {"AGENTS.md", true},
      {".cursor/rules/group-1/rule_2.mdc", true},
      {"a/.b/c..d", true},
      {"..a/b.", true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"a/...", false},
      {"/", false},
      {"a/../b", false},
      {"a/./b", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"a\\b", false},
      {"a b", false},
      {" a", false},
      {"a%41", false},
      {"C:x", false},
      {"caf\xC3\xA9.md", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_relative_path(c.path), c.plain) << c.path;
    if (c.plain) expect_outcome(validate_relative_path(c.path), ok(std::string(c.path)), std::string(c.path));
  }
}

TEST(PercentDecodePathTest, DecodesAtMostThreeLevels) {
  const struct {
    std::string input;
    ValidationOutcome outcome;
  } cases[] = {
      {"plain", ok("plain")},
      {"%41%62", ok("Ab")},
      {"%2541", ok("A")},
      {"%252541", ok("A")},
      {"%25252541", ok("%41")},
      {"%zz%4", ok("%zz%4")},
      {"%C3%A9", ok("\xC3\xA9")},
      {"%ff",
       refused(ErrorCode::SecurityViolation, "Relative path contains invalid UTF-8 in percent-encoded sequence")},
  };
  for (const auto& c : cases) expect_outcome(percent_decode_path(c.input), c.outcome, c.input);
}

TEST(IsAbsoluteLikePathTest, RecognisesRootsAlsoWhenEncoded) {
  const struct {
    std::string input;
    bool absolute_like;
  } cases[] = {
      {"/etc", true}, {"\\share", true}, {"C:x", true},  {"%2Fetc", true},     {"  /etc", true},   {"%20/etc", true},
      {"", false},    {"   ", false},    {"1:b", false}, {"docs/a.md", false}, {"%ff/etc", false}, {"%zz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute_like_path(c.input), c.absolute_like) << "input: " << c.input;
}

}  // namespace
}  // namespace mq::checks
