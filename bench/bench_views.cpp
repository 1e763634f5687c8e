// The view queries through the engine's request door on stores of 1,000,
// 10,000 and 100,000 tasks spread over 200 lists: `today` (30 tasks
// planned), `all`, one list, the home view, one task's detail, and searches
// for a common word (one task in twenty), a rare word (one in a thousand) and a
// Chinese word (half the tasks are in Chinese; one in ten of those holds
// it). Each is timed twice: as a repeated query of an unchanged store, which
// reads the kept snapshot, and as the first query after a write, which loads
// the snapshot again as every query would without one kept. The reply size
// and the ratio of the largest store to the smallest follow. Last, each
// search on the largest store is set beside a bare SQLite scan that reads
// the texts it compares (titles, notes, step titles, label names).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "days/day_arith.h"
#include "engine/handle.h"
#include "engine/open.h"
#include "open_engine.h"
#include "hlc/iso_time.h"
#include "json/value.h"
#include "position/position.h"
#include "store/codec.h"
#include "store/key_values.h"
#include "store/transaction.h"
#include "task_store.h"

namespace {

using namespace bx;
using json::Value;
using store::EntityKind;

using bench::fixture;
using bench::kLists;
using bench::kNow;

struct Timing {
  double kept_ns = 0;
  double after_write_ns = 0;
  size_t bytes = 0;
};

Timing time_query(engine::Engine& e, const std::string& request, size_t n) {
  Timing t;
  std::string reply = engine::handle_request_json(e, request);
  if (reply.find(R"("status":"ok")") == std::string::npos) {
    std::fprintf(stderr, "query failed: %s\n", reply.c_str());
    std::abort();
  }
  t.bytes = reply.size();
  const size_t iters = n >= 100000 ? 20 : n >= 10000 ? 100 : 1000;
  t.kept_ns = bench::ns_per_op([&] { bench::keep(engine::handle_request_json(e, request)); }, iters);
  int64_t touch = 0;
  t.after_write_ns = bench::ns_per_op(
      [&] {
        {
          auto guard = e.store->lock();
          if (!store::commit_statements(guard.conn(), {store::put_device_value("bench.touch", Value(++touch))}))
            std::abort();
        }
        bench::keep(engine::handle_request_json(e, request));
      },
      n >= 100000 ? 3 : n >= 10000 ? 10 : 50, bench::quick() ? 1 : 3);
  return t;
}

// The texts a search compares, read by plain statements.
double scan_ns(engine::Engine& e) {
  return bench::ns_per_op(
      [&] {
        auto guard = e.store->lock();
        size_t bytes = 0;
        auto read = [&](std::string_view sql) {
          if (!store::for_each_row(guard.conn(), sql, {}, [&](const store::ResultRow& r) {
                for (int c = 0; c < r.column_count(); ++c) bytes += r.column_bytes(c).size();
              }))
            std::abort();
        };
        read("SELECT title, note FROM tasks WHERE deleted_at IS NULL");
        read("SELECT title FROM steps WHERE deleted_at IS NULL");
        read("SELECT l.name FROM task_labels t JOIN labels l ON l.id = t.label_id WHERE t.deleted_at IS NULL");
        bench::keep(bytes);
      },
      3, bench::quick() ? 1 : 3);
}

}  // namespace

int main() {
  const std::vector<size_t> sizes = bench::quick() ? std::vector<size_t>{100, 300, 1000}
                                                   : std::vector<size_t>{1000, 10000, 100000};
  const std::pair<const char*, std::string> queries[] = {
      {"today", R"({"op":"query","query":{"type":"today"}})"},
      {"all", R"({"op":"query","query":{"type":"all"}})"},
      {"list", R"({"op":"query","query":{"type":"list","id":"019eb3df-0001-7000-8000-000000000000"}})"},
      {"home", R"({"op":"query","query":{"type":"home"}})"},
      {"task", R"({"op":"query","query":{"type":"task","id":"019eb3df-0002-7000-8000-000000000004"}})"},
      {"search common", R"({"op":"query","query":{"type":"search","text":"Invoice"}})"},
      {"search rare", R"({"op":"query","query":{"type":"search","text":"zephyr"}})"},
      {"search chinese", R"({"op":"query","query":{"type":"search","text":"发票"}})"},
  };
  std::map<std::string, double> scan;
  std::map<std::string, std::map<size_t, Timing>> results;
  for (size_t n : sizes) {
    const std::unique_ptr<engine::Engine> opened = bench::open_engine_at(std::nullopt, kNow);
    engine::Engine& e = *opened;
    {
      auto guard = e.store->lock();
      if (!store::run_in_transaction(guard.conn(), fixture(n))) std::abort();
    }
    bench::header(("views on " + std::to_string(n) + " tasks in " + std::to_string(kLists) + " lists").c_str());
    for (const auto& [name, request] : queries) {
      const Timing t = time_query(e, request, n);
      results[name][n] = t;
      bench::row(std::string(name) + " (snapshot kept)", t.kept_ns, "after a write", t.after_write_ns);
      std::printf("%-34s %12zu bytes\n", (std::string(name) + " reply").c_str(), t.bytes);
    }
    if (n == sizes.back()) scan["ns"] = scan_ns(e);
  }

  const size_t small = sizes.front(), large = sizes.back();
  bench::header(("ratio of " + std::to_string(large) + " to " + std::to_string(small) + " tasks").c_str());
  std::printf("%-15s %14s %14s %14s %14s %10s\n", "query", "kept small", "kept large", "kept ratio", "rebuilt ratio",
              "size ratio");
  for (const auto& [name, request] : queries) {
    const Timing& a = results[name][small];
    const Timing& b = results[name][large];
    std::printf("%-15s %11.1f us %11.1f us %14.1f %14.1f %10.1f\n", name, a.kept_ns / 1000, b.kept_ns / 1000,
                b.kept_ns / a.kept_ns, b.after_write_ns / a.after_write_ns, double(b.bytes) / double(a.bytes));
  }

  bench::header(("search on " + std::to_string(large) + " tasks beside a scan of its texts").c_str());
  for (const char* name : {"search common", "search rare", "search chinese"}) {
    const Timing& t = results[name][large];
    bench::row(std::string(name) + " (snapshot kept)", t.kept_ns, "SQLite scan", scan["ns"]);
  }
  return 0;
}
