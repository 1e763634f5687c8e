// A repeating task between two engines of one account, each in a process
// of its own, and the test server: the next occurrence completing makes has
// an id derived from the series, so two devices make the same row. Made
// again on a device that had not heard it was deleted, it ends deleted
// there as on the server; made again over a newer title of another device,
// it ends with the server's title, the refused one shown, also when it was
// renamed again while that create was out.
import { test } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { run, spawnHost, until } from './server/host.mjs';
import { accountReplicas, send, syncEach as sync } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'r@example.test';

async function setUp(t) {
  const { server, engines } = await accountReplicas(t, { email: EMAIL, count: 2, now: NOW, prefix: 'bx-e2e-repeat-' });
  const [a] = engines;
  const { created: task } = await run(a, { type: 'add_task', request_id: 'add', title: 'Water plants' });
  await run(a, { type: 'edit_task', request_id: 'due', task_id: task, patch: { due_date: '2026-06-10' } });
  await run(a, { type: 'set_repeat', request_id: 'rule', task_id: task, rule: 'FREQ=DAILY' });
  await sync(...engines, ...engines);
  return { server, engines, task };
}

const rounds = (e) => (x) => x.pathname.startsWith('/v2/') && (x.body?.replica_id ?? x.query.replica_id) === e.replica;
const liveTasks = (db) => sql(db, 'SELECT id, title, is_done FROM tasks WHERE deleted_at IS NULL ORDER BY id')
  .map((r) => ({ ...r, is_done: r.is_done === 1 }));
const serverTasks = (server) => server.rows(EMAIL).filter((r) => r.entity === 'task')
  .map((r) => ({ id: r.id, title: r.title, is_done: r.is_done })).sort((x, y) => (x.id < y.id ? -1 : 1));
const openTitles = async (e) => (await e.query({ type: 'all' })).reply.model.sections
  .flatMap((s) => s.tasks.filter((r) => !r.done).map((r) => r.title));
const nextOf = (db, task) => sql(db, `SELECT next_id FROM tasks WHERE id = '${task}'`)[0].next_id;
const syncModel = async (e) => (await e.call({ op: 'query', query: { type: 'sync' } })).reply.model;

// a completes the task a minute later, while a round of its own is held
// out (the one that brings what another device did meanwhile).
async function completeWhileARoundIsOut(server, a, task) {
  await a.setClock(NOW + 60000);
  const held = server.fail({ path: (x) => x.pathname === '/v2/sync' && x.body?.replica_id === a.replica, delayMs: 300 });
  await a.dispatch({ type: 'sync_now' });
  await send(a, { type: 'complete_task', request_id: 'a1', task_id: task, done: true });
  await a.settle();
  assert.equal(held.hits, 1);
}

test('an occurrence made again while its delete was on its way ends deleted, as on the server', async (t) => {
  const { server, engines: [a, b], task } = await setUp(t);
  // b completes and reopens the task, each pushed: the next occurrence is
  // made on the server and deleted there.
  await run(b, { type: 'complete_task', request_id: 'b1', task_id: task, done: true });
  const next = nextOf(b.db, task);
  assert.ok(next, 'completing made the next occurrence');
  await sync(b);
  await run(b, { type: 'complete_task', request_id: 'b2', task_id: task, done: false });
  await sync(b);
  assert.equal(server.rows(EMAIL).find((r) => r.id === next), undefined, 'deleted on the server');

  // a completes the task a minute later, while the round that brings that
  // delete is out: its own occurrence, made after the delete, holds it off.
  await completeWhileARoundIsOut(server, a, task);
  assert.equal(nextOf(a.db, task), next, 'the same occurrence');
  await sync(a, b, a);

  assert.equal(server.rows(EMAIL, { deleted: true }).find((r) => r.id === next)?.deleted_at != null, true, 'the server keeps it deleted');
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
    assert.deepEqual(await openTitles(e), ['Water plants'], 'one open copy of the task');
    assert.equal((await syncModel(e)).account.pending, 0);
  }
});

