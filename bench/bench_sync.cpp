// Applying a page of 1,000 remote task changes (new titles and notes with
// newer versions) through the sync engine's page apply, next to a bare
// SQLite transaction that upserts the same 1,000 rows with what the page
// leaves in them, on stores of 1,000 and 100,000 tasks (database files in
// write-ahead mode). The page apply reads only the rows the page touches, so
// its time should hardly grow with the store; the last line gives that
// growth.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "sync_fixture.h"
#include "hlc/id_gen.h"
#include "position/position.h"
#include "store/codec.h"
#include "store/handle.h"
#include "store/meta_commit.h"
#include "store/row_test_support.h"
#include "store/test_support.h"
#include "store/transaction.h"
#include "sync/apply_page.h"

namespace {

using namespace bx;
using namespace bx::store;
using json::Value;

constexpr size_t kPage = 1000;
constexpr int64_t kNow = 1'714'000'000'000;

std::vector<Row> make_tasks(size_t n) {
  const auto positions = *position::positions_between_split(std::nullopt, std::nullopt, n);
  std::vector<Row> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Row r = bench::sample_task(i, kNow);
    r.fields.set("position", Value(positions[i]));
    r.fv["position"] = {1, "0000000000010000"};
    rows.push_back(std::move(r));
  }
  return rows;
}

Connection fresh_file(const std::string& path, const std::vector<Row>& rows) {
  Connection c = bench::fresh_store_file(path);
  std::vector<Statement> st;
  st.reserve(rows.size() + 1);
  Row list;
  list.kind = EntityKind::List;
  list.id = "L";
  st.push_back(encode_row_upsert(list));
  for (const Row& r : rows) st.push_back(encode_row_upsert(r));
  if (!run_in_transaction(c, std::move(st))) std::abort();
  return c;
}

// Page `round` changes every (n / 1000)th task: a new title and note, each
// with version round + 2.
std::vector<RemoteChange> make_page(size_t n, int round) {
  std::vector<RemoteChange> page;
  page.reserve(kPage);
  const size_t stride = n / kPage;
  for (size_t k = 0; k < kPage; ++k) {
    RemoteChange c = new_remote_change("task", "task-" + std::to_string(k * stride), {});
    const std::string tag = std::to_string(round) + "." + std::to_string(k);
    c.fields = {{"title", Value("Server title " + tag)}, {"note", Value("Server note " + tag)}};
    c.field_versions = {{"note", round + 2}, {"title", round + 2}};
    c.field_hlc = {{"note", "0000000000020000"}, {"title", "0000000000020000"}};
    page.push_back(std::move(c));
  }
  return page;
}

// What the page leaves in each row it changes, as bound upsert values.
std::vector<std::vector<SqlValue>> page_rows(const std::vector<Row>& rows, const std::vector<RemoteChange>& page) {
  std::vector<std::vector<SqlValue>> out;
  out.reserve(page.size());
  const size_t stride = rows.size() / kPage;
  for (size_t k = 0; k < page.size(); ++k) {
    Row r = rows[k * stride];
    for (const json::Member& m : page[k].fields) r.fields.set(m.key, m.value);
    for (const auto& [f, v] : page[k].field_versions) r.fv[f] = {v, page[k].field_hlc.at(f)};
    out.push_back(encode_row_upsert(r).params);
  }
  return out;
}

double time_ns(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// Best time of a page apply and of the bare transaction for a store of n tasks.
std::pair<double, double> run(size_t n, const std::string& dir) {
  const std::vector<Row> rows = make_tasks(n);
  SharedStore store =
      make_store_handle("Europe/Berlin", fresh_file(dir + "/engine.db", rows), hlc::IdGen::from_entropy(kNow));
  Connection bare = fresh_file(dir + "/bare.db", rows);
  SyncMeta meta;
  meta.account_state = AccountState::Synced;
  const std::string upsert_sql(encode_row_upsert(rows[0]).sql.view());

  const int rounds = bench::quick() ? 2 : 6;
  double ours = 1e300, base = 1e300;
  for (int round = 0; round < rounds; ++round) {
    std::vector<RemoteChange> page = make_page(n, round);
    const auto values = page_rows(rows, page);
    const double t = time_ns([&] {
      auto out = sync::apply_remote_page(*store, meta, AnswerBatch{{}, std::move(page), "", kNow, false}, std::nullopt, {});
      if (!out || out->applied_count != int64_t(kPage)) std::abort();
    });
    if (round > 0) ours = std::min(ours, t);  // the first page also reads what the tombstone purge needs
    base = std::min(base, time_ns([&] {
      sqlite3* db = bare.raw();
      sqlite3_stmt* s = nullptr;
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(db, upsert_sql.c_str(), int(upsert_sql.size()), &s, nullptr);
      for (const auto& v : values) {
        if (!bind_params(db, s, v, false) || sqlite3_step(s) != SQLITE_DONE) std::abort();
        sqlite3_reset(s);
      }
      sqlite3_finalize(s);
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }));
  }
  return {ours, base};
}

}  // namespace

int main() {
  bx::store::testing::TempDir dir;
  const size_t small = 1'000, large = bench::size(100'000, 5'000);
  std::printf("a page of %zu remote task changes, best of several pages\n", kPage);
  bench::header("database file, write-ahead journal");
  const auto [ours_small, base_small] = run(small, dir.path().string());
  bench::row("page apply, " + std::to_string(small) + " tasks", ours_small, "bare upsert transaction", base_small);
  const auto [ours_large, base_large] = run(large, dir.path().string());
  bench::row("page apply, " + std::to_string(large) + " tasks", ours_large, "bare upsert transaction", base_large);
  std::printf("growth from %zu to %zu tasks: page apply x%.2f, bare x%.2f, ratio x%.2f\n", small, large,
              ours_large / ours_small, base_large / base_small,
              (ours_large / base_large) / (ours_small / base_small));
  return 0;
}
