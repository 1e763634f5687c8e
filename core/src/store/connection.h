// Connection: one SQLite connection with its cache of prepared statements.
// Opened read-write, created when missing, with URI file names and without
// SQLite's own mutex (the store handle's lock guards it), busy timeout
// 5000 ms. Statements are compiled once per SQL text and reused; values are
// always bound, never spliced into the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "store/error.h"
#include "store/statement.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bx::store {

// One result row of a running query; valid until the query steps again.
class ResultRow {
 public:
  explicit ResultRow(sqlite3_stmt* s) : s_(s) {}

  int column_count() const;
  SqlValue::Type column_type(int i) const;
  std::string_view column_name(int i) const;
  int64_t column_int64(int i) const;
  double column_double(int i) const;
  // The stored bytes of a TEXT or BLOB value (U+0000 included).
  std::string_view column_bytes(int i) const;
  // The same of a value column_type found TEXT, without asking again.
  std::string_view text_bytes(int i) const;
  // The value as an owned SqlValue.
  SqlValue column_value(int i) const;

 private:
  sqlite3_stmt* s_;
};

class Connection;

// A prepared statement borrowed from the connection's cache; given back
// (reset, bindings cleared) when it ends.
class PreparedStatement {
 public:
  PreparedStatement() = default;
  PreparedStatement(PreparedStatement&& o) noexcept;
  PreparedStatement& operator=(PreparedStatement&& o) noexcept;
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;
  ~PreparedStatement() { release(); }

  sqlite3_stmt* raw() const { return s_; }

 private:
  friend class Connection;
  PreparedStatement(sqlite3_stmt* s, bool* in_use) : s_(s), in_use_(in_use) {}
  void release();
  sqlite3_stmt* s_ = nullptr;
  bool* in_use_ = nullptr;  // the cache entry's flag; null for an uncached statement
};

// A query in progress: bind once, then step through the rows.
class Query {
 public:
  // True when a row is ready (read it with row()), false at the end.
  StoreResult<bool> next();
  ResultRow row() const { return ResultRow(stmt_.raw()); }

 private:
  friend class Connection;
  Query(PreparedStatement s, sqlite3* db) : stmt_(std::move(s)), db_(db) {}
  PreparedStatement stmt_;
  sqlite3* db_;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  // True outside any open transaction.
  bool in_autocommit() const;

  // The cached statement for this text (compiled on first use).
  StoreResult<PreparedStatement> prepare(std::string_view sql);

  // Runs one statement that returns no rows, outside any transaction of its
  // own (the transaction runner, savepoints, pragmas that answer nothing).
  // The parameter count must match the statement's.
  StoreStatus execute(const Statement& st);

  // Starts a query; the parameters are copied into the statement.
  StoreResult<Query> query(std::string_view sql, std::span<const SqlValue> params = {});

  // SQLite's text for the connection's last error.
  std::string last_error() const;

 private:
  friend StoreResult<Connection> open_connection(std::string_view path);
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();

  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> cache_;
};

// Steps through the query's rows, handing each to fn, which returns nothing
// or a StoreStatus; the first error, from SQLite or from fn, ends the walk.
template <class F>
StoreStatus for_each_row(Query& q, F&& fn) {
  for (;;) {
    auto has = q.next();
    if (!has) return err(std::move(has).error());
    if (!*has) return Ok{};
    if constexpr (std::is_void_v<std::invoke_result_t<F&, ResultRow>>) {
      fn(q.row());
    } else {
      BX_TRY(fn(q.row()));
    }
  }
}

// Runs the query and walks its rows as above.
template <class F>
StoreStatus for_each_row(Connection& c, std::string_view sql, std::span<const SqlValue> params, F&& fn) {
  auto q = c.query(sql, params);
  if (!q) return err(std::move(q).error());
  return for_each_row(*q, std::forward<F>(fn));
}


// "PRAGMA data_version": a number that changes when another connection
// commits to the database file (0 should SQLite answer nothing).
StoreResult<int64_t> data_version(Connection& c);

// What every write moves: the rows this connection changed so far and the
// data version. Two equal stamps of one connection mean that nothing was
// written to the database between them.
struct WriteStamp {
  const void* db = nullptr;
  int64_t changes = 0;
  int64_t data_version = 0;
  bool operator==(const WriteStamp&) const = default;
};
StoreResult<WriteStamp> write_stamp(Connection& c);

// Opens (creating it) the database at the path with the connection settings
// above. A file path that begins with "file:" is opened as that file, not
// read as a URI with options; a path holding a NUL character is refused.
StoreResult<Connection> open_connection(std::string_view path);

// A private in-memory database with the same settings.
StoreResult<Connection> open_memory_store();

// "PRAGMA journal_mode = WAL"; true when the journal is now the write-ahead
// log. The opener carries on when it is not.
bool set_wal_journal(Connection& c);

// Binds the values by position from 1: texts and blobs with their explicit
// length (a text may hold U+0000), an empty blob as a zero-length blob. The
// bytes are not copied when `copy` is false; they must then outlive the step.
StoreStatus bind_params(sqlite3* db, sqlite3_stmt* s, std::span<const SqlValue> params, bool copy);

}  // namespace bx::store
