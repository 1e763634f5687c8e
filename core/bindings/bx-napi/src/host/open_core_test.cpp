#include "host/open_core.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

bool retires(const std::string& reply) { return reply.find("retire_legacy_files") != std::string::npos; }

std::string query_text(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK)
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!out.empty()) out += '|';
        out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

struct LegacyFolder {
  TempDir dir;
  fs::path legacy = dir.path / "legacy";
  OpenCfg cfg;
  LegacyFolder() {
    fs::create_directories(legacy);
    write(legacy / "todo.json",
          R"({"version":4,"lists":[{"id":"l-1","title":"Errands"}],)"
          R"("tasks":[{"id":"t-1","list_id":"l-1","title":"Milk"},{"id":"t-2","list_id":"l-1","title":"Bread"}]})");
    cfg.path = (dir.path / "db.sqlite").string();
    cfg.legacy_dir = legacy.string();
  }
  std::string open_reply() {
    auto opened = open_core(cfg);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? opened->reply : std::string();
  }
  std::string tasks() const { return query_text(cfg.path, "SELECT id FROM tasks ORDER BY id"); }
};

TEST(OpenCore, OlderFilesAreReadUntilAStoreExists) {
  LegacyFolder f;
  write(f.legacy / "sync.json", "{}");
  write(f.legacy / "tasks.json", "\xff not utf-8");
  auto texts = engine_options(f.cfg).legacy();
  EXPECT_TRUE(texts.todo);
  EXPECT_FALSE(texts.tasks) << "not UTF-8";
  EXPECT_EQ(texts.sync, "{}");
  EXPECT_EQ(engine_options(f.cfg).blob_dir, (f.dir.path / "attachments").string());

  // A database file left by a first start that failed before its store was
  // written still counts as no store.
  sqlite3* db = nullptr;
  sqlite3_open(f.cfg.path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_TRUE(retires(f.open_reply()));
  EXPECT_EQ(f.tasks(), "t-1|t-2");
  EXPECT_FALSE(retires(f.open_reply())) << "a store exists now";
}

// What a first start killed while it writes the store leaves: a database
// file holding part of an uncommitted transaction, and the hot journal that
// undoes it. Only a connection that rolls the journal back sees that no
// store is there; the older files are then read again.
TEST(OpenCore, AFirstStartKilledWhileItWritesTheStoreIsReadAgainFromTheOlderFiles) {
  LegacyFolder f;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(f.cfg.path.c_str(), &db);
    // A tiny page cache spills the transaction's pages into the file.
    sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; CREATE TABLE sync_meta (id INTEGER PRIMARY KEY);"
                     "INSERT INTO sync_meta VALUES (1); CREATE TABLE filler (x);", nullptr, nullptr, nullptr);
    for (int i = 0; i < 200; ++i)
      sqlite3_exec(db, "INSERT INTO filler VALUES (randomblob(2000))", nullptr, nullptr, nullptr);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(f.cfg.path + "-journal"));
  ASSERT_GT(fs::file_size(f.cfg.path), 4096u) << "the transaction's pages are in the file";

  EXPECT_TRUE(retires(f.open_reply()));
  EXPECT_EQ(f.tasks(), "t-1|t-2");
  EXPECT_EQ(query_text(f.cfg.path, "SELECT count(*) FROM sqlite_master WHERE name = 'filler'"), "0");
  EXPECT_FALSE(retires(f.open_reply()));
  EXPECT_EQ(f.tasks(), "t-1|t-2");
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
  auto o = engine_options(cfg).legacy();
  done = true;
  writer.join();
  EXPECT_FALSE(o.todo) << "a FIFO";
  EXPECT_FALSE(o.tasks) << "a folder";
  EXPECT_EQ(o.sync, "{}");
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
