/*
 * Supplies the SQL that builds a store's tables and indexes, as lists of statements for the caller
 * to run in order; nothing here touches a database. create_schema has to come before
 * sharing_schema, which alters and indexes tables the first one makes, while receipts_schema
 * stands on its own. The entity tables of both steps take their text from first_layout. Statements
 * that create are guarded by IF NOT EXISTS, but those that add a column are not, so sharing_schema
 * can run only once on a store.
 */
#include "store/schema.h"

#include <cstdlib>

namespace bx::store {

namespace {

// Each entity table as the statement that first made it, written out: the
// columns later steps add are not here but in their steps, which a new store
// climbs too. A text generated from today's catalogue would already hold
// the next step's column and make that step fail.
std::string_view first_layout(EntityKind k) {
  // Every table here has id, deleted_at, fv and extra, the last two defaulting to an empty JSON
  // object. NOT NULL beside PRIMARY KEY is needed because SQLite otherwise lets a text key be
  // NULL. A text key also leaves the rowid separate, so rows can be read in insertion order.
  // Because of IF NOT EXISTS, editing a text here changes nothing in a store that already has the
  // table.
  switch (k) {
    case EntityKind::Group:
      return "CREATE TABLE IF NOT EXISTS groups (id TEXT PRIMARY KEY NOT NULL, title TEXT, position TEXT, "
             "created_at INTEGER, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT "
             "'{}')";
    case EntityKind::List:
      return "CREATE TABLE IF NOT EXISTS lists (id TEXT PRIMARY KEY NOT NULL, title TEXT, kind TEXT, group_id "
             "TEXT, position TEXT, created_at INTEGER, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra "
             "TEXT NOT NULL DEFAULT '{}')";
    case EntityKind::Label:
      return "CREATE TABLE IF NOT EXISTS labels (id TEXT PRIMARY KEY NOT NULL, name TEXT, color TEXT, "
             "deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}')";
    // Does not have assignee_user_id, which sharing_schema adds. Putting it here as well would
    // make that ALTER TABLE fail on a new store with a duplicate column.
    case EntityKind::Task:
      return "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY NOT NULL, list_id TEXT, title TEXT, note "
             "TEXT, is_starred INTEGER, is_done INTEGER, completed_at TEXT, due_date TEXT, reminder_at TEXT, "
             "reminder_on INTEGER, recurrence_rrule TEXT, position TEXT, source_agent TEXT, source_project "
             "TEXT, created_at INTEGER, anchor_day INTEGER, next_id TEXT, deleted_at TEXT, fv TEXT NOT NULL "
             "DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}')";
    case EntityKind::Step:
      return "CREATE TABLE IF NOT EXISTS steps (id TEXT PRIMARY KEY NOT NULL, task_id TEXT, title TEXT, is_done "
             "INTEGER, position TEXT, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL "
             "DEFAULT '{}')";
    case EntityKind::TaskLabel:
      return "CREATE TABLE IF NOT EXISTS task_labels (id TEXT PRIMARY KEY NOT NULL, task_id TEXT, label_id "
             "TEXT, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}')";
    // Like task_labels, this table gets its access_epoch column from sharing_schema, whereas the
    // three personal tables below have it from the start.
    case EntityKind::TodayEntry:
      return "CREATE TABLE IF NOT EXISTS today_entries (id TEXT PRIMARY KEY NOT NULL, task_id TEXT, local_date "
             "TEXT, position TEXT, added_tz TEXT, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT "
             "NOT NULL DEFAULT '{}')";
    case EntityKind::Link:
      return "CREATE TABLE IF NOT EXISTS links (id TEXT PRIMARY KEY NOT NULL, task_id TEXT, url TEXT, title "
             "TEXT, position TEXT, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT "
             "'{}')";
    // The type column is called mime in this layout. Readers that look for content_type by name
    // find no such column and give null.
    case EntityKind::Attachment:
      return "CREATE TABLE IF NOT EXISTS attachments (id TEXT PRIMARY KEY NOT NULL, task_id TEXT, name TEXT, "
             "mime TEXT, size INTEGER, position TEXT, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra "
             "TEXT NOT NULL DEFAULT '{}')";
    case EntityKind::Home:
      return "CREATE TABLE IF NOT EXISTS home_order (id TEXT PRIMARY KEY NOT NULL, kind TEXT, position TEXT, "
             "deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}')";
    case EntityKind::TaskPersonal:
      return "CREATE TABLE IF NOT EXISTS task_personal (id TEXT PRIMARY KEY NOT NULL, task_id TEXT, "
             "access_epoch TEXT, is_starred INTEGER, reminder_at TEXT, reminder_tz TEXT, reminder_on INTEGER, "
             "deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}')";
    case EntityKind::ListPersonal:
      return "CREATE TABLE IF NOT EXISTS list_personal (id TEXT PRIMARY KEY NOT NULL, list_id TEXT, "
             "access_epoch TEXT, group_id TEXT, position TEXT, sort_by TEXT, sort_dir TEXT, deleted_at TEXT, fv "
             "TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}')";
    case EntityKind::ListNotificationPref:
      return "CREATE TABLE IF NOT EXISTS list_notification_prefs (id TEXT PRIMARY KEY NOT NULL, list_id TEXT, "
             "access_epoch TEXT, mode TEXT, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT "
             "NULL DEFAULT '{}')";
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators will point out
  // a new kind. Only a value outside the enumeration gets here.
  std::abort();  // not one of the thirteen kinds (a bad cast)
}

// The view points at a string literal, which lives as long as the program, so the statement can
// refer to the text without copying it.
Statement first_layout_statement(EntityKind k) { return {SqlText::persistent(first_layout(k)), {}}; }

}  // namespace

// Gives the first layout, not the current one: the columns that sharing_schema adds are missing
// from it.
std::string entity_table_ddl(EntityKind k) { return std::string(first_layout(k)); }

std::vector<Statement> create_schema() {
  std::vector<Statement> out;
  // Ten entity tables, seven others and seven indexes make 24. Adjust the number when adding a
  // statement; a wrong one costs only a reallocation.
  out.reserve(24);
  // The three personal tables come with storage 8 (sharing_schema).
  for (EntityKind k : {EntityKind::Group, EntityKind::List, EntityKind::Label, EntityKind::Task, EntityKind::Step,
                       EntityKind::TaskLabel, EntityKind::TodayEntry, EntityKind::Link, EntityKind::Attachment,
                       EntityKind::Home})
    out.push_back(first_layout_statement(k));
  // Has the same id, deleted_at, fv and extra columns as the entity tables but is not one of the
  // kinds in first_layout, so its text stands here.
  out.push_back({"CREATE TABLE IF NOT EXISTS settings (id TEXT PRIMARY KEY NOT NULL, value TEXT NOT "
                 "NULL, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT "
                 "'{}')",
                 {}});
  out.push_back({"CREATE TABLE IF NOT EXISTS device (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
                 {}});
  // AUTOINCREMENT keeps seq from being reused even after the newest entries are deleted, so a
  // later operation always has a higher number. op_id is UNIQUE, so the same operation cannot be
  // logged twice.
  out.push_back({"CREATE TABLE IF NOT EXISTS oplog (seq INTEGER PRIMARY KEY AUTOINCREMENT, op_id TEXT "
                 "NOT NULL UNIQUE, entity TEXT NOT NULL, entity_id TEXT NOT NULL, kind TEXT NOT NULL, "
                 "fields TEXT NOT NULL DEFAULT '{}', base TEXT NOT NULL DEFAULT '{}', hlc TEXT NOT "
                 "NULL, state TEXT NOT NULL DEFAULT 'pending', tries INTEGER NOT NULL DEFAULT 0, "
                 "error TEXT, created_at INTEGER NOT NULL)",
                 {}});
  out.push_back({"CREATE TABLE IF NOT EXISTS sync_streams (stream_id TEXT PRIMARY KEY NOT NULL, cursor "
                 "INTEGER, acked INTEGER, issued_at INTEGER)",
                 {}});
  // The primary key together with CHECK (id = 1) limits this table to a single row.
  // storage_version and db_uuid are NOT NULL without a default, so the insert that makes the row
  // has to supply both.
  out.push_back({"CREATE TABLE IF NOT EXISTS sync_meta (id INTEGER PRIMARY KEY CHECK (id = 1), "
                 "storage_version INTEGER NOT NULL, db_uuid TEXT NOT NULL, account_state TEXT NOT "
                 "NULL DEFAULT 'anonymous', user TEXT, platform TEXT NOT NULL DEFAULT 'unknown', "
                 "provider TEXT NOT NULL DEFAULT '', account TEXT, access_expires_at INTEGER, "
                 "replica_id TEXT, ack_upload_id TEXT, upload TEXT, snapshot TEXT, rejected INTEGER "
                 "NOT NULL DEFAULT 0, resync INTEGER NOT NULL DEFAULT 0, parked TEXT NOT NULL "
                 "DEFAULT '[]', import TEXT, hlc_last TEXT NOT NULL DEFAULT '', server_skew_ms "
                 "INTEGER NOT NULL DEFAULT 0, last_sync_at INTEGER, last_error TEXT, local_rev "
                 "INTEGER NOT NULL DEFAULT 0, write_rev INTEGER NOT NULL DEFAULT 0)",
                 {}});
  // Nothing makes the pair of entity_type and entity_id unique, so one entity may be staged more
  // than once; seq tells the order in which the entries arrived.
  out.push_back({"CREATE TABLE IF NOT EXISTS snapshot_stage (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, fields TEXT NOT NULL, "
                 "field_versions TEXT NOT NULL)",
                 {}});
  out.push_back({"CREATE TABLE IF NOT EXISTS note_conflicts (id TEXT PRIMARY KEY NOT NULL, entity TEXT "
                 "NOT NULL, entity_id TEXT NOT NULL, field TEXT NOT NULL, loser TEXT NOT NULL, winner "
                 "TEXT, created_at TEXT, resolved INTEGER NOT NULL DEFAULT 0)",
                 {}});
  // The indexes come after all the tables, because SQLite refuses an index on a table that does
  // not exist yet.
  out.push_back({"CREATE INDEX IF NOT EXISTS tasks_list ON tasks (list_id)", {}});
  out.push_back({"CREATE INDEX IF NOT EXISTS steps_task ON steps (task_id)", {}});
  out.push_back({"CREATE INDEX IF NOT EXISTS task_labels_task ON task_labels (task_id)", {}});
  out.push_back({"CREATE INDEX IF NOT EXISTS today_day ON today_entries (local_date)", {}});
  out.push_back({"CREATE INDEX IF NOT EXISTS links_task ON links (task_id)", {}});
  // Serves lookups of one row's operations, and also those by entity alone, which is the leading
  // column.
  out.push_back({"CREATE INDEX IF NOT EXISTS oplog_row ON oplog (entity, entity_id)", {}});
  out.push_back({"CREATE INDEX IF NOT EXISTS oplog_state ON oplog (state)", {}});
  return out;
}

std::vector<Statement> receipts_schema() {
  std::vector<Statement> out;
  // The primary key allows one result per request_id; a plain second insert with the same id
  // fails.
  out.push_back({"CREATE TABLE IF NOT EXISTS request_receipts (request_id TEXT PRIMARY KEY NOT NULL, "
                 "result TEXT NOT NULL, expires_at INTEGER NOT NULL)",
                 {}});
  // Lets expired receipts be found by a range on expires_at without scanning the table.
  out.push_back(
      {"CREATE INDEX IF NOT EXISTS request_receipts_expiry ON request_receipts (expires_at)", {}});
  return out;
}

std::vector<Statement> sharing_schema() {
  std::vector<Statement> out;
  // Nine added columns, four tables and three indexes.
  out.reserve(16);
  // ADD COLUMN has no IF NOT EXISTS form in SQLite, so a second run stops here with a duplicate
  // column error. Existing rows read NULL in the new column.
  out.push_back({"ALTER TABLE tasks ADD COLUMN assignee_user_id TEXT", {}});
  out.push_back({"ALTER TABLE today_entries ADD COLUMN access_epoch TEXT", {}});
  out.push_back({"ALTER TABLE task_labels ADD COLUMN access_epoch TEXT", {}});
  out.push_back({"ALTER TABLE oplog ADD COLUMN access_epoch TEXT", {}});
  out.push_back({"ALTER TABLE sync_streams ADD COLUMN access_epoch TEXT", {}});
  out.push_back({"ALTER TABLE sync_streams ADD COLUMN format_epoch TEXT", {}});
  out.push_back({"ALTER TABLE sync_streams ADD COLUMN role TEXT", {}});
  // SQLite accepts a NOT NULL column on an existing table only with a default that is not NULL.
  // Streams already stored read as 0.
  out.push_back({"ALTER TABLE sync_streams ADD COLUMN shared INTEGER NOT NULL DEFAULT 0", {}});
  out.push_back({"ALTER TABLE sync_streams ADD COLUMN last_synced_at INTEGER", {}});
  out.push_back(first_layout_statement(EntityKind::TaskPersonal));
  out.push_back(first_layout_statement(EntityKind::ListPersonal));
  out.push_back(first_layout_statement(EntityKind::ListNotificationPref));
  // The key is the pair, so a user can be in several lists but only once in each.
  out.push_back({"CREATE TABLE IF NOT EXISTS list_members_cache (list_id TEXT NOT NULL, user_id TEXT "
                 "NOT NULL, display_name TEXT NOT NULL, role TEXT NOT NULL, joined_at TEXT NOT NULL, "
                 "access_epoch TEXT, PRIMARY KEY (list_id, user_id))",
                 {}});
  // Must stay after the statement that adds assignee_user_id, since an index cannot name a column
  // that is not there yet.
  out.push_back({"CREATE INDEX IF NOT EXISTS tasks_list_assignee ON tasks (list_id, assignee_user_id)", {}});
  out.push_back({"CREATE INDEX IF NOT EXISTS task_personal_task ON task_personal (task_id)", {}});
  out.push_back({"CREATE INDEX IF NOT EXISTS list_members_cache_list ON list_members_cache (list_id)", {}});
  return out;
}

}  // namespace bx::store
