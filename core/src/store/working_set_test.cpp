/*
 * Checks what a working set gives back after edits and what its flush turns those edits into,
 * running real SQL against an in-memory store. The flush tests share one path: rows are put into
 * the store, a set is loaded, edited and moved into the flush, and the returned statements and row
 * images are compared. One test also commits those statements and reads the tables again. The last
 * tests cover neighbouring pieces: the full row load, the commit that carries the sync meta, and
 * the row comparison that decides whether a row is written.
 */
#include "store/working_set.h"

#include <gtest/gtest.h>

#include "store/key_values.h"
#include "store/meta_commit.h"
#include "store/op_test_support.h"
#include "store/row_test_support.h"

namespace bx::store {
namespace {

using json::Value;
using testing::make_row;

// Cuts the text at the first " (", so an insert loses its column list and compares as "INSERT INTO
// tasks". A text without " (" is kept whole, because substr takes npos as the rest.
std::string sql_head(const Statement& s) { return std::string(s.sql.view().substr(0, s.sql.view().find(" ("))); }

// Gives an empty string for a missing parameter as well as for one that is not text, so an index
// past the end is harmless.
std::string param_text(const Statement& s, size_t i) {
  return i < s.params.size() && s.params[i].type() == SqlValue::Type::Text ? s.params[i].as_text() : "";
}

// Aborts on a failed load because the ASSERT macros return without a value and so cannot be used
// in a function that returns one. The connection must outlive the returned set.
WorkingSet load(Connection& c) {
  auto set = load_working_set(c, "Europe/Berlin");
  if (!set) abort();
  return std::move(*set);
}

// Only the title carries a version and stamp; list_id has none.
Row task(std::string id, std::string list, std::string title) {
  return make_row(EntityKind::Task, std::move(id), {{"list_id", Value(list)}, {"title", Value(title)}},
                  {{"title", {1, "0000000000010000"}}});
}

TEST(WorkingSet, FlushYieldsExactlyTheChanges) {
  Connection c = testing::current_memory_store();
  testing::put_rows(c, {task("t1", "A", "one"), task("t2", "A", "two"), task("t4", "A", "four")});
  ASSERT_TRUE(commit_statements(c, {put_setting("s", Value(1)), put_device_value("d", Value("x"))}));

  {  // Untouched: only what was queued.
    WorkingSet set = load(c);
    ASSERT_NE(set.find(EntityKind::Task, "t1"), nullptr);
    set.statements.push_back({"DELETE FROM note_conflicts", {}});
    // A change listed here is not a row of the set: without record_ops it yields neither a log
    // record nor an upsert of t5.
    set.changes.push_back({std::nullopt, task("t5", "A", "five")});
    testing::FakeIds ids;
    auto out = flush_working_set(std::move(set), false, ids);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->statements.size(), 1u);
    EXPECT_FALSE(out->rows_changed);
    EXPECT_TRUE(out->rows.empty());
  }

