// Helpers for the tests of settlement and of the recovery of refused
// changes: a store with rows and operations, its working set, and the
// commit of what the set became, read back from the log.
#pragma once

#include <string>
#include <string_view>

#include "json/scanner.h"
#include "store/op_test_support.h"
#include "store/test_support.h"
#include "store/transaction.h"
#include "sync/merge_test_support.h"
#include "sync/op_list.h"

namespace bx::sync::testing {

using store::Op;
using store::testing::op;

inline json::Value json_of(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) abort();
  return std::move(*v);
}

// A row whose `field` names its parent, with more fields after it.
inline store::Row under(store::EntityKind kind, std::string id, std::string_view field, std::string parent,
                        store::FieldMap more = {}) {
  store::Row r = make_row(kind, std::move(id), {{std::string(field), json::Value(std::move(parent))}});
  for (const json::Member& m : more) r.fields.set(m.key, m.value);
  return r;
}

struct WorkingSetHarness : MergeHarness {
  store::testing::FakeIds ids{kNow};

  // A copy of the set's operation, as a push carries it.
  Op listed(std::string_view op_id) {
    const Op* o = find_op(ws(), op_id);
    if (!o) abort();
    return *o;
  }
  // Flushes the set (logging its row changes when asked), commits, and
  // starts a fresh set on the next ws(). Aborts when either fails.
  void commit(bool record_ops = false) {
    auto flushed = store::flush_working_set(std::move(*set), record_ops, ids);
    set.reset();
    if (!flushed || !store::commit_statements(conn, std::move(flushed->statements))) abort();
  }
  // "op_id,entity_id,kind,state,error" of each logged operation, by "|".
  std::string log() {
    return store::testing::rows_text(conn, "SELECT op_id, entity_id, kind, state, error FROM oplog ORDER BY seq", "-");
  }
  std::string stored(std::string_view sql) { return store::testing::rows_text(conn, sql, "-"); }
  // "{entity}:{id} " of every row of the set, in its order.
  std::string all_rows() {
    std::string out;
    ws().load_all();
    ws().for_each_row(
        [&](const store::Row& r) { out += std::string(store::entity_kind_name(r.kind)) + ":" + r.id + " "; });
    return out;
  }
};

}  // namespace bx::sync::testing
