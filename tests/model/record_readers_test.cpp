// The readers of command arguments and service answers, and the few writers that can refuse.
#include "core/model/command_results.h"
#include "core/model/connection_results.h"
#include "core/model/context_results.h"
#include "core/model/diagnostics.h"
#include "core/model/github_records.h"
#include "core/model/provider_responses.h"
#include "core/model/provider_type.h"
#include "core/model/remote_ingest_policy.h"
#include "core/model/restore.h"
#include "core/model/shortcut_setting.h"
#include "core/model/sync_policy.h"
#include "core/model/sync_state.h"
#include "core/model/user_settings.h"

#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace mq::model {
namespace {

using json::Json;

// Every reader's outcome as one text: the value written back as compact JSON, or the error.
template <typename T>
std::string outcome(const json::ReadResult<T>& read) {
  // The error has to be returned before either branch dereferences the result, since `*read` on a
  // result without a value is undefined. Success and failure both leave as a plain string, which
  // lets one table column hold either kind of expectation.
  if (!read) return read.error();
  // The choice must be made at compile time. An enumeration has no members, so
  // `read->to_json_value()` would not compile for it in an ordinary `if`; here the branch not
  // taken is discarded for each T. Enumerations therefore need a free `to_json_value`, and records
  // need a member of that name.
  if constexpr (std::is_enum_v<T>) {
    return json::to_compact_text(to_json_value(*read));
  } else {
    return json::to_compact_text(read->to_json_value());
  }
}

std::string settings_text(std::string_view text) {
  return outcome(UserSettings::from_json(text));
}
// The text is parsed here, before the reader sees it, so a row using this helper must hold
// well-formed JSON. Malformed text belongs in the `_text` rows.
std::string settings_arg(std::string_view text) {
  return outcome(UserSettings::from_command_arg(json::Json::parse(text)));
}
std::string policy_text(std::string_view text) {
  return outcome(SyncPolicy::from_json(text));
}
std::string policy_arg(std::string_view text) {
  return outcome(SyncPolicy::from_command_arg(json::Json::parse(text)));
}
std::string provider_arg(std::string_view text) {
  return outcome(provider_type_from_command_arg(json::Json::parse(text)));
}
std::string ingest_arg(std::string_view text) {
  return outcome(remote_ingest_policy_from_command_arg(json::Json::parse(text)));
}
std::string scope_arg(std::string_view text) {
  return outcome(shortcut_scope_from_command_arg(json::Json::parse(text)));
}

// Five members without the surrounding braces, so that a row can put its own members before or
// after them. The fragment is 139 characters long and the column numbers in the settings rows
// count on that: changing a name or value here shifts them. The single `false` among the `true`
// values makes a mix-up with a neighbouring flag visible.
constexpr const char* kSettingsHead =
    R"("minimizeToTrayOnClose":true,"notificationsEnabled":false,"notifyOnConflict":true,)"
    R"("notifyOnAuthExpiry":true,"notifyOnProjectDiscovery":true)";

// The plain function pointer is why each reader gets a wrapper with one common signature.
// `expected` is the complete outcome, either the value written back or the whole error text, so a
// row that should fail but succeeds shows up as a text mismatch.
struct Row {
  std::string (*read)(std::string_view);
  std::string input;
  std::string expected;
};

// A mismatch does not stop the loop, so one run reports each differing row, labelled with its
// input.
void run_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    EXPECT_EQ(row.read(row.input), row.expected) << row.input;
  }
}

