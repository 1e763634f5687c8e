/*
 * Fills a test store, loads a fresh screen snapshot from it, and checks the reminders and badge
 * counts derived from that snapshot. The cases cover the cap and order of reminders, whose
 * reminder counts in synced and unsynced lists, and how each badge setting counts planned and due
 * tasks.
 */
#include "wakes/notifications.h"

#include <gtest/gtest.h>

#include "hlc/iso_time.h"
#include "read/test_store.h"

namespace bx::wakes {
namespace {

using read::testing::kNow;
using store::EntityKind;

struct Notifications : ::testing::Test {
  read::testing::TestStore db;
  // The snapshot is loaded anew at each call, so rows and device values put before the call are
  // seen.
  read::ScreenSnapshot load() { return read::load_screen_snapshot(db.c, db.ctx).value(); }
};

std::string minutes_from_now(int64_t m) { return hlc::format_iso_time_ms(kNow + m * 60000); }

TEST_F(Notifications, TheEarliestSixtyRemindersAfterNow) {
  // Makes 61 reminders, one more than the cap, with the latest stored first: t00 lies 61 minutes
  // ahead and t60 one minute. The cap of 60 therefore drops t00 and leaves t01 last.
  for (int i = 0; i <= 60; ++i) {
    // The padding keeps ids at equal length, "t07" beside "t10".
    const std::string id = (i < 10 ? "t0" : "t") + std::to_string(i);
    db.task(id, R"({"title":")" + id + R"(","reminder_on":true,"reminder_at":")" + minutes_from_now(61 - i) + R"("})");
  }
  const std::vector<Reminder> r = upcoming_reminders(load(), kNow, 60);
  ASSERT_EQ(r.size(), 60u);
  EXPECT_EQ(r.front(), (Reminder{"t60", minutes_from_now(1), "t60"}));
  EXPECT_EQ(r.back().task_id, "t01");
}

TEST_F(Notifications, WhichTasksRemind) {
  const std::string soon = minutes_from_now(5), later = minutes_from_now(9);
  // `more` goes in just before the closing brace, so it has to start with a comma when it is not
  // empty.
  auto task = [&](const std::string& id, const std::string& list, const std::string& more) {
    db.task(id, R"({"title":")" + id + R"(","list_id":")" + list + R"(")" + more + "}");
  };
  auto personal = [&](const std::string& task_id, const std::string& at) {
    db.put(EntityKind::TaskPersonal, "p-" + task_id,
           R"({"task_id":")" + task_id + R"(","reminder_on":true,"reminder_at":")" + at + R"("})");
  };
  // Ends inside the open quote of the time, so each use appends the time and closes the quote
  // itself.
  const std::string on = R"(,"reminder_on":true,"reminder_at":")";
  task("own", "L", on + soon + R"(")");
  // same_b is stored before same_a, so the expected order can't come from storage order.
  task("same_b", "L", on + later + R"(")");
  task("same_a", "L", on + later + R"(")");
  task("off", "L", R"(,"reminder_on":false,"reminder_at":")" + soon + R"(")");
  task("unset", "L", R"(,"reminder_at":")" + soon + R"(")");
  // The limit is strict: a reminder at this very instant counts as past.
  task("at_now", "L", on + minutes_from_now(0) + R"(")");
  task("past", "L", on + minutes_from_now(-1) + R"(")");
  task("word", "L", on + R"(soon")");
  task("done", "L", on + soon + R"(","is_done":true)");
  // A personal row outside a synced list changes nothing; a list_personal
  // row alone does not make the list synced.
  task("own_over_personal", "L", on + soon + R"(")");
  personal("own_over_personal", later);
  task("overlay_only", "O", on + soon + R"(")");
  db.put(EntityKind::ListPersonal, "lp", R"({"list_id":"O"})");
  // In a list with a sync stream only the user's personal row reminds.
  task("shared_own", "S", on + soon + R"(")");
  task("shared_personal", "S", "");
  personal("shared_personal", later);
  task("shared_done", "S", R"(,"is_done":true)");
  personal("shared_done", soon);
  store::SyncMeta meta = store::default_sync_meta();
  // This entry is what makes "S" a synced list. "L" and "O" get none, so their tasks go by their
  // own reminders.
  meta.streams["S"] = store::SyncStream{"S", "e", std::nullopt, true, MemberRole::Editor};
  db.meta(meta);

  // Three reminders at `soon`, then three at `later`, each group by task id. The titles repeat the
  // ids.
  const std::vector<Reminder> want{
      {"overlay_only", soon, "overlay_only"}, {"own", soon, "own"}, {"own_over_personal", soon, "own_over_personal"},
      {"same_a", later, "same_a"}, {"same_b", later, "same_b"}, {"shared_personal", later, "shared_personal"}};
  EXPECT_EQ(upcoming_reminders(load(), kNow, 60), want);
}

TEST_F(Notifications, BadgeCountsByItsSetting) {
  db.task("planned");
  db.task("planned_done", R"({"is_done":true})");
  db.task("planned_word", R"({"due_date":"soon"})");
  db.task("planned_overdue", R"({"due_date":"2026-06-01"})");
  // Puts all four into today's plan, the done one included, to show that being planned is not
  // enough to count.
  for (const char* id : {"planned", "planned_done", "planned_word", "planned_overdue"})
    db.today(std::string("e-") + id, id, read::testing::kToday);
  db.task("due_today", R"({"due_date":"2026-06-10T09:00:00Z"})");
  db.task("overdue", R"({"due_date":"2026-06-01"})");
  db.task("overdue_done", R"({"due_date":"2026-06-01","is_done":true})");
  db.task("tomorrow", R"({"due_date":"2026-06-11"})");
  db.task("word", R"({"due_date":"soon"})");
  db.task("yesterdays_plan");
  // An entry of another day's plan must not count for today.
  db.today("e-y", "yesterdays_plan", "2026-06-09");

  struct Case {
    const char* value;  // JSON; null for none
    uint32_t count;
  };
  // "today" counts planned, planned_word and planned_overdue: 3. "overdue_today" counts planned
  // and planned_word, then planned_overdue, due_today and overdue as due: 5. Unknown values count
  // nothing.
  for (const Case& c : {Case{nullptr, 0}, {R"("off")", 0}, {R"("today")", 3}, {R"("overdue_today")", 5},
                        {R"("weekly")", 0}, {"5", 0}}) {
    // All cases share one store, so the case without a value has to run first.
    if (c.value) db.device("badge", c.value);
    EXPECT_EQ(badge_count(load()), c.count) << (c.value ? c.value : "absent");
  }
}

}  // namespace
}  // namespace bx::wakes
