/*
 * Moves rows between SQLite and memory and turns row changes into writes. Reading resolves column
 * names once per query, then decodes row by row in catalogue order. For writing, write_entity_row
 * picks a case from the before and after images, and ChangeWriter collects SQL statements, the
 * rows written, the keys removed and the op changes that describe the edit. Creations and updates
 * are gathered apart from removals, because the two lists are sorted in opposite directions before
 * they are joined.
 */
#include "store/rows.h"
#include "json/text.h"

#include <algorithm>
#include <array>

#include "json/scanner.h"
#include "store/codec.h"
#include "store/entity_kinds.h"
#include "store/number_text.h"
#include "store/uploaded_values.h"

namespace bx::store {

namespace {

// Takes the -1 of find_column as an absent column. Damaged UTF-8 is repaired rather than reported,
// unlike in column_optional_text.
std::optional<std::string> text_at(const ResultRow& row, int index) {
  if (index < 0 || row.column_type(index) != SqlValue::Type::Text) return std::nullopt;
  return json::utf8_lossy(row.column_bytes(index));
}

int find_column(std::span<const std::string> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return int(i);
  return -1;
}

// An absent, empty or unparsable text gives an empty map, so a broken extra column does not keep
// the row from loading.
FieldMap parse_extra(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  auto v = json::parse_value(*text);
  if (!v) return {};
  return FieldMap::from_value(std::move(*v));
}

bool is_link_kind(EntityKind k) { return k == EntityKind::TaskLabel || k == EntityKind::TodayEntry; }

// The home entries and the inbox list live on every device; they are never
// removed or deleted through the log.
bool is_fixed_row(const Row& row) {
  if (row.kind == EntityKind::Home) return true;
  // A list without a kind compares as an empty optional, which never equals "inbox".
  return row.kind == EntityKind::List && json_str(row, Field::kind) == "inbox";
}

void put_all(FieldMap& into, const FieldMap& from) {
  for (const json::Member& m : from) into.set(m.key, m.value);
}

bool json_equal(const json::Value& a, const json::Value& b) {
  // Kinds must match before values are compared, so the integer 1 and the double 1.0 count as
  // different.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::Null: return true;
    case json::Kind::Bool: return a.as_bool() == b.as_bool();
    case json::Kind::UInt: return a.as_uint() == b.as_uint();
    case json::Kind::Int: return a.as_int() == b.as_int();
    case json::Kind::Double: return a.as_double() == b.as_double();
    case json::Kind::String: return a.as_string() == b.as_string();
    case json::Kind::Array:
      return std::equal(a.as_array().begin(), a.as_array().end(), b.as_array().begin(), b.as_array().end(),
                        json_equal);
    case json::Kind::Object: {
      // Equal sizes plus a match for every member of a make the objects equal in any member order,
      // provided names are not repeated.
      if (a.as_object().size() != b.as_object().size()) return false;
      for (const json::Member& m : a.as_object()) {
        const json::Value* other = b.find(m.key);
        if (!other || !json_equal(m.value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

// Rows of equal rank keep the order in which the changes came. With ranks 1 and 2, parents_first
// gives 1, 2 and its opposite 2, 1.
void stable_sort_by_rank(std::vector<OpChange>& ops, bool parents_first) {
  std::stable_sort(ops.begin(), ops.end(), [&](const OpChange& a, const OpChange& b) {
    const int ra = entity_sort_rank(a.entity), rb = entity_sort_rank(b.entity);
    return parents_first ? ra < rb : ra > rb;
  });
}

// Gathers the result of one write_entity_row call. It refers to the caller's time zone text and
// hold function, so it must not outlive them.
struct ChangeWriter {
  std::string_view tz;
  const HoldReplaced& hold;
  EntityWrite out;
  std::vector<OpChange> upserted;  // creations and updates
  std::vector<OpChange> removed;   // removals and tombstones

  // A tombstone passes false for written: its row is stored, but it is reported through
  // removed_keys instead of written_rows.
  void upsert(Row row, bool written) {
    out.statements.push_back(encode_row_upsert(row));
    if (written) out.written_rows.push_back(std::move(row));
  }

  void create(const Row& a) {
    const std::string_view name = entity_kind_name(a.kind);
    // Defaults go in first and the row's own fields over them, so a value the caller set wins. The
    // stored row and the op carry the same merged fields.
    FieldMap merged = entity_extra_defaults(name, tz);
    put_all(merged, a.fields);
    Row row = a;
    row.fields = merged;
    upsert(std::move(row), true);
    // The inbox is stored but yields no op change.
    if (a.kind == EntityKind::List && json_str(a, Field::kind) == "inbox") return;

    OpChange op{std::string(name), a.id, {}, server_known_base(!a.fv.empty()),
                is_link_kind(a.kind) ? OpKind::Add : OpKind::Create};
    // A row made again over its tombstone names the versions it knew, a
    // link row's too: an add without its "deleted_at" would lose to the
    // remove this device sent before.
    if (!op.base.empty()) {
      // With versions {"title":3,"deleted_at":5} the base ends with title 3 and deleted_at 5; a
      // field without a version leaves the base as it was.
      for (const json::Member& m : merged)
        if (const auto v = field_version_of(a, m.key)) op.base.insert_or_assign(m.key, v->version);
      if (const auto v = field_version_of(a, Field::deleted_at))
        op.base.insert_or_assign(Field::deleted_at, v->version);
    }
    // Must run before the next line, which moves merged away.
    if (a.kind == EntityKind::TaskPersonal) add_personal_base_fields(op.base, merged);
    op.fields = std::move(merged);
    upserted.push_back(std::move(op));
  }

  void remove(const Row& b) {
    // A row that already has its tombstone stays in the table, and no second removal is recorded.
    if (b.deleted_at || is_fixed_row(b)) return;
    out.statements.push_back(delete_row_statement(b.kind, b.id));
    out.removed_keys.push_back(row_key(b));
    removed.push_back(natural_key_fields(b));
  }

  // The tombstone keeps the values the row had before the delete.
  void tombstone(const Row& b, const Row& a) {
    if (is_fixed_row(b)) return;
    Row row = b;
    row.extra = a.extra;
    row.deleted_at = a.deleted_at;
    // The row was live, so there is no earlier deleted_at value to pass, hence nullptr. This has
    // to happen before upsert takes the row, or the marker would not be stored.
    if (hold && hold(b)) hold_replaced_value(row, Field::deleted_at, nullptr);
    upsert(std::move(row), false);
    out.removed_keys.push_back(row_key(b));
    removed.push_back(natural_key_fields(b));
  }

  // Rewrites the row without a tombstone and reports it as written, but adds no op change. Fields
  // and local values are laid over the old ones, so a member that only the old row has survives.
  void revive(const Row& b, const Row& a) {
    Row row = b;
    put_all(row.fields, a.fields);
    put_all(row.local, a.local);
    row.extra = a.extra;
    row.deleted_at.reset();
    upsert(std::move(row), true);
  }

  void update(const Row& b, const Row& a) {
    std::vector<std::string> changed;
    // Only members present in the new row are looked at, so leaving a field out does not count as
    // changing it. A field without a column comes back from the store in extra, which is why the
    // old value is sought there too. Setting null where nothing was stored is no change.
    for (const json::Member& m : a.fields) {
      const json::Value* old = b.fields.find(m.key);
      if (!old) old = b.extra.find(m.key);
      if (!json_opt_eq(&m.value, old)) changed.push_back(m.key);
    }
    const bool local_changed = std::any_of(a.local.begin(), a.local.end(), [&](const json::Member& m) {
      return !json_opt_eq(&m.value, b.local.find(m.key));
    });
    // Both images are live or both are tombstones here, so this is true only when a tombstone's
    // time moved.
    const bool deletion_changed = b.deleted_at != a.deleted_at;
    if (changed.empty() && !local_changed && !deletion_changed) return;

    // Comes after the early return on purpose of order: a change of kind alone still writes the
    // row, but leaves nothing to put in an op change.
    std::erase(changed, Field::kind);
    Row row = b;
    put_all(row.fields, a.fields);
    put_all(row.local, a.local);
    row.deleted_at = a.deleted_at;
    if (!changed.empty() && hold && hold(b)) {
      // What the upload sent: the row's value, or its kind's fixed one.
      const FieldMap sent = entity_extra_defaults(entity_kind_name(b.kind), tz);
      for (const std::string& name : changed) {
        // The old value is read from b, since row already holds the new ones.
        const json::Value* old = sent.find(name);
        if (!old) old = b.fields.find(name);
        hold_replaced_value(row, name, old ? old : b.extra.find(name));
      }
    }
    upsert(std::move(row), true);
    // A change to local values or to the tombstone time stops here: stored, but not turned into an
    // op change.
    if (changed.empty()) return;
    OpChange op{std::string(entity_kind_name(a.kind)), a.id, {}, {}, OpKind::Set};
    // Each changed field names the version it was changed from, the link
    // rows' (sent whole, as an add) too: without it the server takes a
    // reorder of a Today entry for an edit of an older position.
    for (const std::string& name : changed)
      if (const auto v = field_version_of(b, name)) op.base.insert_or_assign(name, v->version);
    if (is_link_kind(a.kind)) {
      op.fields = a.fields;
      // merge adds only names that are still missing, so the versions set just above are kept.
      op.base.merge(server_known_base(!b.fv.empty()));
      op.kind = OpKind::Add;
    } else {
      // The lookup cannot come back null, because changed was filled from the members of a.fields.
      for (const std::string& name : changed) op.fields.set(name, *a.fields.find(name));
      op.kind = is_move_only(op.entity, changed) ? OpKind::Move : OpKind::Set;
    }
    upserted.push_back(std::move(op));
  }
};

}  // namespace

// Matches columns by name, so their order in the table does not matter. A catalogue column that
// the result lacks gets -1. The counts of local and synced columns later size the member lists.
RowReader::RowReader(EntityKind kind, const ResultRow& row) : kind_(kind) {
  std::vector<std::string> names;
  names.reserve(size_t(row.column_count()));
  for (int i = 0; i < row.column_count(); ++i) names.emplace_back(row.column_name(i));
  const auto columns = entity_columns(kind);
  for (size_t i = 0; i < columns.size(); ++i) {
    at_[i] = find_column(names, columns[i].name);
    ++(columns[i].local ? local_ : synced_);
  }
  id_at_ = find_column(names, Field::id);
  fv_at_ = find_column(names, "fv");
  extra_at_ = find_column(names, "extra");
  deleted_at_ = find_column(names, Field::deleted_at);
}

Row RowReader::read(const ResultRow& r) const {
  const auto columns = entity_columns(kind_);
  Row row;
  row.kind = kind_;
  row.id = text_at(r, id_at_).value_or(std::string());
  row.fv = parse_fv_text(text_at(r, fv_at_));
  row.extra = parse_extra(text_at(r, extra_at_));
  row.deleted_at = text_at(r, deleted_at_);
  // Every row of a kind has the same members: room for them at once.
  row.fields.members().reserve(synced_);
  row.local.members().reserve(local_);
  for (size_t i = 0; i < columns.size(); ++i) {
    // A column missing from the result reads as null, so the row still has that member.
    json::Value v = at_[i] < 0 ? json::Value() : decode_column(r, at_[i], columns[i].type);
    FieldMap& into = columns[i].local ? row.local : row.fields;
    // Appends without looking for an existing name; this relies on the catalogue naming a column
    // once per kind.
    into.members().push_back(json::Member{std::string(columns[i].name), std::move(v)});
  }
  return row;
}

// The clause is pasted in ahead of ORDER BY, so it cannot bring its own ordering or limit. Values
// belong in params. Ordering by rowid makes the result repeatable.
StoreResult<std::vector<Row>> load_rows(Connection& c, EntityKind kind, WhereClause where,
                                        std::span<const SqlValue> params) {
  std::string sql = "SELECT * FROM ";
  sql += entity_table(kind);
  sql += ' ';
  sql += where.text();
  sql += " ORDER BY rowid";
  return detail::read_rows(c, kind, sql, params);
}

StoreResult<std::vector<Row>> detail::read_rows(Connection& c, EntityKind kind, std::string_view sql,
                                                std::span<const SqlValue> params) {
  auto q = c.query(sql, params);
  if (!q) return err(std::move(q).error());

  // Built before the first step, as the column names are known once the query is prepared.
  const RowReader reader(kind, q->row());
  std::vector<Row> rows;
  for (;;) {
    auto has = q->next();
    // A failure halfway discards the rows read so far; the caller gets the error, not a partial
    // list.
    if (!has) return err(std::move(has).error());
    if (!*has) break;
    rows.push_back(reader.read(q->row()));
  }
  return rows;
}

// Finds tombstones as well as live rows; the caller has to look at deleted_at. No match is an
// empty optional, not an error.
StoreResult<std::optional<Row>> select_row_by_id(Connection& c, EntityKind kind, std::string_view id) {
  const SqlValue params[] = {SqlValue::text(std::string(id))};
  auto rows = load_rows(c, kind, "WHERE id = ?1", params);
  if (!rows) return err(std::move(rows).error());
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows->front()));
}

std::optional<std::string> column_text_by_name(const ResultRow& row, std::span<const std::string> names,
                                               std::string_view name) {
  return text_at(row, find_column(names, name));
}

Statement delete_row_statement(EntityKind kind, std::string id) {
  // Built once, on first use, and kept until the program ends, so the statements can refer to
  // these texts. Indexing by kind requires the kinds to be numbered from 0 without gaps.
  static const auto texts = [] {
    std::array<std::string, kEntityKinds.size()> all;
    for (EntityKind k : kEntityKinds) all[size_t(k)] = "DELETE FROM " + std::string(entity_table(k)) + " WHERE id = ?";
    return all;
  }();
  return {SqlText::persistent(texts[size_t(kind)]), {SqlValue::text(std::move(id))}};
}

// The pair of images decides the case: only after is a creation, only before a removal, and with
// both the deleted_at values tell a deletion, a revival or a plain update. A change with neither
// image is skipped.
EntityWrite write_entity_row(std::span<const RowChange> changes, std::string_view tz, const HoldReplaced& hold) {
  ChangeWriter w{tz, hold, {}, {}, {}};
  for (const RowChange& ch : changes) {
    const Row* b = ch.before ? &*ch.before : nullptr;
    const Row* a = ch.after ? &*ch.after : nullptr;
    if (!b && !a) continue;
    if (!b) {
      w.create(*a);
    } else if (!a) {
      w.remove(*b);
    } else if (!b->deleted_at && a->deleted_at) {
      w.tombstone(*b, *a);
    } else if (b->deleted_at && !a->deleted_at) {
      w.revive(*b, *a);
    } else {
      w.update(*b, *a);
    }
  }
  // Upserts run by ascending rank and removals by descending rank, with the removals placed last.
  // Upserts of ranks 2, 1 and removals of ranks 1, 2 come out as 1, 2, then 2, 1.
  stable_sort_by_rank(w.upserted, true);
  stable_sort_by_rank(w.removed, false);
  w.out.op_changes = std::move(w.upserted);
  w.out.op_changes.insert(w.out.op_changes.end(), std::make_move_iterator(w.removed.begin()),
                          std::make_move_iterator(w.removed.end()));
  // The explicit move is needed because out is a member, which a return statement would otherwise
  // copy.
  return std::move(w.out);
}

// Describes the removal of a row. Most kinds go as a delete by id with no fields, while the two
// link kinds go as a remove that names the pair they join, such as task_id and label_id. A known
// version of deleted_at replaces whatever the base held for it.
OpChange natural_key_fields(const Row& row) {
  OpChange op{std::string(entity_kind_name(row.kind)), row.id, {}, server_known_base(!row.fv.empty()),
              OpKind::Delete};
  if (row.kind == EntityKind::TaskLabel) {
    op.fields = FieldMap{{Field::task_id, row_field(row, Field::task_id)},
                         {Field::label_id, row_field(row, Field::label_id)}};
    op.kind = OpKind::Remove;
  } else if (row.kind == EntityKind::TodayEntry) {
    op.fields = FieldMap{{Field::task_id, row_field(row, Field::task_id)},
                         {Field::local_date, row_field(row, Field::local_date)}};
    op.kind = OpKind::Remove;
  }
  if (const auto v = field_version_of(row, Field::deleted_at)) op.base.insert_or_assign(Field::deleted_at, v->version);
  return op;
}

// A null pointer and a JSON null count as the same nothing, so they equal each other but no actual
// value, not even false or an empty text.
bool json_opt_eq(const json::Value* a, const json::Value* b) {
  const bool a_none = !a || a->is_null(), b_none = !b || b->is_null();
  if (a_none || b_none) return a_none == b_none;
  return json_equal(*a, *b);
}

}  // namespace bx::store
