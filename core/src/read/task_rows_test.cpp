/*
 * Fills a test store with records written as JSON, loads a snapshot from it and compares the
 * resulting task rows with values worked out by hand. A test first writes its records and sets the
 * context, then reads, because a row shows the store as it was when its snapshot was loaded. The
 * expected days and states hang on a fixed clock, noon UTC on 2026-06-10, and on the context's UTC
 * offset. Most tests go through the whole snapshot; the one on deleted lists also calls the by-id
 * and counting reads, which must hide the same tasks.
 */
#include "read/task_rows.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using store::EntityKind;
using testing::kNow;

// The test framework builds a new fixture for each test, so records and context changes don't
// carry over from one test to the next.
struct TaskRows : ::testing::Test {
  testing::TestStore db;

  ScreenSnapshot snapshot() {
    auto s = load_screen_snapshot(db.c, db.ctx);
    EXPECT_TRUE(s);
    return std::move(*s);
  }
  // Loads a whole new snapshot on each call, so it sees the writes made up to then. An unknown id
  // fails the test without stopping it, and the caller goes on with a default row.
  TaskRow row(std::string_view id) {
    // The range refers to a member of the temporary snapshot, which keeps the whole snapshot alive
    // until the loop ends; the row is returned as a copy.
    for (TaskRow& r : snapshot().tasks)
      if (r.id == id) return r;
    ADD_FAILURE() << "no row " << id;
    return {};
  }
};

TEST_F(TaskRows, DatesReminderAndPlannedDay) {
  db.list("L", R"({"title":"Home","kind":"user"})");
  // Has both a due date and a later reminder: the planned day must come from the due date,
  // 2025-03-07, and not from the reminder's 2026-06-11.
  db.task("a", R"({"list_id":"L","due_date":"2025-03-07T10:00:00Z","reminder_at":"2026-06-11T09:00:00Z"})");
  // February 30 is no real day, so the due date is dropped. The start date is read from its first
  // ten characters, and the trailing "xx" is ignored.
  db.task("b", R"({"list_id":"L","due_date":"2025-02-30","start_date":"2026-06-01xx"})");
  db.task("c", R"({"list_id":"L","reminder_at":"2026-06-12T23:30:00Z","reminder_on":null})");
  // A false reminder_on drops the reminder, while the null on the task before leaves it in force.
  // The due date has passed, but a done task is not overdue.
  db.task("d", R"({"due_date":"2026-06-01","is_done":true,"reminder_at":"2026-06-12T08:00:00Z","reminder_on":false})");
  db.task("e", R"({"list_id":"nowhere","reminder_at":"not a time"})");
  // Must be set before the first read. It moves 23:30 UTC on June 12 to 00:30 on June 13, which is
  // the day expected for "c".
  db.ctx.utc_offset_min = 60;

  const TaskRow a = row("a");
  EXPECT_EQ(a.list_title, "Home");
  EXPECT_EQ(a.due_date, "2025-03-07");
  EXPECT_EQ(a.planned_day, "2025-03-07");
  EXPECT_EQ(a.due_bucket, DueBucket::Earlier);
  EXPECT_TRUE(a.overdue);
  EXPECT_EQ(a.reminder_day, "2026-06-11");

  const TaskRow b = row("b");
  EXPECT_FALSE(b.due_date);
  EXPECT_FALSE(b.overdue);
  EXPECT_EQ(b.start_date, "2026-06-01");
  EXPECT_EQ(b.due_bucket, DueBucket::None);

  const TaskRow c = row("c");  // planned by its reminder's local day (UTC+1)
  EXPECT_EQ(c.reminder_day, "2026-06-13");
  EXPECT_EQ(c.planned_day, "2026-06-13");
  EXPECT_EQ(c.due_bucket, DueBucket::Week);

  const TaskRow d = row("d");
  EXPECT_FALSE(d.reminder_at);
  EXPECT_FALSE(d.overdue);

  const TaskRow e = row("e");
  EXPECT_EQ(e.list_id, "nowhere");
  EXPECT_EQ(e.list_title, "");
  EXPECT_FALSE(e.reminder_at);
}

