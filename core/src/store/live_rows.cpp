/*
 * Loads rows of an entity table by state (live, tombstoned or either), optionally narrowed by
 * column matches. Column and table names come from enums and are written into the SQL, while the
 * values to match are bound as parameters. Texts with a fixed set of variants are built once, on
 * first use, and then picked by enum value; the two-column match and the subquery form are built
 * on each call. Whole rows come back in rowid order unless the caller asks for position order.
 */
#include "store/live_rows.h"

#include <algorithm>
#include <array>

#include "json/writer.h"
#include "store/rows.h"

namespace bx::store {

namespace {

// The live-row condition: a row is live until it carries a tombstone time.
constexpr std::string_view kLive = "deleted_at IS NULL";
constexpr std::string_view kTombstoned = "deleted_at IS NOT NULL";

// The values serve as array indices in rows_sql, so kStates must grow with this list.
enum class RowState : uint8_t { Live, Tombstoned, Any };
constexpr size_t kStates = 3;

std::string_view state_condition(RowState s) {
  switch (s) {
    case RowState::Live: return kLive;
    case RowState::Tombstoned: return kTombstoned;
    case RowState::Any: return {};
  }
  return kLive;
}

// "WHERE {state} AND {a} = ?1 AND {b} = ?2", the parts that are there; the
// empty text for no condition at all.
std::string where_text(RowState state, std::span<const RowColumn> columns) {
  // Live with list_id gives "WHERE deleted_at IS NULL AND list_id = ?1"; Any with the same column
  // gives "WHERE list_id = ?1".
  std::string out;
  const std::string_view cond = state_condition(state);
  if (!cond.empty()) out.append("WHERE ").append(cond);
  for (size_t i = 0; i < columns.size(); ++i) {
    // An empty text so far means that no state condition was written, so the first column must
    // open the WHERE itself.
    out.append(out.empty() ? "WHERE " : " AND ").append(row_column_name(columns[i]));
    out.append(" = ?").append(std::to_string(i + 1));
  }
  return out;
}

// Ordering by rowid gives a fixed order, which SQLite does not promise without an ORDER BY.
std::string select_rows(EntityKind kind, std::string_view where) {
  return "SELECT * FROM " + std::string(entity_table(kind)) + " " + std::string(where) + " ORDER BY rowid";
}

// The whole-row texts of every kind, state and single match (or none),
// made once.
std::string_view rows_sql(EntityKind kind, RowState state, std::optional<RowColumn> match) {
  using Texts = std::array<std::array<std::array<std::string, kRowColumns + 1>, kStates>, kEntityKinds.size()>;
  // Enum values index these arrays directly, so kinds and columns must number from 0 without gaps.
  // The strings live until the program ends, which lets the function return a view.
  static const Texts all = [] {
    Texts t;
    for (EntityKind k : kEntityKinds)
      for (size_t s = 0; s < kStates; ++s) {
        // Slot 0 holds the text without a match; column m sits at m + 1, as the lookup below
        // expects.
        t[size_t(k)][s][0] = select_rows(k, where_text(RowState(s), {}));
        for (size_t m = 0; m < kRowColumns; ++m) {
          const RowColumn col[] = {RowColumn(m)};
          t[size_t(k)][s][m + 1] = select_rows(k, where_text(RowState(s), col));
        }
      }
    return t;
  }();
  return all[size_t(kind)][size_t(state)][match ? size_t(*match) + 1 : 0];
}

StoreResult<std::vector<Row>> load_where(Connection& c, EntityKind kind, RowState state, std::optional<Match> m,
                                         RowOrder order = RowOrder::Storage) {
  // Must stay alive until read_rows returns, because the span passed to it points at this value.
  std::optional<SqlValue> bound;
  if (m) bound = SqlValue::text(std::string(m->value));
  auto rows = detail::read_rows(c, kind, rows_sql(kind, state, m ? std::optional(m->column) : std::nullopt),
                                bound ? std::span<const SqlValue>(&*bound, 1) : std::span<const SqlValue>());
  // The rows arrive in rowid order and the sort is stable, so rows that compare equal keep that
  // order.
  if (rows && order == RowOrder::PositionId) std::stable_sort(rows->begin(), rows->end(), compare_position_id);
  return rows;
}

// The match, when there is one, is bound as ?1 by whoever runs the text.
std::string live_projection(EntityKind kind, ColumnList columns, std::optional<RowColumn> match,
                            LiveProjection::Order order, std::string_view condition = {}) {
  std::string sql = "SELECT " + std::string(columns.text()) + " FROM " + std::string(entity_table(kind)) + " ";
  if (match) {
    const RowColumn col[] = {*match};
    sql += where_text(RowState::Live, col);
  } else {
    sql += where_text(RowState::Live, {});
  }
  // The live condition has already opened the WHERE, so AND can follow. The parentheses keep an OR
  // inside the condition from escaping it: "live AND a OR b" would let tombstoned rows through
  // whenever b holds.
  if (!condition.empty()) sql.append(" AND (").append(condition).append(")");
  switch (order) {
    case LiveProjection::Order::None: break;
    case LiveProjection::Order::Storage: sql += " ORDER BY rowid"; break;
    case LiveProjection::Order::PositionNullsLast: sql += " ORDER BY position NULLS LAST, rowid"; break;
  }
  return sql;
}

}  // namespace

// SQL cannot bind a column name as a parameter, so names are taken from this fixed list.
std::string_view row_column_name(RowColumn c) {
  switch (c) {
    case RowColumn::Id: return Field::id;
    case RowColumn::TaskId: return Field::task_id;
    case RowColumn::ListId: return Field::list_id;
    case RowColumn::LocalDate: return Field::local_date;
    case RowColumn::LabelId: return Field::label_id;
    case RowColumn::Kind: return Field::kind;
  }
  return Field::id;
}

StoreResult<std::vector<Row>> load_live_rows(Connection& c, EntityKind kind, RowOrder order) {
  return load_where(c, kind, RowState::Live, std::nullopt, order);
}

StoreResult<std::optional<Row>> load_live_row(Connection& c, EntityKind kind, std::string_view id) {
  // A tombstoned row with this id is not matched, so it reads as none, just like an id that was
  // never stored.
  auto rows = load_where(c, kind, RowState::Live, Match{RowColumn::Id, id});
  if (!rows) return err(std::move(rows).error());
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows->front()));
}

