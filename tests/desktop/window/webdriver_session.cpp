#include "webdriver_session.h"

#include "core/util/base64.h"
#include "page_scripts.h"
#include "screenshot_sharpness.h"
#include "support/loopback_listeners.h"
#include "support/spawned_program.h"
#include "support/waiting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace mq::testing {
namespace {

using namespace std::chrono_literals;

// Whether a server could bind the loopback port now (a closed connection's TIME_WAIT does not
// keep it, as it does not keep the inspector's server, which reuses addresses).
bool loopback_port_free(int port) {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return false;
  const int reuse = 1;
  (void)::setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket_fd);
  return bound;
}

// The ports below the range the kernel hands out for a bind to port 0 and for outgoing
// connections (above it when it starts too low to leave room).
std::pair<int, int> ports_outside_the_ephemeral_range() {
  constexpr int kCandidates = 1024;
  int low = 32768;
  int high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low >> high;
  if (low > kCandidates + 1024) return {low - kCandidates, low - 1};
  return {high + 1, std::min(high + kCandidates, 65535)};
}

}  // namespace

// A loopback port for the application's inspector server that nothing else takes while the
// session lasts. The driver would choose one itself, by binding port 0 and letting it go before
// the application binds it; a fake server or a connection of a test running beside this one
// could take it in between, and the session then never started. A port outside the ephemeral
// range is never handed out that way, and a lock (an abstract socket named after the port, gone
// with the process that holds it) keeps a window test running beside this one off it.
class WebDriverSession::InspectorPort {
 public:
  InspectorPort() {
    const auto [first, last] = ports_outside_the_ephemeral_range();
    const int count = last - first + 1;
    // Tests started together begin their search at different ports.
    const int start = static_cast<int>(::getpid() % count);
    for (int step = 0; step < count; ++step) {
      const int port = first + (start + step) % count;
      if (lock(port) && loopback_port_free(port)) {
        port_ = port;
        return;
      }
      release();
    }
    throw std::runtime_error(fmt::format("no free loopback port in {}-{} for the inspector", first, last));
  }
  ~InspectorPort() { release(); }
  InspectorPort(const InspectorPort&) = delete;
  InspectorPort& operator=(const InspectorPort&) = delete;

  [[nodiscard]] int port() const { return port_; }

