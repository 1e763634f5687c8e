// Duplicating tasks and lists through the module.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engineStore, keys } from './store.mjs';

const store = engineStore('duplicate');
const { sql, send, refused } = store;

before(() => store.open({ syncing: true }));
after(() => store.close());

let list;
const t = {};
const titles = (id) => sql(`SELECT title, is_done FROM tasks WHERE list_id = '${id}' ORDER BY position`)
  .map((r) => `${r.title}${r.is_done ? '+' : ''}`);

test('duplicate a task right below itself, open, with its steps', async () => {
  list = (await send({ type: 'add_list', request_id: 'l-1', title: ' Groceries ' })).created;
  for (const title of ['Milk', 'Eggs'])
    t[title] = (await send({ type: 'add_task', request_id: `t-${title}`, list_id: list, title })).created;
  await send({ type: 'add_step', request_id: 's-1', task_id: t.Milk, title: 'Oat' });
  await send({ type: 'complete_task', request_id: 'c-1', task_id: t.Milk, done: true });

  const out = await send({ type: 'duplicate_task', request_id: 'd-1', id: t.Milk });
  assert.deepEqual(keys(out).slice(0, 2), [`list:${list}`, `task:${out.created}`]);
  assert.deepEqual(titles(list), ['Milk+', 'Milk', 'Eggs']);
  assert.deepEqual(sql(`SELECT title FROM steps WHERE task_id = '${out.created}'`), [{ title: 'Oat' }]);
  assert.deepEqual(sql(`SELECT entity, kind FROM oplog WHERE entity_id = '${out.created}'`), [{ entity: 'task', kind: 'create' }]);
});

test('duplicate a list with its tasks, done ones kept done', async () => {
  const out = await send({ type: 'duplicate_list', request_id: 'd-2', id: list, copy_suffix: ' (2) ' });
  const copy = out.created;
  assert.deepEqual(keys(out).slice(0, 3), ['lists', 'home', `list:${copy}`]);
  assert.equal(sql(`SELECT title FROM lists WHERE id = '${copy}'`)[0].title, 'Groceries (2)');
  assert.deepEqual(titles(copy), ['Milk+', 'Milk', 'Eggs']);
  assert.equal(sql(`SELECT count(DISTINCT position) AS n FROM tasks WHERE list_id = '${copy}'`)[0].n, 3);
  const home = sql('SELECT id FROM home_order ORDER BY position').map((r) => r.id);
  assert.equal(home[home.indexOf(list) + 1], copy);
  assert.equal(await refused({ type: 'duplicate_list', request_id: 'd-3', id: 'gone' }), 'not_found: list:gone');
});
