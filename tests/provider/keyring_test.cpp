/*
 * Checks the JSON form of OAuth credentials, the expiry arithmetic, the loaders and the wording of
 * keyring errors, none of which needs a running Secret Service. The loading tests fill an
 * in-memory store, or make it fail, and then call the loaders on it. The last test uses the real
 * KeyringCredentialStore in a child process whose environment names a bus that is not there, and
 * judges it by its exit code and by what it leaves on disk. The mapping test and that child expect
 * the same unavailable text, so a change of wording has to be made in one constant here.
 */
#include "core/provider/keyring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/in_memory_credential_store.h"
#include "support/result_assertions.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace mq::provider {
namespace {

using testing::InMemoryCredentialStore;

// Goes between the name of the failed operation and the raw error text. It brings its own leading
// colon, so the operation text must not end in one.
constexpr std::string_view kUnavailable =
    ": Linux Secret Service / D-Bus daemon is unavailable. Please ensure a Secret Service provider (such as "
    "gnome-keyring or ksecretservice) is running. Plaintext fallback is forbidden for security. Details: ";

util::Timestamp at(std::string_view text) {
  return util::parse_rfc3339(text).value();
}

// ---- JSON form ------------------------------------------------------------------------------

TEST(OAuthCredentialsJson, WritesAllFiveKeysCompactlyWithNulls) {
  // The whole string is compared, so key order and spacing are part of what is checked, and an
  // absent optional must be written as null and not left out.
  const auto bare = OAuthCredentials::from_supplied_tokens("a", std::nullopt, "Bearer", std::nullopt, std::nullopt);
  EXPECT_EQ(bare.serialize(),
            R"({"accessToken":"a","refreshToken":null,"tokenType":"Bearer","expiresAt":null,"scope":null})");
  const auto full = OAuthCredentials::from_code_exchange("a", std::string("r"), "Bearer", at("2030-01-02T03:04:05Z"),
                                                         std::string("x y"));
  EXPECT_EQ(full.serialize(),
            R"({"accessToken":"a","refreshToken":"r","tokenType":"Bearer","expiresAt":"2030-01-02T03:04:05Z",)"
            R"("scope":"x y"})");
  EXPECT_EQ(OAuthCredentials::from_json(full.serialize()).value(), full);
  EXPECT_EQ(OAuthCredentials::from_json(bare.serialize()).value(), bare);
}

TEST(OAuthCredentialsJson, ReadsMissingOptionalsAndIgnoresUnknownKeys) {
  // The keys come in another order than serialize() writes them, with blanks around the object.
  // The token type must keep its lower-case spelling, and the three missing optionals must read as
  // nullopt.
  const auto read = OAuthCredentials::from_json(R"( {"tokenType":"bearer","extra":[1],"accessToken":"t"} )");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (OAuthCredentials{"t", std::nullopt, "bearer", std::nullopt, std::nullopt}));
}

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores. The error is compared by its start, which leaves the reader free to add details
// after it.
struct KeyringRefusedCase {
  const char* name;
  const char* json;
  const char* error_start;
};
// googletest finds this through the type's namespace. Without it, a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const KeyringRefusedCase& row, std::ostream* os) {
  *os << row.name;
}

class OAuthCredentialsRefused : public ::testing::TestWithParam<KeyringRefusedCase> {};

TEST_P(OAuthCredentialsRefused, WithTheReadersText) {
  const auto read = OAuthCredentials::from_json(GetParam().json);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().starts_with(GetParam().error_start)) << read.error();
}

