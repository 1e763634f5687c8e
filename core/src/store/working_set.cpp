/*
 * Keeps rows in memory while a change is worked out, then turns the differences into SQL
 * statements. load_working_set reads settings, device values and operations at once, but entity
 * rows come in lazily as they are asked for. Each slot pairs the row as stored (base) with the row
 * as it is now, and flush_working_set compares the two to choose deletes and upserts. A failed
 * read does not show at the call that caused it: it is remembered and makes the flush fail, so
 * results taken before the flush may be incomplete.
 */
#include "store/working_set.h"

#include <algorithm>

#include "store/access_loss.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/entity_kinds.h"
#include "store/key_values.h"
#include "store/record.h"

namespace bx::store {

namespace {

// The columns a set asks about through the table's own index, so that the
// rows under one parent cost a lookup. Any other column reads its whole kind
// once.
struct IndexedColumn {
  EntityKind kind;
  std::string_view column;
};
constexpr IndexedColumn kIndexed[] = {
    {EntityKind::Task, Field::list_id},      {EntityKind::Step, Field::task_id},
    {EntityKind::TaskLabel, Field::task_id}, {EntityKind::TodayEntry, Field::local_date},
    {EntityKind::Link, Field::task_id},      {EntityKind::Attachment, Field::task_id},
    {EntityKind::TaskPersonal, Field::task_id},
};

// The query texts, built once from the catalogue.
struct Texts {
  // Both arrays are indexed by the kind's numeric value, while by_column runs parallel to
  // kIndexed.
  std::array<std::string, kEntityKinds.size()> by_id, all;
  std::array<std::string, std::size(kIndexed)> by_column;
};

const Texts& texts() {
  // Built on the first call and shared afterwards. rowid is selected first in all three forms,
  // because read_query takes the order from column 0 and reuses one reader per kind.
  static const Texts t = [] {
    Texts t;
    for (EntityKind k : kEntityKinds) {
      const std::string head = "SELECT rowid, * FROM " + std::string(entity_table(k));
      t.by_id[size_t(k)] = head + " WHERE id = ?1";
      t.all[size_t(k)] = head + " ORDER BY rowid";
    }
    for (size_t i = 0; i < std::size(kIndexed); ++i)
      t.by_column[i] = "SELECT rowid, * FROM " + std::string(entity_table(kIndexed[i].kind)) + " WHERE " +
                       std::string(kIndexed[i].column) + " = ?1 ORDER BY rowid";
    return t;
  }();
  return t;
}

const std::string* indexed_query(EntityKind kind, std::string_view column) {
  for (size_t i = 0; i < std::size(kIndexed); ++i)
    if (kIndexed[i].kind == kind && kIndexed[i].column == column) return &texts().by_column[i];
  return nullptr;
}

// A field that is missing, null or not a string matches nothing, not even an empty value.
bool field_is_text(const Row& row, std::string_view field, std::string_view value) {
  const json::Value* v = row.fields.find(field);
  return v && v->is_string() && v->as_string() == value;
}

// Lists the tables that exist, so that callers can treat a kind without a table as having no rows
// instead of failing on its query.
StoreResult<std::array<bool, kEntityKinds.size()>> present_tables(Connection& c) {
  std::array<bool, kEntityKinds.size()> present{};
  const StoreStatus st = for_each_row(c, "SELECT name FROM sqlite_master WHERE type = 'table'", {},
                                      [&](const ResultRow& r) {
                                        if (r.column_type(0) != SqlValue::Type::Text) return;
                                        const std::string_view name = r.column_bytes(0);
                                        for (EntityKind k : kEntityKinds)
                                          if (entity_table(k) == name) present[size_t(k)] = true;
                                      });
  if (!st) return err(st.error());
  return present;
}

}  // namespace

// ---- Rows

void WorkingSet::fail(StoreError e) {
  // The first error is kept, since later ones may only follow from it.
  if (!read_error_) read_error_ = std::move(e);
}

void WorkingSet::adopt(EntityKind kind, uint64_t rowid, Row row) {
  Slots& slots = slots_[size_t(kind)];
  // A slot that exists wins even when its row is gone, so a row removed in memory does not come
  // back when a wider query reads it again.
  if (slots.find(row.id) != slots.end()) return;  // the set's own copy wins
  std::string id = row.id;
  // The id was copied out beforehand because the row is moved here. Braced initialisers run left
  // to right, so the copy for one member is made before the move into the other.
  slots.emplace(std::move(id), Slot{row, std::move(row), rowid});
}

void WorkingSet::read_query(EntityKind kind, std::string_view sql, std::span<const SqlValue> params) {
  auto q = conn_->query(sql, params);
  if (!q) return fail(std::move(q).error());
  // Every query of a kind selects "rowid, *" of its table: one layout.
  std::optional<RowReader>& reader = readers_[size_t(kind)];
  // The reader is made from the first query's columns and serves all later queries of the kind.
  if (!reader) reader.emplace(kind, q->row());
  const StoreStatus st = store::for_each_row(*q, [&](const ResultRow& r) {
    adopt(kind, uint64_t(r.column_int64(0)), reader->read(r));
  });
  if (!st) fail(st.error());
}

void WorkingSet::load_kind(EntityKind kind) {
  if (complete_[size_t(kind)]) return;
  read_query(kind, texts().all[size_t(kind)], {});
  // Set even if the read failed: the error is already remembered, and the query is not tried
  // again.
  complete_[size_t(kind)] = true;
}

// Returns null only for a kind that is fully loaded and lacks the id. Otherwise it reads the row
// by id and leaves an empty slot if there is none, so the next lookup of that id needs no query.
// Callers therefore have to check both the slot and its row.
WorkingSet::Slot* WorkingSet::slot(EntityKind kind, std::string_view id) {
  Slots& slots = slots_[size_t(kind)];
  if (auto it = slots.find(id); it != slots.end()) return &it->second;
  if (complete_[size_t(kind)]) return nullptr;
  const SqlValue params[] = {SqlValue::text(std::string(id))};
  read_query(kind, texts().by_id[size_t(kind)], params);
  auto it = slots.find(id);
  if (it == slots.end()) it = slots.emplace(std::string(id), Slot{}).first;  // known absent
  return &it->second;
}

const Row* WorkingSet::find(EntityKind kind, std::string_view id) {
  Slot* s = slot(kind, id);
  return s && s->row ? &*s->row : nullptr;
}

const Row* WorkingSet::find(std::string_view entity, std::string_view id) {
  const auto kind = parse_entity_kind(entity);
  return kind ? find(*kind, id) : nullptr;
}

std::optional<Row> WorkingSet::put(Row row) {
  const EntityKind kind = row.kind;
  Slot* s = slot(kind, row.id);
  // Reached when the kind is complete and the id is unknown; the new slot has no base, so the
  // flush will insert the row.
  if (!s) s = &slots_[size_t(kind)].emplace(row.id, Slot{}).first->second;
  std::optional<Row> old = std::move(s->row);
  // This also applies to a row that was taken and is put back: it moves to the end, but its base
  // stays, so putting back an equal row writes nothing.
  if (!old) s->order = next_new_++;  // a row new to the set goes after every other
  s->row = std::move(row);
  return old;
}

// Like put, but also records the row before and after in `changes`, from which the flush makes
// operations. Rows stored with plain put are written without one.
std::optional<Row> WorkingSet::put_as_local_change(Row row) {
  const Row* before = find(row.kind, row.id);
  // The old row is copied now, since `before` points into the slot that put is about to overwrite.
  changes.push_back(RowChange{before ? std::optional<Row>(*before) : std::nullopt, row});
  return put(std::move(row));
}

// Empties the slot but keeps it with its base, which is how the flush knows to delete the stored
// row. A row that was only ever in memory has no base and leaves nothing to write.
std::optional<Row> WorkingSet::take(EntityKind kind, std::string_view id) {
  Slot* s = slot(kind, id);
  if (!s) return std::nullopt;
  std::optional<Row> old = std::move(s->row);
  s->row.reset();
  return old;
}

// Sees only what has been read so far; ids_of loads the whole kind first.
std::vector<std::string> WorkingSet::ordered_ids(EntityKind kind) const {
  std::vector<std::pair<uint64_t, const std::string*>> found;
  for (const auto& [id, s] : slots_[size_t(kind)])
    if (s.row) found.emplace_back(s.order, &id);
  std::sort(found.begin(), found.end());
  std::vector<std::string> ids;
  ids.reserve(found.size());
  for (const auto& [order, id] : found) ids.push_back(*id);
  return ids;
}

// The query only brings candidates in; the answer comes from the filter over memory. A row whose
// list_id was changed from A to B in memory is still found by the query for A, but is filtered out
// here and listed under B instead.
std::vector<std::string> WorkingSet::ids_with(EntityKind kind, std::string_view field, std::string_view value) {
  if (!complete_[size_t(kind)]) {
    if (const std::string* sql = indexed_query(kind, field)) {
      const SqlValue params[] = {SqlValue::text(std::string(value))};
      read_query(kind, *sql, params);
    } else {
      load_kind(kind);
    }
  }
  // The pointers refer to keys in the map, so nothing may be added to it before the ids are copied
  // out.
  std::vector<std::pair<uint64_t, const std::string*>> found;
  for (const auto& [id, s] : slots_[size_t(kind)])
    if (s.row && field_is_text(*s.row, field, value)) found.emplace_back(s.order, &id);
  std::sort(found.begin(), found.end());
  std::vector<std::string> ids;
  ids.reserve(found.size());
  for (const auto& [order, id] : found) ids.push_back(*id);
  return ids;
}

std::vector<std::string> WorkingSet::ids_of(EntityKind kind) {
  load_kind(kind);
  return ordered_ids(kind);
}

void WorkingSet::load_all() {
  for (EntityKind k : kEntityKinds) load_kind(k);
}

const Row* find_row(WorkingSet& set, std::string_view entity, std::string_view id) { return set.find(entity, id); }

std::optional<std::string> list_group_id(WorkingSet& set, const Row& list) {
  // An unshared list carries its group itself; for a shared one it comes from the first personal
  // row that is not deleted, and the list's own field is ignored.
  if (!set.is_shared_list(list.id)) return json_str(list, Field::group_id);
  for (const std::string& id : set.ids_with(EntityKind::ListPersonal, Field::list_id, list.id))
    if (const Row* personal = set.find(EntityKind::ListPersonal, id); personal && !personal->deleted_at)
      return json_str(*personal, Field::group_id);
  return std::nullopt;
}

// ---- Loading

StoreResult<std::vector<std::pair<std::string, Row>>> load_all_entity_rows(Connection& c) {
  auto present = present_tables(c);
  if (!present) return err(std::move(present).error());
  std::vector<std::pair<std::string, Row>> all;
  for (EntityKind k : kEntityKinds) {
    // A kind without a table adds no rows and is not an error.
    if (!(*present)[size_t(k)]) continue;
    auto rows = load_rows(c, k, WhereClause::none());
    if (!rows) return err(std::move(rows).error());
    for (Row& r : *rows) {
      std::string key = row_key(r);
      all.emplace_back(std::move(key), std::move(r));
    }
  }
  return all;
}

StoreResult<WorkingSet> load_working_set(Connection& c, std::string_view tz) {
  WorkingSet set;
  set.conn_ = &c;
  auto present = present_tables(c);
  if (!present) return err(std::move(present).error());
  // A kind without a table counts as completely loaded, so lookups answer "absent" without running
  // a query that would fail.
  for (EntityKind k : kEntityKinds) set.complete_[size_t(k)] = !(*present)[size_t(k)];

  auto settings = read_key_values(c, KeyValueTable::Settings);
  if (!settings) return err(std::move(settings).error());
  auto device = read_key_values(c, KeyValueTable::Device);
  if (!device) return err(std::move(device).error());
  auto meta = load_sync_meta(c);
  if (!meta) return err(std::move(meta).error());
  // Lists without an epoch get no entry, so their operations are recorded without one.
  for (auto& [list_id, stream] : meta->streams)
    if (stream.access_epoch) set.access_epochs.emplace(list_id, *stream.access_epoch);
  // The base copy has to be taken before the move on the next line, or the flush would have
  // nothing to compare with.
  set.settings_base = *settings;
  set.settings = std::move(*settings);
  set.device_base = *device;
  set.device = std::move(*device);
  auto ops = read_all_ops(c);
  if (!ops) return err(std::move(ops).error());
  set.ops = std::move(*ops);
  set.time_zone = std::string(tz);
  return set;
}

// ---- Flushing

struct FlushAccess {
  static StoreResult<FlushResult> flush(WorkingSet& set, bool record_ops, ids::IdSource& ids) {
    // Rows missing because of a failed read would look absent, so nothing is written from such a
    // set.
    if (set.read_error_) return err(*set.read_error_);
    FlushResult out;
    // Statements already queued on the set go first, ahead of operations and rows.
    out.statements = std::move(set.statements);

    // Operations come from the recorded changes, not from comparing rows, so this has to run while
    // the slots still hold their rows: the lookups below read them.
    if (record_ops && !set.changes.empty()) {
      const EntityWrite w = write_entity_row(set.changes, set.time_zone);
      const RowLookup lookup = [&](EntityKind kind, std::string_view id) -> std::optional<Row> {
        const Row* r = set.find(kind, id);
        return r ? std::optional<Row>(*r) : std::nullopt;
      };
      const AccessEpochSource epochs = [&](const OpChange& c) -> std::optional<std::string> {
        // Finds the list the change belongs to and stamps the operation with that list's epoch;
        // without a list or a known epoch it gets none.
        const auto list = owning_list_id(c.entity, c.entity_id, c.fields, lookup);
        if (!list) return std::nullopt;
        const auto it = set.access_epochs.find(*list);
        return it == set.access_epochs.end() ? std::nullopt : std::optional<std::string>(it->second);
      };
      for (Statement& s : record_op(set.ops, w.op_changes, ids, epochs)) out.statements.push_back(std::move(s));
      // The lookups above may have read more rows and failed, so the error is checked a second
      // time.
      if (set.read_error_) return err(*set.read_error_);
    }

    // Deletes before upserts, each kind in the set's order. The set ends
    // with the flush, so the written rows move into the row changes.
    auto ordered = [&](EntityKind k) {
      std::vector<WorkingSet::Slot*> v;
      for (auto& [id, s] : set.slots_[size_t(k)]) v.push_back(&s);
      std::sort(v.begin(), v.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
      return v;
    };
    std::array<std::vector<WorkingSet::Slot*>, kEntityKinds.size()> by_kind;
    for (EntityKind k : kEntityKinds) by_kind[size_t(k)] = ordered(k);
    // Upserts are collected first and written after the loop, so the deletes of all kinds come
    // before the first upsert of any kind.
    std::vector<WorkingSet::Slot*> upserted;
    for (EntityKind k : kEntityKinds)
      for (WorkingSet::Slot* s : by_kind[size_t(k)])
        if (s->base && !s->row) {
          // The statement needs the base's id, so it is built before the base is moved away.
          out.statements.push_back(delete_row_statement(k, s->base->id));
          out.rows.push_back(RowChange{std::move(s->base), std::nullopt});
          out.rows_changed = true;
        } else if (s->row && (!s->base || !row_eq(*s->row, *s->base))) {
          // A row equal to its base is skipped, so reading a row, or changing it and changing it
          // back, writes nothing.
          upserted.push_back(s);
        }
    for (WorkingSet::Slot* s : upserted) {
      out.statements.push_back(encode_row_upsert(*s->row));
      // Collects the deletion time of each written row that is marked deleted; rows removed
      // outright are not included.
      if (s->row->deleted_at) out.tombstones.push_back(*s->row->deleted_at);
      out.rows.push_back(RowChange{std::move(s->base), std::move(s->row)});
      out.rows_changed = true;
    }

    for (const json::Member& m : set.settings)
      if (!json_opt_eq_present(set.settings_base.find(m.key), m.value))
        out.statements.push_back(put_setting(m.key, m.value));
    for (const json::Member& m : set.device)
      if (!json_opt_eq_present(set.device_base.find(m.key), m.value))
        out.statements.push_back(put_device_value(m.key, m.value));
    // A device key that was loaded but is gone now is deleted. One added and removed again within
    // the set was never in the base, so it needs no statement.
    for (const json::Member& m : set.device_base)
      if (!set.device.contains(m.key)) out.statements.push_back(delete_device_value(m.key));
    return out;
  }

  // Equal when the base holds the key with an equal value.
  static bool json_opt_eq_present(const json::Value* base, const json::Value& v) {
    return base && json_opt_eq(base, &v);
  }
};

// Takes the set by value because flushing moves its rows out; callers hand it over and use the
// result from then on.
StoreResult<FlushResult> flush_working_set(WorkingSet set, bool record_ops, ids::IdSource& ids) {
  return FlushAccess::flush(set, record_ops, ids);
}

}  // namespace bx::store
