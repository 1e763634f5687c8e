/*
 * Holds a kept plan of one day's tasks against whole_today_plan, a slower reading that joins whole
 * rows in memory. Each test writes rows into a TestStore and compares what TodayPlan or
 * today_tasks_for_day returns with that reading of the same store. When a plan takes a commit, the
 * rows are written to the store first and the same changes are handed to the plan afterwards, each
 * with its row before and after. The before rows must match what the store held, so the tests
 * carry the current rows along.
 */
#include "read/today_plan.h"

#include <gtest/gtest.h>

#include <random>

#include "json/read.h"
#include "read/key_views.h"
#include "read/test_store.h"
#include "read/today_plan_test_support.h"
#include "store/rows.h"
#include "store/sync_meta.h"

namespace bx::read {
namespace {

using store::EntityKind;
using store::Row;
using testing::kToday;
using testing::TestStore;

struct Plan : ::testing::Test {
  TestStore db;

  TodayView whole() { return testing::whole_today_plan(db.c, kToday).value(); }
  // A failed load is reported here and gives an empty view, so the test goes on without reading
  // through a missing plan.
  TodayView loaded() {
    auto p = TodayPlan::load(db.c, kToday);
    EXPECT_TRUE(p);
    return p ? p->view() : TodayView{};
  }
  // `fields` is the inside of a JSON object without braces, joined on after the title: task("b",
  // R"("is_done":true)") holds {"title":"b","is_done":true}. Nothing is escaped, so ids must be
  // plain characters.
  static Row task(const std::string& id, const std::string& fields = "") {
    return TestStore::row(EntityKind::Task, id, R"({"title":")" + id + "\"" + (fields.empty() ? "" : ",") + fields + "}");
  }
  static Row step(const std::string& id, const std::string& task_id, bool done) {
    return TestStore::row(EntityKind::Step, id,
                          R"({"task_id":")" + task_id + R"(","is_done":)" + (done ? "true" : "false") + "}");
  }
  static Row entry(const std::string& id, const std::string& task_id, std::string_view day = kToday,
                   const std::string& position = "m") {
    return TestStore::row(EntityKind::TodayEntry, id,
                          R"({"task_id":")" + task_id + R"(","local_date":")" + std::string(day) +
                              R"(","position":")" + position + R"("})");
  }
  // Takes a copy, so the caller's live row can still serve as the other side of a change.
  static Row gone(Row r) {
    r.deleted_at = "2026-06-10T11:00:00.000Z";
    return r;
  }
};

// Stored values of every shape read as the row reader reads them: numbers
// in text columns, words and reals in flags, blobs, NULLs, entries without
// a task or naming a deleted one, a task planned twice, other days' entries
// and deleted rows.
TEST_F(Plan, OneQueryReadsWhatTheWholeRowsShow) {
  db.task("plain");
  db.task("numbers", R"({"title":"n","due_date":"2026-06-09","is_starred":true})");
  db.task("done_words", R"({"title":"w","is_done":true,"completed_at":"2026-06-10T09:00:00.000Z"})");
  db.task("done_real", R"({"title":"r","is_done":true,"completed_at":"2026-06-10T10:00:00.000Z"})");
  db.task("done_zero", R"({"title":"z","is_done":true})");
  db.task("blob", R"({"title":"b","due_date":"x"})");
  db.task("twice", R"({"title":"t","list_id":"L"})");
  db.task("deleted");
  db.task("other_day");
  db.run({{"UPDATE tasks SET title = 42, list_id = 7 WHERE id = 'numbers'", {}},
          {"UPDATE tasks SET is_done = 'yes' WHERE id = 'done_words'", {}},
          {"UPDATE tasks SET is_done = 2.5, is_starred = 'no' WHERE id = 'done_real'", {}},
          {"UPDATE tasks SET is_done = '0.0', due_date = '' WHERE id = 'done_zero'", {}},
          {"UPDATE tasks SET due_date = X'3230', is_done = NULL WHERE id = 'blob'", {}},
          {"UPDATE tasks SET deleted_at = 'x' WHERE id = 'deleted'", {}}});
  int e = 0;
  for (const char* id : {"plain", "numbers", "done_words", "done_real", "done_zero", "blob", "twice", "deleted", "twice"}) {
    ++e;
    // Positions fall as e rises ('j' for e1, 'i' for e2), so plan order differs from the order of
    // insertion. Every third entry has the empty position, which makes e3, e6 and e9 tie; e9 also
    // puts "twice" ahead of its other entry e7 at 'd'.
    db.today("e" + std::to_string(e), id, kToday, e % 3 ? std::string(1, char('k' - e)) : "");
  }
  db.today("e-missing", "missing", kToday, "a");
  db.today("e-other", "other_day", "2026-06-11", "a");
  db.today("e-no-task", "plain", kToday, "b");
  db.run({{"UPDATE today_entries SET position = 5 WHERE id = 'e1'", {}},
          {"UPDATE today_entries SET task_id = NULL WHERE id = 'e-no-task'", {}}});
  // Expected counts are 1 of 2 for "plain" and 1 of 1 for "twice": s4 is deleted and must not
  // count. Since "twice" has two entries, a join that counted steps per entry would show 2 of 2.
  db.run({store::encode_row_upsert(step("s1", "plain", true)), store::encode_row_upsert(step("s2", "plain", false)),
          store::encode_row_upsert(step("s3", "twice", true)), store::encode_row_upsert(gone(step("s4", "twice", true))),
          store::encode_row_upsert(step("s5", "deleted", true)), store::encode_row_upsert(step("s6", "other_day", true)),
          store::encode_row_upsert(step("s7", "numbers", false))});
  db.run({{"UPDATE steps SET is_done = 'x' WHERE id = 's7'", {}}});

  const TodayView want = whole();
  // The nine numbered entries name eight tasks; without the deleted one seven are left, five open
  // and two completed. Fixing the sizes first keeps two empty views from passing as equal.
  ASSERT_EQ(want.open.size(), 5u);
  ASSERT_EQ(want.completed.size(), 2u);
  EXPECT_EQ(loaded(), want);
  EXPECT_EQ(today_tasks_for_day(db.c, kToday).value(), want);
}