// The rows of a list hold its record's id and title, not copies of them.
TEST_F(TaskRows, RowsReferToTheirListsTexts) {
  // The title is long so that a copy would need storage of its own. The check below is on
  // identity, since equal text alone would also pass for copies.
  db.list("L", R"({"title":"A title longer than a short string","kind":"user"})");
  db.task("a", R"({"list_id":"L"})");
  db.task("b", R"({"list_id":"L"})");
  const ScreenSnapshot s = snapshot();
  const SnapList* list = find_list(s, "L");
  ASSERT_TRUE(list);
  for (const TaskRow& r : s.tasks) {
    EXPECT_TRUE(r.list_id.same_as(list->row_id)) << r.id;
    EXPECT_TRUE(r.list_title.same_as(list->row_title)) << r.id;
  }
  EXPECT_EQ(s.tasks[0].list_title, "A title longer than a short string");
}

// A task that a change still on its way to the server put into a list held
// deleted here shows nowhere: no row, whether the store is read whole or by
// the task's id, no count, and the Today plan leaves it out. A task whose
// list is missing (not arrived yet) shows.
TEST_F(TaskRows, ATaskInAListHeldDeletedDoesNotShow) {
  db.list("L", R"({"title":"Home","kind":"user"})");
  // Built by hand because the row needs a deletion time, which the JSON fields don't carry.
  store::Row gone = testing::TestStore::row(EntityKind::List, "G", R"({"title":"Trip","kind":"user"})");
  gone.deleted_at = "2026-06-01T00:00:00.000Z";
  db.run({store::encode_row_upsert(gone)});
  db.task("kept", R"({"list_id":"L"})");
  db.task("waiting", R"({"list_id":"G"})");
  db.task("early", R"({"list_id":"nowhere"})");
  db.today("e", "waiting", testing::kToday);

  const ScreenSnapshot s = snapshot();
  std::vector<std::string> ids;
  for (const TaskRow& r : s.tasks) ids.push_back(r.id);
  // Sorted so that the check rests on which tasks show and not on their order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "kept"}));
  // Asks for a hidden and a shown task together: the hidden id is left out without an error, and
  // the other still gets its row.
  auto by_id = build_task_rows_of(db.c, db.ctx, {"waiting", "kept"}, s.lists, s.labels, WeekStart::Monday, {});
  ASSERT_TRUE(by_id);
  ASSERT_EQ(by_id->size(), 1u);
  EXPECT_EQ((*by_id)[0].id, "kept");
  std::vector<std::string> counted;
  // Naming the hidden task as planned for today must not bring it into the counts.
  ASSERT_TRUE(for_each_counted_task_row(db.c, db.ctx, s.lists, s.labels, WeekStart::Monday, {}, {"waiting"},
                                        [&](const TaskRow& r) { counted.push_back(r.id); }));
  std::sort(counted.begin(), counted.end());
  EXPECT_EQ(counted, (std::vector<std::string>{"early", "kept"}));
}

TEST_F(TaskRows, SharedListsTakeTheUsersOwnFields) {
  db.list("S");
  db.put(EntityKind::ListPersonal, "lp", R"({"list_id":"S"})");
  db.task("mine", R"({"list_id":"S","is_starred":true,"reminder_at":"2026-06-11T09:00:00Z"})");
  // The same star and reminder as "mine" but no personal record, so both read as unset: in a
  // shared list the task's own values don't stand in for missing personal ones.
  db.task("theirs", R"({"list_id":"S","is_starred":true,"reminder_at":"2026-06-11T09:00:00Z"})");
  db.put(EntityKind::TaskPersonal, "tp", R"({"task_id":"mine","is_starred":true,"reminder_at":"2026-06-12T09:00:00Z"})");
  const TaskRow mine = row("mine"), theirs = row("theirs");
  EXPECT_TRUE(mine.is_starred);
  EXPECT_EQ(mine.reminder_day, "2026-06-12");
  EXPECT_FALSE(theirs.is_starred);
  EXPECT_FALSE(theirs.reminder_at);
}

