// The Today view's snapshot without reading every task: the small tables as
// a whole load reads them, rows only for the tasks planned for today, and
// the suggestion count from the few tasks that can be suggested. Today's
// reply from it is the one a whole snapshot gives; no other view may use it,
// as its index knows today's rows alone.
#pragma once

#include <cstdint>

#include "read/query_context.h"
#include "read/snapshot.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::read {

store::StoreResult<ScreenSnapshot> load_today_snapshot(store::Connection& c, const QueryContext& ctx);

// The number of rows the suggestions would show (RowIndex::suggestion_count):
// read from the tasks planned on an earlier day and the open tasks dated on
// or before today or made by an assistant, with the rule applied to each.
// `planned_today` holds the ids of today's rows, ascending.
store::StoreResult<uint32_t> count_suggestions(store::Connection& c, const QueryContext& ctx,
                                               const std::vector<std::string>& planned_today);

}  // namespace bx::read
