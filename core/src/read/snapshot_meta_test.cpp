/*
 * Checks that a kept snapshot takes new sync metadata only when its rows can stay as they are.
 * Each test starts from synced_snapshot, copies its metadata, changes the copy and hands it to
 * take_sync_meta. The table test then compares both the answer and the metadata left behind; the
 * last test looks at the times copied into the lists.
 */
#include "read/snapshot_meta.h"

#include <gtest/gtest.h>

#include <functional>

namespace bx::read {
namespace {

// List L has a stream, a cursor and a sync time while M has none, so a case can change or erase an
// existing entry as well as add a new one.
ScreenSnapshot synced_snapshot() {
  ScreenSnapshot s;
  s.lists.resize(2);
  s.lists[0].id = "L";
  s.lists[1].id = "M";
  s.meta.account_state = store::AccountState::Synced;
  s.meta.user = store::User{"u1", "a@example.test"};
  s.meta.streams["L"] = store::SyncStream{"L", "e1", std::nullopt, true, MemberRole::Editor};
  s.meta.cursors["L"] = 4;
  s.meta.last_synced_at["L"] = 100;
  // Kept equal to the map's entry, because take_sync_meta rewrites the lists' times only when the
  // maps differ.
  s.lists[0].last_synced_at = 100;
  return s;
}

TEST(SnapshotMeta, TakesWhatNoRowDependsOnAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::function<void(store::SyncMeta&)> change;
    bool taken;
  } cases[] = {
      {"cursors and acked", [](store::SyncMeta& m) { m.cursors["L"] = 9; m.acked["L"] = 9; }, true},
      {"the last sync and its error", [](store::SyncMeta& m) { m.last_sync_at = 5; m.last_error = "network"; }, true},
      {"the clock skew and the replica", [](store::SyncMeta& m) { m.server_skew_ms = -3; m.replica_id = "r2"; }, true},
      {"parked rows and the upgrade flag", [](store::SyncMeta& m) { m.parked.push_back({}); m.upgrade_required = true; }, true},
      {"a pending join", [](store::SyncMeta& m) { m.pending_join_token = "tok"; }, true},
      {"the user's address", [](store::SyncMeta& m) { m.user->email = "b@example.test"; }, true},
      {"the account state", [](store::SyncMeta& m) { m.account_state = store::AccountState::ReauthRequired; }, false},
      {"the user", [](store::SyncMeta& m) { m.user->id = "u2"; }, false},
      {"signing out", [](store::SyncMeta& m) { m.user.reset(); }, false},
      {"a stream's role", [](store::SyncMeta& m) { m.streams["L"].role = MemberRole::Viewer; }, false},
      {"a new stream", [](store::SyncMeta& m) { m.streams["M"] = store::SyncStream{"M", "e2"}; }, false},
      {"the older history", [](store::SyncMeta& m) { m.older = store::OlderTier{}; }, false},
      {"a history mark", [](store::SyncMeta& m) { m.history["L"] = "x"; }, false},
  };
  for (const Case& c : cases) {
    ScreenSnapshot s = synced_snapshot();
    store::SyncMeta next = s.meta;
    c.change(next);
    // Copied before the call, so that a refusal can be seen to leave the metadata as it was.
    const store::SyncMeta before = s.meta;
    EXPECT_EQ(take_sync_meta(s, next), c.taken) << c.what;
    EXPECT_EQ(s.meta, c.taken ? next : before) << c.what;
  }
}

TEST(SnapshotMeta, TheListsShowTheirNewLastSyncTimes) {
  ScreenSnapshot s = synced_snapshot();
  store::SyncMeta next = s.meta;
  // L loses its entry and must drop its 100 rather than keep it; M goes from no time to 200.
  next.last_synced_at.erase("L");
  next.last_synced_at["M"] = 200;
  ASSERT_TRUE(take_sync_meta(s, next));
  EXPECT_EQ(s.lists[0].last_synced_at, std::nullopt);
  EXPECT_EQ(s.lists[1].last_synced_at, 200);
}

}  // namespace
}  // namespace bx::read
