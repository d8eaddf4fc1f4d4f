#include "desktop/shell/web_environment.h"

#include "desktop/app/built_in_config.h"
#include "desktop/bridge/bridge_script.h"
#include "desktop/shell/main_thread.h"
#include "desktop/shell/page_downloads.h"

#include <libsoup/soup.h>
#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mq::desktop::shell {
namespace {

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

// Hands a bridge answer back to the page, once, on the main loop (where WebKit wants it).
AnswerFn reply_sender(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [reply, context, answered](BridgeAnswer answer) {
    if (answered->exchange(true)) return;
    std::string text = json_text(answer.envelope());
    post_to_main([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_from_json(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
}

}  // namespace

bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void paint_without_compositing(WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// JavaScriptCore compiles a function to machine code once a count of its calls (15 each) and
// loop turns passes a threshold, 500 by default: after about 30 calls. The page's first screen
// runs thousands of functions a few dozen times at start (the component kit's and React's
// set-up), and their compiled code with its profiling data stayed in memory: 4 to 6 MiB of the
// page's heap. At 20,000 (about 1,300 calls) such code stays in the interpreter, while what is
// hot (a long list, a large diff) is still compiled within its first milliseconds: switching
// views took as long as before.
// The optimising compiler's own threshold, counted once a function runs compiled, is set far
// higher still, at 1,000,000. The component kit's style engine reads every rule of its styles
// through a per-character reader at start, some hundred thousand calls, and at a lower threshold
// (100,000 did, 150,000 did not) that reader alone brought in the optimising compiler: its code
// and its thread held about 3 MiB of the page's process for as long as the page lived. Work that
// is truly heavy still gets there, later: a sort of 200,000 rows or a diff of two 3,000-line
// texts took 60 to 90 ms longer the first time and as long as before after that, and a list of
// 3,000 rows rendered as fast as before. The page's own views do no work of that size: diffs come
// computed from the core.
// The collector marks on one thread. By default it starts a helper thread a core, seven here,
// to mark a heap of 3 to 8 MiB beside it: each helper kept its stack and its allocator's cache
// of free memory for the page's whole life (0.7 MiB less of the page's heap without them), and
// on a busy machine waking them made the pauses longer (at most 2.4 to 4.4 ms against 5.4 to
// 16 ms in the first collections of the page's start).
constexpr std::pair<const char*, const char*> kPageScriptOptions[] = {
    {"JSC_thresholdForJITAfterWarmUp", "20000"},
    {"JSC_thresholdForOptimizeAfterWarmUp", "1000000"},
    {"JSC_thresholdForOptimizeAfterLongWarmUp", "1000000"},
    {"JSC_numberOfGCMarkers", "1"},
};

namespace {

// Sets each entry the environment does not hold already; returns the names it set.
std::vector<std::string> set_absent(std::span<const std::pair<const char*, const char*>> entries) {
  std::vector<std::string> names;
  for (const auto& [name, value] : entries) {
    if (g_getenv(name) != nullptr) continue;
    if (g_setenv(name, value, FALSE)) names.emplace_back(name);
  }
  return names;
}

}  // namespace

std::vector<std::string> set_page_script_options() {
  return set_absent(kPageScriptOptions);
}

std::vector<std::string> fix_allocator_thresholds() {
  // The C library's default for both, fixed: setting either stops their adjustment.
  constexpr int kThresholdBytes = 128 * 1024;
  (void)mallopt(M_TRIM_THRESHOLD, kThresholdBytes);
  (void)mallopt(M_MMAP_THRESHOLD, kThresholdBytes);
  // The same 128 KiB for the web processes, read by their C library as it starts.
  constexpr std::pair<const char*, const char*> kEntries[] = {{"MALLOC_TRIM_THRESHOLD_", "131072"},
                                                              {"MALLOC_MMAP_THRESHOLD_", "131072"}};
  return set_absent(kEntries);
}

void unset_once_web_process_started(WebKitWebContext* context, std::vector<std::string> names) {
  if (names.empty()) return;
  struct Pending {
    std::vector<std::string> names;
    gulong handler = 0;
  };
  auto* pending = new Pending{std::move(names)};
  // Emitted as each web process is set up, right after WebKit started it with this
  // process's environment.
  pending->handler = g_signal_connect_data(
      context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* started, gpointer data) {
        auto* state = static_cast<Pending*>(data);
        for (const std::string& name : state->names) g_unsetenv(name.c_str());
        g_signal_handler_disconnect(started, state->handler);
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
}

void show_classic_scrollbars() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
  }
}

WebEnvironment::WebEnvironment(const std::filesystem::path& data_dir, bool automation, const AssetSet& assets,
                               std::shared_ptr<BridgeRouter> router, std::function<BridgeCaller()> caller,
                               DownloadSaved download_saved)
    : resolver_(assets, app_origin()), router_(std::move(router)), caller_(std::move(caller)) {
  const std::string data = path_text(data_dir / "webview");
  const std::string cache = path_text(data_dir / "webview-cache");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (automation) webkit_web_context_set_automation_allowed(context_, TRUE);
  save_page_downloads(context_, std::move(download_saved));

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  content_ = webkit_user_content_manager_new();
  const std::string handler(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr);
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message), this);
  // Only the top frame of the application's own pages gets the script, and with it the key
  // every bridge message must carry.
  const std::string pattern = app_origin() + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  const std::string source = bridge_document_script(router_->key());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

WebEnvironment::~WebEnvironment() {
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (context_ != nullptr) g_object_unref(context_);
}

void WebEnvironment::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* environment = static_cast<WebEnvironment*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer = environment->resolver_.resolve(uri != nullptr ? uri : "");

  const auto size = static_cast<gint64>(answer.body.size());
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean WebEnvironment::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* environment = static_cast<WebEnvironment*>(self);
  // The bridge script posts its calls as JSON text; anything else posted to the handler is
  // read as the JSON of the value (and refused by the router unless it is a keyed call).
  char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  const std::string message = json != nullptr ? json : "";
  g_free(json);
  environment->router_->handle(message, environment->caller_(), reply_sender(reply, jsc_value_get_context(value)));
  return TRUE;
}

}  // namespace mq::desktop::shell
