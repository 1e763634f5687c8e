// The operation log: every local change the server still has to learn waits
// as one row of `oplog` until the server takes it, refuses it, or the change
// is cancelled before it is sent. `Op` mirrors one row. The writers here only
// build statements; the caller runs them in its transaction. The readers run
// one query on the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/error.h"
#include "store/field_map.h"
#include "store/statement.h"
#include "store/where_clause.h"

namespace bx::store {

// Stored as its text: "create", "set", "move", "delete", "add", "remove",
// "resolve".
enum class OpKind : uint8_t { Create, Set, Move, Delete, Add, Remove, Resolve };
// Stored as its text: "pending", "inflight", "dead".
enum class OpState : uint8_t { Pending, Inflight, Dead };

std::string_view op_kind_name(OpKind k);
// Exact, case-sensitive; none for any other text.
std::optional<OpKind> op_kind_from_name(std::string_view name);
std::string_view op_state_name(OpState s);

// Field name to the version a change was made on, ordered bytewise. The key
// "~server_known" (value 1) marks a record the server already knows.
using BaseVersions = std::map<std::string, int64_t, std::less<>>;
inline constexpr std::string_view kServerKnown = "~server_known";

struct Op {
  int64_t seq = 0;  // 0 until read back from the table
  std::string op_id;
  std::string entity;
  std::string entity_id;
  OpKind kind = OpKind::Set;
  FieldMap fields;  // changed fields, in the order they were first changed
  BaseVersions base;
  std::string hlc;  // empty when the column is NULL
  OpState state = OpState::Pending;
  int64_t tries = 0;
  std::optional<std::string> error;
  int64_t created_at = 0;
  std::optional<std::string> access_epoch;

  bool operator==(const Op&) const = default;
};

inline Op clone_op(const Op& op) { return op; }
inline bool is_live(const Op& op) { return op.state != OpState::Dead; }

// {"position":3,"title":7}: compact, keys ascending.
std::string base_to_json(const BaseVersions& base);
// Compact, keys in the map's order.
std::string fields_to_json(const FieldMap& fields);

// ---- Tests on operations

// A creation the server never took: held back, expired before it was sent,
// or refused as gone (its list deleted there). Dead, kind create, no
// "~server_known", error "held", "op_expired" or "gone".
bool is_held_create(const Op& op);
// A create or add of a record the server has never known.
bool is_new_to_server(const Op& op);
// The fields the operation writes at the server: a delete or remove writes
// "deleted_at" alone, a create or add its fields and "deleted_at" (the row
// is live afterwards), a set or move its fields, a resolve none. The views
// point into the operation's field names.
std::vector<std::string_view> written_fields(const Op& op);
// True when the names are not empty and each is "position" (for a task also
// "list_id"): such a change is sent as a move.
bool is_move_only(std::string_view entity, std::span<const std::string> field_names);
bool is_move_only(std::string_view entity, const FieldMap& fields);

// A refusal meaning the user can no longer change the list: the codes
// "owner_required", "viewer_read_only" and "membership_ended", which make
// the operation dead as "lost_access".
bool is_access_refusal(std::string_view code);
// Why a dead operation is dead: "gone", "superseded", "expired" (error
// "op_expired"), "lost_access" ("lost_access" or an access refusal), or
// "refused" for no error and any other text.
std::string_view dead_reason(const std::optional<std::string>& error);

// ---- Readers

// "SELECT * FROM oplog {where} ORDER BY seq", nothing bound. Rows whose text
// columns hold unreadable JSON or unknown kind and state texts still read
// (empty maps, `set`, `pending`); a column of the wrong SQL type fails.
StoreResult<std::vector<Op>> read_ops(Connection& c, WhereClause where, std::span<const SqlValue> params = {});
// Every operation of every state.
StoreResult<std::vector<Op>> read_all_ops(Connection& c);
// The operations outside any delete event: what the recorder may merge into
// or cancel.
StoreResult<std::vector<Op>> read_ops_without_delete_event(Connection& c);
// The operations of the entity kind ("setting", "task", ...) outside any
// delete event.
StoreResult<std::vector<Op>> read_entity_ops_without_delete_event(Connection& c, std::string_view entity);
// The operations of one record outside any delete event.
StoreResult<std::vector<Op>> read_record_ops_without_delete_event(Connection& c, std::string_view entity,
                                                                  std::string_view entity_id);
// The dead operations outside any delete event that are creations or were
// held back: held creations and what waits behind them.
StoreResult<std::vector<Op>> read_held_back_ops(Connection& c);
// What a push sends at `now`: every live operation except a pending one
// still held; an operation in flight is always sent again.
StoreResult<std::vector<Op>> read_push_batch(Connection& c, int64_t now);
// The operations the server has not settled (not dead).
StoreResult<int64_t> count_live_ops(Connection& c);
// The dead operations.
StoreResult<int64_t> count_dead_ops(Connection& c);
// The dead operations, in log order.
StoreResult<std::vector<Op>> read_dead_ops(Connection& c);

// ---- Statement builders

// Leaves seq to SQLite and delete_event, hold_until NULL.
Statement insert_op(const Op& op);
// Writes back kind, fields, base, hlc and access_epoch of an operation
// changed in place.
Statement merge_op(const Op& op);
// One statement per id; a dead operation is left as it is.
std::vector<Statement> mark_op_inflight(std::span<const std::string> op_ids);
Statement mark_op_dead(std::string op_id, std::string error);
Statement rename_op_id(std::string old_id, std::string new_id);
// Points the operation at its record's new id, with its fields.
Statement retarget_op(const Op& op);
Statement delete_op(std::string op_id);

}  // namespace bx::store
