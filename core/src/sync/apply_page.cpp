#include "sync/apply_page.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "domain/commit.h"
#include "domain/delete_event.h"
#include "hlc/hlc.h"
#include "hlc/iso_time.h"
#include "store/codec.h"
#include "store/entity_kinds.h"
#include "store/readers.h"
#include "store/sync_settings.h"
#include "store/transaction.h"
#include "store/uploaded_values.h"
#include "sync/merge.h"
#include "sync/op_list.h"
#include "sync/row_state.h"
#include "sync/settle.h"
#include "sync/uploaded_edits.h"

namespace bx::sync {

namespace {

using store::ApplyOutcome;
using store::EntityKind;
using store::RemoteChange;
using store::Row;
using store::SqlValue;
using store::Statement;
using store::WorkingSet;

using store::json_str;

// Rows created here that the server has not confirmed: a live create or
// add, or one held back or expired before the server took it.
std::unordered_set<std::string> unconfirmed_rows(const WorkingSet& set) {
  std::unordered_set<std::string> out;
  for (const store::Op& op : set.ops) {
    if (op.kind != store::OpKind::Create && op.kind != store::OpKind::Add) continue;
    if (store::is_live(op) || store::is_held_create(op) || op.error == "held")
      out.insert(store::entity_key(op.entity, op.entity_id));
  }
  return out;
}

// Completed tasks a snapshot leaves out: done before the cutoff, or with no
// readable completion time. Where a task still holds the values the upload
// sent, those are what the server has: a task completed long ago and
// reopened while the upload was out comes with the older rows too.
std::unordered_set<std::string> old_completed_tasks(WorkingSet& set, int64_t cutoff) {
  std::unordered_set<std::string> out;
  for (const std::string& id : set.ids_of(EntityKind::Task)) {
    const Row& task = *set.find(EntityKind::Task, id);
    const auto server_value = [&](std::string_view f) {
      const json::Value* v = store::uploaded_value(task, f);
      return v ? v : task.fields.find(f);
    };
    const json::Value* is_done = server_value("is_done");
    if (!live_or_undoable(task) || !is_done || is_done->get_bool() != true) continue;
    const json::Value* done = server_value("completed_at");
    const auto at = done && done->is_string() ? hlc::parse_iso_time_ms(done->as_string()) : std::nullopt;
    if (!at || *at < cutoff) out.insert(id);
  }
  return out;
}

bool queued_local_delete(const Row& row) {
  const json::Value* v = row.extra.find(domain::kLocalDeleteKey);
  const auto del = v ? domain::read_local_delete(*v) : std::nullopt;
  return del && del->queued;
}

// The sweep deletes such a row, live or deleted here within its undo window.
bool sweepable(const Row& row) { return !row.deleted_at || queued_local_delete(row); }

// A delete for every row a full snapshot no longer holds, except rows made
// here and not yet confirmed and old completed tasks with their children,
// whose keys go to `kept`.
void sweep_snapshot(WorkingSet& set, const store::SnapshotScope& scope, std::vector<RemoteChange>& rows,
                    std::vector<std::string>& kept) {
  set.load_all();
  const std::unordered_set<std::string> unconfirmed = unconfirmed_rows(set);
  std::unordered_set<std::string> kept_tasks =
      scope.cutoff ? old_completed_tasks(set, *scope.cutoff) : std::unordered_set<std::string>();
  // A task whose completion this device changed since it last heard of it
  // may be one the server holds completed long ago (reopened, or done
  // again, during the download): it waits for the older rows too.
  if (scope.cutoff)
    for (const store::Op& op : set.ops)
      if (store::is_live(op) && op.entity == "task" &&
          (op.fields.contains("is_done") || op.fields.contains("completed_at")))
        kept_tasks.insert(op.entity_id);
  set.for_each_row([&](const Row& row) {
    if (row.kind == EntityKind::Home) return;
    const std::string_view entity = store::entity_kind_name(row.kind);
    const std::string key = store::entity_key(entity, row.id);
    if (scope.keys.contains(key) || (row.kind == EntityKind::Link && scope.link_ids.contains(row.id))) return;
    if (!sweepable(row)) return;
    if (unconfirmed.contains(key)) return;
    const std::optional<std::string> task = row.kind == EntityKind::Task ? row.id : json_str(row, "task_id");
    if (task && kept_tasks.contains(*task)) {
      kept.push_back(key);
      return;
    }
    rows.push_back(store::remote_delete_change(std::string(entity), row.id));
  });
}

// A snapshot of some lists' streams holds every row of those lists: the
// list, its tasks and what hangs on them (the user's own rows of a task stay
// in the account's stream). A row this device keeps under such a list that
// the snapshot lacks was deleted there meanwhile (a stream downloaded anew
// brings no deletes), or moved out, and then its new stream sends it again.
// A row with an operation of its own still to go out, and what hangs on
// such a task, are left to that operation's answer: the task may be on its
// way into the list.
void sweep_lists(WorkingSet& set, const store::SnapshotScope& scope, std::vector<RemoteChange>& rows) {
  std::unordered_set<std::string> waiting = unconfirmed_rows(set);
  for (const store::Op& op : set.ops)
    if (store::is_live(op)) waiting.insert(store::entity_key(op.entity, op.entity_id));
  const auto sweep = [&](EntityKind kind, const std::string& id) {
    const std::string_view entity = store::entity_kind_name(kind);
    const std::string key = store::entity_key(entity, id);
    const Row* row = set.find(kind, id);
    if (!row || !sweepable(*row) || waiting.contains(key)) return false;
    if (!scope.keys.contains(key) && !(kind == EntityKind::Link && scope.link_ids.contains(id)))
      rows.push_back(store::remote_delete_change(std::string(entity), id));
    return true;
  };
  constexpr EntityKind kChildren[] = {EntityKind::Step, EntityKind::TaskLabel, EntityKind::TodayEntry, EntityKind::Link,
                                      EntityKind::Attachment};
  for (const std::string& list : *scope.lists) {
    sweep(EntityKind::List, list);
    for (const std::string& task : set.ids_with(EntityKind::Task, "list_id", list)) {
      if (!sweep(EntityKind::Task, task)) continue;
      for (const EntityKind kind : kChildren)
        for (const std::string& child : set.ids_with(kind, "task_id", task)) sweep(kind, child);
    }
  }
}

// The live operations of each row, by row key.
std::unordered_map<std::string, std::vector<const store::Op*>> live_ops_by_row(const WorkingSet& set) {
  std::unordered_map<std::string, std::vector<const store::Op*>> out;
  for (const store::Op& op : set.ops)
    if (store::is_live(op)) out[store::entity_key(op.entity, op.entity_id)].push_back(&op);
  return out;
}

// Keeps "sync.kept": a full snapshot writes it while the older rows are to
// come, every page strikes off the rows it brings, and the last page of the
// older rows turns those still listed into deletes, as the sweep's.
void settle_kept_rows(WorkingSet& set, const store::SyncMeta& meta, std::vector<RemoteChange>& rows, bool snapshot,
                      std::vector<std::string> swept_kept, bool older_rows) {
  const bool tier_due = meta.older && !meta.older->done;
  if (snapshot) {
    if (tier_due && !swept_kept.empty()) {
      json::Array listed;
      for (std::string& key : swept_kept) listed.push_back(json::Value(std::move(key)));
      set.device.set(kKeptRowsKey, json::Value(std::move(listed)));
    } else {
      set.device.erase(kKeptRowsKey);
    }
    return;
  }
  const json::Value* record = set.device.find(kKeptRowsKey);
  if (!record) return;
  std::unordered_set<std::string> brought;
  for (const RemoteChange& c : rows) brought.insert(change_key(c));
  json::Array left;
  if (record->is_array())
    for (const json::Value& v : record->as_array())
      if (std::string key = store::js_string_of(v); !brought.contains(key)) left.push_back(json::Value(std::move(key)));
  if (!(older_rows && meta.older && meta.older->done)) {
    if (!record->is_array() || left.size() != record->as_array().size())
      set.device.set(kKeptRowsKey, json::Value(std::move(left)));
    return;
  }
  // A row with an edit of the user's own still to send stays; the edits made
  // on the values the upload sent lose with them.
  const auto ops = live_ops_by_row(set);
  for (const json::Value& v : left) {
    const std::string& key = v.as_string();
    const size_t colon = key.find(':');
    const auto kind = store::parse_entity_kind(std::string_view(key).substr(0, colon));
    const Row* row = kind && colon != std::string::npos ? set.find(*kind, std::string_view(key).substr(colon + 1)) : nullptr;
    if (!row || !sweepable(*row)) continue;
    if (const auto found = ops.find(key); found != ops.end() &&
        std::any_of(found->second.begin(), found->second.end(),
                    [&](const store::Op* op) { return !store::waits_for_uploaded_base(*op, row); }))
      continue;
    rows.push_back(store::remote_delete_change(std::string(store::entity_kind_name(row->kind)), row->id));
  }
  set.device.erase(kKeptRowsKey);
}

// Keeps the keys of the rows the page deleted while older rows are being
// downloaded, and forgets them once that is over.
void record_gone_rows(WorkingSet& set, const store::SyncMeta& meta, const ApplyOutcome& out,
                      const std::vector<std::string>& deleted, bool older_rows, bool snapshot) {
  if (meta.older && !meta.older->done) {
    json::Array listed;
    std::unordered_set<std::string> seen;
    if (const json::Value* gone = set.device.find(kGoneRowsKey); gone && gone->is_array())
      for (const json::Value& v : gone->as_array()) {
        std::string key = store::js_string_of(v);
        if (seen.insert(key).second) listed.push_back(json::Value(std::move(key)));
      }
    const size_t before = listed.size();
    auto add = [&](const std::string& key) {
      if (seen.insert(key).second) listed.push_back(json::Value(key));
    };
    for (const std::string& key : out.removed_keys) add(key);
    for (const std::string& key : deleted) add(key);
    if (listed.size() != before) set.device.set(kGoneRowsKey, json::Value(std::move(listed)));
  }
  if (snapshot || (older_rows && meta.older && meta.older->done)) set.device.erase(kGoneRowsKey);
}

// A create of a step the server never had, with text the user typed: its
// row goes only with its task, deleted elsewhere.
bool is_typed_step(const store::Op& op) {
  if (op.entity != "step" || op.kind != store::OpKind::Create || !store::is_new_to_server(op)) return false;
  for (std::string_view key : {"title", "note"})
    if (const json::Value* v = op.fields.find(key); v && v->is_string() && !v->as_string().empty()) return true;
  return false;
}

// An operation already sent on a row deleted here and not taken out: its
// answer never came, and the server may have refused it "gone" (a task
// deleted there first). It goes out again, and its answer, the same for the
// same operation, settles it; dropped here, a refusal would be lost.
bool awaits_answer(WorkingSet& set, const store::Op& op) {
  if (op.state != store::OpState::Inflight) return false;
  const auto kind = store::parse_entity_kind(op.entity);
  return kind && set.find(*kind, op.entity_id) != nullptr;
}

// The live operations of removed rows leave the log with them, but for
// those still to be answered. A step added to a task deleted elsewhere
// stays as refused "gone" instead, so that what the user typed shows and
// can be copied into a task.
void drop_removed_ops(WorkingSet& set, const ApplyOutcome& out) {
  std::vector<std::string> dropped, refused;
  for (const store::Op& op : set.ops)
    if (store::is_live(op) && out.removed_keys.contains(store::entity_key(op.entity, op.entity_id)) &&
        !awaits_answer(set, op))
      (is_typed_step(op) ? refused : dropped).push_back(op.op_id);
  for (const std::string& id : refused) mark_dead(set, id, "gone");
  if (dropped.empty()) return;
  for (const std::string& id : dropped) set.statements.push_back(store::delete_op(id));
  const std::unordered_set<std::string> gone(dropped.begin(), dropped.end());
  std::erase_if(set.ops, [&](const store::Op& op) { return gone.contains(op.op_id); });
}

struct StoredConflict {
  std::optional<std::string> entity, entity_id, loser, created_at;
  std::optional<int64_t> resolved;
};

store::StoreResult<std::optional<StoredConflict>> stored_conflict(store::Connection& c, const std::string& id) {
  const SqlValue params[] = {SqlValue::text(id)};
  std::optional<StoredConflict> found;
  auto text = [](const store::ResultRow& r, int i) -> std::optional<std::string> {
    if (r.column_type(i) != SqlValue::Type::Text) return std::nullopt;
    return std::string(r.column_bytes(i));
  };
  const store::StoreStatus st = store::for_each_row(
      c, "SELECT entity, entity_id, loser, created_at, resolved FROM note_conflicts WHERE id = ?1", params,
      [&](const store::ResultRow& r) -> store::StoreStatus {
        if (found) return Ok{};
        auto resolved = store::column_integer(r, 4);
        if (!resolved) return err(std::move(resolved).error());
        found = StoredConflict{text(r, 0), text(r, 1), text(r, 2), text(r, 3), *resolved};
        return Ok{};
      });
  if (!st) return err(st.error());
  return found;
}

}  // namespace

std::set<std::string> read_gone_rows(const store::FieldMap& device) {
  std::set<std::string> out;
  if (const json::Value* gone = device.find(kGoneRowsKey); gone && gone->is_array())
    for (const json::Value& v : gone->as_array()) out.insert(store::js_string_of(v));
  return out;
}

std::vector<RemoteChange> skip_gone_changes(std::vector<RemoteChange> changes, const std::set<std::string>& gone) {
  if (gone.empty()) return changes;
  std::erase_if(changes, [&](const RemoteChange& c) {
    if (gone.contains(change_key(c))) return true;
    for (const auto& [field, entity] : {std::pair{"task_id", "task"}, {"list_id", "list"}, {"group_id", "group"}})
      if (const auto id = json_str(c.fields, field); id && gone.contains(store::entity_key(entity, *id))) return true;
    return false;
  });
  return changes;
}

bool apply_home_placement(WorkingSet& set, store::SyncMeta& meta, std::span<const RemoteChange> changes, int64_t now) {
  // The placements still waiting for their list or group go first, in their
  // order, each with the tries it already took.
  std::vector<std::pair<RemoteChange, int64_t>> all;
  std::erase_if(meta.parked, [&](store::ParkedRow& p) {
    if (!is_home_entity(p.entity)) return false;
    const int64_t tries = p.tries;
    all.emplace_back(from_parked(std::move(p)), tries);
    return true;
  });
  for (const RemoteChange& c : changes) all.emplace_back(c, 0);

  bool wrote = false;
  for (const auto& entry : all) {
    const RemoteChange& c = entry.first;
    const int64_t tries = entry.second;
    const std::optional<std::string> position = json_str(c.fields, "position");
    if (!position || store::change_is_delete(c)) continue;
    const bool moving_here = std::any_of(set.ops.begin(), set.ops.end(), [&](const store::Op& op) {
      return store::is_live(op) && op.entity == "home" && op.entity_id == c.entity_id;
    });
    const Row* stored = set.find(EntityKind::Home, c.entity_id);
    const auto rv = c.field_versions.find("position");
    const auto lv = stored ? store::field_version_of(*stored, "position") : std::nullopt;
    const bool newer = rv == c.field_versions.end() || rv->second > (lv ? lv->version : 0);
    if (moving_here) {
      // The local placement is still being sent. A newer one of the server
      // waits aside, as a field the user is editing does, for settlement
      // to give back should the local one lose: the server sends it once.
      if (stored && newer && rv != c.field_versions.end()) {
        const auto h = c.field_hlc.find("position");
        json::Value entry(json::Object{{"v", json::Value(*position)},
                                       {"ver", json::Value(rv->second)},
                                       {"hlc", json::Value(h == c.field_hlc.end() ? "" : h->second)}});
        Row row = *stored;
        merge_held_fields(row, json::Object{{"position", std::move(entry)}});
        set.put(std::move(row));
      }
      continue;
    }
    if (!newer) continue;
    Row row;
    if (stored) {
      row = *stored;
    } else {
      const std::optional<std::string> kind = json_str(c.fields, "kind");
      const bool placeable = kind == "group" ? is_live_row(set.find(EntityKind::Group, c.entity_id))
                                             : is_live_row(set.find(EntityKind::List, c.entity_id)) ||
                                                   is_live_row(set.find(EntityKind::Group, c.entity_id));
      if (!placeable) {
        // Its list or group has not arrived yet (a list first heard of
        // through a stream of its own comes after its placement).
        park_change(meta, change_key(c), c, tries, c.created_at.value_or(now), false);
        continue;
      }
      row.kind = EntityKind::Home;
      row.id = c.entity_id;
      row.fields.set("kind", json::Value(kind.value_or("list")));
    }
    row.fields.set("position", json::Value(*position));
    for (const auto& [field, version] : c.field_versions) {
      const auto h = c.field_hlc.find(field);
      row.fv.insert_or_assign(field, store::FieldVersion{version, h == c.field_hlc.end() ? "" : h->second});
    }
    set.put(std::move(row));
    const std::string key = change_key(c);
    std::erase_if(meta.parked, [&](const store::ParkedRow& p) { return store::entity_key(p.entity, p.id) == key; });
    wrote = true;
  }
  return wrote;
}

store::StoreResult<std::vector<Statement>> apply_note_conflict(store::Connection& c,
                                                               std::span<const RemoteChange> changes) {
  std::vector<Statement> out;
  for (const RemoteChange& ch : changes) {
    if (store::change_is_delete(ch)) {
      out.push_back({"DELETE FROM note_conflicts WHERE id = ?", {SqlValue::text(ch.entity_id)}});
      continue;
    }
    auto read = stored_conflict(c, ch.entity_id);
    if (!read) return err(std::move(read).error());
    const std::optional<StoredConflict>& stored = *read;
    std::optional<std::pair<std::string, std::string>> target;
    if (auto step = json_str(ch.fields, "step_id"))
      target.emplace("step", std::move(*step));
    else if (stored && stored->entity == "step" && stored->entity_id)
      target.emplace("step", *stored->entity_id);
    else if (auto task = json_str(ch.fields, "task_id"))
      target.emplace("task", std::move(*task));
    else if (stored && stored->entity_id)
      target.emplace("task", *stored->entity_id);
    if (!target || target->second.empty()) continue;

    std::string loser = json_str(ch.fields, "text").value_or(stored && stored->loser ? *stored->loser : "");
    std::optional<std::string> created = json_str(ch.fields, "created_at");
    if (!created && stored) created = stored->created_at;
    int64_t resolved = stored ? stored->resolved.value_or(0) : 0;
    if (const json::Value* r = ch.fields.find("resolved_at")) resolved = r->is_null() ? 0 : 1;
    out.push_back({"INSERT OR REPLACE INTO note_conflicts (id, entity, entity_id, field, loser, winner, created_at, "
                   "resolved) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {SqlValue::text(ch.entity_id), SqlValue::text(target->first), SqlValue::text(target->second),
                    SqlValue::text("note"), SqlValue::text(std::move(loser)), SqlValue::null(),
                    created ? SqlValue::text(std::move(*created)) : SqlValue::null(), SqlValue::integer(resolved)}});
  }
  return out;
}

