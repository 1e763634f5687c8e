/*
 * Settles operations that sit dead in the sync log by editing a working set in memory: its rows,
 * its log, and the queued row changes and statements. A resolution finds the operation by id, does
 * the checks that can fail, and only then starts to edit, so an error returns before the first
 * change. Putting back branches three ways: an expired create is rebuilt from rows, a delete runs
 * the cascade, and a set or move is written over the row. Discarding and copying both end the
 * operation through give_up_dead_op, and copying must gather its texts and rows before that call,
 * because it can remove them.
 */
#include "sync/dead_ops.h"

#include <algorithm>
#include <set>

#include "position/position.h"
#include "store/entity_kinds.h"
#include "store/record.h"
#include "sync/discard.h"
#include "sync/op_list.h"
#include "sync/row_state.h"
#include "sync/settle.h"

namespace bx::sync {

namespace {

using store::EntityKind;
using store::Op;
using store::OpKind;
using store::Row;
using store::WorkingSet;

// Limits the set, move and delete operations that can_put_back accepts. A superseded rename of a
// label is not in it, so it can be discarded or copied but not put back.
constexpr std::string_view kPutBackEntities[] = {"group", "list", "task", "step"};
// The field a dead change is shown by: the first of these it carries.
constexpr std::string_view kDisplayFields[] = {"title",    "name",    "due_date", "reminder_at",
                                               "recurrence_rrule", "is_starred", "is_done", "list_id",
                                               "group_id", "note",    "position"};
// Task fields of an assistant's question, which a create made again leaves
// to the server.
constexpr std::string_view kQuestionFields[] = {"ask_state", "ask_options", "ask_answer", "ask_answered_at",
                                                "ask_expires_at"};

template <class R>
bool contains(const R& range, std::string_view v) {
  return std::find(std::begin(range), std::end(range), v) != std::end(range);
}

DeadOpError error(DeadOpErrorKind kind, std::string text = {}) { return DeadOpError{kind, std::move(text)}; }

// Gives null both for a row that is missing and for one that is not live, so callers need one
// test. The pointer comes from the set: a caller that changes the row works on a copy and puts
// that.
const Row* live_row(WorkingSet& set, std::string_view entity, std::string_view id) {
  const Row* r = set.find(entity, id);
  return is_live_row(r) ? r : nullptr;
}

// Absent text and blank text both come back as "", so callers test with empty() and cannot tell
// the two apart.
std::string text_field(const store::FieldMap& fields, std::string_view key) {
  return store::json_str(fields, key).value_or("");
}

// The create made again for a row that is live now: its fields as they are,
// without the tombstone and a question's fields.
store::OpChange create_again(const Op& op, const Row& row) {
  store::OpChange c;
  c.entity = op.entity;
  c.entity_id = op.entity_id;
  // Keeps an add as an add, since put_back_create passes both creates and adds.
  c.kind = op.kind;
  for (const json::Member& m : row.fields) {
    if (m.key == "deleted_at") continue;
    if (row.kind == EntityKind::Task && contains(kQuestionFields, m.key)) continue;
    c.fields.set(m.key, m.value);
  }
  // The base stays empty because a create builds on no earlier version; put_back_dead_op fills one
  // in for a set or move.
  return c;
}

// Records against set.ops as it stands at the call and queues the resulting statements. Both
// callers drop the dead operation first, so the new entry is recorded on a log without the one it
// replaces.
void log_changes(WorkingSet& set, std::span<const store::OpChange> changes, ids::IdSource& ids) {
  for (store::Statement& s : store::record_op_without_epoch_source(set.ops, changes, ids))
    set.statements.push_back(std::move(s));
}

// Has no failing path of its own: put_back_dead_op has already checked that the create may be put
// back. The new creates are collected first, then the old operations are dropped, then the new
// ones are logged.
DeadOpResult<void> put_back_create(WorkingSet& set, const Op& op, bool record_ops, ids::IdSource& ids) {
  // Read while the create is still in the log, before the drop below.
  const std::vector<std::string> held = store::collect_dependent_ops(set.ops, op, false);
  std::vector<store::OpChange> changes;
  std::set<std::string> taken;
  // Held edits add no change of their own, because the new create takes its values from the row as
  // it is now. A row that is no longer live is skipped, and `taken` keeps two operations on one
  // row from producing two creates.
  const auto take = [&](const Op& o) {
    if (o.kind != OpKind::Create && o.kind != OpKind::Add) return;
    const Row* row = live_row(set, o.entity, o.entity_id);
    if (row && taken.insert(store::entity_key(o.entity, o.entity_id)).second) changes.push_back(create_again(o, *row));
  };
  // The dead create goes first and the held ones follow in log order, so a task is logged ahead of
  // the steps made on it.
  take(op);
  for (const Op& o : set.ops)
    if (contains(held, o.op_id)) take(o);
  // Held operations that got no new create, such as edits or creates of deleted rows, are dropped
  // as well.
  std::vector<std::string> dropped = {op.op_id};
  dropped.insert(dropped.end(), held.begin(), held.end());
  drop_ops_by_id(set, dropped);
  if (record_ops) log_changes(set, changes, ids);
  return Ok{};
}

// The (title, note) of each live task that discarding the create takes
// with it: the tasks of a list the server never saw, or of the lists of
// such a group, in the set's order.
std::vector<std::pair<std::string, std::string>> tasks_taken_along(WorkingSet& set, const Op& create) {
  // Stays empty for an entity other than a list or group, which makes the result empty too.
  std::vector<std::string> lists;
  if (create.entity == "list") {
    lists.push_back(create.entity_id);
  } else if (create.entity == "group") {
    lists = set.ids_with(EntityKind::List, "group_id", create.entity_id);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& list : lists)
    for (const std::string& id : set.ids_with(EntityKind::Task, "list_id", list))
      if (const Row* task = live_row(set, "task", id)) {
        std::string title = text_field(task->fields, "title");
        std::string note = text_field(task->fields, "note");
        if (!title.empty() || !note.empty()) out.emplace_back(std::move(title), std::move(note));
      }
  return out;
}

// Copies of the live rows made on the task that a copy of it carries: its
// steps, its labels (of live labels) and its Today entries, each with a new
// id, on no version; only those made here when the server holds the task.
std::vector<Row> carried_rows(WorkingSet& set, std::string_view task_id, ids::IdSource& ids, bool made_here) {
  // This order is also the order in which copy_dead_to_task puts the copies: steps, then labels,
  // then Today entries.
  static constexpr EntityKind kCarried[] = {EntityKind::Step, EntityKind::TaskLabel, EntityKind::TodayEntry};
  std::vector<Row> out;
  for (EntityKind k : kCarried)
    for (const std::string& id : set.ids_with(k, "task_id", task_id)) {
      const Row* r = set.find(k, id);
      // Field versions in fv mark a row the server holds, so with made_here such rows stay behind
      // and those with an empty fv are copied.
      if (!is_live_row(r) || (made_here && !r->fv.empty())) continue;
      if (k == EntityKind::TaskLabel && !live_row(set, "label", text_field(r->fields, "label_id"))) continue;
      Row copy;
      copy.kind = k;
      copy.id = ids.new_entity_id();
      // The fields still hold the old task_id here; copy_dead_to_task replaces it once the new
      // task has an id.
      copy.fields = r->fields;
      copy.fields.erase("deleted_at");
      copy.local = r->local;
      out.push_back(std::move(copy));
    }
  return out;
}

}  // namespace

// Needs both the dead state and the reason, so a pending operation with this id gives false.
// dead_reason folds several error texts, such as "owner_required" and "membership_ended", into
// "lost_access".
bool has_lost_access(std::span<const Op> ops, std::string_view op_id) {
  return std::any_of(ops.begin(), ops.end(), [&](const Op& op) {
    return op.op_id == op_id && op.state == store::OpState::Dead && dead_reason(op.error) == "lost_access";
  });
}

bool can_put_back(WorkingSet& set, const Op& op) {
  if (dead_reason(op.error) == "lost_access") return false;
  if (!live_row(set, op.entity, op.entity_id)) return false;
  // An expired create is accepted before the entity list below is looked at.
  if (is_expired_unknown_create(op)) return true;
  // These are the raw error texts. dead_reason turns "op_expired" into "expired", so its results
  // cannot be swapped in here.
  return (op.error == "superseded" || op.error == "op_expired") &&
         (op.kind == OpKind::Set || op.kind == OpKind::Move || op.kind == OpKind::Delete) &&
         contains(kPutBackEntities, op.entity);
}

DeadChange describe_dead_change(WorkingSet& set, const Op& op) {
  const Row* row = live_row(set, op.entity, op.entity_id);
  // The empty result has `changed` false, so put_back_dead_op asks for no confirmation on a delete
  // or an expired create.
  if (!row || (op.kind != OpKind::Set && op.kind != OpKind::Move) || is_expired_unknown_create(op)) return {};
  std::optional<std::string> field;
  // The order of kDisplayFields decides, not that of the operation: a move carrying position and
  // then list_id is shown by list_id.
  for (std::string_view f : kDisplayFields)
    if (op.fields.contains(f)) {
      field = std::string(f);
      break;
    }
  if (!field && !op.fields.empty()) field = op.fields.begin()->key;

  DeadChange out;
  const json::Value current = field ? store::row_field(*row, *field) : json::Value();
  // A raw id means nothing to the user, so the title of the row it names is shown, or empty text
  // when that row is not live.
  if (current.is_string() && (field == "list_id" || field == "group_id")) {
    out.text = row_title(set, *field == "list_id" ? "list" : "group", current.as_string());
  } else if (current.is_string()) {
    out.text = current.as_string();
  } else if (!current.is_null()) {
    out.text = json::to_string(current);
  }
  for (const json::Member& m : op.fields) {
    const auto base = op.base.find(m.key);
    const auto now = store::field_version_of(*row, m.key);
    // A missing version counts as 0 on either side. Base 3 against 5 is changed, no base against 2
    // is changed, 2 against 2 is not, and a field without a version on the row cannot count as
    // changed. Every field of the operation is compared, not just the displayed one.
    if ((base == op.base.end() ? 0 : base->second) < (now ? now->version : 0)) {
      out.changed = true;
      break;
    }
  }
  return out;
}

DeadOpResult<void> put_back_dead_op(WorkingSet& set, std::string_view op_id, bool confirmed, bool record_ops,
                                    ids::IdSource& ids) {
  const Op* dead = find_dead_op(set, op_id);
  if (!dead) return err(error(DeadOpErrorKind::AlreadyHandled));
  // Copied because drop_ops_by_id takes the entry out of the log while its fields are still
  // needed.
  const Op op = *dead;
  // LostAccess covers whatever can_put_back turns down, including a "gone" error or a deleted row.
  if (!can_put_back(set, op)) return err(error(DeadOpErrorKind::LostAccess));
  if (is_expired_unknown_create(op)) return put_back_create(set, op, record_ops, ids);

  const DeadChange described = describe_dead_change(set, op);
  if (described.changed && !confirmed) return err(error(DeadOpErrorKind::Changed, described.text));
  const Row* found = live_row(set, op.entity, op.entity_id);
  if (!found) return err(error(DeadOpErrorKind::LostAccess));  // can_put_back saw it live
  const std::string id = op.op_id;
  drop_ops_by_id(set, std::span(&id, 1));
  if (op.kind == OpKind::Delete) {
    // record_ops has no say here: the removals go into set.changes, which the flush logs.
    for (store::RowChange& c : delete_cascade(set, Row(*found))) set.changes.push_back(std::move(c));
    return Ok{};
  }
  Row row = *found;
  for (const json::Member& m : op.fields) row.fields.set(m.key, m.value);
  store::OpChange change;
  change.entity = op.entity;
  change.entity_id = op.entity_id;
  change.kind = op.kind == OpKind::Move ? OpKind::Move : OpKind::Set;
  change.fields = op.fields;
  // The base comes from the row's versions now, not from the dead operation: a title changed on
  // version 3 while the row is at 5 is logged on 5. It is read before put_row, which moves the row
  // away.
  for (const json::Member& m : op.fields)
    if (const auto v = store::field_version_of(row, m.key)) change.base[m.key] = v->version;
  store::put_row(set, std::move(row));
  if (record_ops) log_changes(set, std::span(&change, 1), ids);
  return Ok{};
}

DeadOpResult<void> discard_dead_op(WorkingSet& set, std::string_view op_id) {
  const Op* dead = find_dead_op(set, op_id);
  if (!dead) return err(error(DeadOpErrorKind::AlreadyHandled));
  // Passed as a copy, since giving the operation up removes the entry that `dead` points to.
  give_up_dead_op(set, Op(*dead));
  return Ok{};
}

DeadOpResult<std::optional<std::string>> copy_dead_to_task(WorkingSet& set, std::string_view op_id,
                                                           const TaskMaker& make, ids::IdSource& ids) {
  const Op* dead = find_dead_op(set, op_id);
  if (!dead) return err(error(DeadOpErrorKind::AlreadyHandled));
  const Op op = *dead;

  std::string title, note;
  // Set just for a refused create whose task is still live; for other operations the text comes
  // from the change itself first.
  const Row* source = is_refused_unknown_create(op) ? live_row(set, "task", op.entity_id) : nullptr;
  // A row the server holds now (made since by another device under the
  // same id) stays, with what the server holds on it: the copy carries only
  // what was made here.
  const bool theirs = source && !source->fv.empty();
  if (source) {
    title = text_field(source->fields, "title");
    note = text_field(source->fields, "note");
  }
  // Falls through the change's title, its name, the row's title and the change's note. A change of
  // the note alone to "milk" on a task titled "Buy" gives the title "Buy" with the note "milk"; if
  // the note had to serve as title, it is cleared below.
  if (title.empty()) {
    for (std::string_view f : {"title", "name"})
      if (title.empty()) title = text_field(op.fields, f);
  }
  if (title.empty()) title = row_title(set, op.entity, op.entity_id);
  if (title.empty()) title = text_field(op.fields, "note");
  if (!source) note = text_field(op.fields, "note");
  if (note == title) note.clear();
  // A list or group the server never saw goes with every task in it: those
  // are copied too, so that giving up the list loses none of them.
  const std::vector<std::pair<std::string, std::string>> along =
      is_refused_unknown_create(op) ? tasks_taken_along(set, op) : std::vector<std::pair<std::string, std::string>>();
  // Without a title nothing is carried, which guarantees that *first is set wherever the loop
  // below reads it.
  std::vector<Row> carried = source && !title.empty() ? carried_rows(set, op.entity_id, ids, theirs) : std::vector<Row>();

  // Must follow the reads above, as it can remove the task, its children and the tasks of a list.
  give_up_dead_op(set, op);
  std::optional<std::string> first;
  // Puts each task into the set before the next is made, so a maker that reads inbox positions
  // sees the earlier ones. The empty first half of the RowChange marks a new row.
  const auto add = [&](const std::string& t, const std::string& n) {
    Row task = make(t, n);
    if (!first) first = task.id;
    set.changes.push_back(store::RowChange{std::nullopt, task});
    store::put_row(set, std::move(task));
  };
  if (!title.empty()) add(title, note);
  for (Row& r : carried) {
    r.fields.set("task_id", json::Value(*first));
    set.changes.push_back(store::RowChange{std::nullopt, r});
    store::put_row(set, std::move(r));
  }
  // A task with just a note uses it as its title. If the list had no title itself, `first` becomes
  // the id of the first task copied here.
  for (const auto& [t, n] : along) add(t.empty() ? n : t, t.empty() ? std::string() : n);
  return first;
}

Row task_from_dead_op(ids::IdSource& ids, int64_t now, WorkingSet& set, std::string_view title,
                      std::string_view note) {
  std::string inbox;
  for (const std::string& id : set.ids_with(EntityKind::List, "kind", "inbox"))
    if (live_row(set, "list", id)) {
      inbox = id;
      break;
    }
  // The set's order need not be position order, so the keys are sorted to find both ends.
  std::vector<std::string> positions = list_positions(set, inbox);
  std::sort(positions.begin(), positions.end());
  const json::Value* top = set.settings.find("add_to_top");
  const bool add_to_top = top && top->get_bool() == true;
  // An unset bound leaves that side open. With keys a2 and a5 the top gives a1 and the end gives
  // a6; an empty inbox leaves both unset.
  std::optional<std::string_view> lower, upper;
  if (!positions.empty()) {
    if (add_to_top) {
      upper = positions.front();
    } else {
      lower = positions.back();
    }
  }
  auto key = position::position_key_between(lower, upper);
  const std::string position = key ? std::move(*key) : std::string("a0");

  Row t;
  t.kind = EntityKind::Task;
  t.id = ids.new_entity_id();
  t.fields = store::FieldMap{
      {"list_id", json::Value(inbox)},      {"title", json::Value(title)},
      {"note", json::Value(note)},          {"is_starred", json::Value(false)},
      {"is_done", json::Value(false)},      {"completed_at", json::Value()},
      {"due_date", json::Value()},          {"reminder_at", json::Value()},
      {"reminder_on", json::Value(false)},  {"recurrence_rrule", json::Value()},
      {"position", json::Value(position)},  {"source_agent", json::Value()},
      {"source_project", json::Value()},
  };
  // Held in `local`, so it stays out of the fields that operations are built from.
  t.local.set("created_at", json::Value(now));
  return t;
}

// Collects first and removes last, so lookups by task_id still find the children. The row itself
// heads the deletes; rows that are not live are neither removed nor reported.
std::vector<store::RowChange> delete_cascade(WorkingSet& set, const Row& row) {
  std::vector<Row> doomed = {row};
  std::vector<store::RowChange> out;
  std::vector<std::string> tasks;
  if (row.kind == EntityKind::List) {
    tasks = set.ids_with(EntityKind::Task, "list_id", row.id);
  } else if (row.kind == EntityKind::Task) {
    tasks = {row.id};
  } else if (row.kind == EntityKind::Group) {
    for (const std::string& id : set.ids_with(EntityKind::List, "group_id", row.id)) {
      const Row* list = live_row(set, "list", id);
      if (!list) continue;
      // The lists of a group survive. Their updates enter `out` ahead of the group's delete.
      Row ungrouped = *list;
      ungrouped.fields.set("group_id", json::Value());
      out.push_back(store::RowChange{*list, ungrouped});
      set.put(std::move(ungrouped));
    }
  }
  for (const std::string& task_id : tasks) {
    const Row* task = live_row(set, "task", task_id);
    if (!task) continue;
    // A task being deleted is already in `doomed` as the row itself and must not be added twice.
    if (!(row.kind == EntityKind::Task && row.id == task_id)) doomed.push_back(*task);
    // Goes through the kinds by their columns, so a kind with a task_id is covered without being
    // named here.
    for (EntityKind k : store::kEntityKinds) {
      if (k == EntityKind::Task || !store::is_entity_column(k, "task_id")) continue;
      for (const std::string& id : set.ids_with(k, "task_id", task_id))
        if (const Row* child = set.find(k, id); is_live_row(child)) doomed.push_back(*child);
    }
  }
  for (Row& r : doomed) {
    set.take(r.kind, r.id);
    out.push_back(store::RowChange{std::move(r), std::nullopt});
  }
  return out;
}

// Reads "title" alone, so a row that keeps its text under "name", such as a label, gives an empty
// string.
std::string row_title(WorkingSet& set, std::string_view entity, std::string_view id) {
  const Row* r = live_row(set, entity, id);
  return r ? text_field(r->fields, "title") : std::string();
}

std::vector<std::string> list_positions(WorkingSet& set, std::string_view list_id) {
  std::vector<std::string> out;
  // Invalid keys are left out because task_from_dead_op uses the lowest or highest as a bound for
  // a new key.
  for (const std::string& id : set.ids_with(EntityKind::Task, "list_id", list_id))
    if (const Row* task = live_row(set, "task", id))
      if (auto p = store::json_str(*task, "position"); p && position::is_valid_position(*p)) out.push_back(*p);
  return out;
}

}  // namespace bx::sync