  WorkingSet set = load(c);
  // Works on a copy, since the pointer from find is valid only until the next put.
  Row t1 = *set.find(EntityKind::Task, "t1");
  t1.fields.set("title", Value("uno"));
  set.put(t1);
  Row t4 = *set.find(EntityKind::Task, "t4");
  t4.fv["title"].hlc = "0000000000020000";  // versions alone still make a write
  set.put(t4);
  ASSERT_TRUE(set.take(EntityKind::Task, "t2"));
  set.put(task("t3", "A", "three"));
  set.settings.erase("s");
  set.settings.set("n", Value(true));
  set.device.erase("d");
  testing::FakeIds ids;
  auto out = flush_working_set(std::move(set), false, ids);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->rows_changed);
  std::vector<std::string> got;
  for (const Statement& s : out->statements) got.push_back(sql_head(s) + " " + param_text(s, 0));
  // The delete comes first although t2 was taken out after two puts. The upserts follow the set's
  // order, t1 and t4 by rowid and then the new t3. The erased setting "s" yields no statement,
  // while the erased device value "d" does.
  EXPECT_EQ(got, (std::vector<std::string>{"DELETE FROM tasks WHERE id = ? t2", "INSERT INTO tasks t1",
                                           "INSERT INTO tasks t4", "INSERT INTO tasks t3",
                                           "INSERT OR REPLACE INTO settings n", "DELETE FROM device WHERE key = ? d"}));
  // The written rows, in statement order: each as read and as written.
  auto title = [](const std::optional<Row>& r) { return r ? r->fields.find("title")->as_string() : "-"; };
  std::vector<std::string> rows;
  for (const RowChange& r : out->rows) rows.push_back(title(r.before) + ">" + title(r.after));
  EXPECT_EQ(rows, (std::vector<std::string>{"two>-", "one>uno", "four>four", "->three"}));
  // The title reads "four" on both sides, so only the stamp shows that the new image was handed
  // over.
  EXPECT_EQ(out->rows[2].after->fv.at("title").hlc, "0000000000020000");
  ASSERT_TRUE(commit_statements(c, std::move(out->statements)));
  EXPECT_EQ(testing::rows_text(c, "SELECT id, title FROM tasks ORDER BY id", "-"), "t1,uno|t3,three|t4,four");
  EXPECT_EQ(testing::rows_text(c, "SELECT id FROM settings ORDER BY id", "-"), "n|s");
  EXPECT_EQ(testing::rows_text(c, "SELECT key FROM device WHERE key = 'd'", "-"), "");
}

