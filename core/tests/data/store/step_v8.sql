-- From storage 7 to 8: shared lists.
ALTER TABLE tasks ADD COLUMN assignee_user_id TEXT;
ALTER TABLE today_entries ADD COLUMN access_epoch TEXT;
ALTER TABLE task_labels ADD COLUMN access_epoch TEXT;
ALTER TABLE oplog ADD COLUMN access_epoch TEXT;
ALTER TABLE sync_streams ADD COLUMN access_epoch TEXT;
ALTER TABLE sync_streams ADD COLUMN format_epoch TEXT;
ALTER TABLE sync_streams ADD COLUMN role TEXT;
ALTER TABLE sync_streams ADD COLUMN shared INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sync_streams ADD COLUMN last_synced_at INTEGER;
CREATE TABLE IF NOT EXISTS task_personal (id TEXT PRIMARY KEY NOT NULL, task_id TEXT, access_epoch TEXT, is_starred INTEGER, reminder_at TEXT, reminder_tz TEXT, reminder_on INTEGER, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}');
CREATE TABLE IF NOT EXISTS list_personal (id TEXT PRIMARY KEY NOT NULL, list_id TEXT, access_epoch TEXT, group_id TEXT, position TEXT, sort_by TEXT, sort_dir TEXT, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}');
CREATE TABLE IF NOT EXISTS list_notification_prefs (id TEXT PRIMARY KEY NOT NULL, list_id TEXT, access_epoch TEXT, mode TEXT, deleted_at TEXT, fv TEXT NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}');
CREATE TABLE IF NOT EXISTS list_members_cache (list_id TEXT NOT NULL, user_id TEXT NOT NULL, display_name TEXT NOT NULL, role TEXT NOT NULL, joined_at TEXT NOT NULL, access_epoch TEXT, PRIMARY KEY (list_id, user_id));
CREATE INDEX IF NOT EXISTS tasks_list_assignee ON tasks (list_id, assignee_user_id);
CREATE INDEX IF NOT EXISTS task_personal_task ON task_personal (task_id);
CREATE INDEX IF NOT EXISTS list_members_cache_list ON list_members_cache (list_id);
