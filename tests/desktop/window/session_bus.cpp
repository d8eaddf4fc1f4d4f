#include "session_bus.h"

#include "support/waiting.h"

#include <gio/gio.h>

namespace mq::testing {

std::optional<pid_t> session_bus_name_owner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

::testing::AssertionResult wait_for_single_instance_name_free() {
  return wait_until([] { return !session_bus_name_owner(kSingleInstanceName).has_value(); },
                    "the single-instance name without an owner");
}

}  // namespace mq::testing
