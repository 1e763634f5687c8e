// Command batches through the module: all of the commands or none of them,
// under one receipt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engineStore, keys, now } from './store.mjs';

const store = engineStore('batch');
const { sql, send, refused, dispatch } = store;

before(() => store.open({ syncing: true }));
after(() => store.close());

let list;
const count = (table) => sql(`SELECT count(*) AS n FROM ${table}`)[0].n;
const receipts = () => sql('SELECT request_id FROM request_receipts ORDER BY request_id').map((r) => r.request_id);

test('a batch applies every command under one receipt', async () => {
  const out = await send({ type: 'batch', request_id: 'b-1', commands: [
    { type: 'add_list', request_id: 'x', title: 'Trip' },
    ['add_task', 'y', null, 'Passport', false],
    { type: 'set_setting', request_id: 'z', key: 'confirm_delete', value: false },
  ] }, now);
  list = sql(`SELECT id FROM lists WHERE title = 'Trip'`)[0].id;
  const task = sql(`SELECT id FROM tasks WHERE title = 'Passport'`)[0].id;
  assert.equal(out.created, task);
  const views = keys(out);
  assert.equal(new Set(views).size, views.length, 'each view once');
  for (const k of ['lists', 'first_run', 'settings', 'sync']) assert.ok(views.includes(k), k);
  assert.deepEqual(receipts(), ['b-1']);
  assert.deepEqual(sql(`SELECT entity, kind FROM oplog ORDER BY seq`).map((o) => `${o.entity}:${o.kind}`),
    ['list:create', 'home:create', 'task:create', 'setting:create']);

  const replay = await send({ type: 'batch', request_id: 'b-1', commands: [] });
  assert.deepEqual(replay, { changed: [], effects: [], created: task });
});

test('one failing command rolls the whole batch back', async () => {
  const before = { tasks: count('tasks'), oplog: count('oplog'), rev: sql('SELECT write_rev FROM sync_meta')[0].write_rev };
  const r = await dispatch({ type: 'batch', request_id: 'b-2', commands: [
    { type: 'add_task', request_id: 'x', title: 'Tickets', list_id: list },
    { type: 'rename_list', request_id: 'y', list_id: list, title: '   ' },
    { type: 'add_task', request_id: 'z', title: 'Never', list_id: list },
  ] });
  assert.deepEqual(r, { status: 'error', error: { kind: 'invalid', message: 'A list needs a name.' } });
  assert.deepEqual({ tasks: count('tasks'), oplog: count('oplog'), rev: sql('SELECT write_rev FROM sync_meta')[0].write_rev },
    before);
  assert.deepEqual(receipts(), ['b-1']);

  // The engine is not left inside the rolled-back work: the next command is saved.
  await send({ type: 'add_task', request_id: 'after', title: 'Visa', list_id: list });
  assert.equal(count('tasks'), before.tasks + 1);
});

test('only data commands go into a batch', async () => {
  for (const inner of [{ type: 'sync_now' }, { type: 'batch', request_id: 'in', commands: [] },
    { type: 'add_attachment', request_id: 'a', task_id: 't', name: 'n', mime: 'm', source_path: '/tmp/x' }])
    assert.equal(await refused({ type: 'batch', request_id: 'b-3', commands: [
      { type: 'add_task', request_id: 'x', title: 'Nope' }, inner] }), 'invalid: batch only accepts data commands');
  assert.equal(sql(`SELECT count(*) AS n FROM tasks WHERE title = 'Nope'`)[0].n, 0);
  // A refused command refuses the batch, as it is alone, and nothing stays.
  assert.equal(await refused({ type: 'batch', request_id: 'b-4', commands: [
    { type: 'add_task', request_id: 'x', title: 'Nope' }, { type: 'delete_attachment', request_id: 'y', id: 'a' }] }),
  'not_found: attachment:a');
  assert.equal(sql(`SELECT count(*) AS n FROM tasks WHERE title = 'Nope'`)[0].n, 0);
});
