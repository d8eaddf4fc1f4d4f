/*
 * Checks how a target path is joined to a project root without leaving it, and how path names are
 * sorted into secrets, samples and build output. Each SafeJoinTest test gets its own tree of files
 * and links on disk; tables of targets go through expect_cases, which calls the join and compares
 * either the resolved path or the error code and message. The three tests at the end work on
 * strings alone.
 */
#include "core/domain/path_safety.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

// A project root p beside a folder outside it, with links that stay inside, links that
// lead out, and dangling links:
//   p/docs/real.md             p/inside_link -> p/docs/real.md   p/docs_link -> p/docs
//   outside/secret.txt         p/out -> outside                  p/out_file -> outside/secret.txt
//   p2/ (a sibling whose name begins with the root's name)
//   p/dangling -> outside/missing.md                             p/dangling_dir -> outside/newdir
//   p/dangling_in -> docs/missing.md (relative)                  p/docs/dangling_up -> ../../outside/x.md
//   p/chain -> p/dangling_in_chain -> outside/missing.md
class SafeJoinTest : public ::testing::Test {
 protected:
  // The files are written first because that creates p, docs and outside, which the links are
  // placed in or point to.
  SafeJoinTest() {
    scratch_.write("p/docs/real.md", "real");
    scratch_.write("outside/secret.txt", "secret");
    scratch_.write("p2/x.md", "sibling");
    fs::create_symlink(root_ / "docs/real.md", root_ / "inside_link");
    fs::create_directory_symlink(root_ / "docs", root_ / "docs_link");
    fs::create_directory_symlink(outside_, root_ / "out");
    fs::create_symlink(outside_ / "secret.txt", root_ / "out_file");
    fs::create_symlink(outside_ / "missing.md", root_ / "dangling");
    fs::create_directory_symlink(outside_ / "newdir", root_ / "dangling_dir");
    // A relative link is read from its own folder, so this one means p/docs/missing.md. The next
    // starts in p/docs, where two steps up leave p and reach outside/x.md.
    fs::create_symlink("docs/missing.md", root_ / "dangling_in");
    fs::create_symlink("../../outside/x.md", root_ / "docs/dangling_up");
    fs::create_symlink(outside_ / "missing.md", root_ / "dangling_in_chain");
    // The first hop stays inside the root and only the second leaves it, so a check of one hop
    // would let this through.
    fs::create_symlink(root_ / "dangling_in_chain", root_ / "chain");
  }

  struct Case {
    fs::path target;
    std::optional<fs::path> resolved;  // absent: refused with the code and message
    // Not compared when a path is expected, so rows that resolve pass {} here.
    ErrorCode code = ErrorCode::InternalError;
    std::string message;
  };

  // A failed ASSERT leaves this function at once, so the rows after a wrongly accepted or refused
  // target are not run.
  void expect_cases(const std::vector<Case>& cases) const {
    for (const auto& c : cases) {
      SCOPED_TRACE("target: " + c.target.string());
      const auto joined = safe_join_under_root(root_, c.target);
      if (c.resolved) {
        ASSERT_TRUE(joined.has_value()) << joined.error().to_debug_text();
        EXPECT_EQ(*joined, *c.resolved);
      } else {
        ASSERT_FALSE(joined.has_value()) << joined->string();
        EXPECT_EQ(joined.error().code, c.code);
        EXPECT_EQ(joined.error().message, c.message);
      }
    }
  }

  // Fills a message with the path, then the root. The format is not a compile-time constant, so
  // fmt checks it at run time and a malformed one throws.
  std::string escapes(std::string_view format, const fs::path& path) const {
    return fmt::format(fmt::runtime(format), path.string(), root_.string());
  }

  // Declared first because members are initialised in this order and the two paths below are built
  // from it.
  testing::TempDir scratch_;
  // Results are canonical, so comparing them with this path needs a scratch folder whose own path
  // holds no links.
  fs::path root_ = scratch_.path() / "p";
  fs::path outside_ = scratch_.path() / "outside";
};

