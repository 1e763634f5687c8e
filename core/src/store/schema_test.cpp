#include "store/schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/migrations.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

using Columns = std::vector<std::string>;

// The storage-9 layout, written out by hand: every column in its physical
// order (columns added by the ladder after those of the CREATE text) as
// "name TYPE", then NOT NULL, DEFAULT and its place in the primary key.
const std::string kId = "id TEXT NOT NULL PK1";
// Nullable and without a default, so its text ends after the type. With the two constants below it
// closes the storage-5 part of an entity table; what follows kExtra in kLayout was appended by a
// later step.
const std::string kDel = "deleted_at TEXT";
const std::string kFv = "fv TEXT NOT NULL DEFAULT '{}'";
const std::string kExtra = "extra TEXT NOT NULL DEFAULT '{}'";

// Keyed by table name. The strings must match the output of table_info character for character,
// including spaces: sqlite_sequence declares no column types, so its entries are a name and a
// trailing space. An INTEGER PRIMARY KEY such as seq has no NOT NULL here because SQLite reports
// that flag only when it is declared.
const std::map<std::string, Columns> kLayout = {
    {"groups", {kId, "title TEXT", "position TEXT", "created_at INTEGER", kDel, kFv, kExtra}},
    {"lists", {kId, "title TEXT", "kind TEXT", "group_id TEXT", "position TEXT", "created_at INTEGER", kDel, kFv, kExtra}},
    {"labels", {kId, "name TEXT", "color TEXT", kDel, kFv, kExtra}},
    {"tasks",
     {kId, "list_id TEXT", "title TEXT", "note TEXT", "is_starred INTEGER", "is_done INTEGER", "completed_at TEXT",
      "due_date TEXT", "reminder_at TEXT", "reminder_on INTEGER", "recurrence_rrule TEXT", "position TEXT",
      "source_agent TEXT", "source_project TEXT", "created_at INTEGER", "anchor_day INTEGER", "next_id TEXT", kDel,
      kFv, kExtra, "assignee_user_id TEXT", "ask_state TEXT", "ask_options TEXT", "ask_answer TEXT",
      "ask_answered_at TEXT", "ask_expires_at TEXT"}},
    {"steps", {kId, "task_id TEXT", "title TEXT", "is_done INTEGER", "position TEXT", kDel, kFv, kExtra}},
    {"task_labels", {kId, "task_id TEXT", "label_id TEXT", kDel, kFv, kExtra, "access_epoch TEXT"}},
    {"today_entries",
     {kId, "task_id TEXT", "local_date TEXT", "position TEXT", "added_tz TEXT", kDel, kFv, kExtra, "access_epoch TEXT"}},
    {"links", {kId, "task_id TEXT", "url TEXT", "title TEXT", "position TEXT", kDel, kFv, kExtra}},
    {"attachments",
     {kId, "task_id TEXT", "name TEXT", "mime TEXT", "size INTEGER", "position TEXT", kDel, kFv, kExtra,
      "content_type TEXT", "sha256 TEXT", "created_at TEXT", "state TEXT"}},
    {"home_order", {kId, "kind TEXT", "position TEXT", kDel, kFv, kExtra}},
    {"task_personal",
     {kId, "task_id TEXT", "access_epoch TEXT", "is_starred INTEGER", "reminder_at TEXT", "reminder_tz TEXT",
      "reminder_on INTEGER", kDel, kFv, kExtra}},
    {"list_personal",
     {kId, "list_id TEXT", "access_epoch TEXT", "group_id TEXT", "position TEXT", "sort_by TEXT", "sort_dir TEXT",
      kDel, kFv, kExtra}},
    {"list_notification_prefs", {kId, "list_id TEXT", "access_epoch TEXT", "mode TEXT", kDel, kFv, kExtra}},
    {"settings", {kId, "value TEXT NOT NULL", kDel, kFv, kExtra}},
    {"device", {"key TEXT NOT NULL PK1", "value TEXT NOT NULL"}},
    {"oplog",
     {"seq INTEGER PK1", "op_id TEXT NOT NULL", "entity TEXT NOT NULL", "entity_id TEXT NOT NULL",
      "kind TEXT NOT NULL", "fields TEXT NOT NULL DEFAULT '{}'", "base TEXT NOT NULL DEFAULT '{}'",
      "hlc TEXT NOT NULL", "state TEXT NOT NULL DEFAULT 'pending'", "tries INTEGER NOT NULL DEFAULT 0",
      "error TEXT", "created_at INTEGER NOT NULL", "delete_event TEXT", "hold_until INTEGER", "access_epoch TEXT"}},
    {"sync_streams",
     {"stream_id TEXT NOT NULL PK1", "cursor INTEGER", "acked INTEGER", "issued_at INTEGER", "access_epoch TEXT",
      "format_epoch TEXT", "role TEXT", "shared INTEGER NOT NULL DEFAULT 0", "last_synced_at INTEGER"}},
    {"sync_meta",
     {"id INTEGER PK1", "storage_version INTEGER NOT NULL", "db_uuid TEXT NOT NULL",
      "account_state TEXT NOT NULL DEFAULT 'anonymous'", "user TEXT", "platform TEXT NOT NULL DEFAULT 'unknown'",
      "provider TEXT NOT NULL DEFAULT ''", "account TEXT", "access_expires_at INTEGER", "replica_id TEXT",
      "ack_upload_id TEXT", "upload TEXT", "snapshot TEXT", "rejected INTEGER NOT NULL DEFAULT 0",
      "resync INTEGER NOT NULL DEFAULT 0", "parked TEXT NOT NULL DEFAULT '[]'", "import TEXT",
      "hlc_last TEXT NOT NULL DEFAULT ''", "server_skew_ms INTEGER NOT NULL DEFAULT 0", "last_sync_at INTEGER",
      "last_error TEXT", "local_rev INTEGER NOT NULL DEFAULT 0", "write_rev INTEGER NOT NULL DEFAULT 0"}},
    {"snapshot_stage",
     {"seq INTEGER PK1", "entity_type TEXT NOT NULL", "entity_id TEXT NOT NULL", "fields TEXT NOT NULL",
      "field_versions TEXT NOT NULL"}},
    {"note_conflicts",
     {kId, "entity TEXT NOT NULL", "entity_id TEXT NOT NULL", "field TEXT NOT NULL", "loser TEXT NOT NULL",
      "winner TEXT", "created_at TEXT", "resolved INTEGER NOT NULL DEFAULT 0"}},
    {"request_receipts", {"request_id TEXT NOT NULL PK1", "result TEXT NOT NULL", "expires_at INTEGER NOT NULL"}},
    {"list_members_cache",
     {"list_id TEXT NOT NULL PK1", "user_id TEXT NOT NULL PK2", "display_name TEXT NOT NULL", "role TEXT NOT NULL",
      "joined_at TEXT NOT NULL", "access_epoch TEXT"}},
    {"sqlite_sequence", {"name ", "seq "}},  // made by SQLite for AUTOINCREMENT
};

