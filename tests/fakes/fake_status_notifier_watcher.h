#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace mq::testing {

// A stand-in for the desktop's tray host on the session bus: it owns
// "org.kde.StatusNotifierWatcher" at "/StatusNotifierWatcher", takes the registrations of
// tray items and hosts, says a host is present (so items show themselves), and logs every
// call it gets. It runs on a connection and a thread of its own; the constructor returns once
// it owns the name (or throws when it cannot).
class FakeStatusNotifierWatcher {
 public:
  // One registered item: the bus name that registered it and the object it named (an item
  // may name a bus name instead, then its object is "/StatusNotifierItem").
  struct Item {
    std::string bus_name;
    std::string object_path;
  };

  FakeStatusNotifierWatcher();
  ~FakeStatusNotifierWatcher();
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

  [[nodiscard]] std::vector<Item> items() const;
  // Every method call, oldest first: "{method} {argument}" with the caller's bus name.
  [[nodiscard]] std::vector<std::string> calls() const;
  // The item registered after the first `earlier` ones (each start of an application
  // registers anew), once it has; nothing when none came within the time.
  [[nodiscard]] std::optional<Item> wait_for_item(std::size_t earlier = 0,
                                                  std::chrono::seconds limit = std::chrono::seconds(60)) const;

  // What the bus thread and the test's thread share.
  struct Shared;

 private:
  static void serve(Shared* shared);

  Shared* shared_;
  std::thread thread_;
};

}  // namespace mq::testing
