-- An anonymous store at storage version 7; its attachments already carry
-- their metadata columns.
INSERT INTO sync_meta (id, storage_version, db_uuid) VALUES (1, 7, 'db-v7');
INSERT INTO attachments (id, task_id, name, mime, size, position, extra, content_type, state) VALUES ('a1', 't1', 'doc.pdf', 'application/pdf', 3, 'a0', '{"sha256":"0123"}', 'application/pdf', 'local');
INSERT INTO tasks (id, list_id, title, fv, extra) VALUES ('t1', 'l1', 'Ask', '{"ask_state":[3,""]}', '{"ask_state":"answered"}');
INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, created_at, delete_event, hold_until) VALUES ('o1', 'task', 't1', 'delete', '{}', '{}', '', 'pending', 0, NULL, 1, 'ev1', 20);