// An existing target comes back with its links followed; a missing one is joined to the root and
// normalised, so ./docs//b.md gives docs/b.md. For a missing target the nearest existing folder is
// judged: out/new.md is refused because out leads outside, while docs/new/a.md passes although
// docs/new does not exist either. The error for chain names chain itself, not the link it leads
// to.
TEST_F(SafeJoinTest, RelativeTargetsFollowLinksOnlyWhileTheyStayInside) {
  using enum ErrorCode;
  expect_cases({
      {"docs/real.md", root_ / "docs/real.md", {}, {}},
      {"inside_link", root_ / "docs/real.md", {}, {}},
      {"docs_link/real.md", root_ / "docs/real.md", {}, {}},
      {"docs/new/a.md", root_ / "docs/new/a.md", {}, {}},
      {"./docs//b.md", root_ / "docs/b.md", {}, {}},
      {"out/secret.txt", std::nullopt, SecurityViolation,
       escapes("Resolved path '{}' escapes project root '{}'", outside_ / "secret.txt")},
      {"out_file", std::nullopt, SecurityViolation,
       escapes("Resolved path '{}' escapes project root '{}'", outside_ / "secret.txt")},
      {"out/new.md", std::nullopt, SecurityViolation,
       escapes("Resolved ancestor directory '{}' escapes project root '{}'", outside_)},
      // A dangling link does not exist, so it is returned unresolved, but only while its
      // target, taken from the link's own folder, stays inside: opening it to create the file
      // would write there.
      {"dangling_in", root_ / "dangling_in", {}, {}},
      {"dangling", std::nullopt, SecurityViolation,
       escapes("Link '{}' points outside project root '{}'", root_ / "dangling")},
      {"docs/dangling_up", std::nullopt, SecurityViolation,
       escapes("Link '{}' points outside project root '{}'", root_ / "docs/dangling_up")},
      {"chain", std::nullopt, SecurityViolation,
       escapes("Link '{}' points outside project root '{}'", root_ / "chain")},
      {"dangling_dir/x.md", std::nullopt, SecurityViolation,
       escapes("Link '{}' points outside project root '{}'", root_ / "dangling_dir")},
  });
}

// Backslash, drive letter and percent forms are refused although a POSIX file system would take
// them as plain names. The check sees %2e%2e as two dots, but the message repeats the target as
// given.
TEST_F(SafeJoinTest, RelativeTargetsThatLookAbsoluteOrClimbOutAreRefused) {
  using enum ErrorCode;
  const auto absolute_like = [&](std::string_view target) {
    return fmt::format("Path '{}' is an absolute or root path outside project root '{}'", target, root_.string());
  };
  // A blank target is a ValidationError, the others are a SecurityViolation. The length 3 keeps
  // the zero byte in the path; the literal alone would end at it.
  expect_cases({
      {"\\etc\\passwd", std::nullopt, SecurityViolation, absolute_like("\\etc\\passwd")},
      {"C:x", std::nullopt, SecurityViolation, absolute_like("C:x")},
      {"%2Fetc", std::nullopt, SecurityViolation, absolute_like("%2Fetc")},
      {"../x", std::nullopt, SecurityViolation, "Directory traversal segment '..' is forbidden: ../x"},
      {"docs/%2e%2e/%2e%2e/x", std::nullopt, SecurityViolation,
       "Directory traversal segment '..' is forbidden: docs/%2e%2e/%2e%2e/x"},
      {"  ", std::nullopt, ValidationError, "Target path cannot be empty"},
      {fs::path(std::string("a\0b", 3)), std::nullopt, SecurityViolation, "Path contains forbidden null byte"},
      {"a%00b", std::nullopt, SecurityViolation, "Path contains forbidden percent-encoded null byte"},
  });
}

