/*
 * Checks the JSON of the list views, from the planned buckets to the order query used for a list's
 * tasks. Each test writes its rows, settings and metadata into the test store and then queries one
 * or more views, often changing the data between two queries to show which condition matters.
 * Relative days and buckets rest on the store's current day, Wednesday 2026-06-10. Most checks
 * compare only the section kinds and the task ids within them, so they show grouping and order
 * without repeating whole tasks.
 */
#include "read/task_list.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using json::Value;
using store::EntityKind;
using testing::completed_ids;
using testing::query;
using testing::section_ids;

using Ids = std::vector<std::vector<std::string>>;

struct TaskList : ::testing::Test {
  testing::TestStore db;

  void SetUp() override {
    // Turned off for all tests, so the expected orders do not depend on this setting.
    db.setting("star_to_top", "false");
    db.list("in", R"({"title":"Inbox","kind":"inbox"})");
  }
  Value view(QueryKind k, std::string id = {}) { return db.json(query(k, std::move(id))); }
  // Gives one string per section: the type, followed by its month or day where the kind has one,
  // as in "month:2026-06". A null label becomes "null", so it differs from a kind without any
  // label.
  static std::vector<std::string> kinds(const Value& m) {
    std::vector<std::string> out;
    for (const Value& s : m.find("sections")->as_array()) {
      const Value& k = *s.find("kind");
      std::string t = k.find("type")->as_string();
      for (const char* extra : {"month", "day"})
        if (const Value* v = k.find(extra)) t += ":" + (v->is_null() ? std::string("null") : v->as_string());
      out.push_back(t);
    }
    return out;
  }
  // The reference points into `m`, so the document must outlive it. Neither index is checked for
  // presence.
  static const Value& task(const Value& m, size_t section, size_t i) {
    return m.find("sections")->as_array()[section].find("tasks")->as_array()[i];
  }
};

TEST_F(TaskList, PlannedBuckets) {
  db.task("today", R"({"due_date":"2026-06-10"})");
  db.task("next", R"({"due_date":"2026-06-16"})");
  // This task has no due date and is planned through its reminder alone. Its day, 15 June, also
  // puts it ahead of "next", due on the 16th, though it is written later.
  db.task("next2", R"({"reminder_at":"2026-06-15T08:00:00Z"})");
  db.task("done", R"({"due_date":"2026-06-10","is_done":true})");
  const Value m = view(QueryKind::Planned);
  EXPECT_EQ(kinds(m), (std::vector<std::string>{"today", "next_week"}));
  EXPECT_EQ(section_ids(m), (Ids{{"today"}, {"next2", "next"}}));
  // The done task is due today as well, but is kept out of the sections and the open count.
  EXPECT_EQ(completed_ids(m), std::vector<std::string>{"done"});
  EXPECT_EQ(m.find("open_count")->as_uint(), 3u);
  EXPECT_TRUE(m.find("sort")->is_null());
  EXPECT_EQ(*m.find("list"), testing::parse(R"({"kind":{"type":"planned"},"id":"planned","title":null,)"
                                            R"("list_id":null,"group_id":null,"theme":null,"shared":false})"));
}

TEST_F(TaskList, CompletedByDayNewestFirst) {
  // Two hours ahead of UTC, 23:30 on 9 June is 01:30 on 10 June, so "late" falls on the same day
  // as "early".
  db.ctx.utc_offset_min = 120;
  db.task("old", R"({"is_done":true,"completed_at":"2026-06-08T10:00:00Z"})");
  db.task("nodate", R"({"is_done":true})");
  db.task("late", R"({"is_done":true,"completed_at":"2026-06-09T23:30:00Z"})");
  db.task("early", R"({"is_done":true,"completed_at":"2026-06-10T05:00:00Z","list_id":"in"})");
  db.task("open", R"({"due_date":"2026-06-01"})");
  // A stored sort for this view must have no effect: the order stays newest first and the reported
  // sort is null.
  db.setting("sorts", R"([{"list_id":"completed","by":"title"}])");
  const Value m = view(QueryKind::Completed);
  EXPECT_EQ(kinds(m), (std::vector<std::string>{"day:2026-06-10", "day:2026-06-08", "day:null"}));
  EXPECT_EQ(section_ids(m), (Ids{{"early", "late"}, {"old"}, {"nodate"}}));
  // The completed view mixes tasks of all lists, so each one names its own.
  EXPECT_EQ(task(m, 0, 0).find("list_title")->as_string(), "Inbox");
  EXPECT_TRUE(m.find("completed")->is_null());
  EXPECT_EQ(m.find("open_count")->as_uint(), 0u);
  EXPECT_TRUE(m.find("sort")->is_null());
  EXPECT_FALSE(m.find("empty")->as_bool());
}

