/*
 * Sends batches through apply_data_command and compares the rows, receipts, revisions and log
 * entries they leave. The fixture's batch() turns the outcome into text, "ok" or the error, and
 * keeps the applied command for later checks, while small SQL helpers read the stored side. Tests
 * that must name a task before it exists take its id from a second fresh store, so they rely on
 * ids being repeatable. The last test swaps the store's connection for one on a file, so that
 * another connection can block the commit.
 */
#include "domain/batch/batch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "domain/entry.h"
#include "domain/testing.h"
#include "store/test_support.h"

namespace bx::domain {
namespace {

using namespace testing;

struct Batches : ::testing::Test {
  TestStore s;
  // Holds the answer of the latest batch only if it succeeded: batch() empties it first, so a
  // failed call cannot leave an earlier answer to be read.
  std::optional<AppliedCommand> applied;

  // The default request id is the one receipt() looks up, so a test with a single batch need not
  // name it.
  std::string batch(std::vector<Command> commands, const std::string& request_id = "b") {
    auto r = apply_data_command(s.state, nullptr, s.clock, cmd::Batch{request_id, std::move(commands)}, request_id);
    applied.reset();
    if (!r) return TestStore::text_of(err(r.error()));
    applied = std::move(**r);
    return "ok";
  }
  // A missing receipt reads as empty text, which is how the failing batch shows that it stored
  // none.
  std::string receipt(const std::string& id = "b") {
    return s.query("SELECT result FROM request_receipts WHERE request_id = '" + id + "'");
  }
  std::string revisions() { return s.query("SELECT write_rev, local_rev FROM sync_meta"); }
  // The id the first task added to a fresh store gets.
  static std::string first_task_id() {
    // Works only for a task that is the first thing its test adds, while every fresh store hands
    // out the same ids in the same order.
    TestStore probe;
    // ASSERT_TRUE needs a function that returns void, so a failed probe ends the process instead.
    if (!probe.send(cmd::AddTask{.request_id = "p", .title = "Milk"})) abort();
    return *probe.last.created;
  }
};

TEST_F(Batches, AnEmptyBatchStillLeavesItsReceiptAndRevisions) {
  const std::string before = revisions();
  ASSERT_EQ(batch({}), "ok");
  EXPECT_EQ(receipt(), R"({"created":null})");
  EXPECT_NE(revisions(), before);
  EXPECT_TRUE(applied->changed.empty());
  EXPECT_FALSE(applied->created);
}

TEST_F(Batches, LaterCommandsSeeEarlierOnesAndTheLastCreatedIdWins) {
  // The edit below names the task in the same list that creates it, so the id has to be known
  // before the batch is built.
  const std::string task = first_task_id();
  ASSERT_EQ(batch({cmd::AddTask{.request_id = "i1", .title = "Milk"},
                   cmd::EditTask{"i2", task, TaskPatch{.title = "Oat milk"}}, cmd::AddList{"i3", "Shop"},
                   cmd::SetSetting{"i4", "add_to_top", true}, cmd::SetSetting{"i5", "add_to_top", false}}),
            "ok");
  EXPECT_EQ(s.query("SELECT title FROM tasks"), "Oat milk");
  // Both the task and the list were created here; the list came later, so its id is the one
  // answered and stored in the receipt.
  EXPECT_EQ(*applied->created, s.query("SELECT id FROM lists WHERE title = 'Shop'"));
  EXPECT_EQ(receipt(), R"({"created":")" + *applied->created + R"("})");
  // Keys are gathered once per command without removing duplicates, so setting one key twice lists
  // it twice.
  EXPECT_EQ(applied->setting_keys, (std::vector<std::string>{"add_to_top", "add_to_top"}));
  EXPECT_EQ(s.query("SELECT value FROM settings WHERE id = 'add_to_top'"), "false");
  // The task's row appears once per command that changed it; no inner receipt.
  EXPECT_EQ(std::count_if(applied->changes.begin(), applied->changes.end(),
                          [&](const store::RowChange& c) { return c.after && c.after->id == task; }),
            2);
  EXPECT_EQ(s.query("SELECT count(*) FROM request_receipts"), "1");
}

TEST_F(Batches, OneFailingCommandLeavesNothingOfTheBatch) {
  s.put({row(store::EntityKind::List, "L", {{"title", json::Value("Work")}, {"kind", json::Value("user")}})});
  const std::string before = revisions();
  // The blank name fails the second of three commands, when the first has already written its
  // task: a count of 0 therefore shows a rollback.
  EXPECT_EQ(batch({cmd::AddTask{.request_id = "i1", .title = "Milk"}, cmd::RenameList{"i2", "L", "  "},
                   cmd::AddTask{.request_id = "i3", .title = "Never"}}),
            "invalid: A list needs a name.");
  EXPECT_EQ(s.query("SELECT count(*) FROM tasks"), "0");
  EXPECT_EQ(receipt(), "");
  EXPECT_EQ(revisions(), before);
  // Autocommit is on only when no transaction or savepoint is open.
  EXPECT_TRUE(s.state.conn.in_autocommit());
  // The same request id runs anew once fixed.
  EXPECT_EQ(batch({cmd::AddTask{.request_id = "i1", .title = "Milk"}}), "ok");
  EXPECT_EQ(s.query("SELECT count(*) FROM tasks"), "1");
}

TEST_F(Batches, OnlyDataCommandsAreAcceptedAndNothingRunsOtherwise) {
  // A valid add stands first in each list, so a task count of 0 shows that the refused command
  // keeps its neighbours from taking effect too.
  const std::vector<Command> refused[] = {
      {cmd::AddTask{.request_id = "i1", .title = "Milk"}, cmd::Batch{"inner", {}}},
      {cmd::AddTask{.request_id = "i1", .title = "Milk"}, cmd::AddAttachment{"i2", "t", "f", "text/plain", "/tmp/f"}},
      {cmd::AddTask{.request_id = "i1", .title = "Milk"}, cmd::SyncNow{}},
  };
  for (const std::vector<Command>& commands : refused) {
    EXPECT_EQ(batch(commands), "invalid: batch only accepts data commands");
    EXPECT_EQ(s.query("SELECT count(*) FROM tasks"), "0");
  }
  // Every data command but the batch itself (core/tests/golden/commands.txt
  // pins which those are).
  for (size_t k = 0; k < kCommandCount; ++k) {
    const CommandKind kind = CommandKind(k);
    EXPECT_EQ(batch_accepts(kind), command_owner(kind) == Owner::Domain && kind != CommandKind::Batch)
        << command_tag(kind);
  }
}

TEST_F(Batches, AsLoggedAsTheSameCommandsSentOneByOne) {
  const std::string task = first_task_id();
  const std::vector<Command> commands = {cmd::AddTask{.request_id = "i1", .title = "Milk"},
                                         cmd::EditTask{"i2", task, TaskPatch{.note = "2 l"}},
                                         cmd::DeleteTask{"i3", task}};
  // Delete events are compared by presence alone, but entity_id is compared as it stands, so both
  // stores must give the task the same id.
  const std::string log = "SELECT entity, entity_id, kind, fields, delete_event IS NOT NULL, hold_until FROM oplog "
                          "ORDER BY seq";
  TestStore one_by_one;
  one_by_one.set_account("synced");
  // Each command gets its own request id, r0 to r2, so that none is taken for a repeat of the one
  // before.
  for (size_t i = 0; i < commands.size(); ++i) ASSERT_TRUE(one_by_one.send(commands[i], "r" + std::to_string(i)));

  s.set_account("synced");
  ASSERT_EQ(batch(commands), "ok");
  EXPECT_EQ(s.query(log), one_by_one.query(log));
  EXPECT_EQ(s.query("SELECT hold_until FROM oplog WHERE delete_event IS NOT NULL"), std::to_string(kNow + 10000));
}

TEST_F(Batches, ACommitThatCannotFinishLeavesNoTransactionOpen) {
  store::testing::TempDir dir;
  const std::string path = (dir.path() / "db.sqlite").string();
  // Two connections must see the same database, hence a real file in place of the fixture's own
  // store.
  auto conn = store::open_connection(path);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      store::run_in_transaction(*conn, store::testing::new_store_statements("00000000-0000-7000-8000-000000000000")));
  s.state.conn = std::move(*conn);
  // With a timeout of 0 SQLite reports the lock at once instead of waiting for the reader.
  sqlite3_busy_timeout(s.state.conn.raw(), 0);

