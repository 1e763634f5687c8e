// Helpers shared by the store's tests and benchmark: a store in the current
// layout, a query's rows as one short text, and a temporary folder that
// cleans up after itself.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "json/scanner.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/migrations.h"
#include "store/schema.h"
#include "store/sync_meta.h"
#include "store/transaction.h"

namespace bx::store::testing {

// A JSON text the test wrote; a malformed one fails the test where it is used.
inline json::Value parse_json(std::string_view text) { return json::parse_value(text).value(); }

// Collects the SQL text of every statement the connection runs while alive.
struct StatementTrace {
  explicit StatementTrace(Connection& c) : db(c.raw()) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementTrace::on_stmt, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;
  static int on_stmt(unsigned, void* self, void* stmt, void*) {
    static_cast<StatementTrace*>(self)->texts.push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  sqlite3* db;
  std::vector<std::string> texts;
};

// What a new store runs: the storage-5 schema, the sync_meta row at
// version 5, then the whole ladder.
inline std::vector<Statement> new_store_statements(std::string db_uuid) {
  std::vector<Statement> all = create_schema();
  all.push_back(create_sync_meta(kOldestStorageVersion, std::move(db_uuid)));
  for (Statement& s : migration_statements(kOldestStorageVersion)) all.push_back(std::move(s));
  return all;
}

// Stops the test binary with the store's error on stderr when `r` failed:
// for a helper whose failure no test can survive.
template <class R>
void stop_on_error(const R& r, std::string_view what) {
  if (r) return;
  std::fprintf(stderr, "%.*s: %s\n", int(what.size()), what.data(), fmt_store_error(r.error()).c_str());
  abort();
}

// An in-memory store at the current storage version; stops the test binary
// when that fails.
inline Connection current_memory_store() {
  auto c = open_memory_store();
  stop_on_error(c, "opening a memory store");
  stop_on_error(run_in_transaction(*c, new_store_statements("00000000-0000-7000-8000-000000000000")),
                "creating a new store");
  return std::move(*c);
}

// Every column of every row joined by ",", rows by "|", NULL as `null_mark`;
// a failure as "error: {detail}".
inline std::string rows_text(Connection& c, std::string_view sql, std::string_view null_mark) {
  std::string out;
  bool first = true;
  const StoreStatus st = for_each_row(c, sql, {}, [&](const ResultRow& row) {
    if (!first) out += "|";
    first = false;
    for (int i = 0; i < row.column_count(); ++i) {
      if (i) out += ",";
      out += row.column_type(i) == SqlValue::Type::Null ? null_mark : row.column_bytes(i);
    }
  });
  return st ? out : "error: " + st.error().detail();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/bx-store-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bx::store::testing
