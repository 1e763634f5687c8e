// WorkingSet: the sync engine's in-memory copy of the store for one piece
// of work (applying an answer, remapping ids, publishing extras). It is
// edited freely and then flushed: the flush compares the edited copy with
// what was loaded and yields exactly the statements that bring the database
// in line (row deletes and upserts, setting and device writes, and, when
// asked, operation-log records of changes made on the user's behalf).
//
// Settings, device values and the whole operation log are read at load.
// Entity rows are read as they are asked for, so that a page of changes
// costs the rows it touches, not the size of the store: a row by its id, the
// rows under a parent through the table's index on that column, or a whole
// kind (read once, then answered from memory). The set's order is the order
// a full load gives: kinds in EntityKind order, rows by rowid, rows new to
// the set after them in the order they were put.
//
// A read that fails while the set is in use is remembered; the row counts as
// absent, and the flush is refused, so nothing of such a set is committed.
// The caller holds the store lock from load to commit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ids/id_source.h"
#include "store/catalogue.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/field_map.h"
#include "store/oplog.h"
#include "store/row.h"
#include "store/rows.h"
#include "store/statement.h"
#include "store/sync_meta.h"

namespace bx::store {

class WorkingSet {
 public:
  // ---- Rows

  // The row of the kind and id, live or tombstone; null when the set holds
  // none. Valid until the set's rows are next changed.
  const Row* find(EntityKind kind, std::string_view id);
  // By entity name; null for a name that is no entity kind.
  const Row* find(std::string_view entity, std::string_view id);
  // Stores the row under its key, replacing (and returning) any row there; a
  // replaced row keeps its place in the set's order.
  std::optional<Row> put(Row row);
  // Like put, and records the previous and the new image in `changes`, so
  // that a flush with `record_ops` logs the difference as a local change.
  std::optional<Row> put_as_local_change(Row row);
  // Removes the row from the set (the flush deletes it); returns it.
  std::optional<Row> take(EntityKind kind, std::string_view id);

  // Ids of the rows of the kind whose field holds exactly the text, live and
  // deleted, in the set's order.
  std::vector<std::string> ids_with(EntityKind kind, std::string_view field, std::string_view value);
  // Ids of every row of the kind, in the set's order.
  std::vector<std::string> ids_of(EntityKind kind);
  // Reads every row of every kind, for walks over the whole set.
  void load_all();
  // Every row, kinds in order, each kind in the set's order (call load_all
  // first to walk the whole store). fn(const Row&).
  template <class F>
  void for_each_row(F&& fn) {
    for (EntityKind k : kEntityKinds)
      for (const std::string& id : ordered_ids(k))
        if (const Row* r = find(k, id)) fn(*r);
  }

  // ---- Everything else, loaded whole

  std::vector<Op> ops;  // every oplog entry, in seq order
  // Set when a row lost values only the server has again (their versions
  // forgotten): the caller fetches the account again.
  bool fetch_again = false;
  FieldMap settings;
  FieldMap settings_base;
  FieldMap device;
  FieldMap device_base;
  std::vector<Statement> statements;  // queued for the flush, run first
  std::vector<RowChange> changes;     // local changes to log when the flush records operations
  std::string time_zone;
  // The access epoch of every list with a sync stream, by list id: the lists
  // shared with this user.
  StreamMap<std::string> access_epochs;

  bool is_shared_list(std::string_view list_id) const { return access_epochs.contains(list_id); }
  // The first failure of a read made on demand.
  const std::optional<StoreError>& read_error() const { return read_error_; }

 private:
  friend StoreResult<WorkingSet> load_working_set(Connection& c, std::string_view tz);
  friend struct FlushAccess;

  struct Slot {
    std::optional<Row> base;  // as the store held it; none for a row new to the set
    std::optional<Row> row;   // as the set holds it; none when absent or taken out
    uint64_t order = 0;       // rowid of a stored row, or a place after every stored row
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Slots = std::unordered_map<std::string, Slot, Hash, std::equal_to<>>;

  Slot* slot(EntityKind kind, std::string_view id);
  void adopt(EntityKind kind, uint64_t rowid, Row row);
  void read_query(EntityKind kind, std::string_view sql, std::span<const SqlValue> params);
  void load_kind(EntityKind kind);
  std::vector<std::string> ordered_ids(EntityKind kind) const;
  void fail(StoreError e);

  Connection* conn_ = nullptr;
  std::array<Slots, kEntityKinds.size()> slots_;
  std::array<bool, kEntityKinds.size()> complete_{};  // every row of the kind is in slots_
  std::array<std::optional<RowReader>, kEntityKinds.size()> readers_;
  uint64_t next_new_ = uint64_t(1) << 62;
  std::optional<StoreError> read_error_;
};

// Every row of every entity table, tombstones included, keyed by entity key
// ("task:" and the id), kinds in EntityKind order and rows in rowid order.
// Tables a store does not have are skipped.
StoreResult<std::vector<std::pair<std::string, Row>>> load_all_entity_rows(Connection& c);

// Settings, device values, the operation log and the access epochs of the
// sync streams; rows come as they are asked for. `c` must outlive the set.
StoreResult<WorkingSet> load_working_set(Connection& c, std::string_view tz);

struct FlushResult {
  std::vector<Statement> statements;
  bool rows_changed = false;  // at least one row delete or upsert
  // The tombstone time of every upserted tombstone, for the store's purge
  // bookkeeping.
  std::vector<std::string> tombstones;
  // Each row the statements delete or upsert, as it was read and as it is
  // written (deletes first, then upserts, in statement order), so that what
  // readers keep of the store can follow the commit without reading it
  // again. The rows are moved out of the set, not copied.
  std::vector<RowChange> rows;
};

// The statements that make the store agree with the set, in this order: the
// queued statements; with `record_ops`, the operation-log records of
// `changes` (stamped with the access epoch of each change's shared list);
// deletes of rows taken out; upserts of rows new or changed (row_eq);
// changed settings (never deleted); changed and removed device values.
// The rows the statements write come back as row changes, in their order.
// Fails with the set's read error, when it has one.
StoreResult<FlushResult> flush_working_set(WorkingSet set, bool record_ops, ids::IdSource& ids);

// The row at "entity:id", by the key's entity name.
const Row* find_row(WorkingSet& set, std::string_view entity, std::string_view id);
// put_row of the sync engine: stores the row, returning the one it replaced.
inline std::optional<Row> put_row(WorkingSet& set, Row row) { return set.put(std::move(row)); }

// The group a list shows under on this device: for a shared list the
// "group_id" of the user's first live "list_personal" row for it (none
// without one), for any other list its own "group_id" text.
std::optional<std::string> list_group_id(WorkingSet& set, const Row& list);

}  // namespace bx::store