StoreResult<std::vector<Row>> load_live_children(Connection& c, EntityKind kind, Match parent, RowOrder order) {
  return load_where(c, kind, RowState::Live, parent, order);
}

StoreResult<std::vector<Row>> load_live_children(Connection& c, EntityKind kind, Match a, Match b) {
  // The order of the columns sets the parameter numbers: a is ?1 and b is ?2, so both arrays must
  // list them alike.
  const RowColumn columns[] = {a.column, b.column};
  const SqlValue params[] = {SqlValue::text(std::string(a.value)), SqlValue::text(std::string(b.value))};
  return detail::read_rows(c, kind, select_rows(kind, where_text(RowState::Live, columns)), params);
}

StoreResult<std::vector<Row>> load_tombstoned_children(Connection& c, EntityKind kind, Match parent) {
  return load_where(c, kind, RowState::Tombstoned, parent);
}

StoreResult<std::vector<Row>> load_tombstoned_children(Connection& c, EntityKind kind, RowColumn column,
                                                       std::span<const std::string> values) {
  using Texts = std::array<std::array<std::string, kRowColumns>, kEntityKinds.size()>;
  // The values travel as one JSON array that json_each unpacks, so a single text per kind and
  // column serves a list of any length.
  static const Texts texts = [] {
    Texts t;
    for (EntityKind k : kEntityKinds)
      for (size_t m = 0; m < kRowColumns; ++m)
        t[size_t(k)][m] = select_rows(k, "WHERE " + std::string(kTombstoned) + " AND " +
                                             std::string(row_column_name(RowColumn(m))) +
                                             " IN (SELECT value FROM json_each(?1))");
    return t;
  }();
  // The ids a and b are bound as ["a","b"]. An empty list becomes [] and matches nothing, and a
  // value listed twice does not return its row twice, since IN only tests membership.
  json::Array list;
  list.reserve(values.size());
  for (const std::string& v : values) list.push_back(json::Value(v));
  const SqlValue params[] = {SqlValue::text(json::to_string(json::Value(std::move(list))))};
  return detail::read_rows(c, kind, texts[size_t(kind)][size_t(column)], params);
}

StoreResult<std::vector<Row>> load_any_children(Connection& c, EntityKind kind, Match parent) {
  return load_where(c, kind, RowState::Any, parent);
}

StoreResult<std::vector<Row>> load_every_row(Connection& c, EntityKind kind) {
  return load_where(c, kind, RowState::Any, std::nullopt);
}

StoreResult<std::vector<Row>> load_tombstones_mentioning(Connection& c, EntityKind kind, std::string_view text) {
  // This is a plain text search in the stored extra column, so it finds the text in keys and
  // values alike. SQLite's LIKE ignores ASCII case by default, so a caller that needs an exact
  // mention must check the rows.
  static const auto texts = [] {
    std::array<std::string, kEntityKinds.size()> t;
    for (EntityKind k : kEntityKinds)
      t[size_t(k)] = select_rows(k, "WHERE " + std::string(kTombstoned) + " AND extra LIKE ?1 ESCAPE '\\'");
    return t;
  }();
  // The wildcards and the escape sign itself are escaped to match literally: a_b becomes %a\_b%.
  // An empty text becomes %% and matches each tombstone whose extra is not null.
  std::string pattern = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += ch;
  }
  pattern += '%';
  const SqlValue params[] = {SqlValue::text(std::move(pattern))};
  return detail::read_rows(c, kind, texts[size_t(kind)], params);
}