// An existing target is resolved before it is compared, so the message for out/secret.txt names
// outside/secret.txt. A new one is compared and returned as written: docs/./new.md keeps its dot,
// unlike the relative ./docs//b.md.
TEST_F(SafeJoinTest, AbsoluteTargetsMustLieUnderTheCanonicalRoot) {
  using enum ErrorCode;
  expect_cases({
      {root_, root_, {}, {}},
      {root_ / "inside_link", root_ / "docs/real.md", {}, {}},
      {root_ / "docs/new.md", root_ / "docs/new.md", {}, {}},
      {root_ / "docs/./new.md", root_ / "docs/./new.md", {}, {}},
      {root_ / "dangling_in", root_ / "dangling_in", {}, {}},
      {root_ / "dangling", std::nullopt, SecurityViolation,
       escapes("Link '{}' points outside project root '{}'", root_ / "dangling")},
      {"/etc/passwd", std::nullopt, SecurityViolation, escapes("Path '{}' escapes project root '{}'", "/etc/passwd")},
      {outside_ / "secret.txt", std::nullopt, SecurityViolation,
       escapes("Path '{}' escapes project root '{}'", outside_ / "secret.txt")},
      {root_ / "out/secret.txt", std::nullopt, SecurityViolation,
       escapes("Path '{}' escapes project root '{}'", outside_ / "secret.txt")},
      {root_ / "out/new.md", std::nullopt, SecurityViolation,
       escapes("Resolved ancestor directory '{}' escapes project root '{}'", outside_)},
      // Containment compares components, not text: p2 does not lie under p.
      {scratch_.path() / "p2/new.md", std::nullopt, SecurityViolation,
       escapes("Absolute path '{}' escapes project root '{}'", scratch_.path() / "p2/new.md")},
  });
}

// The nearest existing ancestor of this target is the root itself, yet creating its parent
// folders would climb out through "..": the text alone must refuse it.
TEST_F(SafeJoinTest, NewAbsoluteTargetClimbingOutThroughDotDotIsRefused) {
  // The first .. cancels newdir, which does not exist, and the second leaves p, so the path ends
  // at outside/planted.md.
  const fs::path target = root_ / "newdir/../../outside/planted.md";
  EXPECT_ERROR(safe_join_under_root(root_, target), ErrorCode::SecurityViolation,
               escapes("Absolute path '{}' escapes project root '{}'", target));
  // This would end at p/docs/new.md, inside the root, and is refused all the same.
  const fs::path inside_again = root_ / "newdir/../docs/new.md";
  EXPECT_ERROR(safe_join_under_root(root_, inside_again), ErrorCode::SecurityViolation,
               escapes("Absolute path '{}' escapes project root '{}'", inside_again));
}

// An existing target under the link resolves into the real root and passes. A new one is held
// against the canonical root by its text, so root_link/new.md is refused even though it would land
// in p.
TEST_F(SafeJoinTest, RootGivenThroughALinkIsCanonicalisedFirst) {
  const fs::path root_link = scratch_.path() / "root_link";
  fs::create_directory_symlink(root_, root_link);
  EXPECT_EQ(ASSERT_OK(safe_join_under_root(root_link, "docs/real.md")), root_ / "docs/real.md");
  EXPECT_EQ(ASSERT_OK(safe_join_under_root(root_link, root_link / "docs/real.md")), root_ / "docs/real.md");
  EXPECT_ERROR(safe_join_under_root(root_link, root_link / "new.md"), ErrorCode::SecurityViolation,
               escapes("Absolute path '{}' escapes project root '{}'", root_link / "new.md"));
}

// Whatever way the root is spelt, an existing target comes back as the canonical root joined
// with the target, a folder as well as a file.
TEST_F(SafeJoinTest, ExistingTargetsComeBackUnderTheCanonicalRootHoweverTheRootIsSpelt) {
  const fs::path root_link = scratch_.path() / "root_link";
  fs::create_directory_symlink(root_, root_link);
  for (const fs::path& root : {root_, root_ / ".", root_ / "docs/..", root_link, root_link / "docs/.."}) {
    SCOPED_TRACE("root: " + root.string());
    EXPECT_EQ(ASSERT_OK(safe_join_under_root(root, "docs")), root_ / "docs");
    EXPECT_EQ(ASSERT_OK(safe_join_under_root(root, "docs/real.md")), root_ / "docs/real.md");
    EXPECT_EQ(ASSERT_OK(safe_join_under_root(root, "docs_link/real.md")), root_ / "docs/real.md");
  }
}

