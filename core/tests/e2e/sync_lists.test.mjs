// How synced lists meet, with two engines of one account, each in a process
// of its own, against the test server: two devices that each pushed an inbox
// of their own end with one inbox, the older (smaller id), on every device,
// a re-download included, and a task that arrives later in the other inbox
// moves into it; a list deleted on one device takes the tasks the other
// added or moved into it before the delete reached the server, while an
// add or move that reaches the server after it is refused there and shown
// as a refused change: the added task can be copied into the inbox, the
// moved one is back where the server has it, and while such a change waits
// the task shows nowhere (a move that loses to a third one leaves the task
// where that one put it); an edit of a task deleted elsewhere is refused
// the same way, also of one completed long ago that a download kept for
// the edit (it goes once the older rows are in); a task deleted on a device
// that had not heard of what hangs on it takes that with it everywhere; and
// a list moved into a group deleted meanwhile leaves the group, on every
// device.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { spawnHost, run, until } from './server/host.mjs';
import { spawnReplicas } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'l@example.test';
const HOUR = 3600000;
const DAY = 24 * HOUR;

// Engines of one account, each a synced replica with an inbox of its own
// (its older sync file names no server rows, so its first sync pushes it).
async function setUp(t, serverOptions = {}) {
  const server = await startTestServer({ pokeWaitMs: 50, ...serverOptions });
  const { dir, engines } = await spawnReplicas(t, server, { email: EMAIL, count: 2, now: NOW, prefix: 'bx-e2e-lists-' });
  // A device signed in later that chose to download the account.
  const newcomer = async () => {
    const session = server.signIn(EMAIL);
    const legacyDir = path.join(dir, 'new', 'legacy');
    fs.mkdirSync(legacyDir, { recursive: true });
    fs.writeFileSync(path.join(legacyDir, 'sync.json'), JSON.stringify({ account_state: 'bootstrapping', user: session.user }));
    const db = path.join(dir, 'new', 'db.sqlite');
    const secrets = { refresh: session.refresh_token, access: session.access_token };
    const e = Object.assign(await spawnHost({ server, dbPath: db, now: NOW, legacyDir, secrets }), { db });
    engines.push(e);
    await e.settle();
    return e;
  };
  return { server, engines, newcomer };
}

async function sync(...engines) {
  for (const e of engines) await run(e, { type: 'sync_now' });
}

const inboxes = (db) => sql(db, "SELECT id FROM lists WHERE kind = 'inbox' AND deleted_at IS NULL").map((r) => r.id);
const liveTasks = (db) => sql(db, 'SELECT id, list_id FROM tasks WHERE deleted_at IS NULL ORDER BY id');
const serverTasks = (server) => server.rows(EMAIL).filter((r) => r.entity === 'task')
  .map((r) => ({ id: r.id, list_id: r.list_id })).sort((a, b) => (a.id < b.id ? -1 : 1));
const titles = async (e, key) => (await e.query(key)).reply.model.sections.flatMap((s) => s.tasks.map((r) => r.title)).sort();
const pending = async (e) => (await e.call({ op: 'view', key: { type: 'sync' } })).reply.view.pending;
const refused = async (e) => (await e.query({ type: 'sync' })).reply.model.dead.map((d) => ({ ...d, reason: d.reason.type, what: d.what?.type ?? null }));
// A device whose requests to the sync service fail, as if offline.
const offline = (server, e) => server.fail({
  times: Infinity, status: 503,
  path: (r) => r.pathname.startsWith('/v2/') && (r.body?.replica_id ?? r.query.replica_id) === e.replica,
});

