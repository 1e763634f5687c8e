// Settling a push of 500 accepted task edits (title and note, each given its
// server version) through a working set, flushed and committed, next to one
// transaction of the writes alone: the deletes of the 500 settled operations
// and the upserts of the 500 rows with what settlement leaves in them, built
// beforehand. The log holds
// the 500 pushed operations and a backlog of 0 or 10,000 more pending ones
// (edits of other tasks made while offline), in a store of 20,000 tasks in
// write-ahead mode; the last line gives how settlement grows with the
// backlog.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "sync_fixture.h"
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

Op edit(size_t i, size_t round) {
  Op o = testing::op("op-" + std::to_string(round) + "-" + std::to_string(i), OpKind::Set, "task",
                     "task-" + std::to_string(i),
                     {{"title", Value("Edited " + std::to_string(i))}, {"note", Value("Edited note")}});
  o.state = OpState::Inflight;
  return o;
}

Connection fresh_file(const std::string& path, size_t tasks, size_t backlog) {
  Connection c = bench::fresh_store_file(path);
  std::vector<Statement> st;
  for (size_t i = 0; i < tasks; ++i) st.push_back(encode_row_upsert(bench::sample_task(i, kNow)));
  for (size_t i = 0; i < backlog; ++i) st.push_back(insert_op(edit(kPushed + i, 0)));
  if (!run_in_transaction(c, std::move(st))) std::abort();
  return c;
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

// Best time of settling one push and of its writes alone, with the
// given backlog.
std::pair<double, double> run(size_t backlog, const std::string& dir) {
  const size_t tasks = bench::size(20'000, 2'000);
  Connection engine = fresh_file(dir + "/engine.db", tasks, backlog);
  Connection bare = fresh_file(dir + "/bare.db", tasks, 0);
  testing::FakeIds ids(kNow);
  const json::Value result = *json::parse_value(
      R"({"status":"applied","field_versions":{"title":2,"note":2},)"
      R"("field_hlc":{"title":"0000000000020000","note":"0000000000020000"}})");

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
    std::vector<Statement> writes;
    for (size_t i = 0; i < kPushed; ++i) {
      writes.push_back(delete_op("op-" + std::to_string(round) + "-" + std::to_string(i)));
      Row r = bench::sample_task(i, kNow);
      r.fields.set("title", Value("Edited " + std::to_string(i)));
      r.fields.set("note", Value("Edited note"));
      r.fv = {{"note", {2, "0000000000020000"}}, {"title", {2, "0000000000020000"}}};
      writes.push_back(encode_row_upsert(r));
    }
    base = std::min(base, time_ns([&] {
      if (!run_in_transaction(bare, std::move(writes))) std::abort();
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
  bench::row("settle, no backlog", ours_none, "the writes alone", base_none);
  const auto [ours_large, base_large] = run(large, dir.path().string());
  bench::row("settle, backlog " + std::to_string(large), ours_large, "the writes alone", base_large);
  std::printf("growth with a backlog of %zu operations: settle x%.2f, writes alone x%.2f\n", large, ours_large / ours_none,
              base_large / base_none);
  return 0;
}
