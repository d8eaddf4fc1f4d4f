#pragma once

#include "core/model/conflict.h"
#include "core/model/project.h"
#include "core/service/core_service_container.h"

#include <vector>

namespace mq::service {

// Tells the user that a synchronisation of the project halted on these conflicts (at least
// one): one notice naming the first conflicting path and how many more there are. The notice
// is a courtesy on the side of the halt, so a sink that refuses it changes nothing.
void notify_sync_conflict(CoreServiceContainer& container, const model::Project& project,
                          const std::vector<model::PlannedConflict>& conflicts);

}  // namespace mq::service
