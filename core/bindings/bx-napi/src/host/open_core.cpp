#include "host/open_core.h"

#include <sqlite3.h>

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

}  // namespace


engine::EngineOptions engine_options(const OpenCfg& cfg) {
  engine::EngineOptions o;
  o.db_path = cfg.path;
  if (auto folder = platform::folder_part(cfg.path))
    o.blob_dir = folder->empty() ? std::string("attachments") : (std::filesystem::path(*folder) / "attachments").string();
  o.tz = cfg.tz;
  o.now_ms = cfg.now;
  o.utc_offset_min = cfg.utc_offset_min;
  // Whether a store exists is the engine's to decide, on its read-write
  // connection: a read-only look cannot roll back the hot journal that a
  // first start killed mid-import leaves, and would take the half-written
  // file for a store.
  if (cfg.legacy_dir) {
    o.legacy = [dir = std::filesystem::path(*cfg.legacy_dir)] {
      engine::LegacyTexts texts;
      texts.todo = read_optional_text(dir / "todo.json");
      texts.tasks = read_optional_text(dir / "tasks.json");
      texts.sync = read_optional_text(dir / "sync.json");
      return texts;
    };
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
