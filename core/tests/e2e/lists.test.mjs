// Lists and groups through the module: arranging the home screen, renaming
// and theming lists, and deleting a list with its tasks and undoing that.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engineStore, keys, now } from './store.mjs';

const store = engineStore('lists');
const { sql, send, refused } = store;

before(() => store.open({ syncing: true }));
after(() => store.close());

const home = () => sql('SELECT id FROM home_order ORDER BY position').map((r) => r.id);
let work;
let shop;
let group;

test('lists and a group arranged on the home screen', async () => {
  work = (await send({ type: 'add_list', request_id: 'l-1', title: 'Work' })).created;
  shop = (await send({ type: 'add_list', request_id: 'l-2', title: 'Shop' })).created;
  const added = await send({ type: 'add_group', request_id: 'g-1', title: ' Errands ' });
  group = added.created;
  assert.deepEqual(home(), [work, shop, group]);
  assert.ok(keys(added).includes('lists'));

  const moved = await send({ type: 'move_list_to_group', request_id: 'g-2', list_id: shop, group_id: group });
  assert.deepEqual(keys(moved).slice(0, 1), ['lists']);
  assert.equal(sql(`SELECT group_id FROM lists WHERE id = '${shop}'`)[0].group_id, group);
  await send({ type: 'move_home_item', request_id: 'g-3', id: group, before_id: work });
  assert.deepEqual(home().filter((id) => id !== shop), [group, work]);
  await send({ type: 'set_group_collapsed', request_id: 'g-4', group_id: group, collapsed: true });
  assert.deepEqual(JSON.parse(sql(`SELECT value FROM device WHERE key = 'collapsed'`)[0].value), [group]);

  await send({ type: 'ungroup', request_id: 'g-5', group_id: group });
  assert.equal(sql('SELECT count(*) AS n FROM groups')[0].n, 0);
  assert.deepEqual(home().filter((id) => id !== group), [shop, work]);
  const [removed] = sql(`SELECT kind FROM oplog WHERE entity = 'group'`);
  assert.equal(removed, undefined, 'a group created and removed before any push leaves no entry');
});

test('rename and theme a list; the inbox is not a list to rename', async () => {
  const out = await send({ type: 'rename_list', request_id: 'r-1', list_id: work, title: '  Office  ' });
  assert.deepEqual(keys(out).slice(0, 2), ['lists', `list:${work}`]);
  await send({ type: 'set_list_theme', request_id: 'r-2', id: work, theme: ' teal ' });
  assert.deepEqual(sql(`SELECT title, json_extract(extra, '$.theme') AS theme FROM lists WHERE id = '${work}'`),
    [{ title: 'Office', theme: 'teal' }]);
  const inbox = sql(`SELECT id FROM lists WHERE kind = 'inbox'`)[0].id;
  assert.equal(await refused({ type: 'rename_list', request_id: 'r-3', list_id: inbox, title: 'Box' }),
    'not_found: That list was deleted.');
  assert.equal(await refused({ type: 'set_list_theme', request_id: 'r-4', id: work, theme: 'violet' }),
    'invalid: list theme violet');
  assert.equal(await refused({ type: 'add_group', request_id: 'r-5', title: ' ' }), 'invalid: Name the group first.');
});

test('delete a list with its tasks, then undo it', async () => {
  const task = (await send({ type: 'add_task', request_id: 't-1', list_id: work, title: 'Report' })).created;
  await send({ type: 'add_step', request_id: 't-2', task_id: task, title: 'Draft' });
  const at = now + 60000;
  const out = await send({ type: 'delete_list', request_id: 'd-1', list_id: work }, at);
  for (const k of ['lists', 'today', `list:${work}`]) assert.ok(keys(out).includes(k), k);
  assert.deepEqual(sql('SELECT count(*) AS n FROM tasks WHERE deleted_at IS NULL')[0].n, 0);
  const held = sql('SELECT DISTINCT delete_event, hold_until FROM oplog WHERE delete_event IS NOT NULL');
  assert.deepEqual(held.map((h) => h.hold_until), [at + 10000]);

  await send({ type: 'restore_list', request_id: 'd-2', id: work }, at + 5000);
  assert.deepEqual(sql(`SELECT (SELECT count(*) FROM lists WHERE id = '${work}' AND deleted_at IS NULL) AS list,
    (SELECT count(*) FROM tasks WHERE deleted_at IS NULL) AS tasks,
    (SELECT count(*) FROM steps WHERE deleted_at IS NULL) AS steps`), [{ list: 1, tasks: 1, steps: 1 }]);
  assert.equal(sql('SELECT count(*) AS n FROM oplog WHERE delete_event IS NOT NULL')[0].n, 0);
});
