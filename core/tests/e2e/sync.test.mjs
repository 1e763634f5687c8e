// The exchange with the server through the module, against the test server
// over loopback HTTP: the first upload, a second device downloading the
// snapshot, edits of one task on both (other fields merge; of one field the
// first push wins), refused changes put back or discarded by the user's
// choice, the sync view at each state, and a close at any request of a
// session, or the process killed at any moment of it, losing nothing
// (BX_SEED=<n> repeats the moments of one run).
//
// The first device starts as the application does after a restart in the
// middle of its first upload: signed in (secrets_loaded with tokens the
// server minted) with the upload an older version left pending in its sync
// file; the second as a device that chose to download the account.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { run, startHost, spawnHost } from './server/host.mjs';
import { spawnReplicas } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'a@example.test';
const HOUR = 3600000;

const LIST = { entity: 'list', id: 'errands', fields: { title: 'Errands', kind: 'user', group_id: null, position: 'a1' } };
const task = (id, title) => ({ entity: 'task', id, fields: { list_id: 'errands', title, note: '', is_done: false, is_starred: false, position: 'a1' } });

// A device of the account in a folder of its own: signed in, in the
// account state of `record` (with the upload it carries).
function device(server, dir, name, record) {
  const session = server.signIn(EMAIL);
  const home = path.join(dir, name);
  const legacyDir = path.join(home, 'legacy');
  fs.mkdirSync(legacyDir, { recursive: true });
  fs.writeFileSync(path.join(legacyDir, 'sync.json'), JSON.stringify({ user: session.user, ...record }));
  return { db: path.join(home, 'db.sqlite'), legacyDir, secrets: { refresh: session.refresh_token, access: session.access_token } };
}
const uploading = (rows) => ({ account_state: 'uploading', upload: { upload_id: 'up-1', expected_state: 'empty', name_suffix: 'Laptop', rows } });

