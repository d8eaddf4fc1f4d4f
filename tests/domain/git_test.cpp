#include "core/domain/git.h"

#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

struct IdentityCase {
  const char* remote;
  std::optional<std::string> identity;
};

TEST(CanonicalIdentityTest, TurnsEveryRemoteFormIntoHostAndPath) {
  const IdentityCase cases[] = {
      {"https://Example.COM/Owner/Repo.git", "example.com/Owner/Repo"},
      {"HTTPS://Example.COM/Owner/Repo", "example.com/Owner/Repo"},
      {"http://Example.COM/Owner/Repo/", "example.com/Owner/Repo"},
      {"git://Example.COM/Owner/Repo.git", "example.com/Owner/Repo"},
      {"ssh://Example.COM/Owner/Repo.git", "example.com/Owner/Repo"},
      {"ssh://user@Example.COM:2222/Owner/Repo.git", "example.com:2222/Owner/Repo"},
      {"https://user@Example.COM/Owner/Repo.git", "example.com/Owner/Repo"},
      {"https://user:secret@Example.COM/Owner/Repo.git", "example.com/Owner/Repo"},
      {"https://Example.COM:8443/Group/Sub/Repo.git", "example.com:8443/Group/Sub/Repo"},
      {"https://Example.COM/Owner//Repo.git/", "example.com/Owner/Repo"},
      {"git://Example.COM:Repo", "example.com/Repo"},
      {"user@Example.COM:Owner/Repo.git", "example.com/Owner/Repo"},
      {"user@Example.COM:22/Owner/Repo", "example.com/22/Owner/Repo"},
      {"Example.COM:Owner/Repo.git", "example.com/Owner/Repo"},
      {"Example.COM:2222/Owner/Repo.git", "example.com:2222/Owner/Repo"},
      {"Example.COM:/srv/git/Repo.git", "example.com:/srv/git/Repo"},
      {"https://Example.COM/Owner/Repo.GIT", "example.com/Owner/Repo.GIT"},
      {"https://Example.COM/Owner/Repo.git.git", "example.com/Owner/Repo.git"},
      {"https://Example.COM/Owner/Repo@tag", std::nullopt},
      {"https://Example.COM", std::nullopt},
      {"https://Example.COM/", std::nullopt},
      {"user@Example.COM", std::nullopt},
      {"Example.COM/Owner:Repo", std::nullopt},
      {"/srv/git/Repo.git", std::nullopt},
      {"\\\\server\\Repo.git", std::nullopt},
      {"file:///srv/git/Repo.git", std::nullopt},
      // Edge forms: drive paths and an upper-case FILE scheme are not taken as local.
      {"C:/work/Repo", "c:/work/Repo"},
      {"FILE:///srv/git/Repo.git", "file:/srv/git/Repo"},
      // Blanks around the URL and around path pieces do not count; the path keeps its case.
      {"  https://Example.COM/ Owner / Repo.git  ", "example.com/Owner/Repo"},
      {"https://example.com/owner/repo", "example.com/owner/repo"},
      {"https://\xC3\x84XAMPLE.com/Owner/Repo", "\xC3\xA4xample.com/Owner/Repo"},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_identity_from_remote(c.remote), c.identity) << c.remote;
  }
}

TEST(GitConfigTest, ReadsRemoteUrlsOfRemoteSectionsOnly) {
  const std::string config =
      "[core]\n"
      "\turl = https://not-a-remote/x\n"
      "[remote \"upstream\"]\r\n"
      "\turl = https://example.com/up/Repo.git\r\n"
      "\tURL = https://example.com/up/Mirror.git\n"
      "# url = https://commented/out\n"
      "; url = https://commented/out\n"
      "\tfetch = +refs/heads/*:refs/remotes/upstream/*\n"
      "[Remote \"capital\"]\n"
      "\turl = https://ignored/capital\n"
      "[remote]\n"
      "\turl = https://ignored/bare\n"
      "[remote \"\"]\n"
      "\turl = https://ignored/empty-name\n"
      "[remote \"origin\"]\n"
      "\turl =\n"
      "\turl = https://example.com/Owner/Repo.git\n"
      "[branch \"main\"]\n"
      "\turl = https://ignored/branch\n";
  const std::vector<GitRemoteEntry> expected = {
      {"upstream", "https://example.com/up/Repo.git"},
      {"upstream", "https://example.com/up/Mirror.git"},
      {"origin", "https://example.com/Owner/Repo.git"},
  };
  EXPECT_EQ(parse_git_config_remotes(config), expected);
  EXPECT_EQ(select_git_remote(config),
            (SelectedGitRemote{"https://example.com/Owner/Repo.git", "example.com/Owner/Repo"}));
}

