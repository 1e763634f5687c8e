/*
 * Checks the JSON of the task query, from a task that cannot be shown to one with steps,
 * conflicts, links and a question. The fixture provides an inbox and a decisions list, and each
 * test adds its own tasks before querying. The expected day labels rest on the test store's
 * current day being 2026-06-10. Several checks separate members written as null from members left
 * out altogether.
 */
#include "read/task_detail.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using json::Value;
using store::EntityKind;

struct TaskDetail : ::testing::Test {
  testing::TestStore db;
  void SetUp() override {
    db.list("in", R"({"title":"Inbox","kind":"inbox"})");
    db.list("D", R"({"title":"Log","kind":"decisions"})");
  }
  // Returns a copy, since the queried document is a temporary. The query must answer with a "task"
  // member, because the result of the lookup is dereferenced unchecked.
  Value task(std::string id) { return *db.json(testing::query(QueryKind::Task, std::move(id))).find("task"); }
  void conflict(std::string_view id, std::string_view entity, std::string_view entity_id, std::string_view created) {
    testing::add_note_conflict(db, id, entity, entity_id, created);
  }
};

// A deleted task and an id that was never stored have to give the same answer.
TEST_F(TaskDetail, MissingOrDeletedTaskIsNull) {
  db.task("gone", R"({"list_id":"in","deleted_at":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(db.text(testing::query(QueryKind::Task, "gone")), R"({"type":"task","task":null})");
  EXPECT_EQ(db.text(testing::query(QueryKind::Task, "never")), R"({"type":"task","task":null})");
}

// The exact text shows that unset members are written as null or as empty arrays. The assignee and
// the question are the exception: they do not appear at all.
TEST_F(TaskDetail, APlainTaskWritesEveryMember) {
  db.task("t", R"({"list_id":"in","title":"Buy milk"})");
  EXPECT_EQ(db.text(testing::query(QueryKind::Task, "t")),
            R"({"type":"task","task":{"id":"t","title":"Buy milk","done":false,"completed_at":null,"starred":false,)"
            R"("in_today":false,"list":{"id":"in","title":"Inbox","kind":{"type":"inbox"},"route":"inbox"},)"
            R"("steps":[],"steps_done":0,"due_date":null,"due":null,"start_date":null,"overdue":false,"reminder":null,)"
            R"("repeat":null,"repeat_summary":null,"repeat_sheet":null,"labels":[],"label_ids":[],"note":"",)"
            R"("note_conflicts":[],"links":[],"attachments":[],"created_at":null,"created_day":null,"added_by":null}})");
}

TEST_F(TaskDetail, ListRefStepsConflictsAndReminder) {
  // The due date is one day after the store's current day, which is why the label checked below is
  // "tomorrow".
  db.task("t", R"({"list_id":"D","is_done":true,"due_date":"2026-06-11","reminder_at":"2026-06-10T09:00:00Z",)"
               R"("recurrence_rrule":"FREQ=WEEKLY;BYDAY=MO"})");
  // No list has this id, so the list reference has to fall back to an empty title and the plain
  // kind.
  db.task("lost", R"({"list_id":"nowhere"})");
  // Five steps at positions a0 to a4, of which the first two are done, so steps_done is 2 of 5.
  for (int i = 0; i < 5; ++i)
    db.put(EntityKind::Step, "s" + std::to_string(i),
           std::string(R"({"task_id":"t","position":"a)") + char('0' + i) + R"(","is_done":)" + (i < 2 ? "true" : "false") + "}");
  // Written before c1 but dated a day later, so the expected order c1, c2 comes from the creation
  // date and not from the order of writing.
  conflict("c2", "task", "t", "2026-06-02");
  conflict("c1", "task", "t", "2026-06-01");
  conflict("c3", "step", "s1", "2026-06-03");  // shown by the sync view only
  conflict("c4", "task", "other", "2026-06-04");

  const Value t = task("t");
  EXPECT_EQ(*t.find("list"), testing::parse(R"({"id":"D","title":"Log","kind":{"type":"decisions"},"route":"D"})"));
  EXPECT_EQ(t.find("steps")->as_array().size(), 5u);
  EXPECT_EQ(t.find("steps_done")->as_uint(), 2u);
  EXPECT_EQ(*t.find("note_conflicts"),
            testing::parse(R"([{"id":"c1","task_id":"t","step_id":null,"text":"lost"},)"
                           R"({"id":"c2","task_id":"t","step_id":null,"text":"lost"}])"));
  // A done task still shows its reminder.
  EXPECT_EQ(t.find("reminder")->find("day")->as_string(), "2026-06-10");
  EXPECT_EQ(t.find("due")->find("type")->as_string(), "tomorrow");
  EXPECT_EQ(t.find("repeat")->as_string(), "FREQ=WEEKLY;BYDAY=MO");
  EXPECT_TRUE(t.find("repeat_summary")->is_object());
  EXPECT_EQ(t.find("repeat_sheet")->find("type")->as_string(), "editable");

  EXPECT_EQ(*task("lost").find("list"), testing::parse(R"({"id":"nowhere","title":"","kind":{"type":"list"},"route":"nowhere"})"));
}

TEST_F(TaskDetail, AddedByAssigneeAndQuestion) {
  db.task("a", R"({"list_id":"in","source_agent":"Helper","created_at":1781000000000,"assignee_user_id":"u1",)"
               R"("ask_state":"open","ask_options":["yes","no"],"ask_expires_at":"2026-06-11T00:00:00Z"})");
  // The link at position "b" is written first, so choosing k1 for added_by proves that the order
  // follows the position.
  db.put(EntityKind::Link, "k2", R"({"task_id":"a","url":"https://b.example/x","position":"b"})");
  db.put(EntityKind::Link, "k1", R"({"task_id":"a","url":"https://a.example/","title":"A","position":"a"})");
  db.task("plain", R"({"list_id":"in","source_agent":"Helper"})");
  const Value a = task("a");
  EXPECT_EQ(*a.find("added_by"),
            testing::parse(R"({"agent":"Helper","project":null,"created_at":1781000000000,)"
                           R"("link":{"id":"k1","url":"https://a.example/","title":"A","host":"a.example"}})"));
  EXPECT_EQ(a.find("assignee_user_id")->as_string(), "u1");
  // No member record names u1, so the assignee's name is left out while the id remains.
  EXPECT_FALSE(a.find("assignee_name"));
  // The expiry 2026-06-11T00:00:00Z becomes 1781136000000 and still lies ahead of the store's
  // clock, so the question stays open.
  EXPECT_EQ(*a.find("question"), testing::parse(R"({"state":"open","options":["yes","no"],"expires_at":1781136000000})"));
  const Value plain = task("plain");
  // Within added_by a link that does not exist is written as null, whereas an unset question or
  // assignee is left out.
  EXPECT_TRUE(plain.find("added_by")->find("link")->is_null());
  EXPECT_FALSE(plain.find("question"));
  EXPECT_FALSE(plain.find("assignee_user_id"));
}

}  // namespace
}  // namespace bx::read
