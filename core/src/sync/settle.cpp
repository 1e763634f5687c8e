#include "sync/settle.h"

#include <algorithm>
#include <functional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "domain/delete_event.h"
#include "hlc/iso_time.h"
#include "net/answer_bounds.h"
#include "store/codec.h"
#include "store/entity_kinds.h"
#include "store/record.h"
#include "store/sync_settings.h"
#include "sync/op_list.h"
#include "sync/remote_delete.h"
#include "sync/row_state.h"

namespace bx::sync {

namespace {

using store::EntityKind;
using store::Op;
using store::OpKind;
using store::Row;
using store::WorkingSet;

constexpr std::string_view kStatuses[] = {"applied", "duplicate", "superseded", "rejected"};
// Entities whose superseded values leave no dead copy: placements, synced
// settings and link rows, which the user does not recover one by one.
constexpr std::string_view kNoDeadCopy[] = {"home", "setting", "task_label", "today_entry"};

template <class R>
bool contains(const R& range, std::string_view v) {
  return std::find(std::begin(range), std::end(range), v) != std::end(range);
}

store::Statement delete_note_conflict(std::string id) {
  return {"DELETE FROM note_conflicts WHERE id = ?", {store::SqlValue::text(std::move(id))}};
}
store::Statement reopen_note_conflict(std::string id) {
  return {"UPDATE note_conflicts SET resolved = 0 WHERE id = ?", {store::SqlValue::text(std::move(id))}};
}

// The members of one result object; a member of the wrong type reads as
// absent.
struct PushResult {
  explicit PushResult(const json::Value& v) {
    const auto object = [&](std::string_view key) -> const json::Value* {
      const json::Value* m = v.find(key);
      return m && m->is_object() ? m : nullptr;
    };
    if (const json::Value* s = v.find("status"); s && s->is_string()) status = s->as_string();
    // Kept with a dead change: cut as every error code from the server is.
    if (const json::Value* e = v.find("error"); e && e->is_string())
      error = net::cut_chars(e->as_string(), net::bounds::kErrorCodeChars);
    repaired = object("repaired");
    versions = object("field_versions");
    stamps = object("field_hlc");
    if (const json::Value* s = v.find("superseded_fields"); s && s->is_array())
      superseded = texts_of_values(s->as_array());
  }

  std::optional<std::string> repaired_text(std::string_view key) const {
    const json::Value* m = repaired ? repaired->find(key) : nullptr;
    return m && m->is_string() ? std::optional<std::string>(m->as_string()) : std::nullopt;
  }
  // An id beyond the bound of an id repairs nothing: the row keeps its own.
  std::optional<std::string> repaired_id(std::string_view key) const {
    std::optional<std::string> id = repaired_text(key);
    return id && net::fits(*id, net::bounds::kIdBytes) ? id : std::nullopt;
  }
  // An integer in the signed 64-bit range; anything else is no version.
  std::optional<int64_t> version(std::string_view field) const {
    const json::Value* m = versions ? versions->find(field) : nullptr;
    return m ? m->get_i64() : std::nullopt;
  }
  std::string stamp(std::string_view field, const Op& op) const {
    const json::Value* m = stamps ? stamps->find(field) : nullptr;
    return m && !m->is_null() ? store::js_string_of(*m) : op.hlc;
  }
  bool is_superseded(std::string_view field) const { return contains(superseded, field); }