async function setUp(t) {
  const server = await startTestServer({ pokeWaitMs: 50 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-sync-'));
  const hosts = [];
  t.after(async () => {
    await Promise.allSettled(hosts.filter((h) => !h.closed).map((h) => h.close()));
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const spawn = async (name, record) => {
    const d = device(server, dir, name, record);
    const host = await spawnHost({ server, dbPath: d.db, now: NOW, legacyDir: d.legacyDir, secrets: d.secrets });
    hosts.push(host);
    return Object.assign(host, { db: d.db });
  };
  return { server, dir, spawn };
}

const syncView = async (host) => (await host.call({ op: 'view', key: { type: 'sync' } })).reply.view;
const titleOf = (db, id) => sql(db, `SELECT title, note FROM tasks WHERE id = '${id}'`)[0];
const ok = (reply) => {
  assert.equal(reply.status, 'ok', JSON.stringify(reply.error));
  return reply.reply.outcome;
};
async function syncNow(host) {
  await host.dispatch({ type: 'sync_now' });
  await host.settle();
}
async function closed(host) {
  await host.close();
  host.closed = true;
}

test('a first upload, a second device downloading it, and edits of one task on both', async (t) => {
  const { server, spawn } = await setUp(t);
  // Held for a moment, so that the view can show the upload under way.
  server.fail({ path: '/v1/uploads', delayMs: 300 });
  const a = await spawn('a', uploading([LIST, task('milk', 'Milk'), task('eggs', 'Eggs')]));
  assert.deepEqual((await syncView(a)).account_state, 'uploading');
  await a.settle();
  assert.deepEqual(server.requests({ path: '*' }).map((r) => `${r.method} ${r.pathname}`).slice(0, 4),
    ['POST /v1/uploads', 'POST /v1/uploads/up-1/ack', 'POST /v1/replicas', 'POST /v2/snapshots']);
  let view = await syncView(a);
  assert.deepEqual([view.account_state, view.pending, view.dead, view.error], ['synced', '0', '0', null]);
  assert.deepEqual(server.rows(EMAIL).filter((r) => r.entity === 'task').map((r) => r.title).sort(), ['Eggs', 'Milk']);

  const b = await spawn('b', { account_state: 'bootstrapping' });
  await b.settle();
  assert.equal((await syncView(b)).account_state, 'synced');

  // Different fields of one task merge.
  ok(await a.dispatch({ type: 'edit_task', request_id: 'a1', task_id: 'milk', patch: { title: 'Oat milk' } }));
  ok(await b.dispatch({ type: 'edit_task', request_id: 'b1', task_id: 'milk', patch: { note: 'two cartons' } }));
  await a.settle();
  await b.settle();
  await syncNow(a);

  // One field from the same version: the first push wins, the other comes
  // back refused and waits for the user.
  ok(await a.dispatch({ type: 'edit_task', request_id: 'a2', task_id: 'eggs', patch: { title: 'Brown eggs' } }));
  await a.settle();
  ok(await b.dispatch({ type: 'edit_task', request_id: 'b2', task_id: 'eggs', patch: { title: 'Six eggs' } }));
  await b.settle();
  view = await syncView(b);
  assert.deepEqual([view.pending, view.dead], ['0', '1'], 'the refused title waits as a dead change');
  await syncNow(a);

  await closed(a);
  await closed(b);
  for (const db of [a.db, b.db]) {
    assert.deepEqual(titleOf(db, 'milk'), { title: 'Oat milk', note: 'two cartons' });
    assert.deepEqual(titleOf(db, 'eggs'), { title: 'Brown eggs', note: '' });
  }
});

test('a refused change is put back, after confirming, or discarded; the sync view shows each state', async (t) => {
  const { server, spawn } = await setUp(t);
  const a = await spawn('a', uploading([LIST, task('milk', 'Milk'), task('eggs', 'Eggs')]));
  await a.settle();
  const b = await spawn('b', { account_state: 'bootstrapping' });
  await b.settle();

  // Both titles refused on B: another device changed them first.
  server.applyOps(EMAIL, [
    { op_id: 'x1', entity: 'task', entity_id: 'milk', kind: 'set', fields: { title: 'Their milk' }, base_versions: { title: 1 } },
    { op_id: 'x2', entity: 'task', entity_id: 'eggs', kind: 'set', fields: { title: 'Their eggs' }, base_versions: { title: 1 } },
  ]);
  ok(await b.dispatch({ type: 'edit_task', request_id: 'b1', task_id: 'milk', patch: { title: 'My milk' } }));
  ok(await b.dispatch({ type: 'edit_task', request_id: 'b2', task_id: 'eggs', patch: { title: 'My eggs' } }));
  await b.settle();
  const dead = sql(b.db, "SELECT op_id, entity_id FROM oplog WHERE state = 'dead' ORDER BY entity_id");
  assert.deepEqual(dead.map((d) => d.entity_id), ['eggs', 'milk']);
  assert.equal((await syncView(b)).dead, '2');
  const [eggs, milk] = dead.map((d) => d.op_id);

  // Putting it back over a server value newer than the one it lost to
  // needs a confirmation.
  server.applyOps(EMAIL, [
    { op_id: 'x3', entity: 'task', entity_id: 'milk', kind: 'set', fields: { title: 'Newer milk' }, base_versions: { title: 2 } },
  ]);
  await syncNow(b);
  const unconfirmed = await b.dispatch({ type: 'use_mine', request_id: 'u1', op_id: milk, confirmed: false });
  assert.deepEqual(unconfirmed.error, { kind: 'changed', message: 'Newer milk' });
  ok(await b.dispatch({ type: 'use_mine', request_id: 'u2', op_id: milk, confirmed: true }));
  assert.equal((await syncView(b)).dead, '1');
  await b.settle();
  // Discarding keeps the server's value.
  ok(await b.dispatch({ type: 'discard_dead', request_id: 'd1', op_id: eggs }));
  const again = await b.dispatch({ type: 'discard_dead', request_id: 'd2', op_id: eggs });
  assert.deepEqual(again.error, { kind: 'not_found', message: 'That change was already handled.' });
  await b.settle();
  let view = await syncView(b);
  assert.deepEqual([view.pending, view.dead, view.error], ['0', '0', null]);
  const titles = Object.fromEntries(server.rows(EMAIL).filter((r) => r.entity === 'task').map((r) => [r.id, r.title]));
  assert.deepEqual(titles, { milk: 'My milk', eggs: 'Their eggs' });

  // A failing server shows in the view until the next sync succeeds.
  server.fail({ path: '/v2/sync', status: 503 });
  await syncNow(a);
  view = await syncView(a);
  assert.equal(view.error, 'unavailable');
  await a.dispatch({ type: 'sync_now' });
  await a.settle();
  await closed(a);
  await closed(b);
  assert.deepEqual(titleOf(a.db, 'milk').title, 'My milk');
  assert.deepEqual(titleOf(b.db, 'eggs').title, 'Their eggs');
});

// One device whose clock runs a hundred days ahead pushes a change while
// another is offline with edits made minutes ago: the server keeps its own
// time, so the other's edits reach it, and neither the stamps nor the "now"
// it hands out run ahead with the one device's clock. Nor does the device
// whose clock was set ahead lose what it made before.
test('a device with a clock months ahead ages nobody else\'s edits', async (t) => {
  let clock = NOW;
  const server = await startTestServer({ pokeWaitMs: 50, now: () => clock });
  const { engines: [b, d] } = await spawnReplicas(t, server, { email: EMAIL, count: 2, now: NOW, prefix: 'bx-e2e-clock-' });
  const list = (await run(b, { type: 'add_list', request_id: 'l', title: 'Errands' })).created;
  const milk = (await run(b, { type: 'add_task', request_id: 't1', title: 'Milk', list_id: list })).created;
  const eggs = (await run(b, { type: 'add_task', request_id: 't2', title: 'Eggs', list_id: list })).created;
  for (const e of [b, d, b]) await run(e, { type: 'sync_now' });

  const offline = server.fail({ path: (x) => x.body?.replica_id === b.replica || x.query?.replica_id === b.replica, drop: 'before', times: Infinity });
  await run(b, { type: 'edit_task', request_id: 'b1', task_id: milk, patch: { title: 'Oat milk' } });
  await run(b, { type: 'edit_task', request_id: 'b2', task_id: milk, patch: { title: 'Soy milk' } });
  await run(b, { type: 'delete_task', request_id: 'b3', task_id: eggs });

  // The other device stars a task it cannot send yet; then its clock is set
  // a hundred days ahead: the star looks that old on both of its clocks
  // until the server's time is heard again.
  const away = server.fail({ path: (x) => x.body?.replica_id === d.replica || x.query?.replica_id === d.replica, drop: 'before', times: Infinity });
  await run(d, { type: 'edit_task', request_id: 'd0', task_id: milk, patch: { is_starred: true } });
  away.times = away.hits;
  const ahead = NOW + 100 * 24 * HOUR;
  await d.setClock(ahead);
  await run(d, { type: 'edit_task', request_id: 'd1', task_id: milk, patch: { note: 'from the future' } });
  await run(d, { type: 'sync_now' });

  // Back online once the delete's undo window has passed.
  offline.times = offline.hits;
  clock += 10 * 60000;
  await b.setClock(clock);
  await run(b, { type: 'sync_now' });
  await run(d, { type: 'sync_now' });
  for (const e of [b, d]) {
    assert.deepEqual(sql(e.db, "SELECT op_id, error FROM oplog WHERE state = 'dead'"), []);
    assert.equal((await syncView(e)).pending, '0');
  }
  const held = Object.fromEntries(server.rows(EMAIL, { deleted: true }).filter((r) => r.entity === 'task').map((r) => [r.id, r]));
  assert.equal(held[milk].title, 'Soy milk');
  assert.equal(held[milk].note, 'from the future');
  assert.equal(held[milk].is_starred, true);
  assert.notEqual(held[eggs].deleted_at, null);
  const stampOf = (id, field) => server.streams.findRow(server.userId(EMAIL), 'task', id).row.fields.get(field).hlc;
  const msOf = (stamp) => parseInt(stamp.slice(0, 12), 16);
  assert.ok(msOf(stampOf(milk, 'note')) <= clock, 'the far stamp is not the write\'s');
  assert.ok(msOf(stampOf(milk, 'title')) <= clock);
  for (const e of [b, d]) assert.equal(sql(e.db, `SELECT title FROM tasks WHERE id = '${milk}'`)[0].title, 'Soy milk');
  assert.deepEqual(sql(d.db, `SELECT id FROM tasks WHERE id = '${eggs}' AND deleted_at IS NULL`), []);
});

// Whatever request of a session a close cuts off (the server handled it,
// the answer never came), the next session goes on from what was committed:
// the upload is taken once, the snapshot applied once and whole, and the
// edit made meanwhile reaches the server.
test('a close at any request of a session loses nothing', { timeout: 300000 }, async (t) => {
  const rows = [LIST, ...Array.from({ length: 520 }, (_, i) => task(`t${i}`, `Task ${i}`))];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-cut-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // The run, with the request numbered `cut` (none for 0) handled by the
  // server and its answer lost, then a restart and one more sync.
  const run = async (cut) => {
    const server = await startTestServer({ pokeWaitMs: 50 });
    try {
      const d = device(server, dir, `run-${cut}`, uploading(rows));
      let seen = 0;
      if (cut > 0) server.fail({ path: () => ++seen === cut, drop: 'after' });
      let host = await startHost({ server, dbPath: d.db, now: NOW, legacyDir: d.legacyDir, secrets: d.secrets });
      await host.settle();
      const edit = await host.dispatch({ type: 'edit_task', request_id: 'e1', task_id: 't3', patch: { title: 'Changed' } });
      await host.settle();
      const requests = server.log.length;
      const { secrets } = host;
      await host.close();
      host = await startHost({ server, dbPath: d.db, now: NOW + HOUR, secrets });
      await host.dispatch({ type: 'sync_now' });
      await host.settle();
      const view = await syncView(host);
      await host.close();
      const remote = server.rows(EMAIL).filter((r) => r.entity === 'task');
      return { requests, edit, view, remote, local: sql(d.db, 'SELECT id, title FROM tasks WHERE deleted_at IS NULL ORDER BY id') };
    } finally {
      await server.close();
    }
  };

  const { requests } = await run(0);
  assert.ok(requests >= 8, `upload, ack, replica, snapshot, pages and pushes: ${requests}`);
  for (let cut = 1; cut <= requests; cut++) {
    const { edit, view, remote, local } = await run(cut);
    const at = `cut at request ${cut}`;
    assert.deepEqual([view.account_state, view.pending, view.dead], ['synced', '0', '0'], at);
    assert.equal(remote.length, 520, `${at}: the upload was taken once`);
    assert.deepEqual(local, remote.map((r) => ({ id: r.id, title: r.title })).sort((x, y) => (x.id < y.id ? -1 : 1)), at);
    if (edit.status === 'ok') assert.equal(remote.find((r) => r.id === 't3').title, 'Changed', `${at}: the edit arrived`);
  }
});

// The engine's process killed at a random moment of its first session
// (inside a commit as likely as between two requests): the next start goes
// on from what SQLite kept, and the account ends as whole as after a close.
test('a process killed during a session loses nothing', { timeout: 300000 }, async (t) => {
  const rows = [LIST, ...Array.from({ length: 520 }, (_, i) => task(`t${i}`, `Task ${i}`))];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-kill-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const seed = Number(process.env.BX_SEED ?? Date.now() % 100000);
  t.diagnostic(`seed ${seed}`);
  let state = seed;
  const nextDelay = (max) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % max;
  };
  for (let run = 0; run < 6; run++) {
    const server = await startTestServer({ pokeWaitMs: 50 });
    try {
      const d = device(server, dir, `kill-${run}`, uploading(rows));
      const first = await spawnHost({ server, dbPath: d.db, now: NOW, legacyDir: d.legacyDir, secrets: d.secrets });
      const edit = first.dispatch({ type: 'edit_task', request_id: 'e1', task_id: 't3', patch: { title: 'Changed' } })
        .catch(() => null);
      first.settle({ timeoutMs: 60000 }).catch(() => {});
      const delay = nextDelay(600);
      await new Promise((resolve) => setTimeout(resolve, delay));
      first.child.kill('SIGKILL');
      await first.exited;
      const edited = await edit;

      const host = await startHost({ server, dbPath: d.db, now: NOW + HOUR, secrets: d.secrets });
      await host.dispatch({ type: 'sync_now' });
      await host.settle({ timeoutMs: 60000 });
      const view = await syncView(host);
      await host.close();
      const at = `seed ${seed}, run ${run}, killed after ${delay} ms`;
      const remote = server.rows(EMAIL).filter((r) => r.entity === 'task');
      assert.deepEqual([view.account_state, view.pending, view.dead], ['synced', '0', '0'], at);
      assert.equal(remote.length, 520, `${at}: the upload was taken once`);
      const local = sql(d.db, 'SELECT id, title FROM tasks WHERE deleted_at IS NULL ORDER BY id');
      assert.deepEqual(local, remote.map((r) => ({ id: r.id, title: r.title })).sort((x, y) => (x.id < y.id ? -1 : 1)), at);
      if (edited?.status === 'ok') assert.equal(remote.find((r) => r.id === 't3').title, 'Changed', `${at}: the edit arrived`);
    } finally {
      await server.close();
    }
  }
});
