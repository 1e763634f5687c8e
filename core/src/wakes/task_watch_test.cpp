#include "wakes/task_watch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/checked.h"
#include "hlc/iso_time.h"
#include "read/test_store.h"
#include "store/codec.h"
#include "store/sync_meta.h"
#include "store/test_support.h"
#include "store/tombstones.h"

namespace bx::wakes {
namespace {

using read::testing::kNow;
using read::testing::TestStore;
using store::EntityKind;

std::string minutes_from_now(int64_t m) { return hlc::format_iso_time_ms(kNow + m * 60000); }

struct Watch : ::testing::Test {
  TestStore db;
  TaskWatch watch;

  void SetUp() override {
    store::SyncMeta meta = store::default_sync_meta();
    meta.streams["S"] = store::SyncStream{"S", "e", std::nullopt, true, MemberRole::Editor};
    db.meta(meta);
  }
  // What a watch that reads everything afresh plans.
  std::vector<Reminder> fresh(int64_t now = kNow) {
    TaskWatch w;
    EXPECT_TRUE(w.refresh(db.c));
    return w.upcoming(now, 60);
  }
  std::vector<Reminder> followed(int64_t now = kNow) {
    EXPECT_TRUE(watch.refresh(db.c, true));
    return watch.upcoming(now, 60);
  }
  // Writes the after-images (a missing one deletes the row) as one commit,
  // and shows the watch its change set.
  void commit(std::vector<store::RowChange> changes) {
    std::vector<store::Statement> st;
    for (const store::RowChange& c : changes)
      st.push_back(c.after ? store::encode_row_upsert(*c.after) : store::delete_row_statement(c.before->kind, c.before->id));
    st.push_back(store::bump_revisions(false, ""));
    db.run(std::move(st));
    watch.follow(db.c, changes);
  }
  static store::Row task(const std::string& id, const std::string& fields) {
    return TestStore::row(EntityKind::Task, id, R"({"title":")" + id + R"(",)" + fields + "}");
  }
  static store::Row personal(const std::string& task_id, const std::string& at) {
    return TestStore::row(EntityKind::TaskPersonal, "p-" + task_id,
                          R"({"task_id":")" + task_id + R"(","reminder_on":true,"reminder_at":")" + at + R"("})");
  }
};

TEST_F(Watch, TheEarliestRemindersAfterNowUpToTheCap) {
  for (int i = 0; i <= 60; ++i) {
    const std::string id = (i < 10 ? "t0" : "t") + std::to_string(i);
    db.task(id, R"({"title":")" + id + R"(","reminder_on":true,"reminder_at":")" + minutes_from_now(61 - i) + R"("})");
  }
  const std::vector<Reminder> r = fresh();
  ASSERT_EQ(r.size(), 60u);
  EXPECT_EQ(r.front(), (Reminder{"t60", minutes_from_now(1), "t60"}));
  EXPECT_EQ(r.back().task_id, "t01");
  EXPECT_EQ(watch.upcoming(kI64Max, 60), std::vector<Reminder>{});
}

TEST_F(Watch, WhichTasksRemind) {
  const std::string soon = minutes_from_now(5), later = minutes_from_now(9);
  const std::string on = R"(,"reminder_on":true,"reminder_at":")";
  auto add = [&](const std::string& id, const std::string& list, const std::string& more) {
    db.task(id, R"({"title":")" + id + R"(","list_id":")" + list + R"(")" + more + "}");
  };
  add("own", "L", on + soon + R"(")");
  add("same_b", "L", on + later + R"(")");
  add("same_a", "L", on + later + R"(")");
  add("off", "L", R"(,"reminder_on":false,"reminder_at":")" + soon + R"(")");
  add("unset", "L", R"(,"reminder_at":")" + soon + R"(")");
  add("at_now", "L", on + minutes_from_now(0) + R"(")");
  add("past", "L", on + minutes_from_now(-1) + R"(")");
  add("word", "L", on + R"(soon")");
  add("done", "L", on + soon + R"(","is_done":true)");
  // A personal row outside a synced list changes nothing; a list_personal
  // row alone does not make the list synced.
  add("own_over_personal", "L", on + soon + R"(")");
  db.run({store::encode_row_upsert(personal("own_over_personal", later))});
  add("overlay_only", "O", on + soon + R"(")");
  db.put(EntityKind::ListPersonal, "lp", R"({"list_id":"O"})");
  // In a list with a sync stream only the user's personal row reminds.
  add("shared_own", "S", on + soon + R"(")");
  add("shared_personal", "S", "");
  db.run({store::encode_row_upsert(personal("shared_personal", later))});
  add("shared_done", "S", R"(,"is_done":true)");
  db.run({store::encode_row_upsert(personal("shared_done", soon))});