  std::string status;
  std::optional<std::string> error;
  const json::Value* repaired = nullptr;
  const json::Value* versions = nullptr;
  const json::Value* stamps = nullptr;
  std::vector<std::string> superseded;
};

// Edits a copy of the row and stores it only when the edit changed it.
bool edit_row(WorkingSet& set, std::string_view entity, std::string_view id, const std::function<void(Row&)>& fn) {
  const Row* found = set.find(entity, id);
  if (!found) return false;
  Row row = *found;
  fn(row);
  if (!store::row_eq(row, *found)) set.put(std::move(row));
  return true;
}

// The server value of one field, kept under "~held", as a change of the row.
store::RemoteChange held_change(std::string_view entity, std::string_view id, std::string_view field,
                                const json::Value& entry) {
  const json::Value* v = entry.find("v");
  store::RemoteChange c = store::new_remote_change(std::string(entity), std::string(id),
                                                   store::FieldMap{{std::string(field), v ? *v : json::Value()}});
  if (const json::Value* ver = entry.find("ver"); ver && ver->get_i64() && *ver->get_i64() >= 0)
    c.field_versions.emplace(field, *ver->get_i64());
  const json::Value* stamp = entry.find("hlc");
  c.field_hlc.emplace(field, stamp && stamp->is_string() ? stamp->as_string() : std::string());
  return c;
}

// Gives back a held server value: into the change of its row that the last
// give-back began, so that the row's values land together. Merged field by
// field, a task's completion would be judged on the list it stands in here
// (one deleted meanwhile parks it) and lost when its list came next.
void give_back_held(std::vector<store::RemoteChange>& changes, std::string_view entity, std::string_view id,
                    std::string_view field, const json::Value& entry) {
  store::RemoteChange c = held_change(entity, id, field, entry);
  if (!changes.empty()) {
    store::RemoteChange& last = changes.back();
    if (last.entity_type == entity && last.entity_id == id && last.op == c.op && !last.fields.find(field)) {
      last.fields.set(std::string(field), *c.fields.find(field));
      last.field_versions.insert(c.field_versions.begin(), c.field_versions.end());
      last.field_hlc.insert(c.field_hlc.begin(), c.field_hlc.end());
      return;
    }
  }
  changes.push_back(std::move(c));
}

// The version of a held value; 0 when it has none.
int64_t held_version(const json::Value& entry) {
  const json::Value* ver = entry.find("ver");
  return ver ? ver->get_i64().value_or(0) : 0;
}

// The row's "~held" object (empty when it has none), edited and put back by
// the caller with put_held.
json::Value take_held(const Row& row) {
  const json::Value* h = row.extra.find(kHeldKey);
  return h && h->is_object() ? *h : json::Value::object();
}
void put_held(Row& row, json::Value held) {
  if (held.as_object().empty()) {
    row.extra.erase(kHeldKey);
  } else {
    row.extra.set(kHeldKey, std::move(held));
  }
}

// The "sync.settings" entry standing for the setting row: its synced key and
// the entry itself.
json::Member* settings_entry(json::Value& record, std::string_view row_id) {
  if (!record.is_object()) return nullptr;
  for (json::Member& m : record.as_object())
    if (const json::Value* id = m.value.find("id"); id && id->is_string() && id->as_string() == row_id) return &m;
  return nullptr;
}

// The working set's operation list as settlement walks it: by op id and by
// row, so that a push costs what it settles rather than the length of the
// log times the push. Settled operations are only marked while the pairs
// are walked (their places stay valid) and leave the list in one pass at
// compact(), which runs before anything walks the whole list.
class OpIndex {
 public:
  explicit OpIndex(std::vector<Op>& ops) : ops_(ops) { rebuild(); }

  Op* find(std::string_view op_id) {
    const auto it = by_id_.find(op_id);
    return it == by_id_.end() ? nullptr : &ops_[it->second];
  }
  // Queues delete_op; the operation leaves the list at compact().
  void drop(WorkingSet& set, std::string_view op_id) {
    set.statements.push_back(store::delete_op(std::string(op_id)));
    if (const auto it = by_id_.find(op_id); it != by_id_.end()) {
      dropped_[it->second] = true;
      by_id_.erase(it);
    }
  }
  void mark_dead(WorkingSet& set, std::string_view op_id, std::string error) {
    if (Op* op = find(op_id)) {
      op->state = store::OpState::Dead;
      op->error = error;
    }
    set.statements.push_back(store::mark_op_dead(std::string(op_id), std::move(error)));
  }
  void append(Op op) {
    ops_.push_back(std::move(op));
    dropped_.push_back(false);
    add(ops_.size() - 1);
  }
  // fn(Op&) for each live operation of the row, in list order.
  template <class F>
  void for_each_live_of(std::string_view entity, std::string_view id, F&& fn) {
    const auto it = by_row_.find(store::entity_key(entity, id));
    if (it == by_row_.end()) return;
    for (const size_t i : it->second)
      if (!dropped_[i] && store::is_live(ops_[i])) fn(ops_[i]);
  }
  // A live operation on the row made after `op` (greater seq) carries the
  // field.
  bool edited_later(const Op& op, std::string_view id, std::string_view field) {
    bool found = false;
    for_each_live_of(op.entity, id, [&](const Op& later) {
      found = found || (later.seq > op.seq && later.fields.contains(field));
    });
    return found;
  }
  // A live operation on the row made after `op` writes the field
  // (store::written_fields: an add or create writes "deleted_at" too).
  bool written_later(const Op& op, std::string_view id, std::string_view field) {
    bool found = false;
    for_each_live_of(op.entity, id, [&](const Op& later) {
      if (found || later.seq <= op.seq) return;
      const std::vector<std::string_view> writes = store::written_fields(later);
      found = contains(writes, field);
    });
    return found;
  }
  void compact() {
    size_t kept = 0;
    for (size_t i = 0; i < ops_.size(); ++i)
      if (!dropped_[i]) {
        if (kept != i) ops_[kept] = std::move(ops_[i]);
        ++kept;
      }
    ops_.resize(kept);
    rebuild();
  }
  void rebuild() {
    dropped_.assign(ops_.size(), false);
    by_id_.clear();
    by_row_.clear();
    for (size_t i = 0; i < ops_.size(); ++i) add(i);
  }

