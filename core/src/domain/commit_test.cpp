/*
 * Commits handler results and hand-made outcomes in a fresh TestStore, then reads the tables back
 * as text. A test usually sets the account state first, since that decides whether operations are
 * logged and replaced values held; run() then commits what a lambda puts in the outcome, while
 * send() takes a whole command. Query results join columns with "," and rows with "|", and show
 * NULL as "~". The OpWindow test leaves commits aside and compares the recorder's output for two
 * readings of the same log.
 */
#include "domain/commit.h"

#include <gtest/gtest.h>

#include "domain/labels/labels.h"
#include "domain/op_window.h"
#include "domain/rows.h"
#include "domain/tasks/tasks.h"
#include "domain/testing.h"
#include "store/op_test_support.h"
#include "store/oplog.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;
using store::OpKind;
using store::testing::change;
using store::testing::held_op;
using store::testing::op;

// Only fills the outcome; the run() around it does the commit. Without a list the command names
// none, and the handler chooses where the task goes.
Status add(DomainCtx& ctx, DomainOutcome& o, const char* title, std::optional<std::string> list = std::nullopt) {
  cmd::AddTask c;
  c.title = title;
  c.list_id = std::move(list);
  return handle(ctx, c, o);
}

TEST(Commit, AHandledCommandWithoutChangesStillStoresItsReceiptAndMovesTheRevisions) {
  TestStore s;
  ASSERT_TRUE(s.run([](DomainCtx&, DomainOutcome&) -> Status { return Ok{}; }, "req-1"));
  // Subtracting the clock's time leaves the receipt's lifetime: 86400000 ms, one day.
  EXPECT_EQ(s.query("SELECT request_id, result, expires_at - " + std::to_string(kNow) + " FROM request_receipts"),
            "req-1,{\"created\":null},86400000");
  EXPECT_EQ(s.query("SELECT local_rev, write_rev FROM sync_meta"), "1,1");

  ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) { return add(ctx, o, "Milk"); }, "req-2"));
  DomainCtx ctx(s.state, s.clock);
  EXPECT_EQ(lookup_request_receipt(s.state, "req-2", kNow)->value().created, s.last.created);
  // The end is exclusive: at exactly kNow + 86400000 the receipt no longer answers.
  EXPECT_FALSE(lookup_request_receipt(s.state, "req-2", kNow + 86400000)->has_value());  // expired
  EXPECT_FALSE(lookup_request_receipt(s.state, "other", kNow)->has_value());
  // A later commit deletes the receipts that ran out.
  s.set_now(kNow + 86400000, "2026-06-11");
  ASSERT_TRUE(s.run([](DomainCtx&, DomainOutcome&) -> Status { return Ok{}; }, "req-3"));
  EXPECT_EQ(s.query("SELECT request_id FROM request_receipts"), "req-3");
}

TEST(Commit, TheOperationLogIsWrittenFromUploadingOn) {
  for (auto [state, logged] : {std::pair{"anonymous", false}, {"confirm", false}, {"uploading", true},
                               {"bootstrapping", true}, {"synced", true}, {"reauth_required", true}}) {
    TestStore s;
    s.set_account(state);
    ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) { return add(ctx, o, "Milk"); }));
    EXPECT_EQ(s.query("SELECT count(*) FROM tasks"), "1") << state;
    // group_concat over no rows is NULL, so an empty log reads as "~" rather than as empty text.
    EXPECT_EQ(s.query("SELECT group_concat(entity || ':' || kind) FROM oplog"), logged ? "task:create" : "~")
        << state;
    // Stamps are drawn only when operations are recorded, so without logging the revision bump
    // stores an empty hlc_last.
    EXPECT_EQ(s.query("SELECT hlc_last != '' FROM sync_meta"), logged ? "1" : "0") << state;
  }
}

