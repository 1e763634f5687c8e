/*
 * Maps operations to rows of the oplog table and back, and answers questions about what an
 * operation means. Readers select whole rows in seq order and pass them through one row reader,
 * which checks column types first and then decodes. A wrong column type fails the whole read,
 * while unreadable JSON or an unknown name falls back to a default. The builders only return
 * statements; nothing is written until the caller runs them.
 */
#include "store/oplog.h"

#include <array>
#include <utility>

#include "json/scanner.h"
#include "json/writer.h"
#include "store/catalogue.h"
#include "store/column_error.h"
#include "store/readers.h"

namespace bx::store {

namespace {

// Indexed by the value of OpKind, so the order must follow the enum. The names are what the table
// stores: renaming one would make existing rows read as Set.
constexpr std::array<std::string_view, 7> kKindNames = {"create", "set",    "move",   "delete",
                                                        "add",    "remove", "resolve"};
// Indexed by OpState for writing. read_op_row compares with its own literals, so a changed name
// has to change there too.
constexpr std::array<std::string_view, 3> kStateNames = {"pending", "inflight", "dead"};

// Columns by position in the DDL order; access_epoch came later and is
// found by name.
enum Col : int {
  // The positions hold because the readers use SELECT *. Columns added later by ALTER TABLE come
  // after these and do not shift them.
  kSeq = 0, kOpId, kEntity, kEntityId, kKind, kFields, kBase, kHlc, kState, kTries, kError, kCreatedAt,
};
constexpr int kFirstColumns = kCreatedAt + 1;

// What each of the first twelve columns must hold; anything else fails the
// read rather than being guessed at.
enum class Want : uint8_t { Integer, Text, TextOrNull, Lenient };
// One entry per column, in the order of Col.
constexpr std::array<Want, kFirstColumns> kWant = {
    Want::Integer, Want::Text,       Want::Text, Want::Text,       Want::Text,    Want::TextOrNull,
    Want::TextOrNull, Want::TextOrNull, Want::Text, Want::Lenient, Want::TextOrNull, Want::Lenient,
};

bool type_fits(Want w, SqlValue::Type t) {
  switch (w) {
    case Want::Integer: return t == SqlValue::Type::Integer;
    case Want::Text: return t == SqlValue::Type::Text;
    case Want::TextOrNull: return t == SqlValue::Type::Text || t == SqlValue::Type::Null;
    case Want::Lenient: return t != SqlValue::Type::Blob;  // column_integer reads the rest
  }
  return false;
}

// Runs before any value is taken from the row, so that read_op_row can use the plain accessors
// without checking again.
StoreStatus check_types(const ResultRow& r, std::optional<int> epoch_col) {
  if (r.column_count() < kFirstColumns)
    return err(StoreError::sqlite("invalid column index " + std::to_string(r.column_count())));
  for (int i = 0; i < kFirstColumns; ++i)
    if (!type_fits(kWant[size_t(i)], r.column_type(i))) return err(column_type_error(r.column_type(i), i));
  // Tested only where the query found the column; a table without it is still readable.
  if (epoch_col && !type_fits(Want::TextOrNull, r.column_type(*epoch_col)))
    return err(column_type_error(r.column_type(*epoch_col), *epoch_col));
  return Ok{};
}

std::string text_at(const ResultRow& r, int i) { return std::string(r.column_bytes(i)); }

std::optional<std::string> optional_text_at(const ResultRow& r, int i) {
  if (r.column_type(i) == SqlValue::Type::Null) return std::nullopt;
  return text_at(r, i);
}

// NULL and text that column_integer cannot convert both give 0, so a damaged counter does not make
// the operation unreadable.
int64_t lenient_integer_at(const ResultRow& r, int i) {
  const auto v = column_integer(r, i);  // the types were checked
  return v ? v->value_or(0) : 0;
}

// NULL, empty text, broken JSON and JSON that is no object all give an empty object.
json::Object parse_object_text(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  auto v = json::parse_value(*text);
  if (!v || !v->is_object()) return {};
  return std::move(v->as_object());
}

StoreResult<Op> read_op_row(const ResultRow& r, std::optional<int> epoch_col) {
  BX_TRY(check_types(r, epoch_col));
  Op op;
  op.seq = r.column_int64(kSeq);
  op.op_id = text_at(r, kOpId);
  op.entity = text_at(r, kEntity);
  op.entity_id = text_at(r, kEntityId);
  // A kind name that is not in kKindNames is read as Set.
  op.kind = op_kind_from_name(r.column_bytes(kKind)).value_or(OpKind::Set);
  op.fields = FieldMap(parse_object_text(optional_text_at(r, kFields)));
  // Versions that are not integers are dropped one by one; the others in the same object are kept.
  for (json::Member& m : parse_object_text(optional_text_at(r, kBase)))
    if (const auto v = m.value.get_i64()) op.base.insert_or_assign(std::move(m.key), *v);
  op.hlc = optional_text_at(r, kHlc).value_or(std::string());
  const std::string_view state = r.column_bytes(kState);
  // An unknown state counts as Pending, which matches the queries that treat whatever is not
  // 'dead' as live.
  op.state = state == "inflight" ? OpState::Inflight : state == "dead" ? OpState::Dead : OpState::Pending;
  op.tries = lenient_integer_at(r, kTries);
  op.error = optional_text_at(r, kError);
  op.created_at = lenient_integer_at(r, kCreatedAt);
  if (epoch_col) op.access_epoch = optional_text_at(r, *epoch_col);
  return op;
}

StoreResult<std::vector<Op>> run_op_query(Connection& c, std::string_view sql,
                                          std::span<const SqlValue> params) {
  auto q = c.query(sql, params);
  if (!q) return err(std::move(q).error());
  std::optional<int> epoch_col;
  {
    // The column names belong to the statement, so the lookup is done once, before the first row
    // is fetched.
    const ResultRow r = q->row();
    for (int i = 0; i < r.column_count(); ++i)
      if (r.column_name(i) == "access_epoch") {
        epoch_col = i;
        break;
      }
  }
  std::vector<Op> out;
  for (;;) {
    auto has = q->next();
    if (!has) return err(std::move(has).error());
    if (!*has) break;
    auto op = read_op_row(q->row(), epoch_col);
    // One unreadable row fails the call, so a caller never works on a list with silent gaps.
    if (!op) return err(std::move(op).error());
    out.push_back(std::move(*op));
  }
  return out;
}

SqlValue optional_text(const std::optional<std::string>& s) {
  return s ? SqlValue::text(*s) : SqlValue::null();
}

}  // namespace

// A value outside the enum is written as "set", the same kind that an unknown name is read as.
std::string_view op_kind_name(OpKind k) { return kKindNames[size_t(k) < kKindNames.size() ? size_t(k) : 1]; }

std::optional<OpKind> op_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return OpKind(i);
  return std::nullopt;
}

