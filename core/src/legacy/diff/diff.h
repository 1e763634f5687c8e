// Bringing the older data in line with the server's copy, for an older
// account whose sync had started: the data set becomes rows, the rows are
// compared with the older client's copy of the server's rows (the shadow),
// and operations that carry the differences are appended to the outbox, so
// the first sync after the import pushes them. The shadow then equals the
// local rows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ids/id_source.h"
#include "legacy/format/project.h"
#include "legacy/project/rows.h"
#include "legacy/sync_state.h"
#include "store/error.h"

namespace bx::legacy {

// The number of operations appended, or StoreError Position with the row
// builder's text. Changes the state (outbox, shadow, label and natural-key
// maps) and, when the inboxes differ, the data set's inbox id.
store::StoreResult<size_t> diff_legacy_project(LegacySyncState& state, Project& project,
                                               ids::IdSource& ids, std::string_view zone);

// When the server's first inbox and the data set's first inbox differ and no
// local list already has the server's id, the local inbox takes it.
void adopt_server_inbox_id(const LegacySyncState& state, Project& project);

// Applies the replacer to every id and reference of the data set: lists (id,
// group_id), groups, tasks (id, list_id, next_id), steps, Today entries'
// task_id and sort preferences' list_id. Labels and links keep theirs.
void rename_project_id(Project& project, const std::function<std::string(const std::string&)>& replace);

// A replacer that turns `old_id` into `new_id` and keeps every other text.
std::function<std::string(const std::string&)> id_replacer(std::string old_id, std::string new_id);

// The "position" text of the shadow row of (entity, id), when it has one.
EntityPositionLookup shadow_position_lookup(OrderedMap<ShadowRow> shadow);

}  // namespace bx::legacy
