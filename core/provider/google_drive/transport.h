#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/provider/client_config.h"

namespace mq::provider::google_drive {

// One request as the Drive client builds it; sent once per attempt.
using DriveHttpRequest = http::HttpRequest;

struct DriveHttpResponse {
  long status = 0;
  std::string body;
  // Set when the status arrived but the body could not be read whole; the body is then empty.
  std::optional<std::string> body_error;
  // The limit a refusal names in its headers (Retry-After), as store_error_text.h keeps it.
  std::optional<std::string> limit_note;
};

// Sends one request through the settings' shared HTTP client. The error is the client's own,
// for a request that could not be sent or was not answered (time-out included; `answer_lost`
// once the request went out).
[[nodiscard]] Result<DriveHttpResponse> send_drive_http(const GoogleDriveConfig& config,
                                                        const DriveHttpRequest& request);

// The fields of a form body, in the order they are sent.
using FormFields = std::vector<std::pair<std::string, std::string>>;
// "a=1&b=2" with every name and value percent-encoded.
[[nodiscard]] std::string form_body(const FormFields& fields);

}  // namespace mq::provider::google_drive