std::string_view op_state_name(OpState s) {
  return kStateNames[size_t(s) < kStateNames.size() ? size_t(s) : 0];
}

// Read back by read_op_row. An empty map gives "{}", not NULL.
std::string base_to_json(const BaseVersions& base) {
  json::Writer w(16 + base.size() * 24);
  w.begin_object();
  for (const auto& [name, version] : base) {
    w.key(name);
    w.i64(version);
  }
  w.end_object();
  return w.take();
}

std::string fields_to_json(const FieldMap& fields) {
  json::Writer w(64);
  w.begin_object();
  for (const json::Member& m : fields) {
    w.key(m.key);
    w.value(m.value);
  }
  w.end_object();
  return w.take();
}

// A create that died under one of three errors, with nothing in its base saying that the server
// knows the row. An operation without an error equals none of them and gives false.
bool is_held_create(const Op& op) {
  return op.state == OpState::Dead && op.kind == OpKind::Create && !op.base.contains(kServerKnown) &&
         (op.error == "held" || op.error == "op_expired" || op.error == "gone");
}

// Looks at kind and base only, so a dead create also counts.
bool is_new_to_server(const Op& op) {
  return (op.kind == OpKind::Create || op.kind == OpKind::Add) && !op.base.contains(kServerKnown);
}

