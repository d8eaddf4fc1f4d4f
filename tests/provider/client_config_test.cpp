/*
 * Checks how settings are looked up and what is built from them: client identifiers, provider
 * statuses, authorization URLs and request headers. A lookup takes a ConfigSources, so the tests
 * can swap in a map for the environment and a scratch folder for the working directory. The
 * environment is asked first, then the .env files of the working folder, its parent and its
 * desktop subfolder; a source without usable text passes the question on. The URL tests compare
 * whole strings, so the order of the parameters is pinned as well.
 */
#include "core/provider/client_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>

#include "support/temp_dir.h"
#include "support/waiting.h"

namespace mq::provider {
namespace {

using namespace std::chrono_literals;

// A working folder "work" inside a scratch folder, so "../.env" stays inside it too.
class ConfigFixture : public ::testing::Test {
 protected:
  ConfigFixture() { std::filesystem::create_directories(dir_.path() / "work"); }

  // The lookup function refers to this fixture and reads the map when it is called, so later
  // changes to environment_ show through. The returned object is therefore usable only while the
  // fixture lives.
  ConfigSources sources() const {
    ConfigSources sources;
    sources.environment = [this](const std::string& name) -> std::optional<std::string> {
      const auto found = environment_.find(name);
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
    sources.working_directory = dir_.path() / "work";
    return sources;
  }
  // Paths here are relative to the working folder. To write into its parent, call dir_.write
  // directly.
  void write_env(std::string_view relative, std::string_view text) const {
    dir_.write(std::string("work/") + std::string(relative), text);
  }

  testing::TempDir dir_;
  std::map<std::string, std::string> environment_;
};

TEST_F(ConfigFixture, EnvironmentWinsWhenItHoldsText) {
  environment_["MQ_SETTING"] = "  from-env \t";
  write_env(".env", "MQ_SETTING=from-file\n");
  EXPECT_EQ(read_config_value("MQ_SETTING", sources()), "from-env");
  // A variable holding only blanks counts as unset, so the file gets its turn.
  environment_["MQ_SETTING"] = "   ";
  EXPECT_EQ(read_config_value("MQ_SETTING", sources()), "from-file");
  // The bytes FF and FE cannot occur in UTF-8, so this value is passed over although it is not
  // blank.
  environment_["MQ_SETTING"] = "\xFF\xFE";
  EXPECT_EQ(read_config_value("MQ_SETTING", sources()), "from-file");
}

struct DotenvCase {
  const char* name;
  const char* file;
  std::optional<std::string> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DotenvCase. Failures then show the row's name.
void PrintTo(const DotenvCase& row, std::ostream* os) {
  *os << row.name;
}

class DotenvLines : public ConfigFixture, public ::testing::WithParamInterface<DotenvCase> {};

TEST_P(DotenvLines, GiveTheValueOfTheFirstMatchingLine) {
  write_env(".env", GetParam().file);
  EXPECT_EQ(read_config_value("MQ_SETTING", sources()), GetParam().expected);
}

// A value loses its outer blanks, both kinds of quotes and the blanks inside them: "' abc '" ends
// as abc. If nothing is left, the search goes on to the next line, as in
// only_quotes_is_passed_over. Only the first equals sign splits a line, so a=b # c is kept whole,
// and the text before that sign must be exactly the name, which rules out an export prefix.
const DotenvCase kDotenvCases[] = {
    {"plain", "MQ_SETTING=abc", "abc"},
    {"blanks_and_double_quotes", "  MQ_SETTING =  \"abc\"  ", "abc"},
    {"single_quotes_inside_double", "MQ_SETTING=\"' abc '\"", "abc"},
    {"crlf_line_end", "OTHER=1\r\nMQ_SETTING=abc\r\n", "abc"},
    {"only_quotes_is_passed_over", "MQ_SETTING=\"\"\nMQ_SETTING=second", "second"},
    {"value_keeps_further_equals_and_hash", "MQ_SETTING=a=b # c", "a=b # c"},
    {"comment_line", "# MQ_SETTING=commented\nMQ_SETTING=real", "real"},
    {"export_prefix_does_not_match", "export MQ_SETTING=abc", std::nullopt},
    {"name_is_case_sensitive", "mq_setting=abc", std::nullopt},
    {"line_without_equals", "MQ_SETTING", std::nullopt},
    {"empty_file", "", std::nullopt},
};
// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, which binds the name column of the table.
INSTANTIATE_TEST_SUITE_P(Cases, DotenvLines, ::testing::ValuesIn(kDotenvCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFixture, FilesAreTriedInOrderAndUnreadableOnesPassedOver) {
  // The files are added from the last one tried to the first, so each new readable file has to win
  // over those already there.
  write_env("desktop/.env", "MQ_SETTING=desktop\n");
  EXPECT_EQ(read_config_value("MQ_SETTING", sources()), "desktop");
  dir_.write(".env", "MQ_SETTING=parent\n");
  EXPECT_EQ(read_config_value("MQ_SETTING", sources()), "parent");
  write_env(".env", "MQ_SETTING=\xFF invalid text\n");  // not text: passed over as a whole
  EXPECT_EQ(read_config_value("MQ_SETTING", sources()), "parent");
  write_env(".env", "MQ_SETTING=here\n");
  EXPECT_EQ(read_config_value("MQ_SETTING", sources()), "here");
}

// A ".env" that is a pipe (or a device) is not a settings file: opening a pipe for reading
// waits for a writer, forever when none comes.
TEST_F(ConfigFixture, DotenvThatIsNotARegularFileIsPassedOver) {
  dir_.write(".env", "MQ_SETTING=parent\n");
  const auto pipe_path = dir_.path() / "work" / ".env";
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);

  // The thread is detached because joining a reader stuck on the pipe would hang the test. It may
  // outlast this function, so it shares ownership of the promise and holds its own copy of the
  // sources.
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  std::thread([done, sources = sources()] { done->set_value(read_config_value("MQ_SETTING", sources)); }).detach();
  auto result = done->get_future();
  // Opening the pipe with O_RDWR supplies the writer that the stuck reader waits for, and
  // O_NONBLOCK keeps this open from waiting itself. Closing it again lets the reader see the end
  // of the input.
  if (result.wait_for(testing::failure_deadline()) != std::future_status::ready) {
    // Let the blocked reader go before failing, so the test run can end.
    close(open(pipe_path.c_str(), O_RDWR | O_NONBLOCK));
    FAIL() << "reading the settings blocked on a pipe";
  }
  EXPECT_EQ(result.get(), "parent");
}

TEST_F(ConfigFixture, DropboxBlankInEnvironmentFallsToDotenv) {
  environment_["MARROWQUILL_DROPBOX_CLIENT_ID"] = "   ";
  write_env(".env", "MARROWQUILL_DROPBOX_CLIENT_ID=fromdotenv\n");
  EXPECT_EQ(dropbox_client_id(sources()), "fromdotenv");
}

TEST_F(ConfigFixture, WithoutSettingsTheBuiltInIdentifiersConfigureEverythingButICloud) {
  const auto statuses = build_provider_config_statuses(sources());
  // This must stop the test on a wrong count, since the loop below indexes the four expected rows
  // by position.
  ASSERT_EQ(statuses.size(), 4u);
  const std::pair<model::ProviderType, const char*> expected[] = {
      {model::ProviderType::GitHub, "CONFIGURED (Device Flow & PAT)"},
      {model::ProviderType::GoogleDrive, "CONFIGURED"},
      {model::ProviderType::Dropbox, "CONFIGURED"},
      {model::ProviderType::ICloudDrive, "UNAVAILABLE (macOS Only)"},
  };
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].provider_type, expected[i].first);
    EXPECT_EQ(statuses[i].status_label, expected[i].second);
    EXPECT_EQ(statuses[i].is_configured, i != 3);
  }
  // Secrets have no built-in value, unlike the identifiers, so without settings there is none.
  EXPECT_EQ(google_client_secret(sources()), std::nullopt);
  EXPECT_EQ(dropbox_client_secret(sources()), std::nullopt);
}

TEST_F(ConfigFixture, PlaceholdersCountAsNotConfigured) {
  // A placeholder found in the settings does not fall back to the built-in identifier: it still
  // wins the lookup and then counts as no identifier.
  environment_["MARROWQUILL_GITHUB_CLIENT_ID"] = std::string(github_client_id_placeholder());
  environment_["MARROWQUILL_GOOGLE_CLIENT_ID"] = std::string(google_client_id_placeholder());
  environment_["MARROWQUILL_DROPBOX_CLIENT_ID"] = std::string(dropbox_client_id_placeholder());
  const auto statuses = build_provider_config_statuses(sources());
  // GitHub stays configured without a client identifier because a personal access token is enough;
  // the other two need theirs.
  EXPECT_EQ(statuses[0].status_label, "CONFIGURED (PAT Mode)");
  EXPECT_TRUE(statuses[0].is_configured);
  EXPECT_EQ(statuses[1].status_label, "NOT CONFIGURED");
  EXPECT_FALSE(statuses[1].is_configured);
  EXPECT_EQ(statuses[1].details,
            "Google Drive integration is not configured in this Marrowquill build. Set MARROWQUILL_GOOGLE_CLIENT_ID "
            "in your environment to enable.");
  EXPECT_EQ(statuses[2].status_label, "NOT CONFIGURED");
  EXPECT_EQ(github_client_id(sources()), std::nullopt);
}

TEST_F(ConfigFixture, SecretsComeOnlyFromSettings) {
  environment_["MARROWQUILL_GOOGLE_CLIENT_SECRET"] = " s3cret ";
  EXPECT_EQ(google_client_secret(sources()), "s3cret");
}

TEST(BuiltInIdentifiers, HaveTheirFormsAndDifferFromThePlaceholders) {
  ConfigSources none;
  none.working_directory = "/nonexistent-marrowquill-folder";
  // On an empty optional, value() throws, so a missing built-in identifier fails the test here.
  const auto github = github_client_id(none).value();
  const auto google = google_client_id(none).value();
  const auto dropbox = dropbox_client_id(none).value();
  // The lengths alone show that no built-in identifier equals its placeholder: 20 against 21, 72
  // against 59 and 15 against 27.
  EXPECT_EQ(github.size(), 20u);
  EXPECT_EQ(github_client_id_placeholder().size(), 21u);
  EXPECT_EQ(google.size(), 72u);
  EXPECT_EQ(google_client_id_placeholder().size(), 59u);
  EXPECT_TRUE(google.ends_with(".apps.googleusercontent.com"));
  EXPECT_EQ(dropbox.size(), 15u);
  EXPECT_EQ(dropbox_client_id_placeholder().size(), 27u);
}

// ---- Authorisation addresses and headers -------------------------------------------------------

const PkceChallenge kPkce{"verifier", "chal-lenge_~.", "st ate"};

TEST(AuthorizationUrls, DropboxEndsWithTheDefaultScopesInOrder) {
  const std::string url = dropbox_authorization_url(DropboxConfig{}, "key", "http://localhost:8080/callback", kPkce);
  EXPECT_EQ(url,
            "https://www.dropbox.com/oauth2/authorize?client_id=key&redirect_uri=http%3A%2F%2Flocalhost%3A8080%"
            "2Fcallback&response_type=code&token_access_type=offline&code_challenge=chal-lenge_~.&code_challenge_"
            "method=S256&state=st%20ate&scope=files.content.write%20files.content.read%20files.metadata.write%"
            "20files.metadata.read%20account_info.read");
}

TEST(AuthorizationUrls, GoogleCarriesEveryPartAndGivenScopes) {
  GoogleDriveConfig config;
  config.auth_url = "http://127.0.0.1:1/auth";
  // Scopes are joined with a blank and then encoded, so "a b" and "c" come out as a%20b%20c.
  const std::string url = google_authorization_url(config, "id", "http://localhost:5/callback", kPkce,
                                                   std::vector<std::string>{"a b", "c"});
  EXPECT_EQ(url,
            "http://127.0.0.1:1/auth?client_id=id&redirect_uri=http%3A%2F%2Flocalhost%3A5%2Fcallback&response_type="
            "code&scope=a%20b%20c&code_challenge=chal-lenge_~.&code_challenge_method=S256&state=st%20ate&access_"
            "type=offline&prompt=consent");
  // No scopes are passed here, so the default list is used; the closing %20 shows that another
  // scope follows drive.file.
  EXPECT_NE(google_authorization_url(GoogleDriveConfig{}, "id", "r", kPkce)
                .find("&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file%20"),
            std::string::npos);
}

// A tab is allowed inside a header value, while line breaks, NUL and DEL are not. A token
// containing one of those is not repaired: the Authorization header is left out and the other two
// stay.
TEST(ProviderAuthHeaders, AddAuthorizationOnlyForAValidHeaderValue) {
  const HttpHeaders expected_base = {{"User-Agent", "Marrowquill/1.0 (Desktop Context Sync)"},
                                     {"Content-Type", "application/json"}};
  HttpHeaders with_token = expected_base;
  with_token.emplace_back("Authorization", "Bearer tok\ten");
  EXPECT_EQ(provider_auth_headers("tok\ten"), with_token);
  for (const char* bad : {"tok\nen", "tok\r\nX-Injected: 1", "tok\x7F"}) {
    EXPECT_EQ(provider_auth_headers(bad), expected_base) << bad;
  }
  // The length is given because building the string from the literal alone would stop at the NUL
  // and leave "a", a valid token.
  EXPECT_EQ(provider_auth_headers(std::string("a\0b", 3)), expected_base);
}

}  // namespace
}  // namespace mq::provider
