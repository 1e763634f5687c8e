// The read side's one entry: the view model of a query, built from the
// screen snapshot (or, for a list's task order, from two statements). The
// read side never writes the store; only store errors end a query.
#pragma once

#include "protocol/model/view_model.h"
#include "protocol/request/query.h"
#include "read/query_context.h"
#include "read/snapshot_cache.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::read {

// With a cache, an unchanged store is answered from the kept snapshot, and
// Today, the inbox and a list, while none is kept, from a snapshot bounded
// to the view (read/bounded_snapshot.h). The
// assistants, list sharing and join preview views are what the store alone
// gives; the engine answers them from its services' state when those hold
// any.
store::StoreResult<ViewModel> build_view(store::Connection& c, const QueryContext& ctx, const Query& query,
                                         SnapshotCache* cache = nullptr);

// A list's live task ids in stored order, and whether no sort is set for it;
// `missing` when the list does not exist.
store::StoreResult<ViewModel> list_task_order(store::Connection& c, std::string_view list_id);

}  // namespace bx::read