  // A reader holds the file, so the batch's commit is refused as busy.
  auto reader = store::open_connection(path);
  ASSERT_TRUE(reader);
  // A plain BEGIN takes no lock; the first row read below does, and the open transaction then
  // keeps it.
  ASSERT_TRUE(reader->execute({"BEGIN", {}}));
  auto q = reader->query("SELECT count(*) FROM tasks");
  ASSERT_TRUE(q && q->next());
  EXPECT_EQ(batch({cmd::AddTask{.request_id = "i1", .title = "Milk"}}), "store: database is locked");
  EXPECT_TRUE(s.state.conn.in_autocommit());
  // Assigning an error destroys the query: a read still under way would hold its lock beyond the
  // COMMIT.
  q = decltype(q)(err(store::StoreError{}));
  ASSERT_TRUE(reader->execute({"COMMIT", {}}));

  // The next command commits for real.
  ASSERT_TRUE(s.send(cmd::AddTask{.request_id = "i2", .title = "Bread"}));
  EXPECT_EQ(s.query("SELECT title FROM tasks"), "Bread");
  // Reading through the other connection proves that the row reached the file, and the absence of
  // "Milk" that the refused batch left nothing behind.
  EXPECT_EQ(store::testing::rows_text(*reader, "SELECT title FROM tasks", "~"), "Bread");
}

}  // namespace
}  // namespace bx::domain
