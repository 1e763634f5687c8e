-- A synced store at storage version 5: attachments and tasks with values in
-- extra, and old restore operations of the log.
INSERT INTO sync_meta (id, storage_version, db_uuid, account_state, hlc_last, local_rev, write_rev) VALUES (1, 5, 'db-v5', 'synced', '0000000000010000', 3, 7);
INSERT INTO lists (id, title, kind, position) VALUES ('l1', 'Inbox', 'inbox', 'a0');
INSERT INTO tasks (id, list_id, title, fv, extra) VALUES ('t1', 'l1', 'Ask one', '{"ask_state":[1,"0000000000010000"]}', '{"a":1,"ask_state":"open","b":2,"c":3}');
INSERT INTO tasks (id, list_id, title, fv, extra) VALUES ('t2', 'l1', 'Unversioned ask', '{}', '{"ask_state":"open","x":1}');
INSERT INTO tasks (id, list_id, title, fv, extra) VALUES ('t3', 'l1', 'Not an object', '{}', '[1,2]');
INSERT INTO tasks (id, list_id, title, fv, extra) VALUES ('t4', 'l1', 'No ask', '{}', '{"start_date":"2024-01-02"}');
INSERT INTO tasks (id, list_id, title, fv, extra) VALUES ('t5', 'l1', 'Options', '{"ask_options":[2,""],"ask_answer":[1,""]}', '{"ask_options":["yes","no"],"ask_answer":"yes","ask_expires_at":"2024-05-01"}');
INSERT INTO tasks (id, list_id, title) VALUES ('t6', 'l1', 'Plain');
INSERT INTO attachments (id, task_id, name, mime, size, position, extra) VALUES ('a1', 't1', 'photo.png', 'image/png', 10, 'a0', '{"content_type":"image/jpeg","sha256":"abc","created_at":"2024-01-01T00:00:00.000Z"}');
INSERT INTO attachments (id, task_id, name, mime, size, position, extra) VALUES ('a2', 't1', 'photo', NULL, 5, 'a1', '{"content_type":"image/jpeg"}');
INSERT INTO attachments (id, task_id, name, mime, size, position, extra) VALUES ('a3', 't1', 'notes.txt', 'text/plain', 1, 'a2', 'not json');
INSERT INTO attachments (id, task_id, name, mime, size, position, extra) VALUES ('a4', 't1', 'empty.txt', 'text/plain', 0, 'a3', '{}');
INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, created_at) VALUES ('o1', 'task', '6ba7b810-9dad-51d1-80b4-00c04fd430c8', 'restore', '{"title":"x"}', '{}', '', 'pending', 2, 'revive', 10);
INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, created_at) VALUES ('o2', 'task', '018f0000-0000-7000-8000-000000000000', 'restore', '{}', '{}', '', 'pending', 0, 'revive', 11);
INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, created_at) VALUES ('o3', 'step', '6ba7b810-9dad-51d1-80b4-00c04fd430c9', 'restore', '{}', '{}', '', 'dead', 0, 'revive', 12);
INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, created_at) VALUES ('o4', 'list', '6ba7b810-9dad-51d1-80b4-00c04fd430ca', 'restore', '{}', '{}', '', 'pending', 0, 'revive', 13);
INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, created_at) VALUES ('o5', 'link', '6ba7b810-9dad-51d1-80b4-00c04fd430cb', 'set', '{"title":"y"}', '{}', '', 'pending', 0, NULL, 14);
INSERT INTO sync_streams (stream_id, cursor, acked) VALUES ('l1', 5, 4);
INSERT INTO settings (id, value) VALUES ('reminders', 'false');
INSERT INTO device (key, value) VALUES ('theme', '"dark"');
