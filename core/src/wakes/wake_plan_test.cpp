#include "wakes/wake_plan.h"

#include <gtest/gtest.h>

#include "base/checked.h"
#include "changes/scope.h"
#include "hlc/iso_time.h"
#include "json/read.h"
#include "read/test_store.h"
#include "read/today_plan_test_support.h"
#include "store/key_values.h"
#include "store/rows.h"
#include "store/sync_meta.h"
#include "wakes/due_summary.h"

namespace bx::wakes {
namespace {

using read::testing::kNow;  // 2026-06-10 12:00 UTC
constexpr int64_t kHour = 3600000;
constexpr int64_t kMidnight = kNow + 12 * kHour;

struct Pumped {
  std::vector<Effect> effects;
  std::string names() const {
    std::string s;
    for (const Effect& e : effects) s += (s.empty() ? "" : " ") + std::string(effect_name(e));
    return s;
  }
  std::optional<int64_t> wake_at() const {
    for (const Effect& e : effects)
      if (const auto* w = std::get_if<effect::WakeAt>(&e)) return w->at;
    return std::nullopt;
  }
  const DueSummary* summary() const {
    for (const Effect& e : effects)
      if (const auto* n = std::get_if<effect::ShowNotification>(&e)) return &n->kind;
    return nullptr;
  }
};

struct Wakes : ::testing::Test {
  read::testing::TestStore db;
  changes::Clock clock{kNow, 0, "", {}};
  WakePlan plan;

