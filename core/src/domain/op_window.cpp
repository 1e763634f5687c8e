#include "domain/op_window.h"

#include <algorithm>
#include <set>
#include <utility>

#include "json/scanner.h"
#include "store/readers.h"

namespace bx::domain {

namespace {

using store::Op;
using store::SqlValue;

std::string text_or_empty(const store::ResultRow& r, int i) {
  return r.column_type(i) == SqlValue::Type::Text ? std::string(r.column_bytes(i)) : std::string();
}

std::optional<std::string> optional_text(const store::ResultRow& r, int i) {
  if (r.column_type(i) != SqlValue::Type::Text) return std::nullopt;
  return std::string(r.column_bytes(i));
}

json::Object object_of(const store::ResultRow& r, int i) {
  if (r.column_type(i) != SqlValue::Type::Text) return {};
  auto v = json::parse_value(r.column_bytes(i));
  if (!v || !v->is_object()) return {};
  return std::move(v->as_object());
}

// One entry, read as the log's own reader reads it: unreadable JSON gives
// empty maps, an unknown kind `set`, an unknown state `pending`.
Op op_of(const store::ResultRow& r) {
  Op op;
  op.seq = r.column_int64(0);
  op.op_id = text_or_empty(r, 1);
  op.entity = text_or_empty(r, 2);
  op.entity_id = text_or_empty(r, 3);
  op.kind = store::op_kind_from_name(r.column_bytes(4)).value_or(store::OpKind::Set);
  op.fields = store::FieldMap(object_of(r, 5));
  for (json::Member& m : object_of(r, 6))
    if (const auto v = m.value.get_i64()) op.base.insert_or_assign(std::move(m.key), *v);
  op.hlc = text_or_empty(r, 7);
  const std::string_view state = r.column_bytes(8);
  op.state = state == "inflight" ? store::OpState::Inflight
             : state == "dead"   ? store::OpState::Dead
                                 : store::OpState::Pending;
  const auto tries = store::column_integer(r, 9);
  op.tries = tries && *tries ? **tries : 0;
  op.error = optional_text(r, 10);
  const auto created = store::column_integer(r, 11);
  op.created_at = created && *created ? **created : 0;
  op.access_epoch = optional_text(r, 12);
  return op;
}

}  // namespace

DomainResult<std::vector<Op>> read_op_window(store::Connection& c, std::span<const store::OpChange> changes) {
  // Held creations (and what waits behind them) are dead entries.
  BX_LET(std::vector<Op> out,
         from_store(store::read_ops(c, "WHERE delete_event IS NULL AND state = 'dead' AND "
                                       "(kind = 'create' OR error = 'held')")));
  std::set<int64_t> seen;
  for (const Op& op : out) seen.insert(op.seq);
  std::set<std::pair<std::string_view, std::string_view>> records;
  for (const store::OpChange& ch : changes) {
    if (!records.emplace(ch.entity, ch.entity_id).second) continue;
    const SqlValue params[] = {SqlValue::text(ch.entity), SqlValue::text(ch.entity_id)};
    BX_LET(store::Query q, from_store(c.query("SELECT seq, op_id, entity, entity_id, kind, fields, base, hlc, state, "
                                              "tries, error, created_at, access_epoch FROM oplog WHERE entity = ?1 "
                                              "AND entity_id = ?2 AND delete_event IS NULL ORDER BY seq",
                                              params)));
    for (;;) {
      BX_LET(const bool has, from_store(q.next()));
      if (!has) break;
      const store::ResultRow r = q.row();
      if (r.column_type(0) != SqlValue::Type::Integer) continue;
      if (seen.insert(r.column_int64(0)).second) out.push_back(op_of(r));
    }
  }
  std::sort(out.begin(), out.end(), [](const Op& a, const Op& b) { return a.seq < b.seq; });
  return out;
}

}  // namespace bx::domain