TEST_F(TaskRows, TodayPlanAndEarlierDays) {
  db.task("t");
  db.task("u");
  // Two entries for one day: the lower position "a" wins, though it was written second.
  db.today("e1", "t", "2026-06-10", "b");
  db.today("e2", "t", "2026-06-10", "a");
  db.today("e3", "t", "2026-06-09");
  db.today("e4", "t", "2026-06-03");
  // An entry for tomorrow counts neither as today nor as an earlier day.
  db.today("e5", "u", "2026-06-11");
  const TaskRow t = row("t"), u = row("u");
  EXPECT_TRUE(t.in_today);
  EXPECT_EQ(t.today_position, "a");
  EXPECT_EQ(t.last_today_day, "2026-06-09");
  EXPECT_FALSE(u.in_today);
  EXPECT_FALSE(u.last_today_day);
}

TEST_F(TaskRows, TextFieldsAndQuestion) {
  // The question ran out at 11:00, an hour before the clock, so an open state reads as expired.
  // The number among the options is skipped, and an agent name of spaces alone counts as none.
  db.task("a", R"({"recurrence_rrule":"RRULE:FREQ=DAILY","source_agent":"   ",)"
               R"("ask_state":"open","ask_expires_at":"2026-06-10T11:00:00Z","ask_options":["yes",2,"no"]})");
  // The lower-case rule is refused. The agent name is cut to 40 characters, which leaves a space
  // at its end, and the project keeps its outer spaces. An empty answer reads as no answer, yet
  // the question still counts as answered.
  db.task("b", R"({"recurrence_rrule":"freq=daily","source_agent":"an agent whose name is much longer than forty",)"
               R"("source_project":" p ","ask_state":"answered","ask_answer":"","ask_answered_at":"2026-06-10T10:00:00Z"})");
  // Expires one second after the clock, so it is still open. FREQ need not come first in the rule.
  db.task("c", R"({"recurrence_rrule":"INTERVAL=2;FREQ=WEEKLY","ask_state":"open","ask_expires_at":"2026-06-10T12:00:01Z",)"
               R"("assignee_user_id":"","created_at":1781092800000.9,"completed_at":"2026-06-09T23:00:00Z"})");
  // An unknown ask_state gives no question at all.
  db.task("d", R"({"recurrence_rrule":"FREQ=)" + std::string(996, 'X') + R"(","ask_state":"later"})");

  const TaskRow a = row("a");
  EXPECT_EQ(a.recurrence_rrule, "RRULE:FREQ=DAILY");
  EXPECT_FALSE(a.source_agent);
  ASSERT_TRUE(a.question);
  EXPECT_EQ(a.question->state_at(kNow), QuestionState::Expired);
  EXPECT_EQ(a.question->options, (std::vector<std::string>{"yes", "no"}));

  const TaskRow b = row("b");
  EXPECT_FALSE(b.recurrence_rrule);
  EXPECT_EQ(b.source_agent, "an agent whose name is much longer than ");
  EXPECT_EQ(b.source_project, " p ");
  EXPECT_EQ(b.question->state_at(kNow), QuestionState::Answered);
  EXPECT_FALSE(b.question->answer);
  EXPECT_EQ(b.question->answered_at, kNow - 7200000);

  const TaskRow c = row("c");
  EXPECT_TRUE(c.recurrence_rrule);
  EXPECT_EQ(c.question->state_at(kNow), QuestionState::Open);
  EXPECT_FALSE(c.assignee_user_id);
  // The fraction of a millisecond is dropped.
  EXPECT_EQ(c.created_at, kNow);
  // Completion at 23:00 the day before is 13 hours before noon; it sets the activity time even
  // though the creation time is later.
  EXPECT_EQ(c.activity_time, kNow - 13 * 3600000);
  EXPECT_EQ(c.completed_day, "2026-06-09");
  EXPECT_EQ(c.activity_day, "2026-06-09");
  EXPECT_EQ(c.created_day, "2026-06-10");

  const TaskRow d = row("d");  // a rule of 1001 bytes
  EXPECT_FALSE(d.recurrence_rrule);
  EXPECT_FALSE(d.question);
}

