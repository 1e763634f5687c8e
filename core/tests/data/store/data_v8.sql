-- A synced store at storage version 8 with a shared list.
INSERT INTO sync_meta (id, storage_version, db_uuid, account_state, resync) VALUES (1, 8, 'db-v8', 'synced', 0);
INSERT INTO tasks (id, list_id, title, fv, extra, assignee_user_id) VALUES ('t1', 'l1', 'Ask', '{"ask_state":[1,""]}', '{"ask_state":"open"}', 'u2');
INSERT INTO sync_streams (stream_id, cursor, acked, access_epoch, role, shared) VALUES ('l1', 9, 9, 'e1', 'editor', 1);
INSERT INTO list_members_cache (list_id, user_id, display_name, role, joined_at, access_epoch) VALUES ('l1', 'u2', 'Two', 'editor', '2024-01-01', 'e1');
