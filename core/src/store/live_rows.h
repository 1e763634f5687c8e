// The row queries every area asks of the store: the live rows of a kind, one
// live row by id, the rows under a parent (live, tombstoned or both), live
// rows reached through another table, and projections of live rows (a few
// columns, for readers that show only those). The live-row condition is
// written here once. Every SQL text is made from the catalogue's table
// names, a closed set of columns and literals, once per shape where the
// shape is fixed, so the connection's cache compiles each once; every value
// is bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/catalogue.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/row.h"

namespace bx::store {

// The columns rows are found by: the id, and the columns by which children
// name their parent (and lists their kind).
enum class RowColumn : uint8_t { Id, TaskId, ListId, LocalDate, LabelId, Kind };
inline constexpr size_t kRowColumns = 6;
// "id", "task_id", "list_id", "local_date", "label_id", "kind".
std::string_view row_column_name(RowColumn c);

// The condition "{column} = {value}", the value bound.
struct Match {
  RowColumn column;
  std::string_view value;
};

// Rows come back in storage order (rowid), or stably sorted by
// compare_position_id.
enum class RowOrder : uint8_t { Storage, PositionId };

// ---- Whole rows (store/rows.h's reader: every catalogue column, by name)

// Every live row of the kind.
StoreResult<std::vector<Row>> load_live_rows(Connection& c, EntityKind kind, RowOrder order = RowOrder::Storage);
// The live row with the id; none when it is missing or tombstoned.
StoreResult<std::optional<Row>> load_live_row(Connection& c, EntityKind kind, std::string_view id);
// The live rows whose column equals the value (both values, for two).
StoreResult<std::vector<Row>> load_live_children(Connection& c, EntityKind kind, Match parent,
                                                 RowOrder order = RowOrder::Storage);
StoreResult<std::vector<Row>> load_live_children(Connection& c, EntityKind kind, Match a, Match b);
// The tombstoned rows whose column equals the value (one of the values), in
// storage order. The values travel as one bound JSON array.
StoreResult<std::vector<Row>> load_tombstoned_children(Connection& c, EntityKind kind, Match parent);
StoreResult<std::vector<Row>> load_tombstoned_children(Connection& c, EntityKind kind, RowColumn column,
                                                       std::span<const std::string> values);
// Live and tombstoned rows alike whose column equals the value, in storage
// order; every row of the kind without a match.
StoreResult<std::vector<Row>> load_any_children(Connection& c, EntityKind kind, Match parent);
StoreResult<std::vector<Row>> load_every_row(Connection& c, EntityKind kind);

// The tombstoned rows whose extra column holds the text anywhere (matched
// literally: "%" and "_" are no wildcards), in storage order. The text is a
// cheap first cut; the caller checks what the extra member really says.
StoreResult<std::vector<Row>> load_tombstones_mentioning(Connection& c, EntityKind kind, std::string_view text);

// The values of one column among the live rows of a kind whose filter
// column equals a value: the set another query reaches rows through.
struct LiveSet {
  EntityKind kind;
  RowColumn pick;
  RowColumn filter;
};
// The live rows of `kind` whose column is in the set for the value, in
// storage order.
StoreResult<std::vector<Row>> load_live_rows_in(Connection& c, EntityKind kind, RowColumn column, LiveSet set,
                                                std::string_view value);

// The number of live rows of the kind.
StoreResult<int64_t> count_live_rows(Connection& c, EntityKind kind);

// The ids of the lists held deleted that a live task still names, in no set
// order: found through the tasks' index by list, so as cheap as deleted
// lists are few.
StoreResult<std::vector<std::string>> deleted_lists_naming_live_tasks(Connection& c);

// ---- Projections

// A piece of a projection's SQL text. Only a string literal makes one (the
// constructor is consteval), as for a WhereClause; the tag keeps the pieces
// apart.
template <class Tag>
class SqlPiece {
 public:
  consteval SqlPiece(const char* literal) : text_(literal) {}
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// The column list of a projection.
using ColumnList = SqlPiece<struct ColumnListTag>;
// A condition of a projection's own, joined to the live-row condition: a
// literal too, its values bound as ?1, ?2, ...
using Condition = SqlPiece<struct ConditionTag>;

// "SELECT {columns} FROM {table} WHERE {live} [AND {match} = ?1 | AND
// ({condition})] [ORDER BY ...]", made once when the projection is made;
// keep projections in statics. Columns are read by their place in the list.
// A projection that one view alone reads is declared beside that view; only
// its literals leave the store, and the store makes its text.
class LiveProjection {
 public:
  enum class Order : uint8_t {
    None,               // as SQLite finds them
    Storage,            // rowid
    PositionNullsLast,  // position (SQLite's order of values), absent last, then rowid
  };
  LiveProjection(EntityKind kind, ColumnList columns, Order order);
  LiveProjection(EntityKind kind, ColumnList columns, RowColumn match, Order order);
  LiveProjection(EntityKind kind, ColumnList columns, Condition condition, Order order);

  std::string_view sql() const { return sql_; }
  bool has_match() const { return has_match_; }

 private:
  std::string sql_;
  bool has_match_ = false;
};

// Runs the projection (with the value bound to its match, when it has one)
// and hands each result row to fn, as store::for_each_row.
template <class F>
StoreStatus for_each_live(Connection& c, const LiveProjection& p, F&& fn) {
  return for_each_row(c, p.sql(), {}, std::forward<F>(fn));
}
template <class F>
StoreStatus for_each_live(Connection& c, const LiveProjection& p, std::string_view value, F&& fn) {
  const SqlValue params[] = {SqlValue::text(std::string(value))};
  return for_each_row(c, p.sql(), params, std::forward<F>(fn));
}
// A projection with a condition, its values bound in order.
template <class F>
StoreStatus for_each_live(Connection& c, const LiveProjection& p, std::span<const SqlValue> params, F&& fn) {
  return for_each_row(c, p.sql(), params, std::forward<F>(fn));
}

// ---- Child keys

// The id and position of a live child as stored: an id that is not text
// reads as the empty text, a position that is not text as none.
struct ChildKey {
  std::string_view id;
  std::optional<std::string_view> position;
};
// Starts the query of the live children's keys, in no set order.
StoreResult<Query> query_live_child_keys(Connection& c, EntityKind kind, Match parent);
ChildKey child_key_of(const ResultRow& r);
// Hands the key of each live child whose column equals the value to fn
// (valid for the call only), as store::for_each_row.
template <class F>
StoreStatus for_each_live_child_key(Connection& c, EntityKind kind, Match parent, F&& fn) {
  auto q = query_live_child_keys(c, kind, parent);
  if (!q) return err(std::move(q).error());
  return for_each_row(*q, [&](const ResultRow& r) { return fn(child_key_of(r)); });
}

}  // namespace bx::store
