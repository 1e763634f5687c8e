// What one data command costs through the engine's request door (its
// commit and the after-command pump with the widget and the badge), in
// stores of 100,000 tasks of which a fifth are done, with nothing on
// today's plan, with 50, 500, 500 and 3,000 steps on one of them, 2,000,
// and with 3,650 entries of 365 past days. Beside each command, the floor:
// a plain SQLite connection to a copy of the same store replaying the very
// writes the engine's command made (their texts with the values bound, as
// the engine ran them) in one transaction, synced to disk as the engine's
// commit is. The samples alternate between the two, and each figure is the
// median. Then home right after a write, the engine freshly opened and
// home shown once before the write, and again after a write the engine is
// not told of, which counts every task again, next to a count of the open
// tasks per list in SQL on the copy (the faster of a count through the
// index by list and one pass over the table).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/handle.h"
#include "open_engine.h"
#include "store/key_values.h"
#include "store/transaction.h"
#include "task_store.h"

namespace {

using namespace bx;
using bench::kNow;
using json::Value;
using store::EntityKind;

// Fewer in quick mode, still more than every plan names.
const size_t kTasks = bench::size(100000, 5000);
const char* const kHome = R"({"op":"query","query":{"type":"home"}})";

void check_ok(const std::string& reply) {
  if (reply.find(R"("status":"ok")") == std::string::npos) {
    std::fprintf(stderr, "request failed: %s\n", reply.substr(0, 400).c_str());
    std::abort();
  }
}

double ns_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The tasks: 200 lists, a fifth done, some starred and dated.
std::vector<store::Statement> base_store() {
  std::vector<store::Statement> out;
  for (size_t l = 0; l < bench::kLists; ++l)
    out.push_back(store::encode_row_upsert(bench::row(EntityKind::List, bench::list_id(l),
                                                      {{"title", Value("List " + std::to_string(l))},
                                                       {"kind", Value("user")}})));
  const auto positions = *position::positions_between_split(std::nullopt, std::nullopt, kTasks);
  for (size_t i = 0; i < kTasks; ++i) {
    store::Row t = bench::row(EntityKind::Task, bench::task_id(i),
                              {{"list_id", Value(bench::list_id(i % bench::kLists))},
                               {"title", Value("Task " + std::to_string(i) + ": call the office")},
                               {"is_starred", Value(i % 7 == 0)},
                               {"is_done", Value(i % 5 == 0)},
                               {"position", Value(positions[i])}});
    if (i % 5 == 0) t.fields.set("completed_at", Value(hlc::format_iso_time_ms(kNow - int64_t(i) * 60000)));
    if (i % 3 == 0) t.fields.set("due_date", Value(days::add_days("2026-06-10", int64_t(i % 90) - 30)));
    t.local.set("created_at", Value(kNow - int64_t(i) * 1000));
    out.push_back(store::encode_row_upsert(t));
  }
  return out;
}

// What a store holds beyond the base: entries of today (on every other
// task from 1 on), steps on the first planned task, entries of past days.
struct Shape {
  const char* name;
  size_t planned;
  size_t steps;
  size_t past_days;  // ten entries a day
};

std::vector<store::Statement> shape_rows(const Shape& s) {
  std::vector<store::Statement> out;
  const size_t n = std::max<size_t>(s.planned, 1);
  const auto positions = *position::positions_between_split(std::nullopt, std::nullopt, n);
  for (size_t k = 0; k < s.planned; ++k)
    out.push_back(store::encode_row_upsert(bench::row(
        EntityKind::TodayEntry, bench::uuid(8, k),
        {{"task_id", Value(bench::task_id(1 + 2 * k))}, {"local_date", Value("2026-06-10")},
         {"position", Value(positions[k])}})));
  for (size_t k = 0; k < s.steps; ++k)
    out.push_back(store::encode_row_upsert(bench::row(
        EntityKind::Step, bench::uuid(4, k),
        {{"task_id", Value(bench::task_id(1))}, {"title", Value("step")}, {"is_done", Value(k % 3 == 0)}})));
  for (size_t d = 0; d < s.past_days; ++d)
    for (size_t k = 0; k < 10; ++k)
      out.push_back(store::encode_row_upsert(bench::row(
          EntityKind::TodayEntry, bench::uuid(9, d * 10 + k),
          {{"task_id", Value(bench::task_id(1 + 2 * (d * 10 + k)))},
           {"local_date", Value(days::add_days("2026-06-10", -1 - int64_t(d)))}})));
  return out;
}

// The write statements a connection runs, with their values bound in.
struct WriteTrace {
  explicit WriteTrace(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &WriteTrace::on_stmt, this); }
  ~WriteTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  static int on_stmt(unsigned, void* self, void* stmt, void*) {
    auto* s = static_cast<sqlite3_stmt*>(stmt);
    if (sqlite3_stmt_readonly(s)) return 0;
    const std::string_view sql = sqlite3_sql(s);
    if (!sql.starts_with("INSERT") && !sql.starts_with("UPDATE") && !sql.starts_with("DELETE")) return 0;
    char* expanded = sqlite3_expanded_sql(s);
    static_cast<WriteTrace*>(self)->writes.emplace_back(expanded ? expanded : "");
    sqlite3_free(expanded);
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> writes;
};

// The floor's connection to the copy.
class Floor {
 public:
  explicit Floor(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    run("PRAGMA journal_mode = WAL");
  }
  ~Floor() {
    for (sqlite3_stmt* s : count_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "floor: %s\n%s\n", error ? error : "", sql.substr(0, 300).c_str());
      std::abort();
    }
  }
  // The writes in one transaction.
  void replay(const std::vector<std::string>& writes) {
    run("BEGIN IMMEDIATE");
    for (const std::string& w : writes) run(w);
    run("COMMIT");
  }
  // The open tasks per list, grouped through the index by list (way 0) or
  // in one pass over the table (way 1).
  int64_t count_open_per_list(int way) {
    static const char* const kSql[] = {
        "SELECT list_id, count(*) FROM tasks WHERE deleted_at IS NULL AND NOT coalesce(is_done, 0) GROUP BY list_id",
        "SELECT list_id, count(*) FROM tasks NOT INDEXED WHERE deleted_at IS NULL AND NOT coalesce(is_done, 0) "
        "GROUP BY list_id"};
    sqlite3_stmt*& s = count_[way];
    if (!s && sqlite3_prepare_v2(db_, kSql[way], -1, &s, nullptr) != SQLITE_OK) std::abort();
    int64_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) n += sqlite3_column_int64(s, 1);
    sqlite3_reset(s);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_[2] = {nullptr, nullptr};
};

