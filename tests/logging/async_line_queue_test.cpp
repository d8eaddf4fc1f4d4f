#include "core/logging/async_line_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace mq::logging {
namespace {

// Records what the worker writes; can hold the worker inside its first write.
class GatedWriter final : public LineWriter {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = true;
    std::vector<std::string> lines;
  };

  explicit GatedWriter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  WriteStatus write(std::string_view text) override {
    std::unique_lock lock(shared_->mutex);
    shared_->entered = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->open; });
    shared_->lines.emplace_back(text);
    return WriteStatus::Written;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> lines;
  for (int number = first; number <= last; ++number) lines.push_back(std::to_string(number));
  return lines;
}

TEST(AsyncLineQueueTest, WritesEveryLineInOrderBeforeShutdownReturns) {
  auto shared = std::make_shared<GatedWriter::Shared>();
  AsyncLineQueue queue(std::make_unique<GatedWriter>(shared));
  for (const std::string& line : numbered(1, 500)) EXPECT_EQ(queue.write(line), WriteStatus::Written);

  queue.shutdown();

  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->lines, numbered(1, 500));
}

TEST(AsyncLineQueueTest, AFullQueueDropsNewLinesWithoutBlockingTheCaller) {
  auto shared = std::make_shared<GatedWriter::Shared>();
  shared->open = false;
  AsyncLineQueue queue(std::make_unique<GatedWriter>(shared), 4);

  queue.write("1");
  {
    // The worker holds line 1 and is stuck in the file write.
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->entered; });
  }
  // Would hang here if a full queue made callers wait for the stuck worker.
  for (const std::string& line : numbered(2, 20)) EXPECT_EQ(queue.write(line), WriteStatus::Written);
  {
    std::lock_guard lock(shared->mutex);
    shared->open = true;
    shared->changed.notify_all();
  }
  queue.shutdown();

  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->lines, numbered(1, 5));
}

TEST(AsyncLineQueueTest, LinesAfterShutdownAreDropped) {
  auto shared = std::make_shared<GatedWriter::Shared>();
  AsyncLineQueue queue(std::make_unique<GatedWriter>(shared));
  queue.write("kept");
  queue.shutdown();

  EXPECT_EQ(queue.write("late"), WriteStatus::Written);
  queue.shutdown();

  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->lines, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace mq::logging
