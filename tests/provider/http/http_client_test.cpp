/*
 * Checks the HTTP client against servers on the loopback interface, then checks how errors from
 * GitHub, Dropbox and Google Drive are turned into sentences for the user. In the first half a
 * test builds a client, sends a request and compares two sides: the response or error the caller
 * gets, and the request log the server kept. RawAnswerServer stands in where the answer has to be
 * malformed on the wire. In the second half errors are written by hand or drawn from fake stores
 * through the real store calls, then passed to in_plain_words with a set time. That half depends
 * on StoreErrorWords having switched the process to UTC, since the sentences contain times of day.
 */
#include "core/provider/http/http_client.h"

#include "core/model/cloud_manifest.h"
#include "core/provider/dropbox/client.h"
#include "core/provider/github/client.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/http/store_error_text.h"
#include "fakes/fake_dropbox.h"
#include "fakes/fake_github.h"
#include "fakes/fake_google_drive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/refused_port.h"
#include "support/result_assertions.h"
#include "support/waiting.h"

namespace mq::provider::http {
namespace {

using testing::LoopbackHttpServer;

// Answers "/status/{n}" with that status, "/size/{n}" with n bytes, and anything else with
// 200 and the request body echoed back.
void answer(const httplib::Request& request, httplib::Response& response) {
  // The number starts right after the prefix: "/status/" has 8 characters, so "/status/404" gives
  // "404", which becomes the status, the end of the marker header and the end of the body. A path
  // without a number makes std::stoi throw, so tests must pass digits here.
  if (request.path.starts_with("/status/")) {
    response.status = std::stoi(request.path.substr(8));
    response.set_header("X-Marker", "value " + request.path.substr(8));
    response.set_content("body of " + request.path.substr(8), "text/plain");
  } else if (request.path.starts_with("/size/")) {
    response.set_content(std::string(std::stoul(request.path.substr(6)), 'x'), "text/plain");
  } else {
    response.set_content(request.body, "application/octet-stream");
  }
}

// GoogleTest builds a new fixture object for each test, so server_ starts with an empty request
// log and its own base URL. Tests can therefore compare absolute request counts without regard to
// what ran before them.
class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackHttpServer server_{answer};