test('two devices that each pushed an inbox keep the older one, with every task in it', async (t) => {
  const { server, engines: [a, b], newcomer } = await setUp(t);
  const [inboxA] = inboxes(a.db);
  const [inboxB] = inboxes(b.db);
  await run(a, { type: 'add_task', request_id: 'a1', title: 'From A' });
  await run(b, { type: 'add_task', request_id: 'b1', title: 'From B' });
  await sync(a, b, a);
  const kept = inboxA < inboxB ? inboxA : inboxB;
  const other = kept === inboxA ? inboxB : inboxA;
  assert.deepEqual(server.rows(EMAIL).filter((r) => r.kind === 'inbox').map((r) => r.id).sort(), [inboxA, inboxB].sort(),
    'the server holds both inboxes');

  // A device still on the other inbox adds to it after both have met.
  server.applyOps(EMAIL, [{ op_id: 'late', entity: 'task', entity_id: 'late', kind: 'create',
    fields: { list_id: other, title: 'Late', note: '', is_done: false, is_starred: false, position: 'a5' } }]);
  await sync(a, b, a, b);
  // Long after the other inbox's tombstone would have gone, it still sends
  // what arrives in it to the kept one.
  for (const e of [a, b]) {
    await e.setClock(NOW + 40 * DAY);
    await run(e, { type: 'add_recent_search', request_id: 'purge', text: 'x' });
  }
  server.applyOps(EMAIL, [{ op_id: 'later', entity: 'task', entity_id: 'later', kind: 'create',
    fields: { list_id: other, title: 'Later', note: '', is_done: false, is_starred: false, position: 'a6' } }]);
  await sync(a, b, a, b);
  for (const e of [a, b]) assert.deepEqual(liveTasks(e.db).filter((task) => task.list_id !== kept), [], 'every task in the kept inbox');
  assert.deepEqual(serverTasks(server).filter((task) => task.list_id !== kept), [], 'and moved there on the server');
  // A device that downloads the account gets both inboxes.
  const c = await newcomer();
  await sync(c, a, b);

  for (const e of [a, b, c]) {
    assert.deepEqual(inboxes(e.db), [kept], 'one inbox, the older');
    assert.deepEqual(await titles(e, { type: 'inbox' }), ['From A', 'From B', 'Late', 'Later']);
    assert.deepEqual(await titles(e, { type: 'all' }), ['From A', 'From B', 'Late', 'Later']);
    assert.equal(await pending(e), '0');
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
  }
  assert.ok(serverTasks(server).every((task) => task.list_id === kept), 'no task stays in the other inbox');

  // A re-download brings both inboxes again, to the device that gave its
  // own up and to the one that kept its own: each keeps the older, and a
  // task still arriving in the other goes into it.
  const gaveUp = kept === inboxA ? b : a;
  for (const e of [gaveUp, gaveUp === a ? b : a]) {
    await run(e, { type: 'redownload', request_id: 'r' });
    await e.settle();
  }
  server.applyOps(EMAIL, [{ op_id: 'later', entity: 'task', entity_id: 'later', kind: 'create',
    fields: { list_id: other, title: 'Later', note: '', is_done: false, is_starred: false, position: 'a6' } }]);
  await run(gaveUp, { type: 'add_task', request_id: 'g1', title: 'After the download' });
  await sync(a, b, c, a, b);
  for (const e of [a, b, c]) {
    assert.deepEqual(inboxes(e.db), [kept], 'one inbox after a re-download, the older');
    assert.deepEqual(await titles(e, { type: 'inbox' }), ['After the download', 'From A', 'From B', 'Late', 'Later']);
    assert.equal(await pending(e), '0');
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
  }
  assert.ok(serverTasks(server).every((task) => task.list_id === kept), 'no task stays in the other inbox');
});

