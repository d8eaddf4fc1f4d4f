/*
 * Checks how command arguments are decoded and the exact text of each refusal. Most cases are rows
 * of a table sent through the real registry as JSON text; a row either expects one precise refusal
 * or only that the decoder lets the call through, whatever the operation then answers. The other
 * tests cover null against absent optional arguments, payloads of raw bytes, and the 16-bit
 * reader, which is called directly. The expected texts are built by two small helpers, so the
 * common wording is written once.
 */
#include "desktop/commands/arguments.h"
#include "support/result_assertions.h"
#include "tests/desktop/commands/command_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::testing {
namespace {

using cmd::Json;

// The refusal text of one argument.
std::string refusal(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The command and key each appear twice: missing("id", "get_project") gives "invalid args `id` for
// command `get_project`: command get_project missing required key id".
std::string missing(std::string_view key, std::string_view command) {
  return refusal(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

// One call and the verdict expected of the decoder; the label is what a failure prints to tell the
// rows apart.
struct DecodeCase {
  std::string what;
  std::string command;
  Json payload;
  // The refusal, or none when the arguments decode (the operation then answers, whatever
  // it answers).
  std::optional<std::string> refused;
};

// Every case goes through the real registry; a case that decodes must not be refused by the
// decoder (its answer is whatever the operation gives, never an "invalid args" string).
TEST(ArgumentDecoding, RefusesExactlyTheArgumentsThatDoNotDecode) {
  // All rows share one harness, so a row that decodes may change the database for the rows after
  // it. That is harmless as long as rows expect nothing of the operation's own result.
  CommandHarness harness;
  // 18446744073709551615 is the largest u64. One more fits no JSON integer type of the library, so
  // the value travels as a floating-point number, and the refusal speaks of a wrong type where a
  // u32 that is one too large is called an invalid value.
  const std::string u64_past = "invalid type: floating point `1.8446744073709552e+19`, expected u64";
  // Numbers are refused in two ways: the wrong kind is an "invalid type" and a whole number out of
  // range an "invalid value". So for a u32, 10.0 gets the first text and -1 the second, while
  // 4294967295 decodes and 4294967296 does not.
  const std::vector<DecodeCase> cases = {
      // Required and optional texts: null is a wrong type only where the text is required.
      {"required text null",
       "get_project",
       {{"id", nullptr}},
       refusal("id", "get_project", "invalid type: unit value, expected a string")},
      {"required text absent", "get_project", Json::object(), missing("id", "get_project")},
      {"required text under another key", "get_project", {{"projectId", "p"}}, missing("id", "get_project")},
      {"required text number",
       "get_project",
       {{"id", 5}},
       refusal("id", "get_project", "invalid type: integer `5`, expected a string")},
      {"required text empty", "get_project", {{"id", ""}}, std::nullopt},
      {"optional text null", "list_sync_activities", {{"projectId", nullptr}}, std::nullopt},
      {"optional text absent", "list_sync_activities", Json::object(), std::nullopt},
      {"optional text boolean",
       "list_sync_activities",
       {{"projectId", true}},
       refusal("projectId", "list_sync_activities", "invalid type: boolean `true`, expected a string")},
      // Unsigned 32 bits.
      {"u32 10", "set_onboarding_version", {{"version", 10}}, std::nullopt},
      {"u32 10.0",
       "set_onboarding_version",
       {{"version", 10.0}},
       refusal("version", "set_onboarding_version", "invalid type: floating point `10.0`, expected u32")},
      {"u32 -1",
       "set_onboarding_version",
       {{"version", -1}},
       refusal("version", "set_onboarding_version", "invalid value: integer `-1`, expected u32")},
      {"u32 string",
       "set_onboarding_version",
       {{"version", "10"}},
       refusal("version", "set_onboarding_version", "invalid type: string \"10\", expected u32")},
      {"u32 1e3",
       "set_onboarding_version",
       {{"version", 1e3}},
       refusal("version", "set_onboarding_version", "invalid type: floating point `1000.0`, expected u32")},
      {"u32 largest", "set_onboarding_version", {{"version", 4294967295u}}, std::nullopt},
      {"u32 one past",
       "set_onboarding_version",
       {{"version", 4294967296u}},
       refusal("version", "set_onboarding_version", "invalid value: integer `4294967296`, expected u32")},
      {"u32 required null",
       "set_onboarding_version",
       {{"version", nullptr}},
       refusal("version", "set_onboarding_version", "invalid type: unit value, expected u32")},
      {"optional u32 null", "list_all_pending_changes", {{"limit", nullptr}}, std::nullopt},
      {"optional u32 fraction",
       "list_all_pending_changes",
       {{"limit", 1.5}},
       refusal("limit", "list_all_pending_changes", "invalid type: floating point `1.5`, expected u32")},
      // Unsigned 64 bits.
      {"u64 10", "scan_projects", {{"rootPath", "/nonexistent"}, {"maxDepth", 10}}, std::nullopt},
      {"u64 10.0",
       "scan_projects",
       {{"rootPath", "/x"}, {"maxDepth", 10.0}},
       refusal("maxDepth", "scan_projects", "invalid type: floating point `10.0`, expected u64")},
      {"u64 -1",
       "scan_projects",
       {{"rootPath", "/x"}, {"maxDepth", -1}},
       refusal("maxDepth", "scan_projects", "invalid value: integer `-1`, expected u64")},
      {"u64 string",
       "scan_projects",
       {{"rootPath", "/x"}, {"maxDepth", "10"}},
       refusal("maxDepth", "scan_projects", "invalid type: string \"10\", expected u64")},
      {"u64 1e3",
       "scan_projects",
       {{"rootPath", "/x"}, {"maxDepth", 1e3}},
       refusal("maxDepth", "scan_projects", "invalid type: floating point `1000.0`, expected u64")},
      {"u64 largest",
       "scan_projects",
       {{"rootPath", "/nonexistent"}, {"maxDepth", 18446744073709551615u}},
       std::nullopt},
      {"u64 one past",
       "pause_project_sync",
       {{"projectId", "p"}, {"durationSeconds", 18446744073709551616.0}},
       refusal("durationSeconds", "pause_project_sync", u64_past)},
      // Booleans take JSON booleans only.
      {"boolean string",
       "set_project_sync_enabled",
       {{"projectId", "p"}, {"enabled", "true"}},
       refusal("enabled", "set_project_sync_enabled", "invalid type: string \"true\", expected a boolean")},
      {"boolean number",
       "set_project_sync_enabled",
       {{"projectId", "p"}, {"enabled", 1}},
       refusal("enabled", "set_project_sync_enabled", "invalid type: integer `1`, expected a boolean")},
      // Enumerations and records.
      {"variant in wrong case",
       "set_network_state",
       {{"state", "Offline"}},
       refusal("state", "set_network_state", "unknown variant `Offline`, expected `online` or `offline`")},
      {"scope in wrong case",
       "update_shortcut_setting",
       {{"actionId", "sync.now"}, {"scope", "Global"}, {"isEnabled", true}},
       refusal("scope", "update_shortcut_setting", "unknown variant `Global`, expected `app` or `global`")},
      {"policy without type",
       "set_project_sync_policy",
       {{"projectId", "p"}, {"syncPolicy", Json::object()}},
       refusal("syncPolicy", "set_project_sync_policy", "missing field `type`")},
      {"settings lacking a key",
       "update_user_settings",
       {{"settings", {{"minimizeToTrayOnClose", true}}}},
       refusal("settings", "update_user_settings", "missing field `notificationsEnabled`")},
      // Payload shape.
      {"extra keys", "get_project", {{"id", "p"}, {"projectId", 7}, {"whatever", {1, 2}}}, std::nullopt},
      {"array payload", "get_project", Json::array({"p"}), missing("id", "get_project")},
      {"string payload", "get_project", Json("p"), missing("id", "get_project")},
      {"non-object payload without arguments", "list_projects", Json::array(), std::nullopt},
      {"non-object payload, optional argument", "list_sync_activities", Json(3), std::nullopt},
      // The first bad argument in parameter order is the one reported.
      {"two bad arguments",
       "relink_project",
       {{"newLocalPath", 6}, {"id", 5}},
       refusal("id", "relink_project", "invalid type: integer `5`, expected a string")},
      {"second argument bad", "relink_project", {{"id", "p"}}, missing("newLocalPath", "relink_project")},
      // An asynchronous command decodes on its task and still answers.
      {"asynchronous, missing", "rebuild_project_from_cloud_manifest", Json::object(),
       missing("projectId", "rebuild_project_from_cloud_manifest")},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The payload is written out and parsed again on the way, which fixes the numbers' kinds: 10
    // arrives as an unsigned integer, 10.0 stays floating point, and 1e3 is written as 1000.0,
    // which is why its refusal shows that form.
    const Invoked invoked = harness.invoke(c.command, c.payload);
    // A command name the registry does not know gets the shell's not-found answer, which says
    // nothing about decoding; a misspelt row stops the test here instead of being judged by it.
    ASSERT_TRUE(invoked.taken);
    // Synchronous commands decode on the caller's thread, asynchronous ones on their task.
    EXPECT_EQ(invoked.answered_on_caller, harness.registry().mode_of(c.command) == cmd::Mode::Synchronous);
    if (c.refused) {
      EXPECT_EQ(invoked.answer, cmd::Answer::rejection(*c.refused));
    } else {
      // The string check must come first, because get<std::string> throws on any other JSON type,
      // and an operation may well answer with an array, null or an error record.
      const bool decoder_refusal =
          invoked.answer.value.is_string() && invoked.answer.value.get<std::string>().starts_with("invalid args");
      // The operation may still fail, for example on a project that does not exist; only a refusal
      // by the decoder counts against the row.
      EXPECT_FALSE(decoder_refusal) << invoked.answer.value.dump();
    }
  }
}

// Both calls must give the same list, so an explicit null may neither be refused nor act as a
// filter of its own.
TEST(ArgumentDecoding, AnOptionalNullIsTheSameAsAnAbsentArgument) {
  CommandHarness harness;
  for (int i = 0; i < 3; ++i) {
    // Recorded without a project, so the activities would be lost from the answer if a null
    // projectId were taken for some particular project.
    ASSERT_OK(harness.container().record_sync_activity(std::nullopt, model::SyncActivityStatus::Success,
                                                       "activity " + std::to_string(i), std::nullopt));
  }
  const Json absent = harness.result("list_sync_activities");
  const Json nulls = harness.result("list_sync_activities", {{"projectId", nullptr}, {"limit", nullptr}});
  // Without this count, two empty lists would satisfy the comparison that follows.
  EXPECT_EQ(absent.size(), 3u);
  EXPECT_EQ(nulls, absent);
}

TEST(ArgumentDecoding, ARawBytePayloadIsRefusedByEveryArgumentButRunsACommandWithoutOne) {
  CommandHarness harness;
  // Goes past the harness's own invoke, which sends JSON text and so cannot carry a bytes payload.
  const auto bytes = [&](std::string_view name) {
    return invoke_and_wait(harness.registry(), name, cmd::Payload::bytes()).answer;
  };
  const std::string reason = "command get_project expected a value for key id but the IPC call used a bytes payload";
  EXPECT_EQ(bytes("get_project"), cmd::Answer::rejection(refusal("id", "get_project", reason)));
  // Being optional does not help here: an empty object leaves projectId unset and the command
  // runs, but a bytes payload is refused as soon as a key is looked up. projectId is the one named
  // because it is the first argument read.
  const std::string optional_reason =
      "command list_sync_activities expected a value for key projectId but the IPC call used a bytes payload";
  EXPECT_EQ(bytes("list_sync_activities"),
            cmd::Answer::rejection(refusal("projectId", "list_sync_activities", optional_reason)));
  // With no argument to read, nothing looks at the payload and the command runs; the fresh
  // database holds no projects, hence the empty array.
  EXPECT_EQ(bytes("list_projects"), cmd::Answer::result(Json::array()));
}

// No command of this layer takes a 16-bit number yet, so the reader is checked on its own.
TEST(ArgumentDecoding, SixteenBitNumbersTakeWholeNumbersInRangeOnly) {
  struct Case {
    Json value;
    std::optional<std::string> refused;
  };
  // 65535 is the largest value in 16 bits, so 65536 is the first one refused. Null decodes because
  // the argument is read as optional.
  const std::vector<Case> cases = {
      {10, std::nullopt},
      {65535, std::nullopt},
      {nullptr, std::nullopt},
      {10.0, "invalid type: floating point `10.0`, expected u16"},
      {-1, "invalid value: integer `-1`, expected u16"},
      {"10", "invalid type: string \"10\", expected u16"},
      {1e3, "invalid type: floating point `1000.0`, expected u16"},
      {65536, "invalid value: integer `65536`, expected u16"},
  };
  for (const Case& c : cases) {
    // Writing and parsing the value gives it the same number kind as one sent through the
    // registry: the C++ int 10 becomes an unsigned JSON integer.
    const cmd::Payload payload =
        cmd::Payload::json(cmd::parse_payload(Json({{"redirectPort", c.value}}).dump()).value());
    // The reader is used without a registry, so the command name serves only for the refusal text.
    const auto decoded = cmd::Arguments("start_dropbox_oauth_flow", payload).optional_u16("redirectPort");
    if (c.refused) {
      // Ends the test if the value decoded, since there is then no error to read on the next line.
      ASSERT_FALSE(decoded.has_value()) << c.value.dump();
      EXPECT_EQ(decoded.error(), refusal("redirectPort", "start_dropbox_oauth_flow", *c.refused));
    } else {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      // A null must come back as an empty optional and not as 0; 65535 must come back whole.
      EXPECT_EQ(*decoded,
                c.value.is_null() ? std::nullopt : std::optional<std::uint16_t>(c.value.get<std::uint16_t>()));
    }
  }
}

}  // namespace
}  // namespace mq::testing