// Each row has one reason to be refused. A repeated key is an error even though the last value
// could have been taken, and a quoted string is valid JSON but still not an object.
const KeyringRefusedCase kRefusedCases[] = {
    {"no_token_type", R"({"accessToken":"a"})", "missing field `tokenType`"},
    {"no_access_token", R"({"tokenType":"Bearer"})", "missing field `accessToken`"},
    {"duplicate_key", R"({"accessToken":"a","accessToken":"b","tokenType":"Bearer"})", "duplicate field `accessToken`"},
    {"trailing_text", R"({"accessToken":"a","tokenType":"Bearer"} x)", "trailing characters"},
    {"not_an_object", R"("ghp_token")", "invalid type"},
    {"token_not_text", R"({"accessToken":5,"tokenType":"Bearer"})", "invalid type for `accessToken`"},
    {"bad_expiry", R"({"accessToken":"a","tokenType":"Bearer","expiresAt":"tomorrow"})", "input contains invalid"},
    {"bare_token", "ghp_abcdef", "expected value"},
};
INSTANTIATE_TEST_SUITE_P(Cases, OAuthCredentialsRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OAuthCredentials, ExpiryAfterALifetimeAndWhenItCannotBeRepresented) {
  const auto now = at("2026-01-01T00:00:00Z");
  EXPECT_EQ(expiry_after(now, 3600), at("2026-01-01T01:00:00Z"));
  EXPECT_EQ(expiry_after(now, std::nullopt), std::nullopt);
  // This lifetime does not fit a signed 64-bit count. Converted carelessly it would become -1 and
  // give an expiry one second before now, so the result must be nullopt.
  EXPECT_EQ(expiry_after(now, UINT64_MAX), std::nullopt);
  // Only an expiry that every time form can hold is given.
  EXPECT_EQ(expiry_after(at("9999-12-31T22:59:59Z"), 3600), at("9999-12-31T23:59:59Z"));
  // One hour after 23:00:00 is the first second of year 10000, which the four-digit year of RFC
  // 3339 cannot hold. The line above ends exactly on the last second that fits.
  EXPECT_EQ(expiry_after(at("9999-12-31T23:00:00Z"), 3600), std::nullopt);
}

// ---- Loading over a store in memory -----------------------------------------------------------

TEST(CredentialLoading, UnparsableStoredJsonIsASecurityViolation) {
  InMemoryCredentialStore store;
  // The entry exists but lacks tokenType. That must be an error, unlike an absent entry, which the
  // last line of this test expects as nullopt.
  ASSERT_OK(store.store_secret(kCredentialService, "gdrive_token_c", R"({"accessToken":"a"})"));
  auto loaded = load_oauth_credentials(store, kCredentialService, "gdrive_token_c");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code, ErrorCode::SecurityViolation);
  EXPECT_TRUE(loaded.error().message.starts_with("Failed to parse OAuth credentials: missing field `tokenType`"))
      << loaded.error().message;
  EXPECT_EQ(ASSERT_OK(load_oauth_credentials(store, kCredentialService, "nothing")), std::nullopt);
}

TEST(CredentialLoading, GitHubPrefersTheConnectionsOwnEntryInEitherForm) {
  InMemoryCredentialStore store;
  const auto legacy = OAuthCredentials::from_device_flow("legacy", std::nullopt, "Bearer", std::nullopt, std::nullopt);
  // The older entry is stored first, so the checks for c1 and c2 would return "legacy" if a
  // connection's own entry did not win.
  ASSERT_OK(store_oauth_credentials(store, kCredentialService, kLegacyGitHubAccount, legacy));

  // A bare personal access token of this connection must not give way to the older entry.
  ASSERT_OK(store.store_secret(kCredentialService, "github_token_c1", "ghp_own"));
  EXPECT_EQ(ASSERT_OK(load_github_credentials("c1", store)), "ghp_own");

  const auto own = OAuthCredentials::from_device_flow("own-json", std::nullopt, "Bearer", std::nullopt, std::nullopt);
  ASSERT_OK(store_oauth_credentials(store, kCredentialService, "github_token_c2", own));
  EXPECT_EQ(ASSERT_OK(load_github_credentials("c2", store)), "own-json");

  // Nothing is stored for c3, so the loader falls back to the older entry, which may also be JSON
  // or a bare token.
  EXPECT_EQ(ASSERT_OK(load_github_credentials("c3", store)), "legacy");
  ASSERT_OK(store.store_secret(kCredentialService, kLegacyGitHubAccount, "ghp_legacy_bare"));
  EXPECT_EQ(ASSERT_OK(load_github_credentials("c3", store)), "ghp_legacy_bare");
}

TEST(CredentialLoading, MissingEntriesGiveEachProvidersMessage) {
  InMemoryCredentialStore store;
  EXPECT_ERROR(load_github_credentials("c", store), ErrorCode::SecurityViolation,
               "No GitHub token found in secure storage for connection 'c'");
  EXPECT_ERROR(load_google_drive_credentials("c", store), ErrorCode::SecurityViolation,
               "No Google Drive credentials found for connection 'c'");
  EXPECT_ERROR(load_dropbox_credentials("c", store), ErrorCode::SecurityViolation,
               "No Dropbox credentials found in secure storage for connection 'c'");
}

