#include "core/provider/http/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <expected>
#include <mutex>
#include <utility>

#include "core/provider/http/curl_library.h"
#include "core/util/unicode.h"

namespace mq::provider::http {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

AppError transport_error(std::string message) {
  return AppError(ErrorCode::ProviderError, std::move(message));
}

// Whether libcurl is there (opened and set up on the first call); every handle comes after it.
bool curl_library_ready() {
  return curl_library() != nullptr;
}

// libcurl's functions, once curl_library_ready() said it is there.
const CurlLibrary& lib() {
  return *curl_library();
}

struct EasyHandle {
  CURL* handle = lib().easy_init();
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (handle != nullptr) lib().easy_cleanup(handle);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(HeaderList&& other) noexcept : list(std::exchange(other.list, nullptr)) {}
  HeaderList& operator=(HeaderList&&) = delete;
  ~HeaderList() { lib().slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = lib().slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

struct UrlHandle {
  CURLU* handle = lib().url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() {
    if (handle != nullptr) lib().url_cleanup(handle);
  }
};

// What the callbacks collect while one request runs.
struct Exchange {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  size_t body_cap = 0;
  size_t header_cap = 0;
  size_t header_bytes = 0;
  bool headers_complete = false;
  bool body_too_large = false;
  bool sink_refused = false;
  bool headers_too_large = false;
  // What made the answer's head unreadable; the transfer is stopped at it.
  std::optional<std::string> malformed;
  size_t body_bytes = 0;
  Headers headers;
  std::string body;
};

// One header line of an answer as a name and a value, or why it is no header line. The name
// must be a token: a line without a colon or one whose name holds a bare CR or a blank is not
// a field whose name a reader can trust. A bare
// CR inside a value is not a line ending; it is replaced by a blank (RFC 9112, section 2.2), so
// no later reader can take what follows it as a header of its own. Any other control character
// but tab (a NUL cuts the value short for whoever reads it as C text) makes the answer malformed.
std::expected<std::string, std::string> read_value(std::string_view name, std::string_view raw) {
  std::string value = util::trim_white_space(raw);
  std::ranges::replace(value, '\r', ' ');
  const bool clean = std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return is_control(byte) && byte != '\t';
  });
  if (!clean) return std::unexpected(fmt::format("a control character in the value of header '{}'", name));
  return value;
}

std::expected<std::pair<std::string, std::string>, std::string> read_field(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::unexpected("a header line without a colon");
  const std::string_view name = line.substr(0, colon);
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
    return std::unexpected("a header name that is not an HTTP token");
  }
  auto value = read_value(name, line.substr(colon + 1));
  if (!value) return std::unexpected(std::move(value.error()));
  return std::pair{std::string(name), std::move(*value)};
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  exchange.header_bytes += length;
  if (exchange.header_bytes > exchange.header_cap) {
    exchange.headers_too_large = true;
    return 0;
  }
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after "100 Continue" or similar): only the last block counts.
    exchange.headers.clear();
    exchange.headers_complete = false;
    return length;
  }
  if (line.empty()) {
    exchange.headers_complete = true;
    return length;
  }
  // A line folded onto the one before (obs-fold) continues that value after one blank.
  if (line.front() == ' ' || line.front() == '\t') {
    if (exchange.headers.empty()) {
      exchange.malformed = "a folded line without a header before it";
      return 0;
    }
    auto& [name, value] = exchange.headers.back();
    auto continued = read_value(name, line);
    if (!continued) {
      exchange.malformed = std::move(continued.error());
      return 0;
    }
    if (!continued->empty()) value += (value.empty() ? "" : " ") + *continued;
    return length;
  }
  auto field = read_field(line);
  if (!field) {
    exchange.malformed = std::move(field.error());
    return 0;
  }
  exchange.headers.push_back(std::move(*field));
  return length;
}

bool answered_success(const Exchange& exchange) {
  long status = 0;
  lib().easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

// Only a 2xx answer's body is progress of what was asked for; an error page is not.
void report_body_piece(const Exchange& exchange, size_t length) {
  if (!answered_success(exchange)) return;
  curl_off_t announced = -1;
  lib().easy_getinfo(exchange.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  exchange.request->on_body_piece(
      length, announced >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(announced)) : std::nullopt);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (exchange.body_bytes + length > exchange.body_cap) {
    exchange.body_too_large = true;
    return 0;
  }
  exchange.body_bytes += length;
  if (!exchange.request->body_sink) {
    exchange.body.append(data, length);
  } else if (answered_success(exchange)) {
    if (!exchange.request->body_sink(std::string_view(data, length))) {
      exchange.sink_refused = true;
      return 0;
    }
  } else if (exchange.body.size() < kMaxSunkErrorBodyBytes) {
    exchange.body.append(data, std::min(length, kMaxSunkErrorBodyBytes - exchange.body.size()));
  }
  if (exchange.request->on_body_piece) report_body_piece(exchange, length);
  return length;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& header) { return equals_ignoring_case(header.first, name); });
}