// Until the first download brings their versions, the rows the upload sent
// have none here: a change of one keeps the value each field had before it
// (the first such value), for that download to base the operation on. A
// row made here since, and any row once synced, keeps nothing.
TEST(Commit, AChangeOfAnUploadedRowHoldsWhatItReplacedUntilTheFirstDownloadEnds) {
  const auto edit = [](const char* id, const char* title) {
    return [=](DomainCtx& ctx, DomainOutcome& o) {
      cmd::EditTask c;
      c.task_id = id;
      c.patch.title = title;
      return handle(ctx, c, o);
    };
  };
  // The two reauth_required cases differ only in last_sync_at: NULL means that no sync has
  // finished, so values are held, while 1 means that one has.
  struct Case {
    const char* state;
    const char* last_sync_at;
    bool held;
  } cases[] = {{"bootstrapping", "NULL", true},
               {"reauth_required", "NULL", true},
               {"reauth_required", "1", false},
               {"synced", "NULL", false},
               {"uploading", "NULL", false}};
  for (const Case& c : cases) {
    TestStore s;
    // Keyed, so that the add places its task without moving them.
    s.put({row(EntityKind::Task, "up",
               {{"list_id", json::Value(kInbox)}, {"title", json::Value("Milk")}, {"position", json::Value("a1")}}),
           row(EntityKind::Task, "gone",
               {{"list_id", json::Value(kInbox)}, {"title", json::Value("Eggs")}, {"position", json::Value("a2")}})});
    s.set_account(c.state);
    s.exec(std::string("UPDATE sync_meta SET last_sync_at = ") + c.last_sync_at);
    ASSERT_TRUE(s.run(edit("up", "Oat milk")));
    // The second edit replaces "Oat milk", yet "Milk" must stay the held value, because it is the
    // one the field had before the first edit.
    ASSERT_TRUE(s.run(edit("up", "Soy milk")));
    // The delete replaces an empty deleted_at, so the held value expected for this row is null.
    ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) -> Status {
      BX_TRY(handle(ctx, cmd::DeleteTask{"r", "gone"}, o));
      return record_undo(ctx, o, "task", "gone");
    }));
    // This row is made after the account state is set, so its Create is in the log; uploaded_row
    // finds it there and the later edit holds nothing.
    ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) { return add(ctx, o, "Bread"); }));
    const std::string made = *s.last.created;
    ASSERT_TRUE(s.run(edit(made.c_str(), "Rye bread")));
    const std::string at = std::string(c.state) + " " + c.last_sync_at;
    // The marker sits in the row's extras under a name with a tilde, hence the quoted key in the
    // JSON path. Version 0 and an empty hlc go with a value that never had a version here.
    EXPECT_EQ(s.query(R"(SELECT id, json_extract(extra, '$."~held"') FROM tasks WHERE id IN ('up', 'gone') ORDER BY id)"),
              c.held ? R"(gone,{"deleted_at":{"v":null,"ver":0,"hlc":""}}|up,{"title":{"v":"Milk","ver":0,"hlc":""}})"
                     : "gone,~|up,~")
        << at;
    EXPECT_EQ(s.query("SELECT extra FROM tasks WHERE id = '" + made + "'"), "{}") << at;
  }

  // A label's color went up as "default", whatever it was here.
  TestStore s;
  s.put({row(EntityKind::Label, "l", {{"name", json::Value("home")}, {"color", json::Value("red")}})});
  s.set_account("bootstrapping");
  ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) {
    cmd::EditLabel c;
    c.label_id = "l";
    c.color = "blue";
    return handle(ctx, c, o);
  }));
  EXPECT_EQ(s.query(R"(SELECT json_extract(extra, '$."~held"') FROM labels)"), R"({"color":{"v":"default","ver":0,"hlc":""}})");
}

TEST(Commit, ChangesInASharedListCarryItsAccessEpoch) {
  TestStore s;
  s.set_account("synced");
  s.put({row(EntityKind::List, "shared", {{"title", json::Value("S")}, {"kind", json::Value("user")}})});
  s.share("shared", "editor");
  ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) { return add(ctx, o, "Milk", "shared"); }));
  // Streams exist by now, so this add also goes through the epoch lookup; its list is not the
  // shared one, and its entry must come out without an epoch.
  ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) { return add(ctx, o, "Bread"); }));
  EXPECT_EQ(s.query("SELECT entity, ifnull(access_epoch, '-') FROM oplog ORDER BY seq"), "task,e1|task,-");
}