test('two fresh devices signing in at once go into one account inbox', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 50 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-lists-'));
  const hosts = [];
  t.after(async () => {
    await Promise.allSettled(hosts.map((h) => h.close()));
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  for (const name of ['x', 'y']) {
    const db = path.join(dir, `${name}.sqlite`);
    hosts.push(Object.assign(await spawnHost({ server, dbPath: db, now: NOW }), { db }));
  }
  // Each asks for a code; then both verify at once, and their first
  // uploads, of nothing but an inbox, race.
  const codes = [];
  for (const h of hosts) {
    await run(h, { type: 'request_email_code', request_id: 'c', email: EMAIL });
    codes.push(server.codeFor(EMAIL));
  }
  await Promise.all(hosts.map((h, i) => h.dispatch({ type: 'verify_email_code', request_id: 'v', code: codes[i], platform: 'linux' })));
  await Promise.all(hosts.map((h) => h.settle()));
  await Promise.all(hosts.map((h, i) => h.dispatch({ type: 'add_task', request_id: `t${i}`, title: `Task ${i}` })));
  await sync(...hosts, ...hosts);
  const [kept] = inboxes(hosts[0].db);
  for (const h of hosts) {
    assert.deepEqual(inboxes(h.db), [kept]);
    assert.deepEqual(await titles(h, { type: 'inbox' }), ['Task 0', 'Task 1']);
  }
  assert.deepEqual(server.rows(EMAIL).filter((r) => r.kind === 'inbox').map((r) => r.id), [kept]);
});

test('a list deleted on one device takes what the other added or moved into it first; what comes after is refused and recovered', async (t) => {
  const { server, engines: [a, b] } = await setUp(t);
  const created = async (e, command) => (await run(e, command)).created;
  const lists = {};
  for (const title of ['First', 'Second', 'Other']) lists[title] = await created(a, { type: 'add_list', request_id: `l-${title}`, title });
  const moved1 = await created(a, { type: 'add_task', request_id: 'u1', title: 'Moved 1', list_id: lists.Other });
  const moved2 = await created(a, { type: 'add_task', request_id: 'u2', title: 'Moved 2', list_id: lists.Other });
  await created(a, { type: 'add_task', request_id: 'k', title: 'Kept', list_id: lists.Other });
  await sync(a, b);

  // The add and the move reach the server before the delete: the list
  // held them when it was deleted, and they go with it.
  offline(server, a);
  await run(a, { type: 'delete_list', request_id: 'd1', list_id: lists.First });
  await created(b, { type: 'add_task', request_id: 'b1', title: 'Added 1', list_id: lists.First });
  await run(b, { type: 'move_task', request_id: 'm1', task_id: moved1, list_id: lists.First });
  await sync(b);
  const serverHas = (title) => server.rows(EMAIL).find((r) => r.title === title);
  assert.equal(serverHas('Added 1').list_id, lists.First);
  server.clearFaults();
  await a.setClock(NOW + HOUR);
  await sync(a);

  // The delete reaches the server before the add and the move, made while
  // offline: the server refuses both ("gone").
  offline(server, b);
  await run(a, { type: 'delete_list', request_id: 'd2', list_id: lists.Second });
  await a.setClock(NOW + 2 * HOUR);
  await sync(a);
  assert.equal(serverHas('Second'), undefined, 'deleted on the server');
  const added2 = await created(b, { type: 'add_task', request_id: 'b2', title: 'Added 2', list_id: lists.Second });
  await run(b, { type: 'move_task', request_id: 'm2', task_id: moved2, list_id: lists.Second });
  server.clearFaults();
  await b.setClock(NOW + 2 * HOUR);
  await sync(b, a, b);

  assert.deepEqual(serverTasks(server).map((task) => task.id).sort(), [moved2, serverHas('Kept').id].sort(),
    'the moved task stays where the server had it');
  assert.ok(serverTasks(server).every((task) => task.list_id === lists.Other));
  // The added task waits, unseen, in the list b holds deleted.
  assert.deepEqual(liveTasks(b.db).filter((task) => task.list_id === lists.Second), [{ id: added2, list_id: lists.Second }]);
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db).filter((task) => task.id !== added2), serverTasks(server));
    assert.deepEqual(await titles(e, { type: 'all' }), ['Kept', 'Moved 2']);
    assert.equal(await pending(e), '0');
  }
  const dead = await refused(b);
  assert.deepEqual(dead.map((d) => [d.text, d.reason, d.what, d.copy, d.current]),
    [['Added 2', 'gone', 'title', true, ''], ['Moved 2', 'gone', 'list', true, 'Other']]);
  assert.deepEqual(await refused(a), []);

  // Recovery: the added task is copied into the inbox; the move is let go.
  const copy = await run(b, { type: 'copy_dead_to_tasks', request_id: 'c1', op_id: dead[0].op_id });
  assert.notEqual(copy.created, added2, 'a new task');
  await run(b, { type: 'discard_dead', request_id: 'c2', op_id: dead[1].op_id });
  await sync(b, a);
  assert.equal(serverHas('Added 2').list_id, inboxes(b.db)[0]);
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
    assert.deepEqual(await titles(e, { type: 'inbox' }), ['Added 2']);
    assert.deepEqual(await refused(e), []);
    assert.equal(await pending(e), '0');
  }
});

// Lists Home, Gone and Other on a, with a task in Home; a deletes Gone
// while b, offline, moves the task into it (completing it first, when
// asked, or 40 days before, when `longAgo`). b is back online, its move not
// yet pushed.
async function moveIntoADeletedList(t, { completed = false, longAgo = false } = {}) {
  const started = Date.now();
  const { server, engines: [a, b] } = await setUp(t, longAgo ? { now: () => NOW + (Date.now() - started) } : {});
  const created = async (e, command) => (await run(e, command)).created;
  const home = await created(a, { type: 'add_list', request_id: 'l1', title: 'Home' });
  const gone = await created(a, { type: 'add_list', request_id: 'l2', title: 'Gone' });
  const other = await created(a, { type: 'add_list', request_id: 'l3', title: 'Other' });
  if (longAgo) await a.setClock(NOW - 40 * DAY);
  const task = await created(a, { type: 'add_task', request_id: 't1', title: 'Moved', list_id: home });
  if (longAgo) {
    await run(a, { type: 'complete_task', request_id: 'c0', task_id: task, done: true });
    await a.setClock(NOW);
  }
  await sync(a, b);
  offline(server, b);
  await run(a, { type: 'delete_list', request_id: 'd', list_id: gone });
  await a.setClock(NOW + HOUR);
  await sync(a);
  if (completed) await run(b, { type: 'complete_task', request_id: 'c1', task_id: task, done: true });
  await run(b, { type: 'move_task', request_id: 'm1', task_id: task, list_id: gone });
  server.clearFaults();
  return { server, a, b, home, gone, other, task };
}

