#include "host/open_core.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

namespace bx::napi {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = "/tmp/bx-host-XXXXXX";
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(OpenCore, OlderFilesAreReadUntilAStoreExists) {
  TempDir dir;
  const fs::path legacy = dir.path / "legacy";
  fs::create_directories(legacy);
  write(legacy / "sync.json", "{}");
  write(legacy / "todo.json", "\xff not utf-8");
  OpenCfg cfg;
  cfg.path = (dir.path / "db.sqlite").string();
  cfg.legacy_dir = legacy.string();

  auto missing = engine_options(cfg);
  EXPECT_FALSE(missing.legacy.todo) << "not UTF-8";
  EXPECT_FALSE(missing.legacy.tasks);
  EXPECT_EQ(missing.legacy.sync, "{}");
  EXPECT_EQ(missing.blob_dir, (dir.path / "attachments").string());

  // A database file left by a first start that failed before its store was
  // written still counts as no store.
  sqlite3* db = nullptr;
  sqlite3_open(cfg.path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(engine_options(cfg).legacy.sync, "{}");

  auto opened = open_core(cfg);
  ASSERT_TRUE(opened) << opened.error();
  opened->engine.reset();
  EXPECT_FALSE(engine_options(cfg).legacy.sync) << "a store exists now";
}

}  // namespace
}  // namespace bx::napi
