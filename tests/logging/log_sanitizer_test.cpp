#include "core/logging/log_sanitizer.h"

#include "support/fake_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace mq::logging {
namespace {

using testing::fake_environment;

struct RedactionCase {
  const char* name;
  std::string input;
  std::string expected;
};

const std::string kClassicBody = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789";  // 36 characters
const std::string kPem = "MIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8PbnGy0AHB7MhgHcTz6sE2I2yPB\naGVsbG8=";

std::string pem_block(const std::string& kind) {
  const std::string words = kind.empty() ? "PRIVATE KEY" : kind + " PRIVATE KEY";
  return "-----BEGIN " + words + "-----\n" + kPem + "\n-----END " + words + "-----";
}

std::vector<RedactionCase> redaction_cases() {
  return {
      {"classic_token", "using ghp_" + kClassicBody + " now", "using [REDACTED] now"},
      {"classic_token_every_kind",
       "gho_" + kClassicBody + " ghu_" + kClassicBody + " ghs_" + kClassicBody + " ghr_" + kClassicBody,
       "[REDACTED] [REDACTED] [REDACTED] [REDACTED]"},
      {"classic_token_inside_a_word", "xghp_" + kClassicBody, "x[REDACTED]"},
      {"classic_token_too_short", "ghp_" + kClassicBody.substr(0, 29), "ghp_" + kClassicBody.substr(0, 29)},
      {"classic_token_unknown_kind", "ghx_" + kClassicBody, "ghx_" + kClassicBody},
      {"classic_token_prefix_case_matters", "GHP_" + kClassicBody, "GHP_" + kClassicBody},
      {"fine_grained_token", "pat=github_pat_11ABCDEFG0_" + kClassicBody + " end", "pat=[REDACTED] end"},
      {"google_token", "got ya29.a0AfH6SMBx-abc_defghijklmnop.", "got [REDACTED]."},
      {"google_token_too_short", "ya29.short_one", "ya29.short_one"},
      {"dropbox_token", "dropbox sl.BAbcdefghijklmno-_12 ok", "dropbox [REDACTED] ok"},
      {"dropbox_token_too_short", "sl.abcdefghijklmn", "sl.abcdefghijklmn"},
      {"bearer_phrase", "Authorization: Bearer abcdefghijklmnop", "Authorization: Bearer [REDACTED]"},
      {"bearer_phrase_too_short", "bearer abcdefghijk", "bearer abcdefghijk"},
      {"bearer_phrase_in_capitals", "BEARER aB3_-.xYz9_k-.Q", "Bearer [REDACTED]"},
      {"bearer_with_github_token", "Authorization: Bearer ghp_" + kClassicBody, "Authorization: Bearer [REDACTED]"},
      // A token shape running straight into a phrase must not hide the phrase's own secret.
      {"github_token_then_bearer", "gho_" + kClassicBody + "bearer\tabcdefghijklmnop", "[REDACTED] [REDACTED]"},
      {"github_token_then_token_phrase", "ghp_" + kClassicBody + "token abcdefghijklmnop", "[REDACTED] [REDACTED]"},
      {"google_token_then_bearer", "ya29.a0AfH6SMBx-abc_defghijklmnopbearer abcdefghijklmnop", "[REDACTED] [REDACTED]"},
      {"dropbox_token_then_bearer", "sl.BAbcdefghijklmno-_12Bearer abcdefghijklmnop", "[REDACTED] [REDACTED]"},
      // A secret whose alphabet holds the next phrase's key word ends where that phrase begins.
      {"bearer_secret_running_into_a_bearer_phrase", "bearer ssssssbearer\tAeAAAAAAVedN8AAyyymy",
       "Bearer [REDACTED]Bearer [REDACTED]"},
      {"quoted_key_word_taken_for_a_value", R"(refreshtoken: "refresh_token" : "ed559WHf4nwi")",
       R"(refreshtoken: "refresh_token" : "[REDACTED]")"},
      {"github_token_then_key_value", "ghp_" + kClassicBody + "password=hunter2", "[REDACTED]password=[REDACTED]"},
      {"google_token_then_dropbox_token", "ya29.a0AfH6SMBx-abc_defghijklmnopsl.BAbcdefghijklmno-_12",
       "[REDACTED][REDACTED]"},
      {"token_phrase_in_capitals", "TOKEN abcdefghijkl", "token [REDACTED]"},
      {"token_phrase_ordinary_word", "token refresh_completed_ok", "token [REDACTED]"},
      {"token_phrase_after_several_spaces", "token \t  abcdefghijkl!", "token [REDACTED]!"},
      {"json_snake_case_keys", R"({"access_token":"abc123","refresh_token":"def456","expires_in":3600})",
       R"({"access_token":"[REDACTED]","refresh_token":"[REDACTED]","expires_in":3600})"},
      {"json_camel_case_keys", R"({"accessToken":"abc123","refreshToken":"def456","expiresAt":17})",
       R"({"accessToken":"[REDACTED]","refreshToken":"[REDACTED]","expiresAt":17})"},
      {"json_escaped_inside_details", R"(details: {\"refresh_token\":\"1//0gAbC-dEf_123\",\"expires_in\":3599})",
       R"(details: {\"refresh_token\":\"[REDACTED]\",\"expires_in\":3599})"},
      {"json_escaped_camel_case_with_blanks", R"({\"accessToken\" : \"abc.def\", \"n\": 1})",
       R"({\"accessToken\" : \"[REDACTED]\", \"n\": 1})"},
      {"value_with_backslashes_redacted_whole", R"(password=a\b\c next)", "password=[REDACTED] next"},
      {"bare_token_key_json", R"({"token":"abc123","kind":"x"})", R"({"token":"[REDACTED]","kind":"x"})"},
      {"bare_token_key_escaped_json", R"({\"token\":\"abc123\"})", R"({\"token\":\"[REDACTED]\"})"},
      {"bare_token_key_value", "token=abc123 next", "token=[REDACTED] next"},
      {"token_type_is_no_key", R"({"token_type":"Bearer"})", R"({"token_type":"Bearer"})"},
      {"bearer_token_starting_with_rfc6750_symbols",
       "Authorization: Bearer +/~abcdefghijklmnop==", "Authorization: Bearer [REDACTED]"},
      {"bearer_token_with_slashes_inside", "Bearer 1//0gAbCdEf+gh~ij/kl= tail", "Bearer [REDACTED] tail"},
      {"key_word_inside_longer_word", "my_password=hunter2", "my_password=[REDACTED]"},
      {"api_key_forms", "api-key: a1 api_key=a2 apikey=a3 ApiKey: a4",
       "api-key: [REDACTED] api_key=[REDACTED] apikey=[REDACTED] ApiKey: [REDACTED]"},
      {"client_secret_and_auth_token", "client_secret=cs1&x auth_token = at1",
       "client_secret=[REDACTED] auth_token = [REDACTED]"},
      {"secretary_is_no_key", "secretary: Alice", "secretary: Alice"},
      {"value_ends_at_comma", "PASSWORD = hunter2, next", "PASSWORD = [REDACTED], next"},
      {"value_ends_at_space_inside_quotes", "password='two words'", "password='[REDACTED] words'"},
      {"value_ends_at_brace", "{secret:abc}", "{secret:[REDACTED]}"},
      {"private_key_rsa", "before\n" + pem_block("RSA") + "\nafter", "before\n[REDACTED]\nafter"},
      {"private_key_ec", "k=" + pem_block("EC"), "k=[REDACTED]"},
      {"private_key_openssh", pem_block("OPENSSH"), "[REDACTED]"},
      {"private_key_encrypted", pem_block("ENCRYPTED"), "[REDACTED]"},
      {"private_key_pkcs8", "a " + pem_block("") + " b", "a [REDACTED] b"},
      {"private_keys_end_at_nearest_marker", pem_block("") + "\nkeep\n" + pem_block("EC"),
       "[REDACTED]\nkeep\n[REDACTED]"},
      {"public_key_stays", "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----"},
      {"plain_text_unchanged", "Synced 3 files in 120 ms (project: notes, state=idle)",
       "Synced 3 files in 120 ms (project: notes, state=idle)"},
      {"utf8_text_unchanged", "caf\xC3\xA9 \xE2\x98\x95 token: \xC3\xA9t\xC3\xA9",
       "caf\xC3\xA9 \xE2\x98\x95 token: \xC3\xA9t\xC3\xA9"},
      {"empty", "", ""},
  };
}

void PrintTo(const RedactionCase& item, std::ostream* out) {
  *out << item.name;
}

class RedactSecretsTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactSecretsTest, ReplacesSecretsAndKeepsTheRest) {
  EXPECT_EQ(redact_secrets(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RedactSecretsTest, ::testing::ValuesIn(redaction_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every phrase with a secret, written straight after every construct whose secret could take
// in the phrase's beginning (with fillers of several lengths in between): the later secret is
// never left in the text, not even in part, and the result is stable.
TEST(RedactSecretsTest, ASecretAfterAnyPhraseIsRedactedWhateverRunsIntoIt) {
  const std::string secret = "Qz9Xk2Wv7Lp4Rt8Yb6Nc3Md5Hf1Gj0Tu";
  const std::vector<std::string> phrases = {
      "bearer\t" + secret,
      "Bearer " + secret,
      "token " + secret,
      "gho_" + secret,
      "github_pat_" + secret,
      "ya29." + secret,
      "sl." + secret,
      "password=" + secret,
      "password: '" + secret + "'",
      R"("refresh_token" : ")" + secret + "\"",
      R"(refresh_token" : ")" + secret + "\"",
      "api-key: " + secret,
      "client_secret=" + secret,
      "auth_token = " + secret,
      R"(accessToken":")" + secret + "\"",
      R"(\"token\":\")" + secret + R"(\")",
      "token=" + secret,
      "-----BEGIN RSA PRIVATE KEY-----\n" + secret + "\n-----END RSA PRIVATE KEY-----",
  };
  const std::vector<std::string> before = {
      "",
      "bearer ",
      "token ",
      "ghp_" + std::string(30, 'x'),
      "github_pat_" + std::string(30, 'x'),
      "ya29." + std::string(20, 'x'),
      "sl." + std::string(15, 'x'),
      "password=",
      R"(secret: ")",
      R"(refreshtoken: ")",
      R"("token":")",
  };
  for (const std::string& lead : before) {
    for (const std::string filler : {"", "ss", "ssssss", "ssssssssssss"}) {
      for (const std::string& phrase : phrases) {
        const std::string input = lead + filler + phrase;
        const std::string redacted = redact_secrets(input);
        // No piece of the secret is left, its end included.
        for (size_t at = 0; at + 8 <= secret.size(); at += 4) {
          ASSERT_EQ(redacted.find(secret.substr(at, 8)), std::string::npos) << input << "\n -> " << redacted;
        }
        EXPECT_EQ(redact_secrets(redacted), redacted) << input;
      }
    }
  }
}

