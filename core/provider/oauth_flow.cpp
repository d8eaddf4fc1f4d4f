/*
 * Runs the browser side of an OAuth sign-in: it makes the PKCE values, opens the authorization
 * address and waits on a loopback port for the redirect with the code. wait_for_oauth_callback
 * drives the io_context on the calling thread while CallbackServer reads each connection once and
 * passes the bytes to decide, which returns an answer and perhaps an outcome. The state sent to
 * the provider must be the one given to the wait, or the callback is refused. The acceptor must be
 * listening before the browser opens, or the redirect may find a closed port.
 */
#include "core/provider/oauth_flow.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/logging/logger.h"
#include "core/util/child_process.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::provider {
namespace {

const logging::Logger& oauth_log() {
  static const logging::Logger logger = logging::logger("marrowquill_core::provider::oauth_flow");
  return logger;
}

// ---- PKCE ----------------------------------------------------------------------------------

std::array<uint8_t, 16> uuid_bytes() {
  const std::string text = util::new_uuid_v4();
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  for (size_t i = 0; i + 1 < text.size() && filled < bytes.size(); ++i) {
    if (text[i] == '-') continue;
    bytes[filled++] = static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16));
    // Together with the loop's own step this moves past both digits of the pair; a dash moves the
    // index by one only.
    ++i;
  }
  return bytes;
}

// ---- Query decoding ----------------------------------------------------------------------------

std::optional<int> hex_byte(std::string_view two) {
  // The two characters must be text by themselves; a split multi-byte sequence reads as "00".
  if (!util::is_valid_utf8(two)) return 0;
  std::string_view digits = two;
  // One leading plus sign is accepted as part of the number, so "+5" gives 5, while "++" and "-5"
  // give none.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// Decodes form encoding: "a%2Fb+c" becomes "a/b c". A percent sign without two characters after
// it, or with two that are not a number, stays as it is and decoding goes on with the next
// character.
std::string decode_query_value(std::string_view raw) {
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < raw.size()) {
      const auto value = hex_byte(raw.substr(i + 1, 2));
      if (value) {
        decoded += static_cast<char>(*value);
        i += 2;
      } else {
        decoded += '%';
      }
    } else {
      decoded += c;
    }
  }
  // Decoding is all or nothing: "%FF+a" would give a byte that is not UTF-8, so the value comes
  // back untouched, plus sign and escape included.
  return util::is_valid_utf8(decoded) ? decoded : std::string(raw);
}

// The pieces are views into the given line and must not outlive its text. Runs of white space
// count as one separator, so no piece is empty.
std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  return pieces;
}

// ---- Pages and answers ---------------------------------------------------------------------

constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; background: #090d16; color: #f1f5f9; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Ubuntu, "Helvetica Neue", Arial, sans-serif; }}
.card {{ background: #131c2e; border: 1px solid {border}; border-radius: 12px; padding: 32px; max-width: 420px; text-align: center; box-shadow: 0 10px 30px rgba(0, 0, 0, 0.35); }}
.icon {{ font-size: 48px; }}
h1 {{ font-size: 20px; color: {heading}; }}
p {{ font-size: 14px; color: #94a3b8; line-height: 1.5; }}
</style>
</head>
<body>
<div class="card">
<div class="icon">{icon}</div>
<h1>{heading_text}</h1>
<p>{paragraph}</p>
</div>
</body>
</html>
)";

// Fills the template's named fields; the doubled braces of the style rules come out as single
// ones. Values are inserted as given, so text from outside must pass through escape_html first.
std::string render_page(std::string_view title, std::string_view border, std::string_view heading,
                        std::string_view icon, std::string_view heading_text, std::string_view paragraph) {
  return fmt::format(fmt::runtime(kPageHead), fmt::arg("title", title), fmt::arg("border", border),
                     fmt::arg("heading", heading), fmt::arg("icon", icon), fmt::arg("heading_text", heading_text),
                     fmt::arg("paragraph", paragraph));
}

// Works byte by byte; the bytes of a multi-byte UTF-8 character never equal one of the five ASCII
// characters, so such text passes unchanged. "<b>" becomes "&lt;b&gt;".
std::string escape_html(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#x27;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

const std::string& success_page() {
  static const std::string page =
      render_page("Marrowquill \xE2\x80\x94 Authentication Successful", "#1e293b", "#38bdf8", "\xE2\x9C\xA8",
                  "Authentication Successful",
                  "Marrowquill is now connected. You can safely close this browser window and return to the "
                  "application.");
  return page;
}

// The length is counted in bytes, not characters, as HTTP requires; the dash in the page titles
// alone takes three.
std::string html_answer(std::string_view status_line, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      status_line, body.size(), body);
}

// Browsers ask for the icon on their own, so this answer comes without an outcome and the server
// keeps waiting for the redirect.
constexpr std::string_view kFaviconAnswer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// What one request decides: the answer to write and, unless the server keeps waiting, the
// outcome of the sign-in.
struct Decision {
  std::string answer;
  // Empty means the request settled nothing. A value ends the sign-in, be it the authorization
  // code or an error.
  std::optional<Result<std::string>> outcome;
};

// The page message goes to the browser and is escaped while the page is rendered; the error goes
// to the caller of the wait. Both end the sign-in.
Decision failure(std::string_view page_message, AppError error) {
  return {html_answer("400 Bad Request", render_oauth_error_page(page_message)), fail(std::move(error))};
}

// This is decisive too: a request without a query, such as "GET / HTTP/1.1", ends the wait with a
// ValidationError.
Decision malformed() {
  return failure("Invalid callback request received.",
                 AppError(ErrorCode::ValidationError, "Malformed OAuth callback request"));
}

// Judges a request by its first line alone; headers are ignored. The order of the checks picks the
// error: a provider's refusal is reported as a cancellation before state or code is looked at, and
// a wrong state is reported before a missing code.
Decision decide(std::string_view request_bytes, std::string_view expected_state) {
  const std::string text = util::lossy_utf8(request_bytes);
  std::string_view line(text);
  if (const size_t end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);

  if (line.find("/favicon.ico") != std::string_view::npos) return {std::string(kFaviconAnswer), std::nullopt};
  const auto params = parse_oauth_callback_request(line);
  if (!params) return malformed();

  if (params->error) {
    // The description is meant for people, so it is preferred to the short error code when the
    // provider sent both.
    const std::string& reason = params->error_description ? *params->error_description : *params->error;
    oauth_log().warn("OAuth authorization returned error from provider: {}", reason);
    return failure(
        fmt::format("Authorization cancelled: {}", reason),
        AppError(ErrorCode::SecurityViolation, fmt::format("OAuth authorization was cancelled: {}", reason)));
  }
  // A missing state is compared as empty text, so it ends as a state mismatch and not as a
  // malformed request when a state is expected.
  const std::string received_state = params->state.value_or("");
  if (received_state != expected_state) {
    oauth_log().error("OAuth state mismatch detected (received: {}, expected: {})", received_state, expected_state);
    return failure("Security validation failed: state mismatch (potential CSRF).",
                   AppError(ErrorCode::SecurityViolation, "OAuth state mismatch: potential CSRF attack detected"));
  }
  if (!params->code) return malformed();
  return {html_answer("200 OK", success_page()), Result<std::string>(*params->code)};
}

// ---- The callback server ---------------------------------------------------------------------

// Serves connections concurrently on one io_context thread: each accepted connection gets one
// read, bounded by the read time-out, so a connection that never speaks neither blocks the
// others nor the sign-in. The first decisive request ends the server.
class CallbackServer : public std::enable_shared_from_this<CallbackServer> {
 public:
  CallbackServer(asio::io_context& io, asio::ip::tcp::acceptor listener, std::string expected_state,
                 std::chrono::steady_clock::duration read_timeout)
      : io_(io),
        listener_(std::move(listener)),
        limit_timer_(io),
        expected_state_(std::move(expected_state)),
        read_timeout_(read_timeout) {}

  // The server must already be owned by a shared_ptr, since shared_from_this is used here. Each
  // handler holds such a pointer, which keeps the server alive while work is pending.
  void start(std::chrono::steady_clock::duration time_limit) {
    limit_timer_.expires_after(time_limit);
    limit_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      // An error means finish cancelled the timer, so the sign-in already has its outcome.
      if (error) return;
      self->finish(fail(ErrorCode::ProviderError, "OAuth authentication timed out waiting for browser authorization"));
    });
    accept_next();
  }

  // Only valid once finished() is true, because the optional is read without a check.
  [[nodiscard]] Result<std::string> outcome() const { return *outcome_; }

  // The loop stopped before any outcome (its owner gave up on the sign-in): the listener is
  // closed now, so the port is free and no browser redirect can arrive at a dead server.
  void abandon() { finish(fail(ErrorCode::ProviderError, "OAuth sign-in was cancelled before the browser returned")); }
  [[nodiscard]] bool finished() const { return outcome_.has_value(); }
  // Finished, or decided and only writing the last answer.
  [[nodiscard]] bool done() const { return decided_ || finished(); }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io), read_timer(io) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer read_timer;
    // A request is judged by what one read delivers, at most 4096 bytes, so the request line has
    // to fit in here.
    std::array<char, 4096> buffer{};
    // The write refers to these bytes without copying them, so they live in the connection, which
    // the write handler keeps alive.
    std::string answer;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void accept_next() {
    auto connection = std::make_shared<Connection>(io_);
    listener_.async_accept(connection->socket, [self = shared_from_this(), connection](const asio::error_code& error) {
      // Must come before the error check: closing the listener aborts the pending accept, and that
      // abort would otherwise be recorded as an IoError ahead of the real outcome.
      if (self->done()) return;
      if (error) {
        self->finish(
            fail(ErrorCode::IoError, fmt::format("Failed to accept incoming OAuth callback: {}", error.message())));
        return;
      }
      self->open_.insert(connection);
      self->read_request(connection);
      // The next accept is queued without waiting for this connection's read, so a silent
      // connection does not hold up the redirect.
      self->accept_next();
    });
  }

  void read_request(const ConnectionPtr& connection) {
    connection->read_timer.expires_after(read_timeout_);
    connection->read_timer.async_wait([connection](const asio::error_code& error) {
      // An idle connection: cancelling its read makes it count as empty.
      if (!error) connection->socket.cancel();
    });
    connection->socket.async_read_some(
        asio::buffer(connection->buffer),
        [self = shared_from_this(), connection](const asio::error_code& error, size_t length) {
          connection->read_timer.cancel();
          // Another request has decided meanwhile, so this one is closed without an answer even if
          // its bytes arrived.
          if (self->done()) {
            self->drop(connection);
            return;
          }
          // A connection that closes, resets or times out before sending a byte is only dropped.
          // Browsers may open spare connections they never use, and these must not end the
          // sign-in; other read errors do.
          const bool empty =
              length == 0 && (!error || error == asio::error::eof || error == asio::error::operation_aborted ||
                              error == asio::error::connection_reset);
          if (empty) {
            self->drop(connection);
            return;
          }
          if (error) {
            self->drop(connection);
            self->finish(
                fail(ErrorCode::IoError, fmt::format("Failed to read OAuth callback request: {}", error.message())));
            return;
          }
          self->answer(connection, self->decide_request(std::string_view(connection->buffer.data(), length)));
        });
  }

  Decision decide_request(std::string_view bytes) const { return decide(bytes, expected_state_); }

  void answer(const ConnectionPtr& connection, Decision decision) {
    connection->answer = std::move(decision.answer);
    // Taken out first, then moved into the write handler, so the caller of the wait gets the
    // outcome only after the browser has been sent its page. The time limit keeps running until
    // then, so a stalled write cannot hold the loop for good.
    auto outcome = std::move(decision.outcome);
    if (outcome) {
      // Decided: later requests must find the listener closed, even while this answer is
      // still being written.
      decided_ = true;
      asio::error_code ignored;
      listener_.close(ignored);
    }
    asio::async_write(
        connection->socket, asio::buffer(connection->answer),
        [self = shared_from_this(), connection, outcome = std::move(outcome)](const asio::error_code&, size_t) mutable {
          // A failed write changes nothing: the browser simply sees no page.
          self->drop(connection);
          if (outcome) self->finish(std::move(*outcome));
        });
  }

  // May run twice for one connection, once from finish and again from its aborted handler: socket
  // errors are ignored and erasing an absent entry does nothing.
  void drop(const ConnectionPtr& connection) {
    asio::error_code ignored;
    connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection->socket.close(ignored);
    connection->read_timer.cancel();
    open_.erase(connection);
  }

  // Closes the listener and drops every other connection without a reply.
  void finish(Result<std::string> outcome) {
    // The first outcome wins. If the time limit strikes while the last answer is being written,
    // the time-out stands and the write handler's later call has no effect.
    if (finished()) return;
    outcome_ = std::move(outcome);
    asio::error_code ignored;
    listener_.close(ignored);
    limit_timer_.cancel();
    // Iterates over a copy, because drop erases from open_ and would invalidate the iterator of
    // the running loop.
    for (const auto& connection : std::set<ConnectionPtr>(open_)) drop(connection);
  }

  asio::io_context& io_;
  asio::ip::tcp::acceptor listener_;
  asio::steady_timer limit_timer_;
  std::string expected_state_;
  std::chrono::steady_clock::duration read_timeout_;
  std::set<ConnectionPtr> open_;
  // Set when a request decides, while outcome_ follows after the answer is written. Between the
  // two, done() is true and finished() is still false.
  bool decided_ = false;
  std::optional<Result<std::string>> outcome_;
};