// Every index of storage 9 as SQLite keeps its text.
const std::map<std::string, std::string> kIndexes = {
    {"tasks_list", "CREATE INDEX tasks_list ON tasks (list_id)"},
    {"steps_task", "CREATE INDEX steps_task ON steps (task_id)"},
    {"task_labels_task", "CREATE INDEX task_labels_task ON task_labels (task_id)"},
    {"today_day", "CREATE INDEX today_day ON today_entries (local_date)"},
    {"links_task", "CREATE INDEX links_task ON links (task_id)"},
    {"oplog_row", "CREATE INDEX oplog_row ON oplog (entity, entity_id)"},
    {"oplog_state", "CREATE INDEX oplog_state ON oplog (state)"},
    {"request_receipts_expiry", "CREATE INDEX request_receipts_expiry ON request_receipts (expires_at)"},
    {"attachments_task", "CREATE INDEX attachments_task ON attachments (task_id)"},
    {"attachments_local",
     "CREATE INDEX attachments_local ON attachments (id) WHERE state = 'local' AND deleted_at IS NULL"},
    {"oplog_delete_event", "CREATE INDEX oplog_delete_event ON oplog (delete_event) WHERE delete_event IS NOT NULL"},
    {"tasks_list_assignee", "CREATE INDEX tasks_list_assignee ON tasks (list_id, assignee_user_id)"},
    {"task_personal_task", "CREATE INDEX task_personal_task ON task_personal (task_id)"},
    {"list_members_cache_list", "CREATE INDEX list_members_cache_list ON list_members_cache (list_id)"},
};

