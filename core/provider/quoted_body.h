#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mq::provider {

// How much of a remote answer's body an error message quotes. A store's message becomes an
// activity row, a log line and a message on the page, so an answer of megabytes must not
// become one.
inline constexpr std::size_t kQuotedBodyBytes = 2048;

// The body as an error message quotes it: whole when it holds at most kQuotedBodyBytes, else
// its first bytes up to that count, cut before a UTF-8 sequence rather than inside one, then
// "… ({n} bytes)" with the body's full size.
[[nodiscard]] std::string body_excerpt(std::string_view body);

// The body of a token endpoint's answer with every secret it may echo replaced by
// "[REDACTED]": the values of the JSON members and of the form fields access_token,
// refresh_token, code, code_verifier and client_secret. An error page may quote the request
// it refused, and the refresh request carries the stored refresh token. A member's string
// value cut off by the end of the text is hidden to the end. Linear in the body's size.
[[nodiscard]] std::string redact_token_body(std::string_view body);

// What a message quotes of a token endpoint's answer: the excerpt of the redacted body, with
// the size of the body as received.
[[nodiscard]] std::string token_body_excerpt(std::string_view body);

}  // namespace mq::provider
