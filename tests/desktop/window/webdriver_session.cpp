#include "webdriver_session.h"

#include "core/util/base64.h"
#include "page_scripts.h"
#include "screenshot_sharpness.h"
#include "support/spawned_program.h"
#include "support/waiting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace mq::testing {
namespace {

using namespace std::chrono_literals;

// The loopback port the process listens on, once it does: the socket of its own that
// /proc/net/tcp lists as listening on 127.0.0.1.
std::optional<int> listening_port(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  if (inodes.empty()) return std::nullopt;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    constexpr std::string_view kLoopbackListener = "0100007F:";
    if (state != "0A" || !local.starts_with(kLoopbackListener) || !inodes.contains(inode)) continue;
    return std::stoi(local.substr(kLoopbackListener.size()), nullptr, 16);
  }
  return std::nullopt;
}

}  // namespace

// The driver's process, stopped and reaped when dropped, also when the session's start fails
// part way: nothing it started stays behind holding the test's output open.
class WebDriverSession::DriverProcess {
 public:
  // Port 0: the driver takes a free port itself, so no other program can take the port between
  // its being chosen and the driver's listening on it.
  explicit DriverProcess(const std::vector<std::string>& environment)
      : pid_(spawn_program({.argv = {"WebKitWebDriver", "--port=0"}, .environment = environment_with(environment)})) {}
  ~DriverProcess() {
    if (ended_) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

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
  std::vector<std::string> extra = environment;
  extra.push_back("MQ_EXIT_STATUS_FILE=" + exit_status_file.string());
  driver_ = std::make_unique<DriverProcess>(extra);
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
