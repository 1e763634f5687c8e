// Today entries between engines of one account, each in a process of its
// own, and the test server: a reorder made on top of the entry's earlier
// changes (synced, still out, or with its answer lost) is where the entry
// ends, here and on the server, with nothing refused; two devices that each
// put one task in Today end with one entry, the one the server kept; an
// entry taken out on one device while the other reorders it stays out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { run, until } from './server/host.mjs';
import { accountReplicas, send, syncEach as sync } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 't@example.test';

const setUp = (t, count) => accountReplicas(t, { email: EMAIL, count, now: NOW, prefix: 'bx-e2e-today-' });
const rounds = (e) => (x) => x.pathname === '/v2/sync' && x.body?.replica_id === e.replica;
const entries = (db) => sql(db, 'SELECT id, task_id, position FROM today_entries WHERE deleted_at IS NULL ORDER BY id');
const serverEntries = (server) => server.rows(EMAIL).filter((r) => r.entity === 'today_entry')
  .map((r) => ({ id: r.id, task_id: r.task_id, position: r.position })).sort((a, b) => (a.id < b.id ? -1 : 1));
// The server's first answer to every Today entry operation it was sent.
const entryResults = (server) => [...server.streams.account(server.userId(EMAIL)).ops.entries()]
  .filter(([, r]) => r.field_versions && 'local_date' in r.field_versions).map(([, r]) => r.status);
const syncView = async (e) => (await e.call({ op: 'view', key: { type: 'sync' } })).reply.view;

test('a Today entry reordered on top of its own earlier changes ends where it was put, here and on the server', async (t) => {
  const { server, engines: [e] } = await setUp(t, 1);
  const cases = [
    ['once it is synced', async (a, b) => {
      await send(e, { type: 'reorder_today', request_id: 'r1', task_id: b, before_id: a });
    }],
    ['while its add is out', async (a, b) => {
      server.fail({ path: rounds(e), delayMs: 300 });
      await send(e, { type: 'set_today', request_id: 's1', task_id: b, on: false });
      await send(e, { type: 'set_today', request_id: 's2', task_id: b, on: true });
      await e.settle();
      await send(e, { type: 'reorder_today', request_id: 'r1', task_id: b, before_id: a });
    }],
    ['twice, the answer to the first lost', async (a, b) => {
      server.fail({ path: rounds(e), drop: 'after' });
      await send(e, { type: 'reorder_today', request_id: 'r1', task_id: b, before_id: a });
      await e.settle();
      await send(e, { type: 'reorder_today', request_id: 'r2', task_id: a, before_id: b });
    }],
  ];
  for (const [n, [name, edit]] of cases.entries()) {
    const a = (await send(e, { type: 'add_task', request_id: `a${n}`, title: `A${n}`, today: true })).created;
    const b = (await send(e, { type: 'add_task', request_id: `b${n}`, title: `B${n}`, today: true })).created;
    await e.settle();
    await edit(a, b);
    await e.settle();
    await sync(e);
    assert.deepEqual(entries(e.db), serverEntries(server), `${name}: the device holds the server's entries`);
    assert.ok(entryResults(server).every((s) => s === 'applied'), `${name}: nothing refused, ${entryResults(server)}`);
    const view = await syncView(e);
    assert.deepEqual([view.pending, view.dead], ['0', '0'], name);
  }
});

test('two devices that each put a task in Today end with one entry, also when one takes it out again', async (t) => {
  const { server, engines: [a, b] } = await setUp(t, 2);
  const cases = [
    ['both keep it', async () => {}, 1],
    ['the second takes it out while its add is out', async (task) => {
      await send(b, { type: 'set_today', request_id: 'off', task_id: task, on: false });
    }, 0],
  ];
  for (const [n, [name, then, left]] of cases.entries()) {
    const task = (await run(a, { type: 'add_task', request_id: `t${n}`, title: `T${n}` })).created;
    await sync(a, b);
    await run(a, { type: 'set_today', request_id: `a${n}`, task_id: task, on: true });
    await sync(a);
    server.fail({ path: rounds(b), delayMs: 300 });
    await send(b, { type: 'set_today', request_id: `b${n}`, task_id: task, on: true });
    await then(task);
    await b.settle();
    await sync(b, a, b);
    const kept = serverEntries(server).filter((x) => x.task_id === task);
    assert.equal(kept.length, left, `${name}: the server's entries of the task`);
    for (const e of [a, b]) {
      assert.deepEqual(entries(e.db), serverEntries(server), `${name}: every device holds the server's entries`);
      const view = await syncView(e);
      assert.deepEqual([view.pending, view.dead], ['0', '0'], name);
    }
  }
});

// The reorder is newer than the other device's take-out, so the device keeps
// the take-out off while the reorder waits; the server keeps the entry out.
test('a Today entry one device takes out while the other reorders it ends out of Today on both', async (t) => {
  const { server, engines: [a, b] } = await setUp(t, 2);
  const x = (await run(a, { type: 'add_task', request_id: 'x', title: 'X', today: true })).created;
  const y = (await run(a, { type: 'add_task', request_id: 'y', title: 'Y', today: true })).created;
  await sync(a, b);
  await run(b, { type: 'set_today', request_id: 'off', task_id: y, on: false });
  await sync(b);
  // A's round brings the take-out while A reorders, a minute later by A's
  // clock.
  await a.setClock(NOW + 60000);
  const held = server.fail({ path: rounds(a), delayMs: 300 });
  await a.dispatch({ type: 'sync_now' });
  await until('a round of A', () => held.hits > 0);
  await send(a, { type: 'reorder_today', request_id: 'r', task_id: y, before_id: x });
  await a.settle();
  await sync(a, b, a);
  assert.deepEqual(serverEntries(server).map((e) => e.task_id), [x]);
  for (const e of [a, b]) {
    assert.deepEqual(entries(e.db), serverEntries(server));
    const view = await syncView(e);
    assert.deepEqual([view.pending, view.dead], ['0', '0']);
  }
});