// a completes the task while b's completion and reopening have made and
// deleted its next occurrence, with the step copied onto it, on the server;
// a deletes the occurrence while its creates are out. The step's create,
// refused, goes with its row by a's own doing, leaving nothing to recover,
// and when b makes the occurrence again, the step is on a as on the server.
test('a step whose refused create was deleted while out comes back when another device makes its occurrence again', async (t) => {
  const { server, engines: [a, b], task } = await setUp(t);
  await run(a, { type: 'add_step', request_id: 'step', task_id: task, title: 'Soil' });
  await sync(a, b);
  await run(b, { type: 'complete_task', request_id: 'b1', task_id: task, done: true });
  const next = nextOf(b.db, task);
  await sync(b);
  await run(b, { type: 'complete_task', request_id: 'b2', task_id: task, done: false });
  await sync(b);
  const stepOf = (db) => sql(db, `SELECT id, title FROM steps WHERE task_id = '${next}' AND deleted_at IS NULL`);
  const serverSteps = () => server.rows(EMAIL).filter((r) => r.entity === 'step' && r.task_id === next).map((r) => ({ id: r.id, title: r.title }));
  assert.deepEqual(serverSteps(), [], 'deleted on the server with its occurrence');

  await a.setClock(NOW + 60000);
  const held = server.fail({ path: (x) => x.pathname === '/v2/sync' && x.body?.replica_id === a.replica && x.body?.ops?.length > 0, delayMs: 300 });
  await send(a, { type: 'complete_task', request_id: 'a1', task_id: task, done: true });
  assert.equal(nextOf(a.db, task), next, 'the same occurrence');
  await a.dispatch({ type: 'sync_now' });
  await until('the creates out', () => held.hits === 1);
  await send(a, { type: 'delete_task', request_id: 'a2', task_id: next });
  await a.settle();
  await a.setClock(NOW + 120000);
  await sync(a, b);

  await b.setClock(NOW + 180000);
  await run(b, { type: 'complete_task', request_id: 'b3', task_id: task, done: true });
  assert.equal(nextOf(b.db, task), next);
  await sync(b, a, b);
  assert.deepEqual(serverSteps().map((r) => r.title), ['Soil'], 'made again on the server');
  for (const e of [a, b]) {
    assert.deepEqual(stepOf(e.db), serverSteps(), e === a ? 'a' : 'b');
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
    assert.equal((await syncModel(e)).account.pending, 0);
  }
  const refused = sql(a.db, `SELECT kind, error FROM oplog WHERE entity = 'step'`);
  assert.deepEqual(refused, [], 'nothing of the step left to recover');
  assert.deepEqual((await syncModel(a)).dead.filter((d) => d.text === 'Soil'), [], 'nor shown');
});

// a, offline, reopens the task, which takes its next occurrence back; b
// renames the occurrence; a's reopen then reaches the server, and the
// rename comes back to a as a row deleted.
async function renamedWhileTakenBack(t) {
  const { server, engines: [a, b], task } = await setUp(t);
  await run(a, { type: 'complete_task', request_id: 'a1', task_id: task, done: true });
  const next = nextOf(a.db, task);
  await sync(a, b);
  const offline = server.fail({ times: Infinity, status: 503, path: rounds(a) });
  await run(a, { type: 'complete_task', request_id: 'a2', task_id: task, done: false });
  await run(b, { type: 'edit_task', request_id: 'b1', task_id: next, patch: { title: 'Water the ferns' } });
  await sync(b);
  assert.ok(offline.hits > 0);
  server.clearFaults();
  await sync(a);
  assert.equal(server.rows(EMAIL).find((r) => r.id === next), undefined, 'a\'s reopen deleted it on the server');
  return { server, a, b, task, next };
}

test('an occurrence made again over another device\'s title takes that title and shows its own refused', async (t) => {
  const { server, a, b, task, next } = await renamedWhileTakenBack(t);

  // a completes the task again: the occurrence is made again under the same
  // id, and the server restores it with b's title.
  const snapshots = server.requests({ path: '/v2/snapshots' }).length;
  await run(a, { type: 'complete_task', request_id: 'a3', task_id: task, done: true });
  assert.equal(nextOf(a.db, task), next);
  await sync(a, b, a);

  assert.equal(server.rows(EMAIL).find((r) => r.id === next)?.title, 'Water the ferns');
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
    assert.equal((await syncModel(e)).account.pending, 0);
  }
  assert.ok(server.requests({ path: '/v2/snapshots' }).length > snapshots, 'a fetched the account again for the title it lacked');
  const refused = sql(a.db, "SELECT op_id, entity_id, fields, error FROM oplog WHERE state = 'dead'");
  assert.deepEqual(refused.map((r) => [r.entity_id, JSON.parse(r.fields).title, r.error]), [[next, 'Water plants', 'superseded']]);
  assert.deepEqual((await syncModel(a)).dead.map((d) => [d.op_id, d.reason.type, d.current]), [[refused[0].op_id, 'superseded', 'Water the ferns']]);
});

