// The task detail view: one task with everything its sheet shows, from the
// snapshot and the open note conflicts alone.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/model/task_views_model.h"
#include "read/snapshot.h"

namespace bx::read {

// The conflicts are consumed: those on this task's own note move into the
// model, the rest are dropped. `now_ms` decides whether an open question
// has expired.
model::Task build_task_detail(const ScreenSnapshot& s, std::string_view task_id,
                              std::vector<NoteConflictItem> conflicts, int64_t now_ms);

}  // namespace bx::read
