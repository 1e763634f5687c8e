#include "services/backup_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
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

// The engine keeps its store open while the copy is made: a destination
// that is the store, by any name, or a file beside it would leave the
// engine writing to a file that is gone, or put a copy where its log is.
TEST(BackupCopy, TheSourceAndTheFilesBesideItAreNeverWrittenOver) {
  TempDir dir;
  Db store(dir / "store.db");
  fill(store, 300);
  Db partial(dir / "p.db.partial");  // a source named as a copy's temporary file
  fill(partial, 10);
  fs::create_hard_link(dir / "store.db", dir / "hard.db");
  fs::create_symlink(dir / "store.db", dir / "soft.db");
  fs::create_directory(dir / "sub");
  const std::string s = dir / "store.db";
  const struct {
    std::string source, destination;
  } cases[] = {
      {s, s},
      {s, dir / "sub/../store.db"},
      {s, dir / "hard.db"},
      {s, dir / "soft.db"},
      {dir / "soft.db", s},
      {s, s + "-wal"},
      {s, s + "-shm"},
      {s, s + "-journal"},
      {dir / "p.db.partial", dir / "p.db"},
  };
  for (const auto& c : cases) {
    auto r = copy_database_backup(c.source, c.destination);
    EXPECT_EQ(r ? "copied" : r.error(), "the backup would write over the source database or one of its files")
        << c.source << " -> " << c.destination;
  }
  EXPECT_FALSE(fs::exists(dir / "p.db"));
  // The store goes on as before, and so does a new reader of it.
  store.exec("WITH RECURSIVE n(i) AS (SELECT 301 UNION ALL SELECT i + 1 FROM n WHERE i < 3300) "
             "INSERT INTO t SELECT i, printf('row %08d', i) FROM n");
  store.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  Db reader(s);
  EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "3300");
  EXPECT_EQ(Db(dir / "p.db.partial").text("SELECT count(*) FROM t"), "10");
}

