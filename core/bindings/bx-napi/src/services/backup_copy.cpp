#include "services/backup_copy.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/files.h"

namespace bx::napi {

namespace {

// SQLite takes a path that begins with "file:" as a URI, with options of its
// own; the folder creation and the rename take the text literally. Such a
// path is handed to SQLite as "./file:…", so that both act on one file.
std::string sqlite_path(const std::string& path) {
  return path.rfind("file:", 0) == 0 ? "./" + path : path;
}

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
  std::string error() const { return sqlite3_errmsg(db); }
};

Result<void, std::string> open_temp(Connection& c, const std::string& path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(sqlite_path(path).c_str(), &c.db, flags, nullptr) != SQLITE_OK) return err(c.error());
  return Ok{};
}

// The first column of the first row of a query.
Result<std::string, std::string> first_text(Connection& c, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(c.db, sql, -1, &stmt, nullptr) != SQLITE_OK) return err(c.error());
  const int rc = sqlite3_step(stmt);
  std::string out;
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    out = text ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return err(c.error());
  return out;
}

Result<int64_t, std::string> backup_page_count(Connection& c) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(c.db, "PRAGMA page_count", -1, &stmt, nullptr) != SQLITE_OK) return err(c.error());
  const int rc = sqlite3_step(stmt);
  const int64_t pages = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return err(c.error());
  return pages;
}

// Copies every page of the source into the temporary database, 256 pages a
// step, waiting 5 ms whenever the source is busy or there is more to do.
Result<void, std::string> run_backup(Connection& source, const std::string& temp) {
  Connection copy;
  BX_TRY(open_temp(copy, temp));
  sqlite3_backup* b = sqlite3_backup_init(copy.db, "main", source.db, "main");
  if (!b) return err(copy.error());
  int rc;
  while ((rc = sqlite3_backup_step(b, 256)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    // The step's error reaches the copy's connection only at the finish.
    return err(sqlite3_errcode(copy.db) != SQLITE_OK ? copy.error() : std::string(sqlite3_errstr(rc)));
  }
  return Ok{};
}

Result<int64_t, std::string> verified_pages(const std::string& temp) {
  Connection check;
  BX_TRY(open_temp(check, temp));
  auto report = first_text(check, "PRAGMA integrity_check");
  if (!report) return err(std::move(report).error());
  if (*report != "ok") return err("integrity_check: " + *report);
  return backup_page_count(check);
}

// One mutex per temporary path, kept while someone uses it.
std::shared_ptr<std::mutex> destination_mutex(const std::string& temp) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> held;
  std::lock_guard<std::mutex> g(guard);
  for (auto it = held.begin(); it != held.end();) it = it->second.expired() ? held.erase(it) : std::next(it);
  auto& slot = held[temp];
  auto m = slot.lock();
  if (!m) slot = m = std::make_shared<std::mutex>();
  return m;
}

}  // namespace

std::string backup_temp_path(std::string_view destination) {
  size_t end = destination.size();
  while (end > 0 && destination[end - 1] == '/') --end;
  const size_t slash = destination.rfind('/', end == 0 ? 0 : end - 1);
  const size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = destination.substr(name_at, end - name_at);
  if (name.empty() || name == "." || name == "..") return std::string(destination);
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return std::string(destination.substr(0, name_at)) + std::string(stem) + ".db.partial";
}

Result<int64_t, std::string> copy_database_backup(const std::string& source, const std::string& destination) {
  const std::string temp = backup_temp_path(destination);
  const auto serial = destination_mutex(temp);
  std::lock_guard<std::mutex> one_at_a_time(*serial);

  Connection from;
  if (sqlite3_open_v2(sqlite_path(source).c_str(), &from.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return err("open " + source + ": " + from.error());
  // A journal left beside an earlier attempt's copy would be replayed into
  // the new one, so it goes with it.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((temp + suffix).c_str());
  if (auto folder = platform::folder_part(destination); folder && !folder->empty())
    BX_TRY(platform::create_folders(*folder));
  BX_TRY(run_backup(from, temp));
  auto pages = verified_pages(temp);
  if (!pages) return pages;
  if (std::rename(temp.c_str(), destination.c_str()) != 0) return err(platform::os_error_text(errno));
  return pages;
}

}  // namespace bx::napi
