// What the sync benchmarks start from: a new store in a database file in
// write-ahead mode, as the engine keeps one, and the task rows they fill it
// with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/value.h"
#include "store/row.h"

#include "store/connection.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::bench {

// Removes whatever an earlier run left at the path first; aborts on failure.
inline store::Connection fresh_store_file(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  auto c = store::open_connection(path);
  if (!c) std::abort();
  store::set_wal_journal(*c);
  if (!store::run_in_transaction(*c, store::testing::new_store_statements("00000000-0000-7000-8000-000000000000")))
    std::abort();
  return std::move(*c);
}

// Task `i` of list "L": "task-{i}" with a title, a note and not done, its
// title and note at version 1.
inline store::Row sample_task(size_t i, int64_t created_at) {
  store::Row r;
  r.kind = store::EntityKind::Task;
  r.id = "task-" + std::to_string(i);
  r.fields = {{"list_id", json::Value("L")},
              {"title", json::Value("Task " + std::to_string(i) + ": buy milk and bread")},
              {"note", json::Value("Remember the receipt for the office")},
              {"is_done", json::Value(false)}};
  r.local = {{"created_at", json::Value(created_at)}};
  for (const char* f : {"title", "note"}) r.fv[f] = {1, "0000000000010000"};
  return r;
}

}  // namespace bx::bench
