// Helpers for the tests of the sync side of the store and of the sync
// engine: rows built in one line, written straight into a store, read back,
// and a store handle over an in-memory store with a repeatable generator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hlc/id_gen.h"
#include "store/codec.h"
#include "store/handle.h"
#include "store/rows.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store::testing {

inline Row make_row(EntityKind kind, std::string id, FieldMap fields = {}, FieldVersions fv = {}) {
  Row r;
  r.kind = kind;
  r.id = std::move(id);
  r.fields = std::move(fields);
  r.fv = std::move(fv);
  return r;
}

inline Row tombstone(Row r, std::string at = "2024-01-01T00:00:00.000Z") {
  r.deleted_at = std::move(at);
  return r;
}

// Writes the rows as the codec stores them; stops the test binary on failure.
inline void put_rows(Connection& c, const std::vector<Row>& rows) {
  std::vector<Statement> st;
  for (const Row& r : rows) st.push_back(encode_row_upsert(r));
  stop_on_error(commit_statements(c, std::move(st)), "writing rows");
}

inline void exec_sql(Connection& c, std::string sql) {
  stop_on_error(commit_statements(c, {Statement{SqlText(std::move(sql)), {}}}), "running SQL");
}

inline std::optional<Row> stored_row(Connection& c, EntityKind kind, std::string_view id) {
  auto r = select_row_by_id(c, kind, id);
  return r ? *r : std::nullopt;
}

// A generator keyed with fixed bytes, so ids repeat from run to run.
inline hlc::IdGen fixed_ids(int64_t now = 1'700'000'000'000) {
  static constexpr std::array<uint8_t, 32> key{7, 1, 4};
  return hlc::IdGen(now, ids::RandomStream(key));
}

inline SharedStore memory_handle(int64_t now = 1'700'000'000'000) {
  return make_store_handle("Europe/Berlin", current_memory_store(), fixed_ids(now));
}

}  // namespace bx::store::testing