// Gives (name, sql) pairs for one type of schema object, in name order. A query that fails is
// reported as a test failure and yields an empty list, so the caller's comparison still runs.
std::vector<std::pair<std::string, std::string>> read_master(Connection& c, const char* type) {
  std::vector<std::pair<std::string, std::string>> out;
  SqlValue t = SqlValue::text(type);
  auto q = c.query("SELECT name, sql FROM sqlite_master WHERE type = ? ORDER BY name", {&t, 1});
  EXPECT_TRUE(q.ok());
  while (q && *q->next()) out.emplace_back(q->row().column_bytes(0), q->row().column_bytes(1));
  return out;
}

Columns table_info(Connection& c, const std::string& table) {
  Columns out;
  // The table name comes from sqlite_master, never from outside the test.
  auto q = c.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                   std::vector<SqlValue>{SqlValue::text(table)});
  EXPECT_TRUE(q.ok());
  while (q && *q->next()) {
    const ResultRow r = q->row();
    // The space is added even when the type is empty, which is where the trailing space of "name "
    // and "seq " comes from.
    std::string s = std::string(r.column_bytes(0)) + " " + std::string(r.column_bytes(1));
    if (r.column_int64(2)) s += " NOT NULL";
    // SQLite gives the default as SQL source text, so a text default keeps its quotes: '' for an
    // empty string, while a column with no default reads as Null and adds nothing.
    if (r.column_type(3) != SqlValue::Type::Null) s += " DEFAULT " + std::string(r.column_bytes(3));
    // The pk value is the 1-based place in the primary key and 0 for other columns. In
    // list_members_cache, list_id gives PK1 and user_id gives PK2, so a swapped key order is
    // noticed.
    if (r.column_int64(4)) s += " PK" + std::to_string(r.column_int64(4));
    out.push_back(std::move(s));
  }
  return out;
}

// Looks at a store at the newest version from the outside: tables, indexes, views, triggers and
// the first sync_meta row.
TEST(Schema, NewStoreHasTheStorage9LayoutAndNothingElse) {
  Connection c = testing::current_memory_store();
  std::map<std::string, Columns> tables;
  for (const auto& [name, sql] : read_master(c, "table")) tables[name] = table_info(c, name);
  // Whole maps are compared, so an unexpected table or column fails just as a missing one does,
  // and so does a changed column order.
  EXPECT_EQ(tables, kLayout);

  std::map<std::string, std::string> indexes;
  // SQLite makes indexes with this prefix by itself for keys such as TEXT PRIMARY KEY. They have
  // no CREATE text of their own and are left out of kIndexes.
  for (const auto& [name, sql] : read_master(c, "index"))
    if (name.rfind("sqlite_autoindex_", 0) != 0) indexes[name] = sql;
  EXPECT_EQ(indexes, kIndexes);
  EXPECT_TRUE(read_master(c, "view").empty());
  EXPECT_TRUE(read_master(c, "trigger").empty());

  // The values a new row starts with: account_state, parked and hlc_last come from the column
  // defaults listed in kLayout.
  auto q = c.query("SELECT storage_version, db_uuid, account_state, parked, hlc_last FROM sync_meta");
  ASSERT_TRUE(q && *q->next());
  EXPECT_EQ(q->row().column_int64(0), kStorageVersion);
  EXPECT_EQ(q->row().column_bytes(1), "00000000-0000-7000-8000-000000000000");
  EXPECT_EQ(q->row().column_bytes(2), "anonymous");
  EXPECT_EQ(q->row().column_bytes(3), "[]");
  EXPECT_EQ(q->row().column_bytes(4), "");
}