store::StoreResult<ApplyOutcome> apply_remote_rows(store::Connection& c, WorkingSet& set, store::SyncMeta& meta,
                                                   std::vector<RemoteChange> changes, int64_t now, bool older_rows,
                                                   const std::optional<store::SnapshotScope>& scope) {
  std::vector<RemoteChange> homes, settings, notes, rows;
  for (RemoteChange& ch : changes) {
    const std::string& e = ch.entity_type;
    auto& into = e == "home" || e == "home_order" ? homes : e == "setting" ? settings : e == "note_conflict" ? notes : rows;
    into.push_back(std::move(ch));
  }
  if (older_rows) rows = skip_gone_changes(std::move(rows), read_gone_rows(set.device));
  std::vector<std::string> kept;
  const bool whole = scope && !scope->lists;
  if (whole) sweep_snapshot(set, *scope, rows, kept);
  if (scope && scope->lists) sweep_lists(set, *scope, rows);
  settle_kept_rows(set, meta, rows, whole, std::move(kept), older_rows);
  std::vector<std::string> deleted;
  for (const RemoteChange& ch : rows)
    if (store::change_is_delete(ch)) deleted.push_back(change_key(ch));

  base_uploaded_edits(set, rows);
  ApplyOutcome out = apply_row(set, meta, std::move(rows), now);
  const bool homes_written = apply_home_placement(set, meta, homes, now);
  const bool settings_changed = store::merge_sync_settings(set, settings);
  auto conflicts = apply_note_conflict(c, notes);
  if (!conflicts) return err(std::move(conflicts).error());
  for (Statement& s : *conflicts) set.statements.push_back(std::move(s));
  record_gone_rows(set, meta, out, deleted, older_rows, whole);
  drop_removed_ops(set, out);
  out.changed = out.applied_count != 0 || !notes.empty() || settings_changed || homes_written;
  return out;
}

