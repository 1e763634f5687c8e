// Upserting task rows through the row codec in one transaction and reading
// them back into rows, next to the same rows written with a bare prepared
// INSERT and read with a bare SELECT in the same run. Both sides run on a
// fresh database file in write-ahead mode and on an in-memory database
// (where the codec's own share of the time shows most).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "hlc/id_gen.h"
#include "hlc/iso_time.h"
#include "json/scanner.h"
#include "position/position.h"
#include "store/codec.h"
#include "store/readers.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace {

using namespace bx;
using namespace bx::store;
using json::Value;

// Builds n tasks with varied contents that both sides and both databases share. Ids and stamps
// come from one entropy-seeded generator, so they differ from run to run, while the rest of each
// row follows from i alone.
std::vector<Row> make_tasks(size_t n) {
  hlc::IdGen ids = hlc::IdGen::from_entropy(1'714'000'000'000);
  const auto positions = *position::positions_between_split(std::nullopt, std::nullopt, n);
  const std::string list = ids.new_entity_id();
  std::vector<Row> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Row r;
    r.kind = EntityKind::Task;
    r.id = ids.new_entity_id();
    // The moduli mix nulls with values: two notes in three are null, and completed_at is set
    // exactly where is_done is true. For i = 10 the note is null, the task is done and due_date is
    // 2024-05-02. The i % 9 keeps the day between 1 and 9, which the literal 0 before it relies
    // on.
    r.fields = {{"list_id", Value(list)},
                {"title", Value("Task " + std::to_string(i) + ": buy milk and bread")},
                {"note", i % 3 ? Value() : Value("Remember the receipt for the office")},
                {"is_starred", Value(i % 7 == 0)},
                {"is_done", Value(i % 5 == 0)},
                {"completed_at", i % 5 ? Value() : Value(hlc::format_iso_time_ms(ids.now_ms))},
                {"due_date", Value("2024-05-0" + std::to_string(1 + i % 9))},
                {"reminder_on", Value(false)},
                {"position", Value(positions[i])},
                {"start_date", Value("2024-04-28")}};
    r.local = {{"created_at", Value(ids.now_ms)}, {"anchor_day", Value(19844)}};
    for (const char* f : {"title", "due_date", "is_done"}) r.fv[f] = {1, ids.next_hlc()};
    rows.push_back(std::move(r));
  }
  return rows;
}

// The statement a writer without the codec would use for the same columns.
std::string bare_insert_sql() {
  // The order here has to match the params of encode_row_upsert, since run binds those to this
  // statement by position: id first, then the entity columns, then deleted_at, fv and extra.
  std::string cols = "id", marks = "?";
  for (const Column& c : entity_columns(EntityKind::Task)) {
    cols += ", ";
    cols += c.name;
    marks += ", ?";
  }
  return "INSERT INTO tasks (" + cols + ", deleted_at, fv, extra) VALUES (" + marks + ", ?, ?, ?)";
}

// An empty path selects the in-memory store; otherwise the database starts from nothing at that
// path, so upserts meet no earlier rows.
Connection fresh_store(const std::string& path) {
  std::remove(path.c_str());
  // The write-ahead log and its index are separate files beside the database. Left behind, they
  // would belong to a database that no longer exists.
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  auto c = path.empty() ? open_memory_store() : open_connection(path);
  if (!c) std::abort();
  // Set before the first transaction, because SQLite cannot switch into write-ahead mode inside
  // one.
  if (!path.empty()) set_wal_journal(*c);
  if (!run_in_transaction(*c, testing::new_store_statements("00000000-0000-7000-8000-000000000000"))) std::abort();
  // *c is not a plain local name, so without the move the return would try to copy the connection.
  return std::move(*c);
}

