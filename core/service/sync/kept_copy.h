#pragma once

#include "core/model/project.h"
#include "core/service/core_service_container.h"

#include <string_view>

namespace mq::service {

// A save that arrived while synchronisation was writing or deleting its file, and that had to be
// kept beside it (the path had been written again meanwhile): the copy is tracked, so the
// project's file list shows it and the next pass carries it to the store like any new file, and
// the user is told in the history and by a notice. Best effort: the copy is on disk whatever
// the bookkeeping does.
void make_kept_copy_visible(CoreServiceContainer& container, const model::Project& project,
                            std::string_view relative_path, std::string_view copy);

// The same bookkeeping for a copy another writer kept (the editor's save or delete), told in
// the writer's own words.
void make_conflict_copy_visible(CoreServiceContainer& container, const model::Project& project, std::string_view copy,
                                std::string_view message);

}  // namespace mq::service
