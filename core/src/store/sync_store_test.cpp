/*
 * Runs the store's sync operations on in-memory stores and reads their effect back through SQL as
 * one short text, with columns joined by ",", rows by "|" and NULL as "-". A test seeds rows and
 * operations directly, calls a store_ function or a slot of the table from make_sync_store, then
 * compares the text, the returned value and the changed meta. Where an applier is needed, a lambda
 * records its arguments or returns a fixed outcome, so those tests check what is handed over and
 * not how rows are merged. Seeding blocks close their guard before an operation runs, because each
 * operation takes the handle's lock itself.
 */
#include "store/sync_store.h"

#include <gtest/gtest.h>

#include "json/scanner.h"
#include "json/writer.h"
#include "store/key_values.h"
#include "store/op_test_support.h"
#include "store/row_test_support.h"

namespace bx::store {
namespace {

using json::Value;
using testing::make_row;
using testing::rows_text;

// Takes the lock for the one query, so callers let go of their own guard first. A failing
// statement comes back as "error: ..." text, so it shows up in the comparison that follows.
std::string query(StoreHandle& h, const char* sql) {
  StoreGuard g = h.lock();
  return rows_text(g.conn(), sql, "-");
}

// Seeds statements without any meta. The function returns void because ASSERT_TRUE needs that, and
// a failure leaves this helper but does not stop the calling test.
void run(StoreHandle& h, std::vector<Statement> st) {
  StoreGuard g = h.lock();
  ASSERT_TRUE(commit_statements(g.conn(), std::move(st)));
}

// The revision tells whether an operation committed: a commit that stores the meta raises it by
// one, while the seeding through put_rows and commit_statements leaves it alone. An unchanged
// value therefore proves that an operation wrote nothing.
std::string write_rev(StoreHandle& h) { return query(h, "SELECT write_rev FROM sync_meta"); }

// Records what slot 8 hands to the applier.
struct Captured {
  AnswerBatch batch;
  std::optional<SnapshotScope> scope;
  std::vector<Statement> extra;
};
// The applier keeps a reference, so the Captured must outlive it and any table built with it.
AnswerApplier capture(Captured& into) {
  return [&into](StoreHandle&, SyncMeta&, AnswerBatch b, std::optional<SnapshotScope> s,
                 std::vector<Statement> e) -> TextResult<ApplyOutcome> {
    // Replaces the whole record, so after a second call nothing of the first is left to confuse
    // the checks.
    into = Captured{std::move(b), std::move(s), std::move(e)};
    // Reports success without running the extra statements, so a stage handed over this way stays
    // filled and can be applied again.
    return ApplyOutcome{};
  };
}

TEST(SyncStore, MarksRenamesAndRequeuesOperations) {
  SharedStore h = testing::memory_handle();
  // Two live operations and a dead one: the dead one must come through marking and renaming
  // untouched.
  run(*h, {insert_op(testing::op("a", OpKind::Set, "task", "t")), insert_op(testing::op("c", OpKind::Set, "task", "u")),
           insert_op(testing::op("x", OpKind::Set, "task", "v", {}, OpState::Dead))});
  const SyncMeta meta;
  // Names the dead "x" too. It stays dead with tries 0, while "a" and "c" go in flight with tries
  // 1.
  const std::vector<std::string> sent{"a", "c", "x"};
  ASSERT_TRUE(store_mark_sent(*h, meta, sent));
  const std::vector<std::pair<std::string, std::string>> renames{{"a", "b"}, {"c", "d"}};
  ASSERT_TRUE(store_rename_ops(*h, meta, renames, true));
  // Requeueing puts the state back to pending but keeps the count of tries, so the attempt already
  // made is not forgotten.
  EXPECT_EQ(query(*h, "SELECT op_id, state, tries FROM oplog ORDER BY seq"), "b,pending,1|d,pending,1|x,dead,0");
  ASSERT_TRUE(store_mark_sent(*h, meta, std::vector<std::string>{"b"}));
  // Without requeue the rename changes the id alone: "b" was in flight and "e" still is.
  ASSERT_TRUE(store_rename_ops(*h, meta, std::vector<std::pair<std::string, std::string>>{{"b", "e"}}, false));
  EXPECT_EQ(query(*h, "SELECT op_id, state FROM oplog WHERE op_id = 'e'"), "e,inflight");
  auto loaded = store_load_push(*h);
  ASSERT_TRUE(loaded);
  // The two are "e", in flight, and "d", pending. An operation whose answer never came is loaded
  // again, and the dead "x" is left out.
  EXPECT_EQ(loaded->ops.size(), 2u);
}

TEST(SyncStore, StagedRowsComeBackAsTheSnapshotsChanges) {
  SharedStore h = testing::memory_handle();
  SyncMeta meta;
  // Three shapes of row: one with versions and clocks, a home entry under its wire name
  // "home_order", and a link with no fields at all.
  const SnapshotRow rows[] = {
      {"task", "t1", {{"title", Value("x")}}, {{"title", 3}}, {{"title", "0000000000010000"}}},
      {"home_order", "L", {{"position", Value("a0")}}, {}, {}},
      {"link", "k", {}, {}, {}},
  };
  ASSERT_TRUE(store_stage_rows(*h, meta, rows));
  // Versions and clocks share one column, as "v" and "h". Rows without either still get both empty
  // objects.
  EXPECT_EQ(query(*h, "SELECT field_versions FROM snapshot_stage ORDER BY seq"),
            R"({"v":{"title":3},"h":{"title":"0000000000010000"}}|{"v":{},"h":{}}|{"v":{},"h":{}})");
  // The flat form the writer of a new store stages.
  run(*h, {{"INSERT INTO snapshot_stage (entity_type, entity_id, fields, field_versions) VALUES "
            "('step', 's', 'not json', '{\"title\":2}')",
            {}}});

  // The snapshot covers stream s1 up to 5, while the meta already has s1 at 2 and s2 at 7, so
  // merging and replacing the cursors give different results.
  meta.snapshot = Snapshot{"tok", std::nullopt, {{"s1", 5}}, "full"};
  meta.cursors = {{"s1", 2}, {"s2", 7}};
  meta.acked = meta.cursors;
  Captured got;
  // Works on a copy, since applying takes the snapshot out of the meta and the full apply below
  // needs it again.
  SyncMeta partial = meta;
  ASSERT_TRUE(store_apply_stage(*h, capture(got), partial, false, 10, false, 77));
  // Key by key: s1 moves from 2 to 5, and s2, which the snapshot does not hold, keeps its 7.
  EXPECT_EQ(partial.cursors, (StreamMap<int64_t>{{"s1", 5}, {"s2", 7}}));
  EXPECT_EQ(partial.acked, partial.cursors);
  EXPECT_FALSE(partial.snapshot);
  // A snapshot of some streams sweeps only under their lists.
  ASSERT_TRUE(got.scope);
  EXPECT_EQ(got.scope->lists, (std::set<std::string, std::less<>>{"s1"}));
  // The cutoff of 10 was passed in, but a snapshot that is not full leaves it out of the scope.
  EXPECT_FALSE(got.scope->cutoff);

  ASSERT_TRUE(store_apply_stage(*h, capture(got), meta, true, 10, true, 77));
  // A full snapshot replaces the cursors, so s2 is dropped and not carried over at 7.
  EXPECT_EQ(meta.cursors, (StreamMap<int64_t>{{"s1", 5}}));
  EXPECT_EQ(meta.account_state, AccountState::Synced);
  // Three staged rows and the one inserted by hand. They are still there after the first apply
  // because the capturing applier did not run the delete.
  ASSERT_EQ(got.batch.changes.size(), 4u);
  EXPECT_EQ(got.batch.changes[0], (RemoteChange{std::nullopt, "task", "t1", "upsert", {{"title", Value("x")}},
                                                {{"title", 3}}, {{"title", "0000000000010000"}}}));
  // Fields that do not parse as JSON become an empty map instead of failing the apply, and the
  // flat version text is read as versions without clocks.
  EXPECT_EQ(got.batch.changes[3], (RemoteChange{std::nullopt, "step", "s", "upsert", {}, {{"title", 2}}, {}}));
  EXPECT_EQ(got.batch.now, 77);
  ASSERT_TRUE(got.scope);
  // The staged "home_order" row is keyed as "home:L", the entity name used for local rows; with
  // another prefix the sweep would not recognise the entry as covered.
  EXPECT_EQ(got.scope->keys, (std::set<std::string, std::less<>>{"home:L", "link:k", "step:s", "task:t1"}));
  EXPECT_EQ(got.scope->link_ids, (std::set<std::string, std::less<>>{"k"}));
  EXPECT_EQ(got.scope->cutoff, 10);
  EXPECT_FALSE(got.scope->lists);
  // The delete travels with the batch, so the stage is emptied in the transaction that applies it.
  // A failed apply then leaves the staged rows in place.
  ASSERT_EQ(got.extra.size(), 1u);
  EXPECT_EQ(got.extra[0].sql.view(), "DELETE FROM snapshot_stage");
}

TEST(SyncStore, LocalRowsLeaveOutTheInboxLinksAndHomeEntries) {
  SharedStore h = testing::memory_handle();
  EXPECT_EQ(*store_has_local_rows(*h), false);
  {
    StoreGuard g = h->lock();
    // None of these counts as data of its own: the list is the inbox by its "kind" field, a link
    // and a home entry are kinds left out, and the task is a tombstone.
    testing::put_rows(g.conn(), {make_row(EntityKind::List, "in", {{"kind", Value("inbox")}}),
                                 make_row(EntityKind::Link, "k"), make_row(EntityKind::Home, "in"),
                                 testing::tombstone(make_row(EntityKind::Task, "t"))});
  }
  EXPECT_EQ(*store_has_local_rows(*h), false);
  {
    StoreGuard g = h->lock();
    // One live row of a counted kind is enough to turn the answer to true.
    testing::put_rows(g.conn(), {make_row(EntityKind::TodayEntry, "d")});
  }
  EXPECT_EQ(*store_has_local_rows(*h), true);
}

TEST(SyncStore, PublishesHomeEntriesAndSettingsTheServerLacks) {
  SharedStore h = testing::memory_handle();
  SyncMeta meta;
  meta.account_state = AccountState::Confirm;
  // The account is not synced yet, so nothing may be published, whatever the store holds.
  EXPECT_EQ(*store_publish_extras(*h, meta), false);
  meta.account_state = AccountState::Synced;
  EXPECT_EQ(*store_publish_extras(*h, meta), false);
  EXPECT_EQ(write_rev(*h), "0");  // nothing written, not even the meta

  {
    StoreGuard g = h->lock();
    auto home = [](std::string id, FieldVersions fv = {}) {
      return make_row(EntityKind::Home, std::move(id), {{"kind", Value("list")}, {"position", Value("a1")}}, std::move(fv));
    };
    // Five home entries, of which only "L" is to be published. "G" belongs to a list inside a
    // group, "M" has a position version from the server, "N" gets a waiting operation below, and
    // "gone" has no list row.
    testing::put_rows(g.conn(), {make_row(EntityKind::List, "L"), make_row(EntityKind::List, "G", {{"group_id", Value("g")}}),
                                 make_row(EntityKind::List, "M"), make_row(EntityKind::List, "N"), home("L"), home("G"),
                                 home("M", {{"position", {1, ""}}}), home("N"), home("gone")});
    // The setting add_to_top already has a row id in "sync.settings", so it is skipped; show_all
    // has none and must be published.
    ASSERT_TRUE(commit_statements(g.conn(), {insert_op(testing::op("o", OpKind::Move, "home", "N")),
                                             put_setting("add_to_top", Value(true)), put_setting("show_all", Value(false)),
                                             put_device_value("sync.settings", *json::parse_value(R"({"add_to_top":{"id":"r"}})"))}));
  }
  EXPECT_EQ(*store_publish_extras(*h, meta), true);
  // The id of the new setting row is made during the call, so the expected text reads it from
  // "sync.settings", which also proves that it was stored there. The local show_all goes out as
  // the "all" member of "smart_lists".
  EXPECT_EQ(query(*h, "SELECT entity, entity_id, kind, fields FROM oplog WHERE op_id != 'o' ORDER BY seq"),
            query(*h, "SELECT 'home', 'L', 'create', '{\"kind\":\"list\",\"position\":\"a1\"}'") + "|" +
                query(*h, "SELECT 'setting', json_extract(value, '$.smart_lists.id'), 'create', "
                          "'{\"key\":\"smart_lists\",\"value\":{\"all\":false}}' FROM device WHERE key = 'sync.settings'"));
  // The home entry, the setting and its stored id went in with one commit, so the revision moves
  // from 0 to 1.
  EXPECT_EQ(write_rev(*h), "1");
}

TEST(SyncStore, RemapMovesEveryReferenceToTheNewIds) {
  SharedStore h = testing::memory_handle();
  {
    StoreGuard g = h->lock();
    Row t = make_row(EntityKind::Task, "T1", {{"list_id", Value("L1")}, {"title", Value("x")}});
    // A reference kept in a local field, to a task that has no row here: it must be renamed all
    // the same.
    t.local.set("next_id", Value("T2"));
    testing::put_rows(g.conn(), {make_row(EntityKind::List, "L1", {{"title", Value("Old")}}), t,
                                 make_row(EntityKind::Home, "L1", {{"kind", Value("list")}})});
    ASSERT_TRUE(commit_statements(
        g.conn(), {insert_op(testing::op("o", OpKind::Create, "task", "T1", {{"list_id", Value("L1")}})),
                   put_setting("sorts", *json::parse_value(R"([{"list_id":"L1","by":"title"},{"list_id":"Z"}])")),
                   put_device_value("collapsed", *json::parse_value(R"(["L1", 5])"))}));
  }
  const SyncMeta meta;
  // With nothing to rename the rows stay as they are, yet the meta is still committed, as the
  // revision shows.
  ASSERT_TRUE(store_remap_ids(*h, meta, {}, {}, {}));
  EXPECT_EQ(query(*h, "SELECT id FROM lists"), "L1");
  EXPECT_EQ(write_rev(*h), "1");

  // The empty id is mapped on purpose, to make visible what becomes of the number among the
  // collapsed ids.
  const IdMap ids{{"L1", "N1"}, {"T1", "U1"}, {"T2", "U2"}, {"", "E"}};
  // Titles are looked up by the old id: the pair names "L1", and the row ends up as "N1" with the
  // title "Mine".
  ASSERT_TRUE(store_remap_ids(*h, meta, ids, std::vector<std::pair<std::string, std::string>>{{"L1", "Mine"}}, {}));
  EXPECT_EQ(query(*h, "SELECT id, title FROM lists"), "N1,Mine");
  EXPECT_EQ(query(*h, "SELECT id, list_id, next_id FROM tasks"), "U1,N1,U2");
  EXPECT_EQ(query(*h, "SELECT id FROM home_order"), "N1");
  EXPECT_EQ(query(*h, "SELECT entity_id, fields FROM oplog"), "U1,{\"list_id\":\"N1\"}");
  // Items keep their other members, and "Z", which the map does not hold, keeps its id.
  EXPECT_EQ(query(*h, "SELECT value FROM settings WHERE id = 'sorts'"),
            R"([{"list_id":"N1","by":"title"},{"list_id":"Z"}])");
  // The item 5 is not a string, so it is read as an empty id and becomes "E" through the map.
  EXPECT_EQ(query(*h, "SELECT value FROM device WHERE key = 'collapsed'"), R"(["N1","E"])");
}

// Edits made while the upload was out were made on the uploaded values:
// each field they write without a base is held at the value sent.
// An edit made after a refused one, before the row came again, and a row
// made again over its tombstone since, go out on the versions the refused
// one was based on, for the fields they carry without one of their own.
TEST(SyncStore, EditsAfterARefusedOneGoOutOnItsBase) {
  SharedStore h = testing::memory_handle();
  // The refused operation is dead and is not sent again, but its base still tells which server
  // versions the device had seen: title at 1 and note at 4.
  Op refused = testing::op("r", OpKind::Set, "task", "t", {{"title", Value("a")}, {"note", Value("a")}}, OpState::Dead);
  refused.base = {{"title", 1}, {"note", 4}};
  refused.error = "gone";
  // The title has base 0, which counts as no version of its own, while list_id has 1 and must keep
  // it.
  Op again = testing::op("c", OpKind::Create, "task", "t", {{"title", Value("b")}, {"list_id", Value("L")}});
  again.base = {{"title", 0}, {"list_id", 1}, {std::string(kServerKnown), 1}};
  Op noted = testing::op("n", OpKind::Set, "task", "t", {{"note", Value("c")}});
  {
    StoreGuard g = h->lock();
    ASSERT_TRUE(commit_statements(g.conn(), {insert_op(refused), insert_op(again), insert_op(noted)}));
  }
  auto loaded = store_load_push(*h);
  ASSERT_TRUE(loaded);
  std::string bases;
  for (const Op& op : loaded->ops) bases += op.op_id + base_to_json(op.base) + "|";
  // For "c" the title goes from 0 to the refused 1, and no note is added because "c" does not
  // write one. "n" had no base and gets note 4.
  EXPECT_EQ(bases, R"(c{"list_id":1,"title":1,"~server_known":1}|n{"note":4}|)");
}

TEST(SyncStore, RemapHoldsTheUploadedValuesOfTheEditsMadeMeanwhile) {
  SharedStore h = testing::memory_handle();
  {
    // The rows as they look after the edits; the values that were sent are in `uploaded` below.
    StoreGuard g = h->lock();
    testing::put_rows(g.conn(), {make_row(EntityKind::List, "L1", {{"title", Value("Edited")}}),
                                 make_row(EntityKind::Label, "B1", {{"name", Value("n")}, {"color", Value("red")}}),
                                 make_row(EntityKind::Task, "T1", {{"list_id", Value("L1")}, {"title", Value("Mine")}}),
                                 testing::tombstone(make_row(EntityKind::Task, "T2", {{"title", Value("x")}}))});
    // This edit already has a base for the note, so the note must not be held although the upload
    // carried it.
    Op noted = testing::op("n", OpKind::Set, "task", "T1", {{"note", Value("n")}});
    noted.base = {{"note", 2}};
    // The order matters for the push checks at the end: "f" moves the list by a position the
    // upload did not carry, so it waits for nothing, and "t" is the first that does.
    ASSERT_TRUE(commit_statements(
        g.conn(), {insert_op(testing::op("f", OpKind::Move, "list", "L1", {{"position", Value("b")}})),
                   insert_op(testing::op("t", OpKind::Set, "task", "T1", {{"title", Value("Mine")}})), insert_op(noted),
                   insert_op(testing::op("l", OpKind::Set, "list", "L1", {{"title", Value("Edited")}})),
                   insert_op(testing::op("c", OpKind::Set, "label", "B1", {{"color", Value("red")}})),
                   insert_op(testing::op("d", OpKind::Delete, "task", "T2")),
                   // A task label removed whole while the upload was out.
                   insert_op(testing::op("u", OpKind::Remove, "task_label", "TL", {{"task_id", Value("T1")}}))}));
  }
  const std::vector<WireRow> uploaded = {
      {"list", "L1", {{"title", Value("Old")}}},
      {"label", "B1", {{"name", Value("n")}, {"color", Value("blue")}}},
      {"task", "T1", {{"list_id", Value("L1")}, {"title", Value("Milk")}, {"note", Value("")}}},
      {"task", "T2", {{"title", Value("x")}}},
  };
  // The server renamed the list: the row no longer shows the edit.
  ASSERT_TRUE(store_remap_ids(*h, SyncMeta(), {{"T1", "U1"}},
                              std::vector<std::pair<std::string, std::string>>{{"L1", "Old (Laptop)"}}, uploaded));
  // A delete is held as a null deleted_at, the state in which the row was sent. On the renamed
  // task only the title is held, since its list_id was not edited and its note has a base.
  EXPECT_EQ(query(*h, "SELECT id, extra FROM tasks ORDER BY id"),
            R"(T2,{"~held":{"deleted_at":{"v":null,"ver":0,"hlc":""}}}|U1,{"~held":{"title":{"v":"Milk","ver":0,"hlc":""}}})");
  EXPECT_EQ(query(*h, "SELECT extra FROM labels"), R"({"~held":{"color":{"v":"default","ver":0,"hlc":""}}})");
  EXPECT_EQ(query(*h, "SELECT title, extra FROM lists"), "Old (Laptop),{}");

  // Until the downloads still to come have brought those versions, the
  // first operation waiting for one is not pushed, nor any after it.
  const auto loaded_ids = [&](const SyncMeta& meta) {
    EXPECT_TRUE(store_save_meta(*h, meta));
    auto loaded = store_load_push(*h);
    std::string ids;
    for (const Op& op : loaded->ops) ids += op.op_id;
    return ids + "/" + std::to_string(loaded->waiting);
  };
  SyncMeta meta;
  meta.account_state = AccountState::Bootstrapping;
  // Seven operations are in the log. "f" goes out, "t" waits for the version of its title, and the
  // five after it wait too, which makes six.
  EXPECT_EQ(loaded_ids(meta), "f/6");
  meta.account_state = AccountState::Synced;
  meta.older = OlderTier{};
  // Synced, but the older rows are still to come, and they may bring the versions as well.
  EXPECT_EQ(loaded_ids(meta), "f/6");
  meta.older->done = true;
  EXPECT_EQ(loaded_ids(meta), "ftnlcdu/0") << "no download will bring them: they go as they are";
  meta.snapshot = Snapshot{"tok", std::nullopt, {}, "full"};
  // A snapshot under way is a download that may bring the versions, so the same operations wait
  // again.
  EXPECT_EQ(loaded_ids(meta), "f/6");
}

// Tasks completed long ago come with the older rows, after the first
// download: each holds every field it was sent with, with what hangs on it,
// for the edits made before those rows bring the versions.
TEST(SyncStore, RemapHoldsEveryFieldOfARowTheFirstDownloadLeavesOut) {
  SharedStore h = testing::memory_handle();  // 2023-11-14
  // A completed task with its time, so that the age alone decides between "old" and "recent".
  const auto done = [](std::string_view at) {
    return FieldMap{{"title", Value("t")}, {"is_done", Value(true)}, {"completed_at", Value(std::string(at))}};
  };
  // No operation is recorded in this test: the holding depends on the rows alone. "recent" was
  // completed four days before the store's clock, and "undated" is done without a time.
  const std::vector<WireRow> uploaded = {
      {"task", "old", done("2023-01-01T00:00:00.000Z")},
      {"task", "undated", {{"title", Value("u")}, {"is_done", Value(true)}}},
      {"task", "recent", done("2023-11-10T00:00:00.000Z")},
      {"task", "open", {{"title", Value("o")}, {"is_done", Value(false)}}},
      {"step", "s", {{"task_id", Value("old")}, {"title", Value("x")}}},
  };
  {
    StoreGuard g = h->lock();
    std::vector<Row> rows;
    for (const WireRow& r : uploaded)
      rows.push_back(make_row(r.entity == "task" ? EntityKind::Task : EntityKind::Step, r.id, r.fields));
    testing::put_rows(g.conn(), rows);
  }
  ASSERT_TRUE(store_remap_ids(*h, SyncMeta(), {{"old", "old2"}}, {}, uploaded));
  // "old" and "undated" are held with the fields they were sent with, plus a null deleted_at for a
  // later delete. A done task without a time is thus treated as one the first download leaves out.
  // Version 0 marks a value whose server version is not known yet.
  EXPECT_EQ(query(*h, "SELECT id, extra FROM tasks ORDER BY id"),
            R"(old2,{"~held":{"title":{"v":"t","ver":0,"hlc":""},"is_done":{"v":true,"ver":0,"hlc":""},)"
            R"("completed_at":{"v":"2023-01-01T00:00:00.000Z","ver":0,"hlc":""},"deleted_at":{"v":null,"ver":0,"hlc":""}}}|)"
            R"(open,{}|recent,{}|)"
            R"(undated,{"~held":{"title":{"v":"u","ver":0,"hlc":""},"is_done":{"v":true,"ver":0,"hlc":""},)"
            R"("deleted_at":{"v":null,"ver":0,"hlc":""}}})");
  // The step is held because its task is, and the held task_id is already the new "old2". With the
  // old id it would not match what the download brings.
  EXPECT_EQ(query(*h, "SELECT extra FROM steps"),
            R"({"~held":{"task_id":{"v":"old2","ver":0,"hlc":""},"title":{"v":"x","ver":0,"hlc":""},)"
            R"("deleted_at":{"v":null,"ver":0,"hlc":""}}})");
}

TEST(SyncStore, PurgeAndRestampCommitWithTheMeta) {
  SharedStore h = testing::memory_handle();
  {
    StoreGuard g = h->lock();
    testing::put_rows(g.conn(), {make_row(EntityKind::List, "L"), make_row(EntityKind::Task, "t", {{"list_id", Value("L")}})});
    ASSERT_TRUE(commit_statements(g.conn(), {insert_op(testing::op("o", OpKind::Set, "task", "t", {{"title", Value(1)}}))}));
  }
  SyncMeta meta;
  // The meta differs from the stored one by this stream, so a commit would be visible below.
  meta.streams["L"] = SyncStream{"L", "e", std::nullopt, true, MemberRole::Viewer};
  ASSERT_TRUE(store_restamp_epoch(*h, meta));
  EXPECT_EQ(write_rev(*h), "0");  // nothing to re-stamp: nothing written

  auto out = store_purge_list(*h, meta, std::vector<std::string>{"L"}, 5);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->deleted_task_ids, (std::vector<std::string>{"t"}));
  EXPECT_EQ(out->applied_count, 1);
  EXPECT_TRUE(out->changed);
  // The operation on the purged task does not count as work left to push.
  EXPECT_FALSE(out->more_to_push);
  EXPECT_EQ(query(*h, "SELECT count(*) FROM tasks"), "0");
  // The purge takes the stream out of the caller's meta before storing it; otherwise the commit
  // would have written "L" here.
  EXPECT_EQ(query(*h, "SELECT count(*) FROM sync_streams"), "0");
  EXPECT_EQ(write_rev(*h), "1");
}

TEST(SyncStore, TheTableWorksOverASharedHandle) {
  // Declared before the table, whose applier refers to it.
  Captured got;
  SyncStore s = make_sync_store(testing::memory_handle(), capture(got));
  EXPECT_EQ(s.time_zone(), "Europe/Berlin");
  SyncMeta meta;
  meta.account_state = AccountState::Synced;
  ASSERT_TRUE(s.save_meta(meta));
  EXPECT_EQ(s.load_push()->meta.account_state, AccountState::Synced);
  // The answer reaches the applier with its flag for older rows intact and without a scope, since
  // a plain answer covers no snapshot and must not sweep anything.
  ASSERT_TRUE(s.apply_answer(meta, AnswerBatch{{}, {new_remote_change("task", "t", {})}, "", 3, true}));
  EXPECT_TRUE(got.batch.older_rows);
  EXPECT_FALSE(got.scope);
}

// The watch hears of each commit it can follow, with the rows an apply
// wrote; those rows do not travel on with the outcome.
TEST(SyncStore, TheWatchHearsOfTheCommitsItCanFollow) {
  // One log for the three callbacks, so the test checks their order across calls as well as their
  // number.
  std::vector<std::string> heard;
  CommitWatch watch;
  watch.before = [&](Connection&) { heard.push_back("before"); };
  watch.after = [&](Connection&, std::span<const RowChange> rows) {
    heard.push_back("after " + std::to_string(rows.size()));
  };
  watch.failed = [&] { heard.push_back("failed"); };
  // Read by the applier through a reference, so that the same table can first succeed and then
  // fail.
  bool fail = false;
  AnswerApplier apply = [&](StoreHandle&, SyncMeta&, AnswerBatch, std::optional<SnapshotScope>,
                            std::vector<Statement>) -> TextResult<ApplyOutcome> {
    if (fail) return err(std::string("sqlite: disk I/O error"));
    ApplyOutcome out;
    out.row_changes.push_back({std::nullopt, make_row(EntityKind::Task, "t", {})});
    return out;
  };
  SyncStore s = make_sync_store(testing::memory_handle(), apply, watch);
  SyncMeta meta;
  ASSERT_TRUE(s.save_meta(meta));
  auto applied = s.apply_answer(meta, AnswerBatch{});
  ASSERT_TRUE(applied);
  // The watch has been given the row by now, and the caller gets the outcome without it.
  EXPECT_TRUE(applied->row_changes.empty());
  fail = true;
  EXPECT_FALSE(s.apply_answer(meta, AnswerBatch{}));
  ASSERT_TRUE(s.remap_ids(meta, {}, {}, {}));  // rewrites rows it does not name: unknown to the watch
  ASSERT_TRUE(s.load_push());
  // Three announced commits: the meta save with no rows, the answer with one, and the failed
  // answer, which ends in "failed" in place of "after". Remapping and loading add nothing.
  EXPECT_EQ(heard, (std::vector<std::string>{"before", "after 0", "before", "after 1", "before", "failed"}));
}

}  // namespace
}  // namespace bx::store
