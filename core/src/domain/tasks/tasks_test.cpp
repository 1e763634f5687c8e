/*
 * Runs the task handlers against an in-memory store with a fixed clock and reads the result back
 * with SQL. Each run starts a fresh outcome and commits it when the handler succeeds, so rows
 * build up over a test while views and changes describe the last run alone. Most tests go through
 * the fixture's helpers; the quick-add field rules are tested directly on rows. Sharing a list
 * before or after adding a task matters, because it decides where the star and reminder are first
 * stored.
 */
#include "domain/tasks/tasks.h"

#include <gtest/gtest.h>

#include "domain/entry.h"
#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;

struct Tasks : ::testing::Test {
  TestStore s;

  // The type of `c` selects the overload when a test passes plain `handle`.
  template <class C>
  Status run(const C& c, Status (*fn)(DomainCtx&, const C&, DomainOutcome&)) {
    return s.run([&](DomainCtx& ctx, DomainOutcome& o) { return fn(ctx, c, o); });
  }
  // Gives the new task's id, or "error: " and the error text, so one string comparison can check a
  // failure.
  std::string add(std::string title, std::optional<std::string> list = std::nullopt, bool today = false) {
    cmd::AddTask c;
    c.title = std::move(title);
    c.list_id = std::move(list);
    c.today = today;
    const Status st = run(c, handle);
    return st ? *s.last.created : "error: " + st.error().text;
  }
  // The kind "user" keeps such a list from being picked as the inbox.
  void list(const std::string& id) {
    s.put({row(EntityKind::List, id, {{"title", json::Value(id)}, {"kind", json::Value("user")}})});
  }
};

TEST_F(Tasks, AddTaskFilesIntoTheInboxAtTheBottomAndCountsIt) {
  const std::string a = add("  Milk  ");
  const std::string b = add("Bread");
  EXPECT_EQ(s.query("SELECT title, list_id, note, is_starred, is_done, reminder_on, created_at = " +
                    std::to_string(kNow) + " FROM tasks ORDER BY position"),
            "Milk,inbox-1,,0,0,0,1|Bread,inbox-1,,0,0,0,1");
  // Only the second add shows here, as the outcome is replaced on each run.
  EXPECT_EQ(s.views(), "list:inbox-1 first_run settings");
  EXPECT_EQ(s.query("SELECT json_extract(value, '$.tasks_added') FROM device WHERE key = 'onboarding'"), "2");

  // The value column holds JSON text, so this is the boolean true and not a string.
  s.exec("INSERT INTO settings (id, value) VALUES ('add_to_top', 'true')");
  add("Eggs");
  EXPECT_EQ(s.query("SELECT title FROM tasks ORDER BY position"), "Eggs|Milk|Bread");

  EXPECT_EQ(add(" \t "), "error: empty title");
  EXPECT_EQ(add("x", "gone"), "error: list:gone");
}

TEST_F(Tasks, AddTaskWithoutAnInboxRowUsesTheTextInbox) {
  s.exec("DELETE FROM lists");
  add("Milk");
  EXPECT_EQ(s.query("SELECT list_id FROM tasks"), "inbox");
}

TEST_F(Tasks, OnboardingCountStartsAtOneAndStopsAtTheCap) {
  // This record lacks two keys of a fresh one. They stay absent afterwards, which shows that an
  // existing object is updated and not rebuilt.
  s.exec("INSERT INTO device (key, value) VALUES ('onboarding', '{\"seen\":[\"a\"],\"tasks_added\":4294967295}')");
  add("Milk");
  EXPECT_EQ(s.query("SELECT value FROM device WHERE key = 'onboarding'"), R"({"seen":["a"],"tasks_added":4294967295})");
  // An array is valid JSON but not an object, so the next add starts the record over with a count
  // of 1.
  s.exec("UPDATE device SET value = '[1]' WHERE key = 'onboarding'");
  add("Milk");
  EXPECT_EQ(s.query("SELECT value FROM device WHERE key = 'onboarding'"),
            R"({"seen":[],"tasks_added":1,"sync_dismissed":false,"replay":false})");
}

