-- From storage 6 to 7, the layout changes only: attachment metadata and the
-- delete events of the operation log.
ALTER TABLE attachments ADD COLUMN content_type TEXT;
ALTER TABLE attachments ADD COLUMN sha256 TEXT;
ALTER TABLE attachments ADD COLUMN created_at TEXT;
ALTER TABLE attachments ADD COLUMN state TEXT;
CREATE INDEX IF NOT EXISTS attachments_task ON attachments (task_id);
CREATE INDEX IF NOT EXISTS attachments_local ON attachments (id) WHERE state = 'local' AND deleted_at IS NULL;
ALTER TABLE oplog ADD COLUMN delete_event TEXT;
ALTER TABLE oplog ADD COLUMN hold_until INTEGER;
CREATE INDEX oplog_delete_event ON oplog (delete_event) WHERE delete_event IS NOT NULL;
