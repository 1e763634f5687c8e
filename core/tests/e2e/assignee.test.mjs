// Assignees and notification modes through the module, in a list shared
// with the user.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engineStore, keys } from './store.mjs';

const store = engineStore('assignee');
const { sql, send, refused } = store;

before(() => store.open({ syncing: true }));
after(() => store.close());

let list;
let task;

test('assign a task of a shared list to a member', async () => {
  list = (await send({ type: 'add_list', request_id: 'l-1', title: 'Team' })).created;
  task = (await send({ type: 'add_task', request_id: 't-1', list_id: list, title: 'Budget' })).created;
  sql(`INSERT INTO sync_streams (stream_id, access_epoch, role, shared) VALUES ('${list}', 'e1', 'editor', 1)`);
  sql(`INSERT INTO list_members_cache (list_id, user_id, display_name, role, joined_at) VALUES
    ('${list}', 'ann', 'Ann', 'editor', '2026-01-01'), ('${list}', 'vic', 'Vic', 'viewer', '2026-01-02')`);

  const out = await send({ type: 'set_task_assignee', request_id: 'a-1', task_id: task, assignee_user_id: ' ann ' });
  assert.deepEqual(keys(out).slice(0, 4), [`task:${task}`, `list:${list}`, 'assigned', 'home']);
  assert.equal(sql(`SELECT assignee_user_id AS a FROM tasks WHERE id = '${task}'`)[0].a, 'ann');
  const [op] = sql(`SELECT json_extract(fields, '$.assignee_user_id') AS a FROM oplog
    WHERE entity = 'task' AND entity_id = '${task}' ORDER BY seq DESC LIMIT 1`);
  assert.equal(op.a, 'ann');
  assert.equal(await refused({ type: 'set_task_assignee', request_id: 'a-2', task_id: task, assignee_user_id: 'vic' }),
    'invalid: assignee_unavailable');
  await send({ type: 'set_task_assignee', request_id: 'a-3', task_id: task, assignee_user_id: null });
  assert.equal(sql(`SELECT assignee_user_id AS a FROM tasks WHERE id = '${task}'`)[0].a, null);
});

test('a viewer chooses their notifications but assigns nobody', async () => {
  sql(`UPDATE sync_streams SET role = 'viewer'`);
  const out = await send({ type: 'set_list_notification_mode', request_id: 'n-1', list_id: list, mode: 'assigned' });
  assert.deepEqual(keys(out).slice(0, 1), [`list_sharing:${list}`]);
  await send({ type: 'set_list_notification_mode', request_id: 'n-2', list_id: list, mode: 'off' });
  assert.deepEqual(sql('SELECT id, list_id, mode FROM list_notification_prefs'), [{ id: list, list_id: list, mode: 'off' }]);
  assert.equal(await refused({ type: 'set_task_assignee', request_id: 'n-3', task_id: task, assignee_user_id: 'ann' }),
    'viewer_read_only: viewers cannot edit shared list content');
  assert.equal(await refused({ type: 'set_list_notification_mode', request_id: 'n-4', list_id: 'gone', mode: 'all' }),
    'not_found: list:gone');
});
