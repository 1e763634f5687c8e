/*
 * Runs the store's connection layer against real SQLite databases: lists of statements as one
 * transaction, grouped reads, statement reuse, file settings, error texts and the shared store
 * handle. The transaction tests start from table_t, a fresh in-memory table, write through insert
 * and read back through count. Where the exact SQL matters, a StatementTrace is attached after the
 * table is made, so its texts hold just what the call under test started.
 */
#include "store/transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/error.h"
#include "store/handle.h"
#include "store/test_support.h"
#include "store/migrations.h"

namespace bx::store {
namespace {

// Records the text of every statement SQLite starts.
int64_t count(Connection& c, std::string_view sql) {
  // Reads column 0 of the first row, so the query has to yield one. The && keeps next() from being
  // called on a failed query, which gives -1 and a recorded test failure.
  auto q = c.query(sql);
  EXPECT_TRUE(q && *q->next());
  return q ? q->row().column_int64(0) : -1;
}

// The column v has no declared type, so SQLite stores a bound value without converting it;
// BindsEveryValueExactly depends on that. k is the primary key, so inserting the same k twice
// fails.
Connection table_t() {
  auto c = open_memory_store();
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->execute({"CREATE TABLE t (k INTEGER PRIMARY KEY, v)", {}}));
  return std::move(*c);
}

// Values bind by position: k to the first ?, v to the second.
Statement insert(int64_t k, SqlValue v) {
  return {"INSERT INTO t (k, v) VALUES (?, ?)", {SqlValue::integer(k), std::move(v)}};
}

TEST(Transaction, EmptyListBeginsNothing) {
  Connection c = table_t();
  // Attached after table_t, otherwise CREATE TABLE would be in the texts and the list would not be
  // empty.
  testing::StatementTrace trace(c);
  EXPECT_TRUE(run_in_transaction(c, {}));
  EXPECT_TRUE(trace.texts.empty());
}

TEST(Transaction, CommitsInOneDeferredTransaction) {
  Connection c = table_t();
  testing::StatementTrace trace(c);
  ASSERT_TRUE(commit_statements(c, {insert(1, SqlValue::text("a")), insert(2, SqlValue::null())}));
  // The trace holds the text with its ? marks rather than the bound values, so both inserts look
  // the same. The comparison comes before count, whose SELECT would add a fifth text.
  EXPECT_EQ(trace.texts, (std::vector<std::string>{"BEGIN DEFERRED", "INSERT INTO t (k, v) VALUES (?, ?)",
                                                   "INSERT INTO t (k, v) VALUES (?, ?)", "COMMIT"}));
  EXPECT_EQ(count(c, "SELECT count(*) FROM t"), 2);
}

// Each case puts its failing statement third, after two good inserts and before one more. The
// failure must therefore undo rows 1 and 2, not merely skip the rest.
TEST(Transaction, AnyFailureUndoesTheWholeList) {
  struct Case {
    const char* what;
    Statement third;
    std::string error;
  } cases[] = {
      {"constraint", insert(1, SqlValue::null()), "sqlite: UNIQUE constraint failed: t.k"},
      {"prepare", {"INSERT INTO nowhere VALUES (1)", {}}, "sqlite: no such table: nowhere"},
      {"returns rows", {"SELECT k FROM t", {}}, "sqlite: statement returned rows"},
      {"too few parameters", {"INSERT INTO t (k, v) VALUES (?, ?)", {SqlValue::integer(7)}},
       "sqlite: wrong number of parameters: 2 expected, 1 given"},
      {"too many parameters", {"DELETE FROM t", {SqlValue::integer(7)}},
       "sqlite: wrong number of parameters: 0 expected, 1 given"},
      {"two statements", {"DELETE FROM t; DELETE FROM t", {}}, "sqlite: more than one statement in one text"},
  };
  for (auto& c : cases) {
    Connection db = table_t();
    // In the "constraint" case the third statement inserts k = 1 again, which collides with the
    // first insert of the same list.
    auto r = run_in_transaction(db, {insert(1, SqlValue::text("a")), insert(2, SqlValue::text("b")),
                                     std::move(c.third), insert(3, SqlValue::text("c"))});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(fmt_store_error(r.error()), c.error) << c.what;
    EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 0) << c.what;
    // SQLite returns nonzero here when no transaction is open. The insert of k = 1 that follows
    // would fail on the key if the row from the failed list had survived.
    EXPECT_TRUE(sqlite3_get_autocommit(db.raw())) << c.what << ": a transaction was left open";
    // The connection stays usable, its cached statements included.
    EXPECT_TRUE(run_in_transaction(db, {insert(1, SqlValue::text("a"))})) << c.what;
  }
}