// The refusal and the list's delete come in one answer, while an edit of
// the task made after the move went out waits: the task is in the deleted
// list only by the refused move, so the delete does not take it (nor that
// edit), and it goes back where the server has it.
test('a task moved into a list deleted elsewhere keeps the edit made while its refused move was out', async (t) => {
  const { server, a, b, home, task } = await moveIntoADeletedList(t);

  const held = server.fail({ path: (r) => r.pathname === '/v2/sync' && r.body?.replica_id === b.replica, delayMs: 300 });
  await b.setClock(NOW + HOUR);
  await b.dispatch({ type: 'sync_now' });
  await until('the move on its way', () => held.hits > 0, 5000);
  const edit = await b.dispatch({ type: 'edit_task', request_id: 'e', task_id: task, patch: { title: 'Moved, renamed' } });
  assert.equal(edit.status, 'ok', JSON.stringify(edit));
  await b.settle();
  await sync(b, a, b);

  assert.deepEqual(server.rows(EMAIL).filter((r) => r.id === task).map((r) => [r.title, r.list_id]), [['Moved, renamed', home]]);
  for (const e of [a, b]) {
    assert.deepEqual(sql(e.db, `SELECT title, list_id FROM tasks WHERE id = '${task}' AND deleted_at IS NULL`), [{ title: 'Moved, renamed', list_id: home }]);
    assert.equal(await pending(e), '0');
  }
  assert.deepEqual((await refused(b)).map((d) => [d.text, d.reason, d.what]), [['Moved, renamed', 'gone', 'list']]);
});

// Completed and then moved into a list deleted elsewhere, both offline: the
// two go out as one change, which the server refuses whole, and the task
// comes back as the server has it, open and where it was.
test('a task completed and moved into a list deleted elsewhere comes back as the server has it', async (t) => {
  const { server, a, b, task } = await moveIntoADeletedList(t, { completed: true });
  await b.setClock(NOW + HOUR);
  await sync(b, a, b);

  const onServer = server.rows(EMAIL).filter((r) => r.id === task).map((r) => ({ list_id: r.list_id, is_done: r.is_done ? 1 : 0 }));
  for (const e of [a, b]) {
    assert.deepEqual(sql(e.db, `SELECT list_id, is_done FROM tasks WHERE id = '${task}' AND deleted_at IS NULL`), onServer);
    assert.equal(await pending(e), '0');
  }
  assert.deepEqual((await refused(b)).map((d) => d.reason), ['gone']);
});

// Completed long ago, the task is in no full download, only in the older
// rows: the refused move's fetch of the row brings it back where the server
// has it in the same sync, also on a device whose clock runs months ahead.
test('a task completed long ago and moved into a list deleted elsewhere comes back where the server has it', async (t) => {
  for (const ahead of [0, 100 * DAY]) {
    const { server, a, b, home, task } = await moveIntoADeletedList(t, { longAgo: true });
    await b.setClock(NOW + HOUR + ahead);
    await sync(b);
    assert.deepEqual(sql(b.db, `SELECT list_id FROM tasks WHERE id = '${task}' AND deleted_at IS NULL`), [{ list_id: home }],
      `back in its list after one sync, ahead ${ahead}`);
    await sync(a);

    assert.deepEqual(server.rows(EMAIL).filter((r) => r.id === task).map((r) => r.list_id), [home]);
    for (const e of [a, b]) {
      assert.deepEqual(sql(e.db, `SELECT list_id, is_done FROM tasks WHERE id = '${task}' AND deleted_at IS NULL`),
        [{ list_id: home, is_done: 1 }], `ahead ${ahead}`);
      assert.equal(await pending(e), '0');
    }
    assert.deepEqual((await refused(b)).map((d) => [d.reason, d.what]), [['gone', 'list']]);
  }
});

// The older rows that would bring the row back fail: the fetch stays asked
// for until they are in. Meanwhile the device shares the list it still has
// the task in, which the server holds deleted: the task, in no page of that
// list's stream, is not swept with it but comes back with the older rows.
test('a task completed long ago whose older rows failed after a refused move is not swept when the list it was refused into is shared', async (t) => {
  const { server, a, b, home, gone, task } = await moveIntoADeletedList(t, { longAgo: true });
  server.fail({ times: Infinity, status: 503, path: (r) => r.method === 'POST' && r.pathname === '/v2/snapshots' && r.body?.want?.includes('older_done') });
  await b.setClock(NOW + HOUR);
  await b.dispatch({ type: 'sync_now' });
  await b.settle();
  await run(b, { type: 'create_share_link', request_id: 's1', list_id: gone });
  server.clearFaults();
  await sync(b);
  await sync(a);

  assert.deepEqual(server.rows(EMAIL).filter((r) => r.id === task).map((r) => r.list_id), [home]);
  for (const e of [a, b]) {
    assert.deepEqual(sql(e.db, `SELECT list_id FROM tasks WHERE id = '${task}' AND deleted_at IS NULL`), [{ list_id: home }]);
    assert.equal(await pending(e), '0');
  }
});

