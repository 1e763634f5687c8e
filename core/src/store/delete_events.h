// Delete events and the undo window. A user's delete of a task, a list or an
// attachment can be undone for a short time: every operation the delete
// produced is recorded under one delete event and held back from the push
// until the window ends. An undo inside the window removes the held
// operations, so the server never hears of the delete.
//
// The event is the domain's undo record: its id (a new entity id made when
// the delete ran) and `until`, the end of its window in ms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ids/id_source.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/record.h"
#include "store/statement.h"

namespace bx::store {

// Two statements per change, in change order: the new pending operation and
// its mark with the event and `until`. Nothing is merged, cancelled or held
// behind a held create.
std::vector<Statement> record_delete_event(std::span<const OpChange> changes, std::string_view event_id,
                                           int64_t until, ids::IdSource& ids, const AccessEpochSource& epochs);

// Whether the delete can still be taken back at `now`: before `until`, and
// the event still has operations, every one unsent, still held, and pending
// or dead "held".
StoreResult<bool> delete_event_undoable(Connection& c, std::string_view event_id, int64_t until, int64_t now);

// Removes every operation of the event.
Statement drop_delete_event_ops(std::string event_id);

// The earliest end of a hold among the pending operations, while the account
// syncs; may lie in the past. None when nothing is held or the account does
// not sync.
StoreResult<std::optional<int64_t>> next_hold_expiry(Connection& c);

}  // namespace bx::store