  // The planning steps of one pump: reminders, widget and badge, then the
  // wake time. `woke` says the wake command's work ran in the request.
  Pumped pump(bool changed = false, WakeAsks asks = {}, bool woke = false, std::vector<Effect> queued = {}) {
    changes::OutcomeBuilder o;
    o.effects = std::move(queued);
    o.woke = woke;
    changes::Scope s{db.handle, clock, o};
    EXPECT_TRUE(plan.schedule_notifications(s, changed));
    plan.plan_wake(s, asks);
    return {std::move(o.effects)};
  }
  // The wake command's due summary followed by its pump.
  Pumped wake(WakeAsks asks = {}) {
    changes::OutcomeBuilder o;
    changes::Scope s{db.handle, clock, o};
    plan.timer_fired(clock.now_ms);
    o.replan_reminders = true;
    EXPECT_TRUE(plan.due_summary(s));
    o.woke = true;
    EXPECT_TRUE(plan.schedule_notifications(s, false));
    plan.plan_wake(s, asks);
    return {std::move(o.effects)};
  }
  // A task written as a commit would: the store's write revision moves.
  void task(const std::string& id, const std::string& fields) {
    db.task(id, fields);
    db.run({store::bump_revisions(false, "")});
  }
  void reminder(const std::string& id, int64_t at) {
    task(id, R"({"title":")" + id + R"(","reminder_on":true,"reminder_at":")" + hlc::format_iso_time_ms(at) + R"("})");
  }
};

TEST_F(Wakes, FirstPumpSendsEverythingThenOnlyChanges) {
  Pumped first = pump();
  EXPECT_EQ(first.names(), "reconcile_reminders write_widget_snapshot update_badge wake_at");
  EXPECT_EQ(first.wake_at(), kMidnight);
  EXPECT_EQ(pump().names(), "");
  EXPECT_EQ(pump(true).names(), "");

  // A reminder before midnight is the wake time; once it passed, a re-plan
  // sends the empty set once.
  reminder("r", kNow + kHour);
  Pumped planned = pump(true);
  EXPECT_EQ(planned.names(), "reconcile_reminders wake_at");
  EXPECT_EQ(planned.wake_at(), kNow + kHour);
  clock.now_ms = kNow + kHour;
  Pumped replanned = wake();
  EXPECT_EQ(replanned.names(), "reconcile_reminders wake_at");
  EXPECT_EQ(std::get<effect::ReconcileReminders>(replanned.effects[0]).reminders, std::vector<Reminder>{});
  EXPECT_EQ(replanned.wake_at(), kMidnight);
  EXPECT_EQ(wake().names(), "");  // woken early: the host's timer still stands
  clock.now_ms = kMidnight;
  EXPECT_EQ(wake().wake_at(), kMidnight + 24 * kHour);
}

TEST_F(Wakes, BadgeCountsByItsSetting) {
  task("planned", "{}");
  task("planned_done", R"({"is_done":true})");
  task("planned_word", R"({"due_date":"soon"})");
  task("planned_overdue", R"({"due_date":"2026-06-01"})");
  for (const char* id : {"planned", "planned_done", "planned_word", "planned_overdue"})
    db.today(std::string("e-") + id, id, read::testing::kToday);
  task("due_today", R"({"due_date":"2026-06-10T09:00:00Z"})");
  task("overdue", R"({"due_date":"2026-06-01"})");
  task("overdue_done", R"({"due_date":"2026-06-01","is_done":true})");
  task("tomorrow", R"({"due_date":"2026-06-11"})");
  task("word", R"({"due_date":"soon"})");
  task("yesterdays_plan", "{}");
  db.today("e-y", "yesterdays_plan", "2026-06-09");

  struct Case {
    const char* value;  // JSON; null for none
    uint32_t count;
  };
  std::optional<uint32_t> sent;
  for (const Case& c : {Case{nullptr, 0}, {R"("today")", 3}, {R"("overdue_today")", 5}, {R"("off")", 0},
                        {R"("overdue_today")", 5}, {R"("weekly")", 0}, {"5", 0}}) {
    if (c.value) db.device("badge", c.value);
    const Pumped p = pump(true);
    for (const Effect& e : p.effects)
      if (const auto* b = std::get_if<effect::UpdateBadge>(&e)) sent = b->count;
    EXPECT_EQ(sent, c.count) << (c.value ? c.value : "absent");
  }
}

// After a commit it is shown, the widget and the badge are planned from
// what the pump keeps: a commit that leaves today's plan alone reads no
// entry, task, step or setting, and the others send what a whole reading
// of the plan gives; a write the pump is not shown, a changed badge
// setting and a new day are read again.
TEST_F(Wakes, TheWidgetAndTheBadgeFollowCommits) {
  using store::EntityKind;
  using store::RowChange;
  const store::Row planned = read::testing::TestStore::row(EntityKind::Task, "p", R"({"title":"p"})");
  const store::Row other = read::testing::TestStore::row(EntityKind::Task, "o", R"({"title":"o","due_date":"2026-06-01"})");
  db.run({store::encode_row_upsert(planned), store::encode_row_upsert(other)});
  db.today("e-p", "p", read::testing::kToday);
  db.device("badge", R"("overdue_today")");
  pump();
  // Written as a command commits, and shown to the watches.
  auto commit = [&](std::vector<RowChange> changes, std::vector<store::Statement> more = {},
                    std::vector<std::string> device_keys = {}) {
    plan.today.before_commit(db.c);
    for (const RowChange& c : changes) more.push_back(store::encode_row_upsert(*c.after));
    more.push_back(store::bump_revisions(true, ""));
    db.run(std::move(more));
    plan.tasks.follow(db.c, changes);
    plan.today.follow(db.c, changes, device_keys);
  };
  auto widget = [](const Pumped& p) -> std::optional<std::string> {
    for (const Effect& e : p.effects)
      if (const auto* w = std::get_if<effect::WriteWidgetSnapshot>(&e)) return w->today.text();
    return std::nullopt;
  };
  auto badge = [](const Pumped& p) -> std::optional<uint32_t> {
    for (const Effect& e : p.effects)
      if (const auto* b = std::get_if<effect::UpdateBadge>(&e)) return b->count;
    return std::nullopt;
  };
  auto whole_view = [&] { return read::testing::whole_today_plan(db.c, changes::local_today(clock)).value(); };
  auto whole = [&] { return std::optional<std::string>(json::write_text(whole_view())); };

  store::Row other_done = other;
  other_done.fields.set("is_done", json::Value(true));
  {
    changes::OutcomeBuilder o;
    changes::Scope s{db.handle, clock, o};
    {
      store::testing::StatementTrace trace(db.c);
      commit({{other, other_done}});
      ASSERT_TRUE(plan.schedule_notifications(s, true));
      for (const std::string& t : trace.texts)
        for (const char* table : {"today_entries", "FROM tasks", "steps", "device"})
          EXPECT_EQ(t.find(table), std::string::npos) << t;
    }
    plan.plan_wake(s, {});
    const Pumped p{std::move(o.effects)};
    EXPECT_EQ(badge(p), 1u);
    EXPECT_EQ(widget(p), std::nullopt);
  }

  store::Row planned_done = planned;
  planned_done.fields.set("is_done", json::Value(true));
  commit({{planned, planned_done}});
  Pumped p = pump(true);
  EXPECT_EQ(widget(p), whole());
  EXPECT_EQ(whole_view().completed.size(), 1u);
  EXPECT_EQ(badge(p), 0u);

  commit({}, {store::put_device_value("badge", json::Value("today"))}, {"badge"});
  commit({{planned_done, planned}});
  p = pump(true);
  EXPECT_EQ(widget(p), whole());
  EXPECT_EQ(badge(p), 1u);

  // Not shown: the write is found and read.
  db.today("e-o", "o", read::testing::kToday);
  db.run({store::encode_row_upsert(other)});
  p = pump(true);
  EXPECT_EQ(widget(p), whole());
  EXPECT_EQ(whole_view().open.size(), 2u);
  EXPECT_EQ(badge(p), 2u);

  clock.now_ms += 24 * kHour;
  p = pump(true);
  EXPECT_EQ(widget(p), whole());
  EXPECT_EQ(whole_view().day, "2026-06-11");
  EXPECT_EQ(badge(p), 0u);
}

// A task waiting, unseen, in a list held deleted (its create or move not
// answered yet) neither reminds nor shows in the widget, nor counts in the
// badge or the due summary; once its list is live again (or it leaves
// it) it does, whether the pump reads the store or follows its commits.
TEST_F(Wakes, ATaskWaitingInAListHeldDeletedNeitherRemindsNorCounts) {
  using store::EntityKind;
  db.list("L", R"({"title":"Home","kind":"user"})");
  store::Row gone = read::testing::TestStore::row(EntityKind::List, "G", R"({"title":"Trip","kind":"user"})");
  gone.deleted_at = "2026-06-01T00:00:00.000Z";
  db.run({store::encode_row_upsert(gone)});
  const std::string soon = hlc::format_iso_time_ms(kNow + kHour);
  const auto fields = [&](const std::string& list, const std::string& title) {
    return R"({"title":")" + title + R"(","list_id":")" + list + R"(","reminder_on":true,"reminder_at":")" + soon +
           R"(","due_date":"2026-06-01"})";
  };
  task("kept", fields("L", "Kept"));
  task("waiting", fields("G", "Waiting"));
  db.today("e-k", "kept", read::testing::kToday);
  db.today("e-w", "waiting", read::testing::kToday);
  db.device("badge", R"("overdue_today")");
  db.device("due_summary", "true");

  struct Seen {
    std::vector<std::string> reminded, widget;
    std::optional<uint32_t> badge;
  };
  const auto seen = [](const Pumped& p) {
    Seen out;
    for (const Effect& e : p.effects) {
      if (const auto* r = std::get_if<effect::ReconcileReminders>(&e))
        for (const Reminder& x : r->reminders) out.reminded.push_back(x.task_id);
      if (const auto* w = std::get_if<effect::WriteWidgetSnapshot>(&e)) {
        const auto today = json::parse_value(w->today.text());
        if (!today) continue;
        for (const json::Value& t : today->find("open")->as_array()) out.widget.push_back(t.find("id")->as_string());
      }
      if (const auto* b = std::get_if<effect::UpdateBadge>(&e)) out.badge = b->count;
    }
    return out;
  };
  using Ids = std::vector<std::string>;
  Seen s = seen(pump(true));
  EXPECT_EQ(s.reminded, Ids{"kept"});
  EXPECT_EQ(s.widget, Ids{"kept"});
  EXPECT_EQ(s.badge, 1u);
  auto summary = collect_due_summary(db.c, std::string(read::testing::kToday));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->total, 1u);
  EXPECT_EQ(summary->titles, Ids{"Kept"});

  // Commits shown to the watches: the kept task moves into the deleted
  // list, then the list comes back.
  auto commit = [&](std::vector<store::RowChange> changes) {
    plan.today.before_commit(db.c);
    std::vector<store::Statement> st;
    for (const store::RowChange& c : changes) st.push_back(store::encode_row_upsert(*c.after));
    st.push_back(store::bump_revisions(true, ""));
    db.run(std::move(st));
    plan.tasks.follow(db.c, changes);
    plan.today.follow(db.c, changes, {});
  };
  const store::Row kept = *store::select_row_by_id(db.c, EntityKind::Task, "kept").value();
  store::Row moved = kept;
  moved.fields.set("list_id", json::Value("G"));
  commit({{kept, moved}});
  s = seen(pump(true));
  EXPECT_EQ(s.reminded, Ids{});
  EXPECT_EQ(s.widget, Ids{});
  EXPECT_EQ(s.badge, 0u);

  store::Row back = gone;
  back.deleted_at.reset();
  commit({{gone, back}});
  s = seen(pump(true));
  EXPECT_EQ(s.reminded, (Ids{"kept", "waiting"}));
  EXPECT_EQ(s.widget, (Ids{"kept", "waiting"}));
  EXPECT_EQ(s.badge, 2u);
}

