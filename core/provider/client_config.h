#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/model/connection_results.h"
#include "core/provider/google_drive/known_files.h"
#include "core/provider/http/http_client.h"
#include "core/provider/oauth_flow.h"
#include "core/provider/push_lock.h"
#include "core/util/time_format.h"

namespace mq::provider {

// The HTTP client that every store built from one set of settings shares (and with it one
// connection pool).
using http::SharedHttpClient;

struct ConfigSources;

// GitHub's HTTP settings: 10 s to connect, 20 s for the whole request, at most 5 idle
// connections, and the default "Accept" and "User-Agent".
[[nodiscard]] http::HttpSettings github_http_settings();

// The Google Drive and Dropbox clients' HTTP settings: the layer's own, 30 s for a request.
[[nodiscard]] http::HttpSettings hosted_store_http_settings();

// How long one request of that kind of store may take before it is given up, in whole seconds,
// from the settings its client is built with; none for the local-folder store, which sends no
// request. The page says so while it waits for a store that does not answer.
[[nodiscard]] std::optional<std::uint32_t> request_timeout_seconds(model::ProviderType type);

// The GitHub client settings the container holds: the REST base, the web base (the OAuth
// endpoints lie under it) and the shared HTTP client. A copy copies the texts and shares the
// client and its pool. Both bases are kept without a trailing "/".
struct GitHubClient {
  std::string api_base = "https://api.github.com";
  std::string web_base = "https://github.com";
  // The GraphQL base ("{base}/graphql" is its endpoint); empty: the one that goes with the REST
  // base (the same host for the public service, ".../api" beside ".../api/v3" on a server of
  // one's own), so pointing the REST base elsewhere takes the batch reads along.
  std::string graphql_base{};
  SharedHttpClient transport = http::HttpClient::create(github_http_settings());
  // Repetitions allowed after the first attempt of a read (never of a write) that met a server
  // error, a rate limit naming its wait, or a connection that broke off.
  uint32_t max_retries = 3;
  // The pause between those attempts; tests record the waits instead of sleeping.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };

  // The bases from MARROWQUILL_GITHUB_API_BASE, MARROWQUILL_GITHUB_WEB_BASE and
  // MARROWQUILL_GITHUB_GRAPHQL_BASE (environment, then the ".env" files), else the public
  // endpoints, so tests and GitHub Enterprise users can point them elsewhere; plain http is
  // still sent to loopback hosts only.
  [[nodiscard]] static GitHubClient create();
  [[nodiscard]] static GitHubClient create(const ConfigSources& sources);
};

// The Google Drive client settings. A copy copies the texts and seams and shares the client.
struct GoogleDriveConfig {
  // Scheme and host without a trailing slash; request paths ("/drive/v3/...",
  // "/upload/drive/v3/...") are appended to it.
  std::string api_base_url = "https://www.googleapis.com";
  // The token service; requests go to it followed by "/token".
  std::string oauth_base_url = "https://oauth2.googleapis.com";
  std::string auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
  SharedHttpClient client = http::HttpClient::create(hosted_store_http_settings());
  // Repetitions allowed after the first attempt of a rate-limited or failed request.
  uint32_t max_retries = 3;
  // The clock the token-expiry rules read (UTC) and the pause between attempts. Tests put a
  // fixed clock and a recorder here; the defaults are the system clock and a real sleep.
  std::function<util::Timestamp()> clock = util::now_utc;
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };
  // This device's id and the idle time of the project push locks (copies share the live locks).
  PushLockSettings push_lock;
  // The files the stores built from these settings found or wrote, shared by the copies (see
  // KnownDriveFiles).
  std::shared_ptr<google_drive::KnownDriveFiles> known_files = std::make_shared<google_drive::KnownDriveFiles>();

  // The defaults with the base addresses replaced by the settings that are given
  // ("MARROWQUILL_GOOGLE_API_BASE_URL", "MARROWQUILL_GOOGLE_OAUTH_BASE_URL",
  // "MARROWQUILL_GOOGLE_AUTH_URL"; trailing slashes dropped). Read once, when the container
  // builds its client settings.
  [[nodiscard]] static GoogleDriveConfig from_settings(const ConfigSources& sources);
};

