/*
 * Checks the merge case by case on small working sets held in memory. A test fills a harness with
 * local rows and unsent operations, applies one or more pages of server changes, and reads back
 * the rows, the parked list, the recorded changes and the outcome. The harness keeps its state
 * between pages, so a parked or held value from one page meets the next, and the order of the
 * calls is part of the test. Parked entries are compared as text, the row key followed by the
 * number of tries, as in "step:s/1".
 */
#include "sync/merge.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "sync/merge_test_support.h"
#include "sync/row_state.h"

namespace bx::sync {
namespace {

using namespace testing;

// The stamp sent along with server versions; it is later than the one the first test gives its
// local title.
constexpr char kStamp[] = "0000000000050000";

// The title "local" shows after a merge whether the row's own value survived.
Row task(std::string id, std::string list = "L", store::FieldVersions fv = {}) {
  return make_row(EntityKind::Task, std::move(id), {{"list_id", Value(std::move(list))}, {"title", Value("local")}},
                  std::move(fv));
}
// A row that hangs off a task by "task_id", with `more` as its other fields.
Row child(EntityKind kind, std::string id, std::string task_id, store::FieldMap more = {}) {
  Row r = make_row(kind, std::move(id), {{"task_id", Value(std::move(task_id))}});
  for (const json::Member& m : more) r.fields.set(m.key, m.value);
  return r;
}

// One title, merged under each mix of local version, server version and unsent edit. The server's
// value lands when the row has no version for the title or the server's is higher; an unsent edit
// keeps the local value and holds a higher server value aside.
TEST(Merge, EachFieldFollowsItsVersions) {
  struct Case {
    const char* what;
    std::optional<int64_t> local;  // the row's version of "title"
    bool other_versions;           // the row has versions of other fields
    bool pending;                  // the user's edit of "title" is unsent
    std::optional<int64_t> remote;
    const char* title;
    int64_t version;  // the row's version of "title" after; -1 none
    const char* held;
  };
  const Case cases[] = {
      {"newer", 2, true, false, 3, "\"remote\"", 3, "none"},
      {"equal", 2, true, false, 2, "\"local\"", 2, "none"},
      {"no server version", 2, true, false, std::nullopt, "\"local\"", 2, "none"},
      {"no local entry", std::nullopt, true, false, std::nullopt, "\"remote\"", -1, "none"},
      {"no versions at all", std::nullopt, false, false, 1, "\"remote\"", 1, "none"},
      {"edited here, newer", 2, true, true, 3, "\"local\"", 2,
       R"({"title":{"v":"remote","ver":3,"hlc":"0000000000050000"}})"},
      {"edited here, equal", 2, true, true, 2, "\"local\"", 2, "none"},
      {"edited here, unversioned", 2, true, true, std::nullopt, "\"local\"", 2, "none"},
      {"edited here, no local version", std::nullopt, true, true, 1, "\"local\"", -1,
       R"({"title":{"v":"remote","ver":1,"hlc":"0000000000050000"}})"},
  };
  for (const Case& k : cases) {
    MergeHarness h;
    store::FieldVersions fv;
    if (k.local) fv["title"] = {*k.local, "0000000000010000"};
    // A version on another field separates a row that merely lacks one for the title from a row
    // with no versions at all. An unversioned server value is taken in the first case.
    if (k.other_versions) fv["note"] = {1, ""};
    h.rows({task("t", "L", fv)});
    // The operation is what marks the title as edited; the row's value is the same in all cases.
    if (k.pending) h.ops({store::testing::op("o", OpKind::Set, "task", "t", {{"title", Value("local")}})});
    store::RemoteVersions rv;
    store::RemoteStamps rs;
    if (k.remote) {
      rv["title"] = *k.remote;
      rs["title"] = kStamp;
    }
    const store::ApplyOutcome out = h.apply({upsert("task", "t", {{"title", Value("remote")}}, rv, rs)});
    const Row& r = *h.row(EntityKind::Task, "t");
    EXPECT_EQ(h.field(EntityKind::Task, "t", "title"), k.title) << k.what;
    const auto v = store::field_version_of(r, "title");
    // An edited field keeps its old version although a newer value is held: the version describes
    // the value in the row.
    EXPECT_EQ(v ? v->version : -1, k.version) << k.what;
    const Value* held = r.extra.find("~held");
    EXPECT_EQ(held ? json::to_string(*held) : "none", k.held) << k.what;
    // The change counts as applied even where the local title stayed.
    EXPECT_EQ(out.applied_count, 1) << k.what;
  }
}

// Versions arrive as 3, 5, 4 while the edit is unsent. The 4 is above the row's 2 but below the
// held 5, so the hold keeps "v5".
TEST(Merge, HeldValuesGiveWayToNewerOnesAndGoWhenTheFieldIsTaken) {
  MergeHarness h;
  h.rows({task("t", "L", {{"title", {2, "h2"}}})});
  h.ops({store::testing::op("o", OpKind::Set, "task", "t", {{"title", Value("mine")}})});
  h.apply({upsert("task", "t", {{"title", Value("v3")}}, {{"title", 3}})});
  h.apply({upsert("task", "t", {{"title", Value("v5")}}, {{"title", 5}})});
  h.apply({upsert("task", "t", {{"title", Value("v4")}}, {{"title", 4}})});
  EXPECT_EQ(json::to_string(*h.row(EntityKind::Task, "t")->extra.find("~held")),
            R"({"title":{"v":"v5","ver":5,"hlc":""}})");
  // Once the edit is no longer waiting, a newer value lands and the hold goes;
  // an empty stamp keeps the row's stamp.
  h.ws().ops.clear();
  h.apply({upsert("task", "t", {{"title", Value("v6")}}, {{"title", 6}})});
  const Row& r = *h.row(EntityKind::Task, "t");
  EXPECT_EQ(h.field(EntityKind::Task, "t", "title"), "\"v6\"");
  EXPECT_FALSE(r.extra.contains("~held"));
  EXPECT_EQ(r.fv.at("title"), (store::FieldVersion{6, "h2"}));
}

// The page lists the children before their list, so the task can land only if the merge sorts by
// rank. The step names a task that is nowhere, and waits.
TEST(Merge, ParentsGoFirstAndMissingParentsPark) {
  MergeHarness h;
  store::ApplyOutcome out = h.apply({upsert("task", "t", {{"list_id", Value("L")}, {"title", Value("x")}}),
                                     upsert("step", "s", {{"task_id", Value("u")}, {"title", Value("y")}}),
                                     upsert("list", "L", {{"title", Value("List")}})});
  EXPECT_NE(h.row(EntityKind::List, "L"), nullptr);
  EXPECT_NE(h.row(EntityKind::Task, "t"), nullptr);
  EXPECT_EQ(h.row(EntityKind::Step, "s"), nullptr);
  EXPECT_EQ(h.parked(), "step:s/1 ");
  // The parked step wrote nothing, so its task "u" is not reported.
  EXPECT_EQ(out.written_task_ids, (std::vector<std::string>{"t"}));
  // A home entry comes with the new list.
  EXPECT_EQ(h.field(EntityKind::Home, "L", "kind"), "\"list\"");

  // Retried before the page's own changes; the task arriving in the same
  // page is applied first by rank, so the step follows.
  h.apply({upsert("task", "u", {{"list_id", Value("L")}})});
  EXPECT_NE(h.row(EntityKind::Step, "s"), nullptr);
  EXPECT_EQ(h.parked(), "");

  // A change that never finds its parent is given up after 20 retries.
  h.apply({upsert("step", "orphan", {{"task_id", Value("nowhere")}})});
  // The first page parks the step with 1 try and 19 empty pages bring it to 20. The next one would
  // make 21, kMaxParkTries + 1, so the change is dropped.
  for (int i = 0; i < 19; ++i) h.apply({});
  EXPECT_EQ(h.parked(), "step:orphan/20 ");
  h.apply({});
  EXPECT_EQ(h.parked(), "");
}

// A change under a parent the user has just deleted must outlast any number of pages, because an
// undo may bring the parent back.
TEST(Merge, TheUndoWindowHoldsChangesUnderADeletedParent) {
  MergeHarness h;
  h.rows({testing::deleted_here(task("t")), testing::deleted_here(child(EntityKind::Step, "s1", "t"))});
  // The step arrives on the first page; the 29 that follow carry an unrelated group and serve to
  // retry it, well past kMaxParkTries.
  for (int i = 0; i < 30; ++i) h.apply({i == 0 ? upsert("step", "s2", {{"task_id", Value("t")}}) : upsert("group", "g", {})});
  // The count is still 0: a change blocked by the undo window is parked again without adding a
  // try.
  EXPECT_EQ(h.parked(), "step:s2/0u ");
  // The row the user deleted takes the server's fields but stays deleted.
  h.apply({upsert("task", "t", {{"title", Value("server")}}, {{"title", 1}})});
  const Row& t = *h.row(EntityKind::Task, "t");
  EXPECT_EQ(h.field(EntityKind::Task, "t", "title"), "\"server\"");
  EXPECT_TRUE(t.deleted_at);
  // The mark of the local delete must outlive the merge of fields, as the row is still within its
  // undo window.
  EXPECT_TRUE(t.extra.contains("~local_delete"));
}

// Server version 1 wins over the tombstone's 9, because a deleted row's versions do not count
// against an upsert that brings it back.
TEST(Merge, AnUpsertOfATombstoneMakesAFreshRow) {
  MergeHarness h;
  Row old = testing::tombstone(task("t", "L", {{"title", {9, "h"}}}));
  old.fields.set("note", Value("old note"));
  old.local.set("created_at", Value(42));
  h.rows({old});
  h.apply({upsert("task", "t", {{"list_id", Value("L")}, {"title", Value("new")}}, {{"title", 1}})});
  const Row& t = *h.row(EntityKind::Task, "t");
  EXPECT_FALSE(t.deleted_at);
  // The old note does not shine through: the server did not send one.
  EXPECT_EQ(h.field(EntityKind::Task, "t", "note"), "none");
  EXPECT_EQ(h.field(EntityKind::Task, "t", "title"), "\"new\"");
  // Values kept in `local` belong to this device and carry over to the fresh row.
  EXPECT_EQ(json::to_string(*t.local.find("created_at")), "42");
  EXPECT_EQ(t.fv.size(), 1u);
}

// While the user's delete is unsent, a plain upsert is dropped. One that carries a null
// "deleted_at" with a version is a restore, and is parked instead.
TEST(Merge, APendingLocalDeleteParksOrDropsTheChange) {
  MergeHarness h;
  h.rows({task("t")});
  h.ops({store::testing::op("o", OpKind::Delete, "task", "t")});
  h.apply({upsert("task", "t", {{"title", Value("x")}})});
  EXPECT_EQ(h.parked(), "");
  h.apply({upsert("task", "t", {{"title", Value("x")}, {"deleted_at", Value()}}, {{"deleted_at", 2}})});
  EXPECT_EQ(h.parked(), "task:t/1 ");
  // Neither change touched the row while the delete was waiting.
  EXPECT_EQ(h.field(EntityKind::Task, "t", "title"), "\"local\"");
}

// Each of these lacks something it needs: the label has an empty name, "t2" no list, the today
// entry no date, the attachment no task, and the other two name a parent that is not in the set.
TEST(Merge, ChangesThatCannotStandYetArePark) {
  MergeHarness h;
  h.rows({make_row(EntityKind::List, "L"), task("t"),
          child(EntityKind::Link, "k", "t", {{"url", Value("https://example.org")}})});
  h.apply({upsert("label", "lb", {{"name", Value("")}}), upsert("task", "t2", {{"title", Value("no list")}}),
           upsert("today_entry", "d", {{"task_id", Value("t")}}),
           upsert("list_personal", "lp", {{"list_id", Value("gone")}}),
           upsert("task_label", "tl", {{"task_id", Value("t")}, {"label_id", Value("nope")}}),
           upsert("attachment", "a", {{"name", Value("f")}})});
  // The order is by rank, not by arrival: list_personal is 2, label 4, task 5, task_label 8,
  // today_entry 9 and attachment 10.
  EXPECT_EQ(h.parked(), "list_personal:lp/1 label:lb/1 task:t2/1 task_label:tl/1 today_entry:d/1 attachment:a/1 ");
  // A link whose address is no web address is removed, not parked.
  h.apply({upsert("link", "k", {{"url", Value("ftp://example.org")}})});
  EXPECT_EQ(h.row(EntityKind::Link, "k"), nullptr);
  // The page for the link also retried the six waiting changes, so each count went from 1 to 2.
  EXPECT_EQ(h.parked(), "list_personal:lp/2 label:lb/2 task:t2/2 task_label:tl/2 today_entry:d/2 attachment:a/2 ");
}

// The local inbox has no server versions, so it was never confirmed and gives way whatever its id.
// Its unsent operation does not save it.
TEST(Merge, ANewServerInboxTakesOverTheLocalOne) {
  MergeHarness h;
  h.rows({make_row(EntityKind::List, "mine", {{"kind", Value("inbox")}}), task("a", "mine"),
          testing::tombstone(task("b", "mine")), task("c", "other")});
  h.ops({store::testing::op("o", OpKind::Set, "list", "mine", {{"title", Value("In")}})});
  const store::ApplyOutcome out =
      h.apply({upsert("list", "srv", {{"kind", Value("inbox")}, {"group_id", Value("g")}, {"title", Value("Inbox")}})});
  EXPECT_EQ(h.row(EntityKind::List, "mine"), nullptr);
  EXPECT_EQ(h.field(EntityKind::Task, "a", "list_id"), "\"srv\"");
  // A deleted task moves too; left behind, it would point at a list that no longer exists once it
  // is restored.
  EXPECT_EQ(h.field(EntityKind::Task, "b", "list_id"), "\"srv\"");
  EXPECT_EQ(h.field(EntityKind::Task, "c", "list_id"), "\"other\"");
  EXPECT_EQ(h.ws().changes.size(), 2u);  // both moves are pushed
  // The server sent a group for the inbox, but an inbox is stored without one.
  EXPECT_EQ(h.field(EntityKind::List, "srv", "group_id"), "none");
  EXPECT_TRUE(out.removed_keys.contains("list:mine"));
  EXPECT_EQ(h.row(EntityKind::Home, "srv"), nullptr);  // an inbox has no home entry
}

TEST(Merge, OfTwoInboxesTheServerKnowsTheSmallerIdIsKeptEverywhere) {
  // The same two inboxes, met from either side: "in-a" is kept.
  for (const bool local_kept : {true, false}) {
    SCOPED_TRACE(local_kept ? "local is older" : "server's is older");
    const std::string mine = local_kept ? "in-a" : "in-b";
    const std::string theirs = local_kept ? "in-b" : "in-a";
    MergeHarness h;
    // The title's version is what makes this inbox one the server knows; without it the row would
    // simply be replaced.
    h.rows({make_row(EntityKind::List, mine, {{"kind", Value("inbox")}}, {{"title", {1, kStamp}}}), task("m", mine),
            task("early", theirs)});  // arrived before its inbox
    const store::ApplyOutcome out =
        h.apply({upsert("list", theirs, {{"kind", Value("inbox")}, {"title", Value("Inbox")}}, {{"title", 1}})});
    EXPECT_TRUE(is_live_row(h.row(EntityKind::List, "in-a")));
    const Row* other = h.row(EntityKind::List, "in-b");
    ASSERT_NE(other, nullptr) << "kept as a tombstone, so later tasks in it are moved";
    EXPECT_TRUE(other->deleted_at);
    EXPECT_EQ(kept_inbox(h.ws()), "in-a");
    EXPECT_EQ(h.field(EntityKind::Task, "m", "list_id"), "\"in-a\"");
    EXPECT_EQ(h.field(EntityKind::Task, "early", "list_id"), "\"in-a\"");
    // Just one task is in the wrong inbox either way: "early" when the local inbox is kept, "m"
    // when the arriving one is.
    EXPECT_EQ(h.ws().changes.size(), 1u) << "the one move is pushed";
    // The losing inbox stays stored as a tombstone, so it must not be reported as removed.
    EXPECT_FALSE(out.removed_keys.contains("list:in-b"));
  }
}

// Two deleted lists, two outcomes: a task for the given-up inbox is moved to the kept one, while a
// task for an ordinary deleted list is parked.
TEST(Merge, ATaskLandsInTheKeptInboxAndWaitsWhileItsListIsDeleted) {
  MergeHarness h;
  h.rows({make_row(EntityKind::List, "in-a", {{"kind", Value("inbox")}}, {{"title", {1, kStamp}}}),
          tombstone(make_row(EntityKind::List, "in-b", {{"kind", Value("inbox")}})),
          tombstone(make_row(EntityKind::List, "gone", {{"title", Value("Gone")}})),
          make_row(EntityKind::List, "L"), task("here", "L", {{"list_id", {1, kStamp}}})});
  const auto arriving = [](std::string id, std::string list, int64_t version) {
    return upsert("task", std::move(id), {{"list_id", Value(std::move(list))}, {"title", Value("t")}},
                  {{"list_id", version}, {"title", 1}});
  };
  // For "here" version 2 beats the row's 1, so by versions alone the move would be taken; the
  // deleted target is what stops it.
  h.apply({arriving("late", "in-b", 1), arriving("new", "gone", 1), arriving("here", "gone", 2)});
  // Into the kept inbox, the move pushed against the server's version.
  EXPECT_EQ(h.field(EntityKind::Task, "late", "list_id"), "\"in-a\"");
  ASSERT_EQ(h.ws().changes.size(), 1u);
  // The row before the move already has the server's version 1, so the server's value was merged
  // first and the move recorded on top of it.
  EXPECT_EQ(h.ws().changes[0].before->fv.at("list_id").version, 1);
  // Into a list deleted here: neither a new task nor a move is taken; they
  // wait for the server's delete of them.
  EXPECT_EQ(h.row(EntityKind::Task, "new"), nullptr);
  EXPECT_EQ(h.field(EntityKind::Task, "here", "list_id"), "\"L\"");
  EXPECT_EQ(h.parked(), "task:new/1 task:here/1 ");
  // The deletes also clear the parked entries. Otherwise "new" would be retried although the
  // server has deleted it.
  h.apply({removal("task", "new", 2), removal("task", "here", 3)});
  EXPECT_EQ(h.parked(), "");
  EXPECT_TRUE(h.row(EntityKind::Task, "here")->deleted_at);
}

// The same task has a local and a server row of the same meaning under different ids. The server's
// row takes the place of the local one, and an unsent edit is carried across.
TEST(Merge, ServerRowsReplaceLocalDuplicates) {
  MergeHarness h;
  Row mine = child(EntityKind::TaskPersonal, "tp-mine", "t", {{"is_starred", Value(true)}, {"reminder_at", Value("r")}});
  h.rows({task("t"), make_row(EntityKind::Label, "lb", {{"name", Value("x")}}), mine,
          child(EntityKind::TaskLabel, "tl1", "t", {{"label_id", Value("lb")}}),
          child(EntityKind::TaskLabel, "tl2", "t", {{"label_id", Value("lb")}}),
          child(EntityKind::TodayEntry, "d1", "t", {{"local_date", Value("2024-05-01")}})});
  h.ops({store::testing::op("o", OpKind::Set, "task_personal", "tp-mine", {{"is_starred", Value(true)}})});
  const store::ApplyOutcome out =
      h.apply({upsert("task_personal", "tp-srv", {{"task_id", Value("t")}, {"is_starred", Value(false)},
                                                  {"reminder_at", Value("s")}}),
               upsert("task_label", "tl9", {{"task_id", Value("t")}, {"label_id", Value("lb")}}),
               upsert("today_entry", "d9", {{"task_id", Value("t")}, {"local_date", Value("2024-05-01")}})});
  EXPECT_EQ(h.row(EntityKind::TaskPersonal, "tp-mine"), nullptr);
  EXPECT_EQ(h.field(EntityKind::TaskPersonal, "tp-srv", "is_starred"), "true");  // the unsent edit survives
  // ... and is pushed again as a change of the server's row, since the local
  // row's operations go with the row.
  ASSERT_EQ(h.ws().changes.size(), 1u);
  // The change runs from the server's false to the user's true, so what is pushed is a real
  // difference.
  EXPECT_EQ(json::to_string(*h.ws().changes[0].before->fields.find("is_starred")), "false");
  EXPECT_EQ(h.ws().changes[0].after->id, "tp-srv");
  // This field had no unsent operation, so the server's "s" stands and the local "r" goes with its
  // row.
  EXPECT_EQ(h.field(EntityKind::TaskPersonal, "tp-srv", "reminder_at"), "\"s\"");
  EXPECT_EQ(h.row(EntityKind::TaskLabel, "tl1"), nullptr);
  // Only the first duplicate is dropped for an arriving row; a second local one with the same
  // label stays.
  EXPECT_NE(h.row(EntityKind::TaskLabel, "tl2"), nullptr);
  EXPECT_EQ(h.row(EntityKind::TodayEntry, "d1"), nullptr);
  EXPECT_EQ(out.removed_keys,
            (std::set<std::string>{"task_personal:tp-mine", "task_label:tl1", "today_entry:d1"}));
  // Three children were written, yet their task is listed once.
  EXPECT_EQ(out.written_task_ids, (std::vector<std::string>{"t"}));
}

// The upload state belongs to the content the digest names. The same digest keeps it; a different
// one makes it meaningless, so it is cleared.
TEST(Merge, ANewDigestStartsTheAttachmentOver) {
  MergeHarness h;
  Row a = child(EntityKind::Attachment, "a", "t", {{"sha256", Value("old")}});
  a.local.set("state", Value("uploaded"));
  h.rows({task("t"), a});
  h.apply({upsert("attachment", "a", {{"sha256", Value("old")}})});
  EXPECT_TRUE(h.row(EntityKind::Attachment, "a")->local.contains("state"));
  h.apply({upsert("attachment", "a", {{"sha256", Value("new")}})});
  EXPECT_FALSE(h.row(EntityKind::Attachment, "a")->local.contains("state"));
}

// The delete comes first in the page, but upserts are merged before deletes. The restore raises
// the row's "deleted_at" version from 1 to 3, and the delete with version 2 is then too old to
// apply.
TEST(Merge, ARestoreBeatsAnOlderDeleteInThePage) {
  MergeHarness h;
  h.rows({task("t", "L", {{"deleted_at", {1, ""}}})});
  const store::ApplyOutcome out =
      h.apply({removal("task", "t", 2), upsert("task", "t", {{"deleted_at", Value()}}, {{"deleted_at", 3}})});
  const Row& t = *h.row(EntityKind::Task, "t");
  EXPECT_FALSE(t.deleted_at);
  EXPECT_EQ(t.fv.at("deleted_at").version, 3);
  EXPECT_TRUE(out.removed_keys.empty());
  // Without the restore, the delete goes through.
  h.apply({removal("task", "t", 4)});
  EXPECT_TRUE(h.row(EntityKind::Task, "t")->deleted_at);
}

TEST(Merge, RankAndHeldFieldHelpers) {
  EXPECT_EQ(entity_rank("group"), 0);
  EXPECT_EQ(entity_rank("task"), 5);
  EXPECT_EQ(entity_rank("attachment"), 10);
  // "link" and "home" have no rank of their own and share 11, after all the ranked kinds.
  EXPECT_EQ(entity_rank("link"), 11);
  EXPECT_EQ(entity_rank("home"), 11);
  Row r = make_row(EntityKind::Task, "t");
  merge_held_fields(r, json::Object{{"a", Value(json::Object{{"v", Value(1)}, {"ver", Value(4)}})}});
  // The new "a" with version 3 is below the held 4 and is ignored; "b" is added, even without a
  // version, as nothing is held for it.
  merge_held_fields(r, json::Object{{"a", Value(json::Object{{"v", Value(2)}, {"ver", Value(3)}})},
                                    {"b", Value(json::Object{{"v", Value(3)}})}});
  EXPECT_EQ(json::to_string(*r.extra.find("~held")), R"({"a":{"v":1,"ver":4},"b":{"v":3}})");
}

}  // namespace
}  // namespace bx::sync