TEST_F(Tasks, AddTaskForTodayPlansIt) {
  const std::string id = add("Milk", std::nullopt, true);
  // add_today_entry does not set `added_tz`; it is filled in from the store's time zone when the
  // row is written.
  EXPECT_EQ(s.query("SELECT task_id = '" + id + "', local_date, added_tz FROM today_entries"),
            "1,2026-06-10,Europe/Paris");
  // Today comes first because the entry is added before the handler marks the list.
  EXPECT_EQ(s.views(), "today list:inbox-1 first_run settings");
}

TEST_F(Tasks, QuickAddSetsTheDueDayReminderAndLabels) {
  s.put({row(EntityKind::Label, "shop", {{"name", json::Value("Shop")}})});
  cmd::AddTask c;
  c.title = "Pay rent on 31 March at 9am #shop #Home #home";
  c.quick = QuickOpts{};
  c.quick->settings = QuickSettings{true, true};
  ASSERT_TRUE(run(c, handle));
  // On 2026-06-10 this year's 31 March has passed, so the date falls in 2027. No rule was typed,
  // hence the null recurrence.
  EXPECT_EQ(s.query("SELECT title, due_date, anchor_day, recurrence_rrule, reminder_at, reminder_on FROM tasks"),
            "Pay rent,2027-03-31,31,~,2027-03-31T09:00:00.000Z,1");
  // The existing label in another case, and one new label for two spellings.
  EXPECT_EQ(s.query("SELECT name FROM labels ORDER BY name"), "Home|Shop");
  // Three label words make two links: "#Home" and "#home" resolve to the same label.
  EXPECT_EQ(s.query("SELECT count(*) FROM task_labels"), "2");

  // `c.quick` is still set, so this covers the empty check on the parsed title, with an
  // ideographic space as the only other character.
  c.title = " \u3000 ";
  EXPECT_EQ(run(c, handle).error(), DomainError::invalid("empty title"));
}

TEST(QuickAddFields, ARepeatNeedsADueDayAndAnAcceptedRule) {
  Row task = task_row("t", "L", "a0");
  QuickParse q;
  q.repeat = "FREQ=WEEKLY";
  EXPECT_EQ(quick_add_fields(task, q), PersonalFields{});
  EXPECT_FALSE(task.fields.find("due_date"));
  q.due = "2026-06-12";
  quick_add_fields(task, q);
  EXPECT_EQ(store::json_str(task, "recurrence_rrule"), "FREQ=WEEKLY");
  EXPECT_EQ(task.local.find("anchor_day")->get_i64(), 12);
  q.repeat = "FREQ=HOURLY";
  // A new row is needed: a refused rule is skipped, not cleared, so `task` would still hold the
  // weekly one.
  Row other = task_row("u", "L", "a0");
  quick_add_fields(other, q);
  EXPECT_FALSE(other.fields.find("recurrence_rrule"));
}

TEST_F(Tasks, EditTaskPatchesTheTask) {
  const std::string id = add("Milk");
  auto edit = [&](TaskPatch p) {
    cmd::EditTask c;
    c.task_id = id;
    c.patch = std::move(p);
    return run(c, handle);
  };
  // The title loses its outer spaces and the note keeps them.
  ASSERT_TRUE(edit({.title = " Oat milk ", .note = " n ", .is_starred = true, .due_date = "2026-03-31",
                    .reminder_at = "2026-03-31T08:00:00.000Z"}));
  EXPECT_EQ(s.query("SELECT title, note, is_starred, due_date, anchor_day, reminder_at, reminder_on FROM tasks"),
            "Oat milk, n ,1,2026-03-31,31,2026-03-31T08:00:00.000Z,1");
  EXPECT_EQ(s.views(), "task:" + id + " list:inbox-1");
  // Empty strings clear: the anchor goes with the due date, and the reminder switches off with its
  // time.
  ASSERT_TRUE(edit({.due_date = "", .reminder_at = ""}));
  EXPECT_EQ(s.query("SELECT due_date, anchor_day, reminder_at, reminder_on FROM tasks"), "~,~,~,0");
  ASSERT_TRUE(edit({}));  // nothing given: still recorded, views marked
  EXPECT_EQ(s.last.changes.size(), 1u);
  EXPECT_EQ(edit({.title = "  "}).error(), DomainError::invalid("A task needs a title."));
}

