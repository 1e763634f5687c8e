// Building the snapshot's task rows: one read per table (tasks, steps, links,
// attachments, task labels, Today entries), joined by task id, with the
// personal overlay of shared lists applied.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "read/query_context.h"
#include "read/settings.h"
#include "read/snapshot.h"
#include "read/task_row.h"
#include "read/task_slots.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::read {

// The lists whose live tasks do not show: lists held deleted here that a
// live task still names. Such a task was put there by a change still on
// its way to the server (a create or move made before the delete was heard
// of) and waits unseen for the server's answer. Empty in the common case,
// when no task row needs the test.
using UnshownLists = std::unordered_set<std::string>;
store::StoreResult<UnshownLists> unshown_lists(store::Connection& c);
inline bool is_unshown(const UnshownLists& lists, const std::optional<std::string>& list_id) {
  return !lists.empty() && list_id && lists.contains(*list_id);
}

// Every shown task in task position order (tasks without a position last, in
// store order). Rows refer to their list's shared id and title. With
// `today`, also keeps the Today entries read there.
store::StoreResult<TaskSlots> build_task_rows(store::Connection& c, const QueryContext& ctx,
                                              std::span<const SnapList> lists, std::span<const SnapLabel> labels,
                                              WeekStart week_start, const PersonalOverlays& overlays,
                                              TodayMarks* today = nullptr);
// The rows of the shown tasks among the ids (ids of missing, deleted or
// unshown tasks give none), exactly as build_task_rows makes them, in no set
// order; their Today plans from `today` when given (as kept since that
// build), else read.
store::StoreResult<TaskSlots> build_task_rows_of(store::Connection& c, const QueryContext& ctx,
                                                 const std::vector<std::string>& task_ids,
                                                 std::span<const SnapList> lists, std::span<const SnapLabel> labels,
                                                 WeekStart week_start, const PersonalOverlays& overlays,
                                                 const TodayMarks* today = nullptr);

// Hands `fn` the row of every shown task, in no set order, holding only what
// the sidebar counts read (its list, done flag, star, planned day,
// assignee, labels and whether `planned_today`, ascending ids, holds it),
// each decoded as build_task_rows decodes it; of a done task, whose only
// count is the done one, its id and done flag alone.
store::StoreStatus for_each_counted_task_row(store::Connection& c, const QueryContext& ctx,
                                             std::span<const SnapList> lists, std::span<const SnapLabel> labels,
                                             WeekStart week_start, const PersonalOverlays& overlays,
                                             const std::vector<std::string>& planned_today,
                                             const std::function<void(const TaskRow&)>& fn);

// Reads these Today entries again by id into the kept ones.
store::StoreStatus reload_today_entries(store::Connection& c, TodayMarks& today,
                                        std::span<const std::string> entry_ids);

// The lower-cased host of a web address: no user part, no port; empty when
// there is none.
std::string link_host(std::string_view url);

}  // namespace bx::read
