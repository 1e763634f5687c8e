// The suggestions view: open tasks worth planning for today, in sections
// (planned yesterday, overdue, due today, added by an assistant, planned
// earlier), from the snapshot alone.
#pragma once

#include <cstdint>

#include "protocol/model/task_views_model.h"
#include "read/snapshot.h"

namespace bx::read {

model::Suggestions build_suggestions_view(const ScreenSnapshot& s, int64_t now_ms);

}  // namespace bx::read
