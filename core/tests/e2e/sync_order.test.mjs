// A list's order between engines of one account, each in a process of its
// own, and the test server: one device places thousands of tasks into one
// gap, giving neighbours new keys to make room as it goes, while the other
// moves a few of them; both devices and the server end with one order, and
// no key anywhere is over the bound. A task that comes from the server with
// a key over the bound keeps its place when tasks are placed beside it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { run } from './server/host.mjs';
import { accountReplicas, send, syncEach as sync } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'o@example.test';
const BOUND = 512;

const setUp = (t, count) => accountReplicas(t, { email: EMAIL, count, now: NOW, prefix: 'bx-e2e-order-' });
const byKey = (a, b) => (a.position < b.position ? -1 : a.position > b.position ? 1 : a.id < b.id ? -1 : 1);
const deviceTasks = (db, list) =>
  sql(db, `SELECT id, position FROM tasks WHERE list_id = '${list}' AND deleted_at IS NULL`).sort(byKey);
const serverTasks = (server, list) => server.rows(EMAIL).filter((r) => r.entity === 'task' && r.list_id === list)
  .map((r) => ({ id: r.id, position: r.position })).sort(byKey);
const shown = async (e, list) => (await e.query({ type: 'list_task_order', list_id: list })).reply.model.ids;
const syncView = async (e) => (await e.call({ op: 'view', key: { type: 'sync' } })).reply.view;

test('thousands of tasks placed into one gap while another device moves some end in one order everywhere', async (t) => {
  const { server, engines: [a, b] } = await setUp(t, 2);
  const list = (await run(a, { type: 'add_list', request_id: 'list', title: 'Work' })).created;
  for (let i = 0; i < 120; i++) await send(a, { type: 'add_task', request_id: `t${i}`, list_id: list, title: `T${i}` });
  await a.settle();
  await sync(a, b);

  // Each placement moves the list's first task into the middle gap again.
  // Every 500 placements B, which has heard of none of them since the last
  // round, moves a task from near that gap to the top and one from the top
  // to near the gap, among the rows A gives new keys to make room; then
  // both sync, and A goes on from the order it then shows.
  let order = await shown(a, list);
  const longest = (db) => sql(db, `SELECT max(length(position)) AS n FROM tasks WHERE list_id = '${list}'`)[0].n;
  for (let i = 0; i < 3000; i++) {
    const task = order.shift();
    const before = order[Math.floor(order.length / 2)];
    await send(a, { type: 'reorder_task', request_id: `a${i}`, task_id: task, before_id: before });
    order.splice(order.indexOf(before), 0, task);
    if (i % 500 === 250) {
      const known = await shown(b, list);
      const mid = Math.floor(known.length / 2);
      await send(b, { type: 'reorder_task', request_id: `b${i}`, task_id: known[mid - 8], before_id: known[3] });
      await send(b, { type: 'reorder_task', request_id: `c${i}`, task_id: known[12], before_id: known[mid + 8] });
    }
    if (i % 100 === 99) assert.ok(longest(a.db) <= BOUND, `#${i}: a key of ${longest(a.db)} bytes`);
    if (i % 500 === 499) {
      await a.settle();
      await b.settle();
      await sync(b, a);
      order = await shown(a, list);
    }
  }
  await a.settle();
  await sync(a, b, a, b);

  const onServer = serverTasks(server, list);
  assert.equal(onServer.length, 120);
  for (const e of [a, b]) {
    const view = await syncView(e);
    assert.deepEqual([view.pending, view.dead], ['0', '0']);
    const here = deviceTasks(e.db, list);
    assert.deepEqual(here, onServer, 'the device holds the server\'s keys');
    assert.deepEqual(await shown(e, list), onServer.map((r) => r.id), 'the device shows the server\'s order');
  }
  const most = Math.max(...onServer.map((r) => r.position.length));
  assert.ok(most <= BOUND, `a key of ${most} bytes`);
  assert.equal(new Set(onServer.map((r) => r.position)).size, onServer.length, 'keys repeat');
});

test('a task that arrives with a key over the bound keeps its place, and tasks placed beside it land there', async (t) => {
  const { server, engines: [a] } = await setUp(t, 1);
  const list = (await run(a, { type: 'add_list', request_id: 'list', title: 'Work' })).created;
  const x = (await run(a, { type: 'add_task', request_id: 'x', list_id: list, title: 'X' })).created;
  const y = (await run(a, { type: 'add_task', request_id: 'y', list_id: list, title: 'Y' })).created;
  // Another device's task, with a key of 700 bytes that sorts between X and Y.
  const xKey = deviceTasks(a.db, list).find((r) => r.id === x).position;
  server.applyOps(EMAIL, [{
    op_id: 'far-1', kind: 'create', entity: 'task', entity_id: 'far',
    fields: { list_id: list, title: 'Far', note: '', is_done: false, is_starred: false, position: xKey + 'V'.repeat(700) },
  }], { replica: 'other-device' });
  await sync(a);
  assert.deepEqual(await shown(a, list), [x, 'far', y]);

  const z = (await send(a, { type: 'add_task', request_id: 'z', list_id: list, title: 'Z' })).created;
  await send(a, { type: 'reorder_task', request_id: 'z-far', task_id: z, before_id: 'far' });
  const w = (await send(a, { type: 'add_task', request_id: 'w', list_id: list, title: 'W' })).created;
  await send(a, { type: 'reorder_task', request_id: 'w-y', task_id: w, before_id: y });
  await a.settle();
  await sync(a);
  const onServer = serverTasks(server, list);
  assert.deepEqual(onServer.map((r) => r.id), [x, z, 'far', w, y]);
  assert.deepEqual(deviceTasks(a.db, list), onServer);
  assert.deepEqual(await shown(a, list), onServer.map((r) => r.id));
  assert.ok(onServer.every((r) => r.position.length <= BOUND), 'the far task has a key within the bound');
});
