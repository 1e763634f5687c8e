/*
 * Runs the delete event functions against an in-memory store, with ids and a clock supplied by
 * FakeIds. Each test records deletes that are held until kUntil, then changes the rows, the
 * account state or the time asked about, and checks what can be pushed, undone or is still
 * waiting. Most time checks sit on kUntil and the millisecond before it, because the hold ends
 * exactly at kUntil.
 */
#include "store/delete_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/op_test_support.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

using json::Value;
using testing::change;
using testing::FakeIds;

constexpr int64_t kT = 1'700'000'000'000;
constexpr int64_t kUntil = kT + 10000;

// The order fixes the generated ids in a fresh store: the step gets id-1, the task id-2 and the
// label link id-3. Other tests alter id-2 by name, so reordering these would change which
// operation they touch.
std::vector<OpChange> task_delete_changes() {
  return {change(OpKind::Delete, "step", "s1"), change(OpKind::Delete, "task", "t1"),
          change(OpKind::Remove, "task_label", "x1", {{"task_id", Value("t1")}, {"label_id", Value("b1")}})};
}

struct EventStore {
  Connection c = testing::current_memory_store();
  FakeIds ids{kT};

  // ASSERT_TRUE returns from the function it stands in, so this has to return void; a failure ends
  // the helper, not the test that called it.
  void record(const std::vector<OpChange>& changes, const std::string& event = "ev1") {
    ASSERT_TRUE(commit_statements(c, record_delete_event(changes, event, kUntil, ids, {})));
  }
  // A failed read is reported as a test failure and then counts as not undoable.
  bool undoable(int64_t now, const std::string& event = "ev1") {
    auto r = delete_event_undoable(c, event, kUntil, now);
    EXPECT_TRUE(r);
    return r && *r;
  }
  void run(std::string_view sql) { ASSERT_TRUE(c.execute({SqlText(std::string(sql)), {}})); }
};

TEST(DeleteEvents, EveryChangeIsHeldUnderTheEvent) {
  EventStore s;
  // The epoch source answers for the task alone, so e5 may appear in the second row and nowhere
  // else.
  const auto sts = record_delete_event(task_delete_changes(), "ev1", kUntil, s.ids,
                                       [](const OpChange& c) {
                                         return c.entity == "task" ? std::optional<std::string>("e5") : std::nullopt;
                                       });
  // Three changes, each with an insert and a mark.
  ASSERT_EQ(sts.size(), 6u);
  ASSERT_TRUE(commit_statements(s.c, sts));
  auto q = s.c.query("SELECT op_id, kind, state, delete_event, hold_until, access_epoch FROM oplog ORDER BY seq");
  ASSERT_TRUE(q);
  std::vector<std::string> rows;
  while (*q->next()) {
    std::string row;
    for (int i = 0; i < 6; ++i) {
      if (i) row += " ";
      // NULL is shown as "-", which keeps a missing epoch visible in the joined row.
      row += q->row().column_type(i) == SqlValue::Type::Null ? "-" : std::string(q->row().column_bytes(i));
    }
    rows.push_back(row);
  }
  const std::string until = std::to_string(kUntil);
  EXPECT_EQ(rows, (std::vector<std::string>{"id-1 delete pending ev1 " + until + " -",
                                            "id-2 delete pending ev1 " + until + " e5",
                                            "id-3 remove pending ev1 " + until + " -"}));
  // Held ones are left to the recorder's caller: nothing is merged or held.
  auto outside = read_ops_without_delete_event(s.c);
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->empty());
}

TEST(DeleteEvents, PushWaitsForTheWindowToEnd) {
  EventStore s;
  s.record(task_delete_changes());
  // One millisecond before the end nothing may be sent; at kUntil itself all three operations are
  // released together.
  auto before = read_push_batch(s.c, kUntil - 1);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty());
  auto after = read_push_batch(s.c, kUntil);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 3u);
}

