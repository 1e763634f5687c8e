/*
 * Checks both directions of row storage: entity tables read back into rows, and row changes turned
 * into statements and operation changes. The reading tests fill an in-memory store through SQL and
 * query it with load_rows or select_row_by_id. The writing tests before the last use no database:
 * they pass before and after rows to write_entity_row and compare the statements, operations,
 * removed keys and written rows it returns. The last test joins the two, committing row statements
 * and log statements together and reading both tables back.
 */
#include "store/rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/scanner.h"
#include "store/codec.h"
#include "store/op_test_support.h"
#include "store/schema.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

using json::Value;

// Gives a live row with only synced fields. Local values, versions, extras and the deletion time
// stay empty, so a test that depends on one of them sets it afterwards.
Row make(EntityKind kind, std::string id, FieldMap fields = {}) {
  Row r;
  r.kind = kind;
  r.id = std::move(id);
  r.fields = std::move(fields);
  return r;
}

// The missing half selects the path through write_entity_row: no `before` is a creation, no
// `after` is a removal, and both together are an update, a delete that leaves a tombstone, or a
// revival, depending on which side has deleted_at.
RowChange created(Row after) { return {std::nullopt, std::move(after)}; }
RowChange removed(Row before) { return {std::move(before), std::nullopt}; }
RowChange changed(Row before, Row after) { return {std::move(before), std::move(after)}; }

// Reduces each operation to "entity:kind", such as "task:move", and keeps the order, so one
// comparison checks which operations were made and also their sequence.
std::vector<std::string> entities(const std::vector<OpChange>& ops) {
  std::vector<std::string> out;
  for (const OpChange& o : ops) out.push_back(o.entity + ":" + std::string(op_kind_name(o.kind)));
  return out;
}

// ---- Reading

TEST(RowReader, ReadsEveryCatalogueColumnInRowidOrder) {
  Connection c = testing::current_memory_store();
  // "l2" is stored before "l1", so rowid order and id order differ and the test can tell them
  // apart. The lists table has no "theme" column, which makes that field the probe for values the
  // catalogue does not know.
  Row live = make(EntityKind::List, "l2",
                  {{"title", Value("Work")}, {"kind", Value("user")}, {"theme", Value("blue")}});
  live.local = {{"created_at", Value(5)}};
  live.fv = {{"title", {2, "0000000000010000"}}};
  Row dead = make(EntityKind::List, "l1", {{"title", Value("Old")}});
  dead.deleted_at = "2024-01-01T00:00:00.000Z";
  ASSERT_TRUE(commit_statements(c, {encode_row_upsert(live), encode_row_upsert(dead)}));

  auto rows = load_rows(c, EntityKind::List, WhereClause::none());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const Row& first = (*rows)[0];
  EXPECT_EQ(first.id, "l2");
  // group_id and position were not set above, yet they are present as null: a caller can find
  // every synced column of the kind in `fields`. "theme" is absent here because it comes back in
  // `extra`, and created_at because it is a local column.
  EXPECT_EQ(first.fields, (FieldMap{{"title", Value("Work")}, {"kind", Value("user")}, {"group_id", Value()},
                                    {"position", Value()}}));
  EXPECT_EQ(first.local, (FieldMap{{"created_at", Value(5)}}));
  EXPECT_EQ(first.extra, (FieldMap{{"theme", Value("blue")}}));
  EXPECT_EQ(first.fv, live.fv);
  EXPECT_EQ(first.deleted_at, std::nullopt);
  EXPECT_EQ((*rows)[1].id, "l1");
  EXPECT_EQ((*rows)[1].deleted_at, "2024-01-01T00:00:00.000Z");

  auto found = select_row_by_id(c, EntityKind::List, "l1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((**found).deleted_at, "2024-01-01T00:00:00.000Z");
  // An unknown id is a successful read with no row, not an error, so callers have two things to
  // test: the result first, then the optional inside it.
  auto missing = select_row_by_id(c, EntityKind::List, "nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

// A condition is a literal; a text built at run time cannot become one.
static_assert(!std::is_constructible_v<WhereClause, std::string>);
static_assert(!std::is_constructible_v<WhereClause, std::string_view>);

TEST(RowReader, IdsAreBoundNeverSpliced) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(c, {encode_row_upsert(make(EntityKind::Label, "a")),
                                    encode_row_upsert(make(EntityKind::Label, "b"))}));
  // Spliced into the SQL text, the first id would turn the condition into one that is true for
  // every row. Bound as a parameter it is just an odd id that equals neither "a" nor "b", so the
  // read succeeds and finds nothing.
  for (const char* id : {"a' OR '1'='1", "a\" OR 1=1 --", "x'); DROP TABLE labels; --"}) {
    auto r = select_row_by_id(c, EntityKind::Label, id);
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(*r, std::nullopt) << id;
  }
  // The condition is a literal with a numbered placeholder and the id travels separately in the
  // parameters. Of the two live labels only "b" passes the inequality.
  auto live = load_rows(c, EntityKind::Label, "WHERE deleted_at IS NULL AND id != ?1",
                        std::vector<SqlValue>{SqlValue::text("a")});
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0].id, "b");
}