// A POST, PUT or PATCH without a body still says "Content-Length: 0".
bool sends_content_length(const HttpRequest& request) {
  return request.body || request.method == Method::Post || request.method == Method::Put ||
         request.method == Method::Patch;
}

// The request's own headers, then the defaults it does not override, then the lines that
// keep libcurl from adding headers nobody asked for.
Result<HeaderList> header_list(const HttpSettings& settings, const HttpRequest& request) {
  HeaderList list;
  Headers lines = request.headers;
  for (const auto& header : settings.default_headers) {
    if (!has_header(request.headers, header.first)) lines.push_back(header);
  }
  for (const auto& [name, value] : lines) {
    MQ_TRY_VOID(check_header(name, value));
    // "Name;" is libcurl's way of sending a header whose value is empty.
    const std::string line = value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
    if (!list.append(line)) return fail(transport_error("Out of memory building the request headers"));
  }
  if (!has_header(lines, "Expect") && !list.append("Expect:")) {
    return fail(transport_error("Out of memory building the request headers"));
  }
  if (sends_content_length(request) && !has_header(lines, "Content-Type") && !list.append("Content-Type:")) {
    return fail(transport_error("Out of memory building the request headers"));
  }
  return list;
}

void set_method(CURL* curl, const HttpRequest& request) {
  switch (request.method) {
    case Method::Get:
      lib().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      lib().easy_setopt(curl, CURLOPT_POST, 1L);
      break;
    case Method::Put:
    case Method::Patch:
    case Method::Delete:
      lib().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
      break;
  }
  if (sends_content_length(request)) {
    // The body is not copied: the request outlives the transfer.
    const char* data = request.body ? request.body->data() : "";
    const size_t size = request.body ? request.body->size() : 0;
    lib().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    lib().easy_setopt(curl, CURLOPT_POSTFIELDS, data);
  }
}

// Whether any of the request was handed to the connection: from then on the service may act on
// it, whatever happens to its answer. A name that did not resolve or a connection refused sends
// nothing.
bool went_out(CURL* curl) {
  long request_bytes = 0;
  curl_off_t body_bytes = 0;
  lib().easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes);
  lib().easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
  return request_bytes > 0 || body_bytes > 0;
}

std::string failure_text(CURLcode code, const char* error_buffer) {
  const std::string_view detail(error_buffer);
  if (detail.empty()) return lib().easy_strerror(code);
  return fmt::format("{}: {}", lib().easy_strerror(code), detail);
}

struct ReasonPhrase {
  int status;
  std::string_view phrase;
};