TEST_F(TaskRows, ChildrenInPositionOrder) {
  db.task("t");
  db.put(EntityKind::Step, "s1", R"({"task_id":"t","title":"second","position":"b"})");
  db.put(EntityKind::Step, "s2", R"({"task_id":"t","title":"last","is_done":true})");
  db.put(EntityKind::Step, "s3", R"({"task_id":"t","title":"first","position":"a"})");
  db.put(EntityKind::Step, "s4", R"({"task_id":"gone","title":"x"})");
  // Covers an upper-case scheme, a user part, a port and a mixed-case host, which together must
  // come out as "example.com".
  db.put(EntityKind::Link, "k1", R"({"task_id":"t","url":"HTTPS://user:pw@Example.COM:8080/a?b","position":"b"})");
  // This link and the next two give no item: a scheme other than http or https, no host, and a
  // space in the address.
  db.put(EntityKind::Link, "k2", R"({"task_id":"t","url":"ftp://example.com"})");
  db.put(EntityKind::Link, "k3", R"({"task_id":"t","url":"http://"})");
  db.put(EntityKind::Link, "k4", R"({"task_id":"t","url":"https://example.com/a b"})");
  db.put(EntityKind::Link, "k5", R"({"task_id":"t","url":"http://x.org#top","title":"X","position":"a"})");
  // 1,019 UTF-16 units in 3,019 bytes: as long as the link commands count it.
  std::string wide = "https://x.jp/";
  for (int i = 0; i < 1000; ++i) wide += "\xE6\x97\xA5";
  db.put(EntityKind::Link, "k6", R"({"task_id":"t","url":")" + wide + R"(","position":"c"})");
  db.put(EntityKind::Attachment, "f1", R"({"task_id":"t","name":"a.txt","size":12})");
  db.put(EntityKind::Label, "l1", R"({"name":"Home"})");
  db.put(EntityKind::Label, "l2", R"({"name":"Home"})");
  db.put(EntityKind::Label, "l3", R"({"name":"Work"})");
  // The label l2 comes first and takes the name "Home"; l1 has the same name and is left out, as
  // is the missing label. Names and ids stay in step: Home with l2, Work with l3.
  db.put(EntityKind::TaskLabel, "tl1", R"({"task_id":"t","label_id":"l2"})");
  db.put(EntityKind::TaskLabel, "tl2", R"({"task_id":"t","label_id":"l1"})");
  db.put(EntityKind::TaskLabel, "tl3", R"({"task_id":"t","label_id":"missing"})");
  db.put(EntityKind::TaskLabel, "tl4", R"({"task_id":"t","label_id":"l3"})");

  const TaskRow t = row("t");
  std::vector<std::string> steps;
  for (const StepItem& s : t.steps) steps.push_back(s.title);
  EXPECT_EQ(steps, (std::vector<std::string>{"first", "second", "last"}));
  // Stops the test here on a wrong count, since the lines below index the links.
  ASSERT_EQ(t.links.size(), 3u);
  EXPECT_EQ(t.links[0].host, "x.org");
  EXPECT_EQ(t.links[1].host, "example.com");
  EXPECT_EQ(t.links[2].url, wide);
  ASSERT_EQ(t.attachments.size(), 1u);
  EXPECT_EQ(t.attachments[0].size, 12u);
  EXPECT_EQ(t.label_names, (std::vector<std::string>{"Home", "Work"}));
  EXPECT_EQ(t.label_ids, (std::vector<std::string>{"l2", "l3"}));
}

TEST_F(TaskRows, PositionOrderWithUnpositionedLast) {
  db.task("n1");
  db.task("p2", R"({"position":"b"})");
  db.task("n2");
  db.task("p1", R"({"position":"a"})");
  std::vector<std::string> ids;
  for (const TaskRow& r : snapshot().tasks) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2", "n1", "n2"}));
}

TEST(WebLinks, Hosts) {
  // The user part runs to the last @, so "a@b" goes as a whole, then the port.
  EXPECT_EQ(link_host("https://a@b@Host.example:1/x"), "host.example");
  EXPECT_EQ(link_host("mailto:x"), "");
}

}  // namespace
}  // namespace bx::read