TEST_F(TaskList, DecisionsListByMonth) {
  db.list("D", R"({"title":"Log","kind":"decisions"})");
  // This creation time falls on 17 May 2026, which gives the task a month section of its own.
  db.task("may", R"({"list_id":"D","created_at":1779000000000})");
  // The completion in June outweighs a creation time near zero, so the task is filed under June
  // and not under 1970.
  db.task("june_done", R"({"list_id":"D","is_done":true,"completed_at":"2026-06-02T00:00:00Z","created_at":1})");
  // With neither a creation nor a completion time there is no month to file it under, so it ends
  // up in the null section, after the dated ones.
  db.task("never", R"({"list_id":"D"})");
  db.task("june", R"({"list_id":"D","created_at":1781000000000})");
  const Value m = view(QueryKind::List, "D");
  EXPECT_EQ(m.find("list")->find("kind")->find("type")->as_string(), "decisions");
  EXPECT_EQ(kinds(m), (std::vector<std::string>{"month:2026-06", "month:2026-05", "month:null"}));
  EXPECT_EQ(section_ids(m), (Ids{{"june", "june_done"}, {"may"}, {"never"}}));
  EXPECT_TRUE(task(m, 0, 0).find("list_title")->is_null());
  EXPECT_TRUE(m.find("completed")->is_null());
  // Four tasks are in the sections, but the done one is not counted as open.
  EXPECT_EQ(m.find("open_count")->as_uint(), 3u);
}

TEST_F(TaskList, EmptyListsKeepOneSection) {
  db.list("L", R"({"title":"Work","theme":"teal"})");
  Value m = view(QueryKind::List, "L");
  EXPECT_EQ(kinds(m), std::vector<std::string>{"tasks"});
  EXPECT_TRUE(m.find("empty")->as_bool());
  EXPECT_EQ(*m.find("list"), testing::parse(R"({"kind":{"type":"list"},"id":"L","title":"Work","list_id":"L",)"
                                            R"("group_id":null,"theme":"teal","shared":false})"));
  // One done task is enough to make the list count as not empty, although its only section still
  // has no rows.
  db.task("d", R"({"list_id":"L","is_done":true})");
  m = view(QueryKind::List, "L");
  EXPECT_EQ(section_ids(m), Ids{{}});
  EXPECT_FALSE(m.find("empty")->as_bool());
  EXPECT_EQ(m.find("completed")->find("count")->as_uint(), 1u);
}

