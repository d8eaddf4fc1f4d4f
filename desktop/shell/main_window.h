#pragma once

#include "desktop/app/built_in_config.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace mq::desktop::shell {

using WindowResult = std::expected<void, std::string>;

// What the window asks of the application.
struct MainWindowHooks {
  // Asked at every close request: true keeps the window (the application hid it, or deals
  // with the close later); false lets it close, which ends the application.
  std::function<bool()> close_requested;
  // The window is gone for good (closed, or its automation session ended).
  std::function<void()> destroyed;
  // A new document started in the main frame: its callbacks are not the old document's.
  std::function<void()> document_replaced;
  // An http(s) address the user followed out of the page, for the system browser.
  std::function<void(const std::string& url)> open_external;
};

// The application's one window ("main") and the web view that shows the page. It stays on
// the application's own origin: navigations elsewhere are refused (a web address the user
// followed goes to the system browser instead), no second window opens, a dropped file never
// replaces the page, and the view's own context menu never shows. Data the page made itself
// (a blob of its origin) is saved as a download instead of shown. Main thread only.
class MainWindow {
 public:
  MainWindow(const WindowSettings& settings, MainWindowHooks hooks);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the web view inside the window, which stays hidden until show(). An automation
  // session asks for a view it controls.
  WebKitWebView* create_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation);
  void load(const std::string& url);

  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] GtkWindow* window() const { return GTK_WINDOW(window_); }
  [[nodiscard]] bool alive() const { return window_ != nullptr; }
  [[nodiscard]] const std::string& label() const { return label_; }

  WindowResult show();
  WindowResult hide();
  WindowResult focus();
  WindowResult unminimize();
  // Closes the window for good (the destroyed hook follows).
  WindowResult destroy();
  [[nodiscard]] std::expected<bool, std::string> is_visible() const;
  // The page's address as the main frame shows it ("" before the first load).
  [[nodiscard]] std::string page_uri() const;

  // Sets the window icon from PNG bytes; false when they do not decode.
  bool set_icon_png(std::span<const std::uint8_t> png);
  // Runs a script in the page; its outcome is not awaited.
  void evaluate(const std::string& script);

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);

  [[nodiscard]] WindowResult require_window() const;
  // True when the navigation may go on in the view.
  bool allow_navigation(WebKitNavigationAction* action, bool new_window);

  std::string label_;
  MainWindowHooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace mq::desktop::shell
