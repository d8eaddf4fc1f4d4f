#include "desktop/app/sync_event_sink.h"

#include "recording_app_handle.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace mq::desktop {
namespace {

model::CanonicalSyncEvent progress(const std::string& project, std::uint64_t completed) {
  model::CanonicalSyncEvent::SyncProgress event;
  event.project_id = project;
  event.phase = "uploading";
  event.current_item = std::string(4000, 'x');
  event.completed = completed;
  event.total = 200;
  return model::CanonicalSyncEvent{std::move(event)};
}

TEST(DesktopSyncEventSinkTest, EventsBeforeTheHandleAreDroppedAndLaterOnesArriveAsJson) {
  DesktopSyncEventSink sink;
  sink.emit(progress("early", 1));
  auto handle = std::make_shared<testing::RecordingAppHandle>();
  sink.set_app_handle(handle);
  sink.emit(progress("p", 2));
  const auto events = handle->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "canonical-sync-event");
  const json::Json expected = {
      {"eventType", "syncProgress"},
      {"payload",
       {{"projectId", "p"},
        {"phase", "uploading"},
        {"currentItem", std::string(4000, 'x')},
        {"completed", 2},
        {"total", 200}}},
  };
  EXPECT_EQ(events[0].second, expected);
}

// Two syncs emitting at once: every event arrives whole, and each sync's events keep their order.
TEST(DesktopSyncEventSinkTest, TwoEmittersAtOnceEachKeepTheirOrder) {
  DesktopSyncEventSink sink;
  auto handle = std::make_shared<testing::RecordingAppHandle>();
  sink.set_app_handle(handle);
  constexpr std::uint64_t kEach = 200;
  std::thread first([&] {
    for (std::uint64_t i = 1; i <= kEach; ++i) sink.emit(progress("a", i));
  });
  std::thread second([&] {
    for (std::uint64_t i = 1; i <= kEach; ++i) sink.emit(progress("b", i));
  });
  first.join();
  second.join();
  const auto events = handle->events();
  ASSERT_EQ(events.size(), 2 * kEach);
  std::map<std::string, std::uint64_t> last;
  for (const auto& [name, payload] : events) {
    const auto& body = payload.at("payload");
    const std::string project = body.at("projectId").get<std::string>();
    const auto completed = body.at("completed").get<std::uint64_t>();
    EXPECT_EQ(completed, last[project] + 1) << project;
    last[project] = completed;
    EXPECT_EQ(body.at("currentItem").get<std::string>().size(), 4000u);
  }
}

}  // namespace
}  // namespace mq::desktop
