/*
 * Drives an OAuth sign-in from the making of the PKCE values to the browser's return, with the
 * callback server run over real loopback sockets. One table checks the request-line parser alone;
 * a second sends such lines to the server and compares the outcome, the whole reply and whether
 * the port was released. The CallbackServer fixture listens before the test body starts, the test
 * thread runs the server inside wait(), and clients speak from a second thread or hold an idle
 * connection open. The last tests launch small shell scripts in place of a browser and read back
 * what each one recorded.
 */
#include "core/provider/oauth_flow.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <future>
#include <set>

#include "support/loopback_listeners.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace mq::provider {
namespace {

using namespace std::chrono_literals;

// ---- PKCE ------------------------------------------------------------------------------------

TEST(Pkce, MatchesTheVectorOfRfc7636AppendixB) {
  // The bytes are passed in rather than drawn at random, so the resulting texts can be compared
  // exactly.
  const std::array<uint8_t, 32> verifier_bytes = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                  125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                  191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const auto pkce = pkce_challenge_from_bytes(verifier_bytes, {});
  EXPECT_EQ(pkce.code_verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // The challenge is the SHA-256 of the verifier's text, not of the raw bytes behind it. Hashing
  // the bytes would also give 43 characters, but different ones, and the token exchange would then
  // fail.
  EXPECT_EQ(pkce.code_challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pkce.state, "AAAAAAAAAAAAAAAAAAAAAA");
}

TEST(Pkce, FreshValuesOfFixedLengthInTheUrlSafeAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto pkce = generate_pkce_challenge();
    // Base64url without padding carries 6 bits per character: 32 bytes are 256 bits, and 256 / 6
    // rounds up to 43. The challenge has the same length because a SHA-256 digest is 32 bytes too.
    EXPECT_EQ(pkce.code_verifier.size(), 43u);
    EXPECT_EQ(pkce.code_challenge.size(), 43u);
    EXPECT_EQ(pkce.state.size(), 22u);
    // Recomputing the challenge from the verifier proves that the two belong together, which the
    // length and alphabet checks cannot show.
    EXPECT_EQ(pkce.code_challenge, pkce_code_challenge(pkce.code_verifier));
    for (const auto& text : {pkce.code_verifier, pkce.code_challenge, pkce.state}) {
      EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
      seen.insert(text);
    }
  }
  // 20 rounds add three texts each, so 60 entries mean that no text repeated, neither between
  // rounds nor between the fields of one round.
  EXPECT_EQ(seen.size(), 60u);
}

// ---- Request-line parsing ---------------------------------------------------------------------

struct ParseCase {
  // Becomes the end of the generated test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string line;
  // nullopt means the line is refused as a whole. A value with empty fields means the line was
  // accepted but held no known key, as in the row "keys_are_not_decoded".
  std::optional<OAuthCallbackParams> expected;
};
// GoogleTest finds this by argument-dependent lookup and shows the row's name in its output
// instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& row, std::ostream* os) {
  *os << row.name;
}

// Fills only the first field; the order is code, state, error, error_description. An empty code is
// still a present one, unlike nullopt.
OAuthCallbackParams code_only(std::string code) {
  return {std::move(code), std::nullopt, std::nullopt, std::nullopt};
}

class ParseRequestLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequestLine, GivesTheCallbackFields) {
  EXPECT_EQ(parse_oauth_callback_request(GetParam().line), GetParam().expected);
}