 private:
  bool lock(int port) {
    lock_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lock_fd_ < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL: a name in the abstract namespace, which leaves no file behind.
    const std::string name = fmt::format("marrowquill-window-test-inspector-port-{}", port);
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return ::bind(lock_fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  void release() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

  int lock_fd_ = -1;
  int port_ = 0;
};

// A process the session started in a process group of its own, stopped with all it started
// and reaped when dropped, also when the session's start fails part way: nothing it started
// stays behind holding the test's output open, or the application's single-instance name.
class WebDriverSession::OwnProcess {
 public:
  OwnProcess(std::vector<std::string> argv, const std::vector<std::string>& environment)
      : pid_(spawn_program(
            {.argv = std::move(argv), .environment = environment_with(environment), .own_process_group = true})) {}
  ~OwnProcess() {
    if (ending()) return;
    ::kill(-pid_, SIGTERM);
    if (!wait_until([&] { return ending().has_value(); }, "a stopped process's end")) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OwnProcess(const OwnProcess&) = delete;
  OwnProcess& operator=(const OwnProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // How the process ended, when it has.
  std::optional<std::string> ending() {
    if (!ended_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
      ended_ = WIFEXITED(status) ? fmt::format("exited with status {}", WEXITSTATUS(status))
                                 : fmt::format("was ended by signal {}", WTERMSIG(status));
    }
    return ended_;
  }

 private:
  pid_t pid_;
  std::optional<std::string> ended_;
};

WebDriverSession::WebDriverSession(const std::vector<std::string>& environment,
                                   const std::filesystem::path& exit_status_file) {
  inspector_ = std::make_unique<InspectorPort>();
  const std::string inspector_address = fmt::format("127.0.0.1:{}", inspector_->port());
  std::vector<std::string> app_environment = environment;
  app_environment.push_back("MQ_EXIT_STATUS_FILE=" + exit_status_file.string());
  app_environment.push_back("WEBKIT_INSPECTOR_SERVER=" + inspector_address);
  app_ = std::make_unique<OwnProcess>(
      std::vector<std::string>{MARROWQUILL_EXIT_RECORDER, MARROWQUILL_APP_PROGRAM, "--automation"}, app_environment);
  if (!wait_until([&] { return app_->ending() || anyone_listens_on(inspector_->port()); },
                  "the application's inspector server") ||
      app_->ending()) {
    throw std::runtime_error("the application " + app_->ending().value_or("did not listen") + " on " +
                             inspector_address);
  }
  // Port 0: the driver takes a free port itself, so no other program can take the port between
  // its being chosen and the driver's listening on it.
  driver_ = std::make_unique<OwnProcess>(
      std::vector<std::string>{"WebKitWebDriver", "--port=0", "--target=" + inspector_address}, environment);
  std::optional<int> port;
  const auto listening = wait_until([&] { return driver_->ending() || (port = listening_port(driver_->pid())); },
                                    "WebKitWebDriver's listening");
  if (const auto ending = driver_->ending()) throw std::runtime_error("WebKitWebDriver " + *ending + " at its start");
  if (!listening) throw std::runtime_error("WebKitWebDriver did not listen on a loopback port");
  client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
  // A command waits for the page at most the driver's own limits below, so the read limit is
  // longer still; like every wait here they only bound a failure.
  client_->set_read_timeout(scaled(120s));
  if (!wait_until([&] { return driver_->ending() || client_->Get("/status"); }, "WebKitWebDriver's status") ||
      driver_->ending()) {
    throw std::runtime_error("WebKitWebDriver did not answer on port " + std::to_string(*port));
  }
  // The driver drives the application it was pointed at, which is already running.
  const Json capabilities = {{"capabilities", {{"alwaysMatch", Json::object()}}}};
  const Json created = command("POST", "/session", capabilities);
  session_ = created.at("sessionId").get<std::string>();
  const auto page_limit = scaled(90s).count();
  command("POST", "/session/" + session_ + "/timeouts", {{"script", page_limit}, {"pageLoad", page_limit}});
}

WebDriverSession::~WebDriverSession() {
  try {
    end();
  } catch (...) {
  }
  // The driver first, so it does not see the application go; then the application, if it
  // still runs.
  client_.reset();
  driver_.reset();
  app_.reset();
}

Json WebDriverSession::command(const std::string& method, const std::string& path, const Json& body) {
  httplib::Result response = method == "GET"      ? client_->Get(path)
                             : method == "DELETE" ? client_->Delete(path)
                                                  : client_->Post(path, body.dump(), "application/json");
  if (!response) throw std::runtime_error("no answer from WebKitWebDriver to " + method + " " + path);
  const Json answer = Json::parse(response->body, nullptr, false);
  if (answer.is_discarded() || !answer.contains("value")) {
    throw std::runtime_error("unexpected answer to " + path + ": " + response->body);
  }
  if (response->status >= 400) throw std::runtime_error(path + " failed: " + answer.at("value").dump());
  return answer.at("value");
}

void WebDriverSession::open_page(const std::string& url) {
  command("POST", "/session/" + session_ + "/url", {{"url", url}});
}

void WebDriverSession::set_page_load_timeout(std::chrono::milliseconds timeout) {
  command("POST", "/session/" + session_ + "/timeouts", {{"pageLoad", timeout.count()}});
}

std::string WebDriverSession::title() {
  return command("GET", "/session/" + session_ + "/title").get<std::string>();
}

Json WebDriverSession::window_rect() {
  return command("GET", "/session/" + session_ + "/window/rect");
}

Json WebDriverSession::execute(const std::string& script, const Json& args) {
  return command("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

Json WebDriverSession::execute_async(const std::string& script, const Json& args) {
  return command("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

namespace {

// A view painted without compositing (a machine without a GPU) hands its picture over with its
// next paint, and a page at rest paints nothing: one corner pixel, all but transparent, is
// repainted until the picture has arrived.
constexpr const char* kRepaintWhileShotScript = R"js(
  const mark = document.createElement('div');
  mark.style.cssText = 'position: fixed; right: 0; bottom: 0; width: 1px; height: 1px; pointer-events: none; z-index: 2147483647';
  document.documentElement.appendChild(mark);
  let flip = false;
  const timer = setInterval(() => {
    flip = !flip;
    mark.style.background = flip ? 'rgba(0, 0, 0, 0.01)' : 'rgba(0, 0, 0, 0.02)';
  }, 50);
  window.__mqEndRepaint = () => { clearInterval(timer); mark.remove(); };
)js";
constexpr const char* kEndRepaintScript =
    "if (window.__mqEndRepaint) { window.__mqEndRepaint(); delete window.__mqEndRepaint; }";

}  // namespace

void WebDriverSession::save_screenshot(const std::filesystem::path& file, ShotCheck check) {
  bool repainting = false;
  bool checked = false;
  try {
    checked = check == ShotCheck::kUnblurred && !overlay_open();
    if (checked) {
      const auto filtered = filtered_elements();
      EXPECT_TRUE(filtered.empty()) << file.filename() << " with no overlay open, filters are left on "
                                    << ::testing::PrintToString(filtered);
    }
    execute(kRepaintWhileShotScript);
    repainting = true;
  } catch (const std::exception&) {
    // No page to script: the picture is asked for all the same, and not checked.
    checked = false;
  }
  std::string encoded;
  try {
    encoded = command("GET", "/session/" + session_ + "/screenshot").get<std::string>();
  } catch (...) {
    if (repainting) (void)execute(kEndRepaintScript);
    throw;
  }
  if (repainting) execute(kEndRepaintScript);
  const auto png = util::base64_decode(encoded);
  ASSERT_TRUE(png.has_value());
  {
    std::ofstream out(file, std::ios::binary);
    out << *png;
  }
  if (!checked) return;
  const auto share = hard_edge_share(file);
  ASSERT_TRUE(share.has_value()) << file << " is no image";
  EXPECT_GE(*share, kSharpShotLeastHardEdgeShare)
      << file << " looks blurred: a share of " << *share << " of its neighbouring pixels meet at a hard edge";
}

bool WebDriverSession::overlay_open() {
  return execute(kOverlayOpenScript) == true;
}

std::vector<std::string> WebDriverSession::filtered_elements() {
  std::vector<std::string> found;
  for (const auto& entry : execute(kFilteredElementsScript)) found.push_back(entry.get<std::string>());
  return found;
}

std::vector<std::string> WebDriverSession::find_elements(const std::string& strategy, const std::string& selector) {
  const Json found = command("POST", "/session/" + session_ + "/elements", {{"using", strategy}, {"value", selector}});
  std::vector<std::string> elements;
  for (const auto& entry : found)
    elements.push_back(entry.at("element-6066-11e4-a52e-4f735466cecf").get<std::string>());
  return elements;
}

void WebDriverSession::click(const std::string& element) {
  command("POST", "/session/" + session_ + "/element/" + element + "/click");
}

void WebDriverSession::send_keys(const std::string& element, const std::string& text) {
  command("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}});
}

void WebDriverSession::clear(const std::string& element) {
  command("POST", "/session/" + session_ + "/element/" + element + "/clear");
}

std::string WebDriverSession::element_text(const std::string& element) {
  return command("GET", "/session/" + session_ + "/element/" + element + "/text").get<std::string>();
}

void WebDriverSession::end() {
  if (session_.empty()) return;
  const std::string session = std::exchange(session_, "");
  client_->Delete("/session/" + session);
}

}  // namespace mq::testing