// A field a command sets must be one its kind syncs: a misspelt name would
// be stored in the extras and sent to the server. Fields that came from the
// server stay in the extras through an edit.
TEST(Commit, AFieldItsKindDoesNotSyncIsRefusedAndTheServersOwnAreKept) {
  TestStore s;
  s.set_account("synced");
  // Written with plain SQL because the commit under test would refuse an unknown name set as a
  // field; here it has to be in the extras from the start.
  s.exec(R"(INSERT INTO tasks (id, list_id, title, position, extra) VALUES ('t', 'inbox-1', 'Milk', 'a1', '{"from_server":1}'))");
  // Builds a handler that sets one field by name on a loaded row, so that nothing but the commit's
  // own check stands between the name and the store.
  const auto set_field = [](const char* kind, const char* id, const char* name) {
    return [=](DomainCtx& ctx, DomainOutcome& o) -> Status {
      BX_LET(const Row before, load_row_by_id(ctx, kind == std::string("task") ? EntityKind::Task : EntityKind::List, id));
      Row after = before;
      after.fields.set(name, json::Value("x"));
      record_change(o.changes, before, std::move(after));
      return Ok{};
    };
  };
  // Being known is judged per kind: start_date is refused on a list, and a marker such as "~held"
  // is refused although rows do carry it in their extras.
  const struct {
    const char* kind;
    const char* id;
    const char* name;
  } refused[] = {
      {"task", "t", "asignee_user_id"},  // misspelt
      {"task", "t", "created_at"},       // a local column
      {"task", "t", "theme"},            // another kind's column-less field
      {"task", "t", "~held"},            // a marker
      {"list", "inbox-1", "start_date"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(TestStore::text_of(s.run(set_field(c.kind, c.id, c.name))),
              std::string("store: unknown field ") + c.kind + "." + c.name);
  // The refusals come while statements are still being built, so neither the row nor the log has
  // changed.
  EXPECT_EQ(s.query("SELECT title, extra FROM tasks"), R"(Milk,{"from_server":1})");
  EXPECT_EQ(s.query("SELECT count(*) FROM oplog"), "0");

  ASSERT_TRUE(s.run(set_field("task", "t", "series_id")));  // column-less, declared
  cmd::EditTask edit;
  edit.task_id = "t";
  edit.patch.title = "Oat milk";
  ASSERT_TRUE(s.send(edit));
  EXPECT_EQ(s.query("SELECT title, extra FROM tasks"), R"(Oat milk,{"from_server":1,"series_id":"x"})");
  // Two commits leave a single entry: the title joins the waiting Set that the series_id change
  // had logged.
  EXPECT_EQ(s.query("SELECT fields FROM oplog"), R"({"series_id":"x","title":"Oat milk"})");
}

// The recorder sees only the window of the log a commit reads; it must
// record exactly as it does over the whole log.
TEST(OpWindow, RecordsAsTheWholeLogDoes) {
  TestStore s;
  // Mixes what the recorder has to tell apart: waiting, held, in-flight and dead entries, several
  // of them about the same ids. The entry for "other" matters to one case only, which gives the
  // window something to leave out.
  std::vector<store::Op> log = {
      op("o1", OpKind::Create, "task", "t1", {{"title", json::Value("a")}}),
      op("o2", OpKind::Set, "task", "t2", {{"title", json::Value("b")}}),
      held_op("o3", OpKind::Create, "list", "held-list", {{"title", json::Value("H")}}),
      held_op("o4", OpKind::Create, "task", "t4", {{"list_id", json::Value("held-list")}}),
      op("o5", OpKind::Add, "task_label", "tl", {{"task_id", json::Value("t1")}}),
      op("o6", OpKind::Set, "task", "other", {{"title", json::Value("c")}}),
      op("o7", OpKind::Set, "task", "t2", {{"note", json::Value("n")}}, store::OpState::Inflight),
      op("o8", OpKind::Create, "home", "held-list", {{"kind", json::Value("list")}}, store::OpState::Dead),
  };
  // Index 7 is o8, the dead entry; its error text is set here because op() is not given one.
  log[7].error = "held";
  std::vector<store::Statement> inserts;
  for (const store::Op& o : log) inserts.push_back(store::insert_op(o));
  ASSERT_TRUE(store::commit_statements(s.state.conn, std::move(inserts)));

  // The cases change a row whose Create still waits, delete a task along with its label link, edit
  // t2 with one Set waiting and another in flight, create a task and its step under a held list,
  // delete that list, and touch two unrelated tasks at once.
  const std::vector<std::vector<store::OpChange>> cases = {
      {change(OpKind::Set, "task", "t1", {{"title", json::Value("x")}})},
      {change(OpKind::Delete, "task", "t1"), change(OpKind::Remove, "task_label", "tl")},
      {change(OpKind::Set, "task", "t2", {{"title", json::Value("y")}})},
      {change(OpKind::Create, "task", "new", {{"list_id", json::Value("held-list")}}),
       change(OpKind::Create, "step", "s", {{"task_id", json::Value("new")}})},
      {change(OpKind::Delete, "list", "held-list")},
      {change(OpKind::Delete, "task", "t4"), change(OpKind::Set, "task", "other", {{"note", json::Value("m")}})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Read anew for each case, since the recorder takes the entries by mutable reference and could
    // carry one case's changes into the next.
    auto whole = store::read_ops_without_delete_event(s.state.conn);
    auto window = read_op_window(s.state.conn, cases[i]);
    ASSERT_TRUE(whole && window);
    // Two separate id sources starting alike, so that the statements of both runs can be equal
    // down to the new ids.
    store::testing::FakeIds ids_a, ids_b;
    const auto from_whole = store::record_change_ops(*whole, cases[i], ids_a, nullptr);
    const auto from_window = store::record_change_ops(*window, cases[i], ids_b, nullptr);
    EXPECT_EQ(from_whole, from_window) << "case " << i;
    // A window as large as the log would make the comparison above prove nothing.
    EXPECT_LT(window->size(), whole->size()) << "case " << i;
  }
}

TEST(Commit, OldTombstonesArePurgedByTheNextCommit) {
  TestStore s;
  // The two rows differ in the age of their deletion: a month lies between them, and the purge
  // limit has to fall inside it for only "recent" to remain.
  Row old_task = task_row("old", kInbox, "a0"), recent = task_row("recent", kInbox, "a1");
  old_task.deleted_at = "2026-05-01T00:00:00.000Z";
  recent.deleted_at = "2026-06-01T00:00:00.000Z";
  s.put({old_task, recent});
  // An empty outcome is enough, because the purge belongs to the closing statements that every
  // commit adds.
  ASSERT_TRUE(s.run([](DomainCtx&, DomainOutcome&) -> Status { return Ok{}; }));
  EXPECT_EQ(s.query("SELECT id FROM tasks"), "recent");
}

}  // namespace
}  // namespace bx::domain