// Guards the size of each step and samples a few exact texts. A change in a count means that a
// step was altered or a new one was added.
TEST(Schema, StatementCountsAndTexts) {
  EXPECT_EQ(create_schema().size(), 24u);
  EXPECT_EQ(receipts_schema().size(), 2u);
  EXPECT_EQ(sharing_schema().size(), 16u);
  // The argument is the version a store is at, and the result holds all the steps from there up.
  // The differences give the step sizes: 37 - 35 = 2 is receipts_schema, 35 - 22 = 13 is the step
  // to 7, and 22 - 6 = 16 is sharing_schema. The version is written once at the end, so the last 6
  // are five statements and that update.
  EXPECT_EQ(migration_statements(5).size(), 37u);
  EXPECT_EQ(migration_statements(6).size(), 35u);
  EXPECT_EQ(migration_statements(7).size(), 22u);
  EXPECT_EQ(migration_statements(8).size(), 6u);
  // A store at the newest version, or beyond it, gets no statements at all, not even the version
  // update.
  EXPECT_TRUE(migration_statements(kStorageVersion).empty());
  EXPECT_TRUE(migration_statements(kStorageVersion + 3).empty());
  // The layout texts stand alone: they bind nothing, so their text is the whole of what they do.
  for (const Statement& s : create_schema()) EXPECT_TRUE(s.params.empty());

  EXPECT_EQ(entity_table_ddl(EntityKind::Group),
            "CREATE TABLE IF NOT EXISTS groups (id TEXT PRIMARY KEY NOT NULL, title TEXT, position TEXT, "
            "created_at INTEGER, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}')");
  // A fragment is enough here, since the text compared in full above already covers the common
  // columns. It shows that Home has its kind and position columns directly after the id.
  EXPECT_NE(entity_table_ddl(EntityKind::Home).find("(id TEXT PRIMARY KEY NOT NULL, kind TEXT, position TEXT, "),
            std::string::npos);
  EXPECT_NE(entity_table_ddl(EntityKind::TaskPersonal)
                .find("task_id TEXT, access_epoch TEXT, is_starred INTEGER, reminder_at TEXT, reminder_tz TEXT, "
                      "reminder_on INTEGER, deleted_at"),
            std::string::npos);

  // The version update has to be the last statement of the ladder, and it binds the newest
  // version, so a store climbs all its steps with one version write.
  const auto v8 = migration_statements(8);
  EXPECT_EQ(v8.back().sql.view(), "UPDATE sync_meta SET storage_version = ? WHERE id = 1");
  EXPECT_EQ(v8.back().params, std::vector<SqlValue>{SqlValue::integer(kStorageVersion)});
  EXPECT_EQ(migration_statements(6)[11].sql.view(),
            "UPDATE oplog SET kind = 'create', error = NULL, base = '{\"~server_known\":1}'\n"
            "         WHERE kind = 'restore' AND error = 'revive' AND state != 'dead' AND entity IN ('task', "
            "'step', 'link')\n"
            "         AND entity_id GLOB '\?\?\?\?\?\?\?\?-\?\?\?\?-5\?\?\?-[89ab]\?\?\?-\?\?\?\?\?\?\?\?\?\?\?\?'");
}

// Runs the storage-5 texts over a store that is already at the newest version. IF NOT EXISTS must
// skip the existing tables, keeping both the columns added later and the rows.
TEST(Schema, CreatingTwiceChangesNothing) {
  Connection c = testing::current_memory_store();
  // A row that would vanish if a table were dropped and made again.
  ASSERT_TRUE(run_in_transaction(c, {{"INSERT INTO labels (id, name) VALUES ('l', 'x')", {}}}));
  ASSERT_TRUE(run_in_transaction(c, create_schema()));
  std::map<std::string, Columns> tables;
  for (const auto& [name, sql] : read_master(c, "table")) tables[name] = table_info(c, name);
  EXPECT_EQ(tables, kLayout);
  auto q = c.query("SELECT count(*) FROM labels");
  ASSERT_TRUE(q && *q->next());
  EXPECT_EQ(q->row().column_int64(0), 1);
  // The row of an existing store is left alone.
  ASSERT_TRUE(run_in_transaction(c, {create_sync_meta(5, "other")}));
  auto m = c.query("SELECT storage_version, db_uuid FROM sync_meta");
  ASSERT_TRUE(m && *m->next());
  // The ignored insert carried version 5; the newest version here shows that the row with id 1 was
  // kept.
  EXPECT_EQ(m->row().column_int64(0), kStorageVersion);
}

