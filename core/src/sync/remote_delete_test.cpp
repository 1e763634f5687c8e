/*
 * Applies server deletes to rows seeded through the merge harness and checks what remains of each
 * row, its "deleted_at" version, the home screen and the reported outcome. A test puts rows in
 * with h.rows, pending operations with h.ops, and runs its deletes through h.apply; state() then
 * folds a row's deletion into one string. Rows deleted beforehand carry kOld and fresh deletes
 * carry testing::kNow, so the time alone tells a row that was tombstoned again from one left as it
 * was.
 */
#include "sync/remote_delete.h"

#include <gtest/gtest.h>

#include "hlc/iso_time.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "store/key_values.h"
#include "store/meta_commit.h"
#include "sync/merge_test_support.h"

namespace bx::sync {
namespace {

using namespace testing;

// Has to be the time that tombstone() and deleted_here() give their rows, since the tests compare
// against it.
constexpr char kOld[] = "2024-01-01T00:00:00.000Z";

Row in_list(EntityKind kind, std::string id, std::string list) {
  return make_row(kind, std::move(id), {{"list_id", Value(std::move(list))}});
}
// The fields of `more` are set after "task_id", so they are laid over the parent link.
Row under(EntityKind kind, std::string id, std::string task_id, store::FieldMap more = {}) {
  Row r = make_row(kind, std::move(id), {{"task_id", Value(std::move(task_id))}});
  for (const json::Member& m : more) r.fields.set(m.key, m.value);
  return r;
}

// A live row reads "live", a deleted one its tombstone time, and "+undo" follows while
// "~local_delete" is still there. A remote delete that takes over a row deleted here therefore
// shows a new time and no suffix.
std::string state(MergeHarness& h, EntityKind kind, std::string_view id) {
  const Row* r = h.row(kind, id);
  if (!r) return "absent";
  if (!r->deleted_at) return "live";
  return *r->deleted_at + (r->extra.contains("~local_delete") ? "+undo" : "");
}

TEST(RemoteDelete, AListTakesEverythingUnderIt) {
  MergeHarness h;
  // "c" was deleted here and can still be undone, and "d" hangs below it, so the cascade has to
  // pass through a task that is already deleted. "b" and "s-old" were deleted for good and "z" is
  // in another list: those three must not move.
  h.rows({make_row(EntityKind::List, "L"), in_list(EntityKind::Task, "a", "L"),
          testing::tombstone(in_list(EntityKind::Task, "b", "L")),
          testing::deleted_here(in_list(EntityKind::Task, "c", "L")), in_list(EntityKind::Task, "z", "Z"),
          under(EntityKind::Step, "s", "a"), under(EntityKind::TaskLabel, "tl", "a"),
          under(EntityKind::TodayEntry, "d", "c"), under(EntityKind::Link, "k", "a"),
          under(EntityKind::Attachment, "at", "a"), under(EntityKind::TaskPersonal, "tp", "a"),
          testing::tombstone(under(EntityKind::Step, "s-old", "a")),
          in_list(EntityKind::ListPersonal, "lp", "L"), in_list(EntityKind::ListNotificationPref, "np", "L")});
  h.ws().settings.set("sorts", *json::parse_value(R"([{"list_id":"L","by":"title"},{"list_id":"Z"}])"));
  const store::ApplyOutcome out = h.apply({removal("list", "L", 3)});
  // "c" is tombstoned again but not reported, because it was not live when the delete came.
  EXPECT_EQ(out.deleted_task_ids, (std::vector<std::string>{"a"}));
  // The count is of changes applied, not of rows tombstoned: one delete took eleven rows here and
  // counts once.
  EXPECT_EQ(out.applied_count, 1);
  const std::string at = hlc::format_iso_time_ms(testing::kNow);
  for (auto [kind, id] : {std::pair{EntityKind::List, "L"}, {EntityKind::Task, "a"}, {EntityKind::Task, "c"},
                          {EntityKind::Step, "s"}, {EntityKind::TaskLabel, "tl"}, {EntityKind::TodayEntry, "d"},
                          {EntityKind::Link, "k"}, {EntityKind::Attachment, "at"}, {EntityKind::TaskPersonal, "tp"},
                          {EntityKind::ListPersonal, "lp"}, {EntityKind::ListNotificationPref, "np"}})
    EXPECT_EQ(state(h, kind, id), at) << id;
  EXPECT_EQ(state(h, EntityKind::Task, "b"), kOld);  // already gone: untouched
  EXPECT_EQ(state(h, EntityKind::Step, "s-old"), kOld);
  EXPECT_EQ(state(h, EntityKind::Task, "z"), "live");
  EXPECT_EQ(h.row(EntityKind::List, "L")->fv.at("deleted_at").version, 3);
  EXPECT_FALSE(h.row(EntityKind::Task, "a")->fv.contains("deleted_at"));  // cascades carry no version
  EXPECT_EQ(json::to_string(*h.ws().settings.find("sorts")), R"([{"list_id":"Z"}])");
  // The removed keys go further than the deleted task ids: "c" is among them although it was
  // already deleted, while "b", which the cascade skips, is not.
  EXPECT_TRUE(out.removed_keys.contains("task:c") && out.removed_keys.contains("step:s") &&
              !out.removed_keys.contains("task:b"));
}

// Each case starts from a task deleted here that can still be undone and sends one delete for it.
// A higher server version, 3 against 2, renews the tombstone and ends the undo; an equal or lower
// one leaves both alone. With no server version the tombstone is renewed too, but the local
// version 2 stays.
TEST(RemoteDelete, ARowDeletedHereFollowsTheNewerDelete) {
  struct Case {
    const char* what;
    std::optional<int64_t> local;
    std::string local_stamp;
    std::optional<int64_t> remote;
    std::string remote_stamp;
    const char* after;  // the row's state
    int64_t version;    // of "deleted_at" after; -1 none
  };
  const std::string now = hlc::format_iso_time_ms(testing::kNow);
  const Case cases[] = {
      {"server newer", 2, "h", 3, "s", "now", 3},
      {"server equal", 2, "h", 2, "s", "old+undo", 2},
      {"server older", 2, "h", 1, "s", "old+undo", 2},
      {"no local version", std::nullopt, "", 1, "s", "now", 1},
      {"no server version", 2, "h", std::nullopt, "", "now", 2},
      {"equal, stamp only there", 2, "", 2, "s", "old+undo", 2},
  };
  for (const Case& k : cases) {
    MergeHarness h;
    Row t = testing::deleted_here(in_list(EntityKind::Task, "t", "L"));
    if (k.local) t.fv["deleted_at"] = {*k.local, k.local_stamp};
    // The held value shows whether the delete got as far as the row, since applying it there drops
    // held values. At equal versions it is dropped even though the tombstone time and the undo
    // mark stay.
    t.extra.set("~held", Value(json::Object{{"title", Value(1)}}));
    h.rows({t});
    h.apply({removal("task", "t", k.remote, k.remote_stamp)});
    std::string got = state(h, EntityKind::Task, "t");
    // Both times are swapped for short words so the table stays readable; a "+undo" after them
    // survives the swap.
    if (got.starts_with(now)) got.replace(0, now.size(), "now");
    if (got.starts_with(kOld)) got.replace(0, std::string_view(kOld).size(), "old");
    EXPECT_EQ(got, k.after) << k.what;
    const Row& r = *h.row(EntityKind::Task, "t");
    const auto v = store::field_version_of(r, "deleted_at");
    EXPECT_EQ(v ? v->version : -1, k.version) << k.what;
    // A stale delete is dropped before it reaches the row.
    EXPECT_EQ(r.extra.contains("~held"), std::string_view(k.what) == "server older") << k.what;
    // Neither version is higher, yet the row takes the server's stamp because it had none of its
    // own.
    if (std::string_view(k.what) == "equal, stamp only there") {
      EXPECT_EQ(v->hlc, "s");
    }
  }
}

TEST(RemoteDelete, WhatTheDeleteLeavesAlone) {
  MergeHarness h;
  // Each row is kept for a different reason: the list by its kind, the task by its "deleted_at"
  // version 5 against the delete's 4, and the task label by the pending add seeded below.
  h.rows({make_row(EntityKind::List, "in", {{"kind", Value("inbox")}}),
          make_row(EntityKind::Task, "t", {}, {{"deleted_at", {5, ""}}}),
          under(EntityKind::TaskLabel, "tl", "t", {{"label_id", Value("lb")}})});
  h.ops({[] {
    store::Op add = store::testing::op("o", OpKind::Add, "task_label", "tl");
    // Later than the clock of the task label's delete, which ends in 80000 where this one ends in
    // 90000; that is what makes the add win.
    add.hlc = "0000000000090000";
    return add;
  }()});
  // The task's delete is sent twice in one answer and dropped both times, so neither adds to the
  // applied count or the removed keys.
  const store::ApplyOutcome out =
      h.apply({removal("list", "in"), removal("task", "t", 4),
               removal("task_label", "tl", 7, "0000000000080000"),
               removal("step", "none"), removal("task", "t", 4)});
  EXPECT_EQ(state(h, EntityKind::List, "in"), "live");  // the inbox is never deleted
  EXPECT_EQ(state(h, EntityKind::Task, "t"), "live");   // its own delete is newer
  EXPECT_EQ(state(h, EntityKind::TaskLabel, "tl"), "live");  // re-added here after the delete
  // A delete that loses to a local add still leaves its version and stamp on the live row.
  EXPECT_EQ(h.row(EntityKind::TaskLabel, "tl")->fv.at("deleted_at"), (store::FieldVersion{7, "0000000000080000"}));
  EXPECT_EQ(out.applied_count, 1);  // the step: no row, but the delete stands
  EXPECT_EQ(out.removed_keys, (std::set<std::string>{"step:none"}));
}

TEST(RemoteDelete, AGroupsListsAreUngroupedAndPlacedOnTheHomeScreen) {
  MergeHarness h;
  store::SyncMeta shared;
  // The stream makes "S" a list shared with the user, so its group is read from the personal row
  // "ps" and not from the list itself.
  shared.streams["S"] = store::SyncStream{"S", "e", std::nullopt, true, MemberRole::Editor};
  ASSERT_TRUE(store::commit_with_meta(h.conn, shared, {}));
  // "own" is in the group by its own field and "S" by its personal row. The "x" on the shared list
  // and the "h" on "other" name other groups and must come through unchanged.
  h.rows({make_row(EntityKind::Group, "g"), make_row(EntityKind::List, "own", {{"group_id", Value("g")}}),
          make_row(EntityKind::List, "S", {{"group_id", Value("x")}}),
          make_row(EntityKind::ListPersonal, "ps", {{"list_id", Value("S")}, {"group_id", Value("g")}}),
          make_row(EntityKind::List, "other", {{"group_id", Value("h")}}),
          make_row(EntityKind::Home, "g", {{"kind", Value("group")}, {"position", Value("a5")}}),
          make_row(EntityKind::Home, "zz", {{"position", Value("a7")}})});
  h.apply({removal("group", "g")});
  EXPECT_EQ(h.field(EntityKind::List, "own", "group_id"), "null");
  EXPECT_EQ(h.field(EntityKind::ListPersonal, "ps", "group_id"), "null");
  EXPECT_EQ(h.field(EntityKind::List, "S", "group_id"), "\"x\"");
  EXPECT_EQ(h.field(EntityKind::List, "other", "group_id"), "\"h\"");
  // One change for "own" and one for "ps"; the new home entries are not among them.
  EXPECT_EQ(h.set->changes.size(), 2u);  // pushed like user edits
  // The last home position was "a7", so the two lists take "a8" and "a9" in turn.
  EXPECT_EQ(h.field(EntityKind::Home, "own", "position"), "\"a8\"");
  EXPECT_EQ(h.field(EntityKind::Home, "S", "position"), "\"a9\"");
  // The home entry goes by the id of the list, "S", not by that of the personal row that placed
  // it.
  EXPECT_EQ(h.field(EntityKind::Home, "S", "kind"), "\"list\"");
}

}  // namespace
}  // namespace bx::sync