// The views point into op's field names, so op must outlive the result and its fields must not
// change meanwhile.
std::vector<std::string_view> written_fields(const Op& op) {
  static constexpr std::string_view kDeletedAt = Field::deleted_at;
  std::vector<std::string_view> out;
  switch (op.kind) {
    case OpKind::Delete:
    case OpKind::Remove: out.push_back(kDeletedAt); break;
    case OpKind::Create:
    case OpKind::Add:
    case OpKind::Set:
    case OpKind::Move:
      out.reserve(op.fields.size() + 1);
      for (const json::Member& m : op.fields) out.push_back(m.key);
      // A create also settles whether the row is deleted: with only a title among its fields it
      // writes title and deleted_at. The test keeps deleted_at from being listed twice.
      if ((op.kind == OpKind::Create || op.kind == OpKind::Add) && !op.fields.contains(kDeletedAt))
        out.push_back(kDeletedAt);
      break;
    case OpKind::Resolve: break;
  }
  return out;
}

namespace {

// list_id is a move for a task only; on any other entity it is an ordinary field.
bool is_move_field(std::string_view entity, std::string_view name) {
  return name == Field::position || (entity == "task" && name == Field::list_id);
}

}  // namespace

bool is_move_only(std::string_view entity, std::span<const std::string> field_names) {
  // Without this an empty list would pass the loop and count as a move.
  if (field_names.empty()) return false;
  for (const std::string& n : field_names)
    if (!is_move_field(entity, n)) return false;
  return true;
}

// The same rule for fields that still carry their values.
bool is_move_only(std::string_view entity, const FieldMap& fields) {
  if (fields.empty()) return false;
  for (const json::Member& m : fields)
    if (!is_move_field(entity, m.key)) return false;
  return true;
}

// ---- Readers

StoreResult<std::vector<Op>> read_ops(Connection& c, WhereClause where, std::span<const SqlValue> params) {
  std::string sql = "SELECT * FROM oplog ";
  // The clause goes into the SQL as it stands, so values belong in params, bound to ?1, ?2 and so
  // on.
  sql += where.text();
  sql += " ORDER BY seq";
  return run_op_query(c, sql, params);
}

StoreResult<std::vector<Op>> read_all_ops(Connection& c) { return read_ops(c, WhereClause::none()); }

StoreResult<std::vector<Op>> read_ops_without_delete_event(Connection& c) {
  return read_ops(c, "WHERE delete_event IS NULL");
}

StoreResult<std::vector<Op>> read_entity_ops_without_delete_event(Connection& c, std::string_view entity) {
  const SqlValue params[] = {SqlValue::text(std::string(entity))};
  return read_ops(c, "WHERE delete_event IS NULL AND entity = ?1", params);
}

StoreResult<std::vector<Op>> read_record_ops_without_delete_event(Connection& c, std::string_view entity,
                                                                  std::string_view entity_id) {
  const SqlValue params[] = {SqlValue::text(std::string(entity)), SqlValue::text(std::string(entity_id))};
  return read_ops(c, "WHERE entity = ?1 AND entity_id = ?2 AND delete_event IS NULL", params);
}

StoreResult<std::vector<Op>> read_held_back_ops(Connection& c) {
  // Takes dead creates whatever their error, but other dead kinds only when the error is 'held'.
  // This is wider than is_held_create, which also looks at the error and the base of a create.
  return read_ops(c, "WHERE delete_event IS NULL AND state = 'dead' AND (kind = 'create' OR error = 'held')");
}

// An operation already in flight is taken again whatever its hold_until. A pending one waits until
// the time is reached: with now 1000, a hold of 1000 is included and 1001 is not.
StoreResult<std::vector<Op>> read_push_batch(Connection& c, int64_t now) {
  const SqlValue params[] = {SqlValue::integer(now)};
  return run_op_query(c,
                      "SELECT * FROM oplog WHERE state != 'dead' AND (state = 'inflight' OR "
                      "hold_until IS NULL OR hold_until <= ?1) ORDER BY seq",
                      params);
}

namespace {

StoreResult<int64_t> count_of(Connection& c, std::string_view sql) {
  auto q = c.query(sql);
  if (!q) return err(std::move(q).error());
  auto has = q->next();
  if (!has) return err(std::move(has).error());
  return *has ? q->row().column_int64(0) : int64_t(0);
}

}  // namespace

