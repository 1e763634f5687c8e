/*
 * Checks what load_screen_snapshot builds from the rows of a test store: groups, lists, the home
 * order, labels and open counts. The fixture's tests put rows into a fresh store, load once and
 * read the result. The count test makes its own stores, as it runs the same tasks through two
 * setups and compares the stored counts with the rows the views return.
 */
#include "read/snapshot.h"

#include <gtest/gtest.h>

#include "read/membership.h"
#include "read/test_store.h"

namespace bx::read {
namespace {

using store::EntityKind;

struct Snapshot : ::testing::Test {
  testing::TestStore db;

  ScreenSnapshot load() {
    auto s = load_screen_snapshot(db.c, db.ctx);
    EXPECT_TRUE(s);
    return std::move(*s);
  }
};

// Puts the kind before the id, so one comparison checks both the order and whether an entry is a
// group or a list.
std::vector<std::string> home_ids(const ScreenSnapshot& s) {
  std::vector<std::string> out;
  for (const HomeEntry& h : s.home) out.push_back((h.kind == HomeEntry::Kind::Group ? "g:" : "l:") + h.id);
  return out;
}

// Even with no rows the day is set, and a missing inbox shows as an empty id rather than as an
// error.
TEST_F(Snapshot, EmptyStore) {
  const ScreenSnapshot s = load();
  EXPECT_EQ(s.inbox_id, "");
  EXPECT_TRUE(s.lists.empty());
  EXPECT_TRUE(s.home.empty());
  EXPECT_EQ(s.today, testing::kToday);
  EXPECT_FALSE(s.user_id);
}

// The expected home order is u4 by its home position "a", although its own is "z"; then u3 at "c"
// and G1 at "m" by their own positions; then G2 and u0, which have none. Neither inbox appears
// there, nor do u1 and u2, which stand inside G1.
TEST_F(Snapshot, GroupsListsAndHomeOrder) {
  db.put(EntityKind::Group, "G1", R"({"title":"Work","position":"m"})");
  db.put(EntityKind::Group, "G2", R"({"title":"Empty"})");
  db.list("in", R"({"title":"Inbox","kind":"inbox","group_id":"G1","position":"a"})");
  db.list("u1", R"({"title":"Later","group_id":"G1"})");
  db.list("u2", R"({"title":"First","group_id":"G1","position":"b"})");
  // Its group does not exist, so the list must show on home as ungrouped instead of vanishing with
  // the group.
  db.list("u3", R"({"title":"Orphan","group_id":"dead","position":"c","theme":"teal"})");
  db.list("u4", R"({"title":"Top","kind":"decisions","position":"z"})");
  db.list("u0", R"({"title":"Unplaced"})");
  db.list("in2", R"({"title":"Second inbox","kind":"inbox"})");
  db.put(EntityKind::Home, "u4", R"({"kind":"list","position":"a"})");
  db.device("collapsed", R"(["G2"])");

  const ScreenSnapshot s = load();
  EXPECT_EQ(s.inbox_id, "in");
  // Any home position first; then own positions; groups before lists only on ties.
  EXPECT_EQ(home_ids(s), (std::vector<std::string>{"l:u4", "l:u3", "g:G1", "g:G2", "l:u0"}));
  ASSERT_EQ(s.groups.size(), 2u);
  // A list with a position comes before one without: u2 has "b", u1 has none. The inbox also names
  // G1 but is not among its lists.
  EXPECT_EQ(s.groups[0].list_ids, (std::vector<std::string>{"u2", "u1"}));
  EXPECT_FALSE(s.groups[0].collapsed);
  EXPECT_TRUE(s.groups[1].list_ids.empty());
  EXPECT_TRUE(s.groups[1].collapsed);
  const SnapList* inbox = find_list(s, "in");
  EXPECT_FALSE(inbox->group_id);
  EXPECT_EQ(inbox->kind, SnapListKind::Inbox);
  EXPECT_FALSE(find_list(s, "u3")->group_id);
  EXPECT_EQ(find_list(s, "u3")->theme, "teal");
  EXPECT_EQ(find_list(s, "u4")->kind, SnapListKind::Decisions);
}

// For a list with a stream, group and position come from the user's list_personal row, not from
// the list's own row. So "shared" stands in G at "c", and its own "theirs" and "0" are ignored,
// while "own" has no stream and uses its own row.
TEST_F(Snapshot, SharedListsUseTheUsersPlacementAndStream) {
  db.put(EntityKind::Group, "G", R"({"title":"Mine"})");
  db.list("own", R"({"group_id":"G","position":"a"})");
  db.list("shared", R"({"group_id":"theirs","position":"0"})");
  // Its own row would place it in G between "own" at "a" and "shared" at "c"; its absence from the
  // group below shows that this row's placement is not used.
  db.list("overlay_only", R"({"group_id":"G","position":"b"})");
  db.put(EntityKind::ListPersonal, "p1",
         R"({"list_id":"shared","group_id":"G","position":"c","sort_by":"title","sort_dir":"desc"})");
  store::SyncMeta meta = store::default_sync_meta();
  meta.account_state = store::AccountState::Synced;
  meta.user = store::User{"me", "me@example.com"};
  meta.streams["shared"] = store::SyncStream{"shared", "e1", std::nullopt, true, MemberRole::Editor};
  meta.streams["overlay_only"] = store::SyncStream{"overlay_only", "e1", std::nullopt, false, MemberRole::Owner};
  meta.last_synced_at["shared"] = 42;
  db.meta(meta);
  const store::ListMember ann{"u1", "Ann", MemberRole::Owner, "2026-01-01", std::nullopt};
  db.run(store::replace_members_statements("shared", std::vector{ann}));

  const ScreenSnapshot s = load();
  const SnapList* shared = find_list(s, "shared");
  EXPECT_EQ(shared->group_id, "G");
  EXPECT_EQ(shared->position, "c");
  EXPECT_EQ(shared->sort_by, "title");
  EXPECT_EQ(shared->sort_dir, "desc");
  EXPECT_TRUE(shared->shared);
  EXPECT_EQ(shared->role, MemberRole::Editor);
  EXPECT_EQ(shared->last_synced_at, 42);
  ASSERT_EQ(shared->members.size(), 1u);
  EXPECT_EQ(shared->members[0].display_name, "Ann");
  // A list with a stream but no list_personal row has no group.
  EXPECT_FALSE(find_list(s, "overlay_only")->group_id);
  EXPECT_EQ(s.groups[0].list_ids, (std::vector<std::string>{"own", "shared"}));
  EXPECT_EQ(s.user_id, "me");
  EXPECT_TRUE(s.any_list_shared);
}

// The unnamed label sorts first, as an empty name. "Garden" and "garden" are equal once
// lower-cased, so their ids decide, 1 before 9. "Éclair" comes after "garden" because its first
// letter lies beyond ASCII and is not sorted as an "e".
TEST_F(Snapshot, LabelsByLowerCasedNameThenId) {
  db.put(EntityKind::Label, "9", R"({"name":"Garden"})");
  db.put(EntityKind::Label, "1", R"({"name":"garden"})");
  db.put(EntityKind::Label, "2", R"({"name":"Errands","color":"red"})");
  db.put(EntityKind::Label, "3", R"({"name":"Éclair"})");
  db.put(EntityKind::Label, "4");
  const ScreenSnapshot s = load();
  std::vector<std::string> ids;
  for (const SnapLabel& l : s.labels) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "1", "9", "3"}));
  EXPECT_EQ(find_label(s, "2")->color, "red");
  EXPECT_FALSE(find_label(s, "1")->color);
}