StoreResult<std::vector<Row>> load_live_rows_in(Connection& c, EntityKind kind, RowColumn column, LiveSet set,
                                                std::string_view value) {
  // Both sides must be live: the outer rows, and the rows of set.kind whose filter column equals
  // the value. Unqualified names inside the subquery resolve to its own table first, so its
  // deleted_at test applies to that table.
  const RowColumn filter[] = {set.filter};
  const std::string where = "WHERE " + std::string(kLive) + " AND " + std::string(row_column_name(column)) +
                            " IN (SELECT " + std::string(row_column_name(set.pick)) + " FROM " +
                            std::string(entity_table(set.kind)) + " " + where_text(RowState::Live, filter) + ")";
  const SqlValue params[] = {SqlValue::text(std::string(value))};
  return detail::read_rows(c, kind, select_rows(kind, where), params);
}

StoreResult<int64_t> count_live_rows(Connection& c, EntityKind kind) {
  static const auto texts = [] {
    std::array<std::string, kEntityKinds.size()> t;
    for (EntityKind k : kEntityKinds)
      t[size_t(k)] = "SELECT count(*) FROM " + std::string(entity_table(k)) + " " + where_text(RowState::Live, {});
    return t;
  }();
  int64_t n = 0;
  // count(*) returns one row even for an empty table, so the callback runs once and sets 0 there.
  BX_TRY(for_each_row(c, texts[size_t(kind)], {}, [&](const ResultRow& r) { n = r.column_int64(0); }));
  return n;
}

StoreResult<std::vector<std::string>> deleted_lists_naming_live_tasks(Connection& c) {
  // EXISTS returns a list once however many live tasks name it, where a join would repeat it.
  // Putting the table name and a dot before kLive works only because that condition starts with
  // its column name.
  static const std::string text = [] {
    const std::string lists(entity_table(EntityKind::List)), tasks(entity_table(EntityKind::Task));
    return "SELECT id FROM " + lists + " WHERE " + std::string(kTombstoned) + " AND EXISTS (SELECT 1 FROM " + tasks +
           " WHERE " + tasks + ".list_id = " + lists + ".id AND " + tasks + "." + std::string(kLive) + ")";
  }();
  std::vector<std::string> out;
  BX_TRY(for_each_row(c, text, {}, [&](const ResultRow& r) {
    // An id that is not stored as text is skipped without an error.
    if (r.column_type(0) == SqlValue::Type::Text) out.emplace_back(r.column_bytes(0));
  }));
  return out;
}

LiveProjection::LiveProjection(EntityKind kind, ColumnList columns, Order order)
    : sql_(live_projection(kind, columns, std::nullopt, order)) {}

// Records that the text expects one bound value, ?1; the other two constructors leave the flag
// unset.
LiveProjection::LiveProjection(EntityKind kind, ColumnList columns, RowColumn match, Order order)
    : sql_(live_projection(kind, columns, match, order)), has_match_(true) {}

LiveProjection::LiveProjection(EntityKind kind, ColumnList columns, Condition condition, Order order)
    : sql_(live_projection(kind, columns, std::nullopt, order, condition.text())) {}

StoreResult<Query> query_live_child_keys(Connection& c, EntityKind kind, Match parent) {
  static const auto projections = [] {
    // A flat list instead of nested arrays: entries are appended kind by kind, then column by
    // column, and found at kind * kRowColumns + column. This holds only while kEntityKinds lists
    // the kinds in the order of their enum values.
    std::vector<LiveProjection> all;
    all.reserve(kEntityKinds.size() * kRowColumns);
    for (EntityKind k : kEntityKinds)
      for (size_t m = 0; m < kRowColumns; ++m)
        all.push_back(LiveProjection(k, "id, position", RowColumn(m), LiveProjection::Order::None));
    return all;
  }();
  const SqlValue params[] = {SqlValue::text(std::string(parent.value))};
  return c.query(projections[size_t(kind) * kRowColumns + size_t(parent.column)].sql(), params);
}

ChildKey child_key_of(const ResultRow& r) {
  // The column numbers follow the "id, position" projection of query_live_child_keys. A null or
  // other non-text value leaves its member at the default.
  ChildKey k;
  if (r.column_type(0) == SqlValue::Type::Text) k.id = r.column_bytes(0);
  if (r.column_type(1) == SqlValue::Type::Text) k.position = r.column_bytes(1);
  return k;
}

}  // namespace bx::store