 private:
  void add(size_t i) {
    by_id_.try_emplace(ops_[i].op_id, i);
    by_row_[store::entity_key(ops_[i].entity, ops_[i].entity_id)].push_back(i);
  }
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::vector<Op>& ops_;
  std::vector<bool> dropped_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> by_id_;
  std::unordered_map<std::string, std::vector<size_t>> by_row_;
};

class Settler {
 public:
  explicit Settler(SettleContext& ctx) : ctx_(ctx), set_(ctx.working_set), ops_(ctx.working_set.ops) {}
  ~Settler() { ops_.compact(); }

  void settle(const Op& op, const json::Value& result) {
    if (!taken_back_.empty() && taken_back_.contains(op.op_id)) return;
    if (const Op* listed = ops_.find(op.op_id); listed && listed->state == store::OpState::Dead) return;
    const PushResult r(result);
    if (!contains(kStatuses, r.status)) return;
    if (op.kind == OpKind::Delete || op.kind == OpKind::Remove) {
      bool unmarked = false;
      edit_row(set_, op.entity, op.entity_id, [&](Row& row) { unmarked = row.extra.erase(domain::kLocalDeleteKey); });
      if (unmarked && r.status == "superseded") ctx_.meta.resync = true;
    }
    if (r.status == "rejected") {
      reject(op, r);
    } else {
      accept(op, r);
    }
  }

 private:
  void reject(const Op& op, const PushResult& r);
  void accept(const Op& op, const PushResult& r);
  void repair_identity(const Op& op, const std::string& new_id);
  void repair_label(const std::string& old_id, const std::string& new_id);
  void add_dead_copy(const Op& op, const std::string& id, const PushResult& r);
  void fold_waiting_edits(const Op& op, const std::string& id, Op& copy);
  void settle_setting(const Op& op, const PushResult& r);
  void confirm_fields(const Op& op, const std::string& id, const PushResult& r);
  void rebase_later_ops(const Op& op, const std::string& id, const PushResult& r);
  void settle_gone(const Op& op);
  void empty_unheld(const Op& op, Row& row, const std::string& field);
  void hold_dependents(const Op& create);
  bool drop_taken_back(const Op& create, std::span<const std::string> dependents);
  void leave_log(const Op& create, std::span<const std::string> dependents);
  void delete_as_server(const Op& op, const std::string& id, const PushResult* r);
  bool pull_brings(std::string_view entity, std::string_view id, std::string_view field,
                   std::optional<int64_t> version);
  const store::RemoteChange* pulled_change(std::string_view entity, std::string_view id);

  // Called with the list compacted.
  void retarget_where(const std::function<bool(Op&)>& change) {
    for (Op& o : set_.ops)
      if (store::is_live(o) && change(o)) set_.statements.push_back(store::retarget_op(o));
  }

