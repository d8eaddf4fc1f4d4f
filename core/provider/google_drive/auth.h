#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider/google_drive/records.h"
#include "core/provider/google_drive/store_state.h"
#include "core/provider/keyring.h"
#include "core/result.h"

namespace mq::provider::google_drive {

// "gdrive_token_{id}": the Secret Service account of a connection's credential.
[[nodiscard]] std::string gdrive_credential_account(std::string_view connection_id);

// A stored token is refreshed ahead of use when it expires no later than now plus a minute;
// one without an expiry time never is.
[[nodiscard]] bool is_token_due(const OAuthCredentials& credentials, util::Timestamp now);

// Now plus a lifetime in seconds (negative lifetimes give a time in the past); none when the
// lifetime is absent or the time cannot be represented.
[[nodiscard]] std::optional<util::Timestamp> expiry_from_lifetime(util::Timestamp now,
                                                                  std::optional<int64_t> lifetime_seconds);

// The stored credential after a refresh answer: token and type from the answer, refresh
// token and scope from the answer when it has them, else kept; the expiry from the answer's
// lifetime only (a stored expiry is never carried over).
[[nodiscard]] OAuthCredentials credentials_after_refresh(const OAuthCredentials& stored,
                                                         const GoogleDriveTokenResponse& answer, util::Timestamp now);

// The access token to send: the stored one, refreshed first when it is due and a refresh
// token is stored. A failed refresh is not an error here (the old token is sent and the
// service's answer decides); only a connection without any usable entry fails.
[[nodiscard]] Result<std::string> google_drive_access_token(const DriveStoreState& store);

// Exchanges the stored refresh token for a new access token and writes the whole refreshed
// credential back before returning the token.
[[nodiscard]] Result<std::string> refresh_google_token(const DriveStoreState& store);

}  // namespace mq::provider::google_drive
