#include "core/provider/client_config.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/logging/logger.h"
#include "core/model/command_results.h"
#include "core/provider/http/http_client.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"

// Build settings: the application's public OAuth client identifiers and the placeholders
// that mean "not configured". A release build passes its own identifiers as definitions.
#ifndef MARROWQUILL_BUILTIN_GITHUB_CLIENT_ID
#define MARROWQUILL_BUILTIN_GITHUB_CLIENT_ID "Ov23liMarrowquill001"
#endif
#ifndef MARROWQUILL_BUILTIN_GOOGLE_CLIENT_ID
#define MARROWQUILL_BUILTIN_GOOGLE_CLIENT_ID "123456789012-marrowquilldesktopclient00000000.apps.googleusercontent.com"
#endif
#ifndef MARROWQUILL_BUILTIN_DROPBOX_CLIENT_ID
#define MARROWQUILL_BUILTIN_DROPBOX_CLIENT_ID "mqdropboxappkey"
#endif

namespace mq::provider {
namespace {

constexpr std::string_view kGitHubPlaceholder = "Ov23liPlaceholderId00";
constexpr std::string_view kGooglePlaceholder = "000000000000-placeholder-clients.apps.googleusercontent.com";
constexpr std::string_view kDropboxPlaceholder = "set-your-dropbox-app-key-id";

struct ClientIdSetting {
  std::string_view name;
  std::string_view built_in;
  std::string_view placeholder;
};

constexpr ClientIdSetting kGitHubClientId{"MARROWQUILL_GITHUB_CLIENT_ID", MARROWQUILL_BUILTIN_GITHUB_CLIENT_ID,
                                          kGitHubPlaceholder};
constexpr ClientIdSetting kGoogleClientId{"MARROWQUILL_GOOGLE_CLIENT_ID", MARROWQUILL_BUILTIN_GOOGLE_CLIENT_ID,
                                          kGooglePlaceholder};
constexpr ClientIdSetting kDropboxClientId{"MARROWQUILL_DROPBOX_CLIENT_ID", MARROWQUILL_BUILTIN_DROPBOX_CLIENT_ID,
                                           kDropboxPlaceholder};

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// "NAME = \"value\"" gives value; quotes of both kinds and white space around them go.
std::string clean_value(std::string_view raw) {
  std::string_view value = util::trim_white_space_view(raw);
  value = trim_char(value, '"');
  value = trim_char(value, '\'');
  return std::string(util::trim_white_space_view(value));
}

// Only a regular file is a settings file: the shared reader opens without waiting, so a pipe
// put in its place cannot block the caller, and passes a pipe or device over unread.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = util::read_whole_file(path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> find_in_dotenv(std::string_view text, std::string_view name) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim_white_space_view(line);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (util::trim_white_space_view(line.substr(0, equals)) != name) continue;
    std::string value = clean_value(line.substr(equals + 1));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> client_id(const ClientIdSetting& setting, const ConfigSources& sources) {
  const std::string value =
      util::trim_white_space(read_config_value(setting.name, sources).value_or(std::string(setting.built_in)));
  if (value.empty() || value == setting.placeholder) return std::nullopt;
  return value;
}

std::optional<std::string> client_secret(std::string_view name, const ConfigSources& sources) {
  auto value = read_config_value(name, sources);
  if (!value) return std::nullopt;
  std::string trimmed = util::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string joined_scopes(const std::optional<std::vector<std::string>>& scopes,
                          const std::vector<std::string>& defaults) {
  const auto& list = scopes ? *scopes : defaults;
  std::string joined;
  for (const auto& scope : list) {
    if (!joined.empty()) joined += ' ';
    joined += scope;
  }
  return joined;
}

bool is_valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

model::ProviderConfigStatus status(model::ProviderType type, bool configured, std::string_view label,
                                   std::string_view details) {
  return {type, configured, std::string(label), std::string(details), request_timeout_seconds(type)};
}

// The setting's URL without trailing slashes, when the HTTP layer would send to it.
void apply_url_setting(std::string& target, std::string_view name, const ConfigSources& sources) {
  auto value = read_config_value(name, sources);
  if (!value) return;
  while (value->size() > 1 && value->back() == '/') value->pop_back();
  if (auto checked = http::check_url(*value); !checked) {
    logging::logger("marrowquill_core::provider::client_config").warn("Ignoring {}: {}", name, checked.error().message);
    return;
  }
  target = std::move(*value);
}

}  // namespace

GoogleDriveConfig GoogleDriveConfig::from_settings(const ConfigSources& sources) {
  GoogleDriveConfig config;
  apply_url_setting(config.api_base_url, "MARROWQUILL_GOOGLE_API_BASE_URL", sources);
  apply_url_setting(config.oauth_base_url, "MARROWQUILL_GOOGLE_OAUTH_BASE_URL", sources);
  apply_url_setting(config.auth_url, "MARROWQUILL_GOOGLE_AUTH_URL", sources);
  return config;
}

ClientSettings build_client_settings(const ConfigSources& sources) {
  ClientSettings settings;
  settings.github = GitHubClient::create(sources);
  settings.google_drive = GoogleDriveConfig::from_settings(sources);
  settings.dropbox = DropboxConfig::from_settings(sources);
  return settings;
}

ConfigSources ConfigSources::process() {
  ConfigSources sources;
  sources.environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  std::error_code ignored;
  sources.working_directory = std::filesystem::current_path(ignored);
  return sources;
}

DropboxConfig DropboxConfig::from_settings(const ConfigSources& sources) {
  DropboxConfig config;
  apply_url_setting(config.api_base_url, "MARROWQUILL_DROPBOX_API_BASE_URL", sources);
  apply_url_setting(config.content_base_url, "MARROWQUILL_DROPBOX_CONTENT_BASE_URL", sources);
  apply_url_setting(config.token_url, "MARROWQUILL_DROPBOX_TOKEN_URL", sources);
  apply_url_setting(config.auth_url, "MARROWQUILL_DROPBOX_AUTH_URL", sources);
  return config;
}

std::vector<std::filesystem::path> dotenv_candidates() {
  return {".env", "../.env", "desktop/.env"};
}

std::optional<std::string> read_config_value(std::string_view name) {
  return read_config_value(name, ConfigSources::process());
}

std::optional<std::string> read_config_value(std::string_view name, const ConfigSources& sources) {
  if (sources.environment) {
    if (auto value = sources.environment(std::string(name)); value && util::is_valid_utf8(*value)) {
      std::string trimmed = util::trim_white_space(*value);
      if (!trimmed.empty()) return trimmed;
    }
  }
  for (const auto& candidate : dotenv_candidates()) {
    const auto text = read_text_file(sources.working_directory / candidate);
    if (!text) continue;
    if (auto value = find_in_dotenv(*text, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> github_client_id(const ConfigSources& sources) {
  return client_id(kGitHubClientId, sources);
}
std::optional<std::string> google_client_id(const ConfigSources& sources) {
  return client_id(kGoogleClientId, sources);
}
std::optional<std::string> dropbox_client_id(const ConfigSources& sources) {
  return client_id(kDropboxClientId, sources);
}
std::optional<std::string> google_client_secret(const ConfigSources& sources) {
  return client_secret("MARROWQUILL_GOOGLE_CLIENT_SECRET", sources);
}
std::optional<std::string> dropbox_client_secret(const ConfigSources& sources) {
  return client_secret("MARROWQUILL_DROPBOX_CLIENT_SECRET", sources);
}

std::string_view github_client_id_placeholder() {
  return kGitHubPlaceholder;
}
std::string_view google_client_id_placeholder() {
  return kGooglePlaceholder;
}
std::string_view dropbox_client_id_placeholder() {
  return kDropboxPlaceholder;
}

std::vector<model::ProviderConfigStatus> build_provider_config_statuses(const ConfigSources& sources) {
  using model::ProviderType;
  std::vector<model::ProviderConfigStatus> statuses;
  if (github_client_id(sources)) {
    statuses.push_back(status(ProviderType::GitHub, true, "CONFIGURED (Device Flow & PAT)",
                              "GitHub OAuth Device Flow and Personal Access Tokens are ready for authentication."));
  } else {
    statuses.push_back(status(ProviderType::GitHub, true, "CONFIGURED (PAT Mode)",
                              "GitHub Personal Access Token (PAT) authentication is available. Set "
                              "MARROWQUILL_GITHUB_CLIENT_ID to also enable 1-click Device Flow."));
  }
  if (google_client_id(sources)) {
    statuses.push_back(status(ProviderType::GoogleDrive, true, "CONFIGURED",
                              "Google Drive OAuth 2.0 PKCE desktop integration is configured."));
  } else {
    statuses.push_back(status(ProviderType::GoogleDrive, false, "NOT CONFIGURED",
                              "Google Drive integration is not configured in this Marrowquill build. Set "
                              "MARROWQUILL_GOOGLE_CLIENT_ID in your environment to enable."));
  }
  if (dropbox_client_id(sources)) {
    statuses.push_back(
        status(ProviderType::Dropbox, true, "CONFIGURED", "Dropbox App Folder PKCE integration is configured."));
  } else {
    statuses.push_back(status(ProviderType::Dropbox, false, "NOT CONFIGURED",
                              "Dropbox integration is not configured in this Marrowquill build. Set "
                              "MARROWQUILL_DROPBOX_CLIENT_ID in your environment to enable."));
  }
  statuses.push_back(
      status(ProviderType::ICloudDrive, false, "UNAVAILABLE (macOS Only)", std::string(model::kICloudUnsupportedText)));
  return statuses;
}

std::string percent_encode(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

std::string google_authorization_url(const GoogleDriveConfig& config, std::string_view client_id,
                                     std::string_view redirect_uri, const PkceChallenge& pkce,
                                     const std::optional<std::vector<std::string>>& scopes) {
  static const std::vector<std::string> kDefaultScopes = {"https://www.googleapis.com/auth/drive.file",
                                                          "https://www.googleapis.com/auth/userinfo.email",
                                                          "https://www.googleapis.com/auth/userinfo.profile"};
  return fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}&code_challenge_method=S256&"
      "state={}&access_type=offline&prompt=consent",
      config.auth_url, percent_encode(client_id), percent_encode(redirect_uri),
      percent_encode(joined_scopes(scopes, kDefaultScopes)), percent_encode(pkce.code_challenge),
      percent_encode(pkce.state));
}

std::string dropbox_authorization_url(const DropboxConfig& config, std::string_view client_id,
                                      std::string_view redirect_uri, const PkceChallenge& pkce,
                                      const std::optional<std::vector<std::string>>& scopes) {
  static const std::vector<std::string> kDefaultScopes = {
      "files.content.write", "files.content.read", "files.metadata.write", "files.metadata.read", "account_info.read"};
  return fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&token_access_type=offline&code_challenge={}&"
      "code_challenge_method=S256&state={}&scope={}",
      config.auth_url, percent_encode(client_id), percent_encode(redirect_uri), percent_encode(pkce.code_challenge),
      percent_encode(pkce.state), percent_encode(joined_scopes(scopes, kDefaultScopes)));
}

http::HttpSettings hosted_store_http_settings() {
  return {};
}

std::optional<std::uint32_t> request_timeout_seconds(model::ProviderType type) {
  const auto whole_seconds = [](const http::HttpSettings& settings) {
    return static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::seconds>(settings.total_timeout).count());
  };
  switch (type) {
    case model::ProviderType::GitHub:
      return whole_seconds(github_http_settings());
    case model::ProviderType::GoogleDrive:
    case model::ProviderType::Dropbox:
      return whole_seconds(hosted_store_http_settings());
    case model::ProviderType::ICloudDrive:
      break;
  }
  return std::nullopt;
}

http::HttpSettings github_http_settings() {
  return {
      .connect_timeout = std::chrono::seconds(10),
      .total_timeout = std::chrono::seconds(20),
      .max_idle_connections = 5,
      .default_headers = {{"Accept", "application/vnd.github.v3+json"}, {"User-Agent", "Marrowquill-Desktop/0.1.0"}}};
}

GitHubClient GitHubClient::create() {
  return create(ConfigSources::process());
}

GitHubClient GitHubClient::create(const ConfigSources& sources) {
  GitHubClient client;
  const auto base = [&sources](std::string_view name, std::string fallback) {
    std::string value = read_config_value(name, sources).value_or(std::move(fallback));
    while (value.ends_with('/')) value.pop_back();
    return value;
  };
  client.api_base = base("MARROWQUILL_GITHUB_API_BASE", client.api_base);
  client.web_base = base("MARROWQUILL_GITHUB_WEB_BASE", client.web_base);
  client.graphql_base = base("MARROWQUILL_GITHUB_GRAPHQL_BASE", client.graphql_base);
  return client;
}

HttpHeaders provider_auth_headers(std::string_view access_token) {
  HttpHeaders headers = {{"User-Agent", "Marrowquill/1.0 (Desktop Context Sync)"},
                         {"Content-Type", "application/json"}};
  const std::string authorization = fmt::format("Bearer {}", access_token);
  if (is_valid_header_value(authorization)) headers.emplace_back("Authorization", authorization);
  return headers;
}

}  // namespace mq::provider
