// What sync makes of answers it cannot read and of a store that cannot
// write, through the module against the test server. A snapshot, older-tier
// or history page or a sync answer that does not read as the server's JSON
// (a captive portal's page, an empty body, a body cut by a proxy) fails its
// step as "unavailable" and applies nothing, so a download never takes part
// of the account for the whole of it; a title another device cut in the
// middle of an emoji reads as U+FFFD; a store write failing during the first
// download shows in the sync view and backs off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { startHost } from './server/host.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'r@example.test';
const TASKS = 5;

const create = (entity, id, fields) => ({ op_id: `seed-${id}`, entity, entity_id: id, kind: 'create', fields });
const task = (id, title, extra = {}) => create('task', id, {
  list_id: 'errands', title, note: '', is_done: false, is_starred: false, position: 'a1', ...extra,
});
// Completed long before the full snapshot's 31 days: the older tier and the
// list's history hold it.
const OLD = task('old', 'Old receipt', { is_done: true, completed_at: '2020-03-01T10:00:00.000Z' });
const NOT_JSON = ['<html><body>Sign in to the hotel network</body></html>', '', '{"rows":[{"entity_type":"task"'];

// An account of one list with TASKS open tasks and one old completed one,
// and a device in a folder of its own that is to download it: signed in and
// bootstrapping. `open` starts its engine (by default reporting the
// session's tokens, which starts the first download).
async function setUp(t) {
  const server = await startTestServer({ pokeWaitMs: 50 });
  server.applyOps(EMAIL, [
    create('list', 'errands', { title: 'Errands', kind: 'user', group_id: null, position: 'a1' }),
    ...Array.from({ length: TASKS }, (_, i) => task(`t${i}`, `Task ${i}`)),
    OLD,
  ]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-read-'));
  const session = server.signIn(EMAIL);
  const legacyDir = path.join(dir, 'legacy');
  fs.mkdirSync(legacyDir);
  fs.writeFileSync(path.join(legacyDir, 'sync.json'), JSON.stringify({ user: session.user, account_state: 'bootstrapping' }));
  const db = path.join(dir, 'db.sqlite');
  let host = null;
  t.after(async () => {
    if (host && !host.closed) await host.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const open = async ({ signedIn = true } = {}) => {
    if (host && !host.closed) await host.close();
    host = await startHost({ server, dbPath: db, now: NOW, legacyDir, secrets: signedIn ? { refresh: session.refresh_token, access: session.access_token } : null });
    host.db = db;
    return host;
  };
  return { server, open, db };
}

const ok = (reply) => {
  assert.equal(reply.status, 'ok', JSON.stringify(reply.error));
  return reply.reply.outcome;
};
const syncView = async (host) => (await host.call({ op: 'view', key: { type: 'sync' } })).reply.view;
const localTasks = (db) => sql(db, 'SELECT id, title FROM tasks WHERE deleted_at IS NULL ORDER BY id');
const engineState = (db) => JSON.parse(sql(db, "SELECT value FROM device WHERE key = 'sync.engine'")[0].value);
async function run(host, command) {
  ok(await host.dispatch(command));
  await host.settle();
}

test('a snapshot page that does not read fails the download; nothing is applied and the next session goes on', async (t) => {
  const { server, open } = await setUp(t);
  const b = await open();
  await b.settle();
  assert.equal((await syncView(b)).account_state, 'synced');
  assert.equal(localTasks(b.db).length, TASKS);

  // A body that is JSON but no page (no "rows", or rows of another type),
  // or a page one of whose rows does not read, is no more a last page than
  // one that is not JSON at all.
  const unreadableRow = (rows) => rows.map((r, i) => (i === 1 ? { ...r, entity_id: null } : r));
  const pages = [...NOT_JSON, '[]', '{"has_more":false}', '{}', '{"rows":null}', '{"rows":{}}'].map((body) => ({ status: 200, body }));
  pages.push({ rewrite: (body) => ({ ...body, rows: unreadableRow(body.rows) }), what: 'a row without its id' });
  for (const [i, { what, ...fault }] of pages.entries()) {
    const before = localTasks(b.db);
    server.fail({ method: 'GET', path: '/v2/snapshots/*', ...fault });
    await run(b, { type: 'redownload', request_id: `r${i}` });
    const at = JSON.stringify(what ?? fault.body);
    assert.equal((await syncView(b)).error, 'unavailable', at);
    assert.deepEqual(localTasks(b.db), before, `${at}: no local task is swept`);
    assert.notEqual(sql(b.db, 'SELECT snapshot FROM sync_meta')[0].snapshot, null, `${at}: the download goes on later`);

    // The download, continued, brings the older rows with it.
    await run(b, { type: 'sync_now' });
    const view = await syncView(b);
    assert.deepEqual([view.error, view.account_state], [null, 'synced'], at);
    assert.equal(localTasks(b.db).length, TASKS + 1, at);
    assert.equal(sql(b.db, 'SELECT count(*) AS n FROM snapshot_stage')[0].n, 0, at);
  }
});

test('an older-tier or history page that does not read leaves it to load again', async (t) => {
  const { server, open } = await setUp(t);
  const b = await open();
  await b.settle();
  assert.equal(engineState(b.db).older.done, false, 'the first download leaves the older tier for the next session');

  // The list's history, asked for by the user.
  server.fail({ method: 'POST', path: '/v2/history', status: 200, body: NOT_JSON[0] });
  await run(b, { type: 'load_older', request_id: 'h1', list_id: 'errands' });
  assert.equal((await syncView(b)).error, 'unavailable');
  assert.equal(engineState(b.db).history.errands, undefined, 'the history is not taken as done');
  await run(b, { type: 'load_older', request_id: 'h2', list_id: 'errands' });
  assert.equal(server.requests({ path: '/v2/history' }).length, 2);
  assert.ok(localTasks(b.db).some((r) => r.id === 'old'));

  // The older tier, loaded after the rounds.
  for (const body of [...NOT_JSON, '{"rows":null}']) {
    server.fail({ method: 'GET', path: '/v2/snapshots/*', status: 200, body });
    await run(b, { type: 'sync_now' });
    assert.equal((await syncView(b)).error, 'unavailable', JSON.stringify(body));
    assert.equal(engineState(b.db).older.done, false, JSON.stringify(body));
  }
  await run(b, { type: 'sync_now' });
  assert.equal((await syncView(b)).error, null);
  assert.equal(engineState(b.db).older.done, true);
});

test('a sync answer that does not read fails the round and keeps the pushes to send again', async (t) => {
  const { server, open } = await setUp(t);
  const b = await open();
  await b.settle();
  for (const [i, body] of [...NOT_JSON, '[]'].entries()) {
    server.fail({ method: 'POST', path: '/v2/sync', status: 200, body });
    await run(b, { type: 'edit_task', request_id: `e${i}`, task_id: 't0', patch: { title: `Edit ${i}` } });
    const view = await syncView(b);
    assert.deepEqual([view.error, view.pending], ['unavailable', '1'], JSON.stringify(body));
    await run(b, { type: 'sync_now' });
    const after = await syncView(b);
    assert.deepEqual([after.error, after.pending], [null, '0'], JSON.stringify(body));
    assert.equal(server.rows(EMAIL).find((r) => r.id === 't0').title, `Edit ${i}`);
  }
});

// JavaScript's JSON.stringify writes half of a surrogate pair as an escape
// ("\ud83d"), which no UTF-8 text can hold: the engine reads it as U+FFFD.
test('a title cut in the middle of an emoji by another device reads as U+FFFD and stops nothing', async (t) => {
  const { server, open } = await setUp(t);
  const b = await open();
  await b.settle();
  server.applyOps(EMAIL, [
    { op_id: 'cut-1', entity: 'task', entity_id: 't1', kind: 'set', fields: { title: 'Groceries \ud83d' }, base_versions: { title: 1 } },
    { op_id: 'cut-2', entity: 'task', entity_id: 't3', kind: 'set', fields: { title: '\ude00 and \ud83dx' }, base_versions: { title: 1 } },
  ], { replica: 'other-device' });
  await run(b, { type: 'edit_task', request_id: 'e1', task_id: 't2', patch: { title: 'Mine' } });
  const view = await syncView(b);
  assert.deepEqual([view.error, view.pending], [null, '0'], 'the push carrying the cut title back is confirmed');
  assert.equal(server.rows(EMAIL).find((r) => r.id === 't2').title, 'Mine');

  const sameTitles = () => {
    const remote = server.rows(EMAIL).filter((r) => r.entity === 'task' && r.id !== 'old')
      .map((r) => ({ id: r.id, title: r.title.toWellFormed() })).sort((x, y) => (x.id < y.id ? -1 : 1));
    assert.deepEqual(localTasks(b.db).filter((r) => r.id !== 'old'), remote);
  };
  sameTitles();
  assert.equal(localTasks(b.db).find((r) => r.id === 't1').title, 'Groceries \ufffd');

  // A whole download of the account takes every task, the cut ones too.
  await run(b, { type: 'redownload', request_id: 'r1' });
  assert.equal((await syncView(b)).error, null);
  sameTitles();
});

// A trigger planted in the store file stands for the disk filling up: every
// row the download stages fails to be written, as SQLite fails a write it
// has no room for.
test('a full disk during the first download shows in the sync view and the account, and backs off', async (t) => {
  const { server, open, db } = await setUp(t);
  await (await open({ signedIn: false })).close();
  sql(db, "CREATE TRIGGER disk_full BEFORE INSERT ON snapshot_stage BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const b = await open();
  await b.settle();
  const view = await syncView(b);
  assert.equal(view.account_state, 'bootstrapping');
  assert.match(view.error ?? 'none', /^storage: .*database or disk is full/);
  const account = (await b.call({ op: 'account' })).reply.account;
  assert.deepEqual([account.state, account.error], ['bootstrapping', view.error]);

  // Back-off: a local change within it starts no session, and the host is
  // asked to wake the engine when it ends.
  const pages = () => server.requests({ method: 'GET', path: '/v2/snapshots/*' }).length;
  const before = pages();
  await run(b, { type: 'add_task', request_id: 'a1', title: 'While full' });
  assert.equal(pages(), before, 'no page is asked for again during the back-off');
  assert.ok(b.wakeAt !== null && b.wakeAt > NOW, `a wake after the back-off: ${b.wakeAt}`);

  sql(db, 'DROP TRIGGER disk_full');
  await b.fireWake();
  await b.settle();
  const synced = await syncView(b);
  assert.deepEqual([synced.account_state, synced.error], ['synced', null]);
  assert.equal(localTasks(db).filter((r) => r.id.startsWith('t')).length, TASKS);
});