const char* const kCommands[] = {"add_task", "edit_task", "complete_task", "set_today", "set_setting"};

// For a profile of one case: BX_BENCH_SHAPE and BX_BENCH_COMMAND, when set,
// name the only store and command measured.
bool chosen(const char* variable, const std::string& name) {
  const char* only = std::getenv(variable);
  return !only || name == only;
}

// A measured command past the warm-up, or home after a write the engine was
// not told of, in a function of its own so that a profile can collect these
// alone (valgrind's --toggle-collect=*measured*; BX_BENCH_COMMAND=none
// leaves home alone).
[[gnu::noinline]] std::string measured(engine::Engine& e, const std::string& text) {
  return engine::handle_request_json(e, text);
}

// The i-th command of a kind: tasks are added to one list, tasks off
// today's plan (even indexes) are edited and completed back and forth, one
// task goes on and off the plan.
std::string command(const std::string& kind, size_t i, size_t serial) {
  const std::string head =
      R"({"op":"dispatch","now":)" + std::to_string(kNow) + R"(,"command":{"type":")" + kind +
      R"(","request_id":"w-)" + std::to_string(serial) + "\"";
  const std::string task = bench::task_id(2 * (1 + i % 50) * bench::kLists);
  const std::string flip = (i / 50) % 2 == 0 ? "true" : "false";
  if (kind == "add_task") return head + R"(,"title":"new","list_id":")" + bench::list_id(1) + "\"}}";
  if (kind == "edit_task")
    return head + R"(,"task_id":")" + task + R"(","patch":{"title":"edited )" + std::to_string(serial) + "\"}}}";
  if (kind == "complete_task") return head + R"(,"task_id":")" + task + R"(","done":)" + flip + "}}";
  if (kind == "set_today")
    return head + R"(,"task_id":")" + bench::task_id(4) + R"(","on":)" + (i % 2 == 0 ? "true" : "false") + "}}";
  return head + R"(,"key":"star_to_top","value":)" + (i % 2 == 0 ? "false" : "true") + "}}";
}

