-- An account waiting for a new sign-in, at storage version 6.
INSERT INTO sync_meta (id, storage_version, db_uuid, account_state) VALUES (1, 6, 'db-v6', 'reauth_required');
INSERT INTO request_receipts (request_id, result, expires_at) VALUES ('r1', '{"ok":true}', 99);
INSERT INTO attachments (id, task_id, name, mime, size, position, extra) VALUES ('a1', 't1', 'doc.pdf', 'application/pdf', 3, 'a0', '{"sha256":"0123"}');
INSERT INTO attachments (id, task_id, name, mime, size, position, extra) VALUES ('a2', 't1', 'pic', NULL, 3, 'a1', '{"content_type":5,"sha256":null,"created_at":"2024-02-02T00:00:00.000Z"}');
INSERT INTO tasks (id, list_id, title, fv, extra) VALUES ('t1', 'l1', 'Ask', '{"ask_answered_at":[1,""]}', '{"ask_answered_at":"2024-02-02T00:00:00.000Z"}');
