#include "core/provider/google_drive/transport.h"

namespace mq::provider::google_drive {

std::expected<DriveHttpResponse, std::string> send_drive_http(const GoogleDriveConfig&, const DriveHttpRequest&) {
  return std::unexpected(std::string("HTTP transport is not available in this build"));
}

std::string form_body(const FormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += percent_encode(name);
    body += '=';
    body += percent_encode(value);
  }
  return body;
}

}  // namespace mq::provider::google_drive
