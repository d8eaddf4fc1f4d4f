#include "webdriver_session.h"

#include "core/util/base64.h"
#include "page_scripts.h"
#include "screenshot_sharpness.h"
#include "support/waiting.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace mq::testing {
namespace {

using namespace std::chrono_literals;

// A loopback port nothing listens on right now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

pid_t start_driver(int port, const std::vector<std::string>& extra) {
  // The given entries replace the process's own of the same name.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment = extra;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited(*entry);
    const bool replaced =
        std::ranges::any_of(extra, [&](const std::string& e) { return name_of(e) == name_of(inherited); });
    if (!replaced) environment.push_back(inherited);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    const std::string port_argument = "--port=" + std::to_string(port);
    char* argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_argument.c_str()), nullptr};
    ::execvpe("WebKitWebDriver", argv, env.data());
    ::_exit(127);
  }
  return child;
}

}  // namespace

WebDriverSession::WebDriverSession(const std::vector<std::string>& environment,
                                   const std::filesystem::path& exit_status_file) {
  port_ = free_port();
  std::vector<std::string> extra = environment;
  extra.push_back("MQ_EXIT_STATUS_FILE=" + exit_status_file.string());
  driver_ = start_driver(port_, extra);
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // A command waits for the page at most the driver's own limits below, so the read limit is
  // longer still; like every wait here they only bound a failure.
  client_->set_read_timeout(scaled(120s));
  if (!wait_until([&] { return static_cast<bool>(client_->Get("/status")); }, "WebKitWebDriver's status")) {
    throw std::runtime_error("WebKitWebDriver did not start");
  }
  const Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", MARROWQUILL_EXIT_RECORDER},
            {"args", Json::array({MARROWQUILL_APP_PROGRAM, "--automation"})}}}}}}},
  };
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
  if (driver_ > 0) {
    ::kill(driver_, SIGTERM);
    ::waitpid(driver_, nullptr, 0);
  }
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
