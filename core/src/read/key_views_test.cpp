/*
 * Stores lists, tasks, steps, plan entries and settings as rows, builds a view for a fixed day and
 * compares the result. Most replies are compared as whole text, so order, field names and nulls
 * are checked together. The Today test reads the returned struct instead. Rows are often stored
 * out of their display order, so a lost sort shows.
 */
#include "read/key_views.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using store::EntityKind;

struct KeyViews : ::testing::Test {
  testing::TestStore db;

  // Gives the written reply, or a text that starts with "error: ", so both outcomes go through the
  // same comparison. No snapshot is passed, so open counts come from reading the tasks.
  std::string text(ViewKind k, std::string id = {}) {
    auto v = build_key_view(db.c, ViewKey::of(k, std::move(id)), testing::kToday);
    if (!v) return "error: " + store::fmt_store_error(v.error());
    json::Writer w;
    write_view(w, *v);
    return w.take();
  }
};

TEST_F(KeyViews, Lists) {
  EXPECT_EQ(text(ViewKind::Lists), R"({"type":"lists","lists":[]})");
  // By position a0 comes before a1, but the inbox leads. a2 has neither title nor kind and falls
  // back to an empty title and the kind "list". Of the three tasks t2 alone counts, as t1 is done
  // and t3 deleted.
  db.list("a0", R"({"title":"Zero","kind":"user","position":"a0"})");
  db.list("a2", R"({"position":"a2"})");
  db.list("a1", R"({"title":"In","kind":"inbox","position":"a1"})");
  db.list("x", R"({"position":"a3","deleted_at":"2026-01-01T00:00:00.000Z"})");
  db.task("t1", R"({"list_id":"a0","is_done":true})");
  db.task("t2", R"({"list_id":"a1"})");
  db.task("t3", R"({"list_id":"a1","deleted_at":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(text(ViewKind::Lists),
            R"({"type":"lists","lists":[{"id":"a1","title":"In","kind":"inbox","open_count":1},)"
            R"({"id":"a0","title":"Zero","kind":"user","open_count":0},{"id":"a2","title":"","kind":"list","open_count":0}]})");
}