struct HomePathCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::string input;
  std::string expected;
};

std::vector<HomePathCase> home_path_cases() {
  return {
      {"home_value", {{"HOME", "/home/alice"}}, "/home/alice/x", "~/x"},
      {"other_user_by_pattern", {{"HOME", "/home/alice"}}, "/home/bob/y", "~/y"},
      {"home_outside_home_folders", {{"HOME", "/var/lib/svc"}}, "cache at /var/lib/svc/cache", "cache at ~/cache"},
      {"home_of_single_slash_ignored", {{"HOME", "/"}}, "/srv/data and /home/bob/y", "/srv/data and ~/y"},
      {"blank_home_ignored", {{"HOME", "  "}}, "a  b /home/c/d", "a  b ~/d"},
      {"home_unset", {}, "/Users/carol/Documents and /home/dave", "~/Documents and ~"},
      {"keeps_the_rest_of_the_path", {}, "/home/alice/projects/a", "~/projects/a"},
      {"user_profile", {{"USERPROFILE", "D:\\Profiles\\erin"}}, "D:\\Profiles\\erin\\x", "~\\x"},
      {"windows_backslashes", {}, "C:\\Users\\alice\\AppData", "~\\AppData"},
      {"windows_case_ignored", {}, "c:/users/Bob/file", "~/file"},
      {"unix_pattern_case_matters", {}, "/USERS/bob", "/USERS/bob"},
      {"no_paths", {{"HOME", "/home/alice"}}, "nothing to see", "nothing to see"},
  };
}