TEST_F(TaskList, InboxAssistantTasks) {
  // The mark the new tasks are measured against. "seen", created at exactly 1000, is no longer
  // new, while "new1" at 1001 is.
  db.device("inbox_seen_at", "1000");
  db.task("mine", R"({"list_id":"in","created_at":5000})");
  db.task("seen", R"({"list_id":"in","source_agent":"bot","created_at":1000})");
  db.task("new1", R"({"list_id":"in","source_agent":"bot","created_at":1001})");
  db.task("new2", R"({"list_id":"in","source_agent":"bot","created_at":9000,"source_project":"p"})");
  // Recent and from an assistant, but done, so it is not part of the count of 2.
  db.task("done", R"({"list_id":"in","source_agent":"bot","created_at":9000,"is_done":true})");
  Query q = query(QueryKind::Inbox);
  Value m = db.json(q);
  EXPECT_EQ(*m.find("agents"), testing::parse(R"({"count":2,"filtered":false})"));
  EXPECT_EQ(section_ids(m), (Ids{{"mine", "seen", "new1", "new2"}}));
  EXPECT_EQ(completed_ids(m), std::vector<std::string>{"done"});
  EXPECT_EQ(task(m, 0, 3).find("source")->find("project")->as_string(), "p");
  EXPECT_TRUE(task(m, 0, 0).find("list_title")->is_null());

  // The count stays the same, but now the open rows are narrowed to the two new ones and the
  // completed block disappears.
  q.only_new = true;
  m = db.json(q);
  EXPECT_EQ(*m.find("agents"), testing::parse(R"({"count":2,"filtered":true})"));
  EXPECT_EQ(section_ids(m), (Ids{{"new1", "new2"}}));
  EXPECT_TRUE(m.find("completed")->is_null());
  EXPECT_EQ(m.find("open_count")->as_uint(), 2u);

  // only_new is still set here. The newest assistant tasks were created at exactly 9000, which is
  // not later than the given time, so the filter is dropped.
  q.since = 9000;  // nothing newer: the whole inbox again
  m = db.json(q);
  EXPECT_TRUE(m.find("agents")->is_null());
  EXPECT_EQ(section_ids(m), (Ids{{"mine", "seen", "new1", "new2"}}));

  // The inbox list asked for as a list is the inbox without arguments.
  EXPECT_EQ(db.text(query(QueryKind::List, "in")), db.text(query(QueryKind::Inbox)));
}

TEST_F(TaskList, DueLabelsListTitlesAndReminders) {
  db.list("L", R"({"title":"Work"})");
  db.task("t", R"({"list_id":"L","due_date":"2026-06-10","reminder_at":"2026-06-12T09:00:00Z"})");
  db.task("d", R"({"list_id":"L","is_done":true,"reminder_at":"2026-06-12T09:00:00Z"})");
  // Places both tasks in the Today view by an entry for the current day, one of them open and one
  // done.
  db.today("e", "t", "2026-06-10");
  db.today("f", "d", "2026-06-10");

  const Value today = view(QueryKind::Today);
  const Value& in_today = task(today, 0, 0);
  // The task is due today, which the view itself already says. The same task in the All view below
  // does carry the label.
  EXPECT_TRUE(in_today.find("due")->is_null());
  EXPECT_EQ(in_today.find("list_title")->as_string(), "Work");
  EXPECT_EQ(*in_today.find("reminder"),
            testing::parse(R"({"at":1781254800000,"day":"2026-06-12","rel":{"type":"weekday","weekday":5,"date":"2026-06-12"}})"));
  // The done task has the same reminder time stored, but a list row does not show it.
  EXPECT_TRUE(today.find("completed")->find("tasks")->as_array()[0].find("reminder")->is_null());

  const Value all = view(QueryKind::All);
  EXPECT_EQ(*task(all, 0, 0).find("due"), testing::parse(R"({"type":"due_today"})"));
  const Value list = view(QueryKind::List, "L");
  // Inside its own list a task does not name the list, unlike in Today above.
  EXPECT_TRUE(task(list, 0, 0).find("list_title")->is_null());
}