// A missing root gives a ValidationError, not a SecurityViolation, and the message names the root
// as it was passed.
TEST_F(SafeJoinTest, MissingRootIsAValidationError) {
  const fs::path missing = scratch_.path() / "missing";
  EXPECT_ERROR(safe_join_under_root(missing, "a.md"), ErrorCode::ValidationError,
               "Project root directory does not exist: " + missing.string());
}

// Verbatim and device prefixes are cut off in either slash style. The UNC form keeps two leading
// backslashes, which a network share needs in front of the server name. A bare prefix leaves an
// empty string.
TEST(StripVerbatimPrefixTest, RemovesWindowsPrefixesOnly) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"\\\\?\\UNC\\server\\share", "\\\\server\\share"},
      {"\\\\?\\C:\\x", "C:\\x"},
      {"//?/C:/x", "C:/x"},
      {"\\\\.\\pipe", "pipe"},
      {"//./dev", "dev"},
      {"/home/user", "/home/user"},
      {"\\\\?\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.input), c.expected) << c.input;
}

// Case does not matter. A sample marker turns .env and credentials names into SampleTemplate, but
// a key name stays Secret, as id_rsa.example shows. The marker alone means nothing, so
// config.example.yml is Normal.
TEST(ClassifySensitivePathTest, SortsNamesIntoSecretTemplateAndNormal) {
  using enum SensitivePathClass;
  // A hex escape takes in the hex digits that follow it, so "\x9C" is split from "bersicht", whose
  // b and e would otherwise join it.
  const struct {
    std::string path;
    SensitivePathClass expected;
  } cases[] = {
      {".env", Secret},
      {"config/.env.local", Secret},
      {"prod.env.bak", Secret},
      {"my.env", Secret},
      {".envrc", Secret},
      {"server.pem", Secret},
      {"certs\\site.KEY", Secret},
      {"id_rsa.pub", Secret},
      {"ID_RSA", Secret},
      {"credentials", Secret},
      {"aws.credentials", Secret},
      {"secrets.yml", Secret},
      {"service-account-prod.json", Secret},
      {"my_api_key.txt", Secret},
      {"id_rsa.example", Secret},
      {".env.example", SampleTemplate},
      {".env.sample", SampleTemplate},
      {"secrets.template", SampleTemplate},
      {"credentials.example.json", SampleTemplate},
      {".envrc.sample", SampleTemplate},
      {"config.example.yml", Normal},
      {"README.md", Normal},
      {"docs/environment.md", Normal},
      {"service-account.yaml", Normal},
      // Only the name counts, whatever the folders are called or written in.
      {"secrets.yml/notes.md", Normal},
      {".env/notes.md", Normal},
      {"caf\xC3\xA9/.ENV", Secret},
      {"\xC3\x9C"
       "bersicht\\ID_RSA",
       Secret},
      {"\xC3\x9C"
       "bersicht/README.md",
       Normal},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_sensitive_path(c.path), c.expected) << c.path;
}

// A folder name must fill a whole segment in exact case, so distribution and Node_Modules do not
// match; it may also be the last segment, as in a/target. The ~, .swp, .swo and ._ marks count
// only on the last segment: ._a.md matches and ._a/b.md does not.
TEST(IsBuildOrDependencyPathTest, MatchesWholeSegmentsCaseSensitively) {
  const struct {
    std::string path;
    bool expected;
  } cases[] = {
      {"node_modules/x/index.js", true},
      {"src/__pycache__/a.pyc", true},
      {"a\\dist\\b.js", true},
      {"docs/.DS_Store", true},
      {"notes.md~", true},
      {"a/.Spotlight-V100/x", true},
      {"docs/a.md.swp", true},
      {"docs/a.md.swo", true},
      {"._a.md", true},
      {"Node_Modules/x.js", false},
      {"distribution/a.md", false},
      {"a/.swp.d/b.md", false},
      {"._a/b.md", false},
      {"docs/AGENTS.md", false},
      {"dist", true},
      {"a/target", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_build_or_dependency_path(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace mq::domain