test('an occurrence made again over another device\'s title and renamed while its create was out ends with the server\'s title', async (t) => {
  const { server, a, b, task, next } = await renamedWhileTakenBack(t);

  // a makes the occurrence again; while that create is out, it renames it.
  const held = server.fail({ path: (x) => x.pathname === '/v2/sync' && x.body?.replica_id === a.replica && x.body.ops?.length > 0, delayMs: 300 });
  await send(a, { type: 'complete_task', request_id: 'a3', task_id: task, done: true });
  await until('a\'s create out', () => held.hits > 0);
  await send(a, { type: 'edit_task', request_id: 'a4', task_id: next, patch: { title: 'Water the roses' } });
  await a.settle();
  await sync(a, b, a, b);

  assert.equal(server.rows(EMAIL).find((r) => r.id === next)?.title, 'Water the ferns');
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
    assert.equal((await syncModel(e)).account.pending, 0);
  }
  const refused = sql(a.db, `SELECT fields FROM oplog WHERE state = 'dead' AND entity_id = '${next}'`);
  assert.ok(refused.some((r) => JSON.parse(r.fields).title === 'Water the roses'), 'the rename shown refused');
});

test('an occurrence renamed while its create was out, the create losing it to a delete, shows the rename refused', async (t) => {
  const { server, engines: [a, b], task } = await setUp(t);
  // b makes the next occurrence and takes it back, each pushed.
  await run(b, { type: 'complete_task', request_id: 'b1', task_id: task, done: true });
  const next = nextOf(b.db, task);
  await sync(b);
  await run(b, { type: 'complete_task', request_id: 'b2', task_id: task, done: false });
  await sync(b);

  // a, which has heard of neither, completes the task; while its create of
  // the occurrence is out, it renames the occurrence. The answer says the
  // server holds the row deleted.
  await a.setClock(NOW + 60000);
  const held = server.fail({ path: (x) => x.pathname === '/v2/sync' && x.body?.replica_id === a.replica && x.body.ops?.length > 0, delayMs: 300 });
  await send(a, { type: 'complete_task', request_id: 'a1', task_id: task, done: true });
  await until('a\'s create out', () => held.hits > 0);
  await send(a, { type: 'edit_task', request_id: 'a2', task_id: next, patch: { title: 'Water the ferns' } });
  await a.settle();
  await sync(a, b, a);

  assert.equal(server.rows(EMAIL).find((r) => r.id === next), undefined, 'the server keeps it deleted');
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
    assert.equal((await syncModel(e)).account.pending, 0);
  }
  // The refused change is the occurrence as a left it, rename and all.
  const refused = sql(a.db, `SELECT op_id, kind, fields, error FROM oplog WHERE state = 'dead' AND entity_id = '${next}'`);
  assert.deepEqual(refused.map((r) => [r.kind, JSON.parse(r.fields).title, r.error]), [['create', 'Water the ferns', 'superseded']]);
  assert.ok((await syncModel(a)).dead.some((d) => d.op_id === refused[0].op_id && d.text === 'Water the ferns'), 'shown');
});

// A device that joins by downloading the account: it holds none of the
// server's rows until its snapshot.
async function joiningDevice(t, server) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-repeat-join-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const session = server.signIn(EMAIL);
  const legacyDir = path.join(home, 'legacy');
  fs.mkdirSync(legacyDir);
  fs.writeFileSync(path.join(legacyDir, 'sync.json'), JSON.stringify({ user: session.user, account_state: 'bootstrapping' }));
  const db = path.join(home, 'db.sqlite');
  const host = await spawnHost({ server, dbPath: db, now: NOW + 60000, legacyDir, secrets: { refresh: session.refresh_token, access: session.access_token } });
  t.after(() => host.close());
  return Object.assign(host, { db });
}

