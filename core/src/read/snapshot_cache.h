// SnapshotCache: keeps the last screen snapshot for as long as the store and
// the local day stay as they were, so that a query after a query reads from
// memory. Any row written through the connection, and any commit by another
// connection, counts as a change; so do a new local day or UTC offset.
//
// The engine's own commands and the sync sessions' commits keep it
// instead: told before a commit and after it, the cache puts the commit's
// change set into the kept snapshot (read/snapshot_patch.h), or drops the
// snapshot when the change is broad. A write it was not told about still
// drops it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "read/bounded_snapshot.h"
#include "read/query_context.h"
#include "read/snapshot.h"
#include "read/snapshot_patch.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/rows.h"

namespace bx::read {

class SnapshotCache {
 public:
  // The kept snapshot when it still holds, else a newly loaded one (kept
  // when the load succeeds).
  store::StoreResult<std::shared_ptr<const ScreenSnapshot>> get(store::Connection& c, const QueryContext& ctx);
  // For the view of the bound alone: the kept snapshot when it holds, else,
  // for the first views after an open (while no whole snapshot was loaded
  // and the store is as the first bounded load found it), one bounded to
  // that view (read/bounded_snapshot.h), kept apart from the whole one
  // until the store, the day or the bound changes, so that no other view
  // is ever answered from it. Later, a whole snapshot, which later commits
  // keep up to date, costs less than a bounded load after every write; but
  // home, whose bounded load reads no row into memory, is answered from
  // one bounded to it whenever no whole snapshot shows the store, and the
  // commits the cache is told of are put into that one too (each task's
  // share of the counts is kept with it for that).
  store::StoreResult<std::shared_ptr<const ScreenSnapshot>> get_bounded(store::Connection& c, const QueryContext& ctx,
                                                                        const SnapshotBound& bound);
  // Before a command that commits through the connection: whether the kept
  // snapshots still show the store.
  void before_write(store::Connection& c);
  // After that command's commit (and nothing else since): the snapshots
  // take the changes, or are dropped. Never fails; a store error drops them.
  void after_write(store::Connection& c, std::span<const store::RowChange> changes);
  void clear();
  // The kept snapshot while it still shows the store (whatever the day),
  // else null; never loads one.
  std::shared_ptr<const ScreenSnapshot> current(store::Connection& c);

 private:
  struct Stamp {
    const void* db = nullptr;
    int64_t changes = 0;       // rows written through this connection
    int64_t data_version = 0;  // commits by other connections
    std::string today;
    int32_t utc_offset_min = 0;
    bool operator==(const Stamp&) const = default;
  };
  static store::StoreResult<Stamp> stamp_of(store::Connection& c, const QueryContext& ctx);
  bool stamp_holds(store::Connection& c);
  // The snapshot bounded to home, kept with its sources, still shows the store.
  bool sidebar_holds(store::Connection& c);
  void drop_bounded();

  std::optional<Stamp> stamp_;
  std::shared_ptr<ScreenSnapshot> snapshot_;
  QueryContext ctx_;  // the snapshot's
  SnapshotSources sources_;
  bool in_step_ = false;  // before_write found the snapshot current
  bool bounded_over_ = false;  // a whole load was made, or the store moved on
  std::optional<Stamp> bounded_stamp_;
  SnapshotBound bound_;
  std::shared_ptr<ScreenSnapshot> bounded_;
  QueryContext bounded_ctx_;
  std::optional<SidebarSources> sidebar_;  // while bounded_ is bounded to home
  bool sidebar_in_step_ = false;           // before_write found it current
};

}  // namespace bx::read
