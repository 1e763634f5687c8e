// The recorder: turns the changes of a commit into operation-log entries.
// It does not append blindly: a change is folded into the operation still
// waiting for the same record, a delete or remove cancels the operations the
// server never saw, and a change that depends on a record whose creation is
// held back is held too. What reaches the server is the net effect of the
// work since the last push.
//
// The recorder works on the caller's list of operations, changing it in
// place so that each change sees the effect of those before it, and returns
// the statements that make the table agree with the list. It reads and
// writes nothing itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ids/id_source.h"
#include "store/field_map.h"
#include "store/oplog.h"
#include "store/statement.h"

namespace bx::store {

// One change of one record, made by the row writer or the sync engine.
struct OpChange {
  std::string entity;
  std::string entity_id;
  // The changed fields and their new values; a record of a shared list may
  // carry its "access_epoch" as a JSON string.
  FieldMap fields;
  // The versions the change was made on; "~server_known" = 1 when the
  // server knows the record.
  BaseVersions base;
  OpKind kind = OpKind::Set;

  bool operator==(const OpChange&) const = default;
};

// The access epoch of the shared list that holds a changed record, or none.
// It is handed the element of the caller's list itself, so it may tell the
// change by its position. An empty function answers none for every change.
using AccessEpochSource = std::function<std::optional<std::string>(const OpChange&)>;

// Identifiers of records whose creation is held back.
using HeldSet = std::set<std::string, std::less<>>;

// Records the changes in order under the coalescing rules.
std::vector<Statement> record_op(std::vector<Op>& ops, std::span<const OpChange> changes,
                                 ids::IdSource& ids, const AccessEpochSource& epochs);
// The commit's entry: first, for every create, set, move or add, the drop of
// that record's still-held deletes (it is being written again), then
// record_op. `ops` should come from read_ops_without_delete_event, so that
// the operations of an undo window are never merged into or cancelled.
std::vector<Statement> record_change_ops(std::vector<Op>& ops, std::span<const OpChange> changes,
                                         ids::IdSource& ids, const AccessEpochSource& epochs);
// record_op where each operation's access epoch comes from the change's own
// "access_epoch" field.
std::vector<Statement> record_op_without_epoch_source(std::vector<Op>& ops,
                                                      std::span<const OpChange> changes,
                                                      ids::IdSource& ids);

// Removes a record's unsent delete and remove operations that an undo window
// still holds at `now`; the event's other operations stay.
Statement drop_held_deletes(std::string entity, std::string entity_id, int64_t now);

// Records one change as a new operation at the end of the list: dead with
// error "held" when it depends on a held create (a held create's record then
// holds the records below it too). A create of a record whose own create is
// held replaces that create and what waits behind it, which leave the list.
void append_new_op(std::vector<Op>& ops, const OpChange& change, ids::IdSource& ids, HeldSet& held,
                   std::vector<Statement>& statements, std::optional<std::string> access_epoch);
// A new operation: op id, then stamp, then creation time from the id source.
// Without an access epoch it takes the change's "access_epoch" string field.
Op new_op_from_change(const OpChange& change, ids::IdSource& ids, bool held,
                      std::optional<std::string> access_epoch);
// Removes the first operation of each id (skipping ids not in the list) and
// adds its delete statement.
void remove_ops_by_id(std::vector<Op>& ops, std::span<const std::string> op_ids,
                      std::vector<Statement>& statements);

HeldSet held_create_ids(std::span<const Op> ops);
// The record, or its "list_id", "group_id", "task_id" or "label_id", is in
// the held set.
bool is_under_held_create(std::string_view record_id, const FieldMap& fields, const HeldSet& held);
// The ids, in list order, of the operations that wait on the record of `op`
// or on a record created after it: dead "held" ones always, live ones when
// `live` is set.
std::vector<std::string> collect_dependent_ops(std::span<const Op> ops, const Op& op, bool live);

// For task_personal records: every changed field but "task_id" that the
// base lacks gets version 0.
void add_personal_base_fields(BaseVersions& base, const FieldMap& changed);
// {"~server_known": 1} when known, empty otherwise.
BaseVersions server_known_base(bool known);

}  // namespace bx::store
