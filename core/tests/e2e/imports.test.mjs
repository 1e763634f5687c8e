// Imports from another to-do service through the module, against the test
// server: the connect, the consent page and its callback, the exchange, the
// job followed by timed polls, the confirm, progress in the import view and
// the imported lists and tasks brought by the sync that follows; a cancel,
// the record kept across a restart, and a finished import shown until it is
// dismissed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { run, spawnHost } from './server/host.mjs';
import { syncedReplica } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'importer@example.test';

async function setUp(t) {
  const server = await startTestServer({ pokeWaitMs: 50 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-import-'));
  const replica = await syncedReplica(server, EMAIL, dir);
  const db = path.join(dir, 'db.sqlite');
  const hosts = [];
  const open = async () => {
    const host = await spawnHost({ server, dbPath: db, now: NOW, legacyDir: replica.legacyDir, secrets: replica.secrets });
    const close = host.close.bind(host);
    host.close = () => {
      host.closed = true;
      return close();
    };
    hosts.push(host);
    await host.settle();
    return host;
  };
  t.after(async () => {
    await Promise.allSettled(hosts.filter((h) => !h.closed).map((h) => h.close()));
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { server, db, open };
}

async function importView(host) {
  const reply = await host.query({ type: 'import' });
  assert.equal(reply.status, 'ok', JSON.stringify(reply));
  return reply.reply.model;
}

// Delivers the planned wakes until the import view is as `reached` wants it
// (a phase, or a test of the view).
async function wakeUntil(host, reached) {
  const done = typeof reached === 'string' ? (v) => v.phase === reached : reached;
  for (let i = 0; i < 20; i += 1) {
    const view = await importView(host);
    if (done(view)) return view;
    await host.fireWake();
    await host.settle();
  }
  assert.fail(`the import never got there: ${JSON.stringify(await importView(host))}`);
}

const jobPaths = (server) => server.requests({ path: (e) => e.pathname.startsWith('/v1/imports') })
  .map((e) => `${e.method} ${e.pathname.replace(/by-state\/[^/]+/, 'by-state/{state}')} ${e.status}`);

test('an import runs from the consent to its lists and tasks in the store and the views', async (t) => {
  const { server, db, open } = await setUp(t);
  let host = await open();

  await run(host, { type: 'import_start', request_id: 'imp-1', tz: 'Europe/Paris' });
  assert.deepEqual(server.requests({ path: '/v1/imports/mstodo/connect' }).map((e) => e.body), [{ tz: 'Europe/Paris', request_key: 'imp-1' }]);
  const [opened] = host.effectsOf('open_url');
  assert.equal(opened.request_id, 'imp-1');
  assert.ok(opened.url.startsWith('https://consent.example.test/authorize?'));
  let view = await importView(host);
  assert.equal(view.phase, 'consent');
  assert.equal(view.can_reopen, true);

  // The record outlives the engine; the consent is carried on by the next one.
  await host.close();
  host = await open();
  assert.equal((await importView(host)).phase, 'consent');

  // A callback for another import's consent is ignored; the right one goes on.
  await run(host, { type: 'import_callback', request_id: 'c0', callback_url: 'brenvox://import/callback?state=other&code=x' });
  await run(host, { type: 'import_callback', request_id: 'c1', callback_url: server.importConsent(opened.url) });
  view = await wakeUntil(host, 'preview');
  assert.deepEqual(view.preview, {
    account_lists: 0, account_tasks: 0, new_lists: 1, new_tasks: 2, updated_tasks: 0, edited_kept: 0, overwrite_warning: false,
  });
  assert.equal(view.tasks_fetched, 2);

  await run(host, { type: 'import_confirm', request_id: 'f1' });
  view = await wakeUntil(host, 'done');
  await host.settle();
  assert.deepEqual(jobPaths(server), [
    'POST /v1/imports/mstodo/connect 200',
    'POST /v1/imports/mstodo/exchange 200',
    'GET /v1/imports/by-state/{state} 200',
    'GET /v1/imports/by-state/{state} 200',
    'GET /v1/imports/by-state/{state} 200',
    'POST /v1/imports/by-state/{state}/confirm 200',
    'GET /v1/imports/by-state/{state} 200',
  ]);

  // The finished job started a sync, which brought what was imported.
  assert.deepEqual(sql(db, "SELECT title FROM tasks WHERE list_id = 'imp-list-1' ORDER BY title").map((r) => r.title), ['Bread', 'Milk']);
  view = await importView(host);
  assert.equal(view.phase, 'done');
  assert.equal(view.syncing, false);
  assert.deepEqual(view.lists.map((l) => l.title), ['Groceries']);
  const list = await host.query({ type: 'list', id: 'imp-list-1' });
  assert.equal(list.status, 'ok', JSON.stringify(list));

  await run(host, { type: 'import_dismiss', request_id: 'd1' });
  assert.equal((await importView(host)).phase, 'idle');
});

test('a cancel reaches the server even when its first answer is lost, and a refused consent shows until dismissed', async (t) => {
  const { server, open } = await setUp(t);
  let host = await open();

  await run(host, { type: 'import_start', request_id: 'imp-2', tz: 'UTC' });
  const [opened] = host.effectsOf('open_url');
  server.fail({ method: 'POST', path: /\/cancel$/, drop: 'after' });
  await run(host, { type: 'import_cancel', request_id: 'x1' });
  let view = await importView(host);
  assert.equal(view.cancelling, true);
  const refused = await host.dispatch({ type: 'import_start', request_id: 'imp-3', tz: 'UTC' });
  assert.deepEqual(refused.error, { kind: 'invalid', message: 'import_cancelling' });

  // The next engine asks again at once; the server says it is cancelled.
  await host.close();
  host = await open();
  view = await wakeUntil(host, (v) => !v.cancelling);
  assert.equal(view.phase, 'idle');
  assert.deepEqual(server.requests({ method: 'POST', path: /\/cancel$/ }).map((e) => e.status), ['dropped', 200]);
  assert.ok([...server.imports.jobs.values()].every((e) => e.job.state === 'cancelled'));

  await run(host, { type: 'import_start', request_id: 'imp-4', tz: 'UTC' });
  const consent = host.effectsOf('open_url').at(-1).url;
  assert.notEqual(consent, opened.url);
  await run(host, { type: 'import_callback', request_id: 'c2', callback_url: server.importConsent(consent, { deny: 'access_denied' }) });
  view = await importView(host);
  assert.equal(view.phase, 'failed');
  assert.equal(view.error, 'consent_denied');
  await host.close();
  host = await open();
  assert.equal((await importView(host)).error, 'consent_denied', 'a failed import is shown after a restart');
  await run(host, { type: 'import_dismiss', request_id: 'd2' });
  assert.equal((await importView(host)).phase, 'idle');
});

test('a job answer nested as deep as an answer may be keeps the import going and stores only what the engine reads', async (t) => {
  const { server, db, open } = await setUp(t);
  const host = await open();
  await run(host, { type: 'import_start', request_id: 'imp-5', tz: 'UTC' });
  const [opened] = host.effectsOf('open_url');
  // Every poll answers the job with a member nested so that the body is 127
  // levels deep (the job object the first), the deepest the engine reads.
  let deep = [];
  for (let i = 1; i < 126; i += 1) deep = [deep];
  const padded = server.fail({
    method: 'GET', path: /^\/v1\/imports\//, times: Infinity, rewrite: (job) => ({ ...job, trace: deep, note: 'x'.repeat(100000) }),
  });
  await run(host, { type: 'import_callback', request_id: 'c5', callback_url: server.importConsent(opened.url) });
  const view = await wakeUntil(host, 'preview');
  assert.ok(padded.hits > 0);
  assert.deepEqual(view.preview, {
    account_lists: 0, account_tasks: 0, new_lists: 1, new_tasks: 2, updated_tasks: 0, edited_kept: 0, overwrite_warning: false,
  });
  assert.equal(view.tasks_fetched, 2);
  await run(host, { type: 'add_task', request_id: 'a5', title: 'Still here' });

  const [{ value }] = sql(db, "SELECT value FROM device WHERE key = 'import'");
  const job = JSON.parse(value).job;
  assert.deepEqual(Object.keys(job).sort(), ['id', 'preview', 'progress', 'rev', 'state']);
  await run(host, { type: 'import_confirm', request_id: 'f5' });
  assert.equal((await wakeUntil(host, 'done')).phase, 'done');
});
