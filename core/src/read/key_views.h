// The small views a `view` request asks for by key: Today's tasks, the
// lists with their open counts, one list, one task and four boolean
// settings. Each reads only the rows its answer needs, with bound
// parameters, in the orders of the full-table reading: rows by position
// (none first), then id; completed tasks newest first.
#pragma once

#include <string_view>

#include "protocol/outcome/effect.h"
#include "protocol/reply/view.h"
#include "protocol/request/view_key.h"
#include "read/snapshot.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::read {

// Keys today, lists, list, task and settings; a list that does not exist,
// and every other key, give "storage not ready". With a snapshot that shows
// the store as it is, the lists' open counts come from it rather than from
// a read of every task.
store::StoreResult<View> build_key_view(store::Connection& c, const ViewKey& key, std::string_view today,
                                        const ScreenSnapshot* kept = nullptr);

// The tasks of the day's Today plan in plan order, open ones first, then the
// completed ones newest first; a task planned twice for the day is listed
// once.
store::StoreResult<TodayView> today_tasks_for_day(store::Connection& c, std::string_view day);

}  // namespace bx::read