// Moved on after its move into a list deleted elsewhere was refused, and
// before the row came again, the task goes where it was moved last: that
// move was made on the list the refused one was based on, which the server
// still holds.
test('a task moved on after its move into a list deleted elsewhere was refused goes where it was moved last', async (t) => {
  const { server, a, b, other, task } = await moveIntoADeletedList(t);

  // The refusal settled, the row's download held.
  const held = server.fail({ path: (r) => r.method === 'POST' && r.pathname === '/v2/snapshots' && r.body?.replica_id === b.replica, delayMs: 300 });
  await b.setClock(NOW + HOUR);
  await b.dispatch({ type: 'sync_now' });
  await until('the download on its way', () => held.hits > 0, 5000);
  const moved = await b.dispatch({ type: 'move_task', request_id: 'm2', task_id: task, list_id: other });
  assert.equal(moved.status, 'ok', JSON.stringify(moved));
  await b.settle();
  await sync(b, a, b);

  assert.deepEqual(server.rows(EMAIL).filter((r) => r.id === task).map((r) => r.list_id), [other]);
  for (const e of [a, b]) {
    assert.deepEqual(sql(e.db, `SELECT list_id FROM tasks WHERE id = '${task}' AND deleted_at IS NULL`), [{ list_id: other }]);
    assert.equal(await pending(e), '0');
  }
  assert.deepEqual((await refused(b)).map((d) => [d.reason, d.what]), [['gone', 'list']]);
});

test('a task added or moved into a list deleted elsewhere, heard of before the change is pushed, shows nowhere until the server refuses it', async (t) => {
  const { server, engines: [a, b] } = await setUp(t);
  const created = async (e, command) => (await run(e, command)).created;
  const lists = {};
  for (const title of ['Home', 'Gone', 'Other']) lists[title] = await created(a, { type: 'add_list', request_id: `l-${title}`, title });
  const tasks = {};
  for (const title of ['Moved', 'Lost', 'Kept']) tasks[title] = await created(a, { type: 'add_task', request_id: `t-${title}`, title, list_id: lists.Home });
  await run(a, { type: 'set_today', request_id: 'today', task_id: tasks.Moved, on: true });
  await sync(a, b);
  // While b hears nothing, a moves Lost elsewhere and deletes Gone.
  offline(server, b);
  await run(a, { type: 'move_task', request_id: 'm0', task_id: tasks.Lost, list_id: lists.Other });
  await run(a, { type: 'delete_list', request_id: 'd', list_id: lists.Gone });
  await a.setClock(NOW + HOUR);
  await sync(a);
  assert.equal(server.rows(EMAIL).find((r) => r.entity === 'list' && r.id === lists.Gone), undefined, 'deleted on the server');
  server.clearFaults();

  // b's next exchange brings both while its moves and add wait to be
  // pushed, and the exchange after it fails: the changes wait.
  const isB = (r) => r.pathname === '/v2/sync' && r.body?.replica_id === b.replica;
  const held = server.fail({ path: isB, delayMs: 300 });
  const down = server.fail({ path: isB, status: 503, times: Infinity });
  await b.dispatch({ type: 'sync_now' });
  const meanwhile = async (command) => {
    const reply = await b.dispatch(command);
    assert.equal(reply.status, 'ok', JSON.stringify(reply));
    return reply.reply.outcome.created;
  };
  for (const title of ['Moved', 'Lost']) await meanwhile({ type: 'move_task', request_id: `m-${title}`, task_id: tasks[title], list_id: lists.Gone });
  tasks.Added = await meanwhile({ type: 'add_task', request_id: 'b1', title: 'Added', list_id: lists.Gone, today: true });
  await b.settle();
  assert.equal(held.hits, 1);
  assert.ok(down.hits > 0);
  assert.deepEqual(server.requests({ path: isB }).find((r) => r.fault === held).body.ops, [], 'pushed after the delete came');

  // Held deleted, the list shows none of them: not in All nor Today, no task
  // view, no search hit; the sidebar's count of Today leaves them out.
  assert.equal(await pending(b), '4', 'two moves, the add and its Today entry');
  assert.deepEqual(await titles(b, { type: 'all' }), ['Kept']);
  assert.deepEqual(await titles(b, { type: 'today' }), []);
  for (const title of ['Moved', 'Lost', 'Added']) {
    assert.equal((await b.query({ type: 'task', id: tasks[title] })).reply.model.task, null, `${title} has no task view`);
    assert.equal((await b.call({ op: 'view', key: { type: 'task', id: tasks[title] } })).reply.view.task, null);
    assert.deepEqual((await b.query({ type: 'search', text: title })).reply.model.groups, [], `${title} is not found`);
  }
  assert.deepEqual((await b.call({ op: 'view', key: { type: 'today' } })).reply.view.open, []);
  assert.equal((await b.query({ type: 'home' })).reply.model.smart.find((c) => c.list.type === 'today').count, 0);

  server.clearFaults();
  await sync(b, a, b);

  // The move of Moved and the add were refused: Moved is back in its list,
  // the added task waits unseen for the user; the move of Lost lost to a's,
  // and Lost stays where a put it.
  assert.deepEqual(serverTasks(server), [{ id: tasks.Lost, list_id: lists.Other }, { id: tasks.Moved, list_id: lists.Home },
    { id: tasks.Kept, list_id: lists.Home }].sort((x, y) => (x.id < y.id ? -1 : 1)));
  assert.equal(server.rows(EMAIL, { deleted: true }).find((r) => r.id === tasks.Added), undefined, 'the add never landed');
  assert.deepEqual(liveTasks(b.db).filter((task) => task.list_id === lists.Gone), [{ id: tasks.Added, list_id: lists.Gone }]);
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db).filter((task) => task.id !== tasks.Added), serverTasks(server));
    assert.deepEqual(await titles(e, { type: 'all' }), ['Kept', 'Lost', 'Moved']);
    assert.equal(await pending(e), '0');
  }
  const dead = await refused(b);
  assert.deepEqual(dead.map((d) => [d.text, d.reason, d.what]).sort(),
    [['Added', 'gone', 'title'], ['Lost', 'superseded', 'list'], ['Moved', 'gone', 'list']]);

  // Copied into the inbox, the added task reaches the server as a new one,
  // and the refused one is gone with what was made on it.
  await run(b, { type: 'copy_dead_to_tasks', request_id: 'c', op_id: dead.find((d) => d.text === 'Added').op_id });
  await sync(b, a);
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), serverTasks(server));
    assert.deepEqual(await titles(e, { type: 'inbox' }), ['Added']);
  }
  assert.deepEqual(sql(b.db, `SELECT id FROM today_entries WHERE task_id = '${tasks.Added}'`), []);
  assert.deepEqual(sql(b.db, "SELECT error FROM oplog WHERE state = 'dead'").map((r) => r.error).sort(), ['gone', 'superseded']);
});

