#include "host/open_core.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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

TEST(OpenCore, OlderFilesThatAreNotRegularFilesAreAbsent) {
  TempDir dir;
  const fs::path legacy = dir.path / "legacy";
  fs::create_directories(legacy / "tasks.json");
  ASSERT_EQ(mkfifo((legacy / "todo.json").c_str(), 0600), 0);
  write(legacy / "sync.json", "{}");
  OpenCfg cfg;
  cfg.path = (dir.path / "db.sqlite").string();
  cfg.legacy_dir = legacy.string();

  // A reader that waits on the FIFO is let go with an empty text, so that
  // waiting shows as a failure here rather than a hang.
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open((legacy / "todo.json").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto o = engine_options(cfg);
  done = true;
  writer.join();
  EXPECT_FALSE(o.legacy.todo) << "a FIFO";
  EXPECT_FALSE(o.legacy.tasks) << "a folder";
  EXPECT_EQ(o.legacy.sync, "{}");
}

// Another application's database whose tables the store cannot take: the
// open is refused and the file is left exactly as it was, in its own
// journal mode.
TEST(OpenCore, AnotherApplicationsDatabaseIsLeftAsItWas) {
  TempDir dir;
  const std::string path = (dir.path / "notes.sqlite").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE tasks (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO tasks VALUES (1, 'x')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::ifstream before_file(path, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_file)), {});

  OpenCfg cfg;
  cfg.path = path;
  auto opened = open_core(cfg);
  ASSERT_FALSE(opened) << "another application's tables";
  EXPECT_FALSE(fs::exists(path + "-wal"));
  std::ifstream after_file(path, std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(after_file)), {}) == before) << "the file changed";
}

}  // namespace
}  // namespace bx::napi