// Restore operations marked 'revive' become creates when they meet every condition of the rewrite,
// and the other marked ones are gone after the ladder. An ordinary operation passes through
// unchanged.
TEST(Schema, LadderRewritesOldRestoreOperations) {
  // A store at storage 6 with restore operations, built from the storage-5
  // texts and the step to 6.
  auto c = open_memory_store();
  ASSERT_TRUE(c);
  // The version row is written as 6 by hand, because create_schema makes only the tables and
  // indexes and leaves sync_meta empty.
  std::vector<Statement> v6 = create_schema();
  v6.push_back(create_sync_meta(6, "u"));
  for (Statement& s : receipts_schema()) v6.push_back(std::move(s));
  v6.push_back({"UPDATE sync_meta SET account_state = 'synced'", {}});
  // o1 and o5 meet every condition; o5 shows that a fourth group starting with a, and the state
  // inflight, are accepted. The other three each miss one: the third group of o2 starts with 7, o3
  // is dead, and o4 is a list, which is not among task, step and link.
  const char* ops[][5] = {
      // op_id, entity, entity_id, error, state
      {"o1", "task", "2ed6657d-e927-568b-95e1-2665a8aea6a2", "revive", "pending"},
      {"o2", "task", "0190b6f2-1c3d-7a4e-8f00-123456789abc", "revive", "pending"},
      {"o3", "step", "2ed6657d-e927-568b-95e1-2665a8aea6a2", "revive", "dead"},
      {"o4", "list", "2ed6657d-e927-568b-95e1-2665a8aea6a2", "revive", "pending"},
      {"o5", "link", "2ed6657d-e927-568b-a5e1-2665a8aea6a2", "revive", "inflight"},
  };
  // The kind is 'restore' for all five, and base is left to its default '{}', so a base with
  // "~server_known" can come only from the ladder.
  for (auto& o : ops)
    v6.push_back({"INSERT INTO oplog (op_id, entity, entity_id, kind, hlc, error, state, created_at) VALUES "
                  "(?, ?, ?, 'restore', '', ?, ?, 0)",
                  {SqlValue::text(o[0]), SqlValue::text(o[1]), SqlValue::text(o[2]), SqlValue::text(o[3]),
                   SqlValue::text(o[4])}});
  // The control row: its kind is 'set' and it has no error, so neither the rewrite nor the removal
  // may touch it.
  v6.push_back({"INSERT INTO oplog (op_id, entity, entity_id, kind, hlc, created_at) VALUES ('o6', 'task', "
                "'x', 'set', '', 0)",
                {}});
  // The storage-6 store is committed first, then climbs in a transaction of its own, as an
  // existing store would.
  ASSERT_TRUE(run_in_transaction(*c, std::move(v6)));
  ASSERT_TRUE(run_in_transaction(*c, migration_statements(6)));

  auto q = c->query("SELECT op_id, kind, error, base FROM oplog ORDER BY op_id");
  ASSERT_TRUE(q);
  std::vector<std::string> rows;
  while (*q->next()) {
    const ResultRow r = q->row();
    rows.push_back(std::string(r.column_bytes(0)) + " " + std::string(r.column_bytes(1)) + " " +
                   (r.column_type(2) == SqlValue::Type::Null ? "null" : std::string(r.column_bytes(2))) + " " +
                   std::string(r.column_bytes(3)));
  }
  // o2, o3 and o4 are absent. The two rewritten rows have lost their error and gained the new
  // base, while o6 keeps its kind, its null error and the default base.
  EXPECT_EQ(rows, (std::vector<std::string>{"o1 create null {\"~server_known\":1}",
                                            "o5 create null {\"~server_known\":1}", "o6 set null {}"}));
  auto m = c->query("SELECT storage_version, resync FROM sync_meta");
  ASSERT_TRUE(m && *m->next());
  EXPECT_EQ(m->row().column_int64(0), kStorageVersion);
  // The column defaults to 0 and the setup never sets it, so the 1 was written by the ladder.
  EXPECT_EQ(m->row().column_int64(1), 1);
}