// Each row pins one reading rule. Only values are decoded: "a%2Fb" becomes "a/b", while the key
// "co%64e", which would decode to "code", is not recognised. A value that cannot be decoded stays
// as sent: "%zz" is not hex, "a%2" stops short, and "%FF" would give a lone byte that is not
// UTF-8. A value runs on past a further "=", but a second "?" ends the query, so "a?b" yields "a".
const ParseCase kParseCases[] = {
    {"all_fields", "GET /cb?code=c&state=s&error=e&error_description=d HTTP/1.1",
     OAuthCallbackParams{"c", "s", "e", "d"}},
    {"query_ends_at_second_question_mark", "GET /?code=a?b", code_only("a")},
    {"percent_decoding", "GET /?code=a%2Fb", code_only("a/b")},
    {"plus_is_space", "GET /?code=a+b", code_only("a b")},
    {"bad_escape_stays", "GET /?code=%zz", code_only("%zz")},
    {"escape_at_end_stays", "GET /?code=a%2", code_only("a%2")},
    {"lone_byte_is_not_text_so_raw_value", "GET /?code=%FF", code_only("%FF")},
    {"plus_sign_hex_reading", "GET /?code=%+9", code_only(std::string("\x09"))},
    {"last_value_wins", "GET /?code=1&code=2", code_only("2")},
    {"key_without_equals_is_empty", "GET /?code", code_only("")},
    {"keys_are_not_decoded", "GET /?co%64e=x", OAuthCallbackParams{}},
    {"value_keeps_equals", "GET /?code=a=b", code_only("a=b")},
    {"runs_of_blanks", "  GET \t /x?code=z   HTTP/1.1", code_only("z")},
    {"post_is_refused", "POST /cb?code=c&state=s HTTP/1.1", std::nullopt},
    {"lower_case_get_is_refused", "get /cb?code=c", std::nullopt},
    {"no_query", "GET /callback HTTP/1.1", std::nullopt},
    {"no_target", "GET", std::nullopt},
    {"empty", "", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Cases, ParseRequestLine, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OAuthPages, FailurePageShowsMarkupAsText) {
  // The message holds each of the five characters that matter in HTML text and attributes, so
  // leaving one unescaped changes the expected text.
  const std::string page = render_oauth_error_page("Authorization cancelled: <b>no</b> & \"'");
  EXPECT_NE(page.find("Authorization cancelled: &lt;b&gt;no&lt;/b&gt; &amp; &quot;&#x27;"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("<title>Marrowquill \xE2\x80\x94 Authentication Failed</title>"), std::string::npos);
  EXPECT_NE(OAUTH_SUCCESS_PAGE.find("Marrowquill is now connected."), std::string::npos);
}

// ---- The callback server over a real socket ----------------------------------------------------

constexpr std::string_view kState = "expected-state";

// Opens a blocking connection to the loopback address and hands the descriptor to the caller, who
// must close it. A failed connect closes the socket here and returns -1.
int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes, so it blocks for as long as the server keeps the connection open. A
// read error ends the loop as well: a connection that was reset and one closed without a reply
// both give "".
std::string read_all(int fd) {
  std::string answer;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

// Sends the bytes as one request and returns the whole answer ("" when none came).
std::string send_request(uint16_t port, std::string_view request) {
  const int fd = connect_to(port);
  // A marker of its own keeps a refused connection apart from one that was accepted and closed
  // without an answer.
  if (fd < 0) return "<refused>";
  // The negation uses the result of write, since a plain cast to void does not quiet the
  // compiler's unused-result warning everywhere.
  if (!request.empty()) (void)!write(fd, request.data(), request.size());
  // Closing only the sending side tells the server that no more bytes will come, while the answer
  // can still be read. With an empty request the server therefore sees the end at once instead of
  // waiting for its read time to run out.
  shutdown(fd, SHUT_WR);
  std::string answer = read_all(fd);
  close(fd);
  return answer;
}

// Holds a listener that is already bound and listening when the test body starts, so a client may
// connect before wait() runs; the kernel queues the connection until the server accepts it. wait()
// blocks the test thread and moves the listener away, so a test can call it only once.
class CallbackServer : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so tests running side by side do not collide.
  CallbackServer() : listener_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = listener_.local_endpoint().port();
  }

  // The sign-in's time limit and a connection's read time only bound a failure, unless a
  // test passes its own.
  Result<std::string> wait(std::chrono::steady_clock::duration limit = testing::failure_deadline(),
                           std::chrono::steady_clock::duration read_timeout = testing::failure_deadline()) {
    return wait_for_oauth_callback(io_, std::move(listener_), std::string(kState), limit, read_timeout);
  }

  // Declared before the listener because the listener is built on it and has to be destroyed
  // first.
  asio::io_context io_;
  asio::ip::tcp::acceptor listener_;
  // Kept separately, since listener_ can no longer tell its port once wait() has moved from it.
  uint16_t port_ = 0;
};

// One request line and what must follow from it, both in the returned outcome and on the page the
// browser gets.
struct ServeCase {
  const char* name;
  std::string request_line;
  // Selects the branch of the test: with a code the sign-in succeeds and the error fields are not
  // looked at; nullopt expects the failure they describe. An empty string is a success with an
  // empty code.
  std::optional<std::string> code;
  ErrorCode error_code = ErrorCode::InternalError;
  std::string error_message;
  std::string page_text;  // for a failure: the message on the page
};
void PrintTo(const ServeCase& row, std::ostream* os) {
  *os << row.name;
}

// Takes the parameter through WithParamInterface because CallbackServer already derives from Test;
// TestWithParam would bring in a second Test base.
class ServeRequestLine : public CallbackServer, public ::testing::WithParamInterface<ServeCase> {};

TEST_P(ServeRequestLine, AnswersOnceAndFinishes) {
  const auto& row = GetParam();
  // The client needs its own thread because wait() occupies this one until the sign-in ends.
  auto client =
      std::async(std::launch::async, [&] { return send_request(port_, row.request_line + "\r\nHost: x\r\n\r\n"); });
  const auto outcome = wait();
  const std::string answer = client.get();
  if (row.code) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_debug_text();
    EXPECT_EQ(*outcome, *row.code);
    // The reply is compared as a whole, so a wrong Content-Length, a missing header or a stray
    // byte after the page fails too.
    EXPECT_EQ(answer, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                  "{}\r\nConnection: close\r\n\r\n{}",
                                  OAUTH_SUCCESS_PAGE.size(), OAUTH_SUCCESS_PAGE));
  } else {
    EXPECT_ERROR(outcome, row.error_code, row.error_message);
    // page_text is the plain message. Rendering it here gives the escaped page, while
    // error_message keeps the markup as it came.
    const std::string page = render_oauth_error_page(row.page_text);
    EXPECT_EQ(answer, fmt::format("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                  page.size(), page));
  }
  // Checked once wait() has returned: the server must have closed its listener itself, not left it
  // to the fixture's destructor.
  EXPECT_FALSE(testing::listens_on(::getpid(), port_)) << "the server still listens on its port";
}

const std::string kMalformed = "Malformed OAuth callback request";
const std::string kInvalidPage = "Invalid callback request received.";
// The rows also fix which check comes first. A provider error is reported even when the state is
// wrong, and its description is preferred to its short code. A code with a wrong or missing state
// is a security failure, whereas a matching state without any code counts as malformed.
// "empty_code_succeeds" shows that a bare "code" key is enough to count as present.
const ServeCase kServeCases[] = {
    {"callback_path", "GET /callback?code=abc&state=expected-state HTTP/1.1", "abc", ErrorCode::InternalError, "", ""},
    {"other_path_no_version", "GET /anything?state=expected-state&code=abc", "abc", ErrorCode::InternalError, "", ""},
    {"empty_code_succeeds", "GET /?state=expected-state&code", "", ErrorCode::InternalError, "", ""},
    {"post", "POST /callback?code=abc&state=expected-state HTTP/1.1", std::nullopt, ErrorCode::ValidationError,
     kMalformed, kInvalidPage},
    {"no_query", "GET /callback HTTP/1.1", std::nullopt, ErrorCode::ValidationError, kMalformed, kInvalidPage},
    {"empty_line", "", std::nullopt, ErrorCode::ValidationError, kMalformed, kInvalidPage},
    {"state_without_code", "GET /?state=expected-state", std::nullopt, ErrorCode::ValidationError, kMalformed,
     kInvalidPage},
    {"provider_error_beats_wrong_state", "GET /?error=access_denied&state=wrong", std::nullopt,
     ErrorCode::SecurityViolation, "OAuth authorization was cancelled: access_denied",
     "Authorization cancelled: access_denied"},
    {"error_description_is_the_reason", "GET /?error=access_denied&error_description=User+denied", std::nullopt,
     ErrorCode::SecurityViolation, "OAuth authorization was cancelled: User denied",
     "Authorization cancelled: User denied"},
    {"markup_in_reason", "GET /?error=x&error_description=%3Cb%3Ebold%3C%2Fb%3E", std::nullopt,
     ErrorCode::SecurityViolation, "OAuth authorization was cancelled: <b>bold</b>",
     "Authorization cancelled: <b>bold</b>"},
    {"wrong_state", "GET /?code=abc&state=other", std::nullopt, ErrorCode::SecurityViolation,
     "OAuth state mismatch: potential CSRF attack detected",
     "Security validation failed: state mismatch (potential CSRF)."},
    {"missing_state", "GET /?code=abc", std::nullopt, ErrorCode::SecurityViolation,
     "OAuth state mismatch: potential CSRF attack detected",
     "Security validation failed: state mismatch (potential CSRF)."},
};
INSTANTIATE_TEST_SUITE_P(Cases, ServeRequestLine, ::testing::ValuesIn(kServeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackListener, APortWhoseLastRedirectWasJustServedBindsAgainAtOnce) {
  asio::io_context io;
  asio::ip::tcp::acceptor first(io);
  // An error_code converts to true when it holds an error, so the false expected here means
  // success.
  ASSERT_FALSE(listen_on_loopback(first, 0));
  const uint16_t port = first.local_endpoint().port();
  // The server closes the served connection first, as after a redirect page: its end of the
  // connection stays in TIME_WAIT on the port for about a minute.
  const int browser = connect_to(port);
  ASSERT_GE(browser, 0);
  asio::ip::tcp::socket served(io);
  first.accept(served);
  served.close();
  // The empty read shows that the server's close has arrived. Only then does the client close, so
  // the server is surely the side that closed first and keeps the TIME_WAIT state.
  EXPECT_EQ(read_all(browser), "");
  close(browser);
  first.close();

  asio::ip::tcp::acceptor second(io);
  // Without address reuse set before binding, Linux would refuse this port while the old
  // connection lingers there.
  const std::error_code error = listen_on_loopback(second, port);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(second.local_endpoint().port(), port);
  // The port is reusable after us, never shared with another listener.
  int shared = -1;
  socklen_t length = sizeof shared;
  // The initial -1 is neither answer, so a 0 afterwards must have been written by the call.
  ASSERT_EQ(getsockopt(second.native_handle(), SOL_SOCKET, SO_REUSEPORT, &shared, &length), 0);
  EXPECT_EQ(shared, 0);
  asio::ip::tcp::acceptor third(io);
  // second is still listening, so this attempt has to fail, and it must leave the acceptor closed
  // rather than open and unbound.
  EXPECT_TRUE(listen_on_loopback(third, port));
  EXPECT_FALSE(third.is_open());
}

// Requests go out one after another, each only after the previous connection has ended. The first
// three must not end the wait; if one did, wait() would not return "final".
TEST_F(CallbackServer, FaviconAndEmptyConnectionsKeepItWaiting) {
  auto client = std::async(std::launch::async, [&] {
    std::vector<std::string> answers;
    answers.push_back(send_request(port_, "GET /favicon.ico HTTP/1.1\r\n\r\n"));
    // The icon's path stands in the query here, with a state that does not match. It still gets
    // the 404 and does not end the sign-in with a state mismatch.
    answers.push_back(send_request(port_, "GET /?code=x&state=/favicon.ico HTTP/1.1\r\n\r\n"));
    answers.push_back(send_request(port_, ""));  // connects and closes without a byte
    answers.push_back(send_request(port_, "GET /?code=final&state=expected-state HTTP/1.1\r\n\r\n"));
    return answers;
  });
  EXPECT_EQ(ASSERT_OK(wait()), "final");
  const auto answers = client.get();
  EXPECT_EQ(answers[0], "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(answers[1], "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(answers[2], "");
  EXPECT_TRUE(answers[3].starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(CallbackServer, AStoppedLoopCancelsTheSignInAndFreesThePort) {
  // Shows that the probe can see the open port at all; otherwise the check at the end would pass
  // without proving anything.
  ASSERT_TRUE(testing::listens_on(::getpid(), port_)) << "the look at the port misses the listening server";
  // An idle browser connection keeps a read pending, so the loop has work when it is stopped.
  const int idle = connect_to(port_);
  ASSERT_GE(idle, 0);
  // The stop comes from inside the running loop: one from outside could come before the wait
  // starts the loop, which the wait then restarts. Its short delay usually lets the loop take
  // the idle connection first; when it does not, the outcome is the same.
  asio::steady_timer stopper(io_);
  // Posted rather than started directly, so the 50 ms begin only once the loop is running.
  asio::post(io_, [&] {
    stopper.expires_after(50ms);
    stopper.async_wait([&](const std::error_code&) { io_.stop(); });
  });
  const auto outcome = wait();
  EXPECT_ERROR(outcome, ErrorCode::ProviderError, "OAuth sign-in was cancelled before the browser returned");
  EXPECT_FALSE(testing::listens_on(::getpid(), port_)) << "the server still listens on its port";
  // Returns only if the server's side let go of the connection; a socket left open would block the
  // test here.
  EXPECT_EQ(read_all(idle), "");
  close(idle);
}

TEST_F(CallbackServer, AnIdleConnectionDoesNotHoldTheSignIn) {
  // A speculative connection that never speaks stays open while the real redirect arrives.
  const int idle = connect_to(port_);
  ASSERT_GE(idle, 0);
  auto client = std::async(std::launch::async, [&] {
    // The idle connection was queued first and its read time is the long failure deadline. A
    // server that handled connections strictly in turn would be stuck on it, so this request
    // passes only if reads overlap.
    return send_request(port_, "GET /?code=through&state=expected-state HTTP/1.1\r\n\r\n");
  });
  EXPECT_EQ(ASSERT_OK(wait()), "through");
  EXPECT_TRUE(client.get().starts_with("HTTP/1.1 200 OK\r\n"));
  // The idle connection was dropped without an answer when the server finished.
  EXPECT_EQ(read_all(idle), "");
  close(idle);
}

TEST_F(CallbackServer, AnIdleConnectionTimesOutAsEmpty) {
  const int idle = connect_to(port_);
  ASSERT_GE(idle, 0);
  auto client = std::async(std::launch::async, [&] {
    // The server drops the idle connection once its read time ran out; only then does the
    // redirect come.
    const std::string dropped = read_all(idle);
    close(idle);
    return std::pair(dropped, send_request(port_, "GET /?code=after&state=expected-state HTTP/1.1\r\n\r\n"));
  });
  // Only the read time is short. The sign-in's own limit stays long, so dropping the idle
  // connection must not end the whole wait.
  EXPECT_EQ(ASSERT_OK(wait(testing::failure_deadline(), 50ms)), "after");
  const auto [dropped, answer] = client.get();
  EXPECT_EQ(dropped, "");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
}

TEST_F(CallbackServer, AShortLimitGivesTheTimeOut) {
  // Nothing but an idle connection ever comes, so a slow machine can only make the time-out late.
  const int idle = connect_to(port_);
  // The reverse of the case before: the sign-in's limit is short and the read time long, so the
  // error must come from the limit, with a read still pending.
  EXPECT_ERROR(wait(100ms, testing::failure_deadline()), ErrorCode::ProviderError,
               "OAuth authentication timed out waiting for browser authorization");
  EXPECT_EQ(read_all(idle), "");  // dropped without a reply
  close(idle);
  EXPECT_FALSE(testing::listens_on(::getpid(), port_)) << "the server still listens on its port";
}

// ---- The browser opener -------------------------------------------------------------------------

TEST(OpenSystemBrowser, RefusesAnythingButAbsoluteWebAddresses) {
  // The opener named here would run and succeed, so an error can only come from the check of the
  // address before launching. The entries cover other schemes, texts that a program could take for
  // an option, addresses without a host, and a blank or line break inside the host.
  for (const char* url : {"", "file:///etc/passwd", "--help", "-x http://a", "javascript:alert(1)", "http://",
                          "https:///path", "http://exa mple.com", "http://a\n.com", "/local/path", "ftp://host/"}) {
    EXPECT_ERROR_CODE(open_system_browser_with("/bin/true", url), ErrorCode::ValidationError);
  }
}

TEST(OpenSystemBrowser, HandsTheAddressOverAsOneArgument) {
  testing::TempDir dir;
  // The list is renamed into place once whole, so the test never reads half of it.
  const auto script =
      dir.write("opener.sh", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
  // The script is started directly as a program, so it needs the execute permission.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The address holds an ampersand, quotes and a command substitution. A shell in between would
  // split or expand it; passed directly, it arrives unchanged.
  ASSERT_OK(open_system_browser_with(script.string(), "https://example.com/a?b=c&d='e'$(x)"));
  // Waits for the script's file instead of relying on the script having finished when the call
  // returns.
  ASSERT_TRUE(
      testing::wait_until([&] { return std::filesystem::exists(script.string() + ".out"); }, "the opener's list"));
  // The script prints its argument count and then each argument, every item followed by a bar: a
  // count of 1 and the address in one piece.
  EXPECT_EQ(dir.read("opener.sh.out"), "1|https://example.com/a?b=c&d='e'$(x)|");
}

// The listener is bound before the browser is opened; an opener (or the browser it becomes)
// that kept a copy of it would hold the port open after the sign-in has closed it.
TEST(OpenSystemBrowser, TheOpenerInheritsNoDescriptorButTheStandardStreams) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int fd = listener.native_handle();
  testing::TempDir dir;
  // The listener's descriptor number is written into the script, which looks that number up in its
  // own process under /proc. Anything but a socket there counts as closed. The script also notes
  // whether descriptor 2 exists, since dropping the standard streams along with the rest would be
  // wrong as well.
  const auto script =
      dir.write("opener.sh", fmt::format("#!/bin/sh\n"
                                         "case $(readlink /proc/$$/fd/{0}) in socket:*) r=open ;; *) r=closed ;; esac\n"
                                         "if [ -L /proc/$$/fd/2 ]; then r=\"$r stderr\"; fi\n"
                                         "printf '%s' \"$r\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n",
                                         fd));
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_OK(open_system_browser_with(script.string(), "https://example.com/"));
  ASSERT_TRUE(
      testing::wait_until([&] { return std::filesystem::exists(script.string() + ".out"); }, "the opener's findings"));
  EXPECT_EQ(dir.read("opener.sh.out"), "closed stderr");
}

TEST(OpenSystemBrowser, AMissingOpenerIsAnIoError) {
  // The address is valid, so the failure comes from starting the program, and it must reach the
  // caller as a result rather than be lost in a child process.
  const auto result = open_system_browser_with("/nonexistent/xdg-open", "https://example.com/");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::IoError);
  EXPECT_TRUE(result.error().message.starts_with("Failed to launch default browser: ")) << result.error().message;
}

}  // namespace
}  // namespace mq::provider
