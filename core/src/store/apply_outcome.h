// ApplyOutcome: what applying remote changes (or purging lost lists) did to
// the store, for the sync engine to report and react on.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/rows.h"

namespace bx::store {

struct ApplyOutcome {
  // Tasks a server delete turned from live to deleted (a purge: every task
  // of the purged lists).
  std::vector<std::string> deleted_task_ids;
  // The id of every applied task change and the task of every applied
  // personal task change, in apply order (a task may repeat).
  std::vector<std::string> written_task_ids;
  // Row key to the fields whose server value was applied.
  std::map<std::string, std::set<std::string>> applied_fields;
  // Keys of rows deleted by the server (with their cascades) or dropped from
  // the set as local duplicates.
  std::set<std::string> removed_keys;
  // Changes that reached the row writing (a purge: operations dropped).
  int64_t applied_count = 0;
  // Something visible changed.
  bool changed = false;
  // The apply recorded local changes of its own that wait to be pushed.
  bool more_to_push = false;
  // Every row the commit wrote, as read and as written (the working set's
  // flush). The sync store hands them to its commit watch and passes the
  // outcome on without them.
  std::vector<RowChange> row_changes;

  bool operator==(const ApplyOutcome&) const = default;
};

}  // namespace bx::store