TEST(CredentialLoading, StoreErrorsAreReturnedUnchanged) {
  InMemoryCredentialStore store;
  const AppError broken(ErrorCode::SecurityViolation, "Failed to retrieve credential from keyring: broken");
  store.set_failure(broken);
  // All three loaders run while the list is built, before the first check. A failing store must
  // not be reported as a missing credential, since the user would then be told that no token
  // exists.
  for (auto result : {load_github_credentials("c", store), load_google_drive_credentials("c", store),
                      load_dropbox_credentials("c", store)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), broken);
  }
}

// ---- Error mapping and the missing Secret Service ---------------------------------------------

TEST(KeyringErrorMapping, RecognisesAMissingServiceByItsMarkers) {
  // The texts differ in wording, but each must lead to the unavailable message, with the raw text
  // kept at its end.
  for (const char* text :
       {"GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown", "no dbus", "D-Bus error: Object does not exist",
        "Cannot connect to the Secret Service: Could not connect", "No such interface “x”",
        "org.freedesktop.secrets gone", "PlatformFailure"}) {
    const AppError error = map_keyring_error("Failed to store credential in keyring", text);
    EXPECT_EQ(error.code, ErrorCode::SecurityViolation);
    EXPECT_EQ(error.message, fmt::format("Failed to store credential in keyring{}{}", kUnavailable, text));
    EXPECT_EQ(error.details, std::nullopt);
  }
  // A locked collection is reported by a service that does answer, so the message must not claim
  // that the service is unavailable. It is just the operation, a colon and the raw text.
  EXPECT_EQ(
      map_keyring_error("Failed to delete credential from keyring", "Cannot create an item in a locked collection"),
      AppError(ErrorCode::SecurityViolation,
               "Failed to delete credential from keyring: Cannot create an item in a locked collection"));
}

// Adds 1 for a regular file and 0 for anything else, so empty folders do not count. The folder
// must exist, because the iterator throws otherwise.
size_t count_files_under(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) count += entry.is_regular_file();
  return count;
}

// Runs in a fresh child process so that the dead bus address is the only one libsecret sees.
// libsecret is also told to prefer its local-file backend, which the store must never use.
// Returns instead of exiting: the child ends with std::exit, which destroys no locals, so
// the scratch home must be gone before that.
bool refuses_without_a_secret_service() {
  testing::TempDir home;
  // These changes affect the whole process, and must come before the first use of the store. Both
  // home variables point into the scratch folder, so a file written under either is found by the
  // count below.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("SECRET_BACKEND", "file", 1);
  // Nothing creates this socket path, so connecting to the bus fails.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);
  KeyringCredentialStore store;
  const auto stored = store.store_secret(kCredentialService, "github_token_x", "ghp_secret");
  const auto read = store.get_secret(kCredentialService, "github_token_x");
  const std::string expected_start = fmt::format("Failed to initialize keyring entry{}", kUnavailable);
  // Both the store and the read must fail. Only the start of the store's message is compared,
  // because the details after it come from the library.
  const bool refused = !stored && stored.error().code == ErrorCode::SecurityViolation &&
                       stored.error().message.starts_with(expected_start) && !read;
  // Counted while the scratch home still exists, since returning removes it.
  const size_t files = count_files_under(home.path());
  if (!refused || files != 0) {
    fprintf(stderr, "store: %s\nfiles written: %zu\n", stored ? "succeeded" : stored.error().to_debug_text().c_str(),
            files);
    return false;
  }
  return true;
}

// Counts folders as well as files, because here even an empty folder left behind matters.
size_t count_entries_under(const std::filesystem::path& folder) {
  size_t count = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it); ++it) ++count;
  return count;
}

TEST(KeyringCredentialStoreDeathTest, WithoutASecretServiceFailsAsUnavailableAndWritesNoFile) {
  // In this style googletest starts the program again for the child instead of only forking, so no
  // earlier use of libsecret is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's temporary folders go under this one, where the test can see what it leaves.
  // The child runs this test from its start, so it makes its own copy of this folder inside
  // (an empty one, removed with it); anything more is a folder the child failed to remove.
  testing::TempDir scratch;
  testing::ScopedEnvironment environment;
  // Set before the child starts, so that the child inherits it.
  environment.set("TMPDIR", scratch.path().string());
  // The exit code is the child's only verdict: 0 when the store refused and wrote no file, 1
  // otherwise.
  EXPECT_EXIT(std::exit(refuses_without_a_secret_service() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  // A scratch home left inside the child's own copy of the folder would make the count at least 2
  // and fail.
  EXPECT_LE(count_entries_under(scratch.path()), 1u);
}

}  // namespace
}  // namespace mq::provider
