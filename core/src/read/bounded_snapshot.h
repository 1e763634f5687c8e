// Snapshots bounded to one view, for the first views after an open, before
// any view needs every task: the small tables as a whole load reads them,
// and task rows only for the tasks the view shows (today's plan, or one
// list's tasks, found through the Today entries' index by day or the tasks'
// index by list), or none but the sidebar's counts, each row counted by
// count_task_row as a whole load counts it. The view's reply from one is
// the reply a whole snapshot gives; no other view may use it, as its rows
// and index hold that view's tasks alone.
#pragma once

#include <cstdint>
#include <string>

#include "read/query_context.h"
#include "read/snapshot.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::read {

struct SnapshotBound {
  // Today: the tasks planned today, and the suggestion count (read from
  // the few tasks that can be suggested). Inbox: the inbox's tasks. List:
  // the tasks of the list with the id. Home: no rows, only the sidebar's
  // counts (RowIndex's open counts and done count), from one pass over the
  // tasks that reads the columns they need.
  enum class Kind : uint8_t { Today, Inbox, List, Home };
  Kind kind = Kind::Today;
  std::string list_id;  // for List

  bool operator==(const SnapshotBound&) const = default;
};

// What a snapshot bounded to home is kept with to take later commits: what
// it was read from, and each live task's share of the counts by task id.
struct SidebarSources {
  SnapshotSources sources;
  SidebarCounts counts;
};

// With `kept`, a snapshot bounded to home also hands back its sources.
store::StoreResult<ScreenSnapshot> load_bounded_snapshot(store::Connection& c, const QueryContext& ctx,
                                                         const SnapshotBound& bound, SidebarSources* kept = nullptr);

}  // namespace bx::read
