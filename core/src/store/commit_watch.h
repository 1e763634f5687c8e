// CommitWatch: how a reader above the store that keeps what it derived from
// the rows (the screen snapshot, the wakes' watches) follows commits made by
// code below it (the sync engine), without the store knowing the reader. A
// watched commit is announced before anything of it is written and reported
// after it committed, with the rows it wrote; a commit the watch is not told
// about must count as unknown to it.
#pragma once

#include <functional>
#include <span>

#include "store/connection.h"
#include "store/rows.h"

namespace bx::store {

struct CommitWatch {
  // Before the commit, on the connection that will make it.
  std::function<void(Connection&)> before;
  // Right after it committed: every entity row it wrote. Its other writes
  // are settings, device values, the sync metadata, the operation log and
  // tables no reader keeps.
  std::function<void(Connection&, std::span<const RowChange>)> after;
  // The announced commit did not happen (or failed part-way).
  std::function<void()> failed;

  explicit operator bool() const { return before && after && failed; }
};

}  // namespace bx::store
