// The sync view and the pieces other views share with it: the account
// summary (also in settings), the pending count, the refused changes and
// the open note conflicts (also in the task detail).
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/model/settings_model.h"
#include "read/snapshot.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/oplog.h"
#include "store/sync_meta.h"

namespace bx::read {

// The operations the server has not settled, clamped to 32 bits.
store::StoreResult<uint32_t> pending_op_count(store::Connection& c);

AccountStatus account_summary(const store::SyncMeta& meta, uint32_t pending);

// The unresolved conflicts whose task is in the snapshot, in creation order;
// a conflict on a step names the step's task.
store::StoreResult<std::vector<NoteConflictItem>> open_note_conflicts(store::Connection& c, const ScreenSnapshot& s);

// The refused changes, in log order, without deletes still held in the undo
// window.
store::StoreResult<std::vector<model::DeadItem>> dead_items(store::Connection& c, const ScreenSnapshot& s);

store::StoreResult<model::Sync> build_sync_view(store::Connection& c, const ScreenSnapshot& s);

}  // namespace bx::read
