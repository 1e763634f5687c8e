// The first view after a sync exchange that brought nothing new (the usual
// answer while the user is signed in), through the engine's request door,
// on stores of 1,000 and 100,000 tasks: `sync_now`, its request answered
// with no changes and a moved cursor, then Today. Beside it, Today with the
// screen snapshot kept and no exchange between (the baseline), and the same
// exchange when the snapshot is dropped at each of the session's commits (as
// an engine that drops it at any write it did not make itself), which loads
// the whole store again for the view. Last, the exchange when its commits
// are not told at all: the engine then cannot know what they changed, names
// every view and plans the reminders, widget and badge again.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench_util.h"
#include "store/transaction.h"
#include "synced_engine.h"

namespace {

using namespace bx;

const std::string kToday = R"({"op":"query","query":{"type":"today"}})";

using bench::SyncedEngine;
using bench::open_synced;

// Nanoseconds of Today right after each exchange; best of rounds.
double today_after_exchange(SyncedEngine& s, size_t iters) {
  if (bench::quick()) iters = std::min<size_t>(iters, 10);
  double best = 1e300;
  for (int round = 0; round < (bench::quick() ? 1 : 3); ++round) {
    double ns = 0;
    for (size_t i = 0; i < iters; ++i) {
      s.exchange();
      const auto t0 = std::chrono::steady_clock::now();
      bench::keep(s.call(kToday));
      ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    best = std::min(best, ns / double(iters));
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<size_t> sizes = bench::quick() ? std::vector<size_t>{300, 1000} : std::vector<size_t>{1000, 100000};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bx-bench-sync-view-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (size_t n : sizes) {
    const std::string path = (dir / ("store-" + std::to_string(n) + ".sqlite")).string();
    {
      auto e = bench::open_engine_at(path, bench::kNow);
      auto guard = e->store->lock();
      if (!store::run_in_transaction(guard.conn(), bench::fixture(n))) std::abort();
    }
    SyncedEngine s = open_synced(path);
    const size_t iters = n >= 100000 ? 10 : 50;
    s.call(R"({"op":"query","query":{"type":"all"}})");  // the whole snapshot, which later views keep
    s.call(kToday);
    const double kept = bench::ns_per_op([&] { bench::keep(s.call(kToday)); }, iters * 10);
    const double after = today_after_exchange(s, iters);
    const double exchange = bench::ns_per_op([&] { s.exchange(); }, iters);
    // The same with the snapshot dropped at each of the session's commits,
    // which are still told, so that the replies name what they changed.
    s.e->sync.commit_watch.after = [told = s.e->sync.commit_watch.after, e = s.e.get()](
                                       store::Connection& c, std::span<const store::RowChange> rows) {
      told(c, rows);
      e->snapshots.clear();
    };
    const double dropped = today_after_exchange(s, iters);
    const double exchange_dropping = bench::ns_per_op([&] { s.exchange(); }, iters);
    // And with the commits not told at all.
    s.e->sync.commit_watch = {};
    const double exchange_untold = bench::ns_per_op([&] { s.exchange(); }, iters);

    bench::header(("a view after an idle sync exchange, " + std::to_string(n) + " tasks").c_str());
    bench::row("Today after an exchange", after, "Today, snapshot kept", kept);
    bench::row("the same, snapshot dropped", dropped, "Today, snapshot kept", kept);
    bench::row("the exchange alone", exchange, "snapshot dropped", exchange_dropping);
    bench::row("the exchange, commits untold", exchange_untold, "the exchange alone", exchange);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
