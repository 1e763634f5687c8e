// Tombstone purge: a deleted row (its deleted_at set) is removed for good
// once it is older than 30 days and no live operation (pending or in flight)
// of the same kind and id still needs it. Children go before their parents;
// home_order, the personal tables and settings are never purged, nor is a
// deleted inbox (one given up for the account's older inbox, which
// redirects the tasks that still arrive in it).
//
// The purge statements scan nine tables. TombstoneWatch keeps enough in
// memory to know when they cannot delete anything, so that the commits that
// run the purge skip those scans until a tombstone is old enough.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/catalogue.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/live_rows.h"
#include "store/row.h"
#include "store/statement.h"

namespace bx::store {

inline constexpr int64_t kTombstoneAgeMs = 2'592'000'000;

// The purged kinds, children before parents.
inline constexpr EntityKind kPurgedKinds[] = {
    EntityKind::Step, EntityKind::TaskLabel, EntityKind::TodayEntry, EntityKind::Link, EntityKind::Attachment,
    EntityKind::Task, EntityKind::Label,     EntityKind::List,       EntityKind::Group,
};

// The ISO text (UTC, milliseconds) before which a tombstone may go:
// now − 30 days, saturating.
std::string tombstone_cutoff(int64_t now_ms);

// Nine statements, one per purged kind in the order above: "DELETE FROM
// {table} WHERE deleted_at IS NOT NULL AND deleted_at < ?1 AND NOT EXISTS
// (SELECT 1 FROM oplog WHERE entity = ?2 AND entity_id = {table}.id AND
// state != 'dead')" with the cut-off text and the kind's name, and for lists
// "AND kind IS NOT 'inbox'" after "deleted_at IS NOT NULL" and, at the end,
// none while a live task in the list has an operation of its own (any
// state: it waits unseen for its answer or for the user). Texts compare
// bytewise, so a tombstone exactly at the cut-off stays.
std::vector<Statement> purge_tombstones(int64_t now_ms);

// Live rows of one purged kind that a reader takes from the rescan's pass
// over that table instead of making a pass of its own: the rows `filter`
// keeps (a condition that binds nothing), handed to `row` with `columns`
// from the given column on. `served` tells whether the pass was made.
struct RescanRider {
  EntityKind kind;
  ColumnList columns;
  Condition filter;
  std::function<void(const ResultRow&, int first_column)> row;
  bool served = false;
};

// What the store holds of tombstones, as far as the purge is concerned: the
// earliest deleted_at among tombstones that no live operation holds, and the
// tombstones that are held. Its statements delete exactly what
// purge_tombstones would, as long as every tombstone a commit writes is
// noted before the commit asks (or the watch is invalidated); a stale watch
// only ever runs a purge that deletes nothing.
class TombstoneWatch {
 public:
  // The statements to run at the end of the caller's transaction:
  // purge_tombstones(now) when a tombstone that no live operation held may be
  // old enough; otherwise one delete by key for each held tombstone old
  // enough (it goes if its live operations are gone by then); usually none.
  // The first call, and the first after a whole purge or invalidate(), reads
  // the store (the same scans as one purge), and serves the rider when one
  // is given; the others read nothing. Runs under the caller's store lock.
  StoreResult<std::vector<Statement>> due_purge(Connection& c, int64_t now_ms, RescanRider* rider = nullptr);

  // A tombstone written by a commit, with deleted_at as stored.
  void note_tombstone(std::string_view deleted_at);
  // A row written by a commit: its tombstone time, when it has one (a string
  // "deleted_at" field or the row's deleted_at).
  void note_row(const Row& row);
  // The store changed in ways the watch does not follow (rows replaced
  // wholesale, a wipe); the next due_purge re-reads it.
  void invalidate() { current_ = false; }

 private:
  struct Held {
    EntityKind kind;
    std::string id;
    std::string deleted_at;
  };

  StoreStatus rescan(Connection& c, RescanRider* rider);
  void lower(std::string_view deleted_at);

  bool current_ = false;
  // Earliest deleted_at of a tombstone that no live operation held when the
  // store was read, lowered by every note; none when there was none.
  std::optional<std::string> earliest_free_;
  std::vector<Held> held_;
};

}  // namespace bx::store
