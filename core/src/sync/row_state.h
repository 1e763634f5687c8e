// The states of a working-set row that the merge and the remote deletes
// test: live, deleted by the user within the undo window (its tombstone
// carries "~local_delete"), and the row key of a change.
#pragma once

#include <string>
#include <string_view>

#include "domain/delete_event.h"
#include "store/entity_kinds.h"
#include "store/remote_change.h"
#include "store/row.h"

namespace bx::sync {

using store::kHeldKey;

inline bool is_live_row(const store::Row* r) { return r && !r->deleted_at; }
// Deleted here, and the user can still undo it.
inline bool deleted_locally(const store::Row* r) {
  return r && r->deleted_at && r->extra.contains(domain::kLocalDeleteKey);
}
inline bool live_or_undoable(const store::Row& r) { return !r.deleted_at || r.extra.contains(domain::kLocalDeleteKey); }

inline std::string change_key(const store::RemoteChange& c) { return store::entity_key(c.entity_type, c.entity_id); }

}  // namespace bx::sync
