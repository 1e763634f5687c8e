#include "host/open_core.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include "base/error.h"
#include "json/text.h"
#include "json/writer.h"
#include "platform/files.h"

namespace bx::napi {

namespace {

// The whole file as UTF-8 text; absent when it is missing, unreadable, not a
// regular file or not UTF-8. Read without waiting on it (platform/files.h),
// so that a FIFO or device of that name never stalls the engine thread. No
// bound: the older data files hold the user's whole data, however large.
std::optional<std::string> read_optional_text(const std::filesystem::path& p) {
  auto text = platform::read_regular_file(p.string(), std::numeric_limits<size_t>::max());
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Whether the file at `path` is a database that holds a store (its sync
// metadata row), checked without writing. A file left by a first start that
// failed before the store was written counts as no store, so that the older
// data files are read again instead of being skipped and retired.
bool holds_store(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sync_meta WHERE id = 1", -1, &stmt, nullptr) == SQLITE_OK)
      found = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    // A store that cannot be read here (locked, damaged) is still a store:
    // opening will report it rather than write over it.
    if (!found && !stmt) found = sqlite3_errcode(db) != SQLITE_ERROR;
  }
  sqlite3_close(db);
  return found;
}

}  // namespace


engine::EngineOptions engine_options(const OpenCfg& cfg) {
  engine::EngineOptions o;
  o.db_path = cfg.path;
  if (auto folder = platform::folder_part(cfg.path))
    o.blob_dir = folder->empty() ? std::string("attachments") : (std::filesystem::path(*folder) / "attachments").string();
  o.tz = cfg.tz;
  o.now_ms = cfg.now;
  o.utc_offset_min = cfg.utc_offset_min;
  if (cfg.legacy_dir && !holds_store(cfg.path)) {
    const std::filesystem::path dir(*cfg.legacy_dir);
    o.legacy.todo = read_optional_text(dir / "todo.json");
    o.legacy.tasks = read_optional_text(dir / "tasks.json");
    o.legacy.sync = read_optional_text(dir / "sync.json");
  }
  return o;
}

Result<OpenCoreResult, std::string> open_core(OpenCfg cfg) {
  if (auto folder = platform::folder_part(cfg.path); folder && !folder->empty()) {
    if (auto made = platform::create_folders(*folder); !made) return err("create " + *folder + ": " + made.error());
  }
  auto opened = engine::open_engine(engine_options(cfg));
  if (!opened) return err(json::debug_text(opened.error()));

  json::Writer w(256);
  w.begin_object();
  w.key("sqlite_version");
  w.string(sqlite3_libversion());
  w.key("outcome");
  write_outcome(w, opened->outcome);
  w.end_object();
  return OpenCoreResult{std::move(opened->engine), w.take()};
}

}  // namespace bx::napi
