/*
 * Wraps the SQLite C API. A Connection owns the database handle and a cache of prepared statements
 * keyed by their SQL text; execute and query borrow a statement through prepare, bind the
 * parameters and step it. The borrower holds a pointer to the cache entry's in-use mark, and
 * releasing it resets the statement and clears the mark so the next call with the same text can
 * reuse it. Failures come back as a StoreError, mostly with SQLite's own message. Connections are
 * opened without a mutex, so one must not be used by two threads at once.
 */
#include "store/connection.h"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace bx::store {

namespace {

// Read-write, create, URI names, no connection mutex: 0x2 | 0x4 | 0x40 | 0x8000.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX;
// 2 + 4 + 64 + 32768 = 32838.
static_assert(kOpenFlags == 32838);
constexpr int kBusyTimeoutMs = 5000;
// Statement texts are constants, so the cache stays small; this only bounds
// it should a caller ever build texts in bulk.
constexpr size_t kCacheLimit = 512;

// The message belongs to the latest call on the handle, so it has to be fetched before another
// call replaces it. The handle is null when SQLite could not even allocate it.
StoreError sqlite_error(sqlite3* db) { return StoreError::sqlite(db ? sqlite3_errmsg(db) : "out of memory"); }

}  // namespace

// ---- ResultRow

int ResultRow::column_count() const { return sqlite3_column_count(s_); }

// Ask for the type before reading the value as another type: SQLite may convert the value in
// place, after which the reported type is undefined.
SqlValue::Type ResultRow::column_type(int i) const {
  switch (sqlite3_column_type(s_, i)) {
    case SQLITE_INTEGER: return SqlValue::Type::Integer;
    case SQLITE_FLOAT: return SqlValue::Type::Real;
    case SQLITE_TEXT: return SqlValue::Type::Text;
    case SQLITE_BLOB: return SqlValue::Type::Blob;
    default: return SqlValue::Type::Null;
  }
}

std::string_view ResultRow::column_name(int i) const {
  const char* n = sqlite3_column_name(s_, i);
  return n ? std::string_view(n) : std::string_view();
}

int64_t ResultRow::column_int64(int i) const { return sqlite3_column_int64(s_, i); }
double ResultRow::column_double(int i) const { return sqlite3_column_double(s_, i); }

std::string_view ResultRow::column_bytes(int i) const {
  if (column_type(i) != SqlValue::Type::Blob) return text_bytes(i);
  // Asking for the pointer first, then the size, is the order SQLite
  // documents as safe.
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, i));
  const int n = sqlite3_column_bytes(s_, i);
  return p ? std::string_view(p, size_t(n)) : std::string_view();
}

// Numbers are converted to text by SQLite, so an integer 42 gives "42"; NULL gives an empty view.
// The size is taken from SQLite, so NUL characters inside the text are kept. The view points into
// the statement and ends with its next step or reset.
std::string_view ResultRow::text_bytes(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  const int n = sqlite3_column_bytes(s_, i);
  return p ? std::string_view(p, size_t(n)) : std::string_view();
}

// Texts and blobs are copied, so the result stays valid after the statement moves on.
SqlValue ResultRow::column_value(int i) const {
  switch (column_type(i)) {
    case SqlValue::Type::Null: return SqlValue::null();
    case SqlValue::Type::Integer: return SqlValue::integer(column_int64(i));
    case SqlValue::Type::Real: return SqlValue::real(column_double(i));
    case SqlValue::Type::Text: return SqlValue::text(std::string(column_bytes(i)));
    case SqlValue::Type::Blob: {
      const std::string_view b = column_bytes(i);
      return SqlValue::blob(std::vector<uint8_t>(b.begin(), b.end()));
    }
  }
  return SqlValue::null();
}

// ---- PreparedStatement