// Counts operations still waiting for hold_until too, so the number can exceed the size of the
// push batch.
StoreResult<int64_t> count_live_ops(Connection& c) {
  return count_of(c, "SELECT count(*) FROM oplog WHERE state != 'dead'");
}

StoreResult<std::vector<Op>> read_dead_ops(Connection& c) { return read_ops(c, "WHERE state = 'dead'"); }

StoreResult<int64_t> count_dead_ops(Connection& c) {
  return count_of(c, "SELECT count(*) FROM oplog WHERE state = 'dead'");
}

// ---- Statement builders

Statement insert_op(const Op& op) {
  // The values follow the column list one for one. op.seq is not written, and neither are
  // delete_event and hold_until, so a new operation starts without a hold or a delete event.
  return {"INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, "
          "created_at, access_epoch) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {SqlValue::text(op.op_id), SqlValue::text(op.entity), SqlValue::text(op.entity_id),
           SqlValue::text(std::string(op_kind_name(op.kind))), SqlValue::text(fields_to_json(op.fields)),
           SqlValue::text(base_to_json(op.base)), SqlValue::text(op.hlc),
           SqlValue::text(std::string(op_state_name(op.state))), SqlValue::integer(op.tries),
           optional_text(op.error), SqlValue::integer(op.created_at), optional_text(op.access_epoch)}};
}

// Rewrites the content of a queued operation. Its seq, state, tries and created_at stay, so it
// keeps its place in the order.
Statement merge_op(const Op& op) {
  return {"UPDATE oplog SET kind = ?, fields = ?, base = ?, hlc = ?, access_epoch = ? WHERE op_id = ?",
          {SqlValue::text(std::string(op_kind_name(op.kind))), SqlValue::text(fields_to_json(op.fields)),
           SqlValue::text(base_to_json(op.base)), SqlValue::text(op.hlc), optional_text(op.access_epoch),
           SqlValue::text(op.op_id)}};
}

std::vector<Statement> mark_op_inflight(std::span<const std::string> op_ids) {
  std::vector<Statement> out;
  out.reserve(op_ids.size());
  // The state test keeps an operation that has died from coming back to life. An id given twice
  // would have its tries raised twice.
  for (const std::string& id : op_ids)
    out.push_back({"UPDATE oplog SET state = 'inflight', tries = tries + 1 WHERE op_id = ? AND state != 'dead'",
                   {SqlValue::text(id)}});
  return out;
}

// Replaces an earlier error. The row stays in the log, where read_dead_ops finds it, until
// delete_op removes it.
Statement mark_op_dead(std::string op_id, std::string error) {
  return {"UPDATE oplog SET state = 'dead', error = ? WHERE op_id = ?",
          {SqlValue::text(std::move(error)), SqlValue::text(std::move(op_id))}};
}

Statement rename_op_id(std::string old_id, std::string new_id) {
  return {"UPDATE oplog SET op_id = ? WHERE op_id = ?",
          {SqlValue::text(std::move(new_id)), SqlValue::text(std::move(old_id))}};
}

// Points the operation at another row and stores its fields again, since they may refer to ids as
// well. Kind, base and hlc are left alone.
Statement retarget_op(const Op& op) {
  return {"UPDATE oplog SET entity_id = ?, fields = ? WHERE op_id = ?",
          {SqlValue::text(op.entity_id), SqlValue::text(fields_to_json(op.fields)), SqlValue::text(op.op_id)}};
}

Statement delete_op(std::string op_id) {
  return {"DELETE FROM oplog WHERE op_id = ?", {SqlValue::text(std::move(op_id))}};
}

bool is_access_refusal(std::string_view code) {
  return code == "owner_required" || code == "viewer_read_only" || code == "membership_ended";
}

// Folds the stored error into a small set of reasons: "viewer_read_only" gives "lost_access",
// while "held" or no error gives "refused". For "gone" and "superseded" the result points into
// error itself and must not outlive it.
std::string_view dead_reason(const std::optional<std::string>& error) {
  if (!error) return "refused";
  if (*error == "gone" || *error == "superseded") return *error;
  if (*error == "op_expired") return "expired";
  if (*error == "lost_access" || is_access_refusal(*error)) return "lost_access";
  return "refused";
}

}  // namespace bx::store
