#pragma once

#include <map>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace mq::testing {

// One entry of an exported menu as the desktop's tray host reads it (the defaults of the menu
// protocol filled in where the item leaves a property out).
struct ExportedMenuItem {
  int id = 0;
  std::string type = "standard";
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string children_display;
  std::vector<ExportedMenuItem> children;
};

// Talks to a tray item over the session bus as a tray host would: reads the item's
// properties, reads its menu ("com.canonical.dbusmenu") and sends it clicks.
class TrayItemClient {
 public:
  TrayItemClient(std::string bus_name, std::string item_path);
  ~TrayItemClient();
  TrayItemClient(const TrayItemClient&) = delete;
  TrayItemClient& operator=(const TrayItemClient&) = delete;

  // The item's text and object-path properties ("Id", "Title", "Status", "IconName",
  // "IconThemePath", "Menu", ...), each as text.
  [[nodiscard]] std::map<std::string, std::string> properties();
  // The whole menu below its root.
  [[nodiscard]] std::vector<ExportedMenuItem> menu();
  // The menu item with this label, anywhere in the menu (throws when there is none).
  [[nodiscard]] int item_id(const std::string& label);
  // What a host sends when the user chooses the item.
  void click(int item_id);

 private:
  std::string menu_path();

  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  std::string item_path_;
};

// The menu as lines: "label|on" (or "off"), "---" for a separator, a submenu's items indented
// under ">label". Hidden items are left out.
[[nodiscard]] std::vector<std::string> menu_lines(const std::vector<ExportedMenuItem>& items);

}  // namespace mq::testing
