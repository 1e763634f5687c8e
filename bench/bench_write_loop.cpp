// The write-then-read loop of a user working through a large store, through
// the engine's request door: complete a task (its request runs the
// after-command pump), then the Today view, then one list, on stores of
// 1,000, 10,000 and 100,000 tasks. Beside it, the floor: a plain SQLite
// connection to the same file in the same process doing the same write
// (the task row, the receipt and the revision in one transaction) and
// SELECTs of exactly the rows each view shows (the tasks with their step
// counts and labels). Then Today alone right after a write, the time from
// opening the file to the first Today beside a connection that opens it and
// reads that view's rows and its suggestion count, the same for one list
// and for home (its lists, groups, labels and counts), adding a task then Today, and the process's resident memory;
// last, adding a task while an earlier run left a 10 MB import job stored,
// and after an import answer brought a job with 10 MB in a member the engine
// keeps.
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/handle.h"
#include "engine/open.h"
#include "import/import_poll.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "open_engine.h"
#include "store/import_state.h"
#include "store/key_values.h"
#include "store/transaction.h"
#include "task_store.h"

namespace {

using namespace bx;

const std::string kToday = R"({"op":"query","query":{"type":"today"}})";
const std::string kList = R"({"op":"query","query":{"type":"list","id":")" + bench::list_id(0) + R"("}})";
const char* const kHome = R"({"op":"query","query":{"type":"home"}})";

void check_ok(const std::string& reply) {
  if (reply.find(R"("status":"ok")") == std::string::npos) {
    std::fprintf(stderr, "request failed: %s\n", reply.substr(0, 400).c_str());
    std::abort();
  }
}

std::unique_ptr<engine::Engine> open_at(const std::string& path) { return bench::open_engine_at(path, bench::kNow); }

// Resident and peak resident memory in MB.
std::pair<double, double> rss_mb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  double rss = 0, peak = 0;
  while (std::getline(f, line)) {
    if (line.starts_with("VmRSS:")) rss = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("VmHWM:")) peak = std::stod(line.substr(6)) / 1024;
  }
  return {rss, peak};
}

