#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace mq::provider::http {

// Header lines in the order they are sent or were received.
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post, Put, Patch, Delete };

// "GET", "POST", ...
[[nodiscard]] std::string_view method_name(Method method);

// Everything a client is configured with once; every request through it shares these.
struct HttpSettings {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // From connecting until the answer's body has been read.
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  // An answer body larger than this is not read (see HttpResponse::body_error).
  size_t max_response_body_bytes = 32 * 1024 * 1024;
  // All answer header lines together; more ends the request as a transport failure.
  size_t max_response_header_bytes = 256 * 1024;
  // Idle connections kept open for reuse.
  size_t max_idle_connections = 5;
  // Sent with every request unless the request sets a header of the same name (any case) itself.
  Headers default_headers{};
  // PEM certificates that replace the system's trust store when set: a test's own authority.
  std::string trust_anchors_pem{};
};

struct HttpRequest {
  Method method = Method::Get;
  std::string url{};
  Headers headers{};
  // Sent as it is; no body at all when absent. The caller sets "Content-Type": none is added.
  std::optional<std::string> body{};
  // Told on the sending thread about each piece of a successful (2xx) answer's body as it
  // arrives: the piece's size and the length the answer announced (none without a
  // Content-Length). Lets a long download show its progress.
  std::function<void(size_t piece_bytes, std::optional<uint64_t> announced_length)> on_body_piece{};
  // When set, a successful (2xx) answer's body is handed to this piece by piece instead of
  // being kept in HttpResponse::body (which stays empty), so a large download never sits in
  // memory whole; the body cap still counts every byte. Answering false stops the transfer
  // (HttpResponse::body_error says so). Other answers' bodies are kept, up to
  // kMaxSunkErrorBodyBytes.
  std::function<bool(std::string_view piece)> body_sink{};
};

// The most of an error answer's body a request with a body sink keeps.
inline constexpr size_t kMaxSunkErrorBodyBytes = 64 * 1024;

struct HttpResponse {
  int status = 0;
  Headers headers{};
  std::string body{};
  // Set when the status arrived but the body could not be read whole (larger than the cap,
  // cut off, timed out); the body is then empty. Callers report the status all the same.
  std::optional<std::string> body_error{};
  // Set with body_error when the connection broke off while the body arrived (not the cap, not
  // the body sink, not the time-out): the same request may well be answered whole again.
  bool body_cut_off = false;

  // The first header of that name, compared without regard to case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
  // The body as text: invalid UTF-8 replaced by U+FFFD, an unread body as "".
  [[nodiscard]] std::string body_text() const;
};

// "404 Not Found"; a number without a standard phrase gives "599 <unknown status code>".
[[nodiscard]] std::string status_with_reason(int status);

// PROVIDER_ERROR with `answer_lost` set: for a caller that meets an answer whose body did not
// arrive whole (HttpResponse::body_error) after the service took the request.
[[nodiscard]] AppError answer_lost_error(std::string message);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
[[nodiscard]] bool is_loopback_host(std::string_view host);

// The checks every request passes before anything is sent. A header name must be an HTTP
// token; a value may hold no control character but tab (a line break would let it add
// headers of its own). A URL must be http(s) with a host, contain no blank or control
// character, and use plain http only for a loopback host.
[[nodiscard]] VoidResult check_header(std::string_view name, std::string_view value);
[[nodiscard]] VoidResult check_url(std::string_view url);

// A blocking HTTP client over libcurl. One client owns one share handle, so every request
// through it shares the connection pool, DNS answers and TLS sessions; requests may be sent
// from several threads at once. Certificates are always checked against the system's trust
// store, redirects are not followed, and nothing about a request (URL, headers, body) is
// logged, since URLs, headers and form bodies carry tokens.
class HttpClient {
 public:
  // Never fails, and opens nothing: libcurl is opened by the first request. Should the share
  // handle not be set up, requests go out unshared.
  [[nodiscard]] static std::shared_ptr<const HttpClient> create(HttpSettings settings = {});

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The answer, whatever its status, or a ProviderError (refused before sending, or no
  // answer: connection, TLS, time-out, a head that does not read as HTTP) whose message
  // describes the failure without the URL. Once any of the request went out, a failure without
  // an answer (or with one that does not read as HTTP) is `answer_lost`: the service may have
  // carried the request out.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;
  // The refusal `send` would give before sending anything, so a caller that sends a request
  // again tells a request that can never go out from one that got no answer.
  [[nodiscard]] VoidResult check(const HttpRequest& request) const;

  [[nodiscard]] const HttpSettings& settings() const { return settings_; }

 private:
  struct Share;
  explicit HttpClient(HttpSettings settings);
  // The share handle, made when the first request needs it; null without one.
  [[nodiscard]] const Share* share() const;

  HttpSettings settings_;
  mutable std::once_flag share_made_;
  mutable std::unique_ptr<Share> share_;
};

using SharedHttpClient = std::shared_ptr<const HttpClient>;

// Whether a failure of HttpClient::send is the total time-out running out: an answer that did
// not come in that long is not worth waiting for again.
[[nodiscard]] bool is_time_out(const AppError& error);

}  // namespace mq::provider::http
