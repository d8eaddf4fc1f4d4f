#pragma once

// A private Secret Service for tests: its own D-Bus session bus and an unlocked
// gnome-keyring-daemon in a scratch HOME, started on construction and stopped on destruction.
// Header-only because it needs GIO, which only the Secret Service test programs link.

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/spawned_program.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

extern char** environ;

namespace mq::testing {

class SecretServiceSession {
 public:
  SecretServiceSession() {
    try {
      start();
    } catch (...) {
      stop(keyring_pid_);
      stop(bus_pid_);
      throw;
    }
  }

  ~SecretServiceSession() {
    // The shared bus connection ends the process when the bus goes away; it must not here.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    stop(keyring_pid_);
    stop(bus_pid_);
  }

  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  [[nodiscard]] const std::filesystem::path& home() const { return home_.path(); }

 private:
  void start() {
    const auto socket = home_.path() / "bus";
    bus_address_ = "unix:path=" + socket.string();
    write_bus_config(socket);
    bus_pid_ = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config_path().string()},
                     child_environment(), -1);
    wait_for([&] { return std::filesystem::exists(socket); }, "the private session bus did not start");

    // The daemon reads the password of the new login keyring from standard input.
    int password_pipe[2];
    // Close-on-exec, so the daemon does not hold the write end itself and waits for ever.
    if (pipe2(password_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         child_environment(), password_pipe[0]);
    close(password_pipe[0]);
    constexpr std::string_view kPassword = "test-keyring-password";
    if (write(password_pipe[1], kPassword.data(), kPassword.size()) != static_cast<ssize_t>(kPassword.size())) {
      throw std::runtime_error("writing the keyring password failed");
    }
    close(password_pipe[1]);

    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / ".local/share").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    wait_for([&] { return name_has_owner("org.freedesktop.secrets"); }, "the Secret Service did not appear");
  }

  std::filesystem::path config_path() const { return home_.path() / "bus.conf"; }

  // No service folders: nothing is started by D-Bus activation, so the only Secret Service on
  // this bus is the daemon started here.
  void write_bus_config(const std::filesystem::path& socket) const {
    std::ofstream config(config_path());
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path="
           << socket.string()
           << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }

  std::vector<std::string> child_environment() const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("HOME=") || text.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
          text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("XDG_DATA_HOME=") || text.starts_with("DISPLAY=")) {
        continue;
      }
      environment.emplace_back(text);
    }
    environment.push_back("HOME=" + home_.path().string());
    environment.push_back("XDG_DATA_HOME=" + (home_.path() / ".local/share").string());
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    return environment;
  }

  pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              int stdin_fd) const {
    // The daemons outlive a crashed test program; they must not hold its output pipes open.
    return spawn_program({.argv = arguments,
                          .environment = environment,
                          .stdin_fd = stdin_fd,
                          .output_file = home_.path() / "daemons.log",
                          .append_output = true});
  }

  static void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }

  static void wait_for(const std::function<bool()>& condition, const char* failure) {
    if (!wait_until(condition, failure)) throw std::runtime_error(failure);
  }

  bool name_has_owner(const char* name) const {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned == TRUE;
  }

  TempDir home_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace mq::testing