TEST(RecordReadersTest, SyncPolicy) {
  run_rows({
      {policy_text, R"({"seconds":300,"type":"interval"})", R"({"type":"interval","seconds":300})"},
      {policy_text, R"({"type":"manual","seconds":5})", R"({"type":"manual"})"},
      {policy_text, R"({"type":"immediate","x":[{}]})", R"({"type":"immediate"})"},
      {policy_text, "{\"type\":\"interval\",\"seconds\":0,\"other\":\"x\"} \n\t\r",
       R"({"type":"interval","seconds":0})"},
      {policy_text, R"({"type":"interval"})", "missing field `seconds` at line 1 column 19"},
      {policy_text, R"({"type":"Manual"})",
       "unknown variant `Manual`, expected one of `manual`, `interval`, `immediate` at line 1 column 17"},
      {policy_text, R"({"seconds":1})", "missing field `type` at line 1 column 13"},
      {policy_text, R"("manual")",
       "invalid type: string \"manual\", expected internally tagged enum SyncPolicy"
       " at line 1 column 8"},
      {policy_text, "null", "invalid type: unit value, expected internally tagged enum SyncPolicy at line 1 column 4"},
      {policy_text, "{\"type\":\"manual\",\n\"type\":\"manual\"}", "duplicate field `type` at line 2 column 6"},
      {policy_text, R"({"type":"interval","seconds":-5})",
       "invalid value: integer `-5`, expected u64 at line 1 column 32"},
      {policy_text, R"({"type":"interval","seconds":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 33"},
      {policy_text, R"({"type":"interval","seconds":"5"})",
       "invalid type: string \"5\", expected u64 at line 1 column 33"},
      {policy_text, R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 10"},
      {policy_text, R"({"type":"manual"}x)", "trailing characters at line 1 column 18"},
      {policy_text, std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
      {policy_arg, R"({"type":"interval"})", "missing field `seconds`"},
      {policy_arg, R"("manual")", "invalid type: string \"manual\", expected internally tagged enum SyncPolicy"},
      {policy_arg, R"({"type":"interval","seconds":18446744073709551615})",
       R"({"type":"interval","seconds":18446744073709551615})"},
  });
}

// `automaticUpdatesEnabled` may be absent and then reads as false, but an explicit null is
// refused. When several members are missing, the error names the first one in the record's own
// order, so `{}` reports `minimizeToTrayOnClose`. Times are written back in UTC: 11:15:30+01:00
// becomes 10:15:30Z. Wrong types are reported where the value ends, not at the closing brace: in
// `{"minimizeToTrayOnClose":1}` the digit is character 26 and the brace 27.
TEST(RecordReadersTest, UserSettings) {
  // The rows join pieces with `+`, which needs a std::string on one side; two character pointers
  // cannot be added. The column 176 below is one brace, the 139 characters of this fragment and
  // the 36 characters of the time member with its closing brace.
  const std::string head = kSettingsHead;
  run_rows({
      {settings_text, "{" + head + R"(,"autoStartOnLogin":false,"updatedAt":"2025-03-01T11:15:30+01:00"})",
       "{" + head + R"(,"autoStartOnLogin":false,"automaticUpdatesEnabled":false,"updatedAt":"2025-03-01T10:15:30Z"})"},
      {settings_text,
       "{\"future\":{\"a\":[1]}," + head +
           R"(,"autoStartOnLogin":true,"automaticUpdatesEnabled":true,"updatedAt":"2025-03-01T10:15:30Z"} )" + "\n",
       "{" + head + R"(,"autoStartOnLogin":true,"automaticUpdatesEnabled":true,"updatedAt":"2025-03-01T10:15:30Z"})"},
      {settings_text, "{" + head + R"(,"updatedAt":"2025-03-01T10:15:30Z"})",
       "missing field `autoStartOnLogin` at line 1 column 176"},
      {settings_text, R"({"minimizeToTrayOnClose":true,"notifyOnConflict":true})",
       "missing field `notificationsEnabled` at line 1 column 54"},
      {settings_text, R"({"minimizeToTrayOnClose":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 26"},
      {settings_text, R"({"automaticUpdatesEnabled":null})",
       "invalid type: unit value, expected a boolean at line 1 column 31"},
      {settings_text, R"({"updatedAt":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 14"},
      {settings_text, R"({"updatedAt":"yesterday"})", "input contains invalid characters at line 1 column 24"},
      {settings_text, R"({"updatedAt":"2025-03-01"})", "premature end of input at line 1 column 25"},
      {settings_text, R"({"autoStartOnLogin":true,"autoStartOnLogin":true})",
       "duplicate field `autoStartOnLogin` at line 1 column 43"},
      {settings_text, R"([true])", "invalid type: sequence, expected struct UserSettings at line 1 column 6"},
      {settings_text, "{" + head + R"(,"autoStartOnLogin":false,"updatedAt":"2025-03-01T10:15:30Z"},)",
       "trailing characters at line 1 column 202"},
      {settings_arg, R"({"notificationsEnabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {settings_arg, R"("settings")", "invalid type: string \"settings\", expected struct UserSettings"},
      {settings_arg, R"({})", "missing field `minimizeToTrayOnClose`"},
  });
}

// An enumeration arrives either as a word or as an object with one key whose value is null, so
// `"global"` and `{"global":null}` mean the same. An empty object and one with two keys get the
// same refusal. Words are matched exactly, without trimming or case folding. The ingest policy
// alone takes three spellings of each word, and they are written back in the snake_case one. The
// message says "expected one of" for longer lists, but "expected `app` or `global`" for two.
TEST(RecordReadersTest, EnumerationArguments) {
  run_rows({
      {provider_arg, R"("dropbox")", R"("dropbox")"},
      {provider_arg, R"({"google_drive":null})", R"("google_drive")"},
      {provider_arg, R"("GitHub")",
       "unknown variant `GitHub`, expected one of `github`, `google_drive`, `icloud_drive`, `dropbox`"},
      {provider_arg, R"(1)", "invalid type: integer `1`, expected string or map"},
      {provider_arg, R"({"github":"x"})", "invalid type: string \"x\", expected unit"},
      {ingest_arg, R"("promptAlways")", R"("prompt_always")"},
      {ingest_arg, R"("PromptAlways")", R"("prompt_always")"},
      {ingest_arg, R"("prompt_always")", R"("prompt_always")"},
      {ingest_arg, R"("applyToLocal")", R"("apply_to_local")"},
      {ingest_arg, R"("AppPreviewOnly")", R"("app_preview_only")"},
      {ingest_arg, R"("Prompt_Always")",
       "unknown variant `Prompt_Always`, expected one of `PromptAlways`, `promptAlways`, `prompt_always`, "
       "`ApplyToLocal`, `applyToLocal`, `apply_to_local`, `AppPreviewOnly`, `appPreviewOnly`, `app_preview_only`"},
      {ingest_arg, R"(" prompt_always")",
       "unknown variant ` prompt_always`, expected one of `PromptAlways`, `promptAlways`, `prompt_always`, "
       "`ApplyToLocal`, `applyToLocal`, `apply_to_local`, `AppPreviewOnly`, `appPreviewOnly`, `app_preview_only`"},
      {scope_arg, R"("global")", R"("global")"},
      {scope_arg, R"({"global":null})", R"("global")"},
      {scope_arg, R"("Global")", "unknown variant `Global`, expected `app` or `global`"},
      {scope_arg, R"({})", "invalid value: map, expected map with a single key"},
      {scope_arg, R"({"app":null,"global":null})", "invalid value: map, expected map with a single key"},
      {scope_arg, R"(null)", "invalid type: unit value, expected string or map"},
      {scope_arg, R"(["app"])", "invalid type: sequence, expected string or map"},
  });
}

// Stored words are read more loosely than command arguments: surrounding blanks, tabs and line
// breaks are dropped and case is ignored. `" Git_Hub "` is accepted here, whereas the command
// argument `"GitHub"` is refused in the test above.
TEST(RecordReadersTest, StoredProviderWords) {
  struct Case {
    const char* text;
    ProviderType type;
  };
  const Case accepted[] = {
      {"github", ProviderType::GitHub},
      {" Git_Hub ", ProviderType::GitHub},
      {"GDrive", ProviderType::GoogleDrive},
      {"googledrive", ProviderType::GoogleDrive},
      {"google_drive", ProviderType::GoogleDrive},
      {"ICLOUD", ProviderType::ICloudDrive},
      {"iclouddrive", ProviderType::ICloudDrive},
      {"icloud_drive", ProviderType::ICloudDrive},
      {"\tDROPBOX\n", ProviderType::Dropbox},
  };
  for (const auto& c : accepted) {
    const auto parsed = parse_provider_type(c.text);
    // Has to be fatal, because the next line dereferences the result.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.type) << c.text;
  }
  const auto refused = parse_provider_type(" OneDrive ");
  ASSERT_FALSE(refused.has_value());
  // The message quotes the word after trimming and lower-casing, not as it was given: `" OneDrive
  // "` is reported as 'onedrive'.
  EXPECT_EQ(refused.error(), AppError::validation("Unsupported storage provider type: 'onedrive'"));
}

// The closure returns a result without a value type, so readers of quite different records fit in
// one array. `name` only labels a failure.
struct BadInput {
  const char* name;
  std::function<json::ReadResult<void>()> read;
  const char* error;
};

// Wraps a reader of any T in a closure that forgets T. A successful value is dropped, and the
// error is wrapped again because a result of T and a result of void are separate types. Parsing
// happens when the closure is called, not when the table is built. Only the pointer to the input
// is captured, so the text must outlive the closure; string literals do.
template <typename T>
std::function<json::ReadResult<void>()> reading(json::ReadResult<T> (*reader)(const Json&), const char* input) {
  return [reader, input]() -> json::ReadResult<void> {
    auto read = reader(Json::parse(input));
    if (!read) return std::unexpected(read.error());
    return {};
  };
}

// The counterpart for readers that take raw text. No parsing comes first, so the errors they
// return keep their line and column, which the rows spell out.
template <typename T>
std::function<json::ReadResult<void>()> reading_text(json::ReadResult<T> (*reader)(std::string_view),
                                                     const char* input) {
  return [reader, input]() -> json::ReadResult<void> {
    auto read = reader(input);
    if (!read) return std::unexpected(read.error());
    return {};
  };
}

// Rows built with `reading` expect bare messages, those with `reading_text` expect a position as
// well. A missing field is noticed at the closing brace: `{"access_token":"t"}` is 20 characters
// long, hence column 20. A wrong type is reported at the end of the value itself, so the quoted
// 14400 ends in column 62, one before the brace. A repeated key is reported at the end of its
// second appearance, column 34, before its value is read.
TEST(RecordReadersTest, BadInputsAreRefusedWithTheReadersTexts) {
  const BadInput rows[] = {
      {"network state in another case", reading(read_network_state, R"("Online")"),
       "unknown variant `Online`, expected `online` or `offline`"},
      {"network state as number", reading(read_network_state, "1"),
       "invalid type: integer `1`, expected string or map"},
      {"migration mode word", reading(read_migration_mode, R"("startFresh")"),
       "unknown variant `startFresh`, expected `migrate` or `start_fresh`"},
      {"copy mode text form", reading(read_copy_mode, R"("Append")"),
       "unknown variant `Append`, expected one of `create_new`, `overwrite`, `append`"},
      {"copy mode single key with a value", reading(read_copy_mode, R"({"overwrite":true})"),
       "invalid type: boolean `true`, expected unit"},
      {"copy mode unknown single key", reading(read_copy_mode, R"({"move":null})"),
       "unknown variant `move`, expected one of `create_new`, `overwrite`, `append`"},
      {"copy mode two keys", reading(read_copy_mode, R"({"overwrite":null,"append":null})"),
       "invalid value: map, expected map with a single key"},
      {"copy mode null", reading(read_copy_mode, "null"), "invalid type: unit value, expected string or map"},
      {"restore options without overwriteDivergent", reading(read_restore_options, R"({"strategies":{}})"),
       "missing field `overwriteDivergent`"},
      {"restore strategy outside the list",
       reading(read_restore_options, R"({"overwriteDivergent":true,"strategies":{"a.md":"replace"}})"),
       "unknown variant `replace`, expected one of `overwrite`, `keep_local`, `backup_local`"},
      {"restore strategies as list", reading(read_restore_options, R"({"overwriteDivergent":true,"strategies":[]})"),
       "invalid type: sequence, expected a map"},
      {"restore options as text", reading(read_restore_options, R"("x")"),
       "invalid type: string \"x\", expected struct RestoreOptions"},
      {"dropbox answer without token_type", reading_text(DropboxTokenResponse::from_json, R"({"access_token":"t"})"),
       "missing field `token_type` at line 1 column 20"},
      {"dropbox answer with a repeated key",
       reading_text(DropboxTokenResponse::from_json, R"({"access_token":"t","access_token":"u"})"),
       "duplicate field `access_token` at line 1 column 34"},
      {"dropbox expiry as text",
       reading_text(DropboxTokenResponse::from_json,
                    R"({"access_token":"t","token_type":"bearer","expires_in":"14400"})"),
       "invalid type: string \"14400\", expected u64 at line 1 column 62"},
      {"repository without private", reading_text(GitHubRepo::from_json, R"({"id":1,"name":"r","full_name":"o/r"})"),
       "missing field `private` at line 1 column 37"},
      {"repository permissions of the wrong type",
       reading_text(GitHubRepo::from_json, R"({"id":1,"name":"r","full_name":"o/r","private":true,"permissions":[]})"),
       "invalid type: sequence, expected struct GitHubRepoPermissions at line 1 column 68"},
      {"repository as list", reading_text(GitHubRepo::from_json, "[]"),
       "invalid type: sequence, expected struct GitHubRepo at line 1 column 2"},
      {"drive file without name", reading_text(DriveFile::from_json, R"({"id":"x"})"),
       "missing field `name` at line 1 column 10"},
      {"drive file trashed as text", reading_text(DriveFile::from_json, R"({"id":"x","name":"n","trashed":"no"})"),
       "invalid type: string \"no\", expected a boolean at line 1 column 35"},
  };
  for (const auto& row : rows) {
    const auto read = row.read();
    // Stops the test when a row is unexpectedly accepted, since asking a successful result for its
    // error is undefined. A merely different error text, checked next, lets the remaining rows
    // run.
    ASSERT_FALSE(read.has_value()) << row.name;
    EXPECT_EQ(read.error(), row.error) << row.name;
  }
}

TEST(RecordReadersTest, EnumerationArgumentsReadTheirExactWords) {
  EXPECT_EQ(read_network_state(Json("offline")).value(), NetworkState::Offline);
  EXPECT_EQ(read_migration_mode(Json("start_fresh")).value(), MigrationMode::StartFresh);
  EXPECT_EQ(read_copy_mode(Json("append")).value(), CopyMode::Append);
  // `copy_mode_text` yields "Append", a form `read_copy_mode` refuses in the table above; it reads
  // `append`. The two are therefore not inverses, and this text must not be fed back to the
  // reader.
  EXPECT_EQ(copy_mode_text(CopyMode::Append), "Append");
  EXPECT_EQ(copy_mode_text(CopyMode::CreateNew), "CreateNew");
  EXPECT_EQ(read_copy_mode(Json::parse(R"({"overwrite":null})")).value(), CopyMode::Overwrite);
}

// An absent `strategies` and a null one both give an empty map. A list is refused, as a row of the
// bad inputs shows, so null is the only other kind accepted here.
TEST(RecordReadersTest, RestoreOptionsStrategiesMayBeAbsentOrNull) {
  for (const char* input : {R"({"overwriteDivergent":false})", R"({"overwriteDivergent":false,"strategies":null})"}) {
    const auto read = read_restore_options(Json::parse(input));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(read->strategies.empty()) << input;
  }
  // The extra member `x` must be ignored. `localHashes` is absent too, which gives an empty map
  // and no error.
  const auto read = read_restore_options(
      Json::parse(R"({"overwriteDivergent":true,"strategies":{"a.md":"backup_local","b.md":"keep_local"},"x":1})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->overwrite_divergent);
  EXPECT_EQ(read->strategies.at("a.md"), RestoreStrategy::BackupLocal);
  EXPECT_EQ(read->strategies.at("b.md"), RestoreStrategy::KeepLocal);
  EXPECT_TRUE(read->shown_local_hashes.empty());
}

// A null hash says the preview showed no file there: kept apart from a path not named.
TEST(RecordReadersTest, RestoreOptionsNameTheLocalFilesThePreviewShowed) {
  // The map holds an optional per path, so three cases stay apart: `a.md` with its hash, `b.md`
  // present without a hash, and a path that has no entry at all. Dropping null entries while
  // reading would merge the last two.
  const auto read =
      read_restore_options(Json::parse(R"({"overwriteDivergent":true,"localHashes":{"a.md":"abc","b.md":null}})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->shown_local_hashes,
            (std::map<std::string, std::optional<std::string>>{{"a.md", "abc"}, {"b.md", std::nullopt}}));
  // Null is the only value besides text that a path may carry, and the member itself must be an
  // object. These two checks ask only for a refusal and leave the wording open.
  EXPECT_FALSE(read_restore_options(Json::parse(R"({"overwriteDivergent":true,"localHashes":{"a.md":1}})")));
  EXPECT_FALSE(read_restore_options(Json::parse(R"({"overwriteDivergent":true,"localHashes":[]})")));
}

// Only the required members are given at first, and comparing the whole record shows that the
// others stay at their defaults. The later answers add members one group at a time, including
// unknown ones such as `fork`, `kind` and the nested `newField`, which must not cause a refusal.
TEST(ProviderResponsesTest, MinimalAnswersReadWithEverythingElseAbsent) {
  const auto token = DropboxTokenResponse::from_json(R"({"access_token":"t","token_type":"bearer"})");
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, (DropboxTokenResponse{"t", "bearer"}));

  const auto full = DropboxTokenResponse::from_json(
      R"({"access_token":"t","token_type":"bearer","expires_in":14400,"refresh_token":"r","scope":null,)"
      R"("account_id":"a","uid":"u"})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->expires_in, 14400u);
  EXPECT_EQ(full->refresh_token, "r");
  // `scope` was present as null and must end up the same as if it had been left out.
  EXPECT_EQ(full->scope, std::nullopt);

  const auto repo = GitHubRepo::from_json(R"({"id":9,"name":"r","full_name":"o/r","private":false,"fork":true})");
  ASSERT_TRUE(repo.has_value()) << repo.error();
  EXPECT_EQ(repo->permissions, std::nullopt);
  EXPECT_EQ(repo->default_branch, std::nullopt);

  const auto file = DriveFile::from_json(R"({"id":"x","name":"n","kind":"drive#file","newField":{"a":[1]}})");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->id, "x");
  EXPECT_EQ(file->parents, std::nullopt);

  const auto listed = DriveFile::from_json(R"({"id":"x","name":"n","parents":["p"],"trashed":false,"size":"12"})");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->parents, std::vector<std::string>{"p"});
  EXPECT_EQ(listed->trashed, false);
  // The size is kept as the text it arrived in; nothing here converts it to a number.
  EXPECT_EQ(listed->size, "12");
}

// The page never reads the tokens of a finished device sign-in; they must not reach it.
TEST(DeviceFlowPollResultTest, PageFormNeverCarriesTheTokens) {
  // Both tokens are filled with recognisable words, so that a search of the written text can find
  // a leak wherever it might occur.
  const DeviceFlowPollResult complete{DeviceFlowPollResult::Status::Complete, "gho_access", "ghr_refresh", 3600};
  const GitHubConnectResult connect{complete, std::nullopt, GitHubUser{"octo", 1}};
  for (const auto& text : {json::to_compact_text(Json(complete)), json::to_compact_text(Json(connect))}) {
    EXPECT_EQ(text.find("gho_access"), std::string::npos) << text;
    EXPECT_EQ(text.find("ghr_refresh"), std::string::npos) << text;
    // Searching for the word "token" also catches a key written with an empty or masked value,
    // which the two searches for the values would miss.
    EXPECT_EQ(text.find("token"), std::string::npos) << text;
  }
  // The core keeps them for the credential store.
  EXPECT_EQ(complete.access_token, "gho_access");
  EXPECT_EQ(complete.refresh_token, "ghr_refresh");
}

// The byte 0xFF cannot occur in valid UTF-8, and JSON text has to be valid Unicode. Only the
// database path contains it, so that one member is enough to refuse the whole record. The hex
// escape ends at the dot, which is not a hex digit.
TEST(CommandResultsTest, ConfigPathThatIsNotUtf8CannotBeWritten) {
  const auto written = to_json_value(AppConfig{"/d", std::string("/d/\xff.db"), "/d/logs", "id"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, ErrorCode::SerializationError);
  EXPECT_EQ(written.error().details, "path contains invalid UTF-8 characters");
}

// Compact means no blanks after colons or commas. Since five of the counts are 0 here, this row
// fixes the keys and their order; the golden table has a row with the counts 1 to 6, where an
// exchange of two of them shows.
TEST(CommandResultsTest, RebuildResultDetailsAreCompactJson) {
  EXPECT_EQ(rebuild_result_to_json({"p", "n", 1, 0, 0, 0, 0, 0, "success", "m"}).value(),
            R"({"projectId":"p","projectName":"n","cloudManifestVersion":1,"trackedResourcesFound":0,)"
            R"("fileStatesRebuilt":0,"diskFilesMatched":0,"diskFilesMissing":0,"pendingChangesCleared":0,)"
            R"("status":"success","message":"m"})");
}

TEST(DiagnosticsTest, ExportIsTheBundlePrettyPrintedInTheSameKeyOrder) {
  DiagnosticsBundle bundle;
  bundle.generated_at = *util::parse_rfc3339("2025-03-01T10:15:30Z");
  bundle.sanitized_logs = {"line"};
  const std::string pretty = to_pretty_text(bundle);
  // Parsing the pretty text back gives the same value as the bundle's direct JSON form, so the
  // layout adds and loses nothing. The checks after it look at the text itself: two blanks per
  // level, `generatedAt` before `system`, an empty object kept as `{}` on one line, and the log
  // list as the last member.
  EXPECT_EQ(Json::parse(pretty), Json(bundle));
  EXPECT_TRUE(pretty.starts_with("{\n  \"generatedAt\": \"2025-03-01T10:15:30Z\",\n  \"system\": {\n    \"appName\""))
      << pretty;
  EXPECT_NE(pretty.find("\"tableCounts\": {}"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\"sanitizedLogs\": [\n    \"line\"\n  ]\n}"), std::string::npos) << pretty;
}

}  // namespace
}  // namespace mq::model
