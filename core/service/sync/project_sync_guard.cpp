/*
 * Lets one operation at a time run on a project, with the set of running ids deciding who may
 * start. try_take and take_when_free put an id in; give_back, which a guard reaches through
 * release, takes it out and signals the sleepers. The set and the release count have separate
 * mutexes, and no method here holds both at once.
 */
#include "core/service/sync/project_sync_guard.h"

namespace mq::service {
namespace {

void count_one_waiter_out(SyncingState& state, const std::string& id) noexcept {
  // An entry leaves the map at zero (2 becomes 1 and stays, 1 is erased), so try_take can read
  // mere presence as a waiting action.
  const auto found = state.waiting.find(id);
  if (found != state.waiting.end() && --found->second == 0) state.waiting.erase(found);
}

}  // namespace

bool SyncingProjects::try_take(std::string_view project_id) {
  auto state = state_.lock();
  if (!state) return false;
  if ((*state)->waiting.contains(std::string(project_id))) return false;
  return (*state)->running.emplace(project_id).second;
}

std::optional<bool> SyncingProjects::take_as_waiter(const std::string& id) {
  auto state = state_.lock();
  if (!state) return std::nullopt;
  if (!(*state)->running.emplace(id).second) return false;
  count_one_waiter_out(**state, id);
  return true;
}

void SyncingProjects::stop_waiting(const std::string& id) noexcept {
  if (auto state = state_.lock()) count_one_waiter_out(**state, id);
}

std::uint64_t SyncingProjects::releases_seen() {
  std::lock_guard lock(releases_mutex_);
  return releases_;
}

bool SyncingProjects::take_when_free(std::string_view project_id, Clock::time_point deadline) {
  const std::string id(project_id);
  {
    auto state = state_.lock();
    if (!state) return false;
    if ((*state)->running.emplace(id).second) return true;
    ++(*state)->waiting[id];
  }
  for (;;) {
    // Read before the look at the set: a release between the two then ends the sleep at once.
    const std::uint64_t seen = releases_seen();
    const auto taken = take_as_waiter(id);
    if (!taken) return false;  // poisoned: the count no longer matters
    if (*taken) return true;
    std::unique_lock lock(releases_mutex_);
    // The predicate is tested once more at the deadline, so a release that has just come in still
    // earns another try.
    if (!released_.wait_until(lock, deadline, [&] { return releases_ != seen; })) break;
  }
  stop_waiting(id);
  return false;
}

void SyncingProjects::give_back(const std::string& project_id) noexcept {
  // A poisoned set keeps the id: acquisition refuses every project from then on anyway.
  if (auto state = state_.lock()) (*state)->running.erase(project_id);
  {
    std::lock_guard lock(releases_mutex_);
    // Counted after the erase: the other way round, a waiter could read the new count, still find
    // the id taken and sleep through this release.
    ++releases_;
  }
  // All projects share one condition, so waking a single sleeper could pick one that waits for
  // another id.
  released_.notify_all();
}

ProjectSyncGuard& ProjectSyncGuard::operator=(ProjectSyncGuard&& other) noexcept {
  if (this != &other) {
    // Has to come first, as it gives back the id that the next line overwrites.
    release();
    project_id_ = std::move(other.project_id_);
    syncing_projects_ = std::move(other.syncing_projects_);
  }
  return *this;
}

void ProjectSyncGuard::release() noexcept {
  auto syncing_projects = std::move(syncing_projects_);
  if (!syncing_projects) return;
  syncing_projects->give_back(project_id_);
}

}  // namespace mq::service
