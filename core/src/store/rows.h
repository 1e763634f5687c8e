// Row reading and writing. Reading turns the rows of an entity table into
// Row values by the column catalogue. Writing turns a command's row changes
// (each the row before and after the command) into the statements that store
// the new state and the changes the operation log must record, without
// touching the database: which row change becomes which operation, with
// which fields and base versions, is decided here.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "store/catalogue.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/record.h"
#include "store/row.h"
#include "store/statement.h"
#include "store/where_clause.h"

namespace bx::store {

// One changed record: absent `before` for a new row, absent `after` for a
// row to remove. Both halves, when present, have the same kind and id.
struct RowChange {
  std::optional<Row> before;
  std::optional<Row> after;
  bool operator==(const RowChange&) const = default;
};

struct EntityWrite {
  // Upserts and deletes, in the order of the changes.
  std::vector<Statement> statements;
  // Creations and updates parents first, then removals children first.
  std::vector<OpChange> op_changes;
  // The entity key of each row removed or turned into a tombstone.
  std::vector<std::string> removed_keys;
  // Each row as upserted by a creation, an update or a revival.
  std::vector<Row> written_rows;
};

// Reads the result rows of a query over one entity table into Rows. The
// columns are found by name once, from the first result row's statement, so
// a query may select more than the table's own columns ("SELECT rowid, *").
class RowReader {
 public:
  RowReader(EntityKind kind, const ResultRow& row);
  Row read(const ResultRow& row) const;

 private:
  EntityKind kind_;
  std::array<int, kMaxEntityColumns> at_{};
  int id_at_ = -1, fv_at_ = -1, extra_at_ = -1, deleted_at_ = -1;
  size_t synced_ = 0, local_ = 0;  // the kind's columns of each sort
};

// "SELECT * FROM {table} {where} ORDER BY rowid" with the parameters bound
// in order. Every row carries every catalogue column of its kind, in
// catalogue order, null for SQL NULL; columns are matched by name, so any
// storage layout reads. Unreadable fv or extra texts read as empty.
StoreResult<std::vector<Row>> load_rows(Connection& c, EntityKind kind, WhereClause where,
                                        std::span<const SqlValue> params = {});
// Tombstones included.
StoreResult<std::optional<Row>> select_row_by_id(Connection& c, EntityKind kind, std::string_view id);

namespace detail {
// The reader behind load_rows, for the store's own query face
// (store/live_rows.h), whose texts it makes once from the catalogue: `sql`
// is a whole "SELECT * FROM {table} ... ORDER BY rowid".
StoreResult<std::vector<Row>> read_rows(Connection& c, EntityKind kind, std::string_view sql,
                                        std::span<const SqlValue> params);
}  // namespace detail

// The TEXT value of the named column (invalid UTF-8 repaired); none when no
// column has the name or its value is of another type.
std::optional<std::string> column_text_by_name(const ResultRow& row, std::span<const std::string> names,
                                               std::string_view name);

Statement delete_row_statement(EntityKind kind, std::string id);

// Whether the change of a row (given as it was before) keeps the values it
// replaces for the download that brings their versions
// (store/uploaded_values.h).
using HoldReplaced = std::function<bool(const Row& before)>;

// Never fails and reads nothing. `tz` is the time-zone name new Today
// entries take. With `hold`, each row it picks keeps the value of every
// synced field the change writes as the upload sent it (as it was before,
// or the kind's fixed upload value), unless it holds one already.
EntityWrite write_entity_row(std::span<const RowChange> changes, std::string_view tz,
                             const HoldReplaced& hold = {});

// The change that removes the row on the server: link rows (task_label,
// today_entry) by their natural key, every other row by its id.
OpChange natural_key_fields(const Row& row);

// Equal when both are absent or null, or both are equal JSON values (object
// members in any order; the integer 1 differs from the float 1.0).
bool json_opt_eq(const json::Value* a, const json::Value* b);

}  // namespace bx::store