constexpr std::array kReasonPhrases = {
    ReasonPhrase{100, "Continue"},
    ReasonPhrase{101, "Switching Protocols"},
    ReasonPhrase{102, "Processing"},
    ReasonPhrase{200, "OK"},
    ReasonPhrase{201, "Created"},
    ReasonPhrase{202, "Accepted"},
    ReasonPhrase{203, "Non Authoritative Information"},
    ReasonPhrase{204, "No Content"},
    ReasonPhrase{205, "Reset Content"},
    ReasonPhrase{206, "Partial Content"},
    ReasonPhrase{207, "Multi-Status"},
    ReasonPhrase{208, "Already Reported"},
    ReasonPhrase{226, "IM Used"},
    ReasonPhrase{300, "Multiple Choices"},
    ReasonPhrase{301, "Moved Permanently"},
    ReasonPhrase{302, "Found"},
    ReasonPhrase{303, "See Other"},
    ReasonPhrase{304, "Not Modified"},
    ReasonPhrase{305, "Use Proxy"},
    ReasonPhrase{307, "Temporary Redirect"},
    ReasonPhrase{308, "Permanent Redirect"},
    ReasonPhrase{400, "Bad Request"},
    ReasonPhrase{401, "Unauthorized"},
    ReasonPhrase{402, "Payment Required"},
    ReasonPhrase{403, "Forbidden"},
    ReasonPhrase{404, "Not Found"},
    ReasonPhrase{405, "Method Not Allowed"},
    ReasonPhrase{406, "Not Acceptable"},
    ReasonPhrase{407, "Proxy Authentication Required"},
    ReasonPhrase{408, "Request Timeout"},
    ReasonPhrase{409, "Conflict"},
    ReasonPhrase{410, "Gone"},
    ReasonPhrase{411, "Length Required"},
    ReasonPhrase{412, "Precondition Failed"},
    ReasonPhrase{413, "Payload Too Large"},
    ReasonPhrase{414, "URI Too Long"},
    ReasonPhrase{415, "Unsupported Media Type"},
    ReasonPhrase{416, "Range Not Satisfiable"},
    ReasonPhrase{417, "Expectation Failed"},
    ReasonPhrase{418, "I'm a teapot"},
    ReasonPhrase{421, "Misdirected Request"},
    ReasonPhrase{422, "Unprocessable Entity"},
    ReasonPhrase{423, "Locked"},
    ReasonPhrase{424, "Failed Dependency"},
    ReasonPhrase{426, "Upgrade Required"},
    ReasonPhrase{428, "Precondition Required"},
    ReasonPhrase{429, "Too Many Requests"},
    ReasonPhrase{431, "Request Header Fields Too Large"},
    ReasonPhrase{451, "Unavailable For Legal Reasons"},
    ReasonPhrase{500, "Internal Server Error"},
    ReasonPhrase{501, "Not Implemented"},
    ReasonPhrase{502, "Bad Gateway"},
    ReasonPhrase{503, "Service Unavailable"},
    ReasonPhrase{504, "Gateway Timeout"},
    ReasonPhrase{505, "HTTP Version Not Supported"},
    ReasonPhrase{506, "Variant Also Negotiates"},
    ReasonPhrase{507, "Insufficient Storage"},
    ReasonPhrase{508, "Loop Detected"},
    ReasonPhrase{510, "Not Extended"},
    ReasonPhrase{511, "Network Authentication Required"},
};

}  // namespace

// One share handle and the locks libcurl asks for, one per kind of shared data.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() {
    handle = lib().share_init();
    if (handle == nullptr) return;
    lib().share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    lib().share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    lib().share_setopt(handle, CURLSHOPT_USERDATA, this);
    for (const auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      lib().share_setopt(handle, CURLSHOPT_SHARE, data);
    }
  }
  ~Share() {
    if (handle != nullptr) lib().share_cleanup(handle);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string HttpResponse::body_text() const {
  if (body_error) return {};
  return util::lossy_utf8(body);
}

std::string status_with_reason(int status) {
  const auto* found = std::ranges::find(kReasonPhrases, status, &ReasonPhrase::status);
  if (found == kReasonPhrases.end()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, found->phrase);
}

AppError answer_lost_error(std::string message) {
  AppError error = transport_error(std::move(message));
  error.answer_lost = true;
  return error;
}

bool is_loopback_host(std::string_view host) {
  if (equals_ignoring_case(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

VoidResult check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
    return fail(transport_error("Request header name is not a valid HTTP token"));
  }
  const bool clean = std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return is_control(byte) && byte != '\t';
  });
  if (!clean) {
    // The value may be a token: name the header, never show the value.
    return fail(transport_error(fmt::format("Request header '{}' contains a control character", name)));
  }
  // libcurl drops a header whose value is nothing but blanks without a word; an empty value is
  // sent on purpose ("Name;"), a blank one is a mistake somewhere upstream.
  if (!value.empty() && std::ranges::all_of(value, [](char c) { return c == ' ' || c == '\t'; })) {
    return fail(transport_error(fmt::format("Request header '{}' has a value of only blanks", name)));
  }
  return {};
}

