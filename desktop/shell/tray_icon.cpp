#include "desktop/shell/tray_icon.h"

#include "core/domain/file_writer.h"
#include "core/logging/logger.h"
#include "desktop/app/app_config_loader.h"
#include "desktop/shell/app_icon.h"
#include "desktop/shell/main_thread.h"
#include "desktop/tray/tray_menu.h"

#include <gio/gio.h>

#include <string>

namespace mq::desktop::shell {
namespace {

// The image's file name in the icon folder; the indicator names it without the extension.
constexpr std::string_view kTrayIconName = "marrowquill-tray";

logging::Logger tray_log() {
  return logging::logger("marrowquill_desktop_lib::tray");
}

// What one menu item's activation needs: the handler's context (owned by the tray, which
// outlives its menu) and the row's id.
struct TrayRowBinding {
  const TrayContext* context;
  std::string row_id;
};

void on_tray_row_activated(GtkMenuItem*, gpointer data) {
  const auto* binding = static_cast<const TrayRowBinding*>(data);
  handle_tray_menu_event(*binding->context, binding->row_id);
}

void append_tray_rows(GtkMenuShell* shell, const std::vector<TrayMenuRow>& rows, const TrayContext& context,
                      TrayRowWidgets& widgets);

// Every text is set as a plain label, never with mnemonics: an underscore in a project name
// is shown as it is (the indicator escapes it on the wire).
GtkWidget* tray_menu_item(const TrayMenuRow& row, const TrayContext& context, TrayRowWidgets& widgets) {
  if (row.kind == TrayMenuRow::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = gtk_menu_item_new_with_label(row.text.c_str());
  gtk_widget_set_sensitive(item, row.enabled ? TRUE : FALSE);
  if (row.kind == TrayMenuRow::Kind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    append_tray_rows(GTK_MENU_SHELL(submenu), row.children, context, widgets);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  widgets.items.emplace(row.id, item);
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_tray_row_activated), new TrayRowBinding{&context, row.id},
      +[](gpointer data, GClosure*) { delete static_cast<TrayRowBinding*>(data); }, GConnectFlags{});
  return item;
}

void append_tray_rows(GtkMenuShell* shell, const std::vector<TrayMenuRow>& rows, const TrayContext& context,
                      TrayRowWidgets& widgets) {
  for (const auto& row : rows) gtk_menu_shell_append(shell, tray_menu_item(row, context, widgets));
}

// The texts of the rows the menu was built with, from a state read later: a project that came
// since has no row to show it, one gone keeps its row.
void relabel_tray_rows(TrayRowWidgets& widgets, const std::vector<TrayMenuRow>& rows) {
  for (const auto& row : rows) {
    if (row.kind == TrayMenuRow::Kind::Submenu) relabel_tray_rows(widgets, row.children);
    if (row.kind != TrayMenuRow::Kind::Item) continue;
    const auto item = widgets.items.find(row.id);
    if (item != widgets.items.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(item->second), row.text.c_str());
  }
}

// What an action row did and the state after it, shown on the toolkit's thread; nothing once
// the tray is gone.
void show_tray_outcome(const std::weak_ptr<TrayRowWidgets>& shown, std::string outcome, model::TrayMenuState state) {
  post_to_main([shown, outcome = std::move(outcome), state = std::move(state)] {
    const auto widgets = shown.lock();
    if (!widgets) return;
    relabel_tray_rows(*widgets, tray_menu_rows(state));
    if (widgets->outcome == nullptr) return;
    gtk_menu_item_set_label(GTK_MENU_ITEM(widgets->outcome), outcome.c_str());
    gtk_widget_show(widgets->outcome);
  });
}

// The image decoded once to be sure it is one, then its bytes written as a file the desktop's
// tray host can read: the indicator hands a theme folder and an icon name, not pixels.
std::expected<std::filesystem::path, std::string> write_tray_icon(std::span<const std::uint8_t> png) {
  if (auto decoded = app_icon(png); !decoded) return std::unexpected(decoded.error());
  const auto folder = tray_icon_folder();
  if (auto made = ensure_private_dir(folder); !made) return std::unexpected(made.error().message);
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (auto written = domain::replace_file_atomically(folder, std::string(kTrayIconName) + ".png", bytes); !written) {
    return std::unexpected(written.error().message);
  }
  return folder;
}

bool has_session_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  g_object_unref(bus);
  return true;
}

}  // namespace