  SettleContext& ctx_;
  WorkingSet& set_;
  OpIndex ops_;
  // The answer's own changes by row key, the last of each; made when first
  // asked.
  std::optional<std::unordered_map<std::string, const store::RemoteChange*>> pulled_;
  // Operations dropped with a refused create the user took back: their own
  // results, when they were sent with it, no longer count.
  std::unordered_set<std::string> taken_back_;
};

void Settler::reject(const Op& op, const PushResult& r) {
  const std::string code = r.error.value_or("rejected");
  const bool conflict_resolve = op.kind == OpKind::Resolve && op.entity == "note_conflict";
  if (conflict_resolve && code == "not_found") {
    ops_.drop(set_, op.op_id);
    set_.statements.push_back(delete_note_conflict(op.entity_id));
    return;
  }
  if (code == "question_closed") {
    ops_.drop(set_, op.op_id);
    release_held_fields(ctx_, op);
    ctx_.meta.resync = true;
    return;
  }
  const bool lost_access = is_access_refusal(code);
  ops_.mark_dead(set_, op.op_id, lost_access ? "lost_access" : code);
  ++ctx_.dead_count;
  ++ctx_.meta.rejected;
  if (conflict_resolve) set_.statements.push_back(reopen_note_conflict(op.entity_id));

  if (code == "gone") {
    settle_gone(op);
    return;
  }
  if (code == "op_expired" && op.kind == OpKind::Create && store::is_new_to_server(op)) {
    hold_dependents(op);
    return;
  }
  ctx_.meta.resync = true;
  if (lost_access && op.kind == OpKind::Create) {
    edit_row(set_, op.entity, op.entity_id, [&](Row& row) {
      row.deleted_at = hlc::format_iso_time_ms(ctx_.now);
      row.fv.clear();
      row.extra.erase(kHeldKey);
    });
  } else if (lost_access || code == "assignee_unavailable") {
    release_held_fields(ctx_, op);
  } else {
    edit_row(set_, op.entity, op.entity_id, [&](Row& row) {
      if (op.kind == OpKind::Set || op.kind == OpKind::Move) {
        const bool known = !row.fv.empty();
        for (const json::Member& m : op.fields)
          if (row.fv.erase(m.key) == 0 && known) empty_unheld(op, row, m.key);
      } else {
        row.fv.clear();
      }
    });
  }
}

// A row the server knows, without a version of the field here: the server
// holds no value of it (the row came without it), and fetching the row again
// brings none. A refused edit of it leaves it empty here too, unless a later
// edit here still writes it.
void Settler::empty_unheld(const Op& op, Row& row, const std::string& field) {
  if (!ops_.edited_later(op, op.entity_id, field)) row.fields.set(field, json::Value());
}

// What was made on top of a row the server never took waits with it, the
// operations already sent included: their own results no longer count. A
// make of the row again here, after its row was taken away here (a step
// copied onto a next occurrence made again), does not wait on the refused
// create: it and what came after it go out, and the refused create and
// what came between, all of the row taken away, leave the log (shown, a
// discard of the refusal would take the row made again).
void Settler::hold_dependents(const Op& create) {
  ops_.compact();
  std::optional<decltype(create.seq)> again;
  for (const Op& o : set_.ops)
    if (o.seq > create.seq && o.entity == create.entity && o.entity_id == create.entity_id && store::is_live(o) &&
        (o.kind == OpKind::Create || o.kind == OpKind::Add) && (!again || o.seq < *again))
      again = o.seq;
  std::vector<std::string> dependents;
  for (const std::string& id : store::collect_dependent_ops(set_.ops, create, true))
    if (const Op* dependent = ops_.find(id); dependent && (!again || dependent->seq < *again))
      dependents.push_back(id);
  if (again) return leave_log(create, dependents);
  if (drop_taken_back(create, dependents)) return;
  for (const std::string& id : dependents) {
    if (!store::is_live(*ops_.find(id))) continue;
    ops_.mark_dead(set_, id, "held");
    ++ctx_.dead_count;
  }
}

// A refused create whose row the user deleted here since, with every row
// made on it: nothing of it is left for the server or for the user to
// recover. The create and what waited on it leave the log, as an unsent
// create and its delete would, and the rows stay plain tombstones (their
// deletes will never be answered), which the server's own row of an id
// made there again writes over.
bool Settler::drop_taken_back(const Op& create, std::span<const std::string> dependents) {
  bool deleted = false;
  for (const std::string& id : dependents) {
    const Op& o = *ops_.find(id);
    const auto kind = store::parse_entity_kind(o.entity);
    const Row* row = kind ? set_.find(*kind, o.entity_id) : nullptr;
    if (!row || !row->deleted_at) return false;
    deleted = deleted || (o.entity == create.entity && o.entity_id == create.entity_id && store::is_live(o) &&
                          (o.kind == OpKind::Delete || o.kind == OpKind::Remove));
  }
  if (!deleted) return false;
  for (const std::string& id : dependents) {
    const Op& o = *ops_.find(id);
    edit_row(set_, o.entity, o.entity_id, [](Row& row) { row.extra.erase(domain::kLocalDeleteKey); });
  }
  leave_log(create, dependents);
  return true;
}

// The refused create and what waited on it leave the log; the results of
// those sent with it no longer count.
void Settler::leave_log(const Op& create, std::span<const std::string> dependents) {
  for (const std::string& id : dependents) {
    taken_back_.insert(id);
    ops_.drop(set_, id);
  }
  taken_back_.insert(create.op_id);
  ops_.drop(set_, create.op_id);
  --ctx_.dead_count;
}

// "gone": the server holds no live row the operation could act on, or would
// not put the row where it asked (a task into a list deleted there). A
// create of a row the server never had keeps it here, with what was made on
// it, until the user copies it into a new task or drops it. Any other create
// or add leaves a row the server holds deleted, and it is deleted here too.
// A set or move gives the row the server's values back: those held aside,
// else those the answer brings, else the row is fetched again.
void Settler::settle_gone(const Op& op) {
  if (op.kind == OpKind::Create && store::is_new_to_server(op)) {
    hold_dependents(op);
    return;
  }
  if (op.kind == OpKind::Create || op.kind == OpKind::Add) {
    delete_as_server(op, op.entity_id, nullptr);
    return;
  }
  if (op.kind != OpKind::Set && op.kind != OpKind::Move) return;
  bool fetch = false;
  edit_row(set_, op.entity, op.entity_id, [&](Row& row) {
    json::Value held = take_held(row);
    const bool known = !row.fv.empty();
    for (const json::Member& m : op.fields) {
      const bool versioned = row.fv.erase(m.key) != 0;
      if (const json::Value* entry = held.find(m.key)) {
        give_back_held(ctx_.changes, op.entity, op.entity_id, m.key, *entry);
        held.erase(m.key);
      } else if (!row.deleted_at && !pull_brings(op.entity, op.entity_id, m.key, std::nullopt)) {
        if (!versioned && known) empty_unheld(op, row, m.key);
        fetch = true;
      }
    }
    put_held(row, std::move(held));
  });
  if (fetch) ctx_.meta.resync = true;
}

// Deletes the row here as the server holds it, with what hangs below it, as
// a delete pulled from the server would; its "deleted_at" takes the
// server's version when the result gives one.
void Settler::delete_as_server(const Op& op, const std::string& id, const PushResult* r) {
  const auto kind = store::parse_entity_kind(op.entity);
  if (!kind) return;
  RemoteDelete del{hlc::format_iso_time_ms(ctx_.now), std::nullopt};
  if (r)
    if (const auto v = r->version("deleted_at")) del.version = store::FieldVersion{*v, r->stamp("deleted_at", op)};
  store::ApplyOutcome unused;
  apply_delete_cascade(set_, *kind, id, del, unused);
}

// Whether the answer's own changes delete the row, or bring the field (at
// the version or later, when one is given).
const store::RemoteChange* Settler::pulled_change(std::string_view entity, std::string_view id) {
  if (ctx_.pulled.empty()) return nullptr;
  if (!pulled_) {
    pulled_.emplace();
    for (const store::RemoteChange& c : ctx_.pulled) (*pulled_)[change_key(c)] = &c;
  }
  const auto it = pulled_->find(store::entity_key(entity, id));
  return it == pulled_->end() ? nullptr : it->second;
}

bool Settler::pull_brings(std::string_view entity, std::string_view id, std::string_view field,
                          std::optional<int64_t> version) {
  const store::RemoteChange* found = pulled_change(entity, id);
  if (!found) return false;
  const store::RemoteChange& c = *found;
  if (store::change_is_delete(c)) return true;
  const auto v = c.field_versions.find(field);
  return v != c.field_versions.end() && (!version || v->second >= *version);
}

void Settler::accept(const Op& op, const PushResult& r) {
  ops_.drop(set_, op.op_id);

  std::string id = op.entity_id;
  bool repaired = false;
  if (auto new_id = r.repaired_id("id"); new_id && *new_id != op.entity_id) {
    repair_identity(op, *new_id);
    id = std::move(*new_id);
    repaired = true;
  }
  if (auto label_id = r.repaired_id("label_id")) {
    edit_row(set_, op.entity, id, [&](Row& row) {
      if (store::json_str(row, "label_id") != label_id) row.fields.set("label_id", json::Value(*label_id));
    });
  }

  PushResult result = r;
  if (r.status == "superseded" && result.superseded.empty()) {
    if (op.kind == OpKind::Delete || op.kind == OpKind::Remove) {
      result.superseded = {"deleted_at"};
    } else {
      for (const json::Member& m : op.fields) result.superseded.push_back(m.key);
    }
  }
  // A create that lost its row to a delete the server has since undone (the
  // row made again elsewhere, brought live by this answer): the loss is
  // moot, and what waits on the row goes out on the server's live row.
  if ((op.kind == OpKind::Create || op.kind == OpKind::Add) && result.is_superseded("deleted_at"))
    if (const store::RemoteChange* c = pulled_change(op.entity, id); c && !store::change_is_delete(*c)) {
      const auto v = c->field_versions.find("deleted_at");
      if (v != c->field_versions.end() && v->second > r.version("deleted_at").value_or(0))
        std::erase(result.superseded, std::string("deleted_at"));
    }
  add_dead_copy(op, id, result);
  rebase_later_ops(op, id, result);

  if (op.entity == "setting") {
    settle_setting(op, result);
    return;
  }
  const bool deletes = op.kind == OpKind::Delete || op.kind == OpKind::Remove;
  if (deletes && !result.is_superseded("deleted_at")) {
    const std::string key = store::entity_key(op.entity, id);
    std::erase_if(ctx_.meta.parked,
                  [&](const store::ParkedRow& p) { return store::entity_key(p.entity, p.id) == key; });
    if (const auto v = result.version("deleted_at")) {
      edit_row(set_, op.entity, id, [&](Row& row) {
        if (row.deleted_at) row.fv["deleted_at"] = {*v, result.stamp("deleted_at", op)};
      });
    }
  }
  if (!deletes && op.kind != OpKind::Resolve && !(op.entity == "label" && repaired)) confirm_fields(op, id, result);
}

void Settler::repair_identity(const Op& op, const std::string& new_id) {
  const std::string& old_id = op.entity_id;
  ops_.compact();
  if (op.entity == "label") {
    repair_label(old_id, new_id);
  } else if (op.entity == "setting") {
    json::Value* record = set_.device.find(store::kSyncSettingsKey);
    if (json::Member* entry = record ? settings_entry(*record, old_id) : nullptr)
      entry->value.set("id", json::Value(new_id));
  } else {
    if (const auto kind = store::parse_entity_kind(op.entity)) {
      if (auto row = set_.take(*kind, old_id)) {
        row->id = new_id;
        set_.put(std::move(*row));
      }
    }
    retarget_where([&](Op& o) {
      if (o.entity != op.entity || o.entity_id != old_id) return false;
      o.entity_id = new_id;
      return true;
    });
  }
  ops_.rebuild();
}

void Settler::repair_label(const std::string& old_id, const std::string& new_id) {
  if (auto row = set_.take(EntityKind::Label, old_id); row && !set_.find(EntityKind::Label, new_id)) {
    row->id = new_id;
    set_.put(std::move(*row));
  }
  for (const std::string& tl_id : set_.ids_with(EntityKind::TaskLabel, "label_id", old_id)) {
    const Row* tl = set_.find(EntityKind::TaskLabel, tl_id);
    if (!tl || tl->deleted_at) continue;
    const std::optional<std::string> task_id = store::json_str(*tl, "task_id");
    bool duplicate = false;
    if (task_id) {
      for (const std::string& other_id : set_.ids_with(EntityKind::TaskLabel, "task_id", *task_id)) {
        const Row* other = set_.find(EntityKind::TaskLabel, other_id);
        duplicate = duplicate ||
                    (other_id != tl_id && is_live_row(other) && store::json_str(*other, "label_id") == new_id);
      }
    }
    if (duplicate) {
      // The task already carries the label under its server id.
      set_.take(EntityKind::TaskLabel, tl_id);
      std::vector<std::string> ops;
      for (const Op& o : set_.ops)
        if (store::is_live(o) && o.entity == "task_label" && o.entity_id == tl_id) ops.push_back(o.op_id);
      drop_ops_by_id(set_, ops);
    } else {
      Row moved = *tl;
      moved.fields.set("label_id", json::Value(new_id));
      set_.put(std::move(moved));
    }
  }
  retarget_where([&](Op& o) {
    bool changed = false;
    if (o.entity == "label" && o.entity_id == old_id) {
      o.entity_id = new_id;
      changed = true;
    }
    if (store::json_str(o.fields, "label_id") == old_id) {
      o.fields.set("label_id", json::Value(new_id));
      changed = true;
    }
    return changed;
  });
}

void Settler::add_dead_copy(const Op& op, const std::string& id, const PushResult& r) {
  std::vector<std::string> lost;
  for (const std::string& f : r.superseded)
    if (f != "note" && f != "position") lost.push_back(f);
  if (lost.empty() || contains(kNoDeadCopy, op.entity)) return;
  // A create or add that lost its row to a delete is kept as what it was,
  // with all it carried, so that it can still be copied into a new task.
  const bool made_row = op.kind == OpKind::Create || op.kind == OpKind::Add;
  const bool lost_row = contains(lost, "deleted_at");
  Op copy;
  copy.op_id = ctx_.ids.new_entity_id();
  copy.entity = op.entity;
  copy.entity_id = id;
  copy.access_epoch = op.access_epoch;
  copy.kind = lost_row ? (made_row ? op.kind : OpKind::Delete) : OpKind::Set;
  for (const json::Member& m : op.fields)
    if (contains(lost, m.key) || (lost_row && made_row)) copy.fields.set(m.key, m.value);
  if (lost_row && made_row) fold_waiting_edits(op, id, copy);
  for (const std::string& f : lost)
    if (const auto v = r.version(f)) copy.base[f] = *v;
  copy.hlc = op.hlc;
  copy.state = store::OpState::Dead;
  copy.error = "superseded";
  copy.created_at = ctx_.now;
  set_.statements.push_back(store::insert_op(copy));
  ops_.append(std::move(copy));
  ++ctx_.dead_count;
}

// Edits of a row made while its create was out, when the create lost the
// row: the row is deleted here as the server holds it, and the edits, which
// the server would refuse, would leave with it unseen. Those still waiting
// join the create's refused copy, which then shows the row as it was left
// here; one sent with the create is settled by its own result.
void Settler::fold_waiting_edits(const Op& op, const std::string& id, Op& copy) {
  const Row* row = nullptr;
  if (const auto kind = store::parse_entity_kind(op.entity)) row = set_.find(*kind, id);
  if (!row || row->deleted_at || ops_.written_later(op, id, "deleted_at")) return;
  std::vector<std::string> folded;
  ops_.for_each_live_of(op.entity, id, [&](const Op& later) {
    if (later.seq <= op.seq || later.state != store::OpState::Pending) return;
    if (later.kind != OpKind::Set && later.kind != OpKind::Move) return;
    for (const json::Member& m : later.fields) copy.fields.set(m.key, m.value);
    folded.push_back(later.op_id);
  });
  for (const std::string& later : folded) ops_.drop(set_, later);
}

// The row's later operations were made on what this one wrote, though
// recorded before the server's versions of it were known: each field it won
// becomes their base at the version the server wrote, so that the server
// does not take them for edits of an older value. A field it lost is no
// base: the next edit must not overwrite a value this device never saw. A
// remove after an accepted create or add takes its "deleted_at" version in
// any case (the row is deleted whichever way that went).
void Settler::rebase_later_ops(const Op& op, const std::string& id, const PushResult& r) {
  const std::vector<std::string_view> wrote = store::written_fields(op);
  const bool creates = op.kind == OpKind::Create || op.kind == OpKind::Add;
  ops_.for_each_live_of(op.entity, id, [&](Op& later) {
    if (later.seq < op.seq) return;
    bool rebased = false;
    for (const std::string_view f : store::written_fields(later)) {
      if (!contains(wrote, f)) continue;
      if (r.is_superseded(f) && !(creates && later.kind == OpKind::Remove && f == "deleted_at")) continue;
      const auto v = r.version(f);
      if (!v) continue;
      if (const auto base = later.base.find(f); base != later.base.end() && base->second >= *v) continue;
      later.base.insert_or_assign(std::string(f), *v);
      rebased = true;
    }
    if (rebased) set_.statements.push_back(store::merge_op(later));
  });
}

void Settler::settle_setting(const Op& op, const PushResult& r) {
  json::Value* record = set_.device.find(store::kSyncSettingsKey);
  const std::string row_id = r.repaired_id("id").value_or(op.entity_id);
  json::Member* entry = record ? settings_entry(*record, row_id) : nullptr;
  if (!entry || !entry->value.is_object()) return;
  // The setting's held entry is {"id", "v": version, "hlc", "value"}: a
  // server value pulled while the operation was out. It comes back when the
  // operation lost, or when it is newer than what the operation won.
  const auto give_back_held = [&](std::optional<int64_t> settled) {
    const json::Value* held = entry->value.find("held");
    if (!held || !held->is_object()) return;
    const json::Value* v = held->find("v");
    const std::optional<int64_t> version = v ? v->get_i64() : std::nullopt;
    if (settled) {
      // Versions compare only within one row: a value held for the id the
      // server repaired away says nothing of the row that stands.
      const json::Value* id = held->find("id");
      if (!(version && *version > *settled && id && id->is_string() && id->as_string() == row_id)) return;
    }
    const json::Value* value = held->find("value");
    store::FieldMap fields{{"key", json::Value(entry->key)}, {"value", value ? *value : json::Value()}};
    store::RemoteChange c = store::new_remote_change("setting", row_id, std::move(fields));
    if (version) c.field_versions.emplace("value", *version);
    const json::Value* stamp = held->find("hlc");
    c.field_hlc.emplace("value", stamp && stamp->is_string() ? stamp->as_string() : std::string());
    ctx_.changes.push_back(std::move(c));
  };
  if (const auto v = r.version("value"); v && !r.is_superseded("value")) {
    if (!ops_.edited_later(op, row_id, "value")) {
      entry->value.set("v", json::Value(*v));
      entry->value.set("hlc", json::Value(r.stamp("value", op)));
      give_back_held(*v);
      entry->value.erase("held");
    }
  } else if (r.is_superseded("value")) {
    give_back_held(std::nullopt);
    entry->value.erase("held");
  }
}

void Settler::confirm_fields(const Op& op, const std::string& id, const PushResult& r) {
  const bool creates = op.kind == OpKind::Create || op.kind == OpKind::Add;
  // A create or add writes its row live, so losing "deleted_at" means the
  // server holds it deleted (a delete this device kept off while the
  // operation waited, and will not hear again), unless a later operation
  // here writes it again. Its held values then go with it: given back, they
  // would land on the tombstone as a row of their own.
  bool lost_row = false;
  const auto give_back = [&](std::string_view f, const json::Value& entry) {
    if (!lost_row) give_back_held(ctx_.changes, op.entity, id, f, entry);
  };
  edit_row(set_, op.entity, id, [&](Row& row) {
    lost_row = creates && r.is_superseded("deleted_at") && !row.deleted_at &&
               !ops_.written_later(op, id, "deleted_at");
    json::Value held = take_held(row);
    for (const json::Member& m : op.fields) {
      const std::string& f = m.key;
      if (r.is_superseded(f)) {
        if (lost_row) {
          // The row goes as the server holds it, and its values do not
          // show: the field takes the server's version, so that making the
          // row again here (a next occurrence made again) writes over it.
          // A row a pull brings live again is written whole over a
          // tombstone, whatever its versions.
          if (const auto v = r.version(f)) row.fv[f] = {*v, r.stamp(f, op)};
          held.erase(f);
        } else if (const json::Value* entry = held.find(f)) {
          give_back(f, *entry);
          held.erase(f);
        } else if ((creates || !row.fv.contains(f)) && !row.deleted_at &&
                   !(f == "position" && r.repaired_text("position"))) {
          // The server's value wins over no version of this device's, and
          // comes with the answer or with the account fetched again: a row
          // that existed before this device made it (a next occurrence of
          // a series, made elsewhere too) is not sent again otherwise. An
          // edit made after the create was made on the losing value too:
          // the field keeps no version for it, and when that edit loses as
          // well, the row is fetched for it in the same way.
          row.fv.erase(f);
          if (!pull_brings(op.entity, id, f, r.version(f))) ctx_.meta.resync = true;
        }
        continue;
      }
      // A newer edit of the field still waits: its version is settled then.
      if (ops_.edited_later(op, id, f)) continue;
      if (const auto v = r.version(f)) {
        row.fv[f] = {*v, r.stamp(f, op)};
        // A later server value pulled while the operation was out (by a
        // snapshot or a history page, which held it aside) is the field's
        // value now: given back rather than dropped.
        if (const json::Value* entry = held.find(f); entry && held_version(*entry) > *v) give_back(f, *entry);
      }
      held.erase(f);
    }
    if (creates && !r.is_superseded("deleted_at")) {
      if (const auto v = r.version("deleted_at")) row.fv["deleted_at"] = {*v, r.stamp("deleted_at", op)};
    }
    put_held(row, std::move(held));
    if (auto position = r.repaired_text("position")) row.fields.set("position", json::Value(*position));
  });
  if (lost_row) delete_as_server(op, id, &r);
}

}  // namespace

void settle_results(SettleContext& ctx, std::span<const OpResult> pairs) {
  Settler settler(ctx);
  for (const auto& [op, result] : pairs) settler.settle(op, result);
}

std::vector<std::string> texts_of_values(std::span<const json::Value> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const json::Value& v : values) out.push_back(store::js_string_of(v));
  return out;
}

void release_held_fields(SettleContext& ctx, const Op& op) {
  edit_row(ctx.working_set, op.entity, op.entity_id, [&](Row& row) {
    json::Value held = take_held(row);
    for (const json::Member& m : op.fields) {
      row.fv.erase(m.key);
      if (const json::Value* entry = held.find(m.key)) {
        give_back_held(ctx.changes, op.entity, op.entity_id, m.key, *entry);
        held.erase(m.key);
      }
    }
    put_held(row, std::move(held));
    if (op.kind != OpKind::Set && op.kind != OpKind::Move) row.fv.clear();
  });
}

}  // namespace bx::sync