VoidResult check_url(std::string_view url) {
  const bool clean =
      std::ranges::none_of(url, [](char c) { return c == ' ' || is_control(static_cast<unsigned char>(c)); });
  if (url.empty() || !clean)
    return fail(transport_error("Request URL is empty or contains a blank or control character"));
  if (!curl_library_ready()) return fail(transport_error("The HTTP library could not be initialised"));
  UrlHandle parsed;
  if (parsed.handle == nullptr) return fail(transport_error("Out of memory parsing the request URL"));
  if (lib().url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return fail(transport_error("Request URL is not a valid absolute URL"));
  }
  char* scheme = nullptr;
  char* host = nullptr;
  const bool parts_read = lib().url_get(parsed.handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                          lib().url_get(parsed.handle, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const std::string scheme_text = scheme != nullptr ? scheme : "";
  const std::string host_text = host != nullptr ? host : "";
  lib().free(scheme);
  lib().free(host);
  if (!parts_read || host_text.empty()) return fail(transport_error("Request URL has no host"));
  if (scheme_text == "https") return {};
  if (scheme_text == "http") {
    if (is_loopback_host(host_text)) return {};
    return fail(transport_error("Plain http is only allowed for loopback hosts; use https"));
  }
  return fail(transport_error(fmt::format("Unsupported URL scheme '{}'", scheme_text)));
}

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}

const HttpClient::Share* HttpClient::share() const {
  // Made with the first request: a client that sends none never opens libcurl.
  std::call_once(share_made_, [this] {
    if (curl_library_ready()) share_ = std::make_unique<Share>();
  });
  return share_.get();
}

HttpClient::~HttpClient() = default;

std::shared_ptr<const HttpClient> HttpClient::create(HttpSettings settings) {
  return std::shared_ptr<const HttpClient>(new HttpClient(std::move(settings)));
}

VoidResult HttpClient::check(const HttpRequest& request) const {
  MQ_TRY_VOID(check_url(request.url));
  MQ_TRY(header_list(settings_, request));
  return {};
}

bool is_time_out(const AppError& error) {
  // Without libcurl no request went out, so none ran out of time.
  return curl_library_ready() && error.message.starts_with(lib().easy_strerror(CURLE_OPERATION_TIMEDOUT));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  MQ_TRY_VOID(check_url(request.url));
  HeaderList headers = MQ_TRY(header_list(settings_, request));
  EasyHandle easy;
  if (easy.handle == nullptr) return fail(transport_error("The HTTP library could not create a request"));
  CURL* curl = easy.handle;

  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  Exchange exchange;
  exchange.curl = curl;
  exchange.request = &request;
  exchange.body_cap = settings_.max_response_body_bytes;
  exchange.header_cap = settings_.max_response_header_bytes;

  // Never verbose: the trace would print the Authorization header and form bodies.
  lib().easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  lib().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
  lib().easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  lib().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  lib().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.trust_anchors_pem.empty()) {
    curl_blob anchors{const_cast<char*>(settings_.trust_anchors_pem.data()), settings_.trust_anchors_pem.size(),
                      CURL_BLOB_COPY};
    lib().easy_setopt(curl, CURLOPT_CAINFO_BLOB, &anchors);
    lib().easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    lib().easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  lib().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  lib().easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  lib().easy_setopt(curl, CURLOPT_MAXCONNECTS, static_cast<long>(settings_.max_idle_connections));
  if (const Share* shared = share(); shared != nullptr && shared->handle != nullptr) {
    lib().easy_setopt(curl, CURLOPT_SHARE, shared->handle);
  }
  lib().easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  lib().easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  lib().easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  lib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  lib().easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  set_method(curl, request);

  const CURLcode code = lib().easy_perform(curl);
  long status = 0;
  lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

  // Once any of the request went out, an answer that never came, or came in a form that cannot
  // be judged, leaves the request in doubt: the service may have carried it out.
  const auto no_answer = [curl](std::string text) {
    AppError failure = transport_error(std::move(text));
    failure.answer_lost = went_out(curl);
    return failure;
  };
  if (exchange.headers_too_large) {
    return fail(no_answer(fmt::format("Answer headers exceed {} bytes", settings_.max_response_header_bytes)));
  }
  if (exchange.malformed) return fail(no_answer(fmt::format("Malformed HTTP answer: {}", *exchange.malformed)));
  const bool answered = status != 0 && exchange.headers_complete;
  if (code != CURLE_OK && !answered) return fail(no_answer(failure_text(code, error_buffer.data())));
  // Every status has three digits, the first of them 1 to 5; anything else is no answer a
  // caller can judge (a status 0 would pass for "no status", 11 for nothing at all).
  if (status < 100 || status > 599) {
    return fail(no_answer(fmt::format("Malformed HTTP answer: status {} is not an HTTP status", status)));
  }

  HttpResponse response;
  response.status = static_cast<int>(status);
  response.headers = std::move(exchange.headers);
  if (code == CURLE_OK) {
    response.body = std::move(exchange.body);
  } else if (exchange.body_too_large) {
    response.body_error = fmt::format("Answer body exceeds {} bytes", settings_.max_response_body_bytes);
  } else if (exchange.sink_refused) {
    response.body_error = std::string("The answer body could not be stored");
  } else {
    response.body_error = failure_text(code, error_buffer.data());
    response.body_cut_off = code != CURLE_OPERATION_TIMEDOUT;
  }
  return response;
}

}  // namespace mq::provider::http