std::filesystem::path tray_icon_folder() {
  return std::filesystem::path(g_get_user_runtime_dir()) / "marrowquill";
}

TrayIcon::~TrayIcon() {
  widgets_.reset();
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

bool TrayIcon::shown() const {
  if (indicator_ == nullptr) return false;
  // The indicator's own flag for its registration with the desktop's tray host.
  constexpr const char* kConnected = "connected";
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator_), kConnected) == nullptr) return false;
  gboolean connected = FALSE;
  g_object_get(indicator_, kConnected, &connected, nullptr);
  return connected != FALSE;
}

void TrayIcon::build_menu() {
  const auto rows = tray_menu_rows(tray_menu_state_or_substitute(context_.container));
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  append_tray_rows(GTK_MENU_SHELL(menu_), rows, context_, *widgets_);
  // The outcome row goes under the header, inactive like it.
  widgets_->outcome = gtk_menu_item_new_with_label("");
  gtk_widget_set_sensitive(widgets_->outcome, FALSE);
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), widgets_->outcome, 1);
  // The indicator exports only the items that are shown: the outcome row stays out until an
  // action has ended.
  gtk_widget_set_no_show_all(widgets_->outcome, TRUE);
  gtk_widget_show_all(menu_);
}

std::unique_ptr<TrayIcon> TrayIcon::build(TrayContext context, std::span<const std::uint8_t> icon_png) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(context)));
  tray->context_.show_outcome = [shown = std::weak_ptr<TrayRowWidgets>(tray->widgets_)](std::string outcome,
                                                                                        model::TrayMenuState state) {
    show_tray_outcome(shown, std::move(outcome), std::move(state));
  };
  tray->build_menu();

  const auto icon_folder = write_tray_icon(icon_png);
  if (!icon_folder) {
    tray_log().warn("Application icon could not be loaded, skipping tray icon creation: {}", icon_folder.error());
    return nullptr;
  }

  // The indicator is a service on the session bus, which the tray host finds there: without a
  // bus no icon can be shown, whatever the library answers.
  if (!has_session_bus()) {
    tray_log().warn("System tray unavailable on this desktop environment, falling back to windowed mode: {}",
                    "there is no session bus");
    return nullptr;
  }
  auto library = AppIndicatorLibrary::open();
  if (!library) {
    tray_log().warn("System tray unavailable on this desktop environment, falling back to windowed mode: {}",
                    library.error());
    return nullptr;
  }
  tray->library_ = std::move(*library);
  // While no tray host is on the bus the library falls back to a plain status icon, and
  // looks the icon folder up in the toolkit's icon search path with a loop that reads past
  // the path's end when the folder is not in it (a crash on a desktop without a tray); it
  // adds the folder there itself otherwise, so adding it first changes nothing else.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder->c_str());
  tray->indicator_ = tray->library_->create(std::string(kTrayId), std::string(kTrayIconName), icon_folder->string());
  if (tray->indicator_ == nullptr) {
    tray_log().warn("System tray unavailable on this desktop environment, falling back to windowed mode: {}",
                    "the indicator could not be created");
    return nullptr;
  }
  tray->library_->set_title(tray->indicator_, std::string(kTrayTitle));
  tray->library_->set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  tray->library_->activate(tray->indicator_);
  tray_log().info("Native system tray initialized successfully");
  return tray;
}

}  // namespace mq::desktop::shell
