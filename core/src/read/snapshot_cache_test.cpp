/*
 * Checks when the cache hands out the same snapshot, when it loads another, and what a bounded
 * load leaves out. Most checks compare snapshot addresses: the same address means the kept one was
 * served. Writes through the test store go unannounced and so make a kept snapshot stale, except
 * in the one test that wraps its write in before_write and after_write.
 */
#include "read/snapshot_cache.h"

#include <gtest/gtest.h>

#include "read/test_store.h"
#include "store/rows.h"

namespace bx::read {
namespace {

using testing::query;

TEST(SnapshotCache, KeptUntilTheStoreOrTheDayChanges) {
  testing::TestStore db;
  db.task("t", R"({"title":"A"})");
  SnapshotCache cache;
  auto first = cache.get(db.c, db.ctx);
  ASSERT_TRUE(first);
  auto again = cache.get(db.c, db.ctx);
  EXPECT_EQ(first->get(), again->get());

  // The time of day is not part of the stamp, so a minute more still finds the kept snapshot.
  db.ctx.now_ms += 60000;  // the same day
  EXPECT_EQ(cache.get(db.c, db.ctx)->get(), first->get());

  db.task("u", R"({"title":"B"})");
  auto written = cache.get(db.c, db.ctx);
  // The addresses can be compared because first still owns the old snapshot, so a new one cannot
  // be allocated in its place.
  EXPECT_NE(written->get(), first->get());
  EXPECT_EQ((*written)->tasks.size(), 2u);

  db.device("theme", R"("dark")");  // device values count too
  auto device = cache.get(db.c, db.ctx);
  EXPECT_NE(device->get(), written->get());
  EXPECT_EQ((*device)->device.theme, Theme::Dark);

  // From here on the store stays as it was; only the context differs, first by its day and then by
  // its offset.
  db.ctx.today = "2026-06-11";
  auto next_day = cache.get(db.c, db.ctx);
  EXPECT_NE(next_day->get(), device->get());
  EXPECT_EQ((*next_day)->today, "2026-06-11");

  db.ctx.utc_offset_min = 60;
  EXPECT_NE(cache.get(db.c, db.ctx)->get(), next_day->get());
}

TEST(SnapshotCache, ModelsFromAKeptSnapshotEqualFreshOnes) {
  testing::TestStore db;
  db.task("q", R"({"title":"Q","ask_state":"open","ask_expires_at":"2026-06-10T12:30:00Z","due_date":"2026-06-11"})");
  db.today("e", "q", "2026-06-10");
  SnapshotCache cache;
  const std::string first = [&] {
    json::Writer w;
    write_view_model(w, db.model(query(QueryKind::Today), &cache));
    return w.take();
  }();
  // No cache is passed here, so this text comes from a separate load and is what the cached model
  // must equal.
  EXPECT_EQ(first, db.text(query(QueryKind::Today)));
  EXPECT_NE(first.find(R"("question_state":"open")"), std::string::npos);

  // The question expires while the store stays as it was.
  db.ctx.now_ms += 3600000;
  json::Writer w;
  write_view_model(w, db.model(query(QueryKind::Today), &cache));
  EXPECT_EQ(w.take(), db.text(query(QueryKind::Today)));
  EXPECT_NE(db.text(query(QueryKind::Today)).find(R"("question_state":"expired")"), std::string::npos);
}

TEST(SnapshotCache, AModelOutlivesTheCache) {
  testing::TestStore db;
  db.task("t", R"({"title":"kept alive"})");
  db.today("e", "t", "2026-06-10");
  ViewModel m;
  {
    SnapshotCache cache;
    m = db.model(query(QueryKind::Today), &cache);
    // The cache gives up its share here and is then destroyed, so the model must itself keep alive
    // the texts it is written from.
    cache.clear();
  }
  json::Writer w;
  write_view_model(w, m);
  EXPECT_NE(w.take().find("kept alive"), std::string::npos);
}

const SnapshotBound kTodayView{SnapshotBound::Kind::Today, {}};

TEST(SnapshotCache, BoundedSnapshotsServeTheFirstViewsAlone) {
  testing::TestStore db;
  db.task("t", R"({"title":"planned"})");
  db.task("u", R"({"title":"not planned"})");
  db.today("e", "t", "2026-06-10");
  SnapshotCache cache;
  auto bounded = cache.get_bounded(db.c, db.ctx, kTodayView);
  ASSERT_TRUE(bounded);
  // Only t has a Today entry, so one of the two tasks is loaded.
  EXPECT_EQ((*bounded)->tasks.size(), 1u);
  EXPECT_EQ(cache.get_bounded(db.c, db.ctx, kTodayView)->get(), bounded->get());
  EXPECT_EQ(cache.current(db.c), nullptr);  // never shown as the kept one
  // The store is unchanged but the bound differs, so this is another bounded load and not the
  // Today snapshot; no task is in a list "none".
  auto list = cache.get_bounded(db.c, db.ctx, {SnapshotBound::Kind::List, "none"});
  EXPECT_TRUE((*list)->tasks.empty());

  // Once the store moved on, the whole snapshot serves, and is kept.
  db.task("v", R"({"title":"later"})");
  // The unannounced write makes the stamps differ, which ends the bounded loads for this view: the
  // call goes on to get and finds t, u and v.
  auto whole = cache.get_bounded(db.c, db.ctx, kTodayView);
  EXPECT_EQ((*whole)->tasks.size(), 3u);
  EXPECT_EQ(cache.current(db.c), *whole);
}

// Home after a write counts the tasks without loading their rows, unless a
// whole snapshot that shows the store is kept.
TEST(SnapshotCache, HomeAfterAWriteCountsWithoutLoadingTheTasks) {
  const SnapshotBound home{SnapshotBound::Kind::Home, {}};
  testing::TestStore db;
  db.list("L");
  db.task("t", R"({"title":"t","list_id":"L"})");
  SnapshotCache cache;
  ASSERT_TRUE(cache.get_bounded(db.c, db.ctx, home));
  // The second round starts with a whole snapshot kept from the first. The write makes it stale,
  // and home must go back to counting rather than load the rows again.
  for (int round = 0; round < 2; ++round) {
    db.task("u" + std::to_string(round), R"({"title":"u","list_id":"L"})");
    auto counted = cache.get_bounded(db.c, db.ctx, home);
    ASSERT_TRUE(counted);
    EXPECT_TRUE((*counted)->tasks.empty());
    // Both t and the first u are open in L, which gives 2 in round 0; the next u makes it 3 in
    // round 1.
    EXPECT_EQ((*counted)->index.open_by_list.at("L"), uint32_t(2 + round));
    EXPECT_EQ(cache.current(db.c), nullptr);
    // A whole snapshot another view loaded serves home while it holds.
    auto whole = cache.get(db.c, db.ctx);
    EXPECT_EQ(cache.get_bounded(db.c, db.ctx, home)->get(), whole->get());
  }
}

// The commits it is told of are put into the snapshot bounded to home: each
// task's share of the counts moves, and nothing is counted again.
TEST(SnapshotCache, HomeTakesTheCommitsItIsToldOf) {
  const SnapshotBound home{SnapshotBound::Kind::Home, {}};
  testing::TestStore db;
  db.list("L");
  db.list("M");
  db.task("t", R"({"title":"t","list_id":"L"})");
  SnapshotCache cache;
  auto first = cache.get_bounded(db.c, db.ctx, home);
  ASSERT_TRUE(first);
  const ScreenSnapshot* kept = first->get();
  // Gives up the test's share, leaving the cache as sole holder; otherwise after_write would drop
  // the snapshot instead of patching it.
  first->reset();
  const store::Row before = testing::TestStore::row(store::EntityKind::Task, "t", R"({"title":"t","list_id":"L"})");
  const store::Row moved = testing::TestStore::row(store::EntityKind::Task, "t", R"({"title":"t","list_id":"M"})");
  const store::Row added = testing::TestStore::row(store::EntityKind::Task, "u", R"({"title":"u","list_id":"M","is_done":true})");
  // Must come before the write: afterwards the change count has moved, the snapshot no longer
  // looks current and the patch is skipped.
  cache.before_write(db.c);
  db.run({store::encode_row_upsert(moved), store::encode_row_upsert(added)});
  // Each change pairs the row before with the row after; an added row has nothing before it.
  const store::RowChange changes[] = {{before, moved}, {std::nullopt, added}};
  cache.after_write(db.c, changes);
  // Started after the patch, so it records only the statements of the query below.
  store::testing::StatementTrace trace(db.c);
  auto taken = cache.get_bounded(db.c, db.ctx, home);
  ASSERT_TRUE(taken);
  // A reload could by chance land at the freed address, so the trace checked at the end is what
  // shows that no task was read.
  EXPECT_EQ(taken->get(), kept);
  // The list's entry goes away when its last open task leaves, rather than staying at 0.
  EXPECT_FALSE((*taken)->index.open_by_list.contains("L"));
  // Only t counts as open in M; u arrives done and goes to done_count instead.
  EXPECT_EQ((*taken)->index.open_by_list.at("M"), 1u);
  EXPECT_EQ((*taken)->index.done_count, 1u);
  for (const std::string& t : trace.texts) EXPECT_EQ(t.find("FROM tasks"), std::string::npos) << t;
}

TEST(SnapshotCache, NoBoundedSnapshotAfterAWholeOne) {
  testing::TestStore db;
  db.task("t", R"({"title":"planned"})");
  db.task("u", R"({"title":"not planned"})");
  db.today("e", "t", "2026-06-10");
  SnapshotCache cache;
  auto whole = cache.get(db.c, db.ctx);
  EXPECT_EQ(cache.get_bounded(db.c, db.ctx, kTodayView)->get(), whole->get());
  cache.clear();
  // Clearing drops the snapshot but not the note that a whole load was made, so both tasks are
  // loaded, where a bounded load would hold only t.
  EXPECT_EQ((*cache.get_bounded(db.c, db.ctx, kTodayView))->tasks.size(), 2u);
}

}  // namespace
}  // namespace bx::read
