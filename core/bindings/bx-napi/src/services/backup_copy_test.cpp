#include "services/backup_copy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "services/test_support.h"

namespace bx::napi {
namespace {

namespace fs = std::filesystem;

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& path) { sqlite3_open(path.c_str(), &db); }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::string text(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::string out = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    sqlite3_finalize(s);
    return out;
  }
};

// A store-like source in WAL mode, kept open for writing by its own
// connection, as the engine keeps it.
void fill(Db& db, int rows) {
  db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v)");
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
          ") INSERT INTO t SELECT i, printf('row %08d', i) FROM n");
}

TEST(BackupCopy, TempPath) {
  EXPECT_EQ(backup_temp_path("backup.db"), "backup.db.partial");
  EXPECT_EQ(backup_temp_path("dir/backup.sqlite"), "dir/backup.db.partial");
  EXPECT_EQ(backup_temp_path("/a.b/backup"), "/a.b/backup.db.partial");
  EXPECT_EQ(backup_temp_path(".hidden"), ".hidden.db.partial");
  EXPECT_EQ(backup_temp_path("x.tar.gz"), "x.tar.db.partial");
}

TEST(BackupCopy, CopiesALiveDatabaseIntoNewFolders) {
  TempDir dir;
  Db source(dir / "src.db");
  fill(source, 2000);
  const std::string dest = dir / "deep/er/backup.db";
  auto pages = copy_database_backup(dir / "src.db", dest);
  ASSERT_TRUE(pages) << pages.error();
  Db copy(dest);
  EXPECT_EQ(copy.text("SELECT count(*) FROM t"), "2000");
  EXPECT_EQ(std::to_string(*pages), copy.text("PRAGMA page_count"));
  EXPECT_FALSE(fs::exists(dir / "deep/er/backup.db.partial"));
}

TEST(BackupCopy, AMissingSourceCreatesNothing) {
  TempDir dir;
  const std::string src = dir / "none.db";
  auto r = copy_database_backup(src, dir / "out/b.db");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open " + src + ": unable to open database file");
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(src));
}

TEST(BackupCopy, LeftoversOfAnEarlierAttemptAreRemovedFirst) {
  TempDir dir;
  {
    Db source(dir / "src.db");
    fill(source, 10);
  }
  for (const char* side : {"b.db.partial", "b.db.partial-wal", "b.db.partial-shm", "b.db.partial-journal"})
    write_file(dir / side, "left over by a crash");
  ASSERT_TRUE(copy_database_backup(dir / "src.db", dir / "b.db"));
  EXPECT_EQ(Db(dir / "b.db").text("SELECT count(*) FROM t"), "10");
  for (const auto& e : fs::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
}

TEST(BackupCopy, ADamagedCopyNeverReplacesTheDestination) {
  TempDir dir;
  {
    Db source(dir / "src.db");
    source.exec("PRAGMA journal_mode=DELETE; PRAGMA page_size=1024");
    fill(source, 3000);
    source.exec("PRAGMA journal_mode=DELETE");
  }
  {
    // Scribble over a page in the middle of the file: the pages still copy,
    // but the check of the copy fails.
    std::fstream f(dir / "src.db", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1024 * 40 + 100);
    f << std::string(600, '\x7f');
  }
  write_file(dir / "b.db", "the previous backup");
  auto r = copy_database_backup(dir / "src.db", dir / "b.db");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("integrity_check: ", 0), 0u) << r.error();
  std::ifstream kept(dir / "b.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the previous backup");
  EXPECT_TRUE(fs::exists(dir / "b.db.partial"));
}

TEST(BackupCopy, BackupsToOneDestinationWaitForEachOther) {
  TempDir dir;
  Db source(dir / "src.db");
  fill(source, 20000);
  std::vector<std::thread> runs;
  std::vector<std::string> outcomes(4);
  for (size_t i = 0; i < outcomes.size(); ++i)
    runs.emplace_back([&, i] {
      auto r = copy_database_backup(dir / "src.db", dir / "b.db");
      outcomes[i] = r ? "ok" : r.error();
    });
  for (auto& t : runs) t.join();
  for (const auto& o : outcomes) EXPECT_EQ(o, "ok");
  EXPECT_EQ(Db(dir / "b.db").text("PRAGMA integrity_check"), "ok");
}

// A relative path beginning with "file:" is a file name, not a URI.
TEST(BackupCopy, PathsAreTakenLiterally) {
  TempDir dir;
  {
    Db source(dir / "src.db");
    fill(source, 5);
  }
  const auto back = fs::current_path();
  fs::current_path(dir.path);
  auto r = copy_database_backup("src.db", "file:b.db?mode=memory");
  fs::current_path(back);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Db(dir / "file:b.db?mode=memory").text("SELECT count(*) FROM t"), "5");
}

}  // namespace
}  // namespace bx::napi
