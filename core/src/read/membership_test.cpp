/*
 * Checks two things: which bucket a due day falls into, and which rows a list shows and in what
 * order. The ordering tests write records and settings to a small store, call load() to build a
 * snapshot, then compare the row ids read through ids(), list_sort_for or collect_suggestions. The
 * snapshot changes only when load() replaces it, so a test that alters a setting loads again
 * before its next check.
 */
#include "read/membership.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using store::EntityKind;

// 2026-06-10 is a Wednesday. In these cases System gives the same weeks as Monday, and the fixed
// buckets win over the week: 2026-06-15 starts a new Monday week, yet seen from Sunday the 14th it
// is Tomorrow. A Saturday week holding the 10th ends on Friday the 12th, so the 13th is already
// NextWeek. A day that doesn't exist, or an empty today, gives None.
TEST(DueBucket, WeeksByWeekStart) {
  struct Case {
    std::string_view day, today;
    WeekStart start;
    DueBucket want;
  } cases[] = {
      {"2026-06-09", "2026-06-10", WeekStart::System, DueBucket::Earlier},
      {"2026-06-10", "2026-06-10", WeekStart::System, DueBucket::Today},
      {"2026-06-11", "2026-06-10", WeekStart::System, DueBucket::Tomorrow},
      {"2026-06-14", "2026-06-10", WeekStart::System, DueBucket::Week},  // Sunday ends a Monday week
      {"2026-06-15", "2026-06-10", WeekStart::System, DueBucket::NextWeek},
      {"2026-06-21", "2026-06-10", WeekStart::Monday, DueBucket::NextWeek},
      {"2026-06-22", "2026-06-10", WeekStart::Monday, DueBucket::Later},
      // Today a Sunday: with Monday weeks the day after tomorrow is next week.
      {"2026-06-15", "2026-06-14", WeekStart::Monday, DueBucket::Tomorrow},
      {"2026-06-16", "2026-06-14", WeekStart::Monday, DueBucket::NextWeek},
      {"2026-06-22", "2026-06-14", WeekStart::Monday, DueBucket::Later},
      // With Sunday weeks, days 2 to 6 ahead are this week, 7 to 13 next week.
      {"2026-06-16", "2026-06-14", WeekStart::Sunday, DueBucket::Week},
      {"2026-06-20", "2026-06-14", WeekStart::Sunday, DueBucket::Week},
      {"2026-06-21", "2026-06-14", WeekStart::Sunday, DueBucket::NextWeek},
      {"2026-06-27", "2026-06-14", WeekStart::Sunday, DueBucket::NextWeek},
      {"2026-06-28", "2026-06-14", WeekStart::Sunday, DueBucket::Later},
      {"2026-06-13", "2026-06-10", WeekStart::Saturday, DueBucket::NextWeek},
      {"2026-02-30", "2026-06-10", WeekStart::System, DueBucket::None},
      {"2026-06-10", "", WeekStart::System, DueBucket::None},
  };
  // The message carries both days because a failure is reported at this one source line, whichever
  // case caused it.
  for (const Case& c : cases) EXPECT_EQ(due_bucket(c.day, c.today, c.start), c.want) << c.day << " " << c.today;
}

// googletest makes a new fixture for each test, so records and settings from one test never reach
// another.
struct Orders : ::testing::Test {
  testing::TestStore db;
  // Empty until load() succeeds; ids() dereferences it without a check, so load() has to come
  // first.
  std::optional<ScreenSnapshot> s;

  // ASSERT_TRUE returns from the enclosing function, which must therefore be void. A failed load
  // leaves this function and keeps the earlier s.
  void load() {
    auto loaded = load_screen_snapshot(db.c, db.ctx);
    ASSERT_TRUE(loaded);
    s = std::move(*loaded);
  }
  // Open rows by default, completed ones with done set. The ids are copied out, so the result
  // doesn't point into a snapshot that a later load() replaces.
  std::vector<std::string> ids(std::string_view key, bool done = false) {
    std::vector<std::string> out;
    for (const TaskRow* r : rows_for_list_key(*s, key, done)) out.push_back(r->id);
    return out;
  }
};

TEST_F(Orders, NoSortKeepsPositionOrder) {
  // This flag is on by default and would lift the starred b above a.
  db.setting("star_to_top", "false");
  db.list("L");
  db.task("b", R"({"list_id":"L","position":"b","is_starred":true})");
  db.task("a", R"({"list_id":"L","position":"a"})");
  // With no position, n comes after the rows that have one.
  db.task("n", R"({"list_id":"L"})");
  db.task("x", R"({"list_id":"other","position":"0"})");
  load();
  EXPECT_EQ(ids("L"), (std::vector<std::string>{"a", "b", "n"}));
  EXPECT_EQ(list_sort_for(*s, "L"), std::nullopt);
}

