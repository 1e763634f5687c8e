#include "sync/apply_page.h"

#include <gtest/gtest.h>

#include "hlc/iso_time.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "store/catalogue.h"
#include "store/key_values.h"
#include "store/meta_commit.h"
#include "sync/merge_test_support.h"
#include "sync/uri_component.h"

namespace bx::sync {
namespace {

using namespace testing;

Row in_list(EntityKind kind, std::string id, std::string list) {
  return make_row(kind, std::move(id), {{"list_id", Value(std::move(list))}});
}

store::ApplyOutcome rows(MergeHarness& h, std::vector<RemoteChange> changes, bool older = false,
                         std::optional<store::SnapshotScope> scope = std::nullopt) {
  auto out = apply_remote_rows(h.conn, h.ws(), h.meta, std::move(changes), testing::kNow, older, scope);
  if (!out) abort();
  return std::move(*out);
}

std::string device(MergeHarness& h, std::string_view key) {
  const Value* v = h.ws().device.find(key);
  return v ? json::to_string(*v) : "absent";
}

// Everything a page can change, as text.
std::string dump(store::StoreHandle& handle) {
  store::StoreGuard g = handle.lock();
  std::string out;
  for (EntityKind k : store::kEntityKinds)
    out += store::testing::rows_text(g.conn(), "SELECT * FROM " + std::string(store::entity_table(k)) + " ORDER BY id",
                                     "-") + "\n";
  for (const char* sql : {"SELECT * FROM oplog ORDER BY seq", "SELECT * FROM settings ORDER BY id",
                          "SELECT * FROM device ORDER BY key", "SELECT * FROM note_conflicts ORDER BY id",
                          "SELECT parked, hlc_last FROM sync_meta"})
    out += store::testing::rows_text(g.conn(), sql, "-") + "\n";
  return out;
}

TEST(ApplyPage, HomesSettingsAndConflictsHaveTheirOwnHandlers) {
  MergeHarness h;
  h.rows({make_row(EntityKind::List, "L")});
  store::ApplyOutcome out =
      rows(h, {upsert("setting", "r1", {{"key", Value("add_to_top")}, {"value", Value(true)}}),
               upsert("home_order", "L", {{"position", Value("a3")}}),
               upsert("note_conflict", "n1", {{"text", Value("x")}})});
  EXPECT_TRUE(out.changed);
  EXPECT_EQ(out.applied_count, 0);
  EXPECT_EQ(h.field(EntityKind::Home, "L", "position"), "\"a3\"");
  EXPECT_EQ(json::to_string(*h.ws().settings.find("add_to_top")), "true");
  EXPECT_TRUE(h.meta.parked.empty());
  // A skipped note conflict still counts as a change.
  EXPECT_TRUE(rows(h, {upsert("note_conflict", "n2", {})}).changed);
  EXPECT_FALSE(rows(h, {}).changed);
}

TEST(ApplyPage, RowsGoneDuringTheOlderDownloadStayGone) {
  MergeHarness h;
  h.meta.older = store::OlderTier{std::nullopt, std::nullopt, false};
  h.rows({in_list(EntityKind::Task, "T", "L"), in_list(EntityKind::Task, "U", "L")});
  rows(h, {removal("task", "U")});
  EXPECT_EQ(device(h, kGoneRowsKey), R"(["task:U"])");
  h.ws().device.set(kGoneRowsKey, *json::parse_value(R"(["task:U","task:T"])"));

  rows(h, {upsert("step", "s1", {{"task_id", Value("T")}})}, true);
  EXPECT_EQ(h.row(EntityKind::Step, "s1"), nullptr);
  EXPECT_TRUE(h.meta.parked.empty());
  rows(h, {upsert("step", "s1", {{"task_id", Value("T")}})}, false);
  EXPECT_NE(h.row(EntityKind::Step, "s1"), nullptr);

  h.meta.older->done = true;
  rows(h, {}, true);
  EXPECT_EQ(device(h, kGoneRowsKey), "absent");
}

TEST(ApplyPage, AFullSnapshotDeletesWhatItNoLongerHolds) {
  MergeHarness h;
  auto done = [](std::string id, std::optional<std::string> at) {
    Row t = in_list(EntityKind::Task, std::move(id), "L");
    t.fields.set("is_done", Value(true));
    if (at) t.fields.set("completed_at", Value(*at));
    return t;
  };
  h.rows({make_row(EntityKind::List, "L"), in_list(EntityKind::Task, "gone", "L"),
          in_list(EntityKind::Task, "mine", "L"), done("old", "2024-01-01T00:00:00.000Z"), done("undated", "soon"),
          done("recent", "2024-06-01T00:00:00.000Z"),
          make_row(EntityKind::Step, "os", {{"task_id", Value("old")}}),
          testing::deleted_here(in_list(EntityKind::Task, "queued", "L"), true),
          testing::deleted_here(in_list(EntityKind::Task, "waiting", "L")),
          make_row(EntityKind::Link, "k", {{"task_id", Value("x")}}), make_row(EntityKind::Home, "L"),
          in_list(EntityKind::Task, "reopened", "L"), make_row(EntityKind::Step, "rs", {{"task_id", Value("reopened")}})});
  // Reopened here while the download was out: the server may still hold it
  // completed long ago, and then only the older rows bring it.
  store::Op reopen = store::testing::op("r", OpKind::Set, "task", "reopened");
  reopen.fields = {{"is_done", Value(false)}, {"completed_at", Value()}};
  h.ops({store::testing::op("o", OpKind::Create, "task", "mine"), reopen});
  h.ws().device.set(kGoneRowsKey, Value(json::Array{Value("task:z")}));
  store::SnapshotScope scope;
  scope.keys = {"list:L"};
  scope.link_ids = {"k"};
  scope.cutoff = hlc::parse_iso_time_ms("2024-03-01T00:00:00.000Z");
  rows(h, {}, false, scope);
  const std::string now = hlc::format_iso_time_ms(testing::kNow);
  EXPECT_EQ(*h.row(EntityKind::Task, "gone")->deleted_at, now);
  EXPECT_EQ(*h.row(EntityKind::Task, "recent")->deleted_at, now);
  EXPECT_EQ(*h.row(EntityKind::Task, "queued")->deleted_at, now);
  EXPECT_FALSE(h.row(EntityKind::Task, "queued")->extra.contains("~local_delete"));
  EXPECT_NE(*h.row(EntityKind::Task, "waiting")->deleted_at, now);
  for (const char* id : {"mine", "old", "undated", "reopened"}) EXPECT_FALSE(h.row(EntityKind::Task, id)->deleted_at) << id;
  EXPECT_FALSE(h.row(EntityKind::Step, "os")->deleted_at);
  EXPECT_FALSE(h.row(EntityKind::Step, "rs")->deleted_at);
  EXPECT_FALSE(h.row(EntityKind::Link, "k")->deleted_at);
  EXPECT_FALSE(h.row(EntityKind::List, "L")->deleted_at);
  EXPECT_EQ(device(h, kGoneRowsKey), "absent");
}

// A snapshot of a list's stream holds all of that list: what this device
// keeps under it that the snapshot lacks goes, but for a row with an
// operation still to go out (a task being moved in keeps what hangs on it),
// the user's own rows and everything outside the list.
TEST(ApplyPage, AListsStreamSnapshotDeletesWhatTheListNoLongerHolds) {
  MergeHarness h;
  h.rows({make_row(EntityKind::List, "S"), in_list(EntityKind::Task, "gone", "S"),
          in_list(EntityKind::Task, "kept", "S"), in_list(EntityKind::Task, "moving", "S"),
          in_list(EntityKind::Task, "elsewhere", "L"),
          make_row(EntityKind::Step, "s-gone", {{"task_id", Value("gone")}}),
          make_row(EntityKind::Step, "s-kept", {{"task_id", Value("kept")}}),
          make_row(EntityKind::Step, "s-dropped", {{"task_id", Value("kept")}}),
          make_row(EntityKind::Step, "s-moving", {{"task_id", Value("moving")}}),
          make_row(EntityKind::TaskPersonal, "p", {{"task_id", Value("kept")}})});
  h.ops({store::testing::op("o", OpKind::Move, "task", "moving")});
  store::SnapshotScope scope;
  scope.keys = {"list:S", "task:kept", "step:s-kept"};
  scope.lists.emplace(std::set<std::string, std::less<>>{"S"});
  rows(h, {}, false, scope);
  for (const auto& [kind, id] : {std::pair{EntityKind::Task, "gone"}, {EntityKind::Step, "s-gone"}, {EntityKind::Step, "s-dropped"}})
    EXPECT_TRUE(h.row(kind, id)->deleted_at) << id;
  for (const auto& [kind, id] : {std::pair{EntityKind::List, "S"}, {EntityKind::Task, "kept"}, {EntityKind::Task, "moving"},
                                 {EntityKind::Task, "elsewhere"}, {EntityKind::Step, "s-kept"}, {EntityKind::Step, "s-moving"},
                                 {EntityKind::TaskPersonal, "p"}})
    EXPECT_FALSE(h.row(kind, id)->deleted_at) << id;
}

// Tasks completed long ago are left out of the first download; the edits
// made on them while the upload was out wait for the older rows, whose page
// bases them. A task is judged by what the upload sent where it still holds
// it: one reopened meanwhile is still among the older rows, steps included.
TEST(ApplyPage, EditsOnUploadedRowsTheSnapshotLeavesOutTakeTheirBaseFromTheOlderRows) {
  MergeHarness h;
  const auto uploaded = [](Row t, std::string_view held) {
    t.extra.set("~held", *json::parse_value(held));
    return t;
  };
  Row reopened = in_list(EntityKind::Task, "reopened", "L");
  reopened.fields.set("is_done", Value(false));
  Row edited = in_list(EntityKind::Task, "edited", "L");
  edited.fields.set("is_done", Value(true));
  edited.fields.set("completed_at", Value("2024-01-01T00:00:00.000Z"));
  edited.fields.set("title", Value("Mine"));
  h.rows({make_row(EntityKind::List, "L"),
          uploaded(reopened, R"({"is_done":{"v":true,"ver":0,"hlc":""},)"
                             R"("completed_at":{"v":"2024-01-01T00:00:00.000Z","ver":0,"hlc":""}})"),
          uploaded(edited, R"({"title":{"v":"Milk","ver":0,"hlc":""}})"),
          make_row(EntityKind::Step, "s", {{"task_id", Value("reopened")}})});
  h.ops({store::testing::op("r", OpKind::Set, "task", "reopened", {{"is_done", Value(false)}, {"completed_at", Value()}}),
         store::testing::op("e", OpKind::Set, "task", "edited", {{"title", Value("Mine")}})});
  store::SnapshotScope scope;
  scope.keys = {"list:L"};
  scope.cutoff = hlc::parse_iso_time_ms("2024-03-01T00:00:00.000Z");
  rows(h, {}, false, scope);
  for (const char* id : {"reopened", "edited"}) EXPECT_FALSE(h.row(EntityKind::Task, id)->deleted_at) << id;
  EXPECT_FALSE(h.row(EntityKind::Step, "s")->deleted_at);
  EXPECT_EQ(h.ws().ops.size(), 2u);

  h.meta.older = store::OlderTier{};
  rows(h,
       {upsert("task", "reopened", {{"is_done", Value(true)}, {"completed_at", Value("2024-01-01T00:00:00.000Z")}},
               {{"completed_at", 1}, {"is_done", 1}}),
        upsert("task", "edited", {{"title", Value("Milk")}}, {{"title", 1}})},
       true);
  EXPECT_EQ(store::base_to_json(h.ws().ops.at(0).base), R"({"completed_at":1,"is_done":1})");
  EXPECT_EQ(store::base_to_json(h.ws().ops.at(1).base), R"({"title":1})");
  EXPECT_EQ(h.field(EntityKind::Task, "reopened", "is_done"), "false");
  EXPECT_EQ(h.field(EntityKind::Task, "edited", "title"), R"("Mine")");
}

// What a full snapshot keeps only for the older rows and they do not bring
// either is gone on the server: once they are all in, it is deleted as the
// snapshot would have deleted it, with the edits made on the values the
// upload sent, but not a row with an edit of its own still to send.
TEST(ApplyPage, RowsKeptForTheOlderRowsGoWhenTheyDoNotBringThem) {
  MergeHarness h;
  const auto old = [](std::string id, std::string_view held = "") {
    Row t = in_list(EntityKind::Task, std::move(id), "L");
    t.fields.set("is_done", Value(true));
    t.fields.set("completed_at", Value("2024-01-01T00:00:00.000Z"));
    if (!held.empty()) t.extra.set("~held", *json::parse_value(held));
    return t;
  };
  const auto step = [](std::string id, std::string task) {
    return make_row(EntityKind::Step, std::move(id), {{"task_id", Value(std::move(task))}});
  };
  h.rows({make_row(EntityKind::List, "L"), old("brought"), step("s1", "brought"), step("s2", "brought"), old("gone"),
          step("s3", "gone"), old("uploaded", R"({"title":{"v":"t","ver":0,"hlc":""}})"), old("edited")});
  h.ops({store::testing::op("u", OpKind::Set, "task", "uploaded", {{"title", Value("mine")}}),
         [] {
           store::Op e = store::testing::op("e", OpKind::Set, "task", "edited", {{"title", Value("mine")}});
           e.base = {{"title", 3}};
           return e;
         }()});
  h.meta.older = store::OlderTier{};
  store::SnapshotScope scope;
  scope.keys = {"list:L"};
  scope.cutoff = hlc::parse_iso_time_ms("2024-03-01T00:00:00.000Z");
  rows(h, {}, false, scope);
  EXPECT_EQ(device(h, kKeptRowsKey),
            R"(["task:brought","task:gone","task:uploaded","task:edited","step:s1","step:s2","step:s3"])");

  rows(h, {upsert("task", "brought", {{"title", Value("b")}}, {{"title", 1}}), upsert("step", "s1", {})}, true);
  EXPECT_EQ(device(h, kKeptRowsKey), R"(["task:gone","task:uploaded","task:edited","step:s2","step:s3"])");
  for (const char* id : {"gone", "uploaded", "edited"}) EXPECT_FALSE(h.row(EntityKind::Task, id)->deleted_at) << id;

  h.meta.older->done = true;
  const store::ApplyOutcome out = rows(h, {}, true);
  EXPECT_TRUE(out.changed);
  for (const char* id : {"gone", "uploaded"}) EXPECT_TRUE(h.row(EntityKind::Task, id)->deleted_at) << id;
  for (const char* id : {"s2", "s3"}) EXPECT_TRUE(h.row(EntityKind::Step, id)->deleted_at) << id;
  for (const char* id : {"brought", "edited"}) EXPECT_FALSE(h.row(EntityKind::Task, id)->deleted_at) << id;
  EXPECT_FALSE(h.row(EntityKind::Step, "s1")->deleted_at);
  ASSERT_EQ(h.ws().ops.size(), 1u);
  EXPECT_EQ(h.ws().ops[0].op_id, "e");
  EXPECT_TRUE(h.ws().changes.empty()) << "nothing to push";
  EXPECT_EQ(device(h, kKeptRowsKey), "absent");

  // A later full snapshot that keeps nothing for the older rows leaves no record.
  h.ws().device.set(kKeptRowsKey, Value(json::Array{Value("task:edited")}));
  rows(h, {}, false, store::SnapshotScope{{"list:L", "task:brought", "step:s1", "task:edited"}, {}, scope.cutoff});
  EXPECT_EQ(device(h, kKeptRowsKey), "absent");
}

// A list deleted elsewhere takes the tasks the server has in it, with the
// edits of them still to send. A task that only an operation of this device
// still to send put there (created or moved in) is the server's to judge:
// it stays, and so does the operation, which the server refuses (or, if the
// move loses, answers by keeping the task where it is).
TEST(ApplyPage, AListDeletedElsewhereLeavesTheTasksOnlyThisDevicePutThereToTheServer) {
  MergeHarness h;
  const store::FieldVersions known = {{"list_id", {1, ""}}};
  h.rows({make_row(EntityKind::List, "L"), make_row(EntityKind::Task, "there", {{"list_id", Value("L")}}, known),
          make_row(EntityKind::Task, "moved", {{"list_id", Value("L")}}, known), in_list(EntityKind::Task, "added", "L"),
          make_row(EntityKind::Step, "s", {{"task_id", Value("moved")}})});
  store::Op move = store::testing::op("m", OpKind::Set, "task", "moved", {{"list_id", Value("L")}});
  move.base = {{"list_id", 1}};
  h.ops({store::testing::op("e", OpKind::Set, "task", "there", {{"title", Value("t")}}), move,
         store::testing::op("c", OpKind::Create, "task", "added", {{"list_id", Value("L")}})});
  auto ops = [&] {
    std::string out;
    for (const store::Op& op : h.ws().ops) out += op.op_id;
    return out;
  };
  rows(h, {removal("list", "L", 2)});
  EXPECT_TRUE(h.row(EntityKind::List, "L")->deleted_at);
  EXPECT_TRUE(h.row(EntityKind::Task, "there")->deleted_at);
  for (const char* id : {"moved", "added"}) EXPECT_FALSE(h.row(EntityKind::Task, id)->deleted_at) << id;
  EXPECT_FALSE(h.row(EntityKind::Step, "s")->deleted_at);
  EXPECT_EQ(ops(), "mc");

  // The server's delete of the task, once the move reached it.
  rows(h, {removal("task", "moved", 2)});
  EXPECT_TRUE(h.row(EntityKind::Task, "moved")->deleted_at);
  EXPECT_TRUE(h.row(EntityKind::Step, "s")->deleted_at);
  EXPECT_EQ(ops(), "c");
}

// A task deleted elsewhere takes its rows here, and their waiting
// operations with them, but for a step typed here the server never had:
// its create stays, refused "gone", for the user to see and copy.
TEST(ApplyPage, ATaskDeletedElsewhereLeavesItsTypedStepsAsRefused) {
  MergeHarness h;
  const store::FieldVersions known = {{"title", {1, ""}}};
  h.rows({make_row(EntityKind::Task, "T", {{"title", Value("Pack")}}, known),
          make_row(EntityKind::Step, "typed", {{"task_id", Value("T")}, {"title", Value("Charger")}}),
          make_row(EntityKind::Step, "blank", {{"task_id", Value("T")}, {"title", Value("")}}),
          make_row(EntityKind::Step, "known", {{"task_id", Value("T")}, {"title", Value("Socks")}}, known),
          make_row(EntityKind::TodayEntry, "E", {{"task_id", Value("T")}, {"local_date", Value("2026-06-10")}})});
  h.ops({store::testing::op("a", OpKind::Create, "step", "typed", {{"task_id", Value("T")}, {"title", Value("Charger")}}),
         store::testing::op("b", OpKind::Create, "step", "blank", {{"task_id", Value("T")}, {"title", Value("")}}),
         store::testing::op("k", OpKind::Set, "step", "known", {{"title", Value("Socks")}}),
         store::testing::op("e", OpKind::Add, "today_entry", "E", {{"task_id", Value("T")}})});
  rows(h, {removal("task", "T", 2)});
  for (const char* id : {"typed", "blank", "known"}) EXPECT_TRUE(h.row(EntityKind::Step, id)->deleted_at) << id;
  std::string ops;
  for (const store::Op& op : h.ws().ops) ops += op.op_id + ":" + op.error.value_or(std::string(store::op_state_name(op.state))) + " ";
  EXPECT_EQ(ops, "a:gone ");
}

// A task deleted elsewhere drops the edits still waiting here, but not
// those already sent: the server may have refused them "gone" with an
// answer that never arrived, and they go out again for that answer.
TEST(ApplyPage, ATaskDeletedElsewhereKeepsItsSentOperationsForTheirAnswers) {
  MergeHarness h;
  const store::FieldVersions known = {{"title", {1, ""}}};
  h.rows({make_row(EntityKind::Task, "T", {{"title", Value("Daily")}}, known),
          make_row(EntityKind::Step, "s", {{"task_id", Value("T")}, {"title", Value("Socks")}}, known)});
  auto sent = [](store::Op op) {
    op.state = store::OpState::Inflight;
    return op;
  };
  h.ops({sent(store::testing::op("rename", OpKind::Set, "task", "T", {{"title", Value("title 12")}})),
         store::testing::op("star", OpKind::Set, "task", "T", {{"is_starred", Value(true)}}),
         sent(store::testing::op("step", OpKind::Set, "step", "s", {{"title", Value("Shoes")}})),
         store::testing::op("note", OpKind::Set, "step", "s", {{"note", Value("n")}})});
  rows(h, {removal("task", "T", 2)});
  EXPECT_TRUE(h.row(EntityKind::Task, "T")->deleted_at);
  EXPECT_TRUE(h.row(EntityKind::Step, "s")->deleted_at);
  std::string ops;
  for (const store::Op& op : h.ws().ops) ops += op.op_id + ":" + std::string(store::op_state_name(op.state)) + " ";
  EXPECT_EQ(ops, "rename:inflight step:inflight ");
}

TEST(ApplyPage, HomePositionsAreTakenWhenNewerAndPlaceable) {
  MergeHarness h;
  h.rows({make_row(EntityKind::List, "L"), make_row(EntityKind::List, "M"), make_row(EntityKind::Group, "G"),
          make_row(EntityKind::Home, "M", {{"kind", Value("list")}, {"position", Value("a1")}}, {{"position", {5, ""}}})});
  h.ops({store::testing::op("o", OpKind::Move, "home", "L", {{"position", Value("a0")}})});
  EXPECT_FALSE(apply_home_placement(h.ws(), h.meta, std::vector<RemoteChange>{
                                                 upsert("home", "L", {{"position", Value("a5")}}),
                                                 upsert("home", "M", {{"position", Value("a6")}}, {{"position", 5}}),
                                                 upsert("home", "X", {{"position", Value("a7")}}),
                                                 upsert("home", "G", {{"kind", Value("group")}})},
                                    kNow));
  EXPECT_TRUE(apply_home_placement(h.ws(), h.meta, std::vector<RemoteChange>{
                                                upsert("home", "G", {{"kind", Value("group")}, {"position", Value("a8")}}),
                                                upsert("home", "M", {{"position", Value("a9")}}, {{"position", 6}},
                                                       {{"position", "0000000000010000"}})},
                                   kNow));
  EXPECT_EQ(h.row(EntityKind::Home, "L"), nullptr);
  EXPECT_EQ(h.row(EntityKind::Home, "X"), nullptr);
  EXPECT_EQ(h.parked(), "home:X/2 ") << "no list X yet: it waits";
  EXPECT_EQ(h.field(EntityKind::Home, "G", "kind"), "\"group\"");
  EXPECT_EQ(h.field(EntityKind::Home, "M", "position"), "\"a9\"");
  EXPECT_EQ(h.row(EntityKind::Home, "M")->fv.at("position"), (store::FieldVersion{6, "0000000000010000"}));
}

// A list first heard of through its own stream comes after its placement,
// which is in the account's: the placement waits for it, as a row waits for
// its parent, rather than the list being placed last on this device only.
TEST(ApplyPage, APlacementWaitsForItsListOrGroupAndIsTakenWhenItArrives) {
  MergeHarness h;
  h.rows({make_row(EntityKind::List, "A"),
          make_row(EntityKind::Home, "A", {{"kind", Value("list")}, {"position", Value("a5")}}, {{"position", {1, ""}}})});
  store::ApplyOutcome out = rows(h, {upsert("home_order", "B", {{"kind", Value("list")}, {"position", Value("a1")}},
                                            {{"position", 2}}, {{"position", "0000000000020000"}}),
                                     upsert("home_order", "G", {{"kind", Value("group")}, {"position", Value("a2")}},
                                            {{"position", 1}})});
  EXPECT_FALSE(out.changed);
  EXPECT_EQ(h.row(EntityKind::Home, "B"), nullptr);
  EXPECT_EQ(h.parked(), "home_order:B/1 home_order:G/1 ");

  // A newer placement of B waits in the older one's stead; an unrelated page
  // counts a try.
  rows(h, {upsert("home_order", "B", {{"kind", Value("list")}, {"position", Value("a3")}}, {{"position", 3}})});
  rows(h, {upsert("label", "l", {{"name", Value("x")}})});
  EXPECT_EQ(h.parked(), "home_order:G/3 home_order:B/2 ");

  out = rows(h, {upsert("list", "B", {{"title", Value("b")}}), upsert("group", "G", {{"title", Value("g")}})});
  EXPECT_TRUE(out.changed);
  EXPECT_EQ(h.field(EntityKind::Home, "B", "position"), "\"a3\"");
  EXPECT_EQ(h.row(EntityKind::Home, "B")->fv.at("position").version, 3);
  EXPECT_EQ(h.field(EntityKind::Home, "G", "position"), "\"a2\"");
  EXPECT_EQ(h.field(EntityKind::Home, "G", "kind"), "\"group\"");
  EXPECT_EQ(h.field(EntityKind::Home, "A", "position"), "\"a5\"");
  EXPECT_EQ(h.parked(), "");

  // One whose list never comes is given up, as any parked change.
  rows(h, {upsert("home_order", "X", {{"position", Value("a9")}})});
  for (int64_t i = 0; i < kMaxParkTries; ++i) rows(h, {});
  EXPECT_EQ(h.parked(), "");
  EXPECT_EQ(h.row(EntityKind::Home, "X"), nullptr);
}

TEST(ApplyPage, NoteConflictsAreStoredAgainstTheirStepOrTask) {
  MergeHarness h;
  store::testing::exec_sql(h.conn, "INSERT INTO note_conflicts (id, entity, entity_id, field, loser, winner, "
                                   "created_at, resolved) VALUES ('n1', 'task', 't1', 'note', 'old', 'w', 'c0', 1)");
  auto st = apply_note_conflict(
      h.conn, std::vector<RemoteChange>{upsert("note_conflict", "n1", {{"step_id", Value("s1")}, {"resolved_at", Value()}}),
                                        upsert("note_conflict", "n2", {{"task_id", Value("t2")}, {"text", Value("x")},
                                                                       {"resolved_at", Value("2024")}}),
                                        upsert("note_conflict", "n3", {{"task_id", Value("")}}),
                                        removal("note_conflict", "n4")});
  ASSERT_TRUE(st);
  ASSERT_TRUE(store::commit_statements(h.conn, std::move(*st)));
  EXPECT_EQ(store::testing::rows_text(h.conn, "SELECT * FROM note_conflicts ORDER BY id", "-"),
            "n1,step,s1,note,old,-,c0,0|n2,task,t2,note,x,-,-,1");
}

TEST(ApplyPage, APageCommitsWholeOnceAndNotAtAll) {
  store::SharedStore handle = store::testing::memory_handle();
  store::SyncMeta meta;
  meta.account_state = store::AccountState::Synced;
  {
    store::StoreGuard g = handle->lock();
    store::testing::put_rows(g.conn(), {make_row(EntityKind::List, "L"), in_list(EntityKind::Task, "t", "L"),
                                        in_list(EntityKind::Task, "u", "L")});
    ASSERT_TRUE(store::commit_with_meta(
        g.conn(), meta, {store::insert_op(store::testing::op("o", OpKind::Set, "task", "t", {{"title", Value("x")}}))}));
  }
  const std::vector<RemoteChange> page{
      removal("task", "t", 2, "0000000000020000"),
      upsert("task", "u", {{"title", Value("server")}}, {{"title", 3}}, {{"title", "0000000000030000"}}),
      upsert("step", "s", {{"task_id", Value("nowhere")}})};
  const std::string before = dump(*handle);

  // A failing statement in the same transaction: nothing of the page stays.
  store::SyncMeta copy = meta;
  std::vector<store::Statement> bad;
  bad.push_back({"INSERT INTO nowhere VALUES (1)", {}});
  auto failed = apply_remote_page(*handle, copy, store::AnswerBatch{{}, page, "", testing::kNow, false}, std::nullopt,
                                  std::move(bad));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "sqlite: no such table: nowhere");
  EXPECT_EQ(dump(*handle), before);
  EXPECT_EQ(copy, meta);

