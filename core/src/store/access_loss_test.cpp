/*
 * Checks the purge of lost lists, the re-stamping of operations and the search for a record's list
 * against an in-memory store. The tests put rows and operations in, call the function with
 * hand-built metadata, and look at the returned statements, the changed metadata or the store
 * after a commit. Since the functions under test only return statements, a test that wants to see
 * their effect has to commit them itself. Operations are compared as one text in log order, so the
 * order of insertion matters.
 */
#include "store/access_loss.h"

#include <gtest/gtest.h>

#include "store/members_cache.h"
#include "store/meta_commit.h"
#include "store/op_test_support.h"
#include "store/row_test_support.h"

namespace bx::store {
namespace {

using json::Value;
using testing::make_row;

// A task that carries nothing but its list, which is all the search for a list reads from it.
Row task(std::string id, std::string list) {
  return make_row(EntityKind::Task, std::move(id), {{"list_id", Value(std::move(list))}});
}
// Fits the kinds that reach their list through a task, such as steps, task labels and personal
// rows.
Row under_task(EntityKind kind, std::string id, std::string task_id) {
  return make_row(kind, std::move(id), {{"task_id", Value(std::move(task_id))}});
}

// A separate step because most operations here are written first without an epoch; passing nullopt
// would clear one.
Op with_epoch(Op op, std::optional<std::string> epoch) {
  op.access_epoch = std::move(epoch);
  return op;
}

// All operations go in with one commit, in the order given. The assertion leaves only this helper
// when it fails, so the calling test would run on.
void insert_ops(Connection& c, const std::vector<Op>& ops) {
  std::vector<Statement> st;
  for (const Op& op : ops) st.push_back(insert_op(op));
  ASSERT_TRUE(commit_statements(c, std::move(st)));
}

std::string sql_of(const Statement& s) { return std::string(s.sql.view()); }

TEST(AccessLoss, OwningListOfEachKindOfRecord) {
  Connection c = testing::current_memory_store();
  // The step s2 points at a task that is not stored, which breaks the chain from step to list at
  // its second lookup.
  testing::put_rows(c, {task("t1", "L1"), under_task(EntityKind::Step, "s1", "t1"),
                        under_task(EntityKind::Step, "s2", "gone")});
  const RowLookup lookup = store_row_lookup(c);
  struct Case {
    std::string entity, id;
    FieldMap fields;
    std::optional<std::string> list;
  };
  // The today_entry case has a number as its task_id and no stored row d1 to fall back on, so it
  // has no list. The entity name "setting" is not a known kind and ends before any lookup.
  const Case cases[] = {
      {"list", "L9", {}, "L9"},
      {"home", "L9", {}, "L9"},
      {"list_notification_pref", "L9", {}, "L9"},
      {"label", "x", {}, std::nullopt},
      {"group", "g", {}, std::nullopt},
      {"task", "t1", {}, "L1"},
      {"task", "t1", {{"list_id", Value("L2")}}, "L2"},
      {"step", "s1", {}, "L1"},                           // through the stored step's task
      {"step", "sX", {{"task_id", Value("t1")}}, "L1"},
      {"step", "s2", {}, std::nullopt},                   // its task is gone
      {"today_entry", "d1", {{"task_id", Value(3)}}, std::nullopt},
      {"setting", "x", {}, std::nullopt},
  };
  for (const Case& k : cases)
    EXPECT_EQ(owning_list_id(k.entity, k.id, k.fields, lookup), k.list) << k.entity << " " << k.id;
}

// Lists L and M are lost and P is kept. L has a stream, tasks and child rows; M has only its list
// row, which shows that a list without a stream or pending work is purged too.
TEST(AccessLoss, PurgeRemovesTheListsWithEverythingUnderThem) {
  Connection c = testing::current_memory_store();
  // Task b is a tombstone, yet it must be among the purged tasks.
  testing::put_rows(c, {make_row(EntityKind::List, "L", {{"title", Value("Shared")}}), task("a", "L"),
                        testing::tombstone(task("b", "L")), under_task(EntityKind::Step, "s1", "a"),
                        under_task(EntityKind::TaskPersonal, "p1", "a"),
                        make_row(EntityKind::ListPersonal, "L", {{"list_id", Value("L")}}),
                        make_row(EntityKind::Home, "L", {{"kind", Value("list")}}),
                        make_row(EntityKind::List, "M"), make_row(EntityKind::List, "P"), task("keep", "P")});
  ListMember member{"u1", "Ann", MemberRole::Editor, "2024-01-01", "e1"};
  ASSERT_TRUE(commit_statements(c, replace_members_statements("L", std::span(&member, 1))));
  testing::exec_sql(c, "INSERT INTO note_conflicts (id, entity, entity_id, field, loser) VALUES "
                       "('n1', 'task', 'a', 'note', 'x')");
  using testing::op;
  // o1 finds L through the stored task a, and o2 through the stored step s1 and then a. o3 has no
  // stored row and is matched by epoch e1 alone. o4 is dead and o5 lies under P, so both stay.
  insert_ops(c, {op("o1", OpKind::Set, "task", "a", {{"title", Value("t")}}),
                 op("o2", OpKind::Set, "step", "s1", {{"title", Value("t")}}),
                 with_epoch(op("o3", OpKind::Delete, "task", "gone"), "e1"),  // row gone, epoch of the stream
                 op("o4", OpKind::Set, "task", "a", {}, OpState::Dead),
                 op("o5", OpKind::Set, "task", "keep", {{"title", Value("t")}})});

  // Q has a stream but is not lost, so its stream and cursor must come through the purge.
  SyncMeta meta;
  meta.streams["L"] = SyncStream{"L", "e1", std::nullopt, true, MemberRole::Editor};
  meta.streams["Q"] = SyncStream{"Q", "q1", std::nullopt, true, MemberRole::Owner};
  meta.cursors = {{"L", 4}, {"Q", 2}};
  meta.snapshot = Snapshot{"tok", std::nullopt, {}, "full"};
  auto parked = [](std::string entity, std::string id, FieldMap fields) {
    return ParkedRow{std::move(entity), std::move(id), "upsert", std::move(fields), {}, {}, 1, false, std::nullopt};
  };
  // Three of these are under L: s9 by its task_id, L itself, and b by its own id. s8 names a task
  // of the kept list P and has to remain.
  meta.parked = {parked("step", "s9", {{"task_id", Value("a")}}), parked("list", "L", {}),
                 parked("task", "b", {}), parked("step", "s8", {{"task_id", Value("keep")}})};

  // The ids are predictable, so the operation that reports the loss can be expected as id-1 at the
  // end.
  testing::FakeIds ids;
  const std::vector<std::string> lists{"L", "M"};
  auto purged = purge_lost_list(c, meta, lists, ids, 99);
  ASSERT_TRUE(purged);
  EXPECT_EQ(purged->task_ids, (std::vector<std::string>{"a", "b"}));
  // Counts o1, o2 and o3; the dead o4 is not a live operation and is left out.
  EXPECT_EQ(purged->dropped_ops, 3);
  const auto& st = purged->statements;
  // Two tasks with 7 child deletes each, two lists with 6 deletes each (the members cache
  // included), the snapshot stage, 3 dropped operations and 1 dead one make 31.
  ASSERT_EQ(st.size(), 2u * 7 + 2u * 6 + 1 + 3 + 1);
  EXPECT_EQ(sql_of(st[0]), "DELETE FROM steps WHERE task_id = ?");
  EXPECT_EQ(sql_of(st[6]), "DELETE FROM note_conflicts WHERE entity_id = ?");
  // Index 14 is the first list delete, after 2 times 7 for the tasks. L's six end at 19, M's at
  // 25, the snapshot follows at 26, and the insert comes last at 30.
  EXPECT_EQ(sql_of(st[14]), "DELETE FROM tasks WHERE list_id = ?");
  EXPECT_EQ(sql_of(st[19]), "DELETE FROM list_members_cache WHERE list_id = ?");
  EXPECT_EQ(sql_of(st[26]), "DELETE FROM snapshot_stage");
  EXPECT_EQ(sql_of(st[30]).substr(0, 18), "INSERT INTO oplog ");

  EXPECT_FALSE(meta.streams.contains("L"));
  EXPECT_EQ(meta.cursors, (StreamMap<int64_t>{{"Q", 2}}));
  EXPECT_FALSE(meta.snapshot);
  ASSERT_EQ(meta.parked.size(), 1u);
  EXPECT_EQ(meta.parked[0].id, "s8");

  // The metadata was already changed by the call, but the rows go only with this commit.
  ASSERT_TRUE(commit_statements(c, purged->statements));
  // Several of these queries have no condition: every step, personal row, home entry, conflict and
  // cached member put in above belongs to L, so the tables must end up empty.
  for (const char* sql : {"SELECT id FROM lists WHERE id IN ('L', 'M')", "SELECT id FROM tasks WHERE list_id = 'L'",
                          "SELECT id FROM steps", "SELECT id FROM task_personal", "SELECT id FROM list_personal",
                          "SELECT id FROM home_order", "SELECT id FROM note_conflicts",
                          "SELECT user_id FROM list_members_cache"})
    EXPECT_EQ(testing::rows_text(c, sql, "-"), "") << sql;
  // One dead change tells the user what was lost on L; M lost nothing.
  EXPECT_EQ(testing::rows_text(c, "SELECT op_id, entity_id, state, error, fields FROM oplog ORDER BY seq", "-"),
            "o4,a,dead,-,{}|o5,keep,pending,-,{\"title\":\"t\"}|id-1,L,dead,membership_ended,{\"title\":\"Shared\"}");
}

TEST(AccessLoss, NoListsPurgesNothing) {
  Connection c = testing::current_memory_store();
  SyncMeta meta;
  // The snapshot is there to show the early return: a purge of even one list would reset it.
  meta.snapshot = Snapshot{"tok", std::nullopt, {}, std::nullopt};
  testing::FakeIds ids;
  auto purged = purge_lost_list(c, meta, {}, ids, 1);
  ASSERT_TRUE(purged);
  EXPECT_TRUE(purged->statements.empty());
  EXPECT_TRUE(meta.snapshot);
}

// One operation for each way through the re-stamping, with one list the user owns and one the user
// only edits, both with a newer epoch than some of their operations.
TEST(AccessLoss, RestampFollowsTheRoleOfTheList) {
  Connection c = testing::current_memory_store();
  testing::put_rows(c, {task("own", "O"), task("ed", "E"), under_task(EntityKind::TaskLabel, "tl", "own")});
  using testing::op;
  // a reaches list O through the stored label row and its task, and carries o1 twice, in the
  // column and in its fields. c already has the current epoch. f and g belong to no list and
  // differ only in whether a stream has their epoch. h has no epoch at all.
  insert_ops(c, {with_epoch(op("a", OpKind::Add, "task_label", "tl", {{"access_epoch", Value("o1")}}), "o1"),
                 with_epoch(op("b", OpKind::Set, "task", "own", {{"title", Value("x")}}), "o1"),
                 with_epoch(op("c", OpKind::Set, "task", "own"), "o2"),
                 with_epoch(op("d", OpKind::Set, "task", "ed"), "e1"),
                 with_epoch(op("e", OpKind::Set, "task", "ed", {}, OpState::Dead), "e1"),
                 with_epoch(op("f", OpKind::Set, "group", "g"), "o2"),
                 with_epoch(op("g", OpKind::Set, "group", "g"), "zz"),
                 op("h", OpKind::Set, "task", "ed")});
  // Both streams have moved on from o1 and e1; only the role decides whether an outdated operation
  // is re-stamped or made dead.
  SyncMeta meta;
  meta.streams["O"] = SyncStream{"O", "o2", std::nullopt, true, MemberRole::Owner};
  meta.streams["E"] = SyncStream{"E", "e2", std::nullopt, true, MemberRole::Editor};
  auto st = restamp_access_epoch(c, meta);
  ASSERT_TRUE(st);
  ASSERT_TRUE(commit_statements(c, std::move(*st)));
  // Both copies in a become o2, while b gets only the column changed. d dies but keeps its old
  // epoch e1, and e, dead from the start, gains no error.
  EXPECT_EQ(testing::rows_text(c, "SELECT op_id, state, error, access_epoch, fields FROM oplog ORDER BY seq", "-"),
            "a,pending,-,o2,{\"access_epoch\":\"o2\"}|b,pending,-,o2,{\"title\":\"x\"}|c,pending,-,o2,{}|"
            "d,dead,lost_access,e1,{}|e,dead,-,e1,{}|f,pending,-,o2,{}|g,dead,lost_access,zz,{}|h,pending,-,-,{}");
}

}  // namespace
}  // namespace bx::store