TEST_F(KeyViews, ListOpenThenNewestCompleted) {
  db.list("L", R"({"title":"Work","kind":"user"})");
  // The completed tasks have positions that differ from their completion order: a4 is newest, a1 a
  // day older, and a3 comes last for want of a completion text.
  db.task("a3", R"({"list_id":"L","position":"a3","is_done":true})");
  db.task("a1", R"({"list_id":"L","position":"a1","is_done":true,"completed_at":"2026-03-01T10:00:00.000Z"})");
  db.task("a0", R"({"list_id":"L","position":"a0","due_date":""})");
  db.task("a4", R"({"list_id":"L","position":"a4","is_done":true,"completed_at":"2026-03-02T08:00:00.000Z"})");
  db.task("a2", R"({"list_id":"L","position":"a2","due_date":"2026-06-11"})");
  db.task("zz", R"({"list_id":"L"})");  // no position: first
  db.put(EntityKind::Step, "s1", R"({"task_id":"a0","is_done":true})");
  db.put(EntityKind::Step, "s2", R"({"task_id":"a0"})");
  db.put(EntityKind::Step, "s3", R"({"task_id":"a0"})");
  // A deleted step is not counted, so a0 keeps s1 to s3 and shows 1 done of 3.
  db.put(EntityKind::Step, "s4", R"({"task_id":"a0","is_done":true,"deleted_at":"2026-01-01T00:00:00.000Z"})");
  db.today("e1", "a2", "2026-06-10");
  // This entry is for the day before kToday, so a0 is not marked as in today while a2 is.
  db.today("e2", "a0", "2026-06-09");
  EXPECT_EQ(text(ViewKind::List, "L"),
            R"({"type":"list","id":"L","title":"Work","kind":"user","open":[)"
            R"({"id":"zz","list_id":"L","title":"","is_done":false,"is_starred":false,"due_date":null,"steps_done":0,"steps_total":0,"in_today":false},)"
            R"({"id":"a0","list_id":"L","title":"","is_done":false,"is_starred":false,"due_date":null,"steps_done":1,"steps_total":3,"in_today":false},)"
            R"({"id":"a2","list_id":"L","title":"","is_done":false,"is_starred":false,"due_date":"2026-06-11","steps_done":0,"steps_total":0,"in_today":true}],)"
            R"("completed":[)"
            R"({"id":"a4","list_id":"L","title":"","is_done":true,"is_starred":false,"due_date":null,"steps_done":0,"steps_total":0,"in_today":false},)"
            R"({"id":"a1","list_id":"L","title":"","is_done":true,"is_starred":false,"due_date":null,"steps_done":0,"steps_total":0,"in_today":false},)"
            R"({"id":"a3","list_id":"L","title":"","is_done":true,"is_starred":false,"due_date":null,"steps_done":0,"steps_total":0,"in_today":false}]})");
  // A deleted list gives the same answer as one that was never stored.
  db.list("gone", R"({"deleted_at":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(text(ViewKind::List, "gone"), "error: storage not ready");
  EXPECT_EQ(text(ViewKind::List, "none"), "error: storage not ready");
}

TEST_F(KeyViews, Task) {
  db.task("t", R"({"title":"Call","note":"about x","is_starred":true})");
  db.task("bare");
  db.task("gone", R"({"deleted_at":"2026-01-01T00:00:00.000Z","note":"n"})");
  db.put(EntityKind::Step, "s2", R"({"task_id":"t","title":"two","position":"b"})");
  db.put(EntityKind::Step, "s1", R"({"task_id":"t","title":"one","position":"a","is_done":true})");
  // This step outlives its task. The view of "gone" has a null task and an empty note, since the
  // note is read from the task row, but still shows the step.
  db.put(EntityKind::Step, "g1", R"({"task_id":"gone","title":"left"})");
  db.today("e", "t", "2026-06-10");
  EXPECT_EQ(text(ViewKind::Task, "t"),
            R"({"type":"task","task":{"id":"t","list_id":"","title":"Call","is_done":false,"is_starred":true,)"
            R"("due_date":null,"steps_done":1,"steps_total":2,"in_today":true},"note":"about x",)"
            R"("steps":[["s1","one",true],["s2","two",false]]})");
  EXPECT_EQ(text(ViewKind::Task, "bare"),
            R"({"type":"task","task":{"id":"bare","list_id":"","title":"","is_done":false,"is_starred":false,)"
            R"("due_date":null,"steps_done":0,"steps_total":0,"in_today":false},"note":"","steps":[]})");
  EXPECT_EQ(text(ViewKind::Task, "gone"), R"({"type":"task","task":null,"note":"","steps":[["g1","left",false]]})");
}

TEST_F(KeyViews, TodayInPlanOrderEachTaskOnce) {
  db.task("a", R"({"title":"A"})");
  db.task("b", R"({"title":"B","is_done":true,"completed_at":"2026-06-10T08:00:00.000Z"})");
  db.task("c", R"({"title":"C"})");
  // By position the entries run e5, e3, e1, e2, e4. The task of e5 does not exist and is skipped,
  // b goes to the completed ones, and c keeps its earlier place from e1, so e4 adds nothing. e6
  // belongs to the next day.
  db.today("e1", "c", "2026-06-10", "b");
  db.today("e2", "a", "2026-06-10", "c");
  db.today("e3", "b", "2026-06-10", "a");
  db.today("e4", "c", "2026-06-10", "d");
  db.today("e5", "missing", "2026-06-10", "0");
  db.today("e6", "a", "2026-06-11", "0");
  auto v = today_tasks_for_day(db.c, testing::kToday);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->day, testing::kToday);
  ASSERT_EQ(v->open.size(), 2u);
  EXPECT_EQ(v->open[0].id, "c");
  EXPECT_EQ(v->open[1].id, "a");
  ASSERT_EQ(v->completed.size(), 1u);
  EXPECT_EQ(v->completed[0].id, "b");
  EXPECT_TRUE(v->open[0].in_today);
}

TEST_F(KeyViews, SettingsAndUnservedKeys) {
  EXPECT_EQ(text(ViewKind::Settings),
            R"({"type":"settings","values":[["add_to_top",false],["star_to_top",true],)"
            R"(["confirm_delete",true],["questions_from_assistants",true]]})");
  db.setting("add_to_top", "true");
  // A text and a number are not booleans, so these two settings keep their default, true, while
  // add_to_top takes its stored value.
  db.setting("star_to_top", R"("no")");
  db.setting("confirm_delete", "0");
  EXPECT_EQ(text(ViewKind::Settings),
            R"({"type":"settings","values":[["add_to_top",true],["star_to_top",true],)"
            R"(["confirm_delete",true],["questions_from_assistants",true]]})");
  // Kinds that build_key_view does not serve give the same error as a missing list.
  for (ViewKind k : {ViewKind::Home, ViewKind::Inbox, ViewKind::Label, ViewKind::AnyTask, ViewKind::Sync})
    EXPECT_EQ(text(k, "x"), "error: storage not ready");
}

}  // namespace
}  // namespace bx::read