// A child process that keeps a database open in WAL mode, as another
// application's connection would, until `release`.
struct OtherProcess {
  pid_t pid = -1;
  int hold = -1;
  explicit OtherProcess(const std::string& path) {
    int ready[2], wait[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(wait), 0);
    pid = fork();
    if (pid == 0) {
      close(wait[1]);
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      (void)!write(ready[1], "r", 1);
      char c;
      (void)!read(wait[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(wait[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    hold = wait[1];
  }
  void release() {
    close(hold);
    waitpid(pid, nullptr, 0);
  }
};

// Replacing a database another connection has open leaves that connection
// on the old file and its log beside the new one: refused, untouched.
TEST(BackupCopy, ADestinationAnotherConnectionHoldsIsLeftAlone) {
  TempDir dir;
  {
    Db source(dir / "src.db");
    fill(source, 50);
  }
  const auto refused = [&](const std::string& dest) {
    auto r = copy_database_backup(dir / "src.db", dest);
    return r ? std::string("copied") : r.error();
  };
  const std::string in_use = "the destination is in use by another connection";
  {
    Db here(dir / "here.db");  // a connection of this process
    fill(here, 3);
    EXPECT_EQ(refused(dir / "here.db"), in_use);
    EXPECT_EQ(here.text("SELECT count(*) FROM t"), "3");
  }
  {
    Db there(dir / "there.db");
    fill(there, 4);
  }
  OtherProcess other(dir / "there.db");
  EXPECT_EQ(refused(dir / "there.db"), in_use);
  other.release();
  EXPECT_EQ(Db(dir / "there.db").text("SELECT count(*) FROM t"), "4");
  EXPECT_EQ(refused(dir / "there.db"), "copied");
  EXPECT_EQ(Db(dir / "there.db").text("SELECT count(*) FROM t"), "50");
}

// What a connection that ended without tidying up leaves beside the
// destination belongs to the replaced file; a new reader must see the copy
// alone.
TEST(BackupCopy, StaleSideFilesOfTheDestinationGoWithIt) {
  TempDir dir;
  {
    Db source(dir / "src.db");
    fill(source, 2000);
  }
  // A log of committed pages never moved into the file.
  {
    Db old(dir / "wal.db");
    fill(old, 500);
    sqlite3_db_config(old.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    old.exec("UPDATE t SET v = 'stale ' || id");
  }
  ASSERT_TRUE(fs::exists(dir / "wal.db-wal"));
  // The journal of a writer that died in the middle of its transaction.
  {
    Db old(dir / "journal.db");
    old.exec("PRAGMA journal_mode=DELETE; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v)");
    old.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
             "INSERT INTO t SELECT i, printf('old %08d', i) FROM n");
  }
  const pid_t writer = fork();
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "journal.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN; UPDATE t SET v = 'half ' || id", nullptr, nullptr, nullptr);
    sqlite3_db_cacheflush(db);  // changed pages in the file, originals in the journal
    _exit(0);
  }
  waitpid(writer, nullptr, 0);
  ASSERT_TRUE(fs::exists(dir / "journal.db-journal"));

  for (const char* dest : {"wal.db", "journal.db"}) {
    auto r = copy_database_backup(dir / "src.db", dir / dest);
    ASSERT_TRUE(r) << r.error();
    Db reader(dir / dest);
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok") << dest;
    EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "2000") << dest;
    EXPECT_EQ(reader.text("SELECT v FROM t WHERE id = 7"), "row 00000007") << dest;
  }
}

// A side file that could not be removed after the rename would leave the
// destination replaced and the backup failed: refused before anything is
// written. A link goes, not what it leads to.
TEST(BackupCopy, ASideFileThatCannotBeRemovedIsRefusedFirst) {
  TempDir dir;
  {
    Db source(dir / "src.db");
    fill(source, 20);
  }
  fs::create_directory(dir / "out");
  const std::string dest = dir / "out/b.db";
  struct Case {
    std::string side;
    std::function<void(const std::string&)> make;
    std::string why;
  };
  std::vector<Case> cases = {
      {"-wal", [](const std::string& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
      {"-journal", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file or link"},
  };
  if (geteuid() != 0)  // the superuser removes files from any folder
    cases.push_back({"-shm", [&](const std::string& p) {
                       write_file(p, "");
                       fs::permissions(dir / "out", fs::perms::owner_write, fs::perm_options::remove);
                     },
                     "Permission denied (os error 13)"});
  for (const Case& c : cases) {
    write_file(dest, "the previous backup");
    c.make(dest + c.side);
    auto r = copy_database_backup(dir / "src.db", dest);
    fs::permissions(dir / "out", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r ? "copied" : r.error(), "the destination's side file " + dest + c.side + " cannot be removed: " + c.why);
    std::ifstream kept(dest);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the previous backup") << c.side;
    EXPECT_FALSE(fs::exists(dir / "out/b.db.partial")) << c.side;
    fs::remove_all(dest + c.side);
  }
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dest + "-wal");
  auto r = copy_database_backup(dir / "src.db", dest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::is_symlink(dest + "-wal"));
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere"));
  EXPECT_EQ(Db(dest).text("SELECT count(*) FROM t"), "20");
}

// A writer that commits every millisecond while the copy is made: the copy
// finishes while it goes on and holds one moment of the source. Each commit
// moves one unit between two rows and counts itself, so a copy that mixed
// pages of two moments would show another total.
TEST(BackupCopy, ABusyWriterNeitherHoldsTheCopyBackNorTearsIt) {
  for (const char* mode : {"WAL", "DELETE"}) {
    TempDir dir;
    const std::string src = dir / "src.db";
    {
      Db source(src);
      fill(source, 200000);
      source.exec(std::string("PRAGMA journal_mode=") + mode);
      source.exec("CREATE TABLE acct (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO acct VALUES (1, 1000), (2, 0);"
                  "CREATE TABLE commits (n INTEGER); INSERT INTO commits VALUES (0)");
    }
    std::atomic<bool> done{false}, gave_up{false};
    std::atomic<int> commits{0}, failed{0};
    std::thread writer([&] {
      Db w(src);
      sqlite3_busy_timeout(w.db, 30000);
      // Long enough for any sound copy; an endless one shows as the writer
      // stopping first.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done && std::chrono::steady_clock::now() < give_up) {
        const int rc = sqlite3_exec(w.db,
                                    "BEGIN IMMEDIATE; UPDATE acct SET v = v - 1 WHERE id = 1; "
                                    "UPDATE acct SET v = v + 1 WHERE id = 2; UPDATE commits SET n = n + 1; COMMIT",
                                    nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) ++commits;
        else ++failed, sqlite3_exec(w.db, "ROLLBACK", nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      gave_up = !done;
    });
    while (commits < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int before = commits;
    auto pages = copy_database_backup(src, dir / "b.db");
    done = true;
    writer.join();
    ASSERT_TRUE(pages) << mode << ": " << pages.error();
    EXPECT_FALSE(gave_up) << mode << ": the copy finished only after the writer stopped";
    EXPECT_EQ(failed, 0) << mode;
    Db copy(dir / "b.db");
    EXPECT_EQ(copy.text("PRAGMA integrity_check"), "ok") << mode;
    EXPECT_EQ(copy.text("SELECT sum(v) FROM acct"), "1000") << mode;
    const int seen = std::stoi(copy.text("SELECT n FROM commits"));
    EXPECT_GE(seen, before) << mode;
    EXPECT_EQ(copy.text("SELECT v FROM acct WHERE id = 2"), std::to_string(seen)) << mode;
    EXPECT_EQ(copy.text("SELECT count(*) FROM t"), "200000") << mode;
  }
}

// Only a regular file that reads as a database is copied; anything else is
// refused before the destination is touched, and nothing waits on it.
TEST(BackupCopy, ASourceThatIsNoDatabaseLeavesTheDestinationAlone) {
  TempDir dir;
  write_file(dir / "empty.db", "");
  write_file(dir / "text.db", std::string(8192, 'x'));
  ASSERT_EQ(mkfifo((dir / "fifo.db").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.db");
  const struct {
    std::string source, why;
  } cases[] = {
      {dir / "empty.db", "file is not a database"},
      {dir / "text.db", "file is not a database"},
      {"/dev/zero", "not a regular file"},
      {dir / "fifo.db", "not a regular file"},
      {dir / "folder.db", "not a regular file"},
  };
  for (const auto& c : cases) {
    write_file(dir / "b.db", "the previous backup");
    std::future<std::string> run = std::async(std::launch::async, [&] {
      auto r = copy_database_backup(c.source, dir / "b.db");
      return r ? std::string("copied") : r.error();
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let the stuck open go, so that the test ends.
      const int unblock = ::open(c.source.c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << c.source << ": the copy waits on its source";
      run.wait();
      ::close(unblock);
      continue;
    }
    EXPECT_EQ(run.get(), "open " + c.source + ": " + c.why);
    std::ifstream kept(dir / "b.db");
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(kept), {}) == "the previous backup") << c.source;
    EXPECT_FALSE(fs::exists(dir / "b.db.partial")) << c.source;
  }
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
