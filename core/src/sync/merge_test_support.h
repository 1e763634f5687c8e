// Helpers for the tests of the merge: remote changes built in one line and
// a store with a working set to merge them into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "store/op_test_support.h"
#include "store/remote_change.h"
#include "store/row_test_support.h"
#include "store/working_set.h"
#include "sync/merge.h"

namespace bx::sync::testing {

using json::Value;
using store::EntityKind;
using store::OpKind;
using store::RemoteChange;
using store::Row;
using store::testing::make_row;
using store::testing::tombstone;

inline constexpr int64_t kNow = 1'700'000'000'000;

inline store::RemoteChange upsert(std::string entity, std::string id, store::FieldMap fields,
                                  store::RemoteVersions versions = {}, store::RemoteStamps stamps = {}) {
  store::RemoteChange c = store::new_remote_change(std::move(entity), std::move(id), std::move(fields));
  c.field_versions = std::move(versions);
  c.field_hlc = std::move(stamps);
  return c;
}

inline store::RemoteChange removal(std::string entity, std::string id, std::optional<int64_t> version = std::nullopt,
                                   std::string stamp = "") {
  store::RemoteChange c = store::remote_delete_change(std::move(entity), std::move(id));
  if (version) c.field_versions["deleted_at"] = *version;
  if (!stamp.empty()) c.field_hlc["deleted_at"] = std::move(stamp);
  return c;
}

// A row deleted by the user whose undo window is still open.
inline store::Row deleted_here(store::Row r, bool queued = false) {
  r = tombstone(std::move(r));
  r.extra.set("~local_delete", json::Value(json::Object{{"id", json::Value("ev")}, {"root", json::Value("x")},
                                                        {"until", json::Value(kNow + 5000)},
                                                        {"queued", json::Value(queued)}}));
  return r;
}

// A store, the rows and operations written into it, and a working set of it.
struct MergeHarness {
  store::Connection conn = store::testing::current_memory_store();
  std::optional<store::WorkingSet> set;
  store::SyncMeta meta;

  void rows(const std::vector<store::Row>& rows) { store::testing::put_rows(conn, rows); }
  void ops(const std::vector<store::Op>& ops) {
    std::vector<store::Statement> st;
    for (const store::Op& op : ops) st.push_back(store::insert_op(op));
    if (!store::commit_statements(conn, std::move(st))) abort();
  }
  store::WorkingSet& ws() {
    if (!set) {
      auto loaded = store::load_working_set(conn, "UTC");
      if (!loaded) abort();
      set.emplace(std::move(*loaded));
    }
    return *set;
  }
  store::ApplyOutcome apply(std::vector<store::RemoteChange> changes, int64_t now = kNow) {
    return apply_row(ws(), meta, std::move(changes), now);
  }
  const store::Row* row(store::EntityKind kind, std::string_view id) { return ws().find(kind, id); }
  // A field of a row as compact JSON; "absent" when the row is missing.
  std::string field(store::EntityKind kind, std::string_view id, std::string_view name) {
    const store::Row* r = row(kind, id);
    if (!r) return "absent";
    const json::Value* v = r->fields.find(name);
    return v ? json::to_string(*v) : "none";
  }
  std::string parked() const {
    std::string out;
    for (const store::ParkedRow& p : meta.parked)
      out += p.entity + ":" + p.id + "/" + std::to_string(p.tries) + (p.undo_blocked ? "u" : "") + " ";
    return out;
  }
};

}  // namespace bx::sync::testing