TEST_F(Wakes, ALostReplyIsPlannedAgain) {
  pump();
  reminder("r", kNow + kHour);
  {
    // Planned, but a later step of the pump fails: plan_wake never runs.
    changes::OutcomeBuilder o;
    changes::Scope s{db.handle, clock, o};
    ASSERT_TRUE(plan.schedule_notifications(s, true));
    EXPECT_EQ(o.effects.size(), 1u);
  }
  EXPECT_EQ(pump().names(), "reconcile_reminders wake_at");
  EXPECT_EQ(pump().names(), "");
}

TEST_F(Wakes, OneWakeTimeTheEarliestOfAll) {
  pump();
  // Another step's wake_at leaves exactly one, last, even when unchanged.
  Pumped queued = pump(false, {}, false, {effect::WakeAt{kMidnight}, effect::UpdateBadge{1}, effect::WakeAt{kNow + 7}});
  EXPECT_EQ(queued.names(), "update_badge wake_at");
  EXPECT_EQ(queued.wake_at(), kNow + 7);
  EXPECT_EQ(plan.planned_sync_wake, kNow + 7);
  EXPECT_EQ(pump(false, {}, false, {effect::WakeAt{kNow + 7}}).wake_at(), kNow + 7);
  plan.planned_sync_wake.reset();

  for (const WakeAsks& asks : {WakeAsks{kNow + 1, {}, {}, {}}, WakeAsks{{}, kNow + 1, {}, {}},
                               WakeAsks{{}, {}, kNow + 1, {}}, WakeAsks{{}, {}, {}, kNow + 1},
                               WakeAsks{kNow + 5, kNow + 1, kMidnight + 1, kNow + 3}}) {
    EXPECT_EQ(pump(false, asks).wake_at(), kNow + 1);
    EXPECT_EQ(pump(false, {kMidnight + 1, kMidnight + 2, kMidnight + 3, kMidnight + 4}).wake_at(), kMidnight);
  }
}