TEST_F(TaskList, TodayExtras) {
  // An overdue task is only suggested for Today and not placed in it. That leaves the day empty
  // with one suggestion, which is what the prompt needs.
  db.task("overdue", R"({"due_date":"2026-06-01"})");
  Value m = view(QueryKind::Today);
  EXPECT_EQ(m.find("suggestions")->as_uint(), 1u);
  EXPECT_TRUE(m.find("plan_prompt")->as_bool());
  EXPECT_TRUE(m.find("import_card")->as_bool());
  EXPECT_EQ(*m.find("today_date"),
            testing::parse(R"({"date":"2026-06-10","weekday":3,"year":2026,"month":6,"day":10})"));
  EXPECT_TRUE(m.find("empty")->as_bool());

  db.device("plan_prompt_dismissed_day", R"("2026-06-10")");
  db.setting("import_card_dismissed", "true");
  m = view(QueryKind::Today);
  EXPECT_FALSE(m.find("plan_prompt")->as_bool());
  EXPECT_FALSE(m.find("import_card")->as_bool());

  // The dismissal is now a day old and no longer holds the prompt back, so the false below is due
  // to the task planned for today.
  db.device("plan_prompt_dismissed_day", R"("2026-06-09")");
  db.task("planned");
  db.today("e", "planned", "2026-06-10");
  m = view(QueryKind::Today);
  EXPECT_FALSE(m.find("plan_prompt")->as_bool());

  // The store still holds the same data, so the empty values show that the extras belong to the
  // Today view alone.
  const Value all = view(QueryKind::All);
  EXPECT_EQ(all.find("suggestions")->as_uint(), 0u);
  EXPECT_TRUE(all.find("today_date")->is_null());
  EXPECT_FALSE(all.find("import_card")->as_bool());
}

TEST_F(TaskList, LabelsAndMissingRecords) {
  db.put(EntityKind::Label, "lab", R"({"name":"Errands"})");
  db.task("t", R"({"list_id":"in"})");
  db.put(EntityKind::TaskLabel, "tl", R"({"task_id":"t","label_id":"lab"})");
  // A deleted list must answer just like one that never existed.
  db.list("gone", R"({"title":"Old","deleted_at":"2026-01-01T00:00:00.000Z"})");
  const Value m = view(QueryKind::Label, "lab");
  EXPECT_EQ(*m.find("list"), testing::parse(R"({"kind":{"type":"label"},"id":"lab","title":"Errands",)"
                                            R"("list_id":null,"group_id":null,"theme":null,"shared":false})"));
  EXPECT_EQ(section_ids(m), (Ids{{"t"}}));
  // The key of this view is a label id and matches no list, so the task shows which list it is in.
  EXPECT_EQ(task(m, 0, 0).find("list_title")->as_string(), "Inbox");
  EXPECT_EQ(task(m, 0, 0).find("labels")->as_array()[0].as_string(), "Errands");
  EXPECT_EQ(db.text(query(QueryKind::Label, "none")), R"({"type":"missing"})");
  EXPECT_EQ(db.text(query(QueryKind::List, "gone")), R"({"type":"missing"})");
  EXPECT_EQ(db.text(query(QueryKind::List, "never")), R"({"type":"missing"})");
}

TEST_F(TaskList, SharedListHeaderAndOlderHistory) {
  db.list("S", R"({"title":"Team"})");
  store::SyncMeta meta = store::default_sync_meta();
  meta.account_state = store::AccountState::Synced;
  meta.user = store::User{"me", "m@example.com"};
  meta.streams["S"] = store::SyncStream{"S", "e", std::nullopt, true, MemberRole::Viewer};
  meta.last_synced_at["S"] = 77;
  meta.older = store::OlderTier{std::nullopt, std::nullopt, false};
  // The inbox's history is finished, but that of S has only reached a cursor. Of the two, only S
  // can therefore offer to load older tasks.
  meta.history["in"] = "done";
  meta.history["S"] = "cursor";
  db.meta(meta);
  db.run(store::replace_members_statements("S", std::vector{store::ListMember{"me", "Me", MemberRole::Viewer, "j", "e"}}));
  const Value m = view(QueryKind::List, "S");
  EXPECT_EQ(*m.find("list"),
            testing::parse(R"({"kind":{"type":"list"},"id":"S","title":"Team","list_id":"S","group_id":null,)"
                           R"("theme":null,"shared":true,"role":"viewer","last_synced_at":77,"members":)"
                           R"([{"user_id":"me","display_name":"Me","role":"viewer","joined_at":"j","access_epoch":"e"}]})"));
  EXPECT_TRUE(m.find("load_older")->as_bool());
  EXPECT_FALSE(view(QueryKind::Inbox).find("load_older")->as_bool());
  // The All view covers no single list and does not offer older history, whatever the metadata
  // says.
  EXPECT_FALSE(view(QueryKind::All).find("load_older")->as_bool());
  // Once the older tier is done, the offer goes away even though the list's own mark is still a
  // cursor.
  meta.older->done = true;
  db.meta(meta);
  EXPECT_FALSE(view(QueryKind::List, "S").find("load_older")->as_bool());
}

