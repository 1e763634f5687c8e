// A snapshot the server no longer has, through the module against the test
// server: one it forgot, or a token it never handed out, is dropped with
// what was staged of it and a new one is asked for, and the changes waiting
// behind it go out; a server that refuses every token gets one new snapshot
// a session, the error shows, and the changes still go out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { startHost } from './server/host.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'g@example.test';
const TASKS = 3;

const create = (entity, id, fields) => ({ op_id: `seed-${id}`, entity, entity_id: id, kind: 'create', fields });

// An account of one list and TASKS tasks, and a device that downloaded it.
async function setUp(t) {
  const server = await startTestServer({ pokeWaitMs: 50 });
  server.applyOps(EMAIL, [
    create('list', 'errands', { title: 'Errands', kind: 'user', group_id: null, position: 'a1' }),
    ...Array.from({ length: TASKS }, (_, i) => create('task', `t${i}`, {
      list_id: 'errands', title: `Task ${i}`, note: '', is_done: false, is_starred: false, position: 'a1',
    })),
  ]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-gone-'));
  const session = server.signIn(EMAIL);
  const legacyDir = path.join(dir, 'legacy');
  fs.mkdirSync(legacyDir);
  fs.writeFileSync(path.join(legacyDir, 'sync.json'), JSON.stringify({ user: session.user, account_state: 'bootstrapping' }));
  const db = path.join(dir, 'db.sqlite');
  const host = await startHost({ server, dbPath: db, now: NOW, legacyDir, secrets: { refresh: session.refresh_token, access: session.access_token } });
  t.after(async () => {
    await host.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await host.settle();
  return { server, host, db };
}

const syncView = async (host) => (await host.call({ op: 'view', key: { type: 'sync' } })).reply.view;
const storedSnapshot = (db) => JSON.parse(sql(db, 'SELECT snapshot FROM sync_meta')[0].snapshot ?? 'null');
async function run(host, command) {
  const reply = await host.dispatch(command);
  assert.equal(reply.status, 'ok', JSON.stringify(reply.error));
  await host.settle();
}
const titleOnServer = (server, id) => server.rows(EMAIL).find((r) => r.id === id).title;
// The snapshot requests since the log's entry `from`.
const snapshotRequests = (server, from) => server.log.slice(from).filter((e) => e.pathname.startsWith('/v2/snapshots'))
  .map((e) => `${e.method} ${e.status}`);

// A redownload cut off after its snapshot was created leaves it stored for
// the next session to go on with.
async function storeASnapshot(server, host, db) {
  server.fail({ method: 'GET', path: '/v2/snapshots/*', drop: 'before' });
  await run(host, { type: 'redownload', request_id: `r${server.log.length}` });
  assert.equal((await syncView(host)).error, 'network');
  assert.notEqual(storedSnapshot(db), null);
}

test('a stored snapshot the server forgot is asked for anew and the changes behind it go out', async (t) => {
  const { server, host, db } = await setUp(t);
  await storeASnapshot(server, host, db);
  server.streams.snapshots.clear();
  const from = server.log.length;
  await run(host, { type: 'edit_task', request_id: 'e1', task_id: 't0', patch: { title: 'Edited' } });
  await run(host, { type: 'sync_now' });

  assert.deepEqual(snapshotRequests(server, from).slice(0, 3), ['GET 404', 'POST 200', 'GET 200']);
  const view = await syncView(host);
  assert.deepEqual([view.error, view.pending, view.dead], [null, '0', '0']);
  assert.equal(titleOnServer(server, 't0'), 'Edited');
  assert.equal(storedSnapshot(db), null);
  assert.equal(sql(db, 'SELECT count(*) AS n FROM tasks WHERE deleted_at IS NULL')[0].n, TASKS);
});

test('a token the server never handed out is replaced in the same session', async (t) => {
  const { server, host, db } = await setUp(t);
  server.fail({ method: 'POST', path: '/v2/snapshots', rewrite: (body) => ({ ...body, snapshot_token: 'never-handed-out' }) });
  const from = server.log.length;
  await run(host, { type: 'redownload', request_id: 'r1' });
  assert.deepEqual(snapshotRequests(server, from).slice(0, 4), ['POST 200', 'GET 404', 'POST 200', 'GET 200']);
  assert.equal((await syncView(host)).error, null);
  assert.equal(storedSnapshot(db), null);

  await run(host, { type: 'edit_task', request_id: 'e1', task_id: 't1', patch: { title: 'Edited' } });
  assert.equal(titleOnServer(server, 't1'), 'Edited');
  assert.deepEqual([(await syncView(host)).error, (await syncView(host)).pending], [null, '0']);
});

test('a server refusing every token gets one new snapshot a session, and the changes still go out', async (t) => {
  const { server, host, db } = await setUp(t);
  await storeASnapshot(server, host, db);
  server.fail({ method: 'GET', path: '/v2/snapshots/*', status: 404, body: { error: 'not_found' }, times: Infinity });
  for (const i of [1, 2]) {
    const from = server.log.length;
    await run(host, { type: 'edit_task', request_id: `e${i}`, task_id: 't2', patch: { title: `Edit ${i}` } });
    await run(host, { type: 'sync_now' });
    const view = await syncView(host);
    assert.deepEqual([view.error, view.pending, view.dead], ['not_found', '0', '0'], `session ${i}`);
    assert.equal(titleOnServer(server, 't2'), `Edit ${i}`, `session ${i}: the change went out`);
    const asked = snapshotRequests(server, from);
    const afterRefusal = asked.slice(asked.indexOf('GET 404') + 1);
    assert.deepEqual(afterRefusal, ['POST 200', 'GET 404'], `session ${i}: one new snapshot after a refused one (${asked})`);
    assert.equal(storedSnapshot(db), null, `session ${i}: no token the server refused is kept`);
    assert.equal(sql(db, 'SELECT count(*) AS n FROM tasks WHERE deleted_at IS NULL')[0].n, TASKS);
  }
  // Nothing goes on by itself once the session ended.
  const quiet = server.log.length;
  await new Promise((resolve) => { setTimeout(resolve, 300); });
  await host.settle();
  assert.equal(server.log.length, quiet);

  server.clearFaults();
  await run(host, { type: 'sync_now' });
  assert.deepEqual([(await syncView(host)).error, (await syncView(host)).account_state], [null, 'synced']);
});
