#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mq::desktop::shell {

// One running instance per user session, decided on the session bus: the first start owns
// the name "<identifier>.SingleInstance" and serves "ExecuteCallback" on its object path; a
// later start calls that method with its arguments and working folder and ends. A later start
// whose call the owner does not answer within kHandOverTimeout (or refuses) says so and ends
// with a failure: whatever holds the name is no instance that shows a window, and a start
// that ended quietly would look like a program that never starts. A name held by a process
// that does not run this program is handed nothing.
class SingleInstance {
 public:
  enum class Outcome {
    Primary,                   // this process owns the name and serves the hand-over
    HandedOver,                // another instance runs and was told; this process ends with status 0
    OwnerSilent,               // the name's owner did not take the hand-over (logged); this process fails
    NoBus,                     // no session bus: the application runs without single instance
    NameHeldByAnotherProgram,  // a process that does not run this program holds the name
                               // (logged): the application runs without single instance
  };

  // How long a later start waits for the running instance to take its hand-over.
  static constexpr int kHandOverTimeoutMs = 5000;

  // Decides. `on_second_instance` runs on the main loop for each later start.
  [[nodiscard]] static Outcome acquire(const std::string& identifier, const std::vector<std::string>& arguments,
                                       std::function<void()> on_second_instance,
                                       std::unique_ptr<SingleInstance>& primary);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Gives the name up (before a restart, so the new process can own it).
  void release();

  // Writes out what is still queued on the session bus, which the tray shares: the process
  // ends without closing the bus, and a reply queued just before (the answer to the tray
  // host's click on Quit) would otherwise be lost with it. Waits at most `limit`.
  void flush_outgoing(std::chrono::milliseconds limit);

 private:
  SingleInstance(GDBusConnection* bus, std::string name, guint registration, std::function<void()> callback)
      : bus_(bus), name_(std::move(name)), registration_(registration), callback_(std::move(callback)) {}

  static void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);

  GDBusConnection* bus_;
  std::string name_;
  guint registration_;
  std::function<void()> callback_;
  bool owns_name_ = false;
};

}  // namespace mq::desktop::shell
