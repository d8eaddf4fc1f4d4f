// What the readers of stored text and command arguments accept, and their exact refusals.
#include <gtest/gtest.h>

#include "core/model/provider_type.h"
#include "core/model/remote_ingest_policy.h"
#include "core/model/shortcut_setting.h"
#include "core/model/sync_policy.h"
#include "core/model/user_settings.h"

namespace mq::model {
namespace {

// Every reader's outcome as one text: the value written back as compact JSON, or the error.
template <typename T>
std::string outcome(const json::ReadResult<T>& read) {
  if (!read) return read.error();
  if constexpr (std::is_enum_v<T>) {
    return json::to_compact_text(to_json_value(*read));
  } else {
    return json::to_compact_text(read->to_json_value());
  }
}

std::string settings_text(std::string_view text) {
  return outcome(UserSettings::from_json(text));
}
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

constexpr const char* kSettingsHead =
    R"("minimizeToTrayOnClose":true,"notificationsEnabled":false,"notifyOnConflict":true,)"
    R"("notifyOnAuthExpiry":true,"notifyOnProjectDiscovery":true)";

struct Row {
  std::string (*read)(std::string_view);
  std::string input;
  std::string expected;
};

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

TEST(RecordReadersTest, UserSettings) {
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
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.type) << c.text;
  }
  const auto refused = parse_provider_type(" OneDrive ");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError::validation("Unsupported storage provider type: 'onedrive'"));
}

}  // namespace
}  // namespace mq::model