TEST_F(Wakes, DueWorkThatStaysDueDoesNotWakeAgainAndAgain) {
  pump();
  const WakeAsks stuck{{}, kNow - 1000, {}, {}};
  EXPECT_EQ(pump(false, stuck).wake_at(), kNow - 1000);  // due: wake at once
  EXPECT_EQ(wake(stuck).wake_at(), kMidnight);           // its work ran and it stays due
  EXPECT_EQ(pump(true, stuck).names(), "");
  clock.now_ms += kHour;
  EXPECT_EQ(wake(stuck).names(), "");

  // Nor is a time that keeps up with now, once spent.
  for (int i = 0; i < 3; ++i) {
    clock.now_ms += kHour;
    EXPECT_EQ(wake({{}, {}, clock.now_ms, {}}).names(), "");
    EXPECT_EQ(pump(false, {{}, {}, clock.now_ms, {}}).names(), "");
  }

  // Moved past now, it counts again; due again, it wakes the engine once.
  const int64_t retry = clock.now_ms + kHour;
  EXPECT_EQ(pump(false, {{}, retry, {}, {}}).wake_at(), retry);
  clock.now_ms = retry + 5;
  EXPECT_EQ(pump(false, {{}, retry, {}, {}}).names(), "");  // the same wake time
  EXPECT_EQ(wake({{}, retry, {}, {}}).wake_at(), kMidnight);
}