PreparedStatement::PreparedStatement(PreparedStatement&& o) noexcept
    : s_(std::exchange(o.s_, nullptr)), in_use_(std::exchange(o.in_use_, nullptr)) {}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& o) noexcept {
  if (this != &o) {
    // The statement held so far goes back first; otherwise its cache entry would stay marked as in
    // use for good.
    release();
    s_ = std::exchange(o.s_, nullptr);
    in_use_ = std::exchange(o.in_use_, nullptr);
  }
  return *this;
}

// A set in_use_ pointer means the cache owns the statement, so it is only handed back. Without one
// the statement is a private duplicate and is finalized here.
void PreparedStatement::release() {
  if (!s_) return;
  if (in_use_) {
    sqlite3_reset(s_);
    // A reset alone keeps the bindings. execute binds texts in place, so these would go on
    // pointing at parameters that may be gone.
    sqlite3_clear_bindings(s_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(s_);
  }
  s_ = nullptr;
  in_use_ = nullptr;
}

// ---- Query

StoreResult<bool> Query::next() {
  // True means a row is ready to read, false that the result is finished.
  const int rc = sqlite3_step(stmt_.raw());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(sqlite_error(db_));
}

// ---- Connection

bool Connection::in_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {
  // The statements now belong to the new connection. Entries left behind here would be finalized a
  // second time when the old object closes.
  o.cache_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    o.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // Cached statements go before the handle they belong to. After a move the cache is empty and the
  // handle null, so closing the old object does nothing.
  for (auto& [sql, e] : cache_) sqlite3_finalize(e.stmt);
  cache_.clear();
  // close_v2 waits for any statement still borrowed before it lets go.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }

// An idle cached statement is reused; otherwise the text is compiled and either cached or, if its
// entry is busy, handed out as a private statement.
StoreResult<PreparedStatement> Connection::prepare(std::string_view sql) {
  if (!db_) return err(StoreError::sqlite("not open"));
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return PreparedStatement(it->second.stmt, &it->second.in_use);
  }
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &s, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return err(sqlite_error(db_));
  }
  // A text of only spaces or comments compiles without error but yields no statement.
  if (!s) return err(StoreError::sqlite("empty statement"));
  // Text after the first statement would be silently dropped by SQLite.
  for (; tail && tail < sql.data() + sql.size(); ++tail)
    if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';') {
      // Only whitespace and semicolons may follow: "SELECT 1; " passes, "SELECT 1; SELECT 2" does
      // not, nor does a comment after the semicolon.
      sqlite3_finalize(s);
      return err(StoreError::sqlite("more than one statement in one text"));
    }
  // The same text borrowed twice at once (a query inside a query over the
  // same text) gets a statement of its own.
  if (it != cache_.end()) return PreparedStatement(s, nullptr);
  // At the limit all idle statements are dropped at once. Borrowed ones must stay, because their
  // borrowers point into the entries, so the cache can exceed the limit while many are in use.
  if (cache_.size() >= kCacheLimit) {
    for (auto e = cache_.begin(); e != cache_.end();) {
      if (e->second.in_use) {
        ++e;
      } else {
        sqlite3_finalize(e->second.stmt);
        e = cache_.erase(e);
      }
    }
  }
  // The entry starts out in use, and the borrower keeps the address of its mark, so the entry must
  // not move while it is borrowed.
  auto& entry = cache_.emplace(std::string(sql), Entry{s, true}).first->second;
  return PreparedStatement(s, &entry.in_use);
}

