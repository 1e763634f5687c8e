/*
 * Exercises restore_deleted end to end: rows are seeded, tombstoned either by the real delete
 * command or by hand with a ready-made undo marker, the clock is moved, and the restore runs as
 * its own command. The outcome is then read back with plain SQL and from the last outcome's
 * operation changes. Timing is central, because the window ends 10000 ms after kNow and a restore
 * leaves the clock where it moved it. A test that deletes twice therefore sets the clock back
 * first.
 */
#include "domain/restore/restore.h"

#include <gtest/gtest.h>

#include "domain/tasks/tasks.h"
#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;

// Shared fixture. The helpers run in the order seed, remove, restore, and live() can be read
// between them.
struct Restore : ::testing::Test {
  TestStore s;

  // A task with a step, a tag and a Today entry.
  void seed() {
    s.put({task_row("t", kInbox, "a0"), row(EntityKind::Step, "st", {{"task_id", json::Value("t")}}),
           row(EntityKind::Label, "lab", {{"name", json::Value("home")}}),
           row(EntityKind::TaskLabel, "tl", {{"task_id", json::Value("t")}, {"label_id", json::Value("lab")}}),
           row(EntityKind::TodayEntry, "te", {{"task_id", json::Value("t")}, {"local_date", json::Value("2026-06-10")}})});
  }
  // Runs the delete and record_undo within one command. The cascade itself writes no undo marker,
  // so without the second call the restore would have nothing to find. A failed delete returns
  // before any marker is recorded.
  Status remove(const std::string& id = "t") {
    return s.run([&](DomainCtx& ctx, DomainOutcome& o) -> Status {
      BX_TRY(handle(ctx, cmd::DeleteTask{"r", id}, o));
      return record_undo(ctx, o, "task", id);
    });
  }
  Status restore(EntityKind kind, const std::string& id, int64_t at) {
    // The clock is moved before the command starts, so the restore sees `at` as the present.
    s.set_now(at, "2026-06-10");
    return s.run([&](DomainCtx& ctx, DomainOutcome& o) { return restore_deleted(ctx, o, kind, id); });
  }
  // Live tasks, steps, tag links and Today entries as one string of counts in that order. "1101"
  // means that only the tag link is still tombstoned. Labels are not counted, as deleting a task
  // leaves them alone.
  std::string live() {
    return s.query("SELECT (SELECT count(*) FROM tasks WHERE deleted_at IS NULL) || (SELECT count(*) FROM steps "
                   "WHERE deleted_at IS NULL) || (SELECT count(*) FROM task_labels WHERE deleted_at IS NULL) || "
                   "(SELECT count(*) FROM today_entries WHERE deleted_at IS NULL)");
  }
  static DomainError expired() { return DomainError::of(DomainError::Kind::UndoExpired); }
};

TEST_F(Restore, ATaskComesBackWithItsChildrenUntilTheWindowEnds) {
  seed();
  ASSERT_TRUE(remove());
  EXPECT_EQ(live(), "0000");
  // The last millisecond inside the window. The same restore at kNow + 10000 is refused further
  // down, so the end is exclusive.
  ASSERT_TRUE(restore(EntityKind::Task, "t", kNow + 9999));
  EXPECT_EQ(live(), "1111");
  // UNION folds equal rows, so a single "{}" shows that neither the task nor the step kept its
  // undo marker.
  EXPECT_EQ(s.query("SELECT extra FROM tasks UNION SELECT extra FROM steps"), "{}");
  // Never logged (anonymous): each revived row carries its creation, parents first.
  std::string entities;
  // A plus marks a creation and a tilde any other kind of operation, so the string checks both
  // order and kind.
  for (const store::OpChange& c : s.last.op_changes) entities += c.entity + (c.kind == store::OpKind::Create ? "+ " : "~ ");
  EXPECT_EQ(entities, "task+ step+ task_label~ today_entry~ ");
  EXPECT_EQ(restore(EntityKind::Task, "t", kNow + 9999).error(), expired());  // live again

  // The first restore left the clock at kNow + 9999. Going back makes the second window end at
  // kNow + 10000 again.
  s.set_now(kNow, "2026-06-10");
  ASSERT_TRUE(remove());
  EXPECT_EQ(restore(EntityKind::Task, "t", kNow + 10000).error(), expired());
}