// Best time of the rounds; `setup` runs untimed before each round.
double best_ns(const std::function<void()>& setup, const std::function<void()>& work) {
  const int rounds = bench::quick() ? 1 : 3;
  // Larger than any real timing, so the first round always replaces it.
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    setup();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

// Takes four timings over the same rows. The reads depend on the writes before them: c and b still
// hold the tables filled in their last write round.
void run(const char* where, const std::string& path, const std::vector<Row>& rows) {
  const double n = double(rows.size());
  // The bound values of every row, made once: the bare side does no encoding.
  std::vector<std::vector<SqlValue>> values;
  values.reserve(rows.size());
  for (const Row& r : rows) values.push_back(encode_row_upsert(r).params);

  Connection c;
  // Encoding happens inside the timed part, so the codec's cost counts here, whereas the bare side
  // binds values made above. Setup swaps in a new store each round, so rows are inserted and not
  // updated.
  const double codec_write = best_ns([&] { c = fresh_store(path); }, [&] {
    std::vector<Statement> st;
    st.reserve(rows.size());
    for (const Row& r : rows) st.push_back(encode_row_upsert(r));
    if (!run_in_transaction(c, std::move(st))) std::abort();
  });

  Connection b;
  const std::string sql = bare_insert_sql();
  // The suffix keeps the two files apart (bench.db and bench.db2). An empty path has to stay
  // empty, or the in-memory run would create a file named 2.
  const double bare_write = best_ns([&] { b = fresh_store(path + (path.empty() ? "" : "2")); }, [&] {
    sqlite3* db = b.raw();
    sqlite3_stmt* s = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s, nullptr);
    for (const auto& v : values) {
      if (!bind_params(db, s, v, false)) std::abort();
      if (sqlite3_step(s) != SQLITE_DONE) std::abort();
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    // The commit is timed too, as it is within the codec side's transaction.
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  });

  const auto cols = entity_columns(EntityKind::Task);
  std::vector<Row> back;
  const double codec_read = best_ns([&] { back.clear(); }, [&] {
    auto q = c.query("SELECT * FROM tasks ORDER BY rowid");
    if (!q) std::abort();
    // Used only for column names and count, which a prepared statement has before its first step.
    const ResultRow first = q->row();
    std::vector<int> col_of(cols.size(), -1);
    int id_col = -1, del_col = -1, fv_col = -1, extra_col = -1;
    for (int i = 0; i < first.column_count(); ++i) {
      const auto name = first.column_name(i);
      // Maps the k-th entity column to its place in the result, so names are compared once per
      // query instead of once per row, and the table's own column order does not matter.
      if (auto k = entity_column_index(EntityKind::Task, name)) col_of[*k] = i;
      if (name == "id") id_col = i;
      if (name == "deleted_at") del_col = i;
      if (name == "fv") fv_col = i;
      if (name == "extra") extra_col = i;
    }
    while (*q->next()) {
      const ResultRow r = q->row();
      Row row;
      row.kind = EntityKind::Task;
      row.id = std::string(r.column_bytes(id_col));
      for (size_t k = 0; k < cols.size(); ++k)
        (cols[k].local ? row.local : row.fields).members().push_back(
            {std::string(cols[k].name), decode_column(r, col_of[size_t(k)], cols[k].type)});
      // A null column leaves deleted_at unset.
      if (r.column_type(del_col) == SqlValue::Type::Text) row.deleted_at = std::string(r.column_bytes(del_col));
      row.fv = parse_fv_text(r.column_bytes(fv_col));
      row.extra = FieldMap::from_value(parse_json_or(r.column_bytes(extra_col), Value()));
      back.push_back(std::move(row));
    }
  });
  // Rowids rise in insertion order in a fresh table, so back[7] is the row written from rows[7].
  // The index needs at least eight rows.
  if (back.size() != rows.size() || back[7].fv != rows[7].fv) std::abort();

  // The bare reader copies every column's stored value out as it is.
  std::vector<std::vector<SqlValue>> flat;
  const double bare_read = best_ns([&] { flat.clear(); }, [&] {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(b.raw(), "SELECT * FROM tasks ORDER BY rowid", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const ResultRow r(s);
      std::vector<SqlValue> v;
      v.reserve(size_t(r.column_count()));
      for (int i = 0; i < r.column_count(); ++i) v.push_back(r.column_value(i));
      flat.push_back(std::move(v));
    }
    sqlite3_finalize(s);
  });
  if (flat.size() != rows.size()) std::abort();

  bench::header(where);
  // Dividing by n turns the time of a whole round into time per row.
  bench::row("upsert via row codec / row", codec_write / n, "bare INSERT / row", bare_write / n);
  bench::row("read into Row via codec / row", codec_read / n, "bare SELECT * / row", bare_read / n);
}

}  // namespace

int main() {
  const size_t n = bench::size(100'000, 2'000);
  std::printf("%zu task rows in one transaction\n", n);
  const std::vector<Row> rows = make_tasks(n);
  // The empty path is what makes fresh_store open a memory database.
  run("in-memory database", "", rows);
  bx::store::testing::TempDir dir;
  run("database file, write-ahead journal", (dir.path() / "bench.db").string(), rows);
  return 0;
}
