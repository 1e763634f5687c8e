/*
 * Turns local changes into edits of the operation log, made side by side on the list in memory and
 * as statements for the table. record_op passes the changes one by one to record_one, which merges
 * a change into a waiting operation, cancels operations it undoes, or appends a new one. The list
 * and the set of held record ids are updated on the way, so a later change in the same call sees
 * what the earlier ones did. The statements rely on the same order and must run as returned.
 */
#include "store/record.h"

#include <algorithm>
#include <utility>

#include "store/catalogue.h"

namespace bx::store {

namespace {

// A set or move with such a field is never merged, and one among a record's live operations keeps
// a delete from cancelling them, so the field stays in an operation of its own.
bool is_question_field(std::string_view name) { return name.starts_with("ask_"); }

bool has_question_field(const FieldMap& fields) {
  return std::any_of(fields.begin(), fields.end(),
                     [](const json::Member& m) { return is_question_field(m.key); });
}

bool same_record(const Op& op, const OpChange& c) {
  return op.entity == c.entity && op.entity_id == c.entity_id;
}

std::optional<std::string> access_epoch_field(const FieldMap& fields) {
  const json::Value* v = fields.find(Field::access_epoch);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Folds a set or move into the record's last waiting operation, which keeps
// its place, id, creation time, tries and access epoch.
void merge_into(Op& op, const OpChange& c, ids::IdSource& ids, std::vector<Statement>& out) {
  for (const json::Member& m : c.fields) op.fields.set(m.key, m.value);
  // A version already noted wins: with title at 3 in the operation and 7 in the change, 3 stays,
  // because the merged operation still starts from what its first change saw.
  for (const auto& [name, version] : c.base) op.base.try_emplace(name, version);
  if (op.entity == "task_personal" && op.kind == OpKind::Create) add_personal_base_fields(op.base, c.fields);
  // Judged on the merged fields, not the change alone: a waiting move of position that takes in a
  // title becomes a set. A create stays a create, since the server has yet to learn of the record.
  if (op.kind != OpKind::Create) op.kind = is_move_only(c.entity, op.fields) ? OpKind::Move : OpKind::Set;
  op.hlc = ids.next_hlc();
  out.push_back(merge_op(op));
}

void record_one(std::vector<Op>& ops, const OpChange& c, ids::IdSource& ids, const AccessEpochSource& epochs,
                HeldSet& held, std::vector<Statement>& out) {
  const bool removing = c.kind == OpKind::Delete || c.kind == OpKind::Remove;
  bool known = false;
  if (removing) {
    // Looks at dead operations too, and does so before the held ones are removed below, since one
    // of those may carry the mark.
    known = c.base.contains(kServerKnown) ||
            std::any_of(ops.begin(), ops.end(),
                        [&](const Op& op) { return same_record(op, c) && op.base.contains(kServerKnown); });
    // A record whose creation is held: its held operations go with it, and
    // the server, never having known it, needs to hear nothing.
    if (const auto h = held.find(c.entity_id); h != held.end()) {
      std::vector<std::string> held_ids;
      for (const Op& op : ops)
        if (op.entity_id == c.entity_id &&
            (is_held_create(op) || (op.state == OpState::Dead && op.error == "held")))
          held_ids.push_back(op.op_id);
      remove_ops_by_id(ops, held_ids, out);
      held.erase(h);
      if (!known) return;
    }
  }

  // The record's live operations, in list order.
  std::vector<size_t> live;
  // The indexes are gathered only now, because the removal above erases from ops and shifts
  // positions.
  bool inflight = false;
  for (size_t i = 0; i < ops.size(); ++i)
    if (is_live(ops[i]) && same_record(ops[i], c)) {
      live.push_back(i);
      inflight = inflight || ops[i].state == OpState::Inflight;
    }

  std::optional<std::string> epoch = epochs ? epochs(c) : std::nullopt;
  if (!epoch) epoch = access_epoch_field(c.fields);

  switch (c.kind) {
    case OpKind::Set:
    case OpKind::Move: {
      if (!has_question_field(c.fields) && !live.empty()) {
        Op& last = ops[live.back()];
        // Only the last live operation is a candidate, so a change never slips in ahead of a later
        // delete. One in flight may already have been sent with its old fields, so the change gets
        // an operation of its own. The access epochs must match, as a merged operation carries
        // only one.
        if (last.state == OpState::Pending &&
            (last.kind == OpKind::Create || last.kind == OpKind::Set || last.kind == OpKind::Move) &&
            last.access_epoch == epoch && !has_question_field(last.fields)) {
          merge_into(last, c, ids, out);
          return;
        }
      }
      break;
    }
    case OpKind::Delete:
    case OpKind::Remove: {
      const OpKind counterpart = c.kind == OpKind::Delete ? OpKind::Create : OpKind::Add;
      // With a pending create and a pending set of t1, a delete of t1 removes both and adds
      // nothing. Once an operation is in flight or the server knows the record, the server may
      // hold the row, so the delete has to be logged.
      const bool cancel =
          !known && !inflight && !live.empty() && ops[live.front()].kind == counterpart &&
          ops[live.front()].state == OpState::Pending &&
          std::none_of(live.begin(), live.end(), [&](size_t i) { return has_question_field(ops[i].fields); });
      if (cancel) {
        std::vector<std::string> ids_of_row;
        for (size_t i : live) ids_of_row.push_back(ops[i].op_id);
        remove_ops_by_id(ops, ids_of_row, out);
        return;
      }
      break;
    }
    case OpKind::Add: {
      // Adding back what a pending remove was about to take away undoes that remove; only it
      // leaves the log, and earlier operations stay.
      if (!live.empty() && !inflight && ops[live.back()].state == OpState::Pending &&
          ops[live.back()].kind == OpKind::Remove) {
        // A copy, because remove_ops_by_id still uses the id after erasing the operation that
        // owned it.
        const std::string id = ops[live.back()].op_id;
        remove_ops_by_id(ops, std::span(&id, 1), out);
        return;
      }
      break;
    }
    case OpKind::Create:
    case OpKind::Resolve: break;
  }
  append_new_op(ops, c, ids, held, out, std::move(epoch));
}

}  // namespace

std::vector<Statement> record_op(std::vector<Op>& ops, std::span<const OpChange> changes, ids::IdSource& ids,
                                 const AccessEpochSource& epochs) {
  std::vector<Statement> out;
  HeldSet held = held_create_ids(ops);
  for (const OpChange& c : changes) record_one(ops, c, ids, epochs, held, out);
  return out;
}

std::vector<Statement> record_change_ops(std::vector<Op>& ops, std::span<const OpChange> changes,
                                         ids::IdSource& ids, const AccessEpochSource& epochs) {
  std::vector<Statement> out;
  const int64_t now = ids.id_source_now_ms();
  for (const OpChange& c : changes)
    if (c.kind == OpKind::Create || c.kind == OpKind::Set || c.kind == OpKind::Move || c.kind == OpKind::Add)
      out.push_back(drop_held_deletes(c.entity, c.entity_id, now));
  std::vector<Statement> recorded = record_op(ops, changes, ids, epochs);
  out.insert(out.end(), std::make_move_iterator(recorded.begin()), std::make_move_iterator(recorded.end()));
  return out;
}

std::vector<Statement> record_op_without_epoch_source(std::vector<Op>& ops, std::span<const OpChange> changes,
                                                      ids::IdSource& ids) {
  return record_op(ops, changes, ids, AccessEpochSource());
}

// Takes back a delete that has not gone out: its hold must end after now and it must have no
// tries. At now 1000 a hold until 1001 is dropped, but one until 1000 is already due and stays.
// This touches the table only, not a list in memory.
Statement drop_held_deletes(std::string entity, std::string entity_id, int64_t now) {
  return {"DELETE FROM oplog WHERE entity = ? AND entity_id = ? AND delete_event IS NOT NULL\n"
          "    AND kind IN ('delete', 'remove') AND hold_until > ? AND tries = 0\n"
          "    AND (state = 'pending' OR (state = 'dead' AND error = 'held'))",
          {SqlValue::text(std::move(entity)), SqlValue::text(std::move(entity_id)), SqlValue::integer(now)}};
}

void append_new_op(std::vector<Op>& ops, const OpChange& change, ids::IdSource& ids, HeldSet& held,
                   std::vector<Statement>& statements, std::optional<std::string> access_epoch) {
  // A record made again after its row was taken away here (a step copied
  // onto a next occurrence made again) goes out, though an earlier create of
  // it was refused and waits here: that create, and what waits behind it,
  // were of the row taken away, and leave the log. Left to wait, the new
  // create would keep the row here alone; left shown, discarding the refusal
  // would take the row the new create makes.
  if ((change.kind == OpKind::Create || change.kind == OpKind::Add) && held.contains(change.entity_id)) {
    std::vector<std::string> replaced;
    for (const Op& op : ops) {
      if (op.entity != change.entity || op.entity_id != change.entity_id || !is_held_create(op)) continue;
      replaced.push_back(op.op_id);
      for (std::string& id : collect_dependent_ops(ops, op, false)) replaced.push_back(std::move(id));
    }
    remove_ops_by_id(ops, replaced, statements);
    held = held_create_ids(ops);
    // The new create is not in ops yet, so held_create_ids could not see its mark; without this it
    // could be held itself.
    if (change.base.contains(kServerKnown)) held.erase(change.entity_id);
  }
  const bool is_held = !held.empty() && is_under_held_create(change.entity_id, change.fields, held);
  Op op = new_op_from_change(change, ids, is_held, std::move(access_epoch));
  // Records created below a held record are held as well.
  if (is_held && change.kind == OpKind::Create) held.insert(change.entity_id);
  statements.push_back(insert_op(op));
  ops.push_back(std::move(op));
}

Op new_op_from_change(const OpChange& change, ids::IdSource& ids, bool held,
                      std::optional<std::string> access_epoch) {
  Op op;
  op.op_id = ids.new_entity_id();
  op.entity = change.entity;
  op.entity_id = change.entity_id;
  op.kind = change.kind;
  op.fields = change.fields;
  op.base = change.base;
  op.hlc = ids.next_hlc();
  if (held) {
    op.state = OpState::Dead;
    op.error = "held";
  }
  op.created_at = ids.id_source_now_ms();
  op.access_epoch = access_epoch ? std::move(access_epoch) : access_epoch_field(change.fields);
  return op;
}

// An id not in the list is skipped without a statement, so callers may pass the same id twice. The
// ids must not live inside ops, whose elements are erased here.
void remove_ops_by_id(std::vector<Op>& ops, std::span<const std::string> op_ids,
                      std::vector<Statement>& statements) {
  for (const std::string& id : op_ids) {
    const auto it = std::find_if(ops.begin(), ops.end(), [&](const Op& op) { return op.op_id == id; });
    if (it == ops.end()) continue;
    ops.erase(it);
    statements.push_back(delete_op(id));
  }
}

namespace {
bool is_made_again(const Op& op) {
  return (op.kind == OpKind::Create || op.kind == OpKind::Add) && op.base.contains(kServerKnown);
}
}  // namespace

// The order of ops matters: a create made again lifts the hold only when it comes after the
// refused one. The ids are kept without their entity kind.
HeldSet held_create_ids(std::span<const Op> ops) {
  HeldSet held;
  for (const Op& op : ops) {
    if (is_held_create(op)) {
      held.insert(op.entity_id);
    } else if (is_made_again(op) && is_live(op)) {
      // Made again over the server's tombstone: it no longer waits on the
      // create the server refused.
      held.erase(op.entity_id);
    }
  }
  return held;
}

// Tests the record itself and the parents named in the given fields. With list l1 held, a task
// change with list_id l1 is under it; a later change of that task's title names no parent and is
// caught only if the task's own id is in the set.
bool is_under_held_create(std::string_view record_id, const FieldMap& fields, const HeldSet& held) {
  if (held.empty()) return false;
  if (held.contains(record_id)) return true;
  for (std::string_view parent : {Field::list_id, Field::group_id, Field::task_id, Field::label_id}) {
    const json::Value* v = fields.find(parent);
    if (v && v->is_string() && held.contains(v->as_string())) return true;
  }
  return false;
}

// One pass in log order finds whole chains: from list l1, a held create of task t1 in it adds t1
// to the set, so a step naming t1 further on is found too. Operations dead for another reason than
// "held" are left out, and live ones count only when live is true.
std::vector<std::string> collect_dependent_ops(std::span<const Op> ops, const Op& op, bool live) {
  HeldSet waiting_on{op.entity_id};
  std::vector<std::string> out;
  for (const Op& o : ops) {
    if (o.op_id == op.op_id) continue;
    const bool candidate = o.state == OpState::Dead ? o.error == "held" : live;
    if (!candidate || !is_under_held_create(o.entity_id, o.fields, waiting_on)) continue;
    out.push_back(o.op_id);
    if (o.kind == OpKind::Create) waiting_on.insert(o.entity_id);
  }
  return out;
}

// Gives each changed field version 0 unless a version is already noted; task_id gets none.
void add_personal_base_fields(BaseVersions& base, const FieldMap& changed) {
  for (const json::Member& m : changed)
    if (m.key != Field::task_id) base.try_emplace(m.key, 0);
}

BaseVersions server_known_base(bool known) {
  BaseVersions base;
  if (known) base.emplace(kServerKnown, 1);
  return base;
}

}  // namespace bx::store