TEST(RowReader, DamagedJsonColumnsReadAsEmpty) {
  Connection c = testing::current_memory_store();
  // The damage is of several sorts: text that is not JSON, valid JSON of the wrong type (an array
  // or a number where an object belongs), and in row b an object whose entry is not a proper
  // version. A bad column must cost only its own content: all three rows are still returned.
  ASSERT_TRUE(c.execute({"INSERT INTO labels (id, name, fv, extra) VALUES ('a', 'x', 'nope', '[1,2]'), "
                         "('b', 'y', '{\"name\":[\"1\"]}', 'not json'), ('c', 'z', '', '7')",
                         {}}));
  auto rows = load_rows(c, EntityKind::Label, WhereClause::none());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  for (const Row& r : *rows) {
    EXPECT_TRUE(r.extra.empty()) << r.id;
    EXPECT_TRUE(r.fv.empty()) << r.id;
  }
}

TEST(RowReader, OlderLayoutsReadByColumnName) {
  // The storage-5 tasks table has no ask columns and the attachments table
  // an old "mime" column: every catalogue column is still present, as null.
  auto c = open_memory_store();
  ASSERT_TRUE(c);
  // Only the first schema step is run here, without the ones that follow it, which leaves the
  // tables in their oldest layout.
  ASSERT_TRUE(run_in_transaction(*c, create_schema()));
  ASSERT_TRUE(c->execute({"INSERT INTO attachments (id, task_id, name, mime, size) VALUES ('a', 't', 'n', "
                          "'text/plain', 3)",
                          {}}));
  auto rows = load_rows(*c, EntityKind::Attachment, WhereClause::none());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const Row& r = (*rows)[0];
  // All seven synced fields are there although the table lacks some of their columns. Matching by
  // name is what makes this work: size is still 3 even though the old mime column sits before it,
  // and the mime text does not slip into content_type, which reads as null.
  EXPECT_EQ(r.fields.size(), 7u);
  EXPECT_EQ(*r.fields.find("size"), Value(3));
  EXPECT_EQ(*r.fields.find("content_type"), Value());
  EXPECT_EQ(r.local, (FieldMap{{"state", Value()}}));
}

