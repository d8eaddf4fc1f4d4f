#pragma once

#include "core/model/sync_plan.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/scheduler_channel.h"
#include "core/service/sync/scheduler_state.h"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace mq::service {

inline constexpr std::string_view kAutoSyncTrigger = "auto_sync";

// The guarded sync run the loop starts for a due project: (container, project id, trigger).
using ProjectSyncRun =
    std::function<Result<model::CommitResult>(CoreServiceContainer&, std::string_view, std::string_view)>;

// The application's run: the guarded full synchronisation of the project.
[[nodiscard]] Result<model::CommitResult> run_project_sync(CoreServiceContainer& container, std::string_view project_id,
                                                           std::string_view trigger);

struct SchedulerOptions {
  // The UTC time every due test and every recorded outcome reads.
  SchedulerClock clock = util::now_utc;
  // How long one second of wake delay lasts on the loop's wait. The application keeps a real
  // second; tests shorten it so the loop runs at test speed against their fake clock.
  std::chrono::milliseconds second = std::chrono::seconds(1);
};

// The automatic-sync loop: sleeps for the delay the scheduler state computes, runs every due
// project one after another through the injected sync run, records each outcome, and sleeps
// again. Commands on its channel (a changed pause, policy or network state; a finished run;
// a new pending change) cut the sleep short. It ends only when the channel has no sender
// left; the container keeps one for the life of the process.
class SchedulerService {
 public:
  // Creates the channel and puts its sender into the container's slot (replacing an earlier one).
  [[nodiscard]] static std::shared_ptr<SchedulerService> create(CoreServiceContainer container,
                                                                ProjectSyncRun run = run_project_sync,
                                                                SchedulerOptions options = {});

  // Runs the loop on the executor. The loop blocks its thread while it waits and while a run
  // is in progress, so the executor should be a pool with a thread to spare.
  static void spawn(const std::shared_ptr<SchedulerService>& service, const asio::any_io_executor& executor);

  // Returns when the channel is closed.
  void run_loop();
  // Whole seconds until the next look at the projects.
  [[nodiscard]] std::uint64_t compute_wake_delay();
  // One pass over all projects, oldest first.
  void tick();

 private:
  SchedulerService(CoreServiceContainer container, SchedulerReceiver receiver, ProjectSyncRun run,
                   SchedulerOptions options)
      : container_(std::move(container)),
        receiver_(std::move(receiver)),
        run_(std::move(run)),
        options_(std::move(options)) {}

  [[nodiscard]] bool has_pending_changes(std::string_view project_id);
  [[nodiscard]] bool is_due(const model::Project& project, bool pending, util::Timestamp now);
  void run_project(std::string_view project_id);

  CoreServiceContainer container_;
  SchedulerReceiver receiver_;
  ProjectSyncRun run_;
  SchedulerOptions options_;
};

}  // namespace mq::service