// The star of a task in a shared list is kept on the user's own row of
// it, which the server keeps while the task is deleted. A device that
// dropped it with the delete of a next occurrence (having written it
// itself, or not), or joined while the occurrence was deleted, holds it
// again once the occurrence is made again.
const STAR_CASES = [
  { route: 'carried from the task, the other device heard of the delete', starredBy: 'a' },
  { route: 'carried from the task, the other device joined meanwhile', starredBy: 'a', joins: true },
  { route: 'starred on the other device, which heard of the delete', starredBy: 'b' },
];
for (const { route, starredBy, joins } of STAR_CASES) {
  test(`the user's own star of an occurrence made again is on every device (${route})`, async (t) => {
    const { server, engines } = await accountReplicas(t, { email: EMAIL, count: 2, now: NOW, prefix: 'bx-e2e-repeat-' });
    const [a] = engines;
    const { created: list } = await run(a, { type: 'add_list', request_id: 'list', title: 'Home' });
    await sync(a);
    await run(a, { type: 'create_share_link', request_id: 'share', list_id: list });
    const { created: task } = await run(a, { type: 'add_task', request_id: 'add', title: 'Water plants', list_id: list });
    await run(a, { type: 'edit_task', request_id: 'due', task_id: task, patch: { due_date: '2026-06-10', is_starred: starredBy === 'a' } });
    await run(a, { type: 'set_repeat', request_id: 'rule', task_id: task, rule: 'FREQ=DAILY' });
    await run(a, { type: 'complete_task', request_id: 'a1', task_id: task, done: true });
    const next = nextOf(a.db, task);
    const b = joins ? null : engines[1];
    await sync(a, ...(b ? [b] : []));
    if (starredBy === 'b') {
      await run(b, { type: 'edit_task', request_id: 'b1', task_id: next, patch: { is_starred: true } });
      await sync(b, a);
    }
    const stars = (rows) => rows.filter((r) => r.task_id === next).map((r) => [r.id, r.is_starred ? 1 : 0]);
    const serverStars = () => stars(server.rows(EMAIL).filter((r) => r.entity === 'task_personal'));
    const deviceStars = (e) => stars(sql(e.db, 'SELECT id, task_id, is_starred FROM task_personal WHERE deleted_at IS NULL'));
    assert.deepEqual(serverStars().map(([, starred]) => starred), [1], 'the occurrence carries the star on the user\'s own row');

    // a reopens the task, taking the occurrence back, and the other device
    // hears of its delete (or joins then); a completes the task again,
    // making the occurrence again.
    await run(a, { type: 'complete_task', request_id: 'a2', task_id: task, done: false });
    await a.setClock(NOW + 60000);
    await sync(a);
    const other = b ?? await joiningDevice(t, server);
    await sync(other);
    assert.ok(!liveTasks(other.db).some((r) => r.id === next));
    await run(a, { type: 'complete_task', request_id: 'a3', task_id: task, done: true });
    assert.equal(nextOf(a.db, task), next);
    await sync(a, other, a);

    assert.ok(server.rows(EMAIL).some((r) => r.id === next), 'live again on the server');
    for (const [name, e] of [['a', a], ['the other', other]]) {
      assert.ok(liveTasks(e.db).some((r) => r.id === next), name);
      assert.deepEqual(deviceStars(e), serverStars(), `${name} holds the user's own row as the server does`);
    }
  });
}

// a adds a step to the task and, before hearing that b made and took back
// the next occurrence, completes the task: its occurrence comes back lost
// to that delete, and the occurrence's copy of the step (never on the
// server) refused "gone" with it. a then completes the task again, making
// both again: the server takes the occurrence, and so the step.
test('a step refused with an occurrence that lost its row goes out when the occurrence is made again', async (t) => {
  const { server, engines: [a, b], task } = await setUp(t);
  server.fail({ times: Infinity, status: 503, path: rounds(a) });
  await run(a, { type: 'add_step', request_id: 'step', task_id: task, title: 'Fill the can' });
  await run(b, { type: 'complete_task', request_id: 'b1', task_id: task, done: true });
  const next = nextOf(b.db, task);
  await sync(b);
  await run(b, { type: 'complete_task', request_id: 'b2', task_id: task, done: false });
  await sync(b);
  assert.equal(server.rows(EMAIL).find((r) => r.id === next), undefined, 'deleted on the server');
  server.clearFaults();

  // a completes the task while the round that brings that delete is out.
  await completeWhileARoundIsOut(server, a, task);
  assert.equal(nextOf(a.db, task), next);
  await sync(a);
  const refused = sql(a.db, "SELECT entity, error FROM oplog WHERE state = 'dead' AND entity = 'step'");
  assert.deepEqual(refused.map((r) => r.error), ['gone'], 'the occurrence\'s step refused with it');
  assert.equal(liveTasks(a.db).find((r) => r.id === task).is_done, false, 'b\'s reopening stands');
  await run(a, { type: 'complete_task', request_id: 'a2', task_id: task, done: true });
  assert.equal(nextOf(a.db, task), next);
  await sync(a, b, a);

  const steps = (rows) => rows.filter((r) => r.task_id === next).map((r) => [r.id, r.title]);
  const serverSteps = steps(server.rows(EMAIL).filter((r) => r.entity === 'step'));
  assert.deepEqual(serverSteps.map(([, title]) => title), ['Fill the can'], 'the server holds the occurrence\'s step');
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
    assert.deepEqual(steps(sql(e.db, 'SELECT id, task_id, title FROM steps WHERE deleted_at IS NULL')), serverSteps);
    assert.equal((await syncModel(e)).account.pending, 0);
  }
  assert.deepEqual((await syncModel(a)).dead.filter((d) => d.text === 'Fill the can'), [], 'no refusal left of a step the server took');
});