// The statements of a fixture file under the test data folder (comment
// lines dropped), each without its ";".
std::vector<std::string> fixture_statements(const std::string& name) {
  // BX_TESTDATA overrides the data folder. Without it the path is relative, so the test must then
  // run from the directory that contains core.
  const char* root = std::getenv("BX_TESTDATA");
  std::ifstream in(std::string(root ? root : "core/tests/data") + "/store/" + name);
  // A file that cannot be opened is reported by name and gives an empty list.
  EXPECT_TRUE(in) << name;
  std::vector<std::string> out;
  std::string line, statement;
  while (std::getline(in, line)) {
    // Only a line that starts with the two dashes is dropped; an indented or trailing comment
    // stays part of the statement.
    if (line.rfind("--", 0) == 0) continue;
    // Line breaks inside a statement are kept, because the texts are compared exactly. The lines
    // "CREATE TABLE a (" and "x);" give "CREATE TABLE a (\nx)". A blank line between statements
    // adds nothing.
    statement += statement.empty() ? line : "\n" + line;
    // A statement ends where ";" is the last character of a line, so a ";" in mid-line does not
    // split it. Text left at the end of the file without one is not returned.
    if (!statement.empty() && statement.back() == ';') {
      statement.pop_back();
      out.push_back(std::move(statement));
      // A moved-from string has an unspecified value, so it is emptied before the next statement
      // is collected.
      statement.clear();
    }
  }
  return out;
}

// Copies out the SQL and leaves the parameters behind. The copies matter because view() points
// into statements that are often temporaries of the calling expression.
std::vector<std::string> texts(const std::vector<Statement>& statements) {
  std::vector<std::string> out;
  for (const Statement& s : statements) out.emplace_back(s.sql.view());
  return out;
}

TEST(Schema, OldLayoutsAreTheTextsOfTheStoredFixtures) {
  // The texts that made every older store, so a column added to the
  // catalogue cannot slip into them.
  EXPECT_EQ(texts(create_schema()), fixture_statements("schema_v5.sql"));
  EXPECT_EQ(texts(receipts_schema()), fixture_statements("step_v6.sql"));
  EXPECT_EQ(texts(sharing_schema()), fixture_statements("step_v8.sql"));
  // The step to 7 also rewrites rows; its layout statements are the fixture's.
  std::vector<std::string> to7 = texts(migration_statements(6));
  // The ladder from 6 ends with the whole ladder from 7, so cutting that many from the tail, 35 -
  // 22, leaves the 13 statements of the step to 7.
  to7.resize(to7.size() - migration_statements(7).size());
  // What remains after dropping the row rewrites are the statements that start with ALTER or
  // CREATE, in their order.
  std::erase_if(to7, [](const std::string& t) { return t.rfind("ALTER ", 0) != 0 && t.rfind("CREATE ", 0) != 0; });
  EXPECT_EQ(to7, fixture_statements("step_v7.sql"));
}

// Checks one direction, from catalogue to table, by column name alone; types and order are the
// matter of kLayout.
TEST(Schema, EveryCatalogueColumnIsInItsTable) {
  // A column added to the catalogue without its step on the ladder shows
  // here by name (a table may keep columns no longer read, as attachments
  // keep mime).
  Connection c = testing::current_memory_store();
  for (EntityKind k : kEntityKinds) {
    std::set<std::string> have;
    // Cuts each description at its first space, so "title TEXT" becomes "title".
    for (const std::string& col : table_info(c, std::string(entity_table(k))))
      have.insert(col.substr(0, col.find(' ')));
    for (const Column& col : entity_columns(k))
      EXPECT_TRUE(have.contains(std::string(col.name))) << entity_table(k) << "." << col.name;
    // These four are the columns every entity table carries, and they are checked by literal name,
    // apart from what the catalogue lists.
    for (const char* col : {"id", "deleted_at", "fv", "extra"}) EXPECT_TRUE(have.contains(col)) << col;
  }
}

}  // namespace
}  // namespace bx::store