bool is_absolute_web_url(std::string_view url) {
  std::string_view rest;
  const auto lower = util::to_lower_full(url.substr(0, std::min<size_t>(url.size(), 8)));
  if (lower.starts_with("https://")) {
    rest = url.substr(8);
  } else if (lower.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  const size_t host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  if (authority.empty() || authority.front() == '@' || authority.front() == ':') return false;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return util::is_valid_utf8(url);
}

}  // namespace

// ---- Public operations -----------------------------------------------------------------------

std::string base64_url_no_padding(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(group >> shift) & 0x3F];
  }
  const size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (left == 2) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    encoded += kAlphabet[(group >> 18) & 0x3F];
    encoded += kAlphabet[(group >> 12) & 0x3F];
    if (left == 2) encoded += kAlphabet[(group >> 6) & 0x3F];
  }
  return encoded;
}

// Hashes the encoded verifier text, not the raw bytes behind it, since the provider repeats the
// hash over the text it receives. The 32-byte digest encodes to 43 characters.
std::string pkce_code_challenge(std::string_view code_verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(), digest.data());
  return base64_url_no_padding(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Has no randomness of its own, so fixed bytes give a fixed result. The 32 verifier bytes become
// 43 characters and the 16 state bytes become 22.
PkceChallenge pkce_challenge_from_bytes(const std::array<uint8_t, 32>& verifier_bytes,
                                        const std::array<uint8_t, 16>& state_bytes) {
  PkceChallenge challenge;
  challenge.code_verifier =
      base64_url_no_padding(std::string_view(reinterpret_cast<const char*>(verifier_bytes.data()), 32));
  challenge.code_challenge = pkce_code_challenge(challenge.code_verifier);
  challenge.state = base64_url_no_padding(std::string_view(reinterpret_cast<const char*>(state_bytes.data()), 16));
  return challenge;
}

// Two UUIDs fill the verifier and a third, independent one makes the state, so the state, which
// travels through the browser, tells nothing about the verifier.
PkceChallenge generate_pkce_challenge() {
  std::array<uint8_t, 32> verifier_bytes{};
  const auto first = uuid_bytes();
  const auto second = uuid_bytes();
  std::copy(first.begin(), first.end(), verifier_bytes.begin());
  std::copy(second.begin(), second.end(), verifier_bytes.begin() + 16);
  return pkce_challenge_from_bytes(verifier_bytes, uuid_bytes());
}

// "GET /cb?code=a%2Fb&state=xy HTTP/1.1" gives code "a/b" and state "xy"; the path is not checked.
// None means no GET, no target or no question mark, while absent parameters are merely left unset
// for decide to judge.
std::optional<OAuthCallbackParams> parse_oauth_callback_request(std::string_view request_line) {
  const auto pieces = split_white_space(request_line);
  if (pieces.size() < 2 || pieces[0] != "GET") return std::nullopt;
  const std::string_view target = pieces[1];
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  if (const size_t next = query.find('?'); next != std::string_view::npos) query = query.substr(0, next);

  OAuthCallbackParams params;
  size_t start = 0;
  // The bound includes the size so that an empty last piece is still a valid substring; after the
  // last piece start is size + 1 and the loop ends.
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const size_t equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    const std::string value =
        equals == std::string_view::npos ? std::string() : decode_query_value(piece.substr(equals + 1));
    // Names are compared undecoded, and a repeated name keeps its last value. A name without "="
    // counts as present with an empty value.
    if (key == "code") params.code = value;
    if (key == "state") params.state = value;
    if (key == "error") params.error = value;
    if (key == "error_description") params.error_description = value;
    start = end + 1;
  }
  return params;
}

