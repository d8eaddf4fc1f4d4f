#include "fakes/fake_status_notifier_watcher.h"

#include <gio/gio.h>

#include <stdexcept>

namespace mq::testing {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

constexpr const char* kWatcherIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

}  // namespace

struct FakeStatusNotifierWatcher::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Item> items;
  std::vector<std::string> calls;
  bool settled = false;  // the name is owned, or owning it failed
  std::string failure;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;

  void settle(std::string why_not) {
    {
      std::lock_guard lock(mutex);
      settled = true;
      failure = std::move(why_not);
    }
    changed.notify_all();
  }
};

namespace {

using WatcherShared = FakeStatusNotifierWatcher::Shared;

// The item's "service" argument is an object path (as the appindicator library sends) or a
// bus name.
FakeStatusNotifierWatcher::Item item_from(const std::string& sender, const std::string& service) {
  if (!service.empty() && service.front() == '/') return {sender, service};
  return {service.empty() ? sender : service, "/StatusNotifierItem"};
}

void on_watcher_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* shared = static_cast<WatcherShared*>(data);
  const gchar* argument = nullptr;
  g_variant_get(parameters, "(&s)", &argument);
  const std::string service = argument != nullptr ? argument : "";
  const std::string caller = sender != nullptr ? sender : "";
  {
    std::lock_guard lock(shared->mutex);
    shared->calls.push_back(std::string(method) + " " + service + " from " + caller);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) shared->items.push_back(item_from(caller, service));
  }
  shared->changed.notify_all();
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherInterface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (caller + service).c_str()), nullptr);
  }
}

GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                              GError**, gpointer data) {
  auto* shared = static_cast<WatcherShared*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  std::lock_guard lock(shared->mutex);
  for (const auto& item : shared->items) {
    g_variant_builder_add(&names, "s", (item.bus_name + item.object_path).c_str());
  }
  return g_variant_builder_end(&names);
}

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher() : shared_(new Shared) {
  shared_->context = g_main_context_new();
  shared_->loop = g_main_loop_new(shared_->context, FALSE);
  thread_ = std::thread(serve, shared_);
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->settled; });
  if (!shared_->failure.empty()) {
    const std::string failure = shared_->failure;
    lock.unlock();
    g_main_loop_quit(shared_->loop);
    thread_.join();
    g_main_loop_unref(shared_->loop);
    g_main_context_unref(shared_->context);
    delete shared_;
    throw std::runtime_error("the fake tray host could not start: " + failure);
  }
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  g_main_context_invoke(
      shared_->context,
      +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      shared_->loop);
  thread_.join();
  g_main_loop_unref(shared_->loop);
  g_main_context_unref(shared_->context);
  delete shared_;
}

void FakeStatusNotifierWatcher::serve(Shared* shared) {
  g_main_context_push_thread_default(shared->context);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* connection =
      address == nullptr ? nullptr
                         : g_dbus_connection_new_for_address_sync(
                               address,
                               static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                               nullptr, nullptr, &error);
  g_free(address);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherIntrospection, nullptr);
  guint object = 0;
  guint owner = 0;
  if (connection != nullptr) {
    static const GDBusInterfaceVTable kVtable = {on_watcher_call, on_watcher_property, nullptr, {}};
    object = g_dbus_connection_register_object(connection, kWatcherPath, node->interfaces[0], &kVtable, shared, nullptr,
                                               &error);
  }
  if (object != 0) {
    owner = g_bus_own_name_on_connection(
        connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<WatcherShared*>(data)->settle(""); },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<WatcherShared*>(data)->settle("the name is owned by another process");
        },
        shared, nullptr);
    g_main_loop_run(shared->loop);
  } else {
    shared->settle(error != nullptr ? error->message : "no session bus");
  }
  g_clear_error(&error);
  if (owner != 0) g_bus_unown_name(owner);
  if (object != 0) g_dbus_connection_unregister_object(connection, object);
  if (connection != nullptr) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(shared->context);
}

std::vector<FakeStatusNotifierWatcher::Item> FakeStatusNotifierWatcher::items() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->items;
}

std::vector<std::string> FakeStatusNotifierWatcher::calls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->calls;
}

std::optional<FakeStatusNotifierWatcher::Item> FakeStatusNotifierWatcher::wait_for_item(
    std::size_t earlier, std::chrono::seconds limit) const {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->changed.wait_for(lock, limit, [&] { return shared_->items.size() > earlier; })) return std::nullopt;
  return shared_->items[earlier];
}

}  // namespace mq::testing