TEST_F(Orders, ReversedDueWithStarsOnTop) {
  db.list("L");
  db.task("d1", R"({"list_id":"L","position":"a","due_date":"2026-06-12"})");
  db.task("d2", R"({"list_id":"L","position":"b","due_date":"2026-06-12"})");
  db.task("n1", R"({"list_id":"L","position":"c"})");
  db.task("d3", R"({"list_id":"L","position":"d","due_date":"2026-06-20"})");
  db.task("far", R"({"list_id":"L","position":"e","due_date":"9999-12-31"})");
  db.task("s1", R"({"list_id":"L","position":"f","is_starred":true,"due_date":"2026-06-01"})");
  // Ascending by due date gives s1, d1, d2, d3, n1, far: n1 has no date and counts as 9999-12-31,
  // so it ties with far and goes first by position.
  db.setting("sorts", R"([{"list_id":"L","by":"due","reverse":true}])");
  db.setting("star_to_top", "false");
  load();
  // The exact mirror of the ascending order, ties included. Turning round only the comparison
  // would leave d1 before d2 and n1 before far.
  EXPECT_EQ(ids("L"), (std::vector<std::string>{"far", "n1", "d3", "d2", "d1", "s1"}));
  db.setting("star_to_top", "true");
  load();
  // Stars are lifted after the reversal: s1 has the earliest date and would otherwise be last,
  // while the others keep their reversed order.
  EXPECT_EQ(ids("L"), (std::vector<std::string>{"s1", "far", "n1", "d3", "d2", "d1"}));
}

// For L, "manual" is no sort key, so its own row is passed over, "desc" included, and the entry in
// sorts applies. M has a usable row that wins over sorts, but the upper-case "DESC" doesn't count
// as reversed. The inbox takes its entry from sorts, while planned gets no sort although it has
// one there.
TEST_F(Orders, ListSortComesFromItsOwnRowThenFromSorts) {
  db.list("L");
  db.put(EntityKind::ListPersonal, "p", R"({"list_id":"L","sort_by":"manual","sort_dir":"desc"})");
  db.list("M");
  db.put(EntityKind::ListPersonal, "q", R"({"list_id":"M","sort_by":"title","sort_dir":"DESC"})");
  db.setting("sorts", R"([{"list_id":"L","by":"created"},{"list_id":"M","by":"due","reverse":true},
                          {"list_id":"inbox","by":"importance","reverse":true},{"list_id":"planned","by":"title"}])");
  load();
  EXPECT_EQ(list_sort_for(*s, "L"), (ListSort{SortKey::Created, false}));
  EXPECT_EQ(list_sort_for(*s, "M"), (ListSort{SortKey::Title, false}));
  EXPECT_EQ(list_sort_for(*s, "inbox"), (ListSort{SortKey::Importance, true}));
  EXPECT_EQ(list_sort_for(*s, "planned"), std::nullopt);
}

TEST_F(Orders, TitleCreatedAndCompletedKeys) {
  db.setting("star_to_top", "false");
  db.list("L");
  db.task("b1", R"({"list_id":"L","title":"banana","created_at":5,"is_done":true,"completed_at":"2026-06-01T00:00:00Z"})");
  db.task("a1", R"({"list_id":"L","title":"Apple","created_at":9})");
  db.task("z1", R"({"list_id":"L","title":"éclair"})");
  db.task("a2", R"({"list_id":"L","title":"apple","is_done":true})");
  db.task("B2", R"({"list_id":"L","title":"Banana","created_at":7,"is_done":true,"completed_at":"2026-06-02T00:00:00Z"})");
  db.setting("sorts", R"([{"list_id":"L","by":"title"}])");
  load();
  // Titles compare by bytes after lower-casing, so "éclair", whose first byte is above ASCII,
  // follows "apple".
  EXPECT_EQ(ids("L"), (std::vector<std::string>{"a1", "z1"}));
  // "banana" and "Banana" tie once lower-cased and b1 stays first; comparing the titles as written
  // would put the capital B first.
  EXPECT_EQ(ids("L", true), (std::vector<std::string>{"a2", "b1", "B2"}));
  db.setting("sorts", R"([{"list_id":"L","by":"created"}])");
  load();
  // Newest first: 7, then 5, then a2, whose missing time counts as 0.
  EXPECT_EQ(ids("L", true), (std::vector<std::string>{"B2", "b1", "a2"}));
  db.setting("sorts", R"([{"list_id":"L","by":"completed"}])");
  load();
  EXPECT_EQ(ids("L", true), (std::vector<std::string>{"B2", "b1", "a2"}));
}