TEST(GitConfigTest, ChoosesOriginElseTheFirstRemoteInFileOrder) {
  const std::string no_origin =
      "[remote \"upstream\"]\n url = git@example.com:Up/Repo.git\n"
      "[remote \"backup\"]\n url = /srv/backup/Repo.git\n";
  EXPECT_EQ(select_git_remote(no_origin), (SelectedGitRemote{"git@example.com:Up/Repo.git", "example.com/Up/Repo"}));
  EXPECT_EQ(select_git_remote("[remote \"backup\"]\n url = /srv/backup/Repo.git\n"),
            (SelectedGitRemote{"/srv/backup/Repo.git", std::nullopt}));
  EXPECT_EQ(select_git_remote("[core]\n bare = false\n"), std::nullopt);
  EXPECT_EQ(select_git_remote("[remote \"Origin\"]\n url = a:b/c\n[remote \"origin\"]\n url = d:e/f\n")->url, "d:e/f");
}

class GitMetadataTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  static constexpr const char* kConfig = "[remote \"origin\"]\n\turl = https://example.com/Owner/Repo.git\n";
};

TEST_F(GitMetadataTest, ReadsConfigAndBranchOfAGitFolder) {
  dir_.write("p/.git/config", kConfig);
  dir_.write("p/.git/HEAD", "ref: refs/heads/feature/x\n");
  const auto metadata = ASSERT_OK(read_git_metadata(dir_.path() / "p"));
  EXPECT_EQ(metadata, (GitMetadata{"https://example.com/Owner/Repo.git", "example.com/Owner/Repo", "feature/x"}));
}

TEST_F(GitMetadataTest, DetachedHeadAndMissingFilesLeaveFieldsAbsent) {
  dir_.write("p/.git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
  EXPECT_EQ(ASSERT_OK(read_git_metadata(dir_.path() / "p")), GitMetadata{});
  dir_.write("q/.git/HEAD", "ref: refs/heads/\n");
  EXPECT_EQ(ASSERT_OK(read_git_metadata(dir_.path() / "q"))->branch, "");
}

TEST_F(GitMetadataTest, FollowsARelativeGitdirFile) {
  dir_.write("store/wt/config", kConfig);
  dir_.write("store/wt/HEAD", "ref: refs/heads/main");
  dir_.write("p/.git", "gitdir: ../store/wt\n");
  const auto metadata = ASSERT_OK(read_git_metadata(dir_.path() / "p"));
  EXPECT_EQ(metadata, (GitMetadata{"https://example.com/Owner/Repo.git", "example.com/Owner/Repo", "main"}));
}

TEST_F(GitMetadataTest, FollowsAnAbsoluteGitdirFile) {
  dir_.write("store/wt/HEAD", "ref: refs/heads/main");
  dir_.write("p/.git", "gitdir: " + (dir_.path() / "store/wt").string());
  EXPECT_EQ(ASSERT_OK(read_git_metadata(dir_.path() / "p"))->branch, "main");
}

TEST_F(GitMetadataTest, GitFileWithoutUsableTargetStillCountsAsGit) {
  dir_.write("a/.git", "gitdir: ../missing\n");
  dir_.write("b/.git", "not a gitdir line\n");
  EXPECT_EQ(ASSERT_OK(read_git_metadata(dir_.path() / "a")), GitMetadata{});
  EXPECT_EQ(ASSERT_OK(read_git_metadata(dir_.path() / "b")), GitMetadata{});
}

TEST_F(GitMetadataTest, NoGitEntryOrAnOddOneIsNoGitFolder) {
  fs::create_directories(dir_.path() / "plain");
  EXPECT_EQ(ASSERT_OK(read_git_metadata(dir_.path() / "plain")), std::nullopt);
  fs::create_directories(dir_.path() / "dangling");
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "dangling/.git");
  EXPECT_EQ(ASSERT_OK(read_git_metadata(dir_.path() / "dangling")), std::nullopt);
}

TEST_F(GitMetadataTest, UnreadableGitFileIsAnIoError) {
  const auto dot_git = dir_.write("p/.git", "gitdir: x");
  fs::permissions(dot_git, fs::perms::none);
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto result = read_git_metadata(dir_.path() / "p");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::IoError);
  EXPECT_EQ(result.error().message, "Failed to read .git file: Permission denied");
}

}  // namespace
}  // namespace mq::domain