TEST(Transaction, BindsEveryValueExactly) {
  Connection c = table_t();
  // The explicit length 3 keeps the NUL and the b; built from the bare literal, the string would
  // end after the a.
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(run_in_transaction(
      c, {insert(1, SqlValue::text(with_nul)), insert(2, SqlValue::text("")), insert(3, SqlValue::blob({})),
          insert(4, SqlValue::blob({0, 1, 2})), insert(5, SqlValue::real(2.5)),
          insert(6, SqlValue::integer(INT64_MIN)), insert(7, SqlValue::null()),
          insert(8, SqlValue::text("x'); DROP TABLE t; --"))}));
  // length() of a text stops at its first NUL, so the cast to BLOB is what counts all the bytes: 3
  // for "a\0b", not 1.
  auto q = c.query("SELECT typeof(v), length(CAST(v AS BLOB)), v FROM t ORDER BY k");
  ASSERT_TRUE(q);
  std::vector<SqlValue> values;
  std::vector<std::string> types;
  while (*q->next()) {
    types.push_back(std::string(q->row().column_bytes(0)) + "/" + std::to_string(q->row().column_int64(1)));
    values.push_back(q->row().column_value(2));
  }
  // The cast turns numbers into their text first: 2.5 gives 3 bytes and INT64_MIN,
  // "-9223372036854775808", gives 20. The length of NULL is NULL, which reads as 0 through
  // column_int64.
  EXPECT_EQ(types, (std::vector<std::string>{"text/3", "text/0", "blob/0", "blob/3", "real/3", "integer/20",
                                             "null/0", "text/21"}));
  EXPECT_EQ(values[0], SqlValue::text(with_nul));
  EXPECT_EQ(values[2], SqlValue::blob({}));
  EXPECT_EQ(values[3], SqlValue::blob({0, 1, 2}));
  EXPECT_EQ(values[5], SqlValue::integer(INT64_MIN));
  EXPECT_EQ(values[7], SqlValue::text("x'); DROP TABLE t; --"));
}

TEST(ReadTransaction, WrapsTheReadsOnceAndNeverLeavesATransactionOpen) {
  Connection c = table_t();
  {
    testing::StatementTrace t(c);
    // The callback's own result comes back through the wrapper, and the trace shows BEGIN and
    // COMMIT once around the read.
    auto n = in_read_transaction(c, [&]() -> StoreResult<int64_t> { return count(c, "SELECT count(*) FROM t"); });
    ASSERT_TRUE(n);
    EXPECT_EQ(t.texts, (std::vector<std::string>{"BEGIN DEFERRED", "SELECT count(*) FROM t", "COMMIT"}));
  }
  EXPECT_TRUE(c.in_autocommit());

  // A failed read still ends the transaction it began.
  StoreStatus failed = in_read_transaction(c, [&]() -> StoreStatus {
    // The table does not exist, so the query fails when it is prepared and the callback returns
    // that error.
    auto q = c.query("SELECT nothing FROM missing");
    if (!q) return err(std::move(q).error());
    return Ok{};
  });
  EXPECT_FALSE(failed);
  EXPECT_TRUE(c.in_autocommit());

  // Inside an open transaction the reads just run.
  ASSERT_TRUE(c.execute({"BEGIN", {}}));
  testing::StatementTrace t(c);
  EXPECT_TRUE(in_read_transaction(c, [&]() -> StoreStatus { return Ok{}; }));
  EXPECT_TRUE(t.texts.empty());
  // The outer transaction must still be open: a COMMIT from the inner call would have ended it
  // early, and the ROLLBACK below would then fail.
  EXPECT_FALSE(c.in_autocommit());
  ASSERT_TRUE(c.execute({"ROLLBACK", {}}));
}