StoreStatus bind_params(sqlite3* db, sqlite3_stmt* s, std::span<const SqlValue> params, bool copy) {
  const int expected = sqlite3_bind_parameter_count(s);
  // SQLite would treat a parameter that was not bound as NULL, so a short list would otherwise go
  // unnoticed.
  if (size_t(expected) != params.size())
    return err(StoreError::sqlite("wrong number of parameters: " + std::to_string(expected) +
                                  " expected, " + std::to_string(params.size()) + " given"));
  // With copy, SQLite takes its own copy of texts and blobs; without it the caller's bytes must
  // outlive the binding.
  const auto lifetime = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  for (size_t k = 0; k < params.size(); ++k) {
    // SQLite numbers parameters from 1.
    const int i = int(k) + 1;
    const SqlValue& v = params[k];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case SqlValue::Type::Null: rc = sqlite3_bind_null(s, i); break;
      case SqlValue::Type::Integer: rc = sqlite3_bind_int64(s, i, v.as_integer()); break;
      case SqlValue::Type::Real: rc = sqlite3_bind_double(s, i, v.as_real()); break;
      case SqlValue::Type::Text:
        rc = sqlite3_bind_text64(s, i, v.as_text().data(), v.as_text().size(), lifetime,
                                 SQLITE_UTF8);
        break;
      case SqlValue::Type::Blob:
        // bind_blob with no bytes would bind NULL.
        rc = v.as_blob().empty()
                 ? sqlite3_bind_zeroblob(s, i, 0)
                 : sqlite3_bind_blob64(s, i, v.as_blob().data(), v.as_blob().size(), lifetime);
        break;
    }
    if (rc != SQLITE_OK) return err(sqlite_error(db));
  }
  return Ok{};
}

StoreStatus Connection::execute(const Statement& st) {
  auto p = prepare(st.sql.view());
  if (!p) return err(std::move(p).error());
  // The parameters outlive the step, so their bytes are bound in place.
  BX_TRY(bind_params(db_, p->raw(), st.params, false));
  const int rc = sqlite3_step(p->raw());
  if (rc == SQLITE_DONE) return Ok{};
  if (rc == SQLITE_ROW) return err(StoreError::sqlite("statement returned rows"));
  return err(sqlite_error(db_));
}

StoreResult<Query> Connection::query(std::string_view sql, std::span<const SqlValue> params) {
  auto p = prepare(sql);
  if (!p) return err(std::move(p).error());
  // Stepping happens later, in Query::next, when the caller's parameters may be gone: a temporary
  // vector passed to query ends with that call. Hence the copy.
  BX_TRY(bind_params(db_, p->raw(), params, true));
  return Query(std::move(*p), db_);
}

StoreResult<Connection> open_connection(std::string_view path) {
  std::string name(path);
  // With URI names allowed, "file:..." would be parsed as a URI whose query
  // can pick the VFS, mode or immutability, and name a different file than
  // the one the caller created folders for.
  if (name.rfind("file:", 0) == 0) name.insert(0, "./");
  // SQLite would read the name only up to a NUL and open another file.
  if (name.find('\0') != std::string::npos) return err(StoreError::sqlite("path contains a NUL character"));
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle, which holds the message and has to be closed, in
    // that order.
    StoreError e = sqlite_error(db);
    sqlite3_close_v2(db);
    return err(std::move(e));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

// Each call opens a new, separate database that vanishes with its connection.
StoreResult<Connection> open_memory_store() { return open_connection(":memory:"); }

bool set_wal_journal(Connection& c) {
  auto q = c.query("PRAGMA journal_mode = WAL");
  if (!q) return false;
  auto has = q->next();
  return has && *has && q->row().column_bytes(0) == "wal";
}

StoreResult<int64_t> data_version(Connection& c) {
  int64_t version = 0;
  BX_TRY(for_each_row(c, "PRAGMA data_version", {}, [&](const ResultRow& r) { version = r.column_int64(0); }));
  return version;
}

StoreResult<WriteStamp> write_stamp(Connection& c) {
  auto version = data_version(c);
  if (!version) return err(std::move(version).error());
  // data_version moves only for commits by other connections, so the connection's own row changes
  // are counted separately. The handle is included because both numbers have meaning only within
  // one connection.
  return WriteStamp{c.raw(), sqlite3_total_changes64(c.raw()), *version};
}

}  // namespace bx::store