// Each commit put into a kept plan leaves it as loading it again would,
// reads nothing when it touches nothing of the plan, and says whether the
// plan changed.
TEST_F(Plan, TakingCommitsMatchesLoadingAgain) {
  const Row a = task("a"), b = task("b", R"("due_date":"2026-06-12")"), c = task("c"), off = task("off");
  db.run({store::encode_row_upsert(a), store::encode_row_upsert(b), store::encode_row_upsert(c),
          store::encode_row_upsert(off), store::encode_row_upsert(entry("ea", "a", kToday, "b")),
          store::encode_row_upsert(step("sc", "c", true))});
  auto plan = TodayPlan::load(db.c, kToday);
  ASSERT_TRUE(plan);

  // Both are copied from `a`, so completing the task after the rename also sets its title back to
  // "a".
  Row a_done = a, a_titled = a;
  a_done.fields.set("is_done", json::Value(true));
  a_done.fields.set("completed_at", json::Value("2026-06-10T11:00:00.000Z"));
  a_titled.fields.set("title", json::Value("renamed"));
  Row big_plan_off = off;
  big_plan_off.fields.set("note", json::Value("n"));
  // Seventy entries name the same task, which must still be listed once, and the last one brings
  // back "c", whose other entries have gone by then.
  std::vector<store::RowChange> many;
  for (int i = 0; i < 70; ++i) many.push_back({std::nullopt, entry("m" + std::to_string(i), "b")});
  many.push_back({std::nullopt, entry("late", "c", kToday, "z")});

  // `changed` is what take must return and `reads` whether it may run statements. They differ for
  // a planned task written with the same values: the plan has to look, but finds nothing new.
  struct Step {
    const char* what;
    std::vector<store::RowChange> changes;
    bool changed;
    bool reads;
  };
  // Each case starts from the state the earlier ones left, so the order is fixed. A second, later
  // entry for "c" and an entry whose task does not exist yet count as changes although the listing
  // stays the same. When "c" joins, its step "sc" is not among the changes and has to come from
  // the store.
  const Step steps[] = {
      {"a task off the plan", {{off, big_plan_off}}, false, false},
      {"a step of a task off the plan", {{std::nullopt, step("so", "off", false)}}, false, false},
      {"an entry of another day", {{std::nullopt, entry("e-tomorrow", "c", "2026-06-11")}}, false, false},
      {"a planned task renamed", {{a, a_titled}}, true, true},
      {"the same values again", {{a_titled, a_titled}}, false, true},
      {"a step added", {{std::nullopt, step("sa", "a", false)}}, true, true},
      {"the step done", {{step("sa", "a", false), step("sa", "a", true)}}, true, true},
      {"a task joins with its steps", {{std::nullopt, entry("ec", "c", kToday, "a")}}, true, true},
      {"planned twice", {{std::nullopt, entry("ec2", "c", kToday, "c")}}, true, true},
      {"the step moved off the plan", {{step("sa", "a", true), step("sa", "off", true)}}, true, true},
      {"completed", {{a_titled, a_done}}, true, true},
      {"a planned task deleted", {{c, gone(c)}}, true, true},
      {"and restored", {{gone(c), c}}, true, true},
      {"an entry for a task not made yet", {{std::nullopt, entry("en", "new", kToday, "0")}}, true, true},
      {"the task made", {{std::nullopt, task("new")}, {std::nullopt, step("sn", "new", false)}}, true, true},
      {"an entry moved to another day", {{entry("ec", "c", kToday, "a"), entry("ec", "c", "2026-06-11", "a")}}, true, true},
      {"an entry moved in the plan", {{entry("ea", "a", kToday, "b"), entry("ea", "a", kToday, "0")}}, true, true},
      {"an entry removed", {{entry("ec2", "c", kToday, "c"), std::nullopt}}, true, true},
      {"many rows at once", many, true, true},
  };
  for (const Step& s : steps) {
    std::vector<store::Statement> writes;
    // A change without an after row is a removal, and then the before row must be there to name
    // what to delete.
    for (const store::RowChange& ch : s.changes)
      writes.push_back(ch.after ? store::encode_row_upsert(*ch.after) : store::delete_row_statement(ch.before->kind, ch.before->id));
    writes.push_back(store::bump_revisions(false, ""));
    db.run(std::move(writes));
    // Tracing starts after the commit, so the writes do not count as reads of the plan. The trace
    // is checked before whole() runs, because that reads through the same connection.
    store::testing::StatementTrace trace(db.c);
    auto changed = plan->take(db.c, s.changes);
    ASSERT_TRUE(changed) << s.what;
    EXPECT_EQ(*changed, s.changed) << s.what;
    EXPECT_EQ(!trace.texts.empty(), s.reads) << s.what;
    EXPECT_EQ(plan->view(), whole()) << s.what;
    // Its text, each task written once until it changes.
    EXPECT_EQ(plan->view_text().text(), json::write_text(whole())) << s.what;
  }
  // "new", "b" and "c" are open; "a" was completed.
  EXPECT_EQ(plan->view().open.size(), 3u);
}