  const std::vector<Reminder> want{{"overlay_only", soon, "overlay_only"},
                                   {"own", soon, "own"},
                                   {"own_over_personal", soon, "own_over_personal"},
                                   {"unset", soon, "unset"},
                                   {"same_a", later, "same_a"},
                                   {"same_b", later, "same_b"},
                                   {"shared_personal", later, "shared_personal"}};
  EXPECT_EQ(fresh(), want);
}

TEST_F(Watch, FollowingChangeSetsMatchesReadingAgain) {
  const std::string soon = minutes_from_now(5), later = minutes_from_now(9);
  db.task("kept", R"({"title":"kept","reminder_on":true,"reminder_at":")" + later + R"(","due_date":"2026-06-01"})");
  db.task("shared", R"({"title":"shared","list_id":"S"})");
  ASSERT_EQ(followed().size(), 1u);

  const store::Row a0 = task("a", R"("list_id":"L","reminder_on":true,"reminder_at":")" + soon + R"(")");
  const store::Row a1 = task("a", R"("list_id":"L","reminder_on":true,"reminder_at":")" + later + R"(","due_date":"2026-06-09")");
  store::Row a2 = a1;
  a2.fields.set("is_done", json::Value(true));
  store::Row a3 = a1;
  a3.deleted_at = "2026-06-10T12:00:00.000Z";
  const store::Row moved = task("a", R"("list_id":"S","reminder_on":true,"reminder_at":")" + soon + R"(")");
  const std::vector<std::vector<store::RowChange>> steps{
      {{std::nullopt, a0}},                           // created
      {{a0, a1}},                                     // reminder moved, due day set
      {{a1, a2}},                                     // completed
      {{a2, a1}},                                     // undone
      {{a1, a3}},                                     // deleted
      {{a3, a1}},                                     // restored
      {{a1, moved}},                                  // into a synced list: its own reminder no longer counts
      {{std::nullopt, personal("shared", soon)}},     // only the personal row of a task not followed yet
      {{personal("shared", soon), personal("shared", later)}},
      {{personal("shared", later), std::nullopt}},
      {{moved, std::nullopt}, {std::nullopt, personal("a", later)}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    commit(steps[i]);
    EXPECT_EQ(followed(), fresh()) << "step " << i;
    EXPECT_EQ(watch.due_by("2026-06-10"), [&] {
      TaskWatch w;
      EXPECT_TRUE(w.refresh(db.c, true));
      return w.due_by("2026-06-10");
    }()) << "step " << i;
  }
  EXPECT_EQ(watch.due_by("2026-06-10"), 1u);
  EXPECT_EQ(watch.due_by("2026-05-31"), 0u);
}

// The reading asks SQLite only for rows that may remind; what reminds is
// still what the row codec makes of the stored value, as in every view: a
// value that decodes as no flag at all (NULL, a blob) leaves it on.
TEST_F(Watch, StoredFlagsRemindAsTheCodecReadsThem) {
  const std::string at = minutes_from_now(5);
  const std::pair<const char*, bool> cases[] = {
      {"2", true}, {"'yes'", true}, {"-1.5", true}, {"'0.0'", false}, {"0.0", false}, {"X'01'", true}, {"NULL", true},
  };
  for (const auto& [stored, reminds] : cases) {
    db.run({store::encode_row_upsert(task("t", R"("reminder_on":true,"reminder_at":")" + at + R"(")")),
            {std::string("UPDATE tasks SET reminder_on = ") + stored, {}}});
    EXPECT_EQ(fresh().size(), reminds ? 1u : 0u) << stored;
  }
}

// A reminder is on unless its row says otherwise, as every view shows it:
// rows from another device or from older data often carry reminder_at
// without reminder_on. The task's own row and the user's personal row of a
// shared list alike; read from the store and followed from a change set.
TEST_F(Watch, AMissingReminderFlagCountsAsOnAsTheViewsShowIt) {
  const std::string at = minutes_from_now(5);
  const std::pair<const char*, bool> cases[] = {
      {"", true}, {R"(,"reminder_on":null)", true}, {R"(,"reminder_on":true)", true},
      {R"(,"reminder_on":false)", false}, {R"(,"reminder_on":1)", false}, {R"(,"reminder_on":"yes")", false},
  };
  for (const auto& [flag, reminds] : cases) {
    const std::vector<Reminder> want =
        reminds ? std::vector<Reminder>{{"own", at, "own"}, {"shared", at, "shared"}} : std::vector<Reminder>{};
    const store::Row own = task("own", R"("list_id":"L","reminder_at":")" + at + "\"" + flag);
    const store::Row shared = task("shared", R"("list_id":"S")");
    const store::Row overlay = TestStore::row(
        EntityKind::TaskPersonal, "p-shared", R"({"task_id":"shared","reminder_at":")" + at + "\"" + flag + "}");
    commit({{std::nullopt, own}, {std::nullopt, shared}, {std::nullopt, overlay}});
    EXPECT_EQ(followed(), want) << flag;
    EXPECT_EQ(fresh(), want) << flag;
    // The views agree.
    for (const char* id : {"own", "shared"}) {
      const std::string detail = db.text(read::testing::query(QueryKind::Task, id));
      EXPECT_EQ(detail.find(R"("reminder":null)") == std::string::npos, reminds) << flag << " " << detail;
    }
    commit({{own, std::nullopt}, {shared, std::nullopt}, {overlay, std::nullopt}});
  }
}