TEST_F(Wakes, DueSummaryOncePerLocalDayAtItsTime) {
  db.device("due_summary", "true");
  db.task("late", R"({"title":"Late","due_date":"2026-06-09"})");
  clock.now_ms = kNow - 4 * kHour - 60000;  // 07:59
  EXPECT_EQ(pump().wake_at(), kNow - 4 * kHour);
  EXPECT_EQ(wake().summary(), nullptr);
  clock.now_ms = kNow - 4 * kHour;
  Pumped shown = wake();
  ASSERT_NE(shown.summary(), nullptr);
  EXPECT_EQ(*shown.summary(), (DueSummary{"2026-06-10", 0, 1, 1, {"Late"}}));
  EXPECT_EQ(shown.wake_at(), kMidnight);  // tomorrow's summary comes later
  EXPECT_EQ(wake().summary(), nullptr);
  EXPECT_EQ(store::get_device_value(db.c, "due_summary_sent_day")->value(), json::Value("2026-06-10"));

  // The next day with nothing due: no notification, yet the day counts as sent.
  db.run({store::put_device_value("due_summary_time", json::Value("00:30"))});
  task("late", R"({"title":"Late","due_date":"2026-06-09","is_done":true})");
  clock.now_ms = kMidnight + 3 * kHour;
  EXPECT_EQ(wake().summary(), nullptr);
  EXPECT_EQ(store::get_device_value(db.c, "due_summary_sent_day")->value(), json::Value("2026-06-11"));
}

TEST_F(Wakes, ASummaryLostWithItsReplyComesWithTheNextWake) {
  db.device("due_summary", "true");
  db.task("late", R"({"title":"Late","due_date":"2026-06-09"})");
  pump();
  {
    // Shown and marked sent, but the wake then fails: its effects are lost.
    changes::OutcomeBuilder o;
    changes::Scope s{db.handle, clock, o};
    plan.timer_fired(clock.now_ms);
    ASSERT_TRUE(plan.due_summary(s));
    ASSERT_EQ(o.effects.size(), 1u);
  }
  EXPECT_EQ(pump().wake_at(), kNow);  // wake at once
  Pumped again = wake();
  ASSERT_NE(again.summary(), nullptr);
  EXPECT_EQ(again.summary()->titles, std::vector<std::string>{"Late"});
  EXPECT_EQ(wake().summary(), nullptr);
  EXPECT_FALSE(plan.summary_undelivered);
}

TEST_F(Wakes, ExtremeClocksNeitherOverflowNorLoop) {
  db.device("due_summary", "true");
  reminder("r", kNow + kHour);
  for (const int64_t now : {kI64Max, kI64Min, kI64Max - 1, int64_t(0)})
    for (const int32_t offset : {-1440, 0, 1440, INT32_MAX}) {
      clock = {now, offset, "", {}};
      plan = WakePlan{};
      const Pumped woke = wake({now, now, now, now});
      ASSERT_TRUE(woke.wake_at()) << now << " " << offset;
      EXPECT_TRUE(*woke.wake_at() > now || now == kI64Max) << now << " " << offset;
      pump(true, {now, now, now, now});
    }
}

}  // namespace
}  // namespace bx::wakes