TEST(RowReader, StoreErrorsKeepTheirText) {
  Connection c = testing::current_memory_store();
  auto bad = load_rows(c, EntityKind::Task, "WHERE no_such_column = ?1", std::vector<SqlValue>{SqlValue::text("x")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_store_error(bad.error()), "sqlite: no such column: no_such_column");
  // SQLite treats an unbound placeholder as NULL, so this query would quietly match no row. The
  // parameter count is checked instead, and the mismatch becomes an error with both numbers in it.
  auto count = load_rows(c, EntityKind::Task, "WHERE id = ?1");
  ASSERT_FALSE(count);
  EXPECT_EQ(fmt_store_error(count.error()), "sqlite: wrong number of parameters: 1 expected, 0 given");
}

// ---- Writing

TEST(RowWriter, UpdatesRecordOnlyWhatChanged) {
  // list_id has a value but no entry in fv, while title is at version 4 and position at 2. The
  // cases below use this difference to show that a base names only fields whose version is known.
  Row task = make(EntityKind::Task, "t1", {{"list_id", Value("l1")}, {"title", Value("A")}, {"position", Value("a")}});
  task.local = {{"created_at", Value(1)}};
  task.fv = {{"title", {4, ""}}, {"position", {2, ""}}};
  // Copies the task and overwrites just the given fields, so each case differs from the original
  // in nothing else.
  auto with = [&](FieldMap fields) {
    Row r = task;
    for (const json::Member& m : fields) r.fields.set(m.key, m.value);
    return r;
  };
  // A change of position, alone or with list_id, is a "move"; once title changes too it becomes a
  // "set". The fields hold only what differs, and the base holds the versions those fields had
  // before. Moving to list l2 at position "b" therefore sends both fields but the base {position:
  // 2}, since list_id has no version, and start_date, new to the row, gives an empty base.
  struct Case {
    const char* what;
    Row after;
    size_t statements;
    std::vector<std::string> ops;
    FieldMap fields;
    BaseVersions base;
  } cases[] = {
      {"nothing", task, 0, {}, {}, {}},
      {"the same title again", with({{"title", Value("A")}}), 0, {}, {}, {}},
      {"position", with({{"position", Value("b")}}), 1, {"task:move"}, {{"position", Value("b")}}, {{"position", 2}}},
      {"position and list", with({{"list_id", Value("l2")}, {"position", Value("b")}}), 1, {"task:move"},
       {{"list_id", Value("l2")}, {"position", Value("b")}}, {{"position", 2}}},
      {"position and title", with({{"title", Value("B")}, {"position", Value("b")}}), 1, {"task:set"},
       {{"title", Value("B")}, {"position", Value("b")}}, {{"position", 2}, {"title", 4}}},
      {"a field new to the row", with({{"start_date", Value("2024-01-01")}}), 1, {"task:set"},
       {{"start_date", Value("2024-01-01")}}, {}},
  };
  {
    // created_at is a local column: changing it must reach the table, hence one statement, but it
    // is nothing the server should hear of, hence no operation.
    Row local_only = task;
    local_only.local.set("created_at", Value(2));
    const EntityWrite w = write_entity_row(std::vector<RowChange>{changed(task, local_only)}, "UTC");
    EXPECT_EQ(w.statements.size(), 1u);
    EXPECT_TRUE(w.op_changes.empty());
    EXPECT_EQ(w.written_rows, std::vector<Row>{local_only});
  }
  for (const Case& k : cases) {
    const EntityWrite w = write_entity_row(std::vector<RowChange>{changed(task, k.after)}, "UTC");
    EXPECT_EQ(w.statements.size(), k.statements) << k.what;
    EXPECT_EQ(entities(w.op_changes), k.ops) << k.what;
    // The cases that expect no operation have no first element to look at; the comparison above
    // has already checked that the list is empty.
    if (w.op_changes.empty()) continue;
    EXPECT_EQ(w.op_changes[0].fields, k.fields) << k.what;
    EXPECT_EQ(w.op_changes[0].base, k.base) << k.what;
  }
}

// A link row is sent whole, as an add; the fields it changes carry the
// versions they were changed from, or the server takes a reorder of a
// Today entry for an edit of an older position and keeps that one.
TEST(RowWriter, LinkRowUpdatesCarryTheVersionsOfWhatChanged) {
  Row entry = make(EntityKind::TodayEntry, "e1",
                   {{"task_id", Value("t1")}, {"local_date", Value("2024-01-01")}, {"position", Value("a")}});
  Row tag = make(EntityKind::TaskLabel, "x1", {{"task_id", Value("t1")}, {"label_id", Value("b1")}});
  struct Case {
    const char* what;
    Row before;
    FieldMap patch;
    BaseVersions base;
  } cases[] = {
      {"a known entry moved", entry, {{"position", Value("b")}}, {{"position", 3}, {"~server_known", 1}}},
      {"an entry the server has not answered for", entry, {{"position", Value("b")}}, {}},
      {"a known task label moved to another label", tag, {{"label_id", Value("b2")}},
       {{"label_id", 2}, {"~server_known", 1}}},
  };
  // Versions mark a row as known to the server, and the base then also carries "~server_known".
  // Here only position changes, so the base is {position: 3, ~server_known: 1}; task_id and
  // deleted_at have versions too but are left out because they did not change. The second case
  // keeps an empty fv and so gets an empty base.
  cases[0].before.fv = {{"task_id", {1, ""}}, {"position", {3, ""}}, {"deleted_at", {1, ""}}};
  cases[2].before.fv = {{"label_id", {2, ""}}};
  for (const Case& k : cases) {
    Row after = k.before;
    for (const json::Member& m : k.patch) after.fields.set(m.key, m.value);
    const EntityWrite w = write_entity_row(std::vector<RowChange>{changed(k.before, after)}, "UTC");
    ASSERT_EQ(w.op_changes.size(), 1u) << k.what;
    EXPECT_EQ(w.op_changes[0].kind, OpKind::Add) << k.what;
    // Unlike a task update, which sends only the differing fields, the add carries all fields of
    // the row after the change.
    EXPECT_EQ(w.op_changes[0].fields, after.fields) << k.what;
    EXPECT_EQ(w.op_changes[0].base, k.base) << k.what;
  }
}

TEST(RowWriter, UpdateComparesWithExtrasAndIgnoresListKind) {
  Row list = make(EntityKind::List, "l1", {{"title", Value("L")}, {"kind", Value("user")}});
  // The same "theme" value is held in `extra` before and in `fields` after. The comparison has to
  // look in both places, or this update would count as a change and write the row for nothing.
  list.extra = {{"theme", Value("blue")}, {"~local_delete", Value("x")}};
  Row after = list;
  after.fields.set("theme", Value("blue"));
  after.extra = {};  // markers of an update's after image are not written
  EntityWrite w = write_entity_row(std::vector<RowChange>{changed(list, after)}, "UTC");
  EXPECT_TRUE(w.statements.empty());

  // A list's kind is stored but not sent: one statement, no operation. The written row keeps the
  // extras from before, marker included, although the after image has none.
  after.fields.set("kind", Value("inbox"));
  w = write_entity_row(std::vector<RowChange>{changed(list, after)}, "UTC");
  ASSERT_EQ(w.statements.size(), 1u);
  EXPECT_TRUE(w.op_changes.empty());
  EXPECT_EQ(w.written_rows[0].extra, list.extra);
}

TEST(RowWriter, Creations) {
  Row label = make(EntityKind::Label, "b1", {{"name", Value("Home")}});
  // The step holds versions for title, deleted_at and "other", but "other" is not one of its
  // fields and must not appear in the base. The expected base is deleted_at 5, title 3 and the
  // server mark; task_id has no version and is not named.
  Row known = make(EntityKind::Step, "s1", {{"task_id", Value("t1")}, {"title", Value("S")}});
  known.fv = {{"title", {3, ""}}, {"deleted_at", {5, ""}}, {"other", {9, ""}}};
  Row entry = make(EntityKind::TodayEntry, "e1", {{"task_id", Value("t1")}, {"local_date", Value("2024-01-01")}});
  entry.fv = {{"task_id", {1, ""}}};
  // This row has no versions at all, yet its creation names is_starred with base 0, where the
  // label, equally without versions, sends an empty base. The personal kind is treated differently
  // on purpose here, so keep the two expectations apart.
  Row personal = make(EntityKind::TaskPersonal, "p1", {{"task_id", Value("t1")}, {"is_starred", Value(true)}});
  // The inbox is written to the table like any other list but makes no operation, which is why
  // five statements below go with four operations.
  Row inbox = make(EntityKind::List, "inbox", {{"title", Value("Inbox")}, {"kind", Value("inbox")}});

  const EntityWrite w = write_entity_row(
      std::vector<RowChange>{created(label), created(known), created(entry), created(personal), created(inbox)},
      "Europe/Paris");
  EXPECT_EQ(w.statements.size(), 5u);
  EXPECT_EQ(w.written_rows.size(), 5u);
  // The label was given only a name. The default color is filled in for the stored row and for the
  // operation alike, so that both describe the same label.
  EXPECT_EQ(w.written_rows[0].fields, (FieldMap{{"color", Value("default")}, {"name", Value("Home")}}));
  EXPECT_EQ(entities(w.op_changes),
            (std::vector<std::string>{"label:create", "task_personal:create", "step:create", "today_entry:add"}));
  const OpChange& l = w.op_changes[0];
  EXPECT_EQ(l.fields, (FieldMap{{"color", Value("default")}, {"name", Value("Home")}}));
  EXPECT_TRUE(l.base.empty());
  EXPECT_EQ(w.op_changes[1].base, (BaseVersions{{"is_starred", 0}}));
  EXPECT_EQ(w.op_changes[2].base, (BaseVersions{{"deleted_at", 5}, {"title", 3}, {"~server_known", 1}}));
  // A link row made again over its tombstone (a tag copied onto a next
  // occurrence made again) names its versions too: without "deleted_at"
  // the server takes the add for one older than its own remove.
  const OpChange& e = w.op_changes[3];
  // The entry came without added_tz, so it takes the time-zone name passed to write_entity_row.
  EXPECT_EQ(*e.fields.find("added_tz"), Value("Europe/Paris"));
  EXPECT_EQ(e.base, (BaseVersions{{"task_id", 1}, {"~server_known", 1}}));
  Row tag = make(EntityKind::TaskLabel, "x1", {{"task_id", Value("t1")}, {"label_id", Value("b1")}});
  tag.fv = {{"task_id", {1, ""}}, {"label_id", {1, ""}}, {"deleted_at", {2, ""}}};
  const EntityWrite again = write_entity_row(std::vector<RowChange>{created(tag)}, "UTC");
  ASSERT_EQ(again.op_changes.size(), 1u);
  EXPECT_EQ(again.op_changes[0].kind, OpKind::Add);
  EXPECT_EQ(again.op_changes[0].base,
            (BaseVersions{{"deleted_at", 2}, {"label_id", 1}, {"task_id", 1}, {"~server_known", 1}}));
}

TEST(RowWriter, RemovalsAndTombstones) {
  Row tag = make(EntityKind::TaskLabel, "x1", {{"task_id", Value("t1")}, {"label_id", Value("b1")}});
  tag.fv = {{"deleted_at", {7, ""}}};
  Row entry = make(EntityKind::TodayEntry, "e1", {{"task_id", Value("t1")}, {"local_date", Value("2024-01-01")}});
  // This row, the inbox and the step that is already a tombstone are each removed below without
  // leaving a statement, a key or an operation. The same holds for the inbox turned into a
  // tombstone and for the change with neither half.
  Row home = make(EntityKind::Home, "h1", {{"kind", Value("list")}});
  Row inbox = make(EntityKind::List, "inbox", {{"kind", Value("inbox")}});
  Row gone = make(EntityKind::Step, "s0");
  gone.deleted_at = "2024-01-01T00:00:00.000Z";
  Row task = make(EntityKind::Task, "t1", {{"title", Value("Keep me")}});
  // The after image changes the title in the same step as the delete. This title must not be
  // stored, as the expected tombstone further down shows.
  Row task_after = task;
  task_after.fields.set("title", Value("changed with the delete"));
  task_after.deleted_at = "2024-02-02T00:00:00.000Z";
  task_after.extra = {{"~local_delete", Value("ev")}};
  Row inbox_after = inbox;
  inbox_after.deleted_at = "2024-02-02T00:00:00.000Z";

  const EntityWrite w = write_entity_row(
      std::vector<RowChange>{removed(tag), removed(entry), removed(home), removed(inbox), removed(gone),
                             changed(task, task_after), changed(inbox, inbox_after), RowChange{}},
      "UTC");
  EXPECT_EQ(w.removed_keys, (std::vector<std::string>{"task_label:x1", "today_entry:e1", "task:t1"}));
  // Eight changes give three statements: two deletes for the link rows and one upsert for the
  // task, which stays in its table as a tombstone.
  ASSERT_EQ(w.statements.size(), 3u);
  EXPECT_EQ(w.statements[0], delete_row_statement(EntityKind::TaskLabel, "x1"));
  EXPECT_EQ(w.statements[0].sql.view(), "DELETE FROM task_labels WHERE id = ?");
  EXPECT_TRUE(w.written_rows.empty());

  // The tombstone keeps the values from before the delete, with the new
  // extra and deletion time.
  Row stone = task;
  stone.extra = task_after.extra;
  stone.deleted_at = task_after.deleted_at;
  EXPECT_EQ(w.statements[2], encode_row_upsert(stone));

  EXPECT_EQ(entities(w.op_changes),
            (std::vector<std::string>{"today_entry:remove", "task_label:remove", "task:delete"}));
  // Link rows are removed by their natural key, so the operation carries task_id and label_id. The
  // task's removal goes by entity id alone and has neither fields nor base.
  EXPECT_EQ(w.op_changes[1].fields, (FieldMap{{"task_id", Value("t1")}, {"label_id", Value("b1")}}));
  EXPECT_EQ(w.op_changes[1].base, (BaseVersions{{"deleted_at", 7}, {"~server_known", 1}}));
  EXPECT_EQ(w.op_changes[0].fields, (FieldMap{{"task_id", Value("t1")}, {"local_date", Value("2024-01-01")}}));
  EXPECT_TRUE(w.op_changes[2].fields.empty());
  EXPECT_TRUE(w.op_changes[2].base.empty());
}

TEST(RowWriter, RevivalWritesTheRowWithoutAnOperation) {
  // The dead row has a note and the revived one does not mention it. The result must merge the
  // two: title "T2" from the new row, note "n" kept from the old.
  Row dead = make(EntityKind::Task, "t1", {{"title", Value("T")}, {"note", Value("n")}});
  dead.deleted_at = "2024-01-01T00:00:00.000Z";
  dead.extra = {{"~local_delete", Value("ev")}};
  dead.fv = {{"title", {3, ""}}};
  Row back = make(EntityKind::Task, "t1", {{"title", Value("T2")}});
  back.local = {{"anchor_day", Value(9)}};
  const EntityWrite w = write_entity_row(std::vector<RowChange>{changed(dead, back)}, "UTC");
  EXPECT_TRUE(w.op_changes.empty());
  ASSERT_EQ(w.written_rows.size(), 1u);
  const Row& r = w.written_rows[0];
  EXPECT_EQ(r.fields, (FieldMap{{"title", Value("T2")}, {"note", Value("n")}}));
  EXPECT_EQ(r.local, back.local);
  // The "~local_delete" marker has to go together with deleted_at, while the old versions stay:
  // title is still at 3 after the revival.
  EXPECT_TRUE(r.extra.empty());
  EXPECT_EQ(r.deleted_at, std::nullopt);
  EXPECT_EQ(r.fv, dead.fv);
}

TEST(RowWriter, ParentsFirstForWritesChildrenFirstForRemovals) {
  // The changes are mixed so that neither their own order nor a plain sort by id gives the
  // expected result. Within one kind the given order holds: s1 stays before s2.
  const EntityWrite w = write_entity_row(
      std::vector<RowChange>{
          removed(make(EntityKind::Task, "t0")),
          created(make(EntityKind::Attachment, "a1")),
          created(make(EntityKind::Task, "t1", {{"list_id", Value("l1")}})),
          removed(make(EntityKind::Step, "s0")),
          created(make(EntityKind::Step, "s1")),
          created(make(EntityKind::List, "l1", {{"kind", Value("user")}})),
          created(make(EntityKind::Link, "k1")),
          created(make(EntityKind::Step, "s2")),
          removed(make(EntityKind::List, "l0")),
          created(make(EntityKind::Group, "g1")),
      },
      "UTC");
  std::vector<std::string> order;
  for (const OpChange& o : w.op_changes) order.push_back(o.entity_id);
  EXPECT_EQ(order, (std::vector<std::string>{"g1", "l1", "t1", "s1", "s2", "k1", "a1", "s0", "t0", "l0"}));
  // Statements keep the order of the changes.
  EXPECT_EQ(w.statements[0], delete_row_statement(EntityKind::Task, "t0"));
}

TEST(RowWriter, JsonOptEq) {
  // The parse result is dereferenced unchecked, so pass only valid JSON.
  auto parse = [](std::string_view t) { return *json::parse_value(t); };
  const Value one(1), one_f(1.0), null, obj_a = parse(R"({"a":1,"b":[1,{"c":null}]})"),
                                       obj_b = parse(R"({"b":[1,{"c":null}],"a":1})"), obj_c = parse(R"({"a":1})");
  EXPECT_TRUE(json_opt_eq(nullptr, nullptr));
  EXPECT_TRUE(json_opt_eq(nullptr, &null));
  EXPECT_FALSE(json_opt_eq(&null, &one));
  EXPECT_FALSE(json_opt_eq(&one, &one_f));
  EXPECT_TRUE(json_opt_eq(&obj_a, &obj_b));
  EXPECT_FALSE(json_opt_eq(&obj_a, &obj_c));
  // Member order is ignored in objects, but element order counts in arrays.
  const Value arr1 = parse("[1,2]"), arr2 = parse("[2,1]");
  EXPECT_FALSE(json_opt_eq(&arr1, &arr2));
}

// The commit's shape: row statements and the log's statements in one
// transaction, so a failing statement leaves neither behind.
TEST(RowWriter, AFailedStatementUndoesRowsAndOperations) {
  Connection c = testing::current_memory_store();
  testing::FakeIds ids;
  const EntityWrite w = write_entity_row(
      std::vector<RowChange>{created(make(EntityKind::List, "l1", {{"title", Value("L")}, {"kind", Value("user")}})),
                             created(make(EntityKind::Task, "t1", {{"list_id", Value("l1")}}))},
      "UTC");
  std::vector<Op> ops;
  std::vector<Statement> all = w.statements;
  for (Statement& s : record_change_ops(ops, w.op_changes, ids, {})) all.push_back(std::move(s));
  // Every table's id is NOT NULL, so this insert fails. It stands last so that all the good
  // statements have already run and there is something to roll back.
  all.push_back({"INSERT INTO lists (id) VALUES (NULL)", {}});
  auto r = commit_statements(c, all);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_store_error(r.error()), "sqlite: NOT NULL constraint failed: lists.id");
  // SQLite reports autocommit as on only outside a transaction, so a nonzero value proves that the
  // rollback took place.
  EXPECT_TRUE(sqlite3_get_autocommit(c.raw()));  // no transaction left open
  EXPECT_TRUE(load_rows(c, EntityKind::List, WhereClause::none())->empty());
  EXPECT_TRUE(read_all_ops(c)->empty());

  // Without the bad insert the very same statements must pass. This also confirms the rollback,
  // since op_id is UNIQUE in oplog and a leftover entry would collide.
  all.pop_back();
  ASSERT_TRUE(commit_statements(c, all));
  EXPECT_EQ(load_rows(c, EntityKind::Task, WhereClause::none())->size(), 1u);
  auto logged = read_all_ops(c);
  ASSERT_EQ(logged->size(), 2u);
  EXPECT_EQ((*logged)[0].entity, "list");
  EXPECT_EQ((*logged)[1].entity, "task");
}

}  // namespace
}  // namespace bx::store