TEST(Connection, ReusesPreparedStatements) {
  Connection c = table_t();
  for (int64_t k = 0; k < 50; ++k) ASSERT_TRUE(run_in_transaction(c, {insert(k, SqlValue::integer(k))}));
  int statements = 0;
  // Passing null gives the connection's first prepared statement, and each later call gives the
  // next one until null. The walk comes before the queries below, which would add statements of
  // their own.
  for (sqlite3_stmt* s = sqlite3_next_stmt(c.raw(), nullptr); s; s = sqlite3_next_stmt(c.raw(), s)) ++statements;
  // CREATE TABLE, BEGIN DEFERRED, the insert and COMMIT, each compiled once.
  EXPECT_EQ(statements, 4);
  // A query running inside another over the same text gets its own statement.
  auto outer = c.query("SELECT k FROM t WHERE k < 2 ORDER BY k");
  ASSERT_TRUE(outer);
  int pairs = 0;
  while (*outer->next()) {
    auto inner = c.query("SELECT k FROM t WHERE k < 2 ORDER BY k");
    ASSERT_TRUE(inner);
    while (*inner->next()) ++pairs;
  }
  // Keys 0 and 1 match, so 2 outer rows times 2 inner rows make 4. Sharing one statement would
  // reset the outer query while it is being stepped.
  EXPECT_EQ(pairs, 4);
}

TEST(Connection, FileSettings) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "store.db").string();
  auto c = open_connection(path);
  ASSERT_TRUE(c);
  // WAL needs a database file; an in-memory database cannot switch to it, hence the temporary
  // directory.
  EXPECT_TRUE(set_wal_journal(*c));
  EXPECT_EQ(count(*c, "PRAGMA busy_timeout"), 5000);
  auto mode = c->query("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->next());
  EXPECT_EQ(mode->row().column_bytes(0), "wal");
  EXPECT_TRUE(std::filesystem::exists(path));

  // A path that looks like a URI names a file, and its query text has no say
  // (mode=ro would make the store read-only).
  const auto cwd = std::filesystem::current_path();
  // The name under test is relative, so the working directory decides where the file lands. It is
  // switched only around this open and then put back.
  std::filesystem::current_path(dir.path());
  {
    auto u = open_connection("file:u.db?mode=ro");
    ASSERT_TRUE(u);
    // The write shows that the store is not read-only, and it makes SQLite create the file, which
    // it puts off until the first write.
    EXPECT_TRUE(u->execute({"CREATE TABLE x (a)", {}}));
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:u.db?mode=ro"));

  // SQLite creates a missing file but not a missing directory, so this open fails.
  auto bad = open_connection((dir.path() / "missing" / "db").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_store_error(bad.error()), "sqlite: unable to open database file");

  // A NUL would cut the name: the file before it is not opened instead.
  auto cut = open_connection((dir.path() / "other.db").string() + std::string("\0.x", 3));
  // A C string of this path would end at "other.db", so the open has to fail before SQLite sees
  // the name. The last check shows that no such file was made.
  ASSERT_FALSE(cut);
  EXPECT_EQ(fmt_store_error(cut.error()), "sqlite: path contains a NUL character");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.db"));
}

TEST(StoreError, DisplayTexts) {
  EXPECT_EQ(fmt_store_error(StoreError::sqlite("disk I/O error")), "sqlite: disk I/O error");
  EXPECT_EQ(fmt_store_error(StoreError::bad_format("todo.json: EOF")), "bad format: todo.json: EOF");
  EXPECT_EQ(fmt_store_error(StoreError::position("position order")), "position: position order");
  // This kind carries no detail, so its text has no prefix and colon.
  EXPECT_EQ(fmt_store_error(StoreError::not_ready()), "storage not ready");
}

TEST(StoreHandle, GuardsTheSharedRecord) {
  auto conn = open_memory_store();
  ASSERT_TRUE(conn);
  SharedStore store = make_store_handle("Europe/Berlin", std::move(*conn), hlc::IdGen::from_entropy(1000));
  // Copies the reference, not the store: both names lead to one connection and one id generator,
  // which the second half of the test relies on.
  SharedStore sync_side = store;  // the sync session's reference
  {
    StoreGuard g = store->lock();
    EXPECT_EQ(g.tz(), "Europe/Berlin");
    // 1000 is 0x3e8, which stands before the last four hex digits; those count stamps taken in the
    // same millisecond, from 0000.
    EXPECT_EQ(g.ids().next_hlc(), "0000000003e80000");
    ASSERT_TRUE(run_in_transaction(g.conn(), testing::new_store_statements(g.ids().new_entity_id())));
  }
  // The inner scope has ended the first guard by now, so the two references hold the lock one
  // after the other.
  StoreGuard g = sync_side->lock();
  EXPECT_EQ(count(g.conn(), "SELECT storage_version FROM sync_meta"), kStorageVersion);
  // The counter goes on from 0000 to 0001, so the second reference sees the generator the first
  // one used.
  EXPECT_EQ(g.ids().next_hlc(), "0000000003e80001");
}

}  // namespace
}  // namespace bx::store