test('an edit of a task deleted elsewhere is refused and shown when the delete reached the server first', async (t) => {
  const { server, engines: [a, b] } = await setUp(t);
  const created = async (e, command) => (await run(e, command)).created;
  const first = await created(a, { type: 'add_task', request_id: 't1', title: 'First' });
  const second = await created(a, { type: 'add_task', request_id: 't2', title: 'Second' });
  await sync(a, b);

  // The edit first: it lands, and the delete after it takes the task.
  await run(b, { type: 'edit_task', request_id: 'e1', task_id: first, patch: { title: 'First, edited' } });
  await sync(b);
  await run(a, { type: 'delete_task', request_id: 'd1', task_id: first });
  // The delete first: the edit, made offline, is refused.
  await run(a, { type: 'delete_task', request_id: 'd2', task_id: second });
  await a.setClock(NOW + HOUR);
  await sync(a);
  assert.deepEqual(serverTasks(server), []);
  offline(server, b);
  await run(b, { type: 'edit_task', request_id: 'e2', task_id: second, patch: { title: 'Second, edited' } });
  server.clearFaults();
  await b.setClock(NOW + HOUR);
  await sync(b, a, b);

  assert.equal(server.rows(EMAIL, { deleted: true }).find((r) => r.id === second).title, 'Second', 'not written on the deleted task');
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), []);
    assert.equal(await pending(e), '0');
  }
  assert.deepEqual((await refused(b)).map((d) => [d.text, d.reason, d.what]), [['Second, edited', 'gone', 'title']]);
  assert.deepEqual(await refused(a), []);
});

// The refusal of an edit made on a task deleted elsewhere is lost with its
// answer; the device's clock is then set months ahead, so its next round
// first asks the server's time with nothing pushed, and that answer brings
// the delete. The edit, sent and not answered, goes out again for its
// refusal, which stays shown after the tombstone is purged as a month old.
test('an edit of a task deleted elsewhere whose refusal was lost is shown refused, the device\'s clock set months ahead', async (t) => {
  let clock = NOW;
  const { server, engines: [a, b] } = await setUp(t, { now: () => clock });
  const task = (await run(a, { type: 'add_task', request_id: 't1', title: 'Daily' })).created;
  await sync(a, b);
  await run(a, { type: 'delete_task', request_id: 'd1', task_id: task });
  clock += HOUR;
  await a.setClock(clock);
  await sync(a);

  const lost = server.fail({ path: (r) => r.pathname === '/v2/sync' && r.body?.replica_id === b.replica && r.body.ops?.length > 0, drop: 'after' });
  await b.setClock(clock);
  await run(b, { type: 'edit_task', request_id: 'e1', task_id: task, patch: { title: 'title 12' } });
  assert.equal(lost.hits, 1);
  assert.equal(await pending(b), '1');
  await b.setClock(clock + 100 * DAY);
  await sync(b, b);

  assert.equal(server.rows(EMAIL, { deleted: true }).find((r) => r.id === task).title, 'Daily');
  assert.equal(await pending(b), '0');
  assert.deepEqual(sql(b.db, `SELECT id FROM tasks WHERE id = '${task}'`), [], 'the tombstone went as a month old');
  assert.deepEqual((await refused(b)).map((d) => [d.text, d.reason, d.what]), [['title 12', 'gone', 'title']]);
});