TEST_F(Restore, AQueuedDeleteIsUndoneByDroppingItsHeldOperations) {
  seed();
  s.set_account("synced");
  ASSERT_TRUE(remove());
  // Four held operations, for the task, step, tag link and Today entry, share one delete event.
  EXPECT_EQ(s.query("SELECT count(*), count(DISTINCT delete_event) FROM oplog WHERE hold_until = " +
                    std::to_string(kNow + 10000)),
            "4,1");
  ASSERT_TRUE(restore(EntityKind::Task, "t", kNow + 5000));
  EXPECT_EQ(s.query("SELECT count(*) FROM oplog"), "0");
  EXPECT_EQ(live(), "1111");

  s.set_now(kNow, "2026-06-10");
  ASSERT_TRUE(remove());
  // One tried entry is enough to refuse the whole restore, although kNow + 6000 is still inside
  // the window.
  s.exec("UPDATE oplog SET tries = 1 WHERE entity = 'step'");  // one entry went out
  EXPECT_EQ(restore(EntityKind::Task, "t", kNow + 6000).error(), expired());
}

TEST_F(Restore, OnlyRowsOfTheSameDeleteReturn) {
  seed();
  Row older_step = row(EntityKind::Step, "old-step", {{"task_id", json::Value("t")}});
  // Tombstoned before the task was and without a marker, so nothing ties this step to the delete
  // that gets undone.
  older_step.deleted_at = "2026-06-01T00:00:00.000Z";
  s.put({older_step});
  ASSERT_TRUE(remove());
  s.exec("UPDATE labels SET deleted_at = 'x'");  // the label went meanwhile
  ASSERT_TRUE(restore(EntityKind::Task, "t", kNow + 1));
  // The task, one of its two steps and the Today entry are back. The tag link stays down because
  // its label is gone.
  EXPECT_EQ(live(), "1101");
  EXPECT_EQ(s.query("SELECT id FROM steps WHERE deleted_at IS NOT NULL"), "old-step");
}

TEST_F(Restore, RefusedWithoutItsListOrForARowThatWentWithAnother) {
  seed();
  ASSERT_TRUE(remove());
  s.exec("UPDATE lists SET deleted_at = 'x'");
  EXPECT_EQ(restore(EntityKind::Task, "t", kNow + 1).error(), expired());
  s.exec("UPDATE lists SET deleted_at = NULL");
  // The step carries the marker of this delete, but only the root named in it can be restored.
  EXPECT_EQ(restore(EntityKind::Step, "st", kNow + 1).error(), expired());  // its root is the task
  EXPECT_EQ(restore(EntityKind::Task, "nobody", kNow + 1).error(), expired());
  // This marker lacks the `until` and `queued` values that the other markers here carry.
  s.exec("UPDATE tasks SET extra = '{\"~local_delete\":{\"id\":\"e\",\"root\":\"task:t\"}}'");
  EXPECT_EQ(restore(EntityKind::Task, "t", kNow + 1).error(), expired());  // unreadable marker
}

TEST_F(Restore, AnAttachmentComesBackToItsLiveTask) {
  s.put({task_row("t", kInbox, "a0")});
  Row a = row(EntityKind::Attachment, "att", {{"task_id", json::Value("t")}, {"name", json::Value("f.txt")},
                                              {"size", json::Value(3)}});
  a.deleted_at = "2026-06-10T08:00:00.000Z";
  // The marker as an array: id, root, until, queued. RestoreList writes the same four values as an
  // object, so both shapes get read.
  a.extra.set("~local_delete", json::Value(json::Array{json::Value("ev"), json::Value("attachment:att"),
                                                      json::Value(kNow + 10000), json::Value(false)}));
  s.put({a});
  ASSERT_TRUE(restore(EntityKind::Attachment, "att", kNow + 1));
  EXPECT_EQ(s.query("SELECT deleted_at, extra FROM attachments"), "~,{}");
  ASSERT_EQ(s.last.op_changes.size(), 1u);
  EXPECT_FALSE(s.last.op_changes[0].fields.contains("sha256"));  // null fields are not sent
}

