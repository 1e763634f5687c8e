/*
 * Fills the table of store functions that a sync session calls, and holds the work behind them:
 * loading operations to push, staging and applying a snapshot, moving the store to new ids, and
 * recording creates for home rows and settings. The functions lock the store themselves or leave
 * that to the applier they are given, and those that write hand their statements to one commit
 * together with the sync meta, so that progress and data move together. A snapshot is staged over
 * several calls, then read back and applied in one go, which also empties the stage. After an id
 * change, values that were uploaded are held on their rows until a download brings their versions,
 * and the push side keeps back operations that wait for them.
 */
#include "store/sync_store.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "hlc/iso_time.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "store/access_loss.h"
#include "store/entity_kinds.h"
#include "store/key_values.h"
#include "store/record.h"
#include "store/result_columns.h"
#include "store/rows.h"
#include "store/sync_settings.h"
#include "store/transaction.h"
#include "store/uploaded_values.h"
#include "store/working_set.h"

namespace bx::store {

namespace {

// The columns stand in the order read_stage selects them. The insert gives no seq, though
// read_stage sorts by it to get the rows back in the order they were staged.
constexpr const char* kStageInsert =
    "INSERT INTO snapshot_stage (entity_type, entity_id, fields, field_versions) VALUES (?, ?, ?, ?)";
constexpr const char* kStageClear = "DELETE FROM snapshot_stage";

// The tables whose live rows count as the store's own data, in the order
// they are asked about; the inbox list does not count.
constexpr const char* kLocalRowQueries[] = {
    "SELECT EXISTS (SELECT 1 FROM groups WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM lists WHERE deleted_at IS NULL AND kind IS NOT 'inbox')",
    "SELECT EXISTS (SELECT 1 FROM list_personal WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM list_notification_prefs WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM labels WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM tasks WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM task_personal WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM steps WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM task_labels WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM today_entries WHERE deleted_at IS NULL)",
    "SELECT EXISTS (SELECT 1 FROM attachments WHERE deleted_at IS NULL)",
};

// Fields that carry the id of another row. They have to change together with the ids themselves,
// in stored rows and in logged operations alike, or a reference would point at an id that is gone.
// "next_id" is local to a row and is mapped separately in remapped.
constexpr std::string_view kReferenceFields[] = {"list_id", "group_id", "task_id", "label_id"};

template <class T>
TextResult<T> text_error(const StoreError& e) {
  return err(store_error_text(e));
}

// The caller passes its guard, so the lock taken for reading is still held when the statements are
// written.
TextResult<void> commit(StoreGuard& g, const SyncMeta& meta, std::vector<Statement> statements) {
  return commit_with_meta(g.conn(), meta, std::move(statements));
}

// {"v": versions, "h": stamps}, keys ascending.
std::string staged_versions_text(const SnapshotRow& row) {
  json::Writer w;
  w.begin_object();
  w.key("v");
  w.begin_object();
  for (const auto& [field, v] : row.field_versions) {
    w.key(field);
    w.i64(v);
  }
  w.end_object();
  w.key("h");
  w.begin_object();
  for (const auto& [field, h] : row.field_hlc) {
    w.key(field);
    w.string(h);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

// A staged row as the upsert it stands for. Versions are {"v", "h"}, or the
// flat map of versions the writer of a new store stages.
RemoteChange staged_change(std::string entity, std::string id, std::string_view fields, std::string_view versions) {
  RemoteChange c = new_remote_change(std::move(entity), std::move(id), {});
  // Fields that do not parse, or are not an object, leave the change with no fields instead of
  // failing the stage; versions that do not parse likewise leave it without versions.
  if (auto f = json::parse_value(fields); f && f->is_object()) c.fields = FieldMap::from_value(std::move(*f));
  auto v = json::parse_value(versions);
  if (!v) return c;
  // Asking for an object tells the two forms apart even when a field is itself called "v":
  // {"v":{"title":3},"h":{}} is nested, while {"title":3} or {"v":3} is a flat map and brings no
  // stamps.
  const json::Value* nested = v->find("v");
  if (nested && nested->is_object()) {
    c.field_versions = read_field_versions(nested);
    c.field_hlc = read_field_hlc(v->find("h"));
  } else {
    c.field_versions = read_field_versions(&*v);
  }
  return c;
}

// Reads the whole stage into memory, so the rows no longer depend on the table when
// store_apply_stage has it cleared.
TextResult<std::vector<RemoteChange>> read_stage(Connection& c) {
  std::vector<RemoteChange> out;
  const StoreStatus st =
      for_each_row(c, "SELECT entity_type, entity_id, fields, field_versions FROM snapshot_stage ORDER BY seq", {},
                   [&](const ResultRow& r) -> StoreStatus {
                     // The index follows the column order of the SELECT above. One column that
                     // cannot be read as text ends the read, and the whole stage is then reported
                     // as failed, not applied in part.
                     std::array<std::string, 4> cols;
                     for (int i = 0; i < 4; ++i) {
                       auto t = column_text(r, i);
                       if (!t) return err(std::move(t).error());
                       cols[size_t(i)] = std::move(*t);
                     }
                     out.push_back(staged_change(std::move(cols[0]), std::move(cols[1]), cols[2], cols[3]));
                     return Ok{};
                   });
  if (!st) return err(st.error().detail());
  return out;
}

// Takes the result of a find directly, so an absent field (null) and a value that is not text pass
// through untouched. The text is changed in place, so the caller must own the value it passes.
void map_text(json::Value* v, const IdMap& ids) {
  if (v && v->is_string()) v->as_string() = map_id(ids, v->as_string());
}

// The row under its new ids.
Row remapped(Row row, const IdMap& ids, const std::map<std::string, std::string, std::less<>>& titles) {
  // The id is mapped first because titles is keyed by new ids; looked up under the old id, a
  // renamed list would keep its former title.
  row.id = map_id(ids, row.id);
  for (std::string_view f : kReferenceFields) map_text(row.fields.find(f), ids);
  map_text(row.local.find("next_id"), ids);
  if (row.kind == EntityKind::List)
    if (const auto t = titles.find(row.id); t != titles.end()) row.fields.set("title", json::Value(t->second));
  return row;
}

// A task the upload sent as done before the window of recent ones that the
// first download carries (a day early, for the server's clock), and the
// rows that hang on it: the older rows bring them later.
constexpr int64_t kLeftOutAfterMs = int64_t(30) * 86400000;

// Works in two passes, tasks first, so that a row naming a task is found wherever it stands in the
// upload. The keys returned use the ids as they were sent, before any mapping.
std::set<std::string, std::less<>> rows_left_out(std::span<const WireRow> uploaded, int64_t now) {
  std::set<std::string, std::less<>> tasks;
  for (const WireRow& sent : uploaded) {
    if (sent.entity != "task") continue;
    const json::Value* done = sent.fields.find("is_done");
    if (!done || done->get_bool() != true) continue;
    const json::Value* at = sent.fields.find("completed_at");
    const auto ms = at && at->is_string() ? hlc::parse_iso_time_ms(at->as_string()) : std::nullopt;
    // A finished task without a readable time counts as left out too. With a time, one completed
    // 31 days before now is left out and one completed 29 days before is not.
    if (!ms || *ms < now - kLeftOutAfterMs) tasks.insert(sent.id);
  }
  std::set<std::string, std::less<>> out;
  if (tasks.empty()) return out;
  for (const WireRow& sent : uploaded) {
    const json::Value* task = sent.fields.find("task_id");
    if ((sent.entity == "task" && tasks.contains(sent.id)) || (task && task->is_string() && tasks.contains(task->as_string())))
      out.insert(entity_key(sent.entity, sent.id));
  }
  return out;
}

// Version 0 and an empty stamp mark a value that was sent but whose version on the server is not
// known here yet.
json::Value uploaded_entry(json::Value value) {
  return json::Value(
      json::Object{{"v", std::move(value)}, {"ver", json::Value(0)}, {"hlc", json::Value(std::string())}});
}

// Holds the sent value of each field that the live operations of an
// uploaded row write without a base (store_remap_ids). A field the row no
// longer shows as the operation sends it (the server renamed the list) is
// left alone, as is one the upload did not carry. A row the first download
// leaves out holds every field it sent, for the edits made before the older
// rows bring it.
void hold_uploaded_values(WorkingSet& set, std::span<const WireRow> uploaded, const IdMap& ids,
                          const std::map<std::string, std::string, std::less<>>& titles, int64_t now) {
  // Holds pointers into set.ops, so that vector must not grow or be reordered while the map is in
  // use. The keys carry new ids, since store_remap_ids retargets the operations before it calls
  // this.
  std::map<std::string, std::vector<const Op*>, std::less<>> edits;
  for (const Op& op : set.ops)
    if (is_live(op)) edits[entity_key(op.entity, op.entity_id)].push_back(&op);
  const std::set<std::string, std::less<>> left_out = rows_left_out(uploaded, now);
  if (edits.empty() && left_out.empty()) return;
  for (const WireRow& sent : uploaded) {
    const auto kind = parse_entity_kind(sent.entity);
    const std::string id = map_id(ids, sent.id);
    // The two lookups use different ids on purpose: edits is keyed by the new id, left_out by the
    // id the upload sent.
    const auto found = edits.find(entity_key(sent.entity, id));
    const bool later = left_out.contains(entity_key(sent.entity, sent.id));
    if (!kind || (found == edits.end() && !later)) continue;
    const Row* stored = set.find(*kind, id);
    if (!stored) continue;
    // Puts the sent values through the same mapping as the stored rows, so a held "list_id" names
    // the list by its new id and a held title is the one the list has now.
    Row row = remapped(Row{id, upload_fields(sent, set.time_zone), {}, {}, {}, {}, *kind}, ids, titles);
    const FieldMap& values = row.fields;
    const json::Value* before = stored->extra.find(kHeldKey);
    // Starts from what the row already holds. Entries that exist are not replaced below, neither
    // by an operation nor by the sent fields.
    json::Value held = before && before->is_object() ? *before : json::Value::object();
    bool added = false;
    if (found != edits.end())
      for (const Op* op : found->second)
        for (const std::string_view f : written_fields(*op)) {
          // An operation with a base for the field already knows what it was made on, and a field
          // held once needs no second entry even if several operations write it.
          if (op->base.contains(f) || held.find(f)) continue;
          json::Value value;  // a row the upload sent is live: "deleted_at" null
          if (f != "deleted_at") {
            const json::Value* v = values.find(f);
            // The stored field must still equal what this operation writes. If a list was edited
            // to "A" and now shows "B", nothing is held for its title.
            if (!v || !json_opt_eq(stored->fields.find(f), op->fields.find(f))) continue;
            value = *v;
          }
          held.set(f, uploaded_entry(std::move(value)));
          added = true;
        }
    if (later) {
      // Without waiting for an operation, takes every value the upload carried, because an edit of
      // any of these fields may still come before the row is downloaded.
      for (const json::Member& m : values)
        if (!held.find(m.key)) {
          held.set(m.key, uploaded_entry(m.value));
          added = true;
        }
      if (!held.find("deleted_at")) {
        held.set("deleted_at", uploaded_entry(json::Value()));
        added = true;
      }
    }
    if (!added) continue;
    // Edits a copy and puts it back, since stored points at the row inside the set that put
    // replaces.
    Row edited = *stored;
    edited.extra.set(kHeldKey, std::move(held));
    set.put(std::move(edited));
  }
}

// A download that may bring the versions of uploaded rows is still to come:
// the first one, the older rows, or the rest of a snapshot.
bool downloads_due(const SyncMeta& meta) {
  // In any other account state nothing counts as due, and store_load_push then sends its batch
  // without looking for operations to hold.
  return meta.account_state == AccountState::Bootstrapping ||
         (meta.account_state == AccountState::Synced && ((meta.older && !meta.older->done) || meta.snapshot));
}

// The keys of "sync.kept".
StoreResult<std::set<std::string, std::less<>>> kept_rows(Connection& c) {
  // A missing value, or one that is not an array, gives an empty set, and entries that are not
  // text are passed over; only a failed read is an error.
  auto value = get_device_value(c, kKeptRowsKey);
  if (!value) return err(std::move(value).error());
  std::set<std::string, std::less<>> out;
  if (*value && (*value)->is_array())
    for (const json::Value& v : (*value)->as_array())
      if (v.is_string()) out.insert(v.as_string());
  return out;
}

// Takes out the first operation that waits for the version of an uploaded
// value, or for the older rows to bring its row, and every one after it, so
// that the log goes out in its order (an edit of a row must not overtake a
// change made before it, such as a move out of a list deleted afterwards);
// returns how many.
StoreResult<size_t> hold_unbased_ops(Connection& c, std::vector<Op>& ops) {
  auto kept = kept_rows(c);
  if (!kept) return err(std::move(kept).error());
  // Remembers rows by key, so several edits of one row read it once. A row that was not found is
  // remembered as empty and is not asked for again.
  std::map<std::string, std::optional<Row>, std::less<>> rows;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    const auto kind = parse_entity_kind(op.entity);
    if (!kind) continue;
    const std::string key = entity_key(op.entity, op.entity_id);
    if (kept->contains(key)) {
      // Counted before the cut, as the size changes with it. With five operations of which the
      // third has to wait, i is 2, so two go out and three are reported as waiting.
      const size_t held = ops.size() - i;
      ops.resize(i);
      return held;
    }
    auto [at, fresh] = rows.try_emplace(key);
    if (fresh) {
      auto row = select_row_by_id(c, *kind, op.entity_id);
      if (!row) return err(std::move(row).error());
      at->second = std::move(*row);
    }
    // A row that is not in the store is passed as null, so the check must accept an operation
    // without its row.
    if (!waits_for_uploaded_base(op, at->second ? &*at->second : nullptr)) continue;
    const size_t held = ops.size() - i;
    ops.resize(i);
    return held;
  }
  return size_t(0);
}

}  // namespace

// An id the map does not name comes back unchanged, so callers can pass any id without asking
// first whether it was renamed.
std::string map_id(const IdMap& map, std::string_view id) {
  const auto it = map.find(id);
  return it == map.end() ? std::string(id) : it->second;
}

// A refused edit wrote nothing, and left its fields without a version here
// until the row is fetched again: an edit of them made since, or the row
// made again over its tombstone, carries no base of its own for them (or
// version 0), yet was made on what the refused one was based on, which the
// server still holds unless another device wrote since. It goes out with
// that base; without it, it would lose even to this device's own value.
StoreResult<void> base_on_refused_edits(Connection& c, std::vector<Op>& ops) {
  // A base of 0 counts as unknown only when the operation also carries kServerKnown. Without that
  // mark the 0 is taken as a real base and is left as it is.
  const auto unknown = [](const Op& op, const std::string& f) {
    const auto b = op.base.find(f);
    return b == op.base.end() || (b->second == 0 && op.base.contains(kServerKnown));
  };
  // Edits and moves qualify whenever a written field lacks a base; a create or add qualifies only
  // with kServerKnown in its base, so the first creation of a row is not touched.
  const auto unbased = [&](const Op& op) {
    const bool again = (op.kind == OpKind::Create || op.kind == OpKind::Add) && op.base.contains(kServerKnown);
    if (op.kind != OpKind::Set && op.kind != OpKind::Move && !again) return false;
    for (const json::Member& m : op.fields)
      if (unknown(op, m.key)) return true;
    return false;
  };
  // Leaves before the dead operations are read when no operation in the batch needs a base.
  if (std::none_of(ops.begin(), ops.end(), unbased)) return {};
  auto dead = read_dead_ops(c);
  if (!dead) return err(std::move(dead).error());
  std::map<std::string, std::vector<const Op*>, std::less<>> refused;  // by row, in log order
  // Refusals marked "superseded" or "held" do not count, nor do dead operations without an error.
  // The pointers refer into dead, which stays unchanged until the end.
  for (const Op& d : *dead)
    if ((d.kind == OpKind::Set || d.kind == OpKind::Move) && d.error && *d.error != "superseded" && *d.error != "held")
      refused[entity_key(d.entity, d.entity_id)].push_back(&d);
  if (refused.empty()) return {};
  for (Op& op : ops) {
    if (!unbased(op)) continue;
    const auto row = refused.find(entity_key(op.entity, op.entity_id));
    if (row == refused.end()) continue;
    for (const json::Member& m : op.fields) {
      if (!unknown(op, m.key)) continue;
      // Goes from the newest refusal to the oldest, skips those logged after this operation, and
      // stops at the first that has a base for the field. With refusals at seq 4 (title based on
      // 7) and seq 9 (title based on 8), an edit at seq 6 skips the latter and gets 7.
      for (auto d = row->second.rbegin(); d != row->second.rend(); ++d) {
        if ((*d)->seq > op.seq) continue;
        if (const auto v = (*d)->base.find(m.key); v != (*d)->base.end()) {
          // Assigns instead of only inserting, because the field may already be present with the
          // version 0 that counted as unknown.
          op.base.insert_or_assign(m.key, v->second);
          break;
        }
      }
    }
  }
  return {};
}

// Bases are filled in before hold_unbased_ops looks, so that it judges the operations as they
// would go out. The filled-in bases live only in the returned batch and are not written to the log
// here, so they are worked out again on the next load.
TextResult<PushLoad> store_load_push(StoreHandle& h) {
  StoreGuard g = h.lock();
  auto ops = read_push_batch(g.conn(), g.ids().now_ms);
  if (!ops) return text_error<PushLoad>(ops.error());
  if (auto based = base_on_refused_edits(g.conn(), *ops); !based) return text_error<PushLoad>(based.error());
  auto meta = load_sync_meta(g.conn());
  if (!meta) return text_error<PushLoad>(meta.error());
  PushLoad load{std::move(*ops), std::move(*meta)};
  if (downloads_due(load.meta)) {
    auto held = hold_unbased_ops(g.conn(), load.ops);
    if (!held) return text_error<PushLoad>(held.error());
    load.waiting = *held;
  }
  return load;
}

TextResult<void> store_save_meta(StoreHandle& h, const SyncMeta& meta) {
  StoreGuard g = h.lock();
  return commit(g, meta, {});
}

// The operations become inflight in the same commit that saves the meta, so the two cannot
// disagree about what was sent.
TextResult<void> store_mark_sent(StoreHandle& h, const SyncMeta& meta, std::span<const std::string> op_ids) {
  StoreGuard g = h.lock();
  return commit(g, meta, mark_op_inflight(op_ids));
}

TextResult<void> store_rename_ops(StoreHandle& h, const SyncMeta& meta,
                                  std::span<const std::pair<std::string, std::string>> renames, bool requeue) {
  std::vector<Statement> statements;
  for (const auto& [old_id, new_id] : renames) statements.push_back(rename_op_id(old_id, new_id));
  // These updates find the operations by their new ids and so must come after the renames. Only
  // those still inflight go back to pending; one in another state keeps it.
  if (requeue)
    for (const auto& [old_id, new_id] : renames)
      statements.push_back({"UPDATE oplog SET state = 'pending' WHERE op_id = ? AND state = 'inflight'",
                            {SqlValue::text(new_id)}});
  StoreGuard g = h.lock();
  return commit(g, meta, std::move(statements));
}

TextResult<ApplyOutcome> store_apply_answer(StoreHandle& h, const AnswerApplier& apply, SyncMeta& meta,
                                            AnswerBatch answer) {
  // No scope and no extra statements: an answer changes what it names, and the absence of a row
  // from it means nothing. The store is not locked here, as the applier receives the handle
  // itself.
  return apply(h, meta, std::move(answer), std::nullopt, {});
}

TextResult<void> store_clear_stage(StoreHandle& h, const SyncMeta& meta) {
  StoreGuard g = h.lock();
  return commit(g, meta, {{kStageClear, {}}});
}

// Adds to the stage and does not clear it, so a snapshot can arrive over several calls. Call
// store_clear_stage before a new one, or its rows mix with what is there. The rows of one call go
// in with a single commit, along with the meta that records how far the download got.
TextResult<void> store_stage_rows(StoreHandle& h, const SyncMeta& meta, std::span<const SnapshotRow> rows) {
  std::vector<Statement> statements;
  statements.reserve(rows.size());
  for (const SnapshotRow& r : rows)
    statements.push_back({kStageInsert,
                          {SqlValue::text(r.entity_type), SqlValue::text(r.entity_id),
                           SqlValue::text(json::to_string(r.fields.to_value())),
                           SqlValue::text(staged_versions_text(r))}});
  StoreGuard g = h.lock();
  return commit(g, meta, std::move(statements));
}

TextResult<ApplyOutcome> store_apply_stage(StoreHandle& h, const AnswerApplier& apply, SyncMeta& meta, bool full,
                                           int64_t cutoff, bool mark_synced, int64_t now) {
  // The guard lives only inside this lambda, so the lock is free again when apply is called with
  // the handle below.
  TextResult<std::vector<RemoteChange>> staged = [&] {
    StoreGuard g = h.lock();
    return read_stage(g.conn());
  }();
  if (!staged) return err(std::move(staged).error());

  if (mark_synced) meta.account_state = AccountState::Synced;
  // The scope tells the applier what the snapshot covers. A full one is bounded by the cutoff; a
  // partial one names its lists, and emplace makes that set present even while empty, so that it
  // is not mistaken for a full one.
  SnapshotScope scope;
  if (full) {
    scope.cutoff = cutoff;
  } else {
    scope.lists.emplace();
  }
  // Takes the snapshot out of the meta, so the meta saved with the rows no longer shows one in
  // progress and downloads_due stops counting it.
  if (std::optional<Snapshot> snapshot = std::exchange(meta.snapshot, std::nullopt)) {
    if (full) {
      // A full snapshot replaces all cursors, a partial one only those it carries. With cursors
      // a:5 and b:7 and a snapshot at b:9, the full case leaves b:9 alone and the partial case
      // leaves a:5 and b:9.
      meta.cursors = snapshot->cursors;
      meta.acked = snapshot->cursors;
    } else {
      for (const auto& [stream, cursor] : snapshot->cursors) {
        meta.cursors.insert_or_assign(stream, cursor);
        meta.acked.insert_or_assign(stream, cursor);
        scope.lists->insert(stream);
      }
    }
  }
  // Must run before the rows are moved into the batch below. "home_order" rows are keyed as
  // "home", the name that local rows and operations use, so that they match each other.
  for (const RemoteChange& c : *staged) {
    scope.keys.insert(entity_key(c.entity_type == "home_order" ? "home" : c.entity_type, c.entity_id));
    if (c.entity_type == "link") scope.link_ids.insert(c.entity_id);
  }
  AnswerBatch batch{{}, std::move(*staged), "", now, false};
  std::vector<Statement> extra;
  // Handed to the applier as an extra statement, so the stage is emptied with the rows it brought
  // and is kept if the apply fails.
  extra.push_back({kStageClear, {}});
  return apply(h, meta, std::move(batch), std::move(scope), std::move(extra));
}

TextResult<void> store_remap_ids(StoreHandle& h, const SyncMeta& meta, const IdMap& ids,
                                 std::span<const std::pair<std::string, std::string>> titles,
                                 std::span<const WireRow> uploaded) {
  // The titles come under the old list ids and are stored under the new ones, as remapped looks
  // them up after it has changed the row's id.
  std::map<std::string, std::string, std::less<>> new_titles;
  for (const auto& [list_id, title] : titles) new_titles.insert_or_assign(map_id(ids, list_id), title);

  StoreGuard g = h.lock();
  auto loaded = load_working_set(g.conn(), g.tz());
  if (!loaded) return text_error<void>(loaded.error());
  WorkingSet& set = *loaded;
  // Every row may carry an id or a reference that changes, so all have to be in the set before the
  // walk.
  set.load_all();

  // Copies all rows, takes all out, and only then puts them back. Done row by row, a map of a to b
  // and b to c could put the first row over the second before that one had moved.
  std::vector<Row> rows;
  set.for_each_row([&](const Row& r) { rows.push_back(r); });
  for (const Row& r : rows) (void)set.take(r.kind, r.id);
  for (Row& r : rows) set.put(remapped(std::move(r), ids, new_titles));

  for (Op& op : set.ops) {
    std::string entity_id = map_id(ids, op.entity_id);
    FieldMap fields = op.fields;
    for (std::string_view f : kReferenceFields) map_text(fields.find(f), ids);
    // An operation that names no changed id gets no statement, so its log entry is left as it is.
    if (entity_id == op.entity_id && fields == op.fields) continue;
    op.entity_id = std::move(entity_id);
    op.fields = std::move(fields);
    set.statements.push_back(retarget_op(op));
  }
  // Needs rows and operations under their new ids, as it matches them by those, and must come
  // before the flush so that the held values are written with the rows.
  hold_uploaded_values(set, uploaded, ids, new_titles, g.ids().now_ms);

  if (json::Value* sorts = set.settings.find("sorts"); sorts && sorts->is_array()) {
    // Works on a copy and sets it back as a whole. Items that are not objects, or have no list_id,
    // stay as they are.
    json::Value mapped = *sorts;
    for (json::Value& item : mapped.as_array())
      if (item.is_object()) map_text(item.find("list_id"), ids);
    set.settings.set("sorts", std::move(mapped));
  }
  if (json::Value* collapsed = set.device.find("collapsed"); collapsed && collapsed->is_array()) {
    json::Array mapped;
    for (const json::Value& item : collapsed->as_array())
      mapped.push_back(json::Value(map_id(ids, item.is_string() ? std::string_view(item.as_string()) : "")));
    set.device.set("collapsed", json::Value(std::move(mapped)));
  }

  auto flushed = flush_working_set(std::move(set), false, g.ids());
  if (!flushed) return text_error<void>(flushed.error());
  return commit(g, meta, std::move(flushed->statements));
}

// Returns true only if it committed something, and false, without touching the store, when the
// account is not synced.
TextResult<bool> store_publish_extras(StoreHandle& h, const SyncMeta& meta) {
  if (meta.account_state != AccountState::Synced) return false;
  StoreGuard g = h.lock();
  auto loaded = load_working_set(g.conn(), g.tz());
  if (!loaded) return text_error<bool>(loaded.error());
  WorkingSet& set = *loaded;
  std::set<std::string, std::less<>> op_keys;
  // Operations count here whatever their state, so a home row whose create is already in the log
  // does not get a second one.
  for (const Op& op : set.ops) op_keys.insert(entity_key(op.entity, op.entity_id));

  std::vector<OpChange> changes;
  for (const std::string& id : set.ids_of(EntityKind::Home)) {
    const Row home = *set.find(EntityKind::Home, id);
    // A row with field versions is passed over as well; only one with neither versions nor an
    // operation is new to the server.
    if (!home.fv.empty() || op_keys.contains(entity_key("home", id))) continue;
    bool placed = false;
    // A home row shares its id with the group or list it places. A deleted one is not published,
    // nor is the inbox, nor a list that sits inside a group.
    if (const Row* group = set.find(EntityKind::Group, id); group && !group->deleted_at) {
      placed = true;
    } else if (const Row* list = set.find(EntityKind::List, id);
               list && !list->deleted_at && json_str(*list, "kind") != "inbox") {
      placed = !list_group_id(set, Row(*list));
    }
    if (!placed) continue;
    changes.push_back(OpChange{"home", id,
                               FieldMap{{"kind", row_field(home, "kind")}, {"position", row_field(home, "position")}},
                               {}, OpKind::Create});
  }

  const json::Value* stored = set.device.find(kSyncSettingsKey);
  // A missing or malformed record starts as an empty object, so every setting then counts as
  // having no row.
  json::Value record = stored && stored->is_object() ? *stored : json::Value::object();
  for (auto& [key, value] : write_sync_settings(set.settings)) {
    // The record is what prevents duplicates: a key that has an entry already has a row id, and a
    // second call finds it and creates nothing.
    if (record.find(key)) continue;
    std::string id = g.ids().new_entity_id();
    // Only the id is recorded, with no version, which is how merge_sync_settings meets a row made
    // here that no download has confirmed.
    record.set(key, json::Value(json::Object{{"id", json::Value(id)}}));
    changes.push_back(OpChange{"setting", std::move(id),
                               FieldMap{{"key", json::Value(key)}, {"value", std::move(value)}}, {}, OpKind::Create});
  }
  if (changes.empty()) return false;

  set.device.set(kSyncSettingsKey, std::move(record));
  // Has to read set.ops before the set is moved into the flush. The creates and the record with
  // their ids then go into one commit; a create saved without its id in the record would be made
  // again under another id.
  std::vector<Statement> statements = record_op_without_epoch_source(set.ops, changes, g.ids());
  auto flushed = flush_working_set(std::move(set), false, g.ids());
  if (!flushed) return text_error<bool>(flushed.error());
  for (Statement& s : flushed->statements) statements.push_back(std::move(s));
  auto done = commit(g, meta, std::move(statements));
  if (!done) return err(std::move(done).error());
  return true;
}

std::string store_time_zone(StoreHandle& h) {
  StoreGuard g = h.lock();
  return g.tz();
}

TextResult<bool> has_local_rows(Connection& c) {
  // Stops at the first table that has a live row. EXISTS yields one row holding 0 or 1, so a
  // nonzero integer is the answer for that table.
  for (const char* sql : kLocalRowQueries) {
    bool found = false;
    const StoreStatus st = for_each_row(c, sql, {}, [&](const ResultRow& r) {
      found = found || (r.column_type(0) == SqlValue::Type::Integer && r.column_int64(0) != 0);
    });
    if (!st) return err(st.error().detail());
    if (found) return true;
  }
  return false;
}

TextResult<bool> store_has_local_rows(StoreHandle& h) {
  StoreGuard g = h.lock();
  return has_local_rows(g.conn());
}

TextResult<ApplyOutcome> store_purge_list(StoreHandle& h, SyncMeta& meta, std::span<const std::string> list_ids,
                                          int64_t now) {
  StoreGuard g = h.lock();
  auto purged = purge_lost_list(g.conn(), meta, list_ids, g.ids(), now);
  if (!purged) return text_error<ApplyOutcome>(purged.error());
  ApplyOutcome out;
  out.deleted_task_ids = std::move(purged->task_ids);
  // For a purge the count is of operations dropped from the log, not of rows applied.
  out.applied_count = purged->dropped_ops;
  // Read before the statements are moved into the commit, after which the vector can no longer be
  // relied on. The commit runs even when there are none, so the meta is saved in either case.
  out.changed = !purged->statements.empty();
  auto done = commit(g, meta, std::move(purged->statements));
  if (!done) return err(std::move(done).error());
  return out;
}

TextResult<void> store_restamp_epoch(StoreHandle& h, const SyncMeta& meta) {
  StoreGuard g = h.lock();
  auto statements = restamp_access_epoch(g.conn(), meta);
  if (!statements) return text_error<void>(statements.error());
  // With nothing to restamp there is no commit at all, and the meta is not saved either.
  if (statements->empty()) return Ok{};
  return commit(g, meta, std::move(*statements));
}

TextResult<SyncMeta> store_load_meta(StoreHandle& h) {
  StoreGuard g = h.lock();
  auto meta = load_sync_meta(g.conn());
  if (!meta) return text_error<SyncMeta>(meta.error());
  return std::move(*meta);
}

namespace {

// Runs one slot under the watch. The store is locked for each call of the
// watch; the slot takes the lock itself in between, and nothing else runs
// on the engine thread meanwhile. The rows an apply wrote are taken out of
// its outcome (the other slots write no entity row), so that the session
// never holds them.
template <class Run>
auto watched(StoreHandle& h, const CommitWatch& watch, Run&& run) {
  // The watch may be empty, hence the test before each call. The guard ends with this block,
  // because the slot run next takes the lock itself.
  if (watch) {
    StoreGuard g = h.lock();
    watch.before(g.conn());
  }
  auto result = run();
  // After a failed slot the watch hears failed() in place of after(), so a before() is followed by
  // exactly one of the two.
  if (!result) {
    if (watch) watch.failed();
    return result;
  }
  std::vector<RowChange> rows;
  // Decided at compile time, since only an ApplyOutcome has row changes. They are emptied even
  // without a watch; other slots pass an empty list to after().
  if constexpr (std::is_same_v<decltype(result), TextResult<ApplyOutcome>>) rows = std::exchange(result->row_changes, {});
  if (watch) {
    StoreGuard g = h.lock();
    watch.after(g.conn(), rows);
  }
  return result;
}

}  // namespace

SyncStore make_sync_store(SharedStore store, AnswerApplier apply, CommitWatch watch) {
  SyncStore s;
  // The lambdas below capture this bare pointer. It stays valid because keep stores a copy of the
  // shared handle beside each of them.
  StoreHandle* h = store.get();
  // Every slot keeps the handle alive for as long as the table lives.
  auto keep = [store](auto fn) { return [store, fn](auto&&... args) { return fn(std::forward<decltype(args)>(args)...); }; };
  // A slot that commits what it can name goes through the watch.
  auto seen = [keep, h, watch](auto fn) {
    // Wraps the watched call in keep, so a watched slot holds the handle too. The inner lambda
    // takes its arguments by reference, which is enough as watched runs it before returning.
    return keep([h, watch, fn](auto&&... args) {
      return watched(*h, watch, [&] { return fn(std::forward<decltype(args)>(args)...); });
    });
  };
  // Only reads, so it goes through keep alone; there is no commit for the watch to report.
  s.load_push = keep([h] { return store_load_push(*h); });
  s.save_meta = seen([h](const SyncMeta& m) { return store_save_meta(*h, m); });
  s.mark_sent = seen([h](const SyncMeta& m, std::span<const std::string> ids) { return store_mark_sent(*h, m, ids); });
  s.rename_ops = seen([h](const SyncMeta& m, std::span<const std::pair<std::string, std::string>> r, bool requeue) {
    return store_rename_ops(*h, m, r, requeue);
  });
  s.apply_answer = seen([h, apply](SyncMeta& m, AnswerBatch a) { return store_apply_answer(*h, apply, m, std::move(a)); });
  s.clear_stage = seen([h](const SyncMeta& m) { return store_clear_stage(*h, m); });
  s.stage_rows = seen([h](const SyncMeta& m, std::span<const SnapshotRow> rows) { return store_stage_rows(*h, m, rows); });
  s.apply_stage = seen([h, apply](SyncMeta& m, bool full, int64_t cutoff, bool mark_synced, int64_t now) {
    return store_apply_stage(*h, apply, m, full, cutoff, mark_synced, now);
  });
  // Commits, but without the watch, as do publish_extras and purge_list: before() and after() are
  // not called for these three.
  s.remap_ids = keep([h](const SyncMeta& m, const IdMap& ids, std::span<const std::pair<std::string, std::string>> t,
                         std::span<const WireRow> uploaded) {
    return store_remap_ids(*h, m, ids, t, uploaded);
  });
  s.publish_extras = keep([h](const SyncMeta& m) { return store_publish_extras(*h, m); });
  s.time_zone = keep([h] { return store_time_zone(*h); });
  s.has_local_rows = keep([h] { return store_has_local_rows(*h); });
  s.purge_list = keep([h](SyncMeta& m, std::span<const std::string> ids, int64_t now) {
    return store_purge_list(*h, m, ids, now);
  });
  s.restamp_epoch = seen([h](const SyncMeta& m) { return store_restamp_epoch(*h, m); });
  s.load_meta = keep([h] { return store_load_meta(*h); });
  return s;
}

}  // namespace bx::store