// A change set whose before-image the due counts never held (a commit
// shown twice, say) makes the watch read everything again.
TEST_F(Watch, DueCountsThatWouldDriftAreReadAgain) {
  db.task("d", R"({"due_date":"2026-06-01"})");
  ASSERT_TRUE(watch.refresh(db.c, true));
  const store::Row ghost = task("ghost", R"("due_date":"2026-06-02")");
  commit({{ghost, std::nullopt}});
  ASSERT_TRUE(watch.refresh(db.c, true));
  EXPECT_EQ(watch.due_by("2026-06-10"), 1u);
  // Without the due days asked for, none are counted.
  TaskWatch reminders_only;
  ASSERT_TRUE(reminders_only.refresh(db.c));
  EXPECT_EQ(reminders_only.due_by("2026-06-10"), 0u);
}

// The opener's reading, with the tasks that remind taken from the tombstone
// rescan's pass (or read apart when the pass was not made), plans what a
// refresh plans and follows the store's revision from there.
TEST_F(Watch, AReadingThatRidesOnTheTombstonePassPlansTheSame) {
  const std::string soon = minutes_from_now(5), later = minutes_from_now(9);
  db.task("own", R"({"title":"own","reminder_on":true,"reminder_at":")" + soon + R"("})");
  db.task("done", R"({"title":"done","is_done":true,"reminder_on":true,"reminder_at":")" + soon + R"("})");
  db.task("shared", R"({"title":"shared","list_id":"S"})");
  store::Row gone = task("gone", R"("reminder_on":true,"reminder_at":")" + soon + R"(")");
  gone.deleted_at = "2026-06-01T00:00:00.000Z";
  db.run({store::encode_row_upsert(personal("shared", later)), store::encode_row_upsert(gone)});
  db.task("dated", R"({"title":"dated","due_date":"2026-06-09"})");
  db.task("dated_done", R"({"title":"dated_done","is_done":true,"due_date":"2026-06-09"})");
  ASSERT_EQ(fresh().size(), 2u);
  for (const bool pass : {true, false}) {
    TaskWatch w;
    auto rider = w.begin_reading(db.c, true);
    ASSERT_TRUE(rider);
    store::TombstoneWatch tombstones;
    ASSERT_TRUE(tombstones.due_purge(db.c, kNow, pass ? &*rider : nullptr));
    ASSERT_TRUE(w.end_reading(db.c, rider->served));
    {
      // With the pass made, the due days came with it.
      store::testing::StatementTrace trace(db.c);
      ASSERT_TRUE(w.refresh(db.c, pass));
      for (const std::string& t : trace.texts) EXPECT_EQ(t.find("FROM tasks"), std::string::npos) << t;
    }
    EXPECT_EQ(w.upcoming(kNow, 60), fresh()) << pass;
    ASSERT_TRUE(w.refresh(db.c, true));
    EXPECT_EQ(w.due_by("2026-06-10"), 1u) << pass;
  }
}