// The floor's connection: statements prepared once.
class Floor {
 public:
  explicit Floor(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    begin_ = prepare("BEGIN");
    commit_ = prepare("COMMIT");
    complete_ = prepare("UPDATE tasks SET is_done = ?2, completed_at = ?3 WHERE id = ?1");
    receipt_ = prepare("INSERT OR REPLACE INTO request_receipts (request_id, result, expires_at) VALUES (?1, '{}', 0)");
    revision_ = prepare("UPDATE sync_meta SET write_rev = write_rev + 1, local_rev = local_rev + 1 WHERE id = 1");
    const char* shown = "t.id, t.list_id, t.title, t.is_starred, t.is_done, t.due_date, t.reminder_at, t.recurrence_rrule, "
                        "(SELECT count(*) FROM steps s WHERE s.task_id = t.id AND s.deleted_at IS NULL), "
                        "(SELECT sum(s.is_done) FROM steps s WHERE s.task_id = t.id AND s.deleted_at IS NULL), "
                        "(SELECT group_concat(l.name) FROM task_labels x JOIN labels l ON l.id = x.label_id "
                        "WHERE x.task_id = t.id AND x.deleted_at IS NULL)";
    today_ = prepare((std::string("SELECT ") + shown +
                      " FROM today_entries e JOIN tasks t ON t.id = e.task_id WHERE e.local_date = ?1 AND "
                      "e.deleted_at IS NULL AND t.deleted_at IS NULL ORDER BY e.position")
                         .c_str());
    // The suggestions Today counts: open, not planned today, and planned on
    // an earlier day, dated on or before today, or made by an assistant
    // since yesterday (UTC, as the bench's clock is).
    suggestions_ = prepare(
        "SELECT count(*) FROM tasks t WHERE t.deleted_at IS NULL AND NOT coalesce(t.is_done, 0) AND t.id NOT IN "
        "(SELECT task_id FROM today_entries WHERE local_date = ?1 AND deleted_at IS NULL) AND ("
        "substr(t.due_date, 1, 10) <= ?1 OR t.id IN (SELECT task_id FROM today_entries WHERE local_date < ?1 AND "
        "deleted_at IS NULL) OR (trim(t.source_agent) <> '' AND date(t.created_at / 1000, 'unixepoch') >= ?2))");
    // What the home view shows: the lists, groups and labels, and the open
    // tasks per list, per label and per smart list, and the done ones.
    home_ = {prepare("SELECT id, title, group_id, position, kind FROM lists WHERE deleted_at IS NULL"),
             prepare("SELECT id, title, position FROM groups WHERE deleted_at IS NULL"),
             prepare("SELECT id, name, color FROM labels WHERE deleted_at IS NULL"),
             // One pass over the tasks (through the index by list it takes
             // three times as long): per list, the smart counts summed.
             prepare("SELECT list_id, sum(NOT coalesce(is_done, 0)), sum(NOT coalesce(is_done, 0) AND "
                     "coalesce(is_starred, 0)), sum(NOT coalesce(is_done, 0) AND (due_date IS NOT NULL OR "
                     "reminder_at IS NOT NULL)), sum(coalesce(is_done, 0)) FROM tasks NOT INDEXED WHERE "
                     "deleted_at IS NULL GROUP BY list_id"),
             prepare("SELECT x.label_id, count(*) FROM task_labels x JOIN tasks t ON t.id = x.task_id WHERE "
                     "x.deleted_at IS NULL AND t.deleted_at IS NULL AND NOT coalesce(t.is_done, 0) GROUP BY x.label_id"),
             prepare("SELECT count(*) FROM today_entries e JOIN tasks t ON t.id = e.task_id WHERE e.local_date = ?1 "
                     "AND e.deleted_at IS NULL AND t.deleted_at IS NULL AND NOT coalesce(t.is_done, 0)")};
    list_ = prepare((std::string("SELECT ") + shown +
                     " FROM tasks t WHERE t.list_id = ?1 AND t.deleted_at IS NULL ORDER BY t.position")
                        .c_str());
  }
  ~Floor() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  void complete(const std::string& id, bool done, const std::string& request_id) {
    run(begin_);
    sqlite3_bind_text(complete_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(complete_, 2, done);
    sqlite3_bind_text(complete_, 3, "2026-06-10T12:00:00.000Z", -1, SQLITE_STATIC);
    run(complete_);
    sqlite3_bind_text(receipt_, 1, request_id.data(), int(request_id.size()), SQLITE_TRANSIENT);
    run(receipt_);
    run(revision_);
    run(commit_);
  }
  size_t today() { return read(today_, "2026-06-10"); }
  int64_t suggestions() {
    sqlite3_bind_text(suggestions_, 1, "2026-06-10", -1, SQLITE_STATIC);
    sqlite3_bind_text(suggestions_, 2, "2026-06-09", -1, SQLITE_STATIC);
    if (sqlite3_step(suggestions_) != SQLITE_ROW) std::abort();
    const int64_t n = sqlite3_column_int64(suggestions_, 0);
    sqlite3_reset(suggestions_);
    return n;
  }
  size_t list(const std::string& id) { return read(list_, id); }
  size_t home() {
    size_t bytes = 0;
    for (sqlite3_stmt* s : home_) bytes += read(s, "2026-06-10");
    return bytes;
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db_));
      std::abort();
    }
    statements_.push_back(s);
    return s;
  }
  static void run(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
  // Every column of every row, as the view would copy them out.
  static size_t read(sqlite3_stmt* s, const std::string& key) {
    sqlite3_bind_text(s, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
    size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(s); ++c) bytes += size_t(sqlite3_column_bytes(s, c)) + 1;
    sqlite3_reset(s);
    return bytes;
  }

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  sqlite3_stmt *begin_, *commit_, *complete_, *receipt_, *revision_, *today_, *suggestions_, *list_;
  std::vector<sqlite3_stmt*> home_;
};

