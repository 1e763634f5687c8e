#include "services/backup_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_in_use.h"
#include "platform/files.h"
#include "platform/process_info.h"

namespace bx::napi {

namespace {

constexpr char kInUse[] = "the destination is in use by another connection";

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

// How long the copy keeps asking while the temporary database stays busy or
// locked (someone else holds it), and how long the source's first read
// waits for a writer's commit to end.
constexpr auto kBusyLimit = std::chrono::seconds(5);
constexpr int kSourceBusyMs = 5000;

// Opens the source for reading. Only a regular file is opened: SQLite's
// open(2) would wait on a FIFO for a writer, and it takes an empty file or a
// device as an empty database. The type is read with stat: opening the file
// here and closing it would drop the POSIX locks this process's own
// connections hold on it. Done before the destination's turn is awaited, so
// that nothing another backup waits for hangs on a source.
Result<void, std::string> open_source(Connection& c, const std::string& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return err("open " + source + ": " + sqlite3_errstr(SQLITE_CANTOPEN));
  if (!S_ISREG(st.st_mode)) return err("open " + source + ": not a regular file");
  if (sqlite3_open_v2(sqlite_path(source).c_str(), &c.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return err("open " + source + ": " + c.error());
  return Ok{};
}

// Starts the one read transaction the whole copy is made in, so that it
// holds one moment of the source: SQLite's backup restarts its page copy
// whenever another connection changes the source between steps, and would
// never end under a steady writer. A database has at least one page; what
// SQLite reads here is what is copied, so an empty file put in place after
// the stat is caught too.
Result<void, std::string> hold_source_moment(Connection& c, const std::string& source) {
  const auto failed = [&](const std::string& why) { return err("open " + source + ": " + why); };
  sqlite3_busy_timeout(c.db, kSourceBusyMs);
  if (sqlite3_exec(c.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return failed(c.error());
  auto pages = backup_page_count(c);
  if (!pages) return failed(std::move(pages).error());
  if (*pages < 1) return failed(sqlite3_errstr(SQLITE_NOTADB));
  return Ok{};
}

// Copies every page of the source's open transaction into the temporary
// database, 256 pages a step, waiting 5 ms between steps and while the
// temporary database is busy, for at most kBusyLimit at a time.
Result<void, std::string> run_backup(Connection& source, const std::string& temp) {
  Connection copy;
  BX_TRY(open_temp(copy, temp));
  sqlite3_backup* b = sqlite3_backup_init(copy.db, "main", source.db, "main");
  if (!b) return err(copy.error());
  std::optional<std::chrono::steady_clock::time_point> busy_since;
  int rc;
  while ((rc = sqlite3_backup_step(b, 256)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    const auto now = std::chrono::steady_clock::now();
    if (rc == SQLITE_OK) busy_since.reset();
    else if (!busy_since) busy_since = now;
    else if (now - *busy_since > kBusyLimit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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

// The files SQLite keeps beside a database while it is open or after a
// connection ended without tidying up.
constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

// A file as the system names it: its device and inode when it exists, and
// its path with links and dot components resolved (the folder's alone when
// the file does not exist).
struct FileName {
  std::optional<std::pair<dev_t, ino_t>> id;
  std::string resolved;
};

FileName name_of(const std::string& path) {
  FileName n;
  if (struct stat st {}; ::stat(path.c_str(), &st) == 0) n.id.emplace(st.st_dev, st.st_ino);
  if (auto whole = platform::canonical_path(path)) {
    n.resolved = *whole;
  } else if (auto folder = platform::folder_part(path)) {
    const size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    auto at = platform::canonical_path(folder->empty() ? "." : *folder);
    n.resolved = at ? *at + (at->back() == '/' ? "" : "/") + name : path;
  } else {
    n.resolved = path;
  }
  return n;
}

bool same_file(const FileName& a, const FileName& b) { return (a.id && a.id == b.id) || a.resolved == b.resolved; }

// A database and the files beside it.
std::vector<FileName> database_files(const std::string& path) {
  std::vector<FileName> out{name_of(path)};
  for (const char* side : kSideFiles) out.push_back(name_of(path + side));
  return out;
}

// Whether the backup would write over, replace or remove a file of the
// source database: the destination or the temporary copy, or a file beside
// either, being the source itself (by another name or a link too) or its
// write-ahead log, shared-memory index or journal.
bool writes_over_source(const std::string& source, const std::string& destination, const std::string& temp) {
  // SQLite keeps the side files beside the file a link leads to.
  const std::vector<FileName> theirs = database_files(platform::canonical_path(source).value_or(source));
  std::vector<FileName> ours = database_files(destination);
  for (FileName& n : database_files(temp)) ours.push_back(std::move(n));
  for (const FileName& o : ours)
    for (const FileName& t : theirs)
      if (same_file(o, t)) return true;
  return false;
}

// Whether a connection other than the backup's has the database open (its
// file or its shared-memory index) in this process, or holds a lock on it
// in another. A replaced file would leave it reading and writing the old one
// while new readers join its side files to the new one.
bool database_in_use(const std::string& path) {
  return platform::file_in_use(path) || platform::file_in_use(path + "-shm");
}

// Whether every side file of the destination that exists can be removed:
// a regular file or a link (the link goes, not what it leads to) in a
// folder this process may change. Asked before anything is written, so
// that the removal after the rename does not fail once the copy has
// replaced the destination.
Result<void, std::string> side_files_removable(const std::string& destination) {
  for (const char* suffix : kSideFiles) {
    const std::string side = destination + suffix;
    const auto cannot = [&](const std::string& why) {
      return err("the destination's side file " + side + " cannot be removed: " + why);
    };
    struct stat st {};
    if (::lstat(side.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return cannot(platform::os_error_text(errno));
    }
    if (S_ISDIR(st.st_mode)) return cannot(platform::os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return cannot("not a regular file or link");
    const auto folder = platform::folder_part(side);
    const std::string at = folder && !folder->empty() ? *folder : ".";
    if (::faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return cannot(platform::os_error_text(errno));
    // In a sticky folder only the file's owner or the folder's removes it.
    struct stat dir {};
    if (::stat(at.c_str(), &dir) != 0) return cannot(platform::os_error_text(errno));
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && dir.st_uid != me)
      return cannot(platform::os_error_text(EPERM));
  }
  return Ok{};
}

// Keeps SQLite connections out of the file until the handle ends: they
// need a shared lock on the database file before they read anything, its
// side files included.
Result<platform::FileHandle, std::string> keep_readers_out(const std::string& path) {
  platform::FileHandle f(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (f.get() < 0) return err(platform::os_error_text(errno));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(f.get(), F_OFD_SETLK, &whole) != 0) return err(std::string(kInUse));
  return f;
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
  Connection from;
  BX_TRY(open_source(from, source));
  const std::string temp = backup_temp_path(destination);
  const auto serial = destination_mutex(temp);
  std::lock_guard<std::mutex> one_at_a_time(*serial);

  // Refused before anything is written: renaming the copy over the source
  // (or over its log) would leave its connections writing to a file that is
  // gone while readers take the copy for the database.
  if (writes_over_source(source, destination, temp))
    return err(std::string("the backup would write over the source database or one of its files"));
  BX_TRY(hold_source_moment(from, source));
  if (database_in_use(destination)) return err(std::string(kInUse));
  BX_TRY(side_files_removable(destination));
  // A journal left beside an earlier attempt's copy would be replayed into
  // the new one, so it goes with it.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((temp + suffix).c_str());
  if (auto folder = platform::folder_part(destination); folder && !folder->empty())
    BX_TRY(platform::create_folders(*folder));
  BX_TRY(run_backup(from, temp));
  // The copy is whole: writers need not wait for the checks.
  sqlite3_exec(from.db, "COMMIT", nullptr, nullptr, nullptr);
  auto pages = verified_pages(temp);
  if (!pages) return pages;

  // The destination's side files belong to the database being replaced: a
  // new reader would replay its log or journal into the copy. They go right
  // after the rename, while the copy keeps readers out, so that a failed
  // rename leaves the destination as it was and no reader sees the copy
  // with them. Asked again here: the copy took its time.
  auto held = keep_readers_out(temp);
  if (!held) return err(std::move(held).error());
  if (database_in_use(destination)) return err(std::string(kInUse));
  BX_TRY(side_files_removable(destination));
  if (std::rename(temp.c_str(), destination.c_str()) != 0) return err(platform::os_error_text(errno));
  for (const char* side : kSideFiles)
    if (::unlink((destination + side).c_str()) != 0 && errno != ENOENT) return err(platform::os_error_text(errno));
  return pages;
}

}  // namespace bx::napi