TEST_F(Orders, TodayKeepsPlanOrderUnderTies) {
  db.setting("star_to_top", "false");
  db.setting("sorts", R"([{"list_id":"today","by":"title"}])");
  db.task("x1", R"({"title":"same"})");
  db.task("x2", R"({"title":"Same"})");
  db.task("x3", R"({"title":"same"})");
  db.task("a", R"({"title":"alpha"})");
  db.today("e1", "x1", "2026-06-10", "c");
  db.today("e2", "x2", "2026-06-10", "b");
  db.today("e3", "x3", "2026-06-10");
  db.today("e4", "a", "2026-06-10", "z");
  load();
  // The plan order is x2 (b), x1 (c), a (z), then x3 without a position. Sorting by title moves
  // "alpha" to the front, and the three titles that are equal in lower case keep their plan order.
  EXPECT_EQ(ids("today"), (std::vector<std::string>{"a", "x2", "x1", "x3"}));
}

TEST_F(Orders, PlannedByDayWithStarsFirst) {
  db.setting("sorts", R"([{"list_id":"planned","by":"title","reverse":true}])");
  db.task("late", R"({"due_date":"2026-06-20","title":"a"})");
  db.task("soon", R"({"due_date":"2026-06-11","title":"b"})");
  db.task("rem", R"({"reminder_at":"2026-06-15T10:00:00Z","title":"c"})");
  db.task("star", R"({"due_date":"2026-06-30","is_starred":true})");
  db.task("bad", R"({"due_date":"2026-13-01"})");
  load();
  // The title sort stored for planned has no effect; rows go by day. The reminder puts rem on the
  // 15th, between the 11th and the 20th, and bad is left out because month 13 makes no valid day.
  EXPECT_EQ(ids("planned"), (std::vector<std::string>{"star", "soon", "rem", "late"}));
  db.setting("star_to_top", "false");
  load();
  // Without the star rule, the starred row falls back to its own day, the 30th, and comes last.
  EXPECT_EQ(ids("planned"), (std::vector<std::string>{"soon", "rem", "late", "star"}));
}

TEST_F(Orders, AssignedNeedsASignedInUserAndASharedList) {
  db.list("S");
  db.list("P");
  db.task("s", R"({"list_id":"S","assignee_user_id":"me"})");
  db.task("p", R"({"list_id":"P","assignee_user_id":"me"})");
  db.task("o", R"({"list_id":"S","assignee_user_id":"you"})");
  db.task("g", R"({"list_id":"gone","assignee_user_id":"me"})");
  store::SyncMeta meta = store::default_sync_meta();
  meta.streams["S"] = store::SyncStream{"S", "e", std::nullopt, true, MemberRole::Editor};
  meta.streams["P"] = store::SyncStream{"P", "e", std::nullopt, false, MemberRole::Owner};
  db.meta(meta);
  load();
  // The rows already name "me", but with no signed-in user there is nobody to match them against.
  EXPECT_TRUE(ids("assigned").empty());
  meta.account_state = store::AccountState::Synced;
  meta.user = store::User{"me", "me@example.com"};
  db.meta(meta);
  load();
  // p sits in a list whose stream isn't shared, o belongs to another user, and g names a list with
  // neither a record nor a stream.
  EXPECT_EQ(ids("assigned"), (std::vector<std::string>{"s"}));
  EXPECT_TRUE(ids("S").size() == 2);
}

// Today is 2026-06-10. The three created_at values are noon UTC on the 10th, the 9th and the 8th.
TEST_F(Orders, Suggestions) {
  db.task("planned_overdue", R"({"due_date":"2026-06-01"})");
  db.today("e0", "planned_overdue", "2026-06-10");
  db.task("done_overdue", R"({"due_date":"2026-06-01","is_done":true})");
  db.task("yesterday_overdue", R"({"due_date":"2026-06-01"})");
  db.today("e1", "yesterday_overdue", "2026-06-09");
  db.task("overdue", R"({"due_date":"2026-06-02"})");
  db.task("due_by_agent", R"({"due_date":"2026-06-10","source_agent":"bot","created_at":1781092800000})");
  db.task("agent_yesterday", R"({"source_agent":"bot","created_at":1781006400000})");
  db.task("agent_older", R"({"source_agent":"bot","created_at":1780920000000})");
  db.task("last_week", R"({})");
  db.today("e2", "last_week", "2026-06-03");
  load();
  std::vector<std::pair<std::string, SuggestionSection>> got;
  for (const auto& [r, section] : collect_suggestions(*s)) got.emplace_back(r->id, section);
  // A task appears once, under the first section that fits: yesterday_overdue is under Yesterday
  // rather than Overdue, and due_by_agent under Due rather than Agents. Tasks already planned for
  // today or done are left out, as is the agent's task from two days ago.
  const std::vector<std::pair<std::string, SuggestionSection>> want = {
      {"yesterday_overdue", SuggestionSection::Yesterday}, {"overdue", SuggestionSection::Overdue},
      {"due_by_agent", SuggestionSection::Due},            {"agent_yesterday", SuggestionSection::Agents},
      {"last_week", SuggestionSection::Earlier},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(s->index.suggestion_count, 5u);
}

}  // namespace
}  // namespace bx::read
