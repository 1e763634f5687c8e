/*
 * Runs completing, reopening and setting a repeat against a test store and reads the results back
 * with SQL, where `~` stands for NULL. Most tests seed one repeating task with children, complete
 * it through set_task_done and find the successor by deriving its id again. Some then edit rows
 * directly, to play the part of the user or another device, before the next command. The test
 * clock's day is 2026-06-10, which matters wherever a due day is missing or unreadable.
 */
#include "domain/repeat/repeat.h"

#include <gtest/gtest.h>

#include "domain/testing.h"
#include "ids/uuid.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;

// Has to be a real UUID, since the series id, and from it the successor's id, is derived from this
// text.
constexpr const char* kTask = "019eb08b-9c00-7f11-9ce8-5cd54110fcb5";

struct Repeat : ::testing::Test {
  TestStore s;

  // Puts the task at a5 behind a sibling at a1, so a successor's key has room between them. The
  // step is already done, tl2 names no label and the link has no position, so each copying rule
  // has something to act on.
  void seed(const char* rule, const char* due = "2026-06-08", json::Value reminder_on = json::Value(true)) {
    Row t = task_row(kTask, kInbox, "a5", "Water plants");
    t.fields.set("due_date", due ? json::Value(due) : json::Value());
    t.fields.set("recurrence_rrule", json::Value(rule));
    t.fields.set("reminder_at", json::Value("2026-06-08T07:00:00.000Z"));
    t.fields.set("reminder_on", std::move(reminder_on));
    t.local.set("anchor_day", json::Value(8));
    s.put({t, task_row("before", kInbox, "a1"),
           row(EntityKind::Step, "st1", {{"task_id", json::Value(kTask)}, {"title", json::Value("Fill can")},
                                         {"is_done", json::Value(true)}, {"position", json::Value("a0")}}),
           row(EntityKind::Label, "lab", {{"name", json::Value("home")}}),
           row(EntityKind::TaskLabel, "tl1", {{"task_id", json::Value(kTask)}, {"label_id", json::Value("lab")}}),
           row(EntityKind::TaskLabel, "tl2", {{"task_id", json::Value(kTask)}}),
           row(EntityKind::Link, "ln1", {{"task_id", json::Value(kTask)}, {"url", json::Value("https://x.org")},
                                         {"title", json::Value("x")}})});
  }
  Status done(bool d, const std::string& id = kTask) {
    return s.run([&](DomainCtx& ctx, DomainOutcome& o) { return set_task_done(ctx, id, d, o); });
  }
  // Follows the same two derivations as roll_forward: the series id from the task, then the
  // successor's id from the series and the due day.
  std::string successor_id(const std::string& day) {
    return *ids::uuid_v5(*ids::uuid_v5_repeat(kTask), day);
  }
};

TEST_F(Repeat, CompletingRollsTheSeriesForwardAndReopeningTakesItBack) {
  seed("FREQ=WEEKLY;COUNT=3");
  ASSERT_TRUE(done(true));
  const std::string next = successor_id("2026-06-15");
  // The last two columns show the place: after the sibling at a1 and before the completed task at
  // a5. COUNT=3 has become 2, and the reminder has moved by the same seven days as the due date.
  EXPECT_EQ(s.query("SELECT id = '" + next + "', title, is_done, due_date, recurrence_rrule, anchor_day, "
                    "json_extract(extra, '$.occurrence_date'), reminder_at, reminder_on, position < 'a5', "
                    "position > 'a1' FROM tasks WHERE id != '" + kTask + "' AND id != 'before'"),
            "1,Water plants,0,2026-06-15,FREQ=WEEKLY;COUNT=2,8,2026-06-15,2026-06-15T07:00:00.000Z,1,1,1");
  EXPECT_EQ(s.query(std::string("SELECT is_done, recurrence_rrule, next_id = '") + next +
                    "', json_extract(extra, '$.occurrence_date'), json_extract(extra, '$.series_id') = '" +
                    *ids::uuid_v5_repeat(kTask) + "' FROM tasks WHERE id = '" + kTask + "'"),
            "1,~,1,2026-06-08,1");
  // Steps restart undone, tags and links come along; a tag naming no label does not.
  EXPECT_EQ(s.query("SELECT title, is_done FROM steps WHERE task_id = '" + next + "'"), "Fill can,0");
  EXPECT_EQ(s.query("SELECT label_id FROM task_labels WHERE task_id = '" + next + "'"), "lab");
  EXPECT_EQ(s.query("SELECT url FROM links WHERE task_id = '" + next + "'"), "https://x.org");
  EXPECT_EQ(s.views(), std::string("task:") + kTask + " list:inbox-1 today");

  ASSERT_TRUE(done(false));
  // The count is back from 2 to 3 and the link is cleared, so the task is as it was before
  // completing.
  EXPECT_EQ(s.query("SELECT is_done, recurrence_rrule, anchor_day, next_id FROM tasks WHERE id = '" +
                    std::string(kTask) + "'"),
            "0,FREQ=WEEKLY;COUNT=3,8,~");
  // The successor stays in the table as a tombstone, which the next part builds on.
  EXPECT_EQ(s.query("SELECT deleted_at IS NOT NULL FROM tasks WHERE id = '" + next + "'"), "1");
  EXPECT_EQ(s.query("SELECT count(*) FROM steps WHERE task_id = '" + next + "' AND deleted_at IS NULL"), "0");

  // Completing again makes the same successor, over its tombstone.
  s.exec("UPDATE tasks SET fv = '{\"title\":[4,\"0000000000010000\"]}' WHERE id = '" + next + "'");
  ASSERT_TRUE(done(true));
  // The planted version must survive: a successor created without it would begin again with no
  // field versions.
  EXPECT_EQ(s.query("SELECT deleted_at, fv FROM tasks WHERE id = '" + next + "'"),
            "~,{\"title\":[4,\"0000000000010000\"]}");
}