TEST(WorkingSet, RowsUnderAParentFollowTheSetsEdits) {
  Connection c = testing::current_memory_store();
  testing::put_rows(c, {task("t1", "A", "1"), task("t2", "A", "2"), task("t3", "B", "3"),
                        make_row(EntityKind::Step, "s1", {{"task_id", Value("t1")}, {"title", Value("x")}})});
  WorkingSet set = load(c);
  Row moved = *set.find(EntityKind::Task, "t1");
  moved.fields.set("list_id", Value("B"));
  set.put(moved);
  set.put(task("t9", "A", "9"));
  // Stored rows in rowid order, rows new to the set after them.
  EXPECT_EQ(set.ids_with(EntityKind::Task, "list_id", "A"), (std::vector<std::string>{"t2", "t9"}));
  // The database still has t1 under list A, so this answer has to come from the edited row. It
  // precedes t3 because a replaced row keeps its place.
  EXPECT_EQ(set.ids_with(EntityKind::Task, "list_id", "B"), (std::vector<std::string>{"t1", "t3"}));
  // A column without an index reads its kind once; then absence is known.
  EXPECT_EQ(set.ids_with(EntityKind::Step, "title", "x"), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(set.find(EntityKind::Step, "nope"), nullptr);
  (void)set.take(EntityKind::Task, "t2");
  EXPECT_EQ(set.ids_with(EntityKind::Task, "list_id", "A"), (std::vector<std::string>{"t9"}));
  // Reading the whole kind must not undo edits: t2, still stored in the table, stays out, and t1
  // keeps its place.
  EXPECT_EQ(set.ids_of(EntityKind::Task), (std::vector<std::string>{"t1", "t3", "t9"}));
}

TEST(WorkingSet, LocalChangesAreLoggedUnderTheirSharedListsEpoch) {
  Connection c = testing::current_memory_store();
  SyncMeta meta;
  // Only list S gets a stream, which makes it shared with epoch "e1"; list P stays private.
  meta.streams["S"] = SyncStream{"S", "e1", std::nullopt, true, MemberRole::Editor};
  ASSERT_TRUE(commit_with_meta(c, meta, {}));
  testing::put_rows(c, {task("t1", "S", "old"), task("t2", "P", "old")});
  // Neither pass commits, so the second one loads the old titles again and makes the same edits.
  for (bool record : {false, true}) {
    WorkingSet set = load(c);
    for (const char* id : {"t1", "t2"}) {
      Row t = *set.find(EntityKind::Task, id);
      t.fields.set("title", Value("new"));
      set.put_as_local_change(t);
    }
    testing::FakeIds ids;
    auto out = flush_working_set(std::move(set), record, ids);
    ASSERT_TRUE(out);
    std::vector<std::string> epochs;
    // The flush also returns the task upserts, which the prefix test skips. Index 11, counted from
    // zero, is the access epoch in the log insert, so this must follow any change to that
    // statement's parameter order.
    for (const Statement& s : out->statements)
      if (s.sql.view().starts_with("INSERT INTO oplog"))
        epochs.push_back(s.params[11].is_null() ? "none" : s.params[11].as_text());
    const std::vector<std::string> want = record ? std::vector<std::string>{"e1", "none"} : std::vector<std::string>{};
    EXPECT_EQ(epochs, want);
  }
}

TEST(WorkingSet, AFailedReadRefusesTheFlush) {
  Connection c = testing::current_memory_store();
  WorkingSet set = load(c);
  // The table goes only after the load has succeeded, so the lookup of the step is the first read
  // to fail.
  testing::exec_sql(c, "DROP TABLE steps");
  EXPECT_EQ(set.find(EntityKind::Step, "s1"), nullptr);
  ASSERT_TRUE(set.read_error());
  testing::FakeIds ids;
  // The set holds no edits at all, yet the remembered read error is enough to refuse it.
  auto out = flush_working_set(std::move(set), false, ids);
  ASSERT_FALSE(out);
  EXPECT_EQ(fmt_store_error(out.error()), "sqlite: no such table: steps");
}

TEST(WorkingSet, LoadsEveryRowByKindThenRowid) {
  Connection c = testing::current_memory_store();
  testing::put_rows(c, {task("t2", "A", "2"), testing::tombstone(task("t1", "A", "1")),
                        make_row(EntityKind::Group, "g1")});
  auto rows = load_all_entity_rows(c);
  ASSERT_TRUE(rows);
  std::vector<std::string> keys;
  for (const auto& [key, row] : *rows) keys.push_back(key);
  // The group leads although it was stored last, and t2 precedes t1 because rowid decides, not the
  // id. The tombstone is listed too.
  EXPECT_EQ(keys, (std::vector<std::string>{"group:g1", "task:t2", "task:t1"}));
}

TEST(WorkingSet, CommitWithMetaStoresTheMetaAndBumpsWriteRevOnce) {
  Connection c = testing::current_memory_store();
  SyncMeta meta;
  meta.account_state = AccountState::Synced;
  ASSERT_TRUE(commit_with_meta(c, meta, {}));
  // A commit without statements still raises write_rev from 0 to 1 and leaves local_rev alone.
  EXPECT_EQ(testing::rows_text(c, "SELECT account_state, write_rev, local_rev FROM sync_meta", "-"), "synced,1,0");
  auto failed = commit_with_meta(c, default_sync_meta(), {{"INSERT INTO nowhere VALUES (1)", {}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "sqlite: no such table: nowhere");
  // The failed statement takes the whole commit back: neither the new meta nor another step of
  // write_rev remains.
  EXPECT_EQ(testing::rows_text(c, "SELECT account_state, write_rev FROM sync_meta", "-"), "synced,1");
}

TEST(WorkingSet, RowEqualityIgnoresFieldOrderButNotStamps) {
  const Row a = make_row(EntityKind::Task, "t", {{"a", Value(1)}, {"b", Value(json::Object{{"x", Value(1)}, {"y", Value(2)}})}},
                         {{"a", {1, "h1"}}});
  // Both the row's fields and the members of the nested object are in reverse order here.
  Row b = make_row(EntityKind::Task, "t", {{"b", Value(json::Object{{"y", Value(2)}, {"x", Value(1)}})}, {"a", Value(1)}},
                   {{"a", {1, "h1"}}});
  EXPECT_TRUE(row_eq(a, b));
  b.fv["a"].hlc = "h2";
  EXPECT_FALSE(row_eq(a, b));
  Row c = a;
  // A field holding null is not the same as an absent field, so this addition alone makes the rows
  // differ.
  c.fields.set("c", Value());
  EXPECT_FALSE(row_eq(a, c));
}

}  // namespace
}  // namespace bx::store
