/*
 * Owns one GTK window with the web view inside it, and confines that view to the application's own
 * pages and blank documents. The constructor makes the window, create_view puts the view in it and
 * load then fills it; GTK and WebKit report back through static handlers that receive this object
 * as their data. When the GTK window goes, on_destroy nulls both pointers. Later calls test them:
 * window operations then return an error, while load and evaluate do nothing.
 */
#include "desktop/shell/main_window.h"

#include "desktop/bridge/bridge_router.h"
#include "desktop/page/page_download.h"
#include "desktop/shell/app_icon.h"

#include <string_view>

namespace mq::desktop::shell {
namespace {

bool is_web_address(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

// The empty document a frame may hold besides the application's own pages. A srcdoc frame
// is no empty document: it runs whatever text it was given with the page's own origin, and so
// could reach the page's bridge; it is refused like a frame of any other address.
bool is_blank_document(std::string_view uri) {
  // An exact match, so about:srcdoc fails it, and so does about:blank with a fragment.
  return uri == "about:blank";
}

}  // namespace

// The window stays hidden until show() or focus() is called.
MainWindow::MainWindow(const WindowSettings& settings, MainWindowHooks hooks)
    : label_(settings.label), hooks_(std::move(hooks)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  // Only the minimum-size flag is passed, so GTK ignores the other fields of the structure.
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_task_bar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, settings.focused ? TRUE : FALSE);
  gtk_window_set_deletable(window, settings.closable ? TRUE : FALSE);
  // The handlers keep a raw pointer to this object, so it must stay at one address while they are
  // connected.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    // Disconnected before the window is destroyed; otherwise on_destroy would run the destroyed
    // hook from inside this destructor. If the window went earlier, window_ is null and nothing is
    // left to do.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

// Makes at most one view per window: a second request, or one after the window has closed, gets
// null.
WebKitWebView* MainWindow::create_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation) {
  if (window_ == nullptr || view_ != nullptr) return nullptr;
  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties rather than setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  // The container takes over the new view's floating reference, so view_ is only borrowed and the
  // view goes with the window.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  return view_;
}

void MainWindow::load(const std::string& url) {
  if (view_ != nullptr) webkit_web_view_load_uri(view_, url.c_str());
}

WindowResult MainWindow::require_window() const {
  if (window_ == nullptr) return std::unexpected("the window " + label_ + " is closed");
  return {};
}

WindowResult MainWindow::show() {
  if (auto ready = require_window(); !ready) return ready;
  gtk_widget_show(window_);
  return {};
}

WindowResult MainWindow::hide() {
  if (auto ready = require_window(); !ready) return ready;
  gtk_widget_hide(window_);
  return {};
}

WindowResult MainWindow::focus() {
  if (auto ready = require_window(); !ready) return ready;
  // Presenting also shows a hidden window. No input event is at hand to supply a timestamp, so the
  // window manager may decline to give it the focus.
  gtk_window_present_with_time(window(), GDK_CURRENT_TIME);
  return {};
}

WindowResult MainWindow::unminimize() {
  if (auto ready = require_window(); !ready) return ready;
  gtk_window_deiconify(window());
  return {};
}

// Skips delete-event, so close_requested is not asked; on_destroy has already run when this
// returns.
WindowResult MainWindow::destroy() {
  if (auto ready = require_window(); !ready) return ready;
  gtk_widget_destroy(window_);
  return {};
}

// Reports GTK's visible flag, which stays true for a window that is minimised or covered by
// others.
std::expected<bool, std::string> MainWindow::is_visible() const {
  if (auto ready = require_window(); !ready) return std::unexpected(ready.error());
  return gtk_widget_get_visible(window_) != 0;
}

std::string MainWindow::page_uri() const {
  if (view_ == nullptr) return "";
  const char* uri = webkit_web_view_get_uri(view_);
  // WebKit returns null until something has been loaded, and that becomes the empty string.
  return uri != nullptr ? uri : "";
}

bool MainWindow::set_icon_png(std::span<const std::uint8_t> png) {
  if (window_ == nullptr) return false;
  auto icon = app_icon(png);
  if (!icon) return false;
  gtk_window_set_icon(window(), icon->get());
  return true;
}

// Fire and forget: with no completion callback, neither the script's result nor an error it throws
// comes back.
void MainWindow::evaluate(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // TRUE stops GTK from destroying the window, leaving the close to whoever answers the request.
  // An unset hook, or one returning false, lets the close go ahead.
  return window->hooks_.close_requested && window->hooks_.close_requested() ? TRUE : FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Cleared before the hook runs, so code called from it already finds the window closed.
  window->window_ = nullptr;
  window->view_ = nullptr;
  if (window->hooks_.destroyed) window->hooks_.destroyed();
}

// Returns whether the view itself may go there. A clicked https link is passed to open_external
// and still returns false; the same address reached by a script without a user gesture is just
// refused. With new_window set, even the application's own pages are refused.
bool MainWindow::allow_navigation(WebKitNavigationAction* action, bool new_window) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw_uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  if (!new_window && (origin_of(uri) == app_origin() || is_blank_document(uri))) return true;
  // A web address the user followed opens in the browser; nothing else leaves the page.
  if (is_web_address(uri) && webkit_navigation_action_is_user_gesture(action) && hooks_.open_external) {
    hooks_.open_external(uri);
  }
  return false;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Other decisions, such as those on responses, are left to WebKit's default handling by
  // returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  // The page hands a file over (the diagnostics export) as a download of data it made itself;
  // showing that data instead would replace the page.
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  // Tested ahead of allow_navigation and for new-window actions too, so the page's own data
  // becomes a download whatever that method would answer.
  if (uri != nullptr && is_page_blob(uri, app_origin())) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (window->allow_navigation(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // Tells WebKit that the decision has been made here, for refusals as well.
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // The page never gets a second window; a web address goes to the browser instead.
  static_cast<MainWindow*>(self)->allow_navigation(action, true);
  return nullptr;
}

gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // TRUE suppresses WebKit's own context menu.
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Committed is the moment the new document takes the old one's place; at the earlier started
  // event the load can still fail and leave the old page standing. The first load reports here
  // too.
  if (event == WEBKIT_LOAD_COMMITTED && window->hooks_.document_replaced) window->hooks_.document_replaced();
}

// Destroys the window directly, so close_requested is not asked, but on_destroy still runs the
// destroyed hook.
void MainWindow::on_view_close(WebKitWebView*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // The automation session ended: the window goes with its view.
  if (window->window_ != nullptr) gtk_widget_destroy(window->window_);
}

}  // namespace mq::desktop::shell