// A reminder without its flag (another device's row, older data) shows in
// every view, so the next occurrence carries it on; one switched off does
// not.
TEST_F(Repeat, TheSuccessorCarriesTheReminderTheViewsShow) {
  // The three states of the flag: missing, on and off. Only the last one drops the reminder.
  const std::pair<json::Value, const char*> cases[] = {
      {json::Value(), "2026-06-15T07:00:00.000Z,1"},
      {json::Value(true), "2026-06-15T07:00:00.000Z,1"},
      {json::Value(false), "~,0"},
  };
  for (const auto& [flag, successor] : cases) {
    // Every round derives the same successor id, so the tasks of the round before must go first.
    s.exec("DELETE FROM tasks");
    seed("FREQ=WEEKLY", "2026-06-08", flag);
    ASSERT_TRUE(done(true));
    EXPECT_EQ(s.query("SELECT reminder_at, reminder_on FROM tasks WHERE id = '" + successor_id("2026-06-15") + "'"),
              successor)
        << json::to_string(flag);
  }
}

TEST_F(Repeat, ATouchedSuccessorStaysAndTheReopenedTaskKeepsNoRule) {
  seed("FREQ=DAILY");
  ASSERT_TRUE(done(true));
  const std::string next = successor_id("2026-06-09");
  // The note is one of the fields successor_untouched compares, so this one edit is enough to keep
  // the successor.
  s.exec("UPDATE tasks SET note = 'changed' WHERE id = '" + next + "'");
  ASSERT_TRUE(done(false));
  // The rule stays with the successor alone; handing it back here too would make the series run
  // twice.
  EXPECT_EQ(s.query("SELECT recurrence_rrule, next_id FROM tasks WHERE id = '" + std::string(kTask) + "'"), "~,~");
  EXPECT_EQ(s.query("SELECT deleted_at, recurrence_rrule FROM tasks WHERE id = '" + next + "'"), "~,FREQ=DAILY");
}

TEST_F(Repeat, LastOccurrenceAndUnreadRulesCompletePlainly) {
  // Two ways to the same result: COUNT=1 parses but has no occurrence ahead, while FREQ=HOURLY is
  // already turned away by usable_rule.
  for (const char* rule : {"FREQ=DAILY;COUNT=1", "FREQ=HOURLY"}) {
    TestStore fresh;
    // Takes over the connection of a new store, so each rule starts on an empty database within
    // the same fixture.
    s.state.conn = std::move(fresh.state.conn);
    seed(rule);
    ASSERT_TRUE(done(true));
    EXPECT_EQ(s.query("SELECT is_done, recurrence_rrule, next_id FROM tasks WHERE id = '" + std::string(kTask) + "'"),
              std::string("1,") + rule + ",~");
    // Just the task and its sibling: no successor was made.
    EXPECT_EQ(s.query("SELECT count(*) FROM tasks"), "2");
  }
  ASSERT_TRUE(done(true));  // already done: no change, views all the same
  EXPECT_TRUE(s.last.changes.empty());
  EXPECT_EQ(s.views(), std::string("task:") + kTask + " list:inbox-1 today");
}