TEST_F(Tasks, ViewersOfASharedListKeepOnlyTheirOwnStarAndReminder) {
  list("shared");
  // Added while the list is still unshared, since a viewer could not add it. That is why the task
  // row holds 0 for star and reminder below, and not null.
  const std::string id = add("Milk", "shared");
  s.share("shared", "viewer");
  cmd::EditTask c;
  c.task_id = id;
  c.patch.is_starred = true;
  c.patch.reminder_at = "2026-06-11T07:00:00.000Z";
  ASSERT_TRUE(run(c, handle));
  EXPECT_EQ(s.query("SELECT is_starred, reminder_on FROM tasks"), "0,0");
  EXPECT_EQ(s.query("SELECT task_id = '" + id + "', is_starred, reminder_at, reminder_on FROM task_personal"),
            "1,1,2026-06-11T07:00:00.000Z,1");
  // The star is now given as false and the reminder is absent, so the same personal row must lose
  // its star and keep its reminder.
  c.patch.is_starred = false;
  c.patch.reminder_at.reset();
  ASSERT_TRUE(run(c, handle));
  EXPECT_EQ(s.query("SELECT count(*), is_starred, reminder_on FROM task_personal"), "1,0,1");

  // One shared field in the patch is enough to require the editor role, although the star alone
  // was accepted.
  c.patch.title = "Mine";
  EXPECT_EQ(run(c, handle).error().kind, DomainError::Kind::ViewerReadOnly);
  EXPECT_EQ(add("x", "shared"), "error: ");  // ViewerReadOnly carries no text
  cmd::CompleteTask done{"r", id, true};
  EXPECT_EQ(run(done, handle).error().kind, DomainError::Kind::ViewerReadOnly);
  cmd::SetToday today{"r", id, true};
  EXPECT_TRUE(run(today, handle));  // planning needs no role
}

TEST_F(Tasks, EditorsEditSharedFieldsWhileStarsStayPersonal) {
  list("shared");
  // Shared before the add, so the new row never receives personal fields.
  s.share("shared", "editor");
  const std::string id = add("Milk", "shared");
  EXPECT_EQ(s.query("SELECT is_starred, reminder_on FROM tasks"), "~,~");  // no personal fields in the shared row
  EXPECT_EQ(s.query("SELECT count(*) FROM task_personal"), "0");
  cmd::EditTask c;
  c.task_id = id;
  c.patch.title = "Oat milk";
  c.patch.is_starred = true;
  ASSERT_TRUE(run(c, handle));
  EXPECT_EQ(s.query("SELECT title, is_starred FROM tasks"), "Oat milk,~");
  EXPECT_EQ(s.query("SELECT is_starred FROM task_personal"), "1");
}

TEST_F(Tasks, SetTodayAddsOneEntryAndRemovesOnlyTodays) {
  const std::string id = add("Milk");
  // An entry of the day before, which has to survive both turning Today on and turning it off.
  s.exec("INSERT INTO today_entries (id, task_id, local_date, position) VALUES ('old', '" + id + "', '2026-06-09', 'a0')");
  cmd::SetToday on{"r", id, true};
  ASSERT_TRUE(run(on, handle));
  // The second "on" finds the entry of the first and must not add another.
  ASSERT_TRUE(run(on, handle));
  EXPECT_EQ(s.query("SELECT local_date FROM today_entries ORDER BY local_date"), "2026-06-09|2026-06-10");
  EXPECT_EQ(s.views(), "today task:" + id);
  cmd::SetToday off{"r", id, false};
  ASSERT_TRUE(run(off, handle));
  EXPECT_EQ(s.query("SELECT id FROM today_entries"), "old");
}

