// Keeping a screen snapshot in step with the engine's own commits. A commit
// that changes only tasks and what hangs off them (steps, links,
// attachments, labels on tasks, Today entries, the user's own task rows) is
// put into the snapshot by reading those tasks again by key and moving
// their rows, index entries and counts in place (their children are read
// by task id; their Today entries, which the table indexes only by day,
// come from those the whole load kept, the commit's own entries read again
// by id), and the settings and
// device values are taken as they now are, the sync metadata too unless
// rows depend on what changed (read/snapshot_meta.h); anything broader
// (lists, groups, labels, home entries, the week's first day, collapsed
// groups) asks for a whole load instead.
#pragma once

#include <span>

#include "read/bounded_snapshot.h"
#include "read/query_context.h"
#include "read/snapshot.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/rows.h"

namespace bx::read {

enum class Patch : uint8_t { Done, Broad };

// `s` and `sources` must show the store as it was before the commit of
// `changes` (as loaded with the same context), and the commit must be the
// only write since. On Broad or an error the snapshot is left part-way and
// must be dropped.
store::StoreResult<Patch> patch_snapshot(store::Connection& c, const QueryContext& ctx, ScreenSnapshot& s,
                                         SnapshotSources& sources, std::span<const store::RowChange> changes);

// The same for a snapshot bounded to home, which holds no rows but each
// task's share of the counts: the commits patch_snapshot takes are put in
// by reading their tasks again and moving those shares; the same conditions.
store::StoreResult<Patch> patch_sidebar(store::Connection& c, const QueryContext& ctx, ScreenSnapshot& s,
                                        SidebarSources& kept, std::span<const store::RowChange> changes);

}  // namespace bx::read