  auto applied = apply_remote_page(*handle, meta, store::AnswerBatch{{}, page, "", testing::kNow, false}, std::nullopt, {});
  ASSERT_TRUE(applied);
  EXPECT_TRUE(applied->changed);
  EXPECT_EQ(meta.parked.size(), 1u);
  const std::string once = dump(*handle);
  EXPECT_NE(once, before);
  {
    store::StoreGuard g = handle->lock();
    // The server's delete took the task's unsent edit with it, in the same commit.
    EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT count(*) FROM oplog", "-"), "0");
    EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT title FROM tasks WHERE id = 'u'", "-"), "server");
    EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT hlc_last FROM sync_meta", "-"), "0000000000030000");
  }
  // The same page again changes nothing but the parked change's count.
  ASSERT_TRUE(apply_remote_page(*handle, meta, store::AnswerBatch{{}, page, "", testing::kNow, false}, std::nullopt, {}));
  EXPECT_EQ(meta.parked.at(0).tries, 2);
  meta.parked.at(0).tries = 1;
  ASSERT_TRUE(store::store_save_meta(*handle, meta));
  EXPECT_EQ(dump(*handle), once);
}

TEST(ApplyPage, SlotEightClearsTheStageOnlyWithTheApply) {
  store::SharedStore handle = store::testing::memory_handle();
  store::SyncMeta meta;
  const store::SnapshotRow staged[] = {{"task", "t", {{"list_id", Value("L")}}, {}, {}}};
  ASSERT_TRUE(store::store_stage_rows(*handle, meta, staged));
  const store::AnswerApplier failing = [](store::StoreHandle& h, store::SyncMeta& m, store::AnswerBatch b,
                                          std::optional<store::SnapshotScope> s, std::vector<store::Statement> extra) {
    extra.push_back({"INSERT INTO nowhere VALUES (1)", {}});
    return apply_remote_page(h, m, std::move(b), std::move(s), std::move(extra));
  };
  ASSERT_FALSE(store::store_apply_stage(*handle, failing, meta, true, 0, true, testing::kNow));
  EXPECT_EQ(dump(*handle).find("\nt,L"), std::string::npos);
  ASSERT_TRUE(store::store_apply_stage(*handle, apply_remote_page, meta, true, 0, true, testing::kNow));
  store::StoreGuard g = handle->lock();
  EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT count(*) FROM snapshot_stage", "-"), "0");
  EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT id, list_id FROM tasks", "-"), "t,L");
  EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT account_state FROM sync_meta", "-"), "synced");
}

TEST(ApplyPage, EncodeUriComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"a b/c", "a%20b%2Fc"}, {"\xC3\xBC", "%C3%BC"}, {"~'!()*-._", "~'!()*-._"}, {"a+b=c&d", "a%2Bb%3Dc%26d"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_uri_component(in), out) << in;
}

}  // namespace
}  // namespace bx::sync