// A view into the static string inside success_page, which is built by this very call and so does
// not depend on the order of static initialization.
const std::string_view OAUTH_SUCCESS_PAGE = success_page();

std::string render_oauth_error_page(std::string_view message) {
  return render_page("Marrowquill \xE2\x80\x94 Authentication Failed", "#7f1d1d", "#f87171", "\xE2\x9A\xA0\xEF\xB8\x8F",
                     "Authentication Failed", escape_html(message));
}

// Each step runs only if the ones before it succeeded, and the first error is returned. On failure
// the acceptor is closed again, so the caller can try another port with the same object. The
// address option has to be set before bind to have an effect.
std::error_code listen_on_loopback(asio::ip::tcp::acceptor& acceptor, uint16_t port) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code error;
  (void)acceptor.open(endpoint.protocol(), error);
  if (!error) (void)acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) (void)acceptor.bind(endpoint, error);
  if (!error) (void)acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error && acceptor.is_open()) {
    std::error_code ignored;
    (void)acceptor.close(ignored);
  }
  return error;
}

Result<std::string> wait_for_oauth_callback(asio::io_context& io, asio::ip::tcp::acceptor listener,
                                            std::string expected_state, std::chrono::steady_clock::duration time_limit,
                                            std::chrono::steady_clock::duration read_timeout) {
  auto server = std::make_shared<CallbackServer>(io, std::move(listener), std::move(expected_state), read_timeout);
  server->start(time_limit);
  // Once finished, every socket and timer of the server is closed or cancelled, so the
  // remaining handlers run at once and the loop runs out of work.
  io.restart();
  // Blocks the calling thread and also runs any other work queued on this io_context.
  io.run();
  // The loop can return without an outcome when someone stops the io_context. Recording one here
  // is also what allows outcome() to be read below.
  if (!server->finished()) server->abandon();
  return server->outcome();
}

VoidResult open_system_browser(std::string_view url) {
  return open_system_browser_with("xdg-open", url);
}

VoidResult open_system_browser_with(const std::string& program, std::string_view url) {
  // Since the address must begin with a web scheme, the opener cannot take it for an option or a
  // local path.
  if (!is_absolute_web_url(url)) {
    return fail(ErrorCode::ValidationError, "Only absolute http:// or https:// addresses can be opened in the browser");
  }
  oauth_log().info("Opening default system browser for OAuth authorization: {}", url);
  // An argument vector, never a shell line: the address is one argument, whatever it holds.
  // The child keeps only the standard streams, so neither the opener nor the browser it may
  // turn into can hold the callback listener's port after the sign-in closed it.
  if (auto started = util::start_child_process({program, std::string(url)}); !started) {
    return fail(ErrorCode::IoError, fmt::format("Failed to launch default browser: {}", started.error().message()));
  }
  return {};
}

}  // namespace mq::provider