// The Dropbox client settings. The two base URLs are scheme and host without a trailing slash;
// requests go to them followed by "/2/...". The clock and the wait between attempts are
// seams: tests read a fixed time and record the waits instead of sleeping.
struct DropboxConfig {
  std::string api_base_url = "https://api.dropboxapi.com";
  std::string content_base_url = "https://content.dropboxapi.com";
  std::string auth_url = "https://www.dropbox.com/oauth2/authorize";
  std::string token_url = "https://api.dropboxapi.com/oauth2/token";
  SharedHttpClient client = http::HttpClient::create(hosted_store_http_settings());
  uint32_t max_retries = 3;
  std::function<util::Timestamp()> clock = &util::now_utc;
  std::function<void(std::chrono::milliseconds)> wait = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
  // Asked after each wait, before a request is sent again; an error ends the request with it
  // instead. A push keeps its lock alive here: a Retry-After can outlast the lock's idle time.
  std::function<VoidResult()> before_repeat;
  // This device's id and the idle time of the project push locks (copies share the live locks).
  PushLockSettings push_lock;

  // The defaults with each address replaced by its setting ("MARROWQUILL_DROPBOX_API_BASE_URL",
  // "..._CONTENT_BASE_URL", "..._TOKEN_URL", "..._AUTH_URL") when that is a URL the HTTP layer
  // accepts (https, or plain http to a loopback host); a refused setting is logged and ignored.
  [[nodiscard]] static DropboxConfig from_settings(const ConfigSources& sources);
};

// The three sets of client settings, built once with the container and copied into every
// store the factory builds (texts copied, HTTP clients shared).
struct ClientSettings {
  GitHubClient github;
  GoogleDriveConfig google_drive;
  DropboxConfig dropbox;
};

// Where settings are looked up: the process environment, then ".env" files relative to a
// working folder. The default reads the real environment and the current folder; tests
// give their own.
struct ConfigSources {
  std::function<std::optional<std::string>(const std::string&)> environment;
  std::filesystem::path working_directory;

  [[nodiscard]] static ConfigSources process();
};

// The ".env" files, in the order they are tried, relative to the working folder.
[[nodiscard]] std::vector<std::filesystem::path> dotenv_candidates();

// The client settings of every store, each from its own settings over the defaults.
[[nodiscard]] ClientSettings build_client_settings(const ConfigSources& sources);

[[nodiscard]] std::optional<std::string> read_config_value(std::string_view name);
[[nodiscard]] std::optional<std::string> read_config_value(std::string_view name, const ConfigSources& sources);

// Client identifiers: the setting, else the built-in value; none when empty or the placeholder.
[[nodiscard]] std::optional<std::string> github_client_id(const ConfigSources& sources = ConfigSources::process());
[[nodiscard]] std::optional<std::string> google_client_id(const ConfigSources& sources = ConfigSources::process());
[[nodiscard]] std::optional<std::string> dropbox_client_id(const ConfigSources& sources = ConfigSources::process());
// Client secrets come only from the settings: nothing is built in.
[[nodiscard]] std::optional<std::string> google_client_secret(const ConfigSources& sources = ConfigSources::process());
[[nodiscard]] std::optional<std::string> dropbox_client_secret(const ConfigSources& sources = ConfigSources::process());

// The values that count as "not configured" (the sign-in starters fall back to them).
[[nodiscard]] std::string_view github_client_id_placeholder();
[[nodiscard]] std::string_view google_client_id_placeholder();
[[nodiscard]] std::string_view dropbox_client_id_placeholder();

[[nodiscard]] std::vector<model::ProviderConfigStatus> build_provider_config_statuses(
    const ConfigSources& sources = ConfigSources::process());

// Percent-encodes every byte except ASCII letters, digits and "-", ".", "_", "~".
[[nodiscard]] std::string percent_encode(std::string_view text);

[[nodiscard]] std::string google_authorization_url(
    const GoogleDriveConfig& config, std::string_view client_id, std::string_view redirect_uri,
    const PkceChallenge& pkce, const std::optional<std::vector<std::string>>& scopes = std::nullopt);
[[nodiscard]] std::string dropbox_authorization_url(
    const DropboxConfig& config, std::string_view client_id, std::string_view redirect_uri, const PkceChallenge& pkce,
    const std::optional<std::vector<std::string>>& scopes = std::nullopt);

// Request headers in the order they are sent.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// User-Agent, Content-Type and, only when the token makes a valid header value (no control
// character but tab, no DEL), "Authorization: Bearer {token}". A token that would split the
// header block is dropped instead of sent.
[[nodiscard]] HttpHeaders provider_auth_headers(std::string_view access_token);

}  // namespace mq::provider