void PrintTo(const HomePathCase& item, std::ostream* out) {
  *out << item.name;
}

class AnonymizeHomePathsTest : public ::testing::TestWithParam<HomePathCase> {};

TEST_P(AnonymizeHomePathsTest, ReplacesHomeFoldersByTilde) {
  EXPECT_EQ(anonymize_home_paths(GetParam().input, fake_environment(GetParam().environment)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnonymizeHomePathsTest, ::testing::ValuesIn(home_path_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SanitizeLogTextTest, RedactsThenAnonymizes) {
  const auto environment = fake_environment({{"HOME", "/home/alice"}});
  EXPECT_EQ(sanitize_log_text("read /home/alice/.config password=pw1 Bearer abcdefghijklmnop", environment),
            "read ~/.config password=[REDACTED] Bearer [REDACTED]");
}

TEST(SanitizeLogTextTest, SanitisingTwiceGivesTheSameTextAsOnce) {
  const auto environment = fake_environment({{"HOME", "/home/alice"}});
  std::vector<std::string> inputs;
  for (const auto& item : redaction_cases()) inputs.push_back(item.input);
  for (const auto& item : home_path_cases()) inputs.push_back(item.input);
  inputs.push_back("password: Bearer abcdefghijklmnop, secret = token abcdefghijklmn /home/alice/x");
  for (const std::string& input : inputs) {
    const std::string once = sanitize_log_text(input, environment);
    EXPECT_EQ(sanitize_log_text(once, environment), once) << input;
  }
}

}  // namespace
}  // namespace mq::logging