struct Figures {
  double loop = 0, loop_floor = 0, today_after_write = 0, open = 0, open_floor = 0, open_floor_rows = 0,
         open_list = 0, open_list_floor = 0, open_home = 0, open_home_floor = 0, add_then_today = 0, rss_open = 0,
         rss = 0;
};

}  // namespace

int main() {
  const std::vector<size_t> sizes = bench::quick() ? std::vector<size_t>{300, 1000} : std::vector<size_t>{1000, 10000, 100000};
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bx-bench-loop-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::map<size_t, Figures> figures;
  for (size_t n : sizes) {
    const std::string path = (dir / ("store-" + std::to_string(n) + ".sqlite")).string();
    {
      auto e = open_at(path);
      auto guard = e->store->lock();
      if (!store::run_in_transaction(guard.conn(), bench::fixture(n))) std::abort();
    }
    // What building the fixture took goes back to the system, so that the
    // resident figure is the engine's.
    malloc_trim(0);
    Figures& f = figures[n];
    const size_t iters = n >= 100000 ? 20 : n >= 10000 ? 50 : 200;
    size_t serial = 0;
    {
      auto e = open_at(path);
      f.rss_open = rss_mb().first;
      check_ok(engine::handle_request_json(*e, kToday));
      // Tasks that are open and in list 0's neighbours, toggled back and forth.
      auto complete = [&] {
        const size_t i = 1 + (serial % 50) * bench::kLists;
        const bool done = (serial / 50) % 2 == 0;
        const std::string id = bench::task_id(i < n ? i : 1);
        const std::string reply = engine::handle_request_json(
            *e, R"({"op":"dispatch","now":)" + std::to_string(bench::kNow) +
                    R"(,"command":{"type":"complete_task","request_id":"loop-)" + std::to_string(serial++) +
                    R"(","task_id":")" + id + R"(","done":)" + (done ? "true" : "false") + "}}");
        check_ok(reply);
      };
      f.loop = bench::ns_per_op(
          [&] {
            complete();
            bench::keep(engine::handle_request_json(*e, kToday));
            bench::keep(engine::handle_request_json(*e, kList));
          },
          iters);
      // The Today query alone, each right after a write; best of rounds.
      f.today_after_write = 1e300;
      const size_t today_iters = bench::quick() ? 10 : iters;
      for (int round = 0; round < (bench::quick() ? 1 : 5); ++round) {
        double ns = 0;
        for (size_t i = 0; i < today_iters; ++i) {
          complete();
          const auto t0 = std::chrono::steady_clock::now();
          bench::keep(engine::handle_request_json(*e, kToday));
          ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        }
        f.today_after_write = std::min(f.today_after_write, ns / double(today_iters));
      }
      // A new task lands among the others: its row is put in place.
      f.add_then_today = bench::ns_per_op(
          [&] {
            check_ok(engine::handle_request_json(
                *e, R"({"op":"dispatch","now":)" + std::to_string(bench::kNow) +
                        R"(,"command":{"type":"add_task","request_id":"add-)" + std::to_string(serial++) +
                        R"(","title":"new","list_id":")" + bench::list_id(serial % bench::kLists) + R"("}})"));
            bench::keep(engine::handle_request_json(*e, kToday));
          },
          iters / 4 + 1);
      f.rss = rss_mb().first;

      Floor floor(path);
      f.loop_floor = bench::ns_per_op(
          [&] {
            const size_t i = 1 + (serial % 50) * bench::kLists;
            floor.complete(bench::task_id(i < n ? i : 1), (serial / 50) % 2 == 0, "floor-" + std::to_string(serial));
            ++serial;
            bench::keep(floor.today());
            bench::keep(floor.list(bench::list_id(0)));
          },
          iters);
    }
    // Opening the file and showing Today, against opening it and reading
    // the rows Today shows.
    const size_t opens = n >= 100000 ? 2 : 5;
    f.open = bench::ns_per_op(
        [&] {
          auto e = open_at(path);
          check_ok(engine::handle_request_json(*e, kToday));
        },
        opens, bench::quick() ? 1 : 2);
    const double open_alone = bench::ns_per_op([&] { bench::keep(open_at(path)); }, opens, bench::quick() ? 1 : 2);
    f.open_floor_rows = bench::ns_per_op(
        [&] {
          Floor floor(path);
          bench::keep(floor.today());
        },
        opens, bench::quick() ? 1 : 2);
    f.open_floor = bench::ns_per_op(
        [&] {
          Floor floor(path);
          bench::keep(floor.today());
          bench::keep(floor.suggestions());
        },
        opens, bench::quick() ? 1 : 2);
    // Opening the file and showing one list, against opening it and
    // reading the list's rows.
    f.open_list = bench::ns_per_op(
        [&] {
          auto e = open_at(path);
          check_ok(engine::handle_request_json(*e, kList));
        },
        opens, bench::quick() ? 1 : 2);
    f.open_list_floor = bench::ns_per_op(
        [&] {
          Floor floor(path);
          bench::keep(floor.list(bench::list_id(0)));
        },
        opens, bench::quick() ? 1 : 2);
    // Opening the file and showing home, against opening it and reading
    // the lists, groups, labels and counts home shows.
    f.open_home = bench::ns_per_op(
        [&] {
          auto e = open_at(path);
          check_ok(engine::handle_request_json(*e, kHome));
        },
        opens, bench::quick() ? 1 : 2);
    f.open_home_floor = bench::ns_per_op(
        [&] {
          Floor floor(path);
          bench::keep(floor.home());
        },
        opens, bench::quick() ? 1 : 2);
    // The floor counts what the engine shows.
    const int64_t floor_suggestions = Floor(path).suggestions();
    const std::string first_today = engine::handle_request_json(*open_at(path), kToday);
    const size_t key = first_today.find(R"("suggestions":)");
    if (key == std::string::npos || std::atoll(first_today.c_str() + key + 14) != floor_suggestions) {
      std::fprintf(stderr, "the floor counts %lld suggestions, the engine's Today does not\n",
                   static_cast<long long>(floor_suggestions));
      std::abort();
    }

    bench::header(("write-then-read loop on " + std::to_string(n) + " tasks in " + std::to_string(bench::kLists) +
                   " lists").c_str());
    bench::row("complete, Today, one list", f.loop, "floor", f.loop_floor);
    std::printf("%-34s %12.1f ns\n", "Today right after a write", f.today_after_write);
    std::printf("%-34s %12.1f ns\n", "add a task, then Today", f.add_then_today);
    bench::row("open, then the first Today", f.open, "floor", f.open_floor);
    bench::row("  beside the floor's rows alone", f.open, "floor", f.open_floor_rows);
    std::printf("%-34s %12.1f ns\n", "of which the open alone", open_alone);
    bench::row("open, then one list", f.open_list, "floor", f.open_list_floor);
    bench::row("open, then home", f.open_home, "floor", f.open_home_floor);
    std::printf("%-34s %12.1f MB\n", "resident memory after opening", f.rss_open);
    std::printf("%-34s %12.1f MB\n", "resident memory after the views", f.rss);
  }
  // An import job a server sent, left by an earlier run with 10 MB of
  // members the engine never reads, and one answered now with 10 MB in a
  // member it keeps (its error code): what each later command pays for it.
  double add_alone = 0, add_with_job = 0, add_after_answer = 0;
  {
    const std::string path = (dir / ("store-" + std::to_string(sizes.front()) + ".sqlite")).string();
    size_t serial = 0;
    auto add = [&](engine::Engine& e) {
      check_ok(engine::handle_request_json(
          e, R"({"op":"dispatch","now":)" + std::to_string(bench::kNow) + R"(,"command":{"type":"add_task","request_id":"job-)" +
                 std::to_string(serial++) + R"(","title":"new","list_id":")" + bench::list_id(1) + R"("}})"));
    };
    const size_t adds = bench::quick() ? 10 : 40;
    // Best of three rounds even in quick mode: the two figures are compared.
    add_alone = bench::ns_per_op([&, e = open_at(path)] { add(*e); }, adds, 3);
    {
      std::string job = R"({"v":2,"state":"token","job_id":"j","job":{"id":"j","state":"fetching","rev":3,"log":")";
      job.append(size_t(10) << 20, 'x');
      job += R"("},"rev":3,"cancel_requested":false,"seen":false,"error":null,"authorize_url":null,"request_key":"k"})";
      auto e = open_at(path);
      auto guard = e->store->lock();
      if (!store::run_in_transaction(guard.conn(), {store::put_device_value("import", json::parse_value(job).value())}))
        std::abort();
    }
    add_with_job = bench::ns_per_op([&, e = open_at(path)] { add(*e); }, adds, 3);
    {
      auto e = open_at(path);
      const std::string running = R"({"v":2,"job_id":"j","job":{"id":"j","state":"fetching","rev":3},"rev":3})";
      {
        auto guard = e->store->lock();
        if (!store::run_in_transaction(guard.conn(), {store::put_device_value("import", json::parse_value(running).value())}))
          std::abort();
      }
      // The poll goes out with a session; the account stays signed out, so
      // the adds below sync nothing.
      e->net.set_tokens(net::SessionTokens{"access", "refresh", std::nullopt});
      changes::OutcomeBuilder sent;
      {
        changes::Scope s = e->scope(sent);
        auto record = store::read_import_state(json::parse_value(running).value());
        if (!record || !e->import_poll.send_import_job_request(s, import::ImportRequestKind::Poll, *record, "GET", ""))
          std::abort();
      }
      const auto* poll = sent.effects.empty() ? nullptr : std::get_if<effect::Http>(&sent.effects.back());
      if (!poll) std::abort();
      std::string body = R"({"id":"j","state":"fetching","rev":4,"error_code":")";
      body.append(size_t(10) << 20, 'x');
      body += R"("})";
      check_ok(engine::handle_request_json(*e, R"({"op":"complete","id":")" + poll->id + R"(","answer":["reply",200,)" +
                                                   json::to_string(json::Value(body)) + ",null]}"));
      e->net.set_tokens(std::nullopt);
      add_after_answer = bench::ns_per_op([&] { add(*e); }, adds, 3);
    }
  }
  std::filesystem::remove_all(dir);

  bench::header(("an import job of 10 MB stored, on " + std::to_string(sizes.front()) + " tasks").c_str());
  bench::row("add a task", add_with_job, "without the job", add_alone);
  bench::row("add, after a 10 MB job answer", add_after_answer, "without the job", add_alone);

  const size_t small = sizes.front(), large = sizes.back();
  bench::header("goals");
  std::printf("loop at %zu tasks: %.2fx its floor (goal: within 3x)\n", large,
              figures[large].loop / figures[large].loop_floor);
  std::printf("Today after a write, %zu to %zu tasks: grows %.2fx (goal: at most 3x)\n", small, large,
              figures[large].today_after_write / std::max(1.0, figures[small].today_after_write));
  std::printf("open to first Today at %zu tasks: %.2fx its floor (goal: within 3x)\n", large,
              figures[large].open / figures[large].open_floor);
  std::printf("resident memory at %zu tasks: %.0f MB (goal: under 150 MB)\n", large, figures[large].rss);
  return 0;
}