// The plan keeps its listing in view order as commits come: random moves
// of every kind (entries added, moved, pointed at another task and removed,
// so that a task planned twice moves to its other entry; tasks completed
// and reopened with completion times that tie or are absent; tasks deleted
// and restored; several rows in one commit) leave it as loading again
// orders it, and its text as the view's.
TEST_F(Plan, KeptOrderFollowsRandomCommits) {
  // More entries than tasks, with few positions and completion times to draw from, so tasks
  // planned twice and ties come up often.
  constexpr int kTasks = 6, kEntries = 10;
  const char* const kPositions[] = {"", "a", "b", "c"};
  const char* const kCompleted[] = {nullptr, "2026-06-10T09:00:00.000Z", "2026-06-10T10:00:00.000Z"};
  // The seed is fixed, so a failing round comes up again when the same build runs again.
  std::mt19937 rng(51);
  const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  std::vector<std::optional<Row>> tasks(kTasks), entries(kEntries);
  std::vector<store::Statement> writes;
  for (int i = 0; i < kTasks; ++i) {
    tasks[i] = task("t" + std::to_string(i));
    writes.push_back(store::encode_row_upsert(*tasks[i]));
  }
  db.run(std::move(writes));
  // No entry exists yet, so every listed task reaches this plan through take.
  auto plan = TodayPlan::load(db.c, kToday);
  ASSERT_TRUE(plan);

  for (int round = 0; round < 400; ++round) {
    std::vector<store::RowChange> changes;
    // About one commit in four holds two changes. They may hit the same row; the second then has
    // the first one's after row as its before, and the statements run in that order.
    for (int n = 1 + (pick(4) == 0); n > 0; --n) {
      if (pick(2) == 0) {
        const int k = pick(kEntries);
        std::optional<Row>& e = entries[k];
        std::optional<Row> before = e;
        // Only an entry that exists can be removed, so no change has both sides empty.
        if (e && pick(3) == 0)
          e.reset();
        else
          e = entry("e" + std::to_string(k), "t" + std::to_string(pick(kTasks)), kToday, kPositions[pick(4)]);
        changes.push_back({before, e});
      } else {
        const int k = pick(kTasks);
        std::optional<Row>& t = tasks[k];
        const Row before = *t;
        if (pick(4) == 0) {
          t->deleted_at = t->deleted_at ? std::nullopt : std::optional<std::string>("2026-06-10T11:00:00.000Z");
        } else {
          const char* completed = kCompleted[pick(3)];
          *t = task("t" + std::to_string(k), completed ? std::string(R"("is_done":true,"completed_at":")") + completed + "\""
                                                       : std::string(R"("is_done":)") + (pick(2) ? "true" : "false"));
          // The rebuilt row has no deletion mark, so the old one is carried over; only the branch
          // above deletes and restores.
          t->deleted_at = before.deleted_at;
        }
        changes.push_back({before, t});
      }
    }
    std::vector<store::Statement> statements;
    for (const store::RowChange& ch : changes)
      statements.push_back(ch.after ? store::encode_row_upsert(*ch.after)
                                    : store::delete_row_statement(ch.before->kind, ch.before->id));
    statements.push_back(store::bump_revisions(false, ""));
    db.run(std::move(statements));
    ASSERT_TRUE(plan->take(db.c, changes)) << round;
    const TodayView want = whole();
    // Stops at the first round that differs, since later rounds would build on a plan already
    // wrong.
    ASSERT_EQ(plan->view(), want) << round;
    ASSERT_EQ(plan->view_text().text(), json::write_text(want)) << round;
  }
}

}  // namespace
}  // namespace bx::read
