#include "desktop/shell/single_instance.h"

#include "core/logging/logger.h"
#include "core/util/unicode.h"
#include "desktop/app/built_in_config.h"
#include "desktop/app/executable_identity.h"

#include <fmt/format.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>

namespace mq::desktop::shell {
namespace {

constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Under the desktop library's target, whose info lines the default level filter keeps: the
// hand-over is worth a line.
logging::Logger instance_log() {
  return logging::logger("marrowquill_desktop_lib::single_instance");
}

std::string interface_xml() {
  return fmt::format(
      "<node><interface name='{}'><method name='{}'>"
      "<arg type='as' name='args' direction='in'/><arg type='s' name='cwd' direction='in'/>"
      "</method></interface></node>",
      kSingleInstanceInterface, kSingleInstanceMethod);
}

// The working folder as text; empty when it is not valid UTF-8 (or cannot be read).
std::string working_folder_text() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof(buffer)) == nullptr) return "";
  std::string folder(buffer);
  return util::is_valid_utf8(folder) ? folder : "";
}

// RequestName with DO_NOT_QUEUE: true when this connection now owns the name.
bool request_name(GDBusConnection* bus, const std::string& name, GError** error) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  if (reply == nullptr) return false;
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code == kPrimaryOwner || code == kAlreadyOwner;
}

// The unique name of the connection that owns `name`, for the log; empty when none does.
std::string name_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return "";
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text(owner != nullptr ? owner : "");
  g_variant_unref(reply);
  return text;
}

// The process id of the connection that owns `name`; none when nobody does (or the bus will not
// say).
std::optional<pid_t> name_owner_pid(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  if (pid == 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The file a process runs, for the log.
std::string executable_text(pid_t pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  return error ? std::string("unknown") : util::lossy_utf8(target.string());
}

enum class HandOver { Taken, OwnerGone, Refused };

HandOver hand_over(GDBusConnection* bus, const std::string& name, const std::vector<std::string>& arguments) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& argument : arguments) {
    // D-Bus strings must be UTF-8: an argument that is not is passed lossily.
    const std::string text = util::lossy_utf8(argument);
    g_variant_builder_add(&args, "s", text.c_str());
  }
  const std::string folder = working_folder_text();
  const std::string path = single_instance_object_path(name);
  const std::string interface(kSingleInstanceInterface);
  const std::string method(kSingleInstanceMethod);
  const std::string owner = name_owner(bus, name);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name.c_str(), path.c_str(), interface.c_str(), method.c_str(), g_variant_new("(ass)", &args, folder.c_str()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, SingleInstance::kHandOverTimeoutMs, nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    instance_log().info("Marrowquill already runs (bus name {}, connection {}); handed this start over to it", name,
                        owner);
    return HandOver::Taken;
  }
  // The instance that held the name ended between the request and the call: ask again.
  const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  if (!gone) {
    instance_log().error(
        "The bus name {} is held by connection {}, which did not take this start's hand-over ({}); no second "
        "instance is started. Quit the program holding the name (or end that process) and start Marrowquill again",
        name, owner.empty() ? "(unknown)" : owner, error != nullptr ? error->message : "unknown");
  }
  g_clear_error(&error);
  return gone ? HandOver::OwnerGone : HandOver::Refused;
}

}  // namespace

SingleInstance::Outcome SingleInstance::acquire(const std::string& identifier,
                                                const std::vector<std::string>& arguments,
                                                std::function<void()> on_second_instance,
                                                std::unique_ptr<SingleInstance>& primary) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    instance_log().warn("No session bus ({}); running without single instance",
                        error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return Outcome::NoBus;
  }
  const std::string name = single_instance_bus_name(identifier);
  const std::string path = single_instance_object_path(name);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml().c_str(), nullptr);
  static const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};
  auto* instance = new SingleInstance(bus, name, 0, std::move(on_second_instance));
  // The object is served before the name is asked for, so a start that finds the name
  // taken always finds the method too.
  instance->registration_ =
      g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &kVTable, instance, nullptr, &error);
  g_dbus_node_info_unref(node);
  std::unique_ptr<SingleInstance> owned(instance);
  if (instance->registration_ == 0) {
    instance_log().warn("Could not serve the single-instance object ({}); running without single instance",
                        error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return Outcome::NoBus;
  }

  // Two tries: the instance that held the name may have ended between the request and the call.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (request_name(bus, name, &error)) {
      owned->owns_name_ = true;
      primary = std::move(owned);
      return Outcome::Primary;
    }
    if (error != nullptr) {
      instance_log().warn("Could not ask for the bus name {} ({}); running without single instance", name,
                          error->message);
      g_clear_error(&error);
      return Outcome::NoBus;
    }
    // Every start's arguments and working folder go to whoever holds the name: only to a
    // running copy of this program. Any other process holding it gets nothing, and this start
    // runs on its own (the data folder's lock still keeps two instances off one folder).
    if (const auto owner = name_owner_pid(bus, name); owner && !runs_this_program(*owner)) {
      instance_log().warn(
          "The bus name {} is held by process {} ({}), which is not Marrowquill; this start hands nothing over "
          "to it and runs without single instance",
          name, *owner, executable_text(*owner));
      return Outcome::NameHeldByAnotherProgram;
    }
    const HandOver handed = hand_over(bus, name, arguments);
    if (handed == HandOver::Taken) return Outcome::HandedOver;
    if (handed == HandOver::Refused) return Outcome::OwnerSilent;
  }
  instance_log().error(
      "The bus name {} changed hands twice while this start asked for it; no second instance is "
      "started. Start Marrowquill again",
      name);
  return Outcome::OwnerSilent;
}

SingleInstance::~SingleInstance() {
  release();
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void SingleInstance::release() {
  if (!owns_name_) return;
  owns_name_ = false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

void SingleInstance::flush_outgoing(std::chrono::milliseconds limit) {
  // Shared by this call and the flush's callback, which may come after the limit: the last of
  // the two to let go frees it.
  struct Wait {
    bool flushed = false;
    bool timed_out = false;
    int holders = 2;
    void let_go() {
      if (--holders == 0) delete this;
    }
  };
  auto* wait = new Wait;
  // A context of its own, so that waiting runs nothing of the application's main loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_dbus_connection_flush(
      bus_, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        (void)g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto* waiting = static_cast<Wait*>(data);
        waiting->flushed = true;
        waiting->let_go();
      },
      wait);
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      +[](gpointer data) -> gboolean {
        static_cast<Wait*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      wait, nullptr);
  g_source_attach(timer, context);
  while (!wait->flushed && !wait->timed_out) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  wait->let_go();
}

void SingleInstance::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (std::string_view(method) != kSingleInstanceMethod) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "Unknown method");
    return;
  }
  // The later start's arguments and folder change nothing: it only brings the window back.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (instance->callback_) instance->callback_();
}

}  // namespace mq::desktop::shell
