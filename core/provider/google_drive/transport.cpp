/*
 * Passes Drive requests to the shared HTTP client and encodes form bodies.
 */
#include "core/provider/google_drive/transport.h"

#include "core/provider/http/store_error_text.h"

namespace mq::provider::google_drive {
Result<DriveHttpResponse> send_drive_http(const GoogleDriveConfig& config, const DriveHttpRequest& request) {
  auto response = config.client->send(request);
  // Only a missing response fails here; a status such as 404 comes back as a normal response for
  // the caller to judge.
  if (!response) return fail(std::move(response).error());
  // Taken before the next statement moves parts out of the response.
  auto note = rate_limit_note(*response);
  return DriveHttpResponse{response->status, std::move(response->body), std::move(response->body_error),
                           std::move(note)};
}

std::string form_body(const FormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Even an empty first field leaves "=" behind, so the next one still gets its "&".
    if (!body.empty()) body += '&';
    body += percent_encode(name);
    body += '=';
    body += percent_encode(value);
  }
  return body;
}

}  // namespace mq::provider::google_drive