// A task deleted on a device that had not heard what the other put on it
// takes that with it on the server too, as it does on the other device: a
// task the server holds deleted has nothing live hanging on it, so nothing
// is left there to come back, on one device and not another, should the
// task be made again.
test('a task deleted elsewhere takes the rows the deleting device had not heard of, on the server too', async (t) => {
  const { server, engines: [a, b] } = await setUp(t);
  const { created: task } = await run(a, { type: 'add_task', request_id: 't1', title: 'Passport' });
  await sync(a, b);
  const away = offline(server, a);
  const { created: step } = await run(b, { type: 'add_step', request_id: 's1', task_id: task, title: 'Photo' });
  await run(b, { type: 'set_today', request_id: 'd1', task_id: task, on: true });
  await sync(b);
  await run(a, { type: 'delete_task', request_id: 'x1', task_id: task });
  server.clearFaults();
  assert.ok(away.hits > 0);
  await a.setClock(NOW + HOUR);
  await sync(a, b, a);

  assert.deepEqual(server.rows(EMAIL).filter((r) => r.task_id === task), [], 'nothing live hangs on the task on the server');
  assert.notEqual(server.rows(EMAIL, { deleted: true }).find((r) => r.id === step)?.deleted_at ?? null, null);
  for (const e of [a, b]) {
    assert.deepEqual(liveTasks(e.db), []);
    for (const table of ['steps', 'today_entries'])
      assert.deepEqual(sql(e.db, `SELECT id FROM ${table} WHERE task_id = '${task}' AND deleted_at IS NULL`), [], table);
    assert.equal(await pending(e), '0');
  }
});

// A task completed long ago comes only with the older rows: a full download
// keeps it until they are in (also when they are none), and longer while an
// edit of it waits. Deleted elsewhere just before that download, it is in
// no page this device pulls: it goes once the older rows are in, and an
// edit of it is refused and shown.
test('a task completed long ago and deleted elsewhere just before a download goes with the older rows, its edit refused', async (t) => {
  for (const edited of [false, true]) {
    const started = Date.now();
    const { server, engines: [a] } = await setUp(t, { now: () => NOW + (Date.now() - started) });
    await a.setClock(NOW - 40 * DAY);
    const { created: old } = await run(a, { type: 'add_task', request_id: 't1', title: 'Receipt' });
    await run(a, { type: 'complete_task', request_id: 'c1', task_id: old, done: true });
    await a.setClock(NOW);
    await sync(a);

    // a downloads the account again: the open and recent rows first, the
    // older ones in a later session. The task is deleted elsewhere between
    // the round before the download and the download itself.
    server.fail({
      path: (r) => r.pathname === '/v2/sync' && r.body?.replica_id === a.replica,
      rewrite: (body) => {
        server.applyOps(EMAIL, [{ op_id: 'x1', entity: 'task', entity_id: old, kind: 'delete', base_versions: { deleted_at: 1 } }]);
        return body;
      },
    });
    await run(a, { type: 'redownload', request_id: 'r1' });
    assert.notEqual(server.rows(EMAIL, { deleted: true }).find((r) => r.id === old).deleted_at, null);
    assert.equal(liveTasks(a.db).length, 1, 'kept for the older rows');
    if (edited) await run(a, { type: 'edit_task', request_id: 'e1', task_id: old, patch: { title: 'Receipt, filed' } });
    await sync(a, a);

    assert.equal(server.rows(EMAIL, { deleted: true }).find((r) => r.id === old).title, 'Receipt');
    assert.deepEqual(liveTasks(a.db), [], `gone here too${edited ? ', edited' : ''}`);
    assert.deepEqual((await refused(a)).map((d) => [d.text, d.reason, d.what]), edited ? [['Receipt, filed', 'gone', 'title']] : []);
    assert.equal(await pending(a), '0');
    assert.deepEqual(sql(a.db, "SELECT key FROM device WHERE key IN ('sync.kept', 'sync.gone')"), [], 'nothing left of the older rows');
  }
});

// A task with a step, completed 40 days ago on a, and synced: it is in the
// older rows of a download.
async function completedLongAgo(t) {
  const started = Date.now();
  const { server, engines: [a], newcomer } = await setUp(t, { now: () => NOW + (Date.now() - started) });
  await a.setClock(NOW - 40 * DAY);
  const { created: old } = await run(a, { type: 'add_task', request_id: 't1', title: 'Receipt' });
  const { created: step } = await run(a, { type: 'add_step', request_id: 's1', task_id: old, title: 'Scan' });
  await run(a, { type: 'complete_task', request_id: 'c1', task_id: old, done: true });
  await a.setClock(NOW);
  await sync(a);
  return { server, a, newcomer, old, step };
}