TEST(DeleteEvents, UndoWindowEdges) {
  // Each alteration but the last touches one operation of three, which shows that a single
  // unsuitable row is enough to refuse the undo of the whole event.
  struct Case {
    const char* what;
    const char* alter;  // applied to the event's operations after recording
    int64_t now;
    bool undoable;
  } cases[] = {
      {"just inside", nullptr, kUntil - 1, true},
      {"at the end", nullptr, kUntil, false},
      {"long after", nullptr, INT64_MAX, false},
      {"one sent once", "UPDATE oplog SET tries = 1 WHERE op_id = 'id-2'", kUntil - 1, false},
      {"one in flight", "UPDATE oplog SET state = 'inflight' WHERE op_id = 'id-2'", kUntil - 1, false},
      {"one dead held", "UPDATE oplog SET state = 'dead', error = 'held' WHERE op_id = 'id-2'", kUntil - 1, true},
      {"one dead otherwise", "UPDATE oplog SET state = 'dead', error = 'lost_access' WHERE op_id = 'id-2'",
       kUntil - 1, false},
      {"hold shortened", "UPDATE oplog SET hold_until = 5 WHERE op_id = 'id-2'", kUntil - 1, false},
      {"all gone", "DELETE FROM oplog", kUntil - 1, false},
  };
  // A new store for each case keeps one alteration from leaking into the next and restarts the ids
  // at id-1.
  for (const Case& k : cases) {
    EventStore s;
    s.record(task_delete_changes());
    if (k.alter) s.run(k.alter);
    EXPECT_EQ(s.undoable(k.now), k.undoable) << k.what;
  }

  // At the window's end the answer needs no query: a store without the log
  // table still answers.
  auto bare = open_memory_store();
  ASSERT_TRUE(bare);
  auto late = delete_event_undoable(*bare, "ev1", kUntil, kUntil);
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  // A millisecond earlier the query does run and fails on the missing table, which proves that the
  // answer above came from the time check alone.
  auto early = delete_event_undoable(*bare, "ev1", kUntil, kUntil - 1);
  ASSERT_FALSE(early);
  EXPECT_EQ(fmt_store_error(early.error()), "sqlite: no such table: oplog");
}

TEST(DeleteEvents, UndoDropsOnlyTheEvent) {
  EventStore s;
  s.record(task_delete_changes(), "ev1");
  s.record({change(OpKind::Delete, "task", "t2")}, "ev2");
  // Dropping an event that has no rows is no error, so the commit still succeeds and ev2 stays
  // untouched.
  ASSERT_TRUE(commit_statements(s.c, {drop_delete_event_ops("ev1"), drop_delete_event_ops("none")}));
  auto left = read_all_ops(s.c);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].entity_id, "t2");
}

TEST(DeleteEvents, WritingARecordAgainDropsItsHeldDelete) {
  EventStore s;
  s.record(task_delete_changes());
  // The recorder takes its time from the id source, so moving this clock places the new write just
  // inside the window.
  s.ids.now_ms = kUntil - 1;
  std::vector<Op> ops;
  ASSERT_TRUE(commit_statements(
      s.c, record_change_ops(ops, std::vector<OpChange>{change(OpKind::Set, "task", "t1", {{"title", Value("x")}})},
                             s.ids, {})));
  auto all = read_all_ops(s.c);
  ASSERT_TRUE(all);
  std::vector<std::string> left;
  for (const Op& o : *all) left.push_back(o.entity + ":" + std::string(op_kind_name(o.kind)));
  // Only the task's own held delete gives way to the new set; the deletes of its step and label
  // link remain, and the new operation comes last.
  EXPECT_EQ(left, (std::vector<std::string>{"step:delete", "task_label:remove", "task:set"}));

  // Once the window is over the delete stands.
  EventStore after;
  after.record(task_delete_changes());
  after.ids.now_ms = kUntil;
  std::vector<Op> none;
  ASSERT_TRUE(commit_statements(
      after.c, record_change_ops(none, std::vector<OpChange>{change(OpKind::Set, "task", "t1")}, after.ids, {})));
  // The three expired deletes stay and the set is added to them: 3 + 1 = 4.
  EXPECT_EQ(read_all_ops(after.c)->size(), 4u);
}

TEST(DeleteEvents, NextHoldExpiry) {
  auto expiry = [](EventStore& s) {
    auto r = next_hold_expiry(s.c);
    EXPECT_TRUE(r);
    // A failed read gives -1, which matches neither an empty answer nor an expected time.
    return r ? *r : std::optional<int64_t>(-1);
  };
  EventStore s;
  s.run("UPDATE sync_meta SET account_state = 'synced' WHERE id = 1");
  EXPECT_EQ(expiry(s), std::nullopt);
  // The update has no WHERE, so "late" must be moved to kUntil + 500 before "early" is recorded,
  // or both would shift.
  s.record({change(OpKind::Delete, "task", "t1")}, "late");
  s.run("UPDATE oplog SET hold_until = hold_until + 500");
  s.record({change(OpKind::Delete, "task", "t2")}, "early");
  EXPECT_EQ(expiry(s), kUntil);
  // Sent operations no longer wait.
  s.run("UPDATE oplog SET state = 'inflight' WHERE delete_event = 'early'");
  EXPECT_EQ(expiry(s), kUntil + 500);
  // The "late" operation is still pending and held here, so the empty answer comes from the
  // account state alone.
  for (const char* state : {"confirm", "anonymous", "reauth_required"}) {
    s.run(std::string("UPDATE sync_meta SET account_state = '") + state + "' WHERE id = 1");
    EXPECT_EQ(expiry(s), std::nullopt) << state;
  }
}

}  // namespace
}  // namespace bx::store
