/*
 * Builds the SQL that removes lists the user has lost, and the SQL that brings live operations in
 * line with a list's current access epoch. Both jobs read the whole operation log and ask
 * owning_list_id which list an operation touches, with store_row_lookup supplying what the
 * operation itself does not say. The statements go back to the caller unexecuted, so the lookups
 * still see the rows as they were before the deletes. The purge also edits the passed metadata in
 * place, while the re-stamping only reads it.
 */
#include "store/access_loss.h"

#include <map>
#include <set>

#include "store/entity_kinds.h"
#include "store/members_cache.h"
#include "store/oplog.h"
#include "store/result_columns.h"
#include "store/rows.h"

namespace bx::store {

namespace {

// The rows under one task, each cleared by its "task_id".
constexpr const char* kTaskChildDeletes[] = {
    "DELETE FROM steps WHERE task_id = ?",          "DELETE FROM links WHERE task_id = ?",
    "DELETE FROM attachments WHERE task_id = ?",    "DELETE FROM today_entries WHERE task_id = ?",
    "DELETE FROM task_labels WHERE task_id = ?",    "DELETE FROM task_personal WHERE task_id = ?",
    "DELETE FROM note_conflicts WHERE entity_id = ?",
};

// A list and what hangs on it by its id, before the members cache.
constexpr const char* kListDeletes[] = {
    "DELETE FROM tasks WHERE list_id = ?",
    "DELETE FROM list_personal WHERE list_id = ?",
    "DELETE FROM list_notification_prefs WHERE list_id = ?",
    "DELETE FROM home_order WHERE id = ?",
    "DELETE FROM lists WHERE id = ?",
};

// Both delete tables above hold texts with exactly one placeholder, which is bound to the id here;
// a new entry must keep to that.
Statement by_id(const char* sql, const std::string& id) {
  return Statement{SqlText::persistent(sql), {SqlValue::text(id)}};
}

// The title comes back empty both when the list has no row and when its title is not text; only a
// failed read is an error.
StoreResult<std::optional<std::string>> list_title(Connection& c, const std::string& list_id) {
  const SqlValue params[] = {SqlValue::text(list_id)};
  std::optional<std::string> title;
  const StoreStatus st = for_each_row(c, "SELECT title FROM lists WHERE id = ?1", params, [&](const ResultRow& r) {
    if (!title && r.column_type(0) == SqlValue::Type::Text) title = std::string(r.column_bytes(0));
  });
  if (!st) return err(st.error());
  return title;
}

// Appends to out, so calls for several lists build one sequence. The query does not filter out
// deleted tasks, because rows still stored under them have to go as well.
StoreStatus collect_task_ids(Connection& c, const std::string& list_id, std::vector<std::string>& out) {
  const SqlValue params[] = {SqlValue::text(list_id)};
  return for_each_row(c, "SELECT id FROM tasks WHERE list_id = ?1", params, [&](const ResultRow& r) -> StoreStatus {
    auto id = column_text(r, 0);
    if (!id) return err(std::move(id).error());
    out.push_back(std::move(*id));
    return Ok{};
  });
}

// A field that is absent or not text names nothing and so never matches.
bool names_any(const FieldMap& fields, std::string_view field, const std::set<std::string, std::less<>>& ids) {
  const auto v = json_str(fields, field);
  return v && ids.contains(*v);
}

}  // namespace

// Asks the change first and the store second. A step s1 with empty fields takes two lookups: the
// stored step gives task t1, and the stored t1 gives list L1.
std::optional<std::string> owning_list_id(std::string_view entity, std::string_view entity_id,
                                          const FieldMap& fields, const RowLookup& lookup) {
  const std::optional<EntityKind> kind = parse_entity_kind(entity);
  if (!kind) return std::nullopt;
  auto list_of_task = [&](std::string_view task_id) -> std::optional<std::string> {
    const std::optional<Row> task = lookup(EntityKind::Task, task_id);
    return task ? json_str(*task, Field::list_id) : std::nullopt;
  };
  switch (*kind) {
    case EntityKind::List:
    case EntityKind::Home:
    case EntityKind::ListPersonal:
    case EntityKind::ListNotificationPref: return std::string(entity_id);
    case EntityKind::Task:
      // The change wins over the stored task, so a move counts for its destination: with L1 stored
      // and L2 in the fields, the answer is L2.
      if (auto list = json_str(fields, Field::list_id)) return list;
      return list_of_task(entity_id);
    case EntityKind::Step:
    case EntityKind::Link:
    case EntityKind::Attachment:
    case EntityKind::TaskLabel:
    case EntityKind::TodayEntry:
    case EntityKind::TaskPersonal: {
      std::optional<std::string> task_id = json_str(fields, Field::task_id);
      // A task_id that is present but not text ends up here too, and the stored row decides.
      if (!task_id) {
        const std::optional<Row> row = lookup(*kind, entity_id);
        if (row) task_id = json_str(*row, Field::task_id);
      }
      return task_id ? list_of_task(*task_id) : std::nullopt;
    }
    case EntityKind::Group:
    case EntityKind::Label: return std::nullopt;
  }
  // The switch has no default, so a compiler can warn when a new entity kind is not handled; this
  // return covers a value outside the cases.
  return std::nullopt;
}

// The returned function holds the connection by reference and must not outlive it.
RowLookup store_row_lookup(Connection& c) {
  return [&c](EntityKind kind, std::string_view id) -> std::optional<Row> {
    auto row = select_row_by_id(c, kind, id);
    return row ? std::move(*row) : std::nullopt;
  };
}

// The statements come out in a fixed order: child rows by task, rows by list, the staged snapshot,
// the dropped operations, and last the dead operations that report the loss. They fit the store as
// it was read during this call, so a task added under a lost list before the commit would leave
// its child rows behind.
StoreResult<PurgeResult> purge_lost_list(Connection& c, SyncMeta& meta, std::span<const std::string> list_ids,
                                         ids::IdSource& ids, int64_t now) {
  PurgeResult out;
  if (list_ids.empty()) return out;

  std::vector<std::string> lists;  // each once, in the given order
  std::set<std::string, std::less<>> lost;
  // A repeated id would collect the same tasks twice and double their delete statements.
  for (const std::string& id : list_ids)
    if (lost.insert(id).second) lists.push_back(id);

  std::vector<std::pair<std::string, std::string>> removed_epochs;  // (access epoch, list id)
  std::map<std::string, std::string, std::less<>> titles;
  for (const std::string& id : lists) {
    // A list without a stream is still purged; it only adds no epoch to match operations by. The
    // epoch is copied before the erase because the pass over the log needs it.
    if (const auto it = meta.streams.find(id); it != meta.streams.end()) {
      if (it->second.access_epoch) removed_epochs.emplace_back(*it->second.access_epoch, id);
      meta.streams.erase(it);
    }
    meta.cursors.erase(id);
    meta.acked.erase(id);
    meta.last_synced_at.erase(id);
    // Once the statements run the list row is gone, so the title is saved now for the dead
    // operation.
    auto title = list_title(c, id);
    if (!title) return err(std::move(title).error());
    if (*title) titles.emplace(id, std::move(**title));
  }

  for (const std::string& id : lists)
    if (StoreStatus st = collect_task_ids(c, id, out.task_ids); !st) return err(std::move(st).error());
  // Lets the parked rows below be matched by task when they do not name a list.
  const std::set<std::string, std::less<>> lost_tasks(out.task_ids.begin(), out.task_ids.end());

  std::vector<Statement>& s = out.statements;
  for (const std::string& task : out.task_ids)
    for (const char* sql : kTaskChildDeletes) s.push_back(by_id(sql, task));
  for (const std::string& id : lists) {
    for (const char* sql : kListDeletes) s.push_back(by_id(sql, id));
    s.push_back(delete_members_statement(id));
  }
  // The staged rows belong to the snapshot in progress, so both are dropped together.
  if (meta.snapshot) {
    meta.snapshot.reset();
    s.push_back({"DELETE FROM snapshot_stage", {}});
  }

  auto ops = read_all_ops(c);
  if (!ops) return err(std::move(ops).error());
  const RowLookup lookup = store_row_lookup(c);
  std::map<std::string, int64_t, std::less<>> dropped;  // by list id, so ascending
  for (const Op& op : *ops) {
    // Dead operations stay in the log, among them the "membership_ended" ones of an earlier purge.
    if (!is_live(op)) continue;
    std::optional<std::string> list = owning_list_id(op.entity, op.entity_id, op.fields, lookup);
    // An operation whose list is unknown, or known but kept, is still dropped if it was made under
    // a lost stream's epoch. A delete of a task with no stored row, stamped e1, counts for L when
    // L's stream had e1. If two lost lists share an epoch, the first in the given order gets it.
    if (!list || !lost.contains(*list)) {
      list.reset();
      if (op.access_epoch)
        for (const auto& [epoch, id] : removed_epochs)
          if (epoch == *op.access_epoch) {
            list = id;
            break;
          }
    }
    if (!list) continue;
    s.push_back(delete_op(op.op_id));
    ++dropped[*list];
    ++out.dropped_ops;
  }
  for (const auto& [list_id, count] : dropped) {
    Op op;
    op.op_id = ids.new_entity_id();
    op.entity = "list";
    op.entity_id = list_id;
    op.kind = OpKind::Set;
    // A list with no readable title still gets its dead operation, just with empty fields.
    if (const auto t = titles.find(list_id); t != titles.end()) op.fields.set(Field::title, json::Value(t->second));
    op.hlc = ids.next_hlc();
    op.state = OpState::Dead;
    op.error = "membership_ended";
    op.created_at = now;
    s.push_back(insert_op(op));
  }

  // A parked row goes if it is a lost list or task itself, or if it names one. A step that carries
  // only a task_id is caught by the last test.
  std::erase_if(meta.parked, [&](const ParkedRow& p) {
    return (p.entity == "list" && lost.contains(p.id)) || names_any(p.fields, Field::list_id, lost) ||
           (p.entity == "task" && lost_tasks.contains(p.id)) || names_any(p.fields, Field::task_id, lost_tasks);
  });
  return out;
}

StoreResult<std::vector<Statement>> restamp_access_epoch(Connection& c, const SyncMeta& meta) {
  // The epochs of all streams, for operations that cannot be tied to one stream.
  std::set<std::string, std::less<>> epochs;
  for (const auto& [id, stream] : meta.streams)
    if (stream.access_epoch) epochs.insert(*stream.access_epoch);

  auto ops = read_all_ops(c);
  if (!ops) return err(std::move(ops).error());
  const RowLookup lookup = store_row_lookup(c);
  std::vector<Statement> out;
  for (const Op& op : *ops) {
    if (!is_live(op) || !op.access_epoch) continue;
    const std::optional<std::string> list = owning_list_id(op.entity, op.entity_id, op.fields, lookup);
    // An operation without an owning list and one whose list has no stream are handled alike.
    const auto stream = list ? meta.streams.find(*list) : meta.streams.end();
    if (stream == meta.streams.end()) {
      // With streams at o2 and e2, an operation stamped o2 stays as it is and one stamped zz is
      // made dead.
      if (!epochs.contains(*op.access_epoch)) out.push_back(mark_op_dead(op.op_id, "lost_access"));
      continue;
    }
    const SyncStream& s = stream->second;
    if (s.access_epoch == op.access_epoch) continue;
    // The role matters only once the epochs differ; an editor's operation under the current epoch
    // has already been passed over.
    if (s.role != MemberRole::Owner) {
      out.push_back(mark_op_dead(op.op_id, "lost_access"));
      continue;
    }
    if (!s.access_epoch) continue;  // a stored stream always has one
    const std::string& epoch = *s.access_epoch;
    // Some operations repeat the epoch inside their fields. Both copies change in one statement so
    // that they cannot disagree; the other branch leaves the fields untouched.
    if (op.fields.contains(Field::access_epoch)) {
      FieldMap fields = op.fields;
      fields.set(Field::access_epoch, json::Value(epoch));
      out.push_back({"UPDATE oplog SET access_epoch = ?, fields = ? WHERE seq = ?",
                     {SqlValue::text(epoch), SqlValue::text(fields_to_json(fields)), SqlValue::integer(op.seq)}});
    } else {
      out.push_back({"UPDATE oplog SET access_epoch = ? WHERE seq = ?",
                     {SqlValue::text(epoch), SqlValue::integer(op.seq)}});
    }
  }
  return out;
}

}  // namespace bx::store