TEST_F(Tasks, MoveTaskGoesToTheBottomOfAnotherUnsharedList) {
  list("work");
  const std::string w1 = add("W1", "work");
  const std::string id = add("Milk");
  // With this set an added task would go to the top; the moved one must still land below W1.
  s.exec("INSERT INTO settings (id, value) VALUES ('add_to_top', 'true')");
  cmd::MoveTask c{"r", id, "work"};
  ASSERT_TRUE(run(c, handle));
  EXPECT_EQ(s.query("SELECT title FROM tasks WHERE list_id = 'work' ORDER BY position"), "W1|Milk");
  EXPECT_EQ(s.views(), "list:inbox-1 list:work");

  ASSERT_TRUE(run(c, handle));  // to its own list: nothing
  EXPECT_TRUE(s.last.changes.empty());
  EXPECT_EQ(s.views(), "");

  list("shared");
  // An owner may edit the list, so the refusal comes from the sharing boundary and not from the
  // role.
  s.share("shared", "owner");
  c.list_id = "shared";
  EXPECT_EQ(run(c, handle).error(), DomainError::invalid("cross_boundary_move"));
  // The target is still the shared list, so both refusals apply; the expected text shows that the
  // ask state is checked first.
  s.exec("UPDATE tasks SET ask_state = 'open' WHERE id = '" + w1 + "'");
  c.task_id = w1;
  EXPECT_EQ(run(c, handle).error(), DomainError::invalid("question_pinned"));
}

TEST_F(Tasks, DeleteTaskMarksEveryTombstoneWithOneUndoRecord) {
  const std::string id = add("Milk", std::nullopt, true);
  s.put({row(EntityKind::Step, "s1", {{"task_id", json::Value(id)}}),
         row(EntityKind::Step, "s2", {{"task_id", json::Value(id)}})});
  ASSERT_TRUE(s.run([&](DomainCtx& ctx, DomainOutcome& o) -> Status {
    BX_TRY(handle(ctx, cmd::DeleteTask{"r", id}, o));
    return record_undo(ctx, o, "task", id);
  }));
  // Four tombstones, namely two steps, one Today entry and the task, with a single distinct
  // `extra` between them.
  EXPECT_EQ(s.query("SELECT count(DISTINCT extra), count(*) FROM (SELECT extra FROM steps UNION ALL SELECT extra "
                    "FROM today_entries UNION ALL SELECT extra FROM tasks)"),
            "1,4");
  // The window ends 10000 ms after the clock's time, and `queued` is 0 for the store's initial
  // account state.
  EXPECT_EQ(s.query("SELECT json_extract(extra, '$.\"~local_delete\".root'), json_extract(extra, "
                    "'$.\"~local_delete\".until') - " + std::to_string(kNow) +
                    ", json_extract(extra, '$.\"~local_delete\".queued'), deleted_at FROM tasks"),
            "task:" + id + ",10000,0,2026-06-10T08:00:00.000Z");
  EXPECT_EQ(s.views(), "today list:inbox-1");
}

TEST_F(Tasks, TheUndoWindowEndsAtTheLargestTime) {
  const std::string id = add("Milk");
  // Only 5 ms remain before the largest value, less than the 10000 ms window, so the end must
  // saturate.
  s.set_now(std::numeric_limits<int64_t>::max() - 5, "2026-06-10");
  // With this account state the delete is also written to the operation log, whose hold ends at
  // the same saturated time.
  s.set_account("synced");
  ASSERT_TRUE(s.run([&](DomainCtx& ctx, DomainOutcome& o) -> Status {
    BX_TRY(handle(ctx, cmd::DeleteTask{"r", id}, o));
    return record_undo(ctx, o, "task", id);
  }));
  EXPECT_EQ(s.last.delete_event->until, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(s.last.delete_event->queued);
  EXPECT_EQ(s.query("SELECT entity, kind, delete_event IS NOT NULL, hold_until = 9223372036854775807 FROM oplog"),
            "task,delete,1,1");
}

}  // namespace
}  // namespace bx::domain
