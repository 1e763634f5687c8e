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
#include "hlc/iso_time.h"
#include "json/value.h"
#include "position/position.h"
#include "store/codec.h"
#include "store/key_values.h"
#include "store/transaction.h"

namespace {

using namespace bx;
using json::Value;
using store::EntityKind;

// Wednesday 2026-06-10, 12:00 UTC.
constexpr int64_t kNow = 1781092800000;
constexpr size_t kLists = 200;
constexpr size_t kPlanned = 30;

store::Row row(EntityKind kind, std::string id, store::FieldMap fields) {
  store::Row r;
  r.kind = kind;
  r.id = std::move(id);
  r.fields = std::move(fields);
  return r;
}

// Identifiers shaped as the engine makes them (UUID texts), one series per
// kind of row.
std::string uuid(unsigned kind, size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "019eb3df-%04x-7000-8000-%012zu", kind, i);
  return buf;
}
std::string list_id(size_t i) { return uuid(1, i); }
std::string task_id(size_t i) { return uuid(2, i); }
std::string label_id(size_t i) { return uuid(3, i); }

// A store as a heavy user's might look: some tasks done, starred, dated, with
// reminders, steps, labels and earlier Today plans.
std::vector<store::Statement> fixture(size_t n) {
  std::vector<store::Statement> out;
  const auto list_positions = *position::positions_between_split(std::nullopt, std::nullopt, kLists);
  for (size_t l = 0; l < kLists; ++l)
    out.push_back(store::encode_row_upsert(row(EntityKind::List, list_id(l),
                                                {{"title", Value("List " + std::to_string(l))},
                                                 {"kind", Value("user")},
                                                 {"position", Value(list_positions[l])}})));
  for (size_t l = 0; l < 20; ++l)
    out.push_back(store::encode_row_upsert(
        row(EntityKind::Label, label_id(l), {{"name", Value("label " + std::to_string(l))}})));
  const auto positions = *position::positions_between_split(std::nullopt, std::nullopt, n);
  for (size_t i = 0; i < n; ++i) {
    const std::string id = task_id(i);
    const std::string title = i % 2 ? "第" + std::to_string(i) + "项：给办公室打电话" + (i % 20 == 1 ? "问发票" : "")
                                    : "Task " + std::to_string(i) + ": call the office" + (i % 20 == 0 ? " about the invoice" : "");
    store::Row t = row(EntityKind::Task, id,
                       {{"list_id", Value(list_id(i % kLists))},
                        {"title", Value(title)},
                        {"note", Value(i % 1000 == 7 ? "ask about the zephyr account" : "bring the papers")},
                        {"is_starred", Value(i % 7 == 0)},
                        {"is_done", Value(i % 10 == 0)},
                        {"position", Value(positions[i])}});
    if (i % 10 == 0) t.fields.set("completed_at", Value(hlc::format_iso_time_ms(kNow - int64_t(i) * 60000)));
    if (i % 3 == 0) t.fields.set("due_date", Value(days::add_days("2026-06-10", int64_t(i % 90) - 30)));
    if (i % 11 == 0) t.fields.set("reminder_at", Value(hlc::format_iso_time_ms(kNow + int64_t(i % 50) * 3600000)));
    t.local.set("created_at", Value(kNow - int64_t(i) * 1000));
    out.push_back(store::encode_row_upsert(t));
    if (i % 4 == 0)
      for (int s = 0; s < 2; ++s)
        out.push_back(store::encode_row_upsert(row(
            EntityKind::Step, uuid(4 + unsigned(s), i),
            {{"task_id", Value(id)}, {"title", Value("step")}, {"is_done", Value(s == 0)}})));
    if (i % 5 == 0)
      out.push_back(store::encode_row_upsert(row(EntityKind::TaskLabel, uuid(6, i),
                                                 {{"task_id", Value(id)},
                                                  {"label_id", Value(label_id(i % 20))}})));
    if (i % 20 == 0)
      out.push_back(store::encode_row_upsert(row(EntityKind::TodayEntry, uuid(7, i),
                                                 {{"task_id", Value(id)},
                                                  {"local_date", Value(days::add_days("2026-06-10", -1 - int64_t(i % 7)))}})));
  }
  // Today's plan: the same number of tasks whatever the store's size.
  const auto today_positions = *position::positions_between_split(std::nullopt, std::nullopt, kPlanned);
  for (size_t k = 0; k < kPlanned && k < n; ++k) {
    const std::string task = task_id(k * (n / kPlanned));
    out.push_back(store::encode_row_upsert(row(
        EntityKind::TodayEntry, uuid(8, k),
        {{"task_id", Value(task)}, {"local_date", Value("2026-06-10")}, {"position", Value(today_positions[k])}})));
  }
  return out;
}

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
    engine::EngineOptions o;
    o.now_ms = kNow;
    auto opened = engine::open_engine(std::move(o));
    if (!opened) std::abort();
    engine::Engine& e = *opened->engine;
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