  [[nodiscard]] std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
};

// One row of the status table. The name becomes part of the test's name, so it may hold letters,
// digits and underscores only and must be unique within the table.
struct StatusCase {
  const char* name;
  int status;
  bool success;
};

class HttpClientStatusTest : public HttpClientTest, public ::testing::WithParamInterface<StatusCase> {};

// The rows sit on the borders that matter: 299 is the last status counted as success, and 599 is
// the highest one the client takes as an answer at all (600 is refused further down). 401, 409 and
// 500 show that a client or server error still arrives as a result.
constexpr StatusCase kStatusCases[] = {
    {"ok", 200, true},
    {"created", 201, true},
    {"edge_of_success", 299, true},
    {"unauthorized", 401, false},
    {"conflict", 409, false},
    {"server_error", 500, false},
    {"unknown", 599, false},
};

// An HTTP error status is not an error of send(): a 500 has to come back as a response with
// is_success() false, its body and headers intact. Callers depend on this to read the store's own
// explanation from the body.
TEST_P(HttpClientStatusTest, EveryStatusIsAnAnswerWithItsHeadersAndBody) {
  const auto& param = GetParam();
  const auto client = HttpClient::create();
  const auto response = ASSERT_OK(client->send({.url = url("/status/" + std::to_string(param.status))}));
  EXPECT_EQ(response.status, param.status);
  EXPECT_EQ(response.is_success(), param.success);
  EXPECT_EQ(response.body, "body of " + std::to_string(param.status));
  // With no body_error set, body_text() gives the body as it is; the cap test below covers the
  // other case, where both are empty.
  EXPECT_EQ(response.body_text(), response.body);
  EXPECT_FALSE(response.body_error.has_value());
  // Header names are looked up without regard to case.
  EXPECT_EQ(response.header("x-marker"), "value " + std::to_string(param.status));
  EXPECT_EQ(response.header("X-MARKER"), "value " + std::to_string(param.status));
  EXPECT_FALSE(response.header("X-Absent").has_value());
}

// The lambda replaces GoogleTest's running index with the row's name, so a failing row shows up
// as, for instance, ".../edge_of_success" and can be picked by a filter.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpClientStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One request shape and what the server must see of it. An absent body and a present one are told
// apart by the optional, because a POST without a body still has to announce length 0 while a GET
// announces none.
struct MethodCase {
  const char* name;
  Method method;
  std::optional<std::string> body;
  const char* expected_length;  // nullptr: no Content-Length header
};

// Whether a shared library of that name is mapped into this process.
bool library_mapped(std::string_view name) {
  // Linux lists each mapped file of the process in this file, so a substring match finds "libcurl"
  // in a path ending in "libcurl.so.4". If the file cannot be opened the loop body never runs and
  // the answer is false, which makes the last check of the caller below fail instead of passing by
  // accident.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Runs in a fresh process of this test alone, which nothing else made send a request: the
// client and the stores' settings (which build clients) load no HTTP library; the first request
// does. Returns instead of exiting, so that the server is gone before the child exits.
bool loads_libcurl_at_the_first_request_only() {
  // The check comes first because a library mapped at program start, through an ordinary link
  // dependency, would make the later checks meaningless.
  if (library_mapped("libcurl")) return false;
  const auto client = HttpClient::create();
  const auto github = GitHubClient::create();
  // Asked again after both clients exist and before anything is sent: this is the check that
  // building a client loads nothing.
  if (library_mapped("libcurl")) return false;
  LoopbackHttpServer server{answer};
  const auto answered = client->send({Method::Get, server.base_url() + "/status/204", {}, {}});
  // The request has to succeed as well; a library that was mapped but could not carry a request
  // would otherwise pass.
  return answered && answered->status == 204 && library_mapped("libcurl");
}

TEST(HttpClientDeathTest, LoadsTheHttpLibraryAtTheFirstRequestOnly) {
  // In the "threadsafe" style GoogleTest starts the test binary again for the child and runs just
  // this test in it. The default style forks the current process, which would inherit a libcurl
  // already loaded by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can report back through its exit code alone, so true becomes 0 and false becomes 1.
  // On a failure the code does not tell which of the checks in the helper failed.
  EXPECT_EXIT(std::exit(loads_libcurl_at_the_first_request_only() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpClientTest, SendsMethodBodyAndHeadersExactly) {
  // The length is given because the text contains a NUL: a plain C string would end after "a". The
  // count is a, NUL, b, CR, LF (5) plus the 7 characters of the JSON, so 12, which is also the
  // Content-Length expected for this row.
  const std::string binary("a\0b\r\n{\"k\":1}", 12);
  const MethodCase cases[] = {
      {"get", Method::Get, std::nullopt, nullptr},
      {"post_json", Method::Post, std::string(R"({"name":"x"})"), "12"},
      {"post_binary", Method::Post, binary, "12"},
      {"post_empty", Method::Post, std::nullopt, "0"},
      {"put", Method::Put, std::string("put body"), "8"},
      {"patch", Method::Patch, std::string(R"({"sha":"a","force":false})"), "25"},
      {"delete", Method::Delete, std::nullopt, nullptr},
  };
  // Both defaults are set so that the loop can see two outcomes: User-Agent is not named by any
  // request and must arrive unchanged, while Accept is named by each request and must give way.
  const auto client = HttpClient::create({.default_headers = {{"User-Agent", "Tester/1"}, {"Accept", "*/*"}}});
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Without this the log would grow from row to row and the size check of 1 below would fail at
    // the second row.
    server_.clear_requests();
    // The header is spelled "accept" in lower case while the default is "Accept", so the
    // replacement has to compare names without regard to case; an exact comparison would send
    // both.
    HttpRequest request{.method = row.method, .url = url("/echo?q=1"), .headers = {{"accept", "application/json"}}};
    request.body = row.body;
    if (row.body) request.headers.emplace_back("Content-Type", "application/json");
    const auto response = ASSERT_OK(client->send(request));
    EXPECT_EQ(response.status, 200);
    // The log is read after send() has returned, so the request is already recorded. Exactly one
    // entry also shows that the client did not repeat the request.
    const auto log = server_.requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& seen = log.front();
    EXPECT_EQ(seen.method, method_name(row.method));
    EXPECT_EQ(seen.target, "/echo?q=1");
    EXPECT_EQ(seen.body, row.body.value_or(""));
    EXPECT_EQ(response.body, row.body.value_or(""));
    EXPECT_EQ(seen.header("User-Agent"), "Tester/1");
    // The request's own Accept replaces the default one instead of joining it.
    EXPECT_EQ(seen.header("Accept"), "application/json");
    // libcurl can add "Expect: 100-continue" to a request with a body and then hold the body back
    // until the server reacts. The client must not let that header through.
    EXPECT_FALSE(seen.header("Expect").has_value());
    // Rows without a length are the GET and the DELETE, which have no body and must not announce
    // one. The POST without a body is different: it expects "0", so that the server knows that
    // nothing follows.
    if (row.expected_length != nullptr) {
      EXPECT_EQ(seen.header("Content-Length"), row.expected_length);
    } else {
      EXPECT_FALSE(seen.header("Content-Length").has_value());
    }
    // Only the caller's Content-Type is sent; none is made up for a bodiless POST.
    EXPECT_EQ(seen.header("Content-Type").has_value(), row.body.has_value());
    if (row.body) {
      EXPECT_EQ(seen.header("Content-Type"), "application/json");
    }
  }
}

// The cap is inclusive: 1000 bytes pass at a cap of 1000, and 1001 do not. An answer over it is
// still a successful send() with its status, but the body is empty rather than cut to 1000 bytes,
// so no caller can mistake a part for the whole; body_error holds the reason.
TEST_F(HttpClientTest, BodyOverTheCapIsNotReadButTheStatusStays) {
  const auto client = HttpClient::create({.max_response_body_bytes = 1000});
  const auto exact = ASSERT_OK(client->send({.url = url("/size/1000")}));
  EXPECT_EQ(exact.body.size(), 1000u);
  EXPECT_FALSE(exact.body_error.has_value());

  const auto over = ASSERT_OK(client->send({.url = url("/size/1001")}));
  EXPECT_EQ(over.status, 200);
  EXPECT_TRUE(over.body.empty());
  ASSERT_TRUE(over.body_error.has_value());
  EXPECT_EQ(*over.body_error, "Answer body exceeds 1000 bytes");
  EXPECT_EQ(over.body_text(), "");
}

TEST(HttpTimeOut, AnswerSlowerThanTheTotalTimeOutIsATransportFailure) {
  // The server answers only once the client has given up, so however slowly either side
  // runs, the answer can never beat the client's time-out.
  std::promise<void> gave_up;
  // The handler gets its own copy of a shared future, so it can wait on the signal without
  // touching the promise, which stays with the test's thread.
  const std::shared_future<void> client_gave_up = gave_up.get_future().share();
  LoopbackHttpServer server([client_gave_up](const httplib::Request&, httplib::Response& response) {
    (void)client_gave_up.wait_for(testing::failure_deadline());
    response.set_content("late", "text/plain");
  });
  // 200 ms covers the whole exchange. The server accepts the connection and reads the request at
  // once, so what runs out is the wait for the answer.
  const auto client = HttpClient::create({.total_timeout = std::chrono::milliseconds(200)});
  const auto result = client->send({.url = server.base_url() + "/late"});
  // Releases the handler. It stands before the first ASSERT, which may leave the test early;
  // otherwise the handler would go on waiting until the failure deadline.
  gave_up.set_value();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
  // The text comes from libcurl, so only the one word is looked for. The message is printed on
  // failure because its wording is the first thing to compare.
  EXPECT_NE(result.error().message.find("Timeout"), std::string::npos) << result.error().message;
  // The request reached the server: whatever it asked may have been done.
  EXPECT_TRUE(result.error().answer_lost);
}

// The counterpart of the time-out test: both give ProviderError, and answer_lost is what separates
// "may have been carried out" from "was never sent". A caller that must not do something twice
// needs that difference.
TEST_F(HttpClientTest, ClosedPortIsATransportFailure) {
  const auto client = HttpClient::create();
  // The object lives until the end of the test, beyond the send() that uses its port number.
  const testing::RefusedPort closed;
  const auto result = client->send({.url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/"});
  EXPECT_ERROR_CODE(result, ErrorCode::ProviderError);
  // Nothing was sent, so nothing can have been done.
  EXPECT_FALSE(result.error().answer_lost);
}

// A line break in a value would end the header and start another, so "Bearer abc\nX-Injected: 1"
// would reach the server as two headers. The client has to refuse such input before it sends
// anything, for a request's own headers and for its defaults alike.
TEST_F(HttpClientTest, HeaderWithControlCharacterSendsNothing) {
  struct Row {
    const char* name;
    std::string header_name;
    std::string value;
  };
  // The first four rows spoil the value, the last three the name. The NUL row passes its length of
  // 10 (8 characters up to "a", the NUL, and "b"), since a C string would lose the part that
  // matters.
  const Row rows[] = {
      {"line_feed_splits_headers", "Authorization", "Bearer abc\nX-Injected: 1"},
      {"carriage_return", "Authorization", "Bearer abc\r"},
      {"nul_byte", "Authorization", std::string("Bearer a\0b", 10)},
      {"delete_character", "X-Token", "abc\x7f"},
      {"blank_in_name", "X Token", "abc"},
      {"colon_in_name", "X:Token", "abc"},
      {"empty_name", "", "abc"},
  };
  // A bad default header is refused just the same.
  const auto client = HttpClient::create();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = client->send({.url = url("/echo"), .headers = {{row.header_name, row.value}}});
    EXPECT_ERROR_CODE(result, ErrorCode::ProviderError);
    // The refusal names at most the header, never its value.
    EXPECT_EQ(result.error().message.find("abc"), std::string::npos);
    // create() accepts the bad default and returns a client; the refusal comes with the first
    // send(). Code that builds a client from configured headers learns of a bad one only then.
    const auto with_default = HttpClient::create({.default_headers = {{row.header_name, row.value}}});
    EXPECT_ERROR_CODE(with_default->send({.url = url("/echo")}), ErrorCode::ProviderError);
  }
  // Covers both sends of all seven rows, so 14 refused requests left no trace at the server. The
  // next request is therefore the first and only one in the log.
  EXPECT_EQ(server_.request_count(), 0u);

  // A tab is allowed inside a value, and so is an empty value.
  EXPECT_OK(client->send({.url = url("/echo"), .headers = {{"X-Tabbed", "a\tb"}, {"X-Empty", ""}}}));
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.front().header("X-Tabbed"), "a\tb");
}

// libcurl drops a header line that has nothing but blanks after its colon, so such a request would
// go out without the header and without notice. The client refuses it instead. An empty value is
// another matter and is accepted in the test above.
TEST_F(HttpClientTest, HeaderValueOfOnlyBlanksIsRefusedAndSendsNothing) {
  const auto client = HttpClient::create();
  for (const std::string value : {" ", "\t", "  \t "}) {
    const auto result = client->send({.url = url("/echo"), .headers = {{"X-Blank", value}}});
    EXPECT_ERROR_CODE(result, ErrorCode::ProviderError);
    // The header's name is quoted so that the caller can find it; for a value made of blanks there
    // is nothing else to go by.
    EXPECT_EQ(result.error().message, "Request header 'X-Blank' has a value of only blanks");
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

// Answers one connection on loopback with the given bytes, whatever the request: for answers
// no well-behaved server library would write.
class RawAnswerServer {
 public:
  // Everything that serve() reads is set before the thread starts, so no lock is needed. The port
  // in the address stays 0, which lets the system choose a free one, and getsockname() then tells
  // which. A setup failure marks the test as failed without leaving the constructor, and the
  // thread is started in that case too, so the destructor can join it.
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "raw answer server could not listen";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. shutdown() wakes a thread still blocked in accept(), as happens when the
  // client never connected; without it join() would wait forever. The descriptor is closed after
  // the join, because its number could be given to another file while the thread still uses it.
  ~RawAnswerServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // Takes a single connection and returns, so one server object serves one request. A test with
  // several requests needs a new object for each.
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    // Reached when the destructor shuts the listener down before a client has connected.
    if (connection < 0) return;
    // Read the request up to its blank line, then answer and close.
    std::string request;
    char buffer[1024];
    // A request can arrive in several parts and the blank line can straddle two of them, so the
    // search runs over all that was collected, not over the last part. Reading up to the end of
    // the head matters: closing a socket with unread input makes the system reset the connection,
    // and the client could lose the answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      // The client closed the connection or reading failed. The answer is still attempted;
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a signal
      // that ends the process.
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    (void)!::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpAnswerHeaders, BareCarriageReturnInsideAFieldBecomesABlank) {
  // The lone CR after "first" is not a line end in HTTP. A reader that took it for one would see a
  // second header, X-Injected, that the service never sent as a field of its own.
  RawAnswerServer server(
      "HTTP/1.1 200 OK\r\nX-Split: first\rX-Injected: yes\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  const auto client = HttpClient::create();
  const HttpResponse response = ASSERT_OK(client->send({.url = server.url()}));
  EXPECT_EQ(response.status, 200);
  // One field, with the CR replaced by a blank: "first" and "X-Injected: yes" stay together as one
  // value, and the lookup of X-Injected finds nothing.
  EXPECT_EQ(response.header("X-Split"), "first X-Injected: yes");
  EXPECT_EQ(response.header("X-Injected"), std::nullopt);
  for (const auto& [name, value] : response.headers) {
    EXPECT_EQ(value.find('\r'), std::string::npos) << name;
  }
}

// Heads no service writes are refused as a failed request instead of passed on: a NUL or
// another control character in a value (a NUL cuts it short for a reader of C text), a name
// that is no token (behind a bare CR, or with a blank before the colon, it could be read as
// another header), a line without a colon, a status outside 100-599 (judged as none). libcurl
// refuses some of them itself, the client the others. A folded line continues its value.
TEST(HttpAnswerHeaders, AHeadThatDoesNotReadAsHttpIsRefused) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string head;
    std::optional<std::string> value;  // of X-Value, when the answer is taken
  };
  // The shared rest of each answer. Length 2 matches the body "ok", so a row is refused for its
  // spoiled head and not for a body that does not fit.
  const std::string end = "Content-Length: 2\r\nConnection: close\r\n\r\nok";
  // Literals with a NUL need the s suffix, which keeps their full length; as plain C strings they
  // would end at the NUL. In the \x01 row the text is split before "b" because a hex escape takes
  // in all hex digits that follow, so "\x01b" would be read as one character.
  const Case cases[] = {
      {"NUL in a value", "HTTP/1.1 200 OK\r\nX-Value: a\0b\r\n"s + end, std::nullopt},
      {"another control character in a value", "HTTP/1.1 200 OK\r\nX-Value: a\x01"s + "b\r\n" + end, std::nullopt},
      {"a name after a bare CR", "HTTP/1.1 200 OK\r\n\rX-Injected: yes\r\n" + end, std::nullopt},
      {"a blank before the colon", "HTTP/1.1 200 OK\r\nX-Value : yes\r\n" + end, std::nullopt},
      {"a line without a colon", "HTTP/1.1 200 OK\r\nNoColonHere\r\n" + end, std::nullopt},
      {"a folded line with NUL", "HTTP/1.1 200 OK\r\nX-Value: a\r\n \0\r\n"s + end, std::nullopt},
      {"a folded line with another control character", "HTTP/1.1 200 OK\r\nX-Value: a\r\n \x7f\r\n"s + end,
       std::nullopt},
      {"status 0", "HTTP/1.1 000 OK\r\n" + end, std::nullopt},
      {"status 11", "HTTP/1.1 011 OK\r\n" + end, std::nullopt},
      {"status 600", "HTTP/1.1 600 Odd\r\n" + end, std::nullopt},
      {"a folded line continues the value", "HTTP/1.1 200 OK\r\nX-Value: a\r\n \t b\r\n" + end, "a b"},
      {"a tab inside a value", "HTTP/1.1 200 OK\r\nX-Value: a\tb\r\n" + end, "a\tb"},
  };
  const auto client = HttpClient::create();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new server for each row, since it answers one connection only. The client is shared, so a
    // refused answer must also not spoil the requests after it.
    RawAnswerServer server(row.head);
    const auto result = client->send({.url = server.url()});
    if (row.value) {
      ASSERT_OK(result);
      EXPECT_EQ(result->status, 200);
      EXPECT_EQ(result->body, "ok");
      // For the folded row the value is "a b": the line break and the blanks and tab that open the
      // next line shrink to one blank. A tab within a line, as in the last row, is kept.
      EXPECT_EQ(result->header("X-Value"), *row.value);
    } else {
      // The streamed status is evaluated only if the assertion fails, and in that case the result
      // does hold a response, so reading it is valid.
      ASSERT_FALSE(result.has_value()) << result->status;
      EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
      // The request reached the service, which answered in a form that cannot be judged:
      // whatever it asked may have been done.
      EXPECT_TRUE(result.error().answer_lost) << result.error().message;
    }
  }
}

TEST(HttpUrlCheck, PlainHttpOnlyForLoopbackHosts) {
  struct Row {
    const char* url;
    bool accepted;
  };
  const Row rows[] = {
      {"https://api.github.com/user", true},
      {"https://example.com:8443/x?y=1", true},
      {"http://127.0.0.1:8080/user", true},
      {"http://127.200.3.4/", true},
      {"http://localhost:1234/", true},
      {"http://LOCALHOST/", true},
      {"http://[::1]:9000/a", true},
      {"http://api.github.com/user", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:8.8.8.8]/", false},
      {"ftp://127.0.0.1/file", false},
      {"file:///etc/passwd", false},
      {"https://exa mple.com/", false},
      {"https://example.com/\r\nHost: x", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    // Called directly, without a client, so the hosts in the table are never contacted.
    const auto result = check_url(row.url);
    EXPECT_EQ(result.has_value(), row.accepted);
  }
}

TEST(HttpUrlCheck, LoopbackHosts) {
  // The IPv6 address is accepted with and without brackets, because a URL writes it as "[::1]"
  // while other sources give the bare form.
  for (const std::string_view host : {"localhost", "127.0.0.1", "127.255.255.254", "::1", "[::1]", "LocalHost"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const std::string_view host : {"", "126.0.0.1", "0.0.0.0", "::", "[::2]", "example.com", "127.0.0.1.nip.io"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(HttpUrlCheck, RefusedHttpSendsNothingAndNamesNoUrl) {
  // No server listens there: the refusal has to come before any connection attempt.
  const auto client = HttpClient::create({.connect_timeout = std::chrono::milliseconds(100)});
  // The name ends in .invalid, which is reserved and never resolves, so a client that tried to
  // connect would report a different error. The expected text gives the rule and the remedy and
  // leaves out the URL, whose query carries a token.
  const auto result = client->send({.url = "http://example.invalid/path?access_token=secret"});
  EXPECT_ERROR(result, ErrorCode::ProviderError, "Plain http is only allowed for loopback hosts; use https");
}

TEST(HttpTls, CertificateTheSystemDoesNotTrustIsRefused) {
  LoopbackHttpServer server(answer, LoopbackHttpServer::Transport::SelfSignedTls);
  const auto client = HttpClient::create();
  const auto result = client->send({.url = server.base_url() + "/echo"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
  EXPECT_NE(result.error().message.find("certificate"), std::string::npos) << result.error().message;
  // The TLS handshake fails before any HTTP is written, so the server has no request to count.
  // Headers with a sign-in would not have left the client either.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpTls, TrustAnchorsReplaceTheSystemStore) {
  // Two servers, each with an authority of its own. The second never gets a request; it only
  // supplies an anchor that is valid in form but belongs to someone else.
  LoopbackHttpServer server(answer, LoopbackHttpServer::Transport::TestCaTls);
  LoopbackHttpServer other(answer, LoopbackHttpServer::Transport::TestCaTls);
  const auto trusting = HttpClient::create({.trust_anchors_pem = server.trust_anchor_pem()});
  const auto response = ASSERT_OK(trusting->send({.url = server.base_url() + "/echo"}));
  EXPECT_EQ(response.status, 200);
  // The system store knows no test authority, and one authority vouches for no other's server.
  for (const auto& client :
       {HttpClient::create(), HttpClient::create({.trust_anchors_pem = other.trust_anchor_pem()})}) {
    const auto refused = client->send({.url = server.base_url() + "/echo"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("certificate"), std::string::npos) << refused.error().message;
  }
  // The one request is that of the trusting client. Both refused clients failed during the
  // handshake and add nothing.
  EXPECT_EQ(server.request_count(), 1u);
}

// Checks the callback's three promises: the pieces add up to the body, the announced length is the
// Content-Length, and the body still ends up in the response. Watching progress does not take the
// body away, unlike body_sink in the next test.
TEST_F(HttpClientTest, PiecesOfASuccessfulBodyAreReportedAsTheyArrive) {
  const auto client = HttpClient::create();
  size_t received = 0;
  int pieces = 0;
  std::optional<uint64_t> announced;
  HttpRequest request{.url = url("/size/300000")};
  request.on_body_piece = [&](size_t piece_bytes, std::optional<uint64_t> announced_length) {
    received += piece_bytes;
    announced = announced_length;
    ++pieces;
  };
  const auto response = ASSERT_OK(client->send(request));
  EXPECT_EQ(response.body.size(), 300000u);
  EXPECT_EQ(received, 300000u);
  EXPECT_EQ(announced, 300000u);
  // libcurl hands over at most 16 KiB at a time by default, far less than 300000 bytes, so a
  // single call would mean that progress was reported once at the end.
  EXPECT_GT(pieces, 1);

  // The body of an error answer is no progress of anything.
  pieces = 0;
  request.url = url("/status/404");
  // The same request object is sent again with its callback still set, so it is the 404 that keeps
  // the callback silent. Otherwise a progress display would count the bytes of an error text.
  EXPECT_EQ(ASSERT_OK(client->send(request)).status, 404);
  EXPECT_EQ(pieces, 0);
}

TEST_F(HttpClientTest, ABodySinkGetsASuccessfulBodyInsteadOfTheAnswer) {
  // The cap lies above the 300000 bytes of the good case and one byte below the 400001 of the last
  // case. It holds with a sink as well, although the client then stores nothing itself.
  const auto client = HttpClient::create({.max_response_body_bytes = 400000});
  std::string sunk;
  bool accept = true;
  HttpRequest request{.url = url("/size/300000")};
  // The return value tells the client whether to go on. The lambda holds accept by reference, so
  // the cases below change the sink's answer without building a new request.
  request.body_sink = [&](std::string_view piece) {
    sunk += piece;
    return accept;
  };
  const auto whole = ASSERT_OK(client->send(request));
  EXPECT_EQ(sunk, std::string(300000, 'x'));
  EXPECT_TRUE(whole.body.empty());
  EXPECT_FALSE(whole.body_error.has_value());

  // An error answer's body is no content of what was asked for: it stays in the answer.
  sunk.clear();
  request.url = url("/status/500");
  const auto error_answer = ASSERT_OK(client->send(request));
  EXPECT_EQ(error_answer.body, "body of 500");
  EXPECT_TRUE(sunk.empty());

  struct Case {
    std::string what;
    std::string path;
    bool accept;
    std::string body_error;
  };
  // Both ways to stop leave send() successful with status 200 and put the reason in body_error. A
  // caller with a sink must check body_error before it uses what was stored, because pieces handed
  // over before the stop stay there.
  const std::vector<Case> cases = {
      {"the sink refuses", "/size/300000", false, "The answer body could not be stored"},
      {"over the cap, counted across pieces", "/size/400001", true, "Answer body exceeds 400000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    accept = c.accept;
    request.url = url(c.path);
    const auto stopped = ASSERT_OK(client->send(request));
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body_error, c.body_error);
  }
}

TEST_F(HttpClientTest, RequestsShareOneKeptOpenConnectionAcrossThreads) {
  const auto client = HttpClient::create();
  ASSERT_OK(client->send({.url = url("/echo")}));
  ASSERT_OK(client->send({.url = url("/echo")}));
  const auto first_two = server_.requests();
  ASSERT_EQ(first_two.size(), 2u);
  // Equal client ports on the server's side mean the same TCP connection, so the second request
  // needed no new one. A new connection would normally get another port.
  EXPECT_EQ(first_two[0].remote_port, first_two[1].remote_port);

  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  // One client is used by four threads at once, five requests each, 20 in all. This part checks
  // that answers arrive and are not mixed up; it does not look at the ports.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const auto response = client->send({.method = Method::Post, .url = url("/echo"), .body = "x"});
        // Counted here and judged after the join, where all threads have finished. A failed send()
        // makes the total fall short of 20.
        if (response && response->body == "x") ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 20);
}

// The phrase goes into error messages, so a status without a standard phrase, such as 299 or 599,
// still has to give text with its number rather than an empty string.
TEST(HttpStatusText, StandardPhraseOrUnknown) {
  struct Row {
    int status;
    const char* text;
  };
  const Row rows[] = {{200, "200 OK"},
                      {201, "201 Created"},
                      {401, "401 Unauthorized"},
                      {403, "403 Forbidden"},
                      {404, "404 Not Found"},
                      {409, "409 Conflict"},
                      {422, "422 Unprocessable Entity"},
                      {500, "500 Internal Server Error"},
                      {599, "599 <unknown status code>"},
                      {299, "299 <unknown status code>"}};
  for (const auto& row : rows) EXPECT_EQ(status_with_reason(row.status), row.text);
}

}  // namespace
}  // namespace mq::provider::http

// A store's errors in the user's words, with the limit's end GitHub's headers give.
namespace mq::provider {
namespace {

// Times of day are this machine's; the cases read them in UTC.
class StoreErrorWords : public ::testing::Test {
 protected:
  // The old zone is copied into a string before setenv(), since the pointer from getenv() may stop
  // being valid once the environment changes. tzset() makes the C library take up the new value.
  // Both act on the whole process, which is why TearDown() has to undo them.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    if (zone != nullptr) saved_zone_ = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // absent is removed again instead of being set to an empty text.
  void TearDown() override {
    if (saved_zone_) {
      ::setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // 2026-01-01T19:00:00Z.
  static util::Timestamp seven_pm() { return util::Timestamp{} + std::chrono::seconds(1767294000); }

  std::optional<std::string> saved_zone_;
};

TEST_F(StoreErrorWords, EachStoreErrorBecomesOneSentenceAndKeepsItsRawText) {
  struct Case {
    AppError raw;
    std::string sentence;
  };
  const std::string github_limit = R"({"message":"API rate limit exceeded for user ID 1.","request_id":"C0DE:1234"})";
  // The error's message supplies the store and the status, its details the end of the limit. With
  // the time at 1767294000, a reset at 1767296520 is 2520 seconds or 42 minutes later, so 19:42;
  // "retry-after: 300" gives 19:05. Status alone does not decide: a 403 with the rate limit text
  // is a limit and one with "nope" a refusal, just as a 400 with "too_many_write_operations" is a
  // limit and one with "path/malformed" is not.
  const std::vector<Case> cases = {
      {AppError(ErrorCode::ProviderError, "GitHub API returned error HTTP 403 Forbidden: " + github_limit,
                "x-ratelimit-reset: 1767296520"),
       "GitHub is limiting requests until 19:42; nothing was lost, and syncing works again from then."},
      {AppError(ErrorCode::ProviderError, "Dropbox API error (HTTP 429): {\"error_summary\":\"too_many_requests/\"}",
                "retry-after: 300"),
       "Dropbox is limiting requests until 19:05; nothing was lost, and syncing works again from then."},
      {AppError(ErrorCode::ProviderError,
                "Dropbox API error (HTTP 400): {\"error_summary\":\"too_many_write_operations/..\"}"),
       "Dropbox is limiting requests for now; nothing was lost, and syncing works again in a few minutes."},
      {AppError(ErrorCode::ProviderError, "Google Drive API error (HTTP 429): {\"error\":{\"code\":429}}"),
       "Google Drive is limiting requests for now; nothing was lost, and syncing works again in a few minutes."},
      {AppError(ErrorCode::ProviderError,
                "GitHub API returned error HTTP 500 Internal Server Error: "
                "{\"message\":\"Server Error\"}"),
       "GitHub had a problem of its own (error 500); nothing was lost, and the next sync tries again."},
      {AppError(ErrorCode::ProviderError, "Dropbox download_file failed (HTTP 503): upstream"),
       "Dropbox had a problem of its own (error 503); nothing was lost, and the next sync tries again."},
      {AppError(ErrorCode::ProviderError, "Failed to reach GitHub API: Couldn't connect to server"),
       "GitHub could not be reached; nothing was lost, and the next sync tries again."},
      {AppError(ErrorCode::ProviderError, "Google Drive API error (HTTP 401): {\"error\":\"invalid_token\"}"),
       "Google Drive no longer accepts this sign-in; nothing was lost. Sign in again under Storage."},
      {AppError(ErrorCode::ProviderError, "GitHub API returned error HTTP 403 Forbidden: {\"message\":\"nope\"}"),
       "GitHub refused access; nothing was lost. Check that the account may write to the chosen repository or "
       "folder."},
      {AppError(ErrorCode::ProviderError, "Dropbox API error (HTTP 400): {\"error_summary\":\"path/malformed\"}"),
       "Dropbox turned the request down (error 400); nothing was lost. The diagnostics log has the details."},
  };
  for (const auto& [raw, sentence] : cases) {
    SCOPED_TRACE(raw.message);
    // The present time is passed in, so the expected clock times do not depend on when the test
    // runs.
    const AppError plain = in_plain_words(raw, seven_pm());
    EXPECT_EQ(plain.code, raw.code);
    EXPECT_EQ(plain.message, sentence);
    ASSERT_TRUE(plain.details.has_value());
    // Nothing of the raw error may be lost, as the details are what a diagnosis has to work with:
    // the raw message comes first and the raw details, if there were some, come last.
    EXPECT_TRUE(plain.details->starts_with(raw.message)) << *plain.details;
    if (raw.details) {
      EXPECT_TRUE(plain.details->ends_with(*raw.details)) << *plain.details;
    }
  }
}

// A 2xx answer whose body is not the record asked for: what reached the app is not the store's
// fault to name, and the manifest is not damaged by it.
TEST_F(StoreErrorWords, AnAnswerThatDoesNotReadIsNamedAsSuchAndIsNoDamagedManifest) {
  // The store's name is taken from the message. The last row says only "Git tree response", so the
  // sentence falls back to "The storage service". That row also has another error code than the
  // rest, so the code alone does not mark an unreadable answer.
  const std::pair<AppError, std::string> cases[] = {
      {AppError(ErrorCode::SerializationError,
                "Failed to deserialize Google Drive response: expected value at line 1 column 1. Body: <html>"),
       "Google Drive"},
      {AppError(ErrorCode::SerializationError,
                "Failed to deserialize Dropbox response: EOF while parsing an object. Body: {\"name\""),
       "Dropbox"},
      {AppError(ErrorCode::SerializationError, "Failed to parse Dropbox folder listing: missing field `entries`"),
       "Dropbox"},
      {AppError(ErrorCode::ProviderError,
                "Failed to parse Git tree response: error decoding response body: expected value at line 1 column 1"),
       "The storage service"},
  };
  for (const auto& [raw, store] : cases) {
    SCOPED_TRACE(raw.message);
    // Three of these errors share SerializationError with the damaged manifest at the end of this
    // test, so the check has to look beyond the code. Taking a garbled answer for a damaged
    // manifest would blame the user's stored data for a failed transfer.
    EXPECT_FALSE(model::is_damaged_manifest_error(raw));
    const AppError plain = in_plain_words(raw, seven_pm());
    EXPECT_EQ(
        plain.message,
        store + " answered with something this app cannot read; nothing was lost, and the next sync tries again.");
    EXPECT_EQ(plain.details, raw.message);
  }
  // The manifest's own text is what a damaged manifest is.
  EXPECT_TRUE(model::is_damaged_manifest_error(AppError::from_json_error("EOF while parsing a list")));
  EXPECT_TRUE(model::is_damaged_manifest_error(
      AppError(ErrorCode::SerializationError, "Invalid UTF-8 in remote manifest.json: invalid utf-8 sequence")));
}

TEST_F(StoreErrorWords, ErrorsThatAreNotAStoresAnswerPassUnchanged) {
  // Neither the code nor the text is enough by itself: the authentication error is a ProviderError
  // that names GitHub but quotes no HTTP status, and the IoError contains "HTTP 500" but does not
  // come from a store. Both must come back equal to what went in, details included.
  for (const AppError& error : {
           AppError(ErrorCode::NotFound, "GitHub repository 'octo/missing' not found or insufficient access"),
           AppError(ErrorCode::ValidationError, "Invalid GitHub owner or repository name"),
           AppError(ErrorCode::ProviderError, "GitHub authentication failed: invalid or expired token"),
           AppError(ErrorCode::IoError, "HTTP 500 in a file name is no store answer"),
       }) {
    EXPECT_EQ(in_plain_words(error, seven_pm()), error);
  }
}

// The reset time comes from the answer's headers, as GitHub sends them with a refused request.
TEST_F(StoreErrorWords, GitHubsRateLimitAnswerKeepsItsResetForTheSentence) {
  testing::FakeGitHub fake;
  fake.add_repository("octo", "context");
  // No requests remain out of 5000, and the reset lies 42 minutes after seven_pm(). Below, the
  // same reset is used with 4000 remaining, so the remaining count is the only rate limit figure
  // that differs.
  fake.set_rate_limit(5000, 0, 1767296520);
  fake.inject({.method = "GET",
               .path_prefix = "/user",
               .status = 403,
               .body = R"({"message":"API rate limit exceeded for user ID 1.","documentation_url":"https://docs"})"});
  GitHubClient client;
  // Both bases point at the fake, so no request of this client goes to the real service.
  client.api_base = fake.base_url();
  client.web_base = fake.base_url();
  const auto refused = github::get_github_user(client, testing::FakeGitHub::kToken);
  ASSERT_FALSE(refused.has_value());
  // The note is stored as a header name and its raw value, the same form the handwritten cases
  // above pass to in_plain_words. A change of this form has to be made on both sides, or the
  // sentence loses its time.
  EXPECT_EQ(refused.error().details, "x-ratelimit-reset: 1767296520");
  const AppError plain = in_plain_words(refused.error(), seven_pm());
  EXPECT_EQ(plain.message,
            "GitHub is limiting requests until 19:42; nothing was lost, and syncing works again from then.");
  EXPECT_NE(plain.details->find("API rate limit exceeded"), std::string::npos);

  // A refusal that is no limit (requests remain) keeps no note.
  fake.set_rate_limit(5000, 4000, 1767296520);
  // Also a 403, so the status cannot be what decides whether the reset is kept. Noting it here
  // would tell the user to wait for a limit that was never reached.
  fake.inject({.method = "GET", .path_prefix = "/user", .status = 403, .body = R"({"message":"Forbidden"})"});
  EXPECT_EQ(github::get_github_user(client, testing::FakeGitHub::kToken).error().details, std::nullopt);
}

// Dropbox names its wait in the Retry-After header and again in its 429 body; either is enough
// for the sentence to say until when. Requests of both kinds (those that honour the wait while
// repeating and those that do not) keep it.
TEST_F(StoreErrorWords, DropboxsRateLimitAnswerKeepsItsWaitForTheSentence) {
  using Answer = testing::FakeDropbox::Answer;
  struct Case {
    const char* name;
    Answer answer;
    std::string details;
    std::string until;
  };
  const std::string body_only =
      R"({"error":{"reason":{".tag":"too_many_requests"},"retry_after":120},"error_summary":"too_many_requests/.."})";
  // Each row reaches the details by another path: 300 seconds give 19:05, 120 seconds read from
  // the body give 19:02, and the HTTP date gives 19:42 without adding anything to the present
  // time. The date is kept as written and read when the sentence is made.
  const std::vector<Case> cases = {
      {"header and body", testing::FakeDropbox::rate_limited(300), "retry-after: 300", "19:05"},
      {"body alone", Answer{429, body_only, {}}, "retry-after: 120", "19:02"},
      {"an HTTP date", Answer{429, "too_many_requests", {{"Retry-After", "Thu, 01 Jan 2026 19:42:00 GMT"}}},
       "retry-after: Thu, 01 Jan 2026 19:42:00 GMT", "19:42"},
  };
  for (const auto& [name, answer, details, until] : cases) {
    SCOPED_TRACE(name);
    testing::FakeDropbox fake;
    fake.accept_token("dbx-token");
    auto config = fake.config();
    // Without repeats the first 429 is final, so one scripted answer for each path is enough and
    // the test does not sit through a wait of 300 seconds.
    config.max_retries = 0;
    fake.script("/2/files/list_folder", answer);
    fake.script("/2/files/upload", answer);
    const auto listed = dropbox::dropbox_list_files(config, "dbx-token", "/projects/p");
    const auto uploaded = dropbox::dropbox_upload_file(config, "dbx-token", "/projects/p/a.md", "x",
                                                       dropbox::DropboxWriteMode::overwrite());
    // Both calls must fail with the same note, so a listing and an upload lead to the same
    // sentence.
    for (const AppError& error : {listed.error(), uploaded.error()}) {
      EXPECT_EQ(error.details, details);
      EXPECT_EQ(
          in_plain_words(error, seven_pm()).message,
          "Dropbox is limiting requests until " + until + "; nothing was lost, and syncing works again from then.");
    }
  }

  // A 429 whose body is no RateLimitError and that has no header names no time.
  testing::FakeDropbox fake;
  fake.accept_token("dbx-token");
  auto config = fake.config();
  config.max_retries = 0;
  // "soon" stands where a number of seconds belongs. It must be dropped and not quoted, so the
  // details stay empty and the sentence speaks of a few minutes.
  fake.script("/2/files/list_folder", Answer{429, R"({"error":{"retry_after":"soon"}})", {}});
  const auto listed = dropbox::dropbox_list_files(config, "dbx-token", "/projects/p");
  EXPECT_EQ(listed.error().details, std::nullopt);
  EXPECT_EQ(in_plain_words(listed.error(), seven_pm()).message,
            "Dropbox is limiting requests for now; nothing was lost, and syncing works again in a few minutes.");
}

TEST_F(StoreErrorWords, GoogleDrivesRateLimitAnswerKeepsItsRetryAfterForTheSentence) {
  testing::FakeGoogleDrive drive;
  drive.accept_token("tok-1");
  GoogleDriveConfig config;
  config.api_base_url = drive.base_url();
  config.oauth_base_url = drive.base_url();
  // One repeat means two answers for a call that is limited twice, which is why two are scripted
  // each time. The pause is replaced by a function that returns at once, so the waits the answers
  // ask for take no time.
  config.max_retries = 1;
  config.pause = [](std::chrono::milliseconds) {};
  struct Case {
    std::string retry_after;
    std::string until;
  };
  // 600 seconds after 19:00 is 19:10. The first answer's wait of 1 second would give 19:00, so the
  // expected times also show which of the two answers was used.
  for (const auto& [retry_after, until] : {Case{"600", "19:10"}, Case{"Thu, 01 Jan 2026 19:42:00 GMT", "19:42"}}) {
    SCOPED_TRACE(retry_after);
    // The wait of the last answer is the one the sentence names.
    drive.script_answers(
        "GET", "/drive/v3/about",
        {testing::FakeGoogleDrive::rate_limited("1"), testing::FakeGoogleDrive::rate_limited(retry_after)});
    const auto about = google_drive::get_drive_about(config, "tok-1");
    ASSERT_FALSE(about.has_value());
    EXPECT_EQ(about.error().details, "retry-after: " + retry_after);
    const AppError plain = in_plain_words(about.error(), seven_pm());
    EXPECT_EQ(plain.message, "Google Drive is limiting requests until " + until +
                                 "; nothing was lost, and syncing works again from then.");
    // The body with Google's own reason has to survive in the details, although the sentence does
    // not show it.
    EXPECT_NE(plain.details->find("rateLimitExceeded"), std::string::npos);
  }

  // A 403 "userRateLimitExceeded" is a limit too; a Retry-After that is neither form is dropped.
  drive.script_answers(
      "GET", "/drive/v3/about",
      {{403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}],"code":403})", {}},
       {403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}],"code":403})", {{"Retry-After", "tomorrow"}}}});
  const auto about = google_drive::get_drive_about(config, "tok-1");
  // Neither answer gives a usable wait: the first has no Retry-After, and "tomorrow" is neither a
  // number of seconds nor an HTTP date. The sentence still speaks of a limit, which it can only
  // know from the reason in the body.
  EXPECT_EQ(about.error().details, std::nullopt);
  EXPECT_EQ(in_plain_words(about.error(), seven_pm()).message,
            "Google Drive is limiting requests for now; nothing was lost, and syncing works again in a few minutes.");
}

// A limit whose end has passed (a clock ahead of the service's) names no time that is gone.
TEST_F(StoreErrorWords, ALimitAlreadyOverNamesNoTime) {
  // 1767290000 is 4000 seconds before seven_pm(), so the reset was at 17:53. Naming it would tell
  // the user to wait until a time in the past; the sentence falls back to the wording used when no
  // time is known.
  const AppError passed(ErrorCode::ProviderError, "GitHub API returned error HTTP 403 Forbidden: limit",
                        "x-ratelimit-reset: 1767290000");
  EXPECT_EQ(in_plain_words(passed, seven_pm()).message,
            "GitHub is limiting requests for now; nothing was lost, and syncing works again in a few minutes.");
}

}  // namespace
}  // namespace mq::provider