// Reopened while a download of the account is out, a task completed long
// ago is in none of its pages: it waits for the older rows like the
// others, and the reopening reaches the server.
test('a task completed long ago and reopened during a download stays reopened', async (t) => {
  const { server, a, old, step } = await completedLongAgo(t);

  const held = server.fail({ path: (r) => r.method === 'GET' && r.pathname.startsWith('/v2/snapshots/'), delayMs: 300 });
  await a.dispatch({ type: 'redownload', request_id: 'r1' });
  await until('the snapshot page on its way', () => held.hits > 0, 5000);
  const reopened = await a.dispatch({ type: 'complete_task', request_id: 'c2', task_id: old, done: false });
  assert.equal(reopened.status, 'ok', JSON.stringify(reopened));
  await a.settle();
  await sync(a, a);

  assert.equal(server.rows(EMAIL).find((r) => r.id === old)?.is_done, false);
  assert.deepEqual(sql(a.db, `SELECT is_done FROM tasks WHERE id = '${old}' AND deleted_at IS NULL`), [{ is_done: 0 }]);
  assert.deepEqual(sql(a.db, `SELECT id FROM steps WHERE task_id = '${old}' AND deleted_at IS NULL`), [{ id: step }]);
  assert.equal(await pending(a), '0');
});

// A device joining downloads the open and recent rows first, then the
// older ones; a task completed long ago and reopened elsewhere in between
// is in neither, and reaches it by its change: what hangs on it comes along.
test('a device joining hears of a task completed long ago and reopened during its download with its steps', async (t) => {
  const { server, a, newcomer, old, step } = await completedLongAgo(t);

  server.fail({
    path: (r) => r.method === 'GET' && r.pathname.startsWith('/v2/snapshots/'),
    rewrite: (body) => {
      server.applyOps(EMAIL, [{ op_id: 'r1', entity: 'task', entity_id: old, kind: 'set', fields: { is_done: false, completed_at: null }, base_versions: { is_done: 2, completed_at: 2 } }]);
      return body;
    },
  });
  const j = await newcomer();
  await sync(j, j);
  assert.equal(server.rows(EMAIL).find((r) => r.id === old)?.is_done, false, 'reopened on the server');
  assert.deepEqual(sql(j.db, `SELECT is_done FROM tasks WHERE id = '${old}' AND deleted_at IS NULL`), [{ is_done: 0 }]);
  assert.deepEqual(sql(j.db, `SELECT id FROM steps WHERE task_id = '${old}' AND deleted_at IS NULL`), [{ id: step }]);
});

test('a list moved into a group deleted on the other device leaves the group, in either order', async (t) => {
  const { server, engines: [a, b] } = await setUp(t);
  const created = async (e, command) => (await run(e, command)).created;
  const groups = [await created(a, { type: 'add_group', request_id: 'g1', title: 'G1' }), await created(a, { type: 'add_group', request_id: 'g2', title: 'G2' })];
  const lists = [await created(a, { type: 'add_list', request_id: 'l1', title: 'L1' }), await created(a, { type: 'add_list', request_id: 'l2', title: 'L2' })];
  await sync(a, b);
  const groupOf = (db, list) => sql(db, `SELECT group_id FROM lists WHERE id = '${list}'`)[0].group_id;
  const shown = async (e) => (await e.query({ type: 'home' })).reply.model.rows.filter((r) => r.shown).map((r) => r.id);

  // The delete reaches the server first; the move, made before b heard of
  // it, is still to be pushed when b does.
  await run(a, { type: 'ungroup', request_id: 'u1', group_id: groups[0] });
  await sync(a);
  const held = server.fail({ path: (r) => r.pathname === '/v2/sync' && r.body?.replica_id === b.replica, delayMs: 300 });
  await b.dispatch({ type: 'sync_now' });
  await run(b, { type: 'move_list_to_group', request_id: 'm1', list_id: lists[0], group_id: groups[0] });
  await b.settle();
  assert.equal(held.hits, 1);

  // The move reaches the server first, and b is gone before it hears of the
  // delete: a still shows the list.
  await run(b, { type: 'move_list_to_group', request_id: 'm2', list_id: lists[1], group_id: groups[1] });
  await sync(b);
  server.fail({ times: Infinity, status: 503, path: (r) => r.pathname.startsWith('/v2/') && (r.body?.replica_id ?? r.query.replica_id) === b.replica });
  await run(a, { type: 'ungroup', request_id: 'u2', group_id: groups[1] });
  await sync(a, a);
  assert.equal(groupOf(a.db, lists[1]), null);
  assert.ok((await shown(a)).includes(lists[1]), 'on the home screen');
  server.clearFaults();
  await sync(b, a, b);

  for (const list of lists) assert.equal(server.rows(EMAIL).find((r) => r.id === list).group_id, null);
  for (const e of [a, b]) {
    for (const list of lists) assert.equal(groupOf(e.db, list), null);
    assert.deepEqual((await shown(e)).filter((id) => lists.includes(id)).sort(), [...lists].sort());
    assert.equal(await pending(e), '0');
  }
});
