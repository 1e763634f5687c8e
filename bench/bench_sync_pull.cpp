// A long pull through the engine's request door: the answers to the
// engine's sync requests carry pages of 1,000 remote task changes (new
// titles) one after another, each saying more is to come, into stores of
// 1,000 and 100,000 tasks, some with reminders and a third with due dates,
// the badge counting the due tasks. Each page's answer applies the page,
// names the views it changed and plans the reminders, the widget and the
// badge. Beside it, the same pages with nothing planned (their commits
// name no view), and the same pages with the reminders and the due days
// read from the store again after each page, as when the engine does not
// follow the sessions' commits, and that reading alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench_util.h"
#include "store/rows.h"
#include "store/transaction.h"
#include "synced_engine.h"

namespace {

using namespace bx;
using json::Value;

constexpr size_t kPage = 1000;

struct Pull {
  bench::SyncedEngine& s;
  size_t n;
  int64_t version = 1;  // the last title version the pages gave

  // Page `k`: every (n / 1000)th task from the k-th on, a new title each.
  json::Array page(size_t k) {
    const size_t count = std::min(kPage, n), stride = n / count;
    const int64_t v = ++version;
    json::Array changes;
    for (size_t j = 0; j < count; ++j) {
      const std::string tag = std::to_string(v) + "." + std::to_string(j);
      changes.push_back(Value(json::Object{
          {"entity_type", Value("task")},
          {"entity_id", Value(bench::task_id((j * stride + k) % n))},
          {"fields", Value(json::Object{{"title", Value("Server title " + tag)}})},
          {"field_versions", Value(json::Object{{"title", Value(v)}})},
          {"field_hlc", Value(json::Object{{"title", Value("0000000000020000")}})}}));
    }
    return changes;
  }

  // Nanoseconds per page answer over one pull of `pages` pages.
  double per_page(size_t pages) {
    s.dispatch(R"({"type":"sync_now"})");
    double ns = 0;
    for (size_t k = 0; k < pages; ++k) {
      json::Array changes = page(k);
      const auto t0 = std::chrono::steady_clock::now();
      s.answer_one(std::move(changes), k + 1 < pages);
      ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    s.answer_all();
    return ns / double(pages);
  }
};

// The title of the first task as stored: the pages reached the store.
std::string first_title(engine::Engine& e) {
  auto guard = e.store->lock();
  auto row = store::select_row_by_id(guard.conn(), store::EntityKind::Task, bench::task_id(0));
  return row && *row ? store::json_str(**row, "title").value_or(std::string()) : std::string();
}

}  // namespace

int main() {
  const std::vector<size_t> sizes = bench::quick() ? std::vector<size_t>{300, 1000} : std::vector<size_t>{1000, 100000};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bx-bench-sync-pull-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const size_t pages = bench::quick() ? 3 : 10;
  std::printf("pages of up to %zu remote task changes, %zu pages a pull, best of several pulls\n", kPage, pages);
  for (size_t n : sizes) {
    const std::string path = (dir / ("store-" + std::to_string(n) + ".sqlite")).string();
    {
      auto e = bench::open_engine_at(path, bench::kNow);
      auto guard = e->store->lock();
      if (!store::run_in_transaction(guard.conn(), bench::fixture(n))) std::abort();
    }
    bench::SyncedEngine s = bench::open_synced(path);
    s.dispatch(R"({"type":"set_device_setting","request_id":"badge","key":"badge","value":"overdue_today"})");
    s.answer_all();
    s.call(R"({"op":"query","query":{"type":"all"}})");
    s.call(R"({"op":"query","query":{"type":"today"}})");
    Pull pull{s, n};
    pull.per_page(1);  // warm
    if (first_title(*s.e).rfind("Server title", 0) != 0) {
      std::fprintf(stderr, "the pages did not reach the store\n");
      return 1;
    }
    // The engine's way; nothing planned (the commits name no view, so the
    // pump plans nothing); planned with the reminders and due days read
    // again after each page. Taken in turns, best of rounds, so that a
    // busy machine slows each alike.
    engine::Engine* e = s.e.get();
    const auto told = e->sync.commit_watch.after;
    const decltype(told) hooks[] = {
        told,
        [told, e](store::Connection& c, std::span<const store::RowChange> rows) {
          told(c, rows);
          e->sync_views.clear();
        },
        [told, e](store::Connection& c, std::span<const store::RowChange> rows) {
          told(c, rows);
          e->wake.tasks.clear();
        },
    };
    double best[3] = {1e300, 1e300, 1e300};
    for (int round = 0; round < (bench::quick() ? 1 : 5); ++round)
      for (size_t v = 0; v < 3; ++v) {
        e->sync.commit_watch.after = hooks[v];
        best[v] = std::min(best[v], pull.per_page(pages));
      }
    e->sync.commit_watch.after = told;
    const double ours = best[0], unplanned = best[1], reread = best[2];
    const double reading = bench::ns_per_op(
        [&] {
          auto guard = e->store->lock();
          e->wake.tasks.clear();
          if (!e->wake.tasks.refresh(guard.conn(), true)) std::abort();
        },
        5);

    bench::header(("a page of a long pull, " + std::to_string(n) + " tasks").c_str());
    bench::row("a page, engine", ours, "a page, nothing planned", unplanned);
    bench::row("a page, tasks read again", reread, "a page, engine", ours);
    bench::row("reading them alone", reading, "a page, nothing planned", unplanned);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