// A sync session's commit that the watch is told of is followed from the
// rows it wrote, without reading the tasks; one that changes which lists
// have a sync stream, or one after a commit it was not told of, is read
// again.
TEST_F(Watch, ToldCommitsAreFollowedUnlessTheStreamsChangeOrOneWasNotTold) {
  const std::string soon = minutes_from_now(5), later = minutes_from_now(9);
  const store::Row own0 = task("own", R"("list_id":"L","reminder_on":true,"reminder_at":")" + soon + R"(")");
  const store::Row own1 = task("own", R"("list_id":"L","reminder_on":true,"reminder_at":")" + later + R"(","due_date":"2026-06-01")");
  const store::Row moving = task("moving", R"("list_id":"M","reminder_on":true,"reminder_at":")" + soon + R"(")");
  db.run({store::encode_row_upsert(own0), store::encode_row_upsert(moving)});
  ASSERT_EQ(followed().size(), 2u);
  auto told = [&](std::vector<store::RowChange> changes, std::vector<store::Statement> more = {}) {
    watch.before_commit(db.c);
    for (const store::RowChange& c : changes) more.push_back(store::encode_row_upsert(*c.after));
    more.push_back(store::bump_revisions(false, ""));
    db.run(std::move(more));
    watch.after_commit(db.c, changes);
  };
  // Refreshes the watch; whether that read the tasks.
  auto reads_tasks = [&] {
    store::testing::StatementTrace trace(db.c);
    EXPECT_TRUE(watch.refresh(db.c, true));
    return std::any_of(trace.texts.begin(), trace.texts.end(),
                       [](const std::string& t) { return t.find("FROM tasks") != std::string::npos; });
  };
  auto due_fresh = [&] {
    TaskWatch w;
    EXPECT_TRUE(w.refresh(db.c, true));
    return w.due_by("2026-06-10");
  };

  told({{own0, own1}});
  EXPECT_FALSE(reads_tasks());
  EXPECT_EQ(followed(), fresh());
  EXPECT_EQ(watch.due_by("2026-06-10"), 1u);
  told({});  // the sync metadata alone
  watch.before_commit(db.c);
  watch.commit_failed();  // announced, never made
  EXPECT_FALSE(reads_tasks());

  // List M gets a sync stream: its task no longer reminds through its own row.
  store::SyncMeta meta = store::load_sync_meta(db.c).value();
  meta.streams["M"] = store::SyncStream{"M", "e", std::nullopt, true, MemberRole::Editor};
  told({}, store::write_sync_meta(meta));
  EXPECT_TRUE(reads_tasks());
  EXPECT_EQ(followed(), (std::vector<Reminder>{{"own", later, "own"}}));

  // A commit not told of, then one told of.
  db.run({store::encode_row_upsert(task("other", R"("list_id":"L","due_date":"2026-06-02")")),
          store::bump_revisions(false, "")});
  store::Row own2 = own1;
  own2.fields.set("is_done", json::Value(true));
  told({{own1, own2}});
  EXPECT_TRUE(reads_tasks());
  EXPECT_EQ(followed(), fresh());
  EXPECT_EQ(watch.due_by("2026-06-10"), due_fresh());
  EXPECT_EQ(due_fresh(), 1u);
}

TEST_F(Watch, ACommitNotShownIsReadAgain) {
  ASSERT_EQ(followed(), std::vector<Reminder>{});
  db.run({store::encode_row_upsert(task("t", R"("reminder_on":true,"reminder_at":")" + minutes_from_now(5) + R"(")")),
          store::bump_revisions(false, "")});
  EXPECT_EQ(followed(), (std::vector<Reminder>{{"t", minutes_from_now(5), "t"}}));
}

}  // namespace
}  // namespace bx::wakes