std::unique_ptr<engine::Engine> open_at(const std::string& path) { return bench::open_engine_at(path, kNow); }

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bx-bench-cost-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string base = (dir / "base.sqlite").string();
  {
    auto e = open_at(base);
    auto guard = e->store->lock();
    if (!store::run_in_transaction(guard.conn(), base_store())) std::abort();
  }
  const Shape shapes[] = {
      {"nothing planned", 0, 0, 0},  {"50 planned", 50, 0, 0},          {"500 planned", 500, 0, 0},
      {"500 planned, 3,000 steps", 500, 3000, 0}, {"2,000 planned", 2000, 0, 0}, {"365 past days", 0, 0, 365},
  };
  const size_t samples = bench::quick() ? 4 : 120;
  std::map<std::string, std::map<std::string, std::pair<double, double>>> figures;  // shape -> command -> (ours, floor)
  double home_after_write = 0, home_after_untold = 0, home_floor = 0;
  size_t serial = 0;
  for (const Shape& shape : shapes) {
    if (!chosen("BX_BENCH_SHAPE", shape.name)) continue;
    const std::string path = (dir / "store.sqlite").string(), copy = (dir / "copy.sqlite").string();
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    {
      auto e = open_at(path);
      auto guard = e->store->lock();
      if (!store::run_in_transaction(guard.conn(), shape_rows(shape))) std::abort();
    }
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    {
      auto e = open_at(path);
      Floor floor(copy);
      sqlite3* db = e->store->lock().conn().raw();
      for (const char* kind : kCommands) {
        if (!chosen("BX_BENCH_COMMAND", kind)) continue;
        std::vector<double> ours, bare;
        for (size_t i = 0; i < samples + 2; ++i) {
          std::vector<std::string> writes;
          const std::string text = command(kind, i, serial++);
          const auto t0 = std::chrono::steady_clock::now();
          {
            WriteTrace trace(db);
            check_ok(i < 2 ? engine::handle_request_json(*e, text) : measured(*e, text));
            writes = std::move(trace.writes);
          }
          const double engine_ns = ns_since(t0);
          const auto t1 = std::chrono::steady_clock::now();
          floor.replay(writes);
          const double floor_ns = ns_since(t1);
          if (i < 2) continue;  // the first ones warm the caches
          ours.push_back(engine_ns);
          bare.push_back(floor_ns);
        }
        figures[shape.name][kind] = {median(ours), median(bare)};
      }
    }
    if (shape.planned == 0 && shape.past_days == 0) {
      // Home after a write, the engine opened afresh each time.
      std::vector<double> ours, untold, bare[2];
      Floor floor(copy);
      for (size_t i = 0; i < (bench::quick() ? 2 : 8); ++i) {
        auto e = open_at(path);
        check_ok(engine::handle_request_json(*e, kHome));
        std::vector<std::string> writes;
        {
          WriteTrace trace(e->store->lock().conn().raw());
          check_ok(engine::handle_request_json(*e, command("complete_task", i, serial++)));
          writes = std::move(trace.writes);
        }
        const auto t0 = std::chrono::steady_clock::now();
        check_ok(engine::handle_request_json(*e, kHome));
        ours.push_back(ns_since(t0));
        // A write the engine is not told of: home counts every task again.
        {
          auto guard = e->store->lock();
          if (!store::commit_statements(guard.conn(), {store::put_device_value("bench.touch", Value(int64_t(i)))}))
            std::abort();
        }
        const auto t2 = std::chrono::steady_clock::now();
        check_ok(measured(*e, kHome));
        untold.push_back(ns_since(t2));
        floor.replay(writes);
        for (int way = 0; way < 2; ++way) {
          const auto t1 = std::chrono::steady_clock::now();
          bench::keep(floor.count_open_per_list(way));
          bare[way].push_back(ns_since(t1));
        }
      }
      home_after_write = median(ours);
      home_after_untold = median(untold);
      home_floor = std::min(median(bare[0]), median(bare[1]));
    }
  }
  std::filesystem::remove_all(dir);

  if (std::getenv("BX_BENCH_SHAPE") || std::getenv("BX_BENCH_COMMAND")) {  // a profile's run
    if (home_floor > 0)
      std::printf("home after a write not told of beside a count per list: %.2fx\n", home_after_untold / home_floor);
    return 0;
  }
  for (const Shape& shape : shapes) {
    bench::header((std::string("one data command, ") + std::to_string(kTasks) + " tasks, " + shape.name).c_str());
    for (const char* kind : kCommands) {
      const auto [ours, bare] = figures[shape.name][kind];
      bench::row(kind, ours, "the same writes, bare", bare);
    }
  }
  bench::header(("home right after a write, " + std::to_string(kTasks) + " tasks").c_str());
  bench::row("home after a write", home_after_write, "open tasks per list", home_floor);
  bench::row("home after a write not told of", home_after_untold, "open tasks per list", home_floor);

  bench::header("goals");
  double worst = 0;
  for (const Shape& shape : shapes)
    for (const char* kind : kCommands) {
      const auto [ours, bare] = figures[shape.name][kind];
      worst = std::max(worst, ours / bare);
    }
  std::printf("worst command beside its bare writes: %.2fx (goal: within 3x)\n", worst);
  // The two stores are measured minutes apart, and a disk's syncs drift more
  // than that in a shared machine; each beside its own floor, sampled
  // alongside it, the drift cancels.
  for (const char* kind : kCommands) {
    const auto [big, big_floor] = figures["2,000 planned"][kind];
    const auto [small, small_floor] = figures["50 planned"][kind];
    std::printf("%-14s with 2,000 planned beside 50: %.2fx (goal: within 1.3x; each beside its bare writes: %.2fx)\n",
                kind, big / small, (big / big_floor) / (small / small_floor));
  }
  std::printf("home after a write beside a count per list: %.2fx (goal: within 2x)\n", home_after_write / home_floor);
  std::printf("home after a write not told of beside a count per list: %.2fx (goal: within 2x)\n",
              home_after_untold / home_floor);
  return 0;
}