store::TextResult<ApplyOutcome> apply_remote_page(store::StoreHandle& h, store::SyncMeta& meta,
                                                  store::AnswerBatch batch, std::optional<store::SnapshotScope> scope,
                                                  std::vector<Statement> extra) {
  store::StoreGuard g = h.lock();
  hlc::Hlc& clock = g.ids().last;
  const hlc::Hlc before = clock;
  // The stored clock is written whenever the page carried stamps, so that a
  // clock moved by an earlier attempt that failed is stored too.
  bool stamped = !batch.now_stamp.empty();
  hlc::observe_hlc_text_if_any(clock, batch.now_stamp);
  for (const RemoteChange& ch : batch.changes)
    for (const auto& [field, stamp] : ch.field_hlc) {
      stamped = stamped || !stamp.empty();
      hlc::observe_hlc_text_if_any(clock, stamp);
    }
  for (const auto& [op, result] : batch.results)
    if (const json::Value* stamps = result.find("field_hlc"); stamps && stamps->is_object())
      for (const json::Member& m : stamps->as_object())
        if (m.value.is_string()) hlc::observe_hlc_text_if_any(clock, m.value.as_string());

  // The meta changes only with a commit.
  store::SyncMeta next = meta;
  ApplyOutcome out;
  const bool record = domain::logs_operations(next.account_state);
  // The reads of the merge see one state of the store and take its read
  // lock once; the writes follow in their own transaction.
  auto flushed = store::in_read_transaction(g.conn(), [&]() -> store::StoreResult<store::FlushResult> {
    auto loaded = store::load_working_set(g.conn(), g.tz());
    if (!loaded) return err(std::move(loaded).error());
    WorkingSet& set = *loaded;
    // Settlement first: the server values it gives back are merged before
    // the answer's own changes.
    std::vector<RemoteChange> changes;
    if (!batch.results.empty()) {
      SettleContext settle{set, next, g.ids(), batch.now};
      settle.pulled = batch.changes;
      settle_results(settle, batch.results);
      changes = std::move(settle.changes);
    }
    if (changes.empty()) {
      changes = std::move(batch.changes);
    } else {
      for (RemoteChange& c : batch.changes) changes.push_back(std::move(c));
    }
    // A page of older rows applies even when it brings none: the last one
    // ends the records kept for the older rows.
    if (!changes.empty() || scope || !next.parked.empty() || batch.older_rows) {
      auto applied = apply_remote_rows(g.conn(), set, next, std::move(changes), batch.now, batch.older_rows, scope);
      if (!applied) return err(std::move(applied).error());
      out = std::move(*applied);
    }
    out.more_to_push = record && !set.changes.empty();
    return store::flush_working_set(std::move(set), record, g.ids());
  });
  if (!flushed) return err(store::store_error_text(flushed.error()));
  out.changed = out.changed || flushed->rows_changed;

  std::vector<Statement> statements = std::move(flushed->statements);
  if (stamped || clock != before)
    statements.push_back({"UPDATE sync_meta SET hlc_last = ? WHERE id = 1", {SqlValue::text(hlc::hlc_text(clock))}});
  for (Statement& s : extra) statements.push_back(std::move(s));
  for (const std::string& t : flushed->tombstones) g->tombstones.note_tombstone(t);
  auto purge = g->tombstones.due_purge(g.conn(), batch.now);
  if (!purge) return err(store::store_error_text(purge.error()));
  for (Statement& s : *purge) statements.push_back(std::move(s));
  auto done = store::commit_with_meta(g.conn(), next, std::move(statements));
  if (!done) return err(std::move(done).error());
  meta = std::move(next);
  out.row_changes = std::move(flushed->rows);
  return out;
}

}  // namespace bx::sync
