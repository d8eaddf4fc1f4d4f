#include "tray_item_client.h"

#include <gio/gio.h>

#include <stdexcept>

namespace mq::testing {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr int kCallTimeoutMs = 60000;

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// One "(ia{sv}av)" node of a menu layout.
ExportedMenuItem parse_menu_node(GVariant* node) {
  ExportedMenuItem item;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &item.id, &properties, &children);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string name = key;
    if (name == "label") item.label = g_variant_get_string(value, nullptr);
    if (name == "type") item.type = g_variant_get_string(value, nullptr);
    if (name == "children-display") item.children_display = g_variant_get_string(value, nullptr);
    if (name == "enabled") item.enabled = g_variant_get_boolean(value) != 0;
    if (name == "visible") item.visible = g_variant_get_boolean(value) != 0;
    g_variant_unref(value);
  }
  const gsize count = g_variant_n_children(children);
  for (gsize i = 0; i < count; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    item.children.push_back(parse_menu_node(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return item;
}

void add_menu_lines(const std::vector<ExportedMenuItem>& items, const std::string& indent,
                    std::vector<std::string>& out) {
  for (const auto& item : items) {
    if (!item.visible) continue;
    if (item.type == "separator") {
      out.push_back(indent + "---");
    } else if (item.children_display == "submenu") {
      out.push_back(indent + ">" + item.label + (item.enabled ? "" : " (off)"));
      add_menu_lines(item.children, indent + "  ", out);
    } else {
      out.push_back(indent + item.label + "|" + (item.enabled ? "on" : "off"));
    }
  }
}

const ExportedMenuItem* find_menu_item(const std::vector<ExportedMenuItem>& items, const std::string& label) {
  for (const auto& item : items) {
    if (item.label == label) return &item;
    if (const auto* found = find_menu_item(item.children, label)) return found;
  }
  return nullptr;
}

}  // namespace

TrayItemClient::TrayItemClient(std::string bus_name, std::string item_path)
    : bus_name_(std::move(bus_name)), item_path_(std::move(item_path)) {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) throw std::runtime_error("no session bus: " + take_error(error));
}

TrayItemClient::~TrayItemClient() {
  g_object_unref(bus_);
}

std::map<std::string, std::string> TrayItemClient::properties() {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, bus_name_.c_str(), item_path_.c_str(), "org.freedesktop.DBus.Properties",
                                  "GetAll", g_variant_new("(s)", kItemInterface), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) throw std::runtime_error("the item's properties: " + take_error(error));
  std::map<std::string, std::string> out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a{sv})", &iter);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(iter, "{&sv}", &key, &value)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      out[key] = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

std::string TrayItemClient::menu_path() {
  const auto all = properties();
  const auto found = all.find("Menu");
  if (found == all.end()) throw std::runtime_error("the item names no menu");
  return found->second;
}

std::vector<ExportedMenuItem> TrayItemClient::menu() {
  GError* error = nullptr;
  const gchar* no_names[] = {nullptr};
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, bus_name_.c_str(), menu_path().c_str(), kMenuInterface, "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, no_names), G_VARIANT_TYPE("(u(ia{sv}av))"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) throw std::runtime_error("the menu's layout: " + take_error(error));
  GVariant* root = g_variant_get_child_value(reply, 1);
  ExportedMenuItem parsed = parse_menu_node(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return parsed.children;
}

int TrayItemClient::item_id(const std::string& label) {
  const auto items = menu();
  const ExportedMenuItem* item = find_menu_item(items, label);
  if (item == nullptr) throw std::runtime_error("no menu item labelled " + label);
  return item->id;
}

void TrayItemClient::click(int item_id) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, bus_name_.c_str(), menu_path().c_str(), kMenuInterface, "Event",
                                                g_variant_new("(isvu)", item_id, "clicked", g_variant_new_int32(0), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) throw std::runtime_error("the click: " + take_error(error));
  g_variant_unref(reply);
}

std::vector<std::string> menu_lines(const std::vector<ExportedMenuItem>& items) {
  std::vector<std::string> out;
  add_menu_lines(items, "", out);
  return out;
}

}  // namespace mq::testing