// The sidebar's open counts per smart key are the open rows each view
// shows, with an inbox and without one (when tasks without a list are the
// inbox's).
TEST(SnapshotCounts, OpenCountsPerSmartKeyAreTheRowsTheViewsShow) {
  for (const bool inbox : {true, false}) {
    SCOPED_TRACE(inbox ? "with an inbox" : "without one");
    testing::TestStore d;
    d.signed_in_with_shared("S");
    if (inbox) d.list("in", R"({"title":"Inbox","kind":"inbox"})");
    d.list("l", R"({"title":"Errands"})");
    d.list("S", R"({"title":"Shared"})");
    // In the pass without an inbox this list does not exist, and the task is not counted for the
    // inbox there either.
    d.task("i1", R"({"list_id":"in","is_starred":true})");
    d.task("n1", R"({"due_date":"2026-06-12"})");
    d.task("n2", R"({"list_id":"","reminder_at":"2026-06-11T09:00:00.000Z"})");
    // Assigned to the user but in a list that is not shared, so it must stay out of the assigned
    // count.
    d.task("l1", R"({"list_id":"l","due_date":"2026-05-20","assignee_user_id":"me"})");
    // Starred but done, so it must not raise the open starred count.
    d.task("l2", R"({"list_id":"l","is_done":true,"is_starred":true})");
    d.task("s1", R"({"list_id":"S","assignee_user_id":"me"})");
    d.task("s2", R"({"list_id":"S","assignee_user_id":"you"})");
    d.today("e1", "l1", testing::kToday);
    d.today("e2", "n1", testing::kToday);
    auto s = load_screen_snapshot(d.c, d.ctx);
    ASSERT_TRUE(s);
    for (size_t k = 0; k < std::size(kSmartKeys); ++k)
      EXPECT_EQ(s->index.open_smart[k], rows_for_list_key(*s, kSmartKeys[k], false).size()) << kSmartKeys[k];
    // With an inbox only i1 counts, as n1 and n2 have no list; without one, n1 and n2 count, which
    // makes 2.
    EXPECT_EQ(s->index.open_smart[5], inbox ? 1u : 2u);  // the inbox
    EXPECT_EQ(s->index.open_smart[3], 1u);               // assigned to me in a shared list
  }
}

}  // namespace
}  // namespace bx::read
