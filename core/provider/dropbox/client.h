#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/json_reader.h"
#include "core/provider/client_config.h"
#include "core/provider/dropbox/records.h"
#include "core/provider/http/retry_wait.h"
#include "core/result.h"

namespace mq::provider::dropbox {

inline constexpr std::string_view kUserAgent = "Marrowquill/1.0 (Desktop Context Sync)";
// The first pause between attempts; it doubles after every wait.
inline constexpr std::chrono::milliseconds kFirstRetryPause{50};
using http::kMaxRetryAfterWait;

// How an upload treats a file that exists: replace it, replace it only while it still has the
// given revision, or write only while nothing is there ("add", which the service refuses with a
// conflict when the name is taken).
struct DropboxWriteMode {
  std::optional<std::string> update_rev;  // none: overwrite (or add)
  bool add_only = false;

  [[nodiscard]] static DropboxWriteMode overwrite() { return {}; }
  [[nodiscard]] static DropboxWriteMode update(std::string rev) { return {std::move(rev), false}; }
  [[nodiscard]] static DropboxWriteMode add() { return {std::nullopt, true}; }
  [[nodiscard]] model::json::Json to_json_value() const;
  bool operator==(const DropboxWriteMode&) const = default;
};

struct DropboxDownload {
  std::string content;  // bytes
  DropboxMetadata metadata;
  // The service's time of the answer (its "Date" header), when it sent one that reads.
  std::optional<util::Timestamp> server_date;
};

using http::retry_after_wait;

// The "Dropbox-API-Arg" value of an argument object: compact JSON with every code point from
// U+007F up written as \uXXXX (surrogate pairs above U+FFFF), so the header carries only
// visible ASCII and a name like "règles.md" reaches the service as the same JSON value.
[[nodiscard]] Result<std::string> dropbox_api_arg(const model::json::Json& argument);

[[nodiscard]] Result<DropboxAccount> dropbox_get_current_account(const DropboxConfig& config, std::string_view token);
// None when the entry does not exist.
[[nodiscard]] Result<std::optional<DropboxMetadata>> dropbox_get_metadata(const DropboxConfig& config,
                                                                          std::string_view token,
                                                                          std::string_view path);
// Deleting an entry that does not exist succeeds.
[[nodiscard]] VoidResult dropbox_delete_file(const DropboxConfig& config, std::string_view token, std::string_view path,
                                             const std::optional<std::string>& parent_rev);
[[nodiscard]] Result<DropboxMetadata> dropbox_upload_file(const DropboxConfig& config, std::string_view token,
                                                          std::string_view path, std::string_view content,
                                                          const DropboxWriteMode& mode);
// Every file below the folder (recursively), following the listing's cursor; a folder that
// does not exist lists nothing.
[[nodiscard]] Result<std::vector<DropboxMetadata>> dropbox_list_files(const DropboxConfig& config,
                                                                      std::string_view token, std::string_view path);
// A body that cannot be read whole fails the download: partial content is never returned.
[[nodiscard]] Result<DropboxDownload> dropbox_download_file(const DropboxConfig& config, std::string_view token,
                                                            std::string_view path);

// The one authorisation-code exchange (PKCE) with the token endpoint; no retries.
[[nodiscard]] Result<DropboxTokenResponse> exchange_dropbox_authorization_code(
    const DropboxConfig& config, std::string_view client_id, const std::optional<std::string>& client_secret,
    std::string_view code, std::string_view code_verifier, std::string_view redirect_uri);

// "a=1&b=2" with each name and value percent-encoded.
[[nodiscard]] std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);
// The headers of a token-endpoint request (no Authorization).
[[nodiscard]] http::Headers token_request_headers();
// Fails a successful answer whose body did not arrive whole (cut off, too large) as the request
// that failed ("{request_failure}: its answer did not arrive whole: ..."): read as a record, its
// text would fail as the service's mistake. The failure is a plain one, not an answer lost: the
// caller of a request that writes marks it so.
[[nodiscard]] VoidResult expect_whole_body(const http::HttpResponse& answer, std::string_view request_failure);

}  // namespace mq::provider::dropbox
