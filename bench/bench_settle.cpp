// Settling a push of 500 accepted task edits (title and note, each given its
// server version) through a working set, flushed and committed, next to a
// bare SQLite transaction that deletes the 500 settled operations and
// upserts the 500 rows with what settlement leaves in them. The log holds
// the 500 pushed operations and a backlog of 0 or 10,000 more pending ones
// (edits of other tasks made while offline), in a store of 20,000 tasks in
// write-ahead mode; the last line gives how settlement grows with the
// backlog.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "json/scanner.h"
#include "position/position.h"
#include "store/codec.h"
#include "store/op_test_support.h"
#include "store/test_support.h"
#include "store/transaction.h"
#include "store/working_set.h"
#include "sync/settle.h"

namespace {

using namespace bx;
using namespace bx::store;
using json::Value;

constexpr size_t kPushed = 500;
constexpr int64_t kNow = 1'714'000'000'000;

Row task(size_t i) {
  Row r;
  r.kind = EntityKind::Task;
  r.id = "task-" + std::to_string(i);
  r.fields = {{"list_id", Value("L")},
              {"title", Value("Task " + std::to_string(i) + ": buy milk and bread")},
              {"note", Value("Remember the receipt for the office")},
              {"is_done", Value(false)}};
  r.local = {{"created_at", Value(kNow)}};
  for (const char* f : {"title", "note"}) r.fv[f] = {1, "0000000000010000"};
  return r;
}

Op edit(size_t i, size_t round) {
  Op o = testing::op("op-" + std::to_string(round) + "-" + std::to_string(i), OpKind::Set, "task",
                     "task-" + std::to_string(i),
                     {{"title", Value("Edited " + std::to_string(i))}, {"note", Value("Edited note")}});
  o.state = OpState::Inflight;
  return o;
}

Connection fresh_file(const std::string& path, size_t tasks, size_t backlog) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  auto c = open_connection(path);
  if (!c) std::abort();
  set_wal_journal(*c);
  if (!run_in_transaction(*c, testing::new_store_statements("00000000-0000-7000-8000-000000000000"))) std::abort();
  std::vector<Statement> st;
  for (size_t i = 0; i < tasks; ++i) st.push_back(encode_row_upsert(task(i)));
  for (size_t i = 0; i < backlog; ++i) st.push_back(insert_op(edit(kPushed + i, 0)));
  if (!run_in_transaction(*c, std::move(st))) std::abort();
  return std::move(*c);
}

void add_pushed(Connection& c, size_t round) {
  std::vector<Statement> st;
  for (size_t i = 0; i < kPushed; ++i) st.push_back(insert_op(edit(i, round)));
  if (!run_in_transaction(c, std::move(st))) std::abort();
}

double time_ns(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// Best time of settling one push and of the bare transaction, with the
// given backlog.
std::pair<double, double> run(size_t backlog, const std::string& dir) {
  const size_t tasks = bench::size(20'000, 2'000);
  Connection engine = fresh_file(dir + "/engine.db", tasks, backlog);
  Connection bare = fresh_file(dir + "/bare.db", tasks, 0);
  testing::FakeIds ids(kNow);
  const json::Value result = *json::parse_value(
      R"({"status":"applied","field_versions":{"title":2,"note":2},)"
      R"("field_hlc":{"title":"0000000000020000","note":"0000000000020000"}})");
  const std::string upsert_sql(encode_row_upsert(task(0)).sql.view());

  const int rounds = bench::quick() ? 2 : 5;
  double ours = 1e300, base = 1e300;
  for (int round = 1; round <= rounds; ++round) {
    add_pushed(engine, size_t(round));
    ours = std::min(ours, time_ns([&] {
      auto set = load_working_set(engine, "UTC");
      if (!set) std::abort();
      std::vector<sync::OpResult> pairs;
      pairs.reserve(kPushed);
      for (const Op& o : set->ops)
        if (o.state == OpState::Inflight && pairs.size() < kPushed) pairs.emplace_back(o, result);
      SyncMeta meta;
      sync::SettleContext ctx{*set, meta, ids, kNow};
      sync::settle_results(ctx, pairs);
      auto flushed = flush_working_set(std::move(*set), false, ids);
      if (!flushed || !commit_statements(engine, std::move(flushed->statements))) std::abort();
    }));

    add_pushed(bare, size_t(round));
    std::vector<std::vector<SqlValue>> rows;
    for (size_t i = 0; i < kPushed; ++i) {
      Row r = task(i);
      r.fields.set("title", Value("Edited " + std::to_string(i)));
      r.fields.set("note", Value("Edited note"));
      r.fv = {{"note", {2, "0000000000020000"}}, {"title", {2, "0000000000020000"}}};
      rows.push_back(encode_row_upsert(r).params);
    }
    base = std::min(base, time_ns([&] {
      sqlite3* db = bare.raw();
      sqlite3_stmt* up = nullptr;
      sqlite3_stmt* del = nullptr;
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(db, upsert_sql.c_str(), int(upsert_sql.size()), &up, nullptr);
      sqlite3_prepare_v2(db, "DELETE FROM oplog WHERE op_id = ?", -1, &del, nullptr);
      for (size_t i = 0; i < kPushed; ++i) {
        const std::string op_id = "op-" + std::to_string(round) + "-" + std::to_string(i);
        sqlite3_bind_text(del, 1, op_id.c_str(), int(op_id.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(del) != SQLITE_DONE) std::abort();
        sqlite3_reset(del);
        if (!bind_params(db, up, rows[i], false) || sqlite3_step(up) != SQLITE_DONE) std::abort();
        sqlite3_reset(up);
      }
      sqlite3_finalize(up);
      sqlite3_finalize(del);
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }));
  }
  return {ours, base};
}

}  // namespace

int main() {
  bx::store::testing::TempDir dir;
  const size_t large = bench::size(10'000, 1'000);
  std::printf("settling a push of %zu accepted task edits, best of several pushes\n", kPushed);
  bench::header("database file, write-ahead journal");
  const auto [ours_none, base_none] = run(0, dir.path().string());
  bench::row("settle, no backlog", ours_none, "bare delete+upsert", base_none);
  const auto [ours_large, base_large] = run(large, dir.path().string());
  bench::row("settle, backlog " + std::to_string(large), ours_large, "bare delete+upsert", base_large);
  std::printf("growth with a backlog of %zu operations: settle x%.2f, bare x%.2f\n", large, ours_large / ours_none,
              base_large / base_none);
  return 0;
}