// Adds a tombstoned list whose marker and remembered sort are written by hand instead of coming
// from a delete command.
struct RestoreList : Restore {
  // A list deleted with one of its tasks; its sort entry stood second.
  void seed_list(const char* group = nullptr) {
    const json::Value marker(json::Object{{"id", json::Value("ev%1")}, {"root", json::Value("list:L")},
                                          {"until", json::Value(kNow + 10000)}, {"queued", json::Value(false)}});
    Row list = row(EntityKind::List, "L", {{"title", json::Value("Work")}, {"kind", json::Value("user")},
                                           {"group_id", group ? json::Value(group) : json::Value()}});
    list.deleted_at = "2026-06-10T08:00:00.000Z";
    list.extra.set("~local_delete", marker);
    // Index 1 is the place the sort had in the array. The stored sorts are A and B, so a correct
    // restore gives A, L, B.
    list.extra.set("~deleted_sort",
                   json::Value(json::Object{{"index", json::Value(1)},
                                            {"value", json::Value(json::Object{{"list_id", json::Value("L")},
                                                                               {"by", json::Value("due")},
                                                                               {"reverse", json::Value(false)}})}}));
    Row task = task_row("lt", "L", "a0"), other = task_row("ot", "L", "a1");
    task.deleted_at = other.deleted_at = list.deleted_at;
    task.extra.set("~local_delete", marker);
    other.extra.set("~local_delete", json::Value(json::Object{{"id", json::Value("ev01")}}));  // LIKE's `%` matches it
    s.put({list, task, other});
    s.exec(R"(INSERT INTO settings (id, value) VALUES ('sorts', '[{"list_id":"A","by":"title","reverse":false},)"
           R"({"list_id":"B","by":"title","reverse":true}]'))");
  }
  std::string sorts() { return s.query("SELECT value FROM settings WHERE id = 'sorts'"); }
};

TEST_F(RestoreList, TheListReturnsWithItsTasksAndItsSort) {
  // No group has this id, so the list has to come back with a null group_id, printed as "~".
  seed_list("gone-group");
  ASSERT_TRUE(restore(EntityKind::List, "L", kNow + 1));
  EXPECT_EQ(s.query("SELECT deleted_at, group_id FROM lists WHERE id = 'L'"), "~,~");
  EXPECT_EQ(s.query("SELECT id FROM tasks WHERE deleted_at IS NULL"), "lt");
  EXPECT_EQ(sorts(), R"([{"list_id":"A","by":"title","reverse":false},{"list_id":"L","by":"due","reverse":false},)"
                     R"({"list_id":"B","by":"title","reverse":true}])");
  EXPECT_EQ(s.views(), "settings today important all inbox any_list any_label assigned");
}

// The stored sort version is 7. A held 5 is older, so the remembered "due" sort returns and the
// version stays 7. A held 9 is newer, so its "created" sort takes the place and the version
// becomes 9. Both cases clear `held`.
TEST_F(RestoreList, AHeldSortWinsOnlyWhenItIsNewer) {
  for (auto [held_v, expected] :
       {std::pair{5, R"([{"list_id":"A","by":"title","reverse":false},{"list_id":"L","by":"due","reverse":false},)"
                     R"({"list_id":"B","by":"title","reverse":true}])"},
        {9, R"([{"list_id":"A","by":"title","reverse":false},{"list_id":"L","by":"created","reverse":true},)"
            R"({"list_id":"B","by":"title","reverse":true}])"}}) {
    // Each case takes over the connection of a new store, so the rows and settings seeded by the
    // previous one are not there.
    TestStore fresh;
    s.state.conn = std::move(fresh.state.conn);
    seed_list();
    s.exec(R"(INSERT INTO device (key, value) VALUES ('sync.settings', '{"sort/L":{"id":"s1","v":7,"hlc":"h7",)"
           R"("value":null,"held":{"id":"s0","v":)" + std::to_string(held_v) +
           R"(,"hlc":"h","value":{"by":"created","reverse":true}}}}'))");
    ASSERT_TRUE(restore(EntityKind::List, "L", kNow + 1));
    EXPECT_EQ(sorts(), expected) << held_v;
    EXPECT_EQ(s.query("SELECT json_extract(value, '$.\"sort/L\".v'), json_extract(value, '$.\"sort/L\".held') "
                      "FROM device WHERE key = 'sync.settings'"),
              held_v > 7 ? std::to_string(held_v) + ",~" : "7,~");
  }
}

}  // namespace
}  // namespace bx::domain