TEST_F(Repeat, EqualSiblingPositionsDoNotStopTheRollForward) {
  seed("FREQ=DAILY");
  // A sibling with the task's own key sorts before it (by id). The successor
  // still goes right before the task, which moves up to make room.
  s.put({task_row("0-same", kInbox, "a5")});
  ASSERT_TRUE(done(true)) << s.last.changes.size();
  // Sorting by position and then id shows the order in which equal keys are settled.
  EXPECT_EQ(s.query("SELECT group_concat(id, ' ') FROM (SELECT id FROM tasks WHERE list_id = '" + std::string(kInbox) +
                    "' ORDER BY position, id)"),
            "before 0-same " + successor_id("2026-06-09") + " " + kTask);
  EXPECT_EQ(s.query("SELECT is_done FROM tasks WHERE id = '" + std::string(kTask) + "'"), "1");
}

TEST_F(Repeat, WithoutADueDayTheSeriesStartsToday) {
  seed("FREQ=DAILY", nullptr);
  ASSERT_TRUE(done(true));
  // The series counts from the clock's day, 2026-06-10, so a daily rule makes the successor due on
  // the 11th.
  EXPECT_EQ(s.query("SELECT due_date FROM tasks WHERE id = '" + successor_id("2026-06-11") + "'"), "2026-06-11");
}

TEST(DueDay, TenBytesThatWouldCutACharacterAreNoDay) {
  auto due = [](const char* text) {
    Row t = task_row("t", "L", "a0");
    t.fields.set("due_date", json::Value(text));
    return due_day_of(t);
  };
  EXPECT_EQ(due("2026-06-08T10:00"), "2026-06-08");
  // Nine bytes are one short of a day.
  EXPECT_EQ(due("2026-06-0"), std::nullopt);
  EXPECT_EQ(due("2026-06-0\xC3\xA9"), std::nullopt);  // the tenth byte begins the é
  // The é fills bytes eight and nine and X is the tenth, so the cut falls between characters. The
  // text is kept although it is no date.
  EXPECT_EQ(due("2026-06\xC3\xA9X"), "2026-06\xC3\xA9X");
}

TEST_F(Repeat, SetRepeatPinsTheDueDay) {
  seed("FREQ=DAILY", "2026-03-31T10:00");
  auto set = [&](std::optional<std::string> rule) {
    return s.run([&](DomainCtx& ctx, DomainOutcome& o) { return handle(ctx, cmd::SetRepeat{"r", kTask, rule}, o); });
  };
  // The blanks around the rule are trimmed, and the time is cut from the due date before the 31 is
  // pinned as the anchor.
  ASSERT_TRUE(set(" FREQ=MONTHLY "));
  EXPECT_EQ(s.query(std::string("SELECT recurrence_rrule, due_date, anchor_day FROM tasks WHERE id = '") + kTask + "'"),
            "FREQ=MONTHLY,2026-03-31,31");
  // A blank rule clears the repeat but leaves the due date and anchor in place.
  ASSERT_TRUE(set("  "));
  EXPECT_EQ(s.query(std::string("SELECT recurrence_rrule, due_date, anchor_day FROM tasks WHERE id = '") + kTask + "'"),
            "~,2026-03-31,31");
  EXPECT_EQ(set("FREQ=SECONDLY").error(), DomainError::invalid("That repeat is not offered."));
  // A due text cut inside a character holds no day: today is pinned.
  s.exec(std::string("UPDATE tasks SET due_date = '2026-06-0\xC3\xA9' WHERE id = '") + kTask + "'");
  ASSERT_TRUE(set("FREQ=DAILY"));
  EXPECT_EQ(s.query(std::string("SELECT due_date, anchor_day FROM tasks WHERE id = '") + kTask + "'"), "2026-06-10,10");
  s.exec(std::string("UPDATE tasks SET ask_state = 'open' WHERE id = '") + kTask + "'");
  // The question is checked before the rule is looked at, so even clearing the repeat is refused.
  EXPECT_EQ(set(std::nullopt).error(), DomainError::invalid("question_no_repeat"));
}

}  // namespace
}  // namespace bx::domain