TEST_F(TaskList, QuestionsAndAssignees) {
  db.list("S");
  store::SyncMeta meta = store::default_sync_meta();
  meta.streams["S"] = store::SyncStream{"S", "e", std::nullopt, true, MemberRole::Owner};
  db.meta(meta);
  // Only u2 is a member of the list. The assignee u9 of the second task has no name to look up, so
  // that member is left out of its row.
  db.run(store::replace_members_statements("S", std::vector{store::ListMember{"u2", "Bo", MemberRole::Editor, "j", {}}}));
  db.task("q", R"({"list_id":"S","assignee_user_id":"u2","ask_state":"answered","ask_answered_at":"2026-06-10T10:00:00Z"})");
  db.task("r", R"({"list_id":"S","assignee_user_id":"u9","ask_state":"open"})");
  const Value m = view(QueryKind::List, "S");
  const Value& q = task(m, 0, 0);
  EXPECT_EQ(q.find("assignee_user_id")->as_string(), "u2");
  EXPECT_EQ(q.find("assignee_name")->as_string(), "Bo");
  EXPECT_EQ(q.find("question_state")->as_string(), "answered");
  // The answer time 2026-06-10T10:00:00Z in milliseconds.
  EXPECT_EQ(q.find("question_answered_at")->get_i64(), 1781085600000);
  const Value& r = task(m, 0, 1);
  EXPECT_FALSE(r.find("assignee_name"));
  EXPECT_EQ(r.find("question_state")->as_string(), "open");
  EXPECT_FALSE(r.find("question_answered_at"));
}

TEST_F(TaskList, ListTaskOrder) {
  db.list("L");
  db.list("D", R"({"kind":"decisions"})");
  // Tasks without a position come after the positioned ones, in the order they were written, which
  // gives a, b, n1, n2.
  db.task("n1", R"({"list_id":"L"})");
  db.task("b", R"({"list_id":"L","position":"b"})");
  db.task("n2", R"({"list_id":"L"})");
  db.task("a", R"({"list_id":"L","position":"a"})");
  db.task("x", R"({"list_id":"in","position":"a"})");
  // Stored under the inbox's id, this sort is not found, so the order of the inbox still counts as
  // manual.
  db.setting("sorts", R"([{"list_id":"in","by":"due"}])");
  EXPECT_EQ(db.text(query(QueryKind::ListTaskOrder, "L")),
            R"({"type":"list_task_order","ids":["a","b","n1","n2"],"manual":true})");
  // A decisions list reports its order as not manual even though no sort is stored for it.
  EXPECT_EQ(db.text(query(QueryKind::ListTaskOrder, "D")), R"({"type":"list_task_order","ids":[],"manual":false})");
  // The inbox's sort is kept under "inbox", not under its id.
  EXPECT_EQ(db.text(query(QueryKind::ListTaskOrder, "in")), R"({"type":"list_task_order","ids":["x"],"manual":true})");
  db.setting("sorts", R"([{"list_id":"inbox","by":"due"}])");
  EXPECT_EQ(db.text(query(QueryKind::ListTaskOrder, "in")), R"({"type":"list_task_order","ids":["x"],"manual":false})");
  EXPECT_EQ(db.text(query(QueryKind::ListTaskOrder, "none")), R"({"type":"missing"})");
}

}  // namespace
}  // namespace bx::read
