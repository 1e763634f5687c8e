// What was made on a row the server refuses, with two engines of one account
// against the test server: the steps, label and Today entry of a task added
// offline into a list deleted elsewhere never reach the server without
// their task, are shown with the refused task and go with it, into the
// inbox copy or away with a discard; a step added offline to a task deleted
// elsewhere is shown as a refused change (in both orders of the delete and
// the push) and can be copied into the inbox; and a refused task stays
// unseen, its change shown, after its list's tombstone would have gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer } from './server/server.mjs';
import { run, until } from './server/host.mjs';
import { spawnReplicas } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'r@example.test';
const HOUR = 3600000;
const DAY = 24 * HOUR;

async function setUp(t, serverOptions = {}) {
  const server = await startTestServer({ pokeWaitMs: 50, ...serverOptions });
  const { engines } = await spawnReplicas(t, server, { email: EMAIL, count: 2, now: NOW, prefix: 'bx-e2e-refused-' });
  return { server, a: engines[0], b: engines[1] };
}

async function sync(...engines) {
  for (const e of engines) await run(e, { type: 'sync_now' });
}

const created = async (e, command) => (await run(e, command)).created;
const pending = async (e) => (await e.call({ op: 'view', key: { type: 'sync' } })).reply.view.pending;
const refused = async (e) => (await e.query({ type: 'sync' })).reply.model.dead.map((d) => ({ ...d, reason: d.reason.type, what: d.what?.type ?? null }));
const offline = (server, e) => server.fail({
  times: Infinity, status: 503,
  path: (r) => r.pathname.startsWith('/v2/') && (r.body?.replica_id ?? r.query.replica_id) === e.replica,
});
// The rows on the server that hang on a task it holds no live row of.
const orphans = (server) => {
  const live = new Set(server.rows(EMAIL).filter((r) => r.entity === 'task').map((r) => r.id));
  return server.rows(EMAIL).filter((r) => typeof r.task_id === 'string' && !live.has(r.task_id)).map((r) => [r.entity, r.title ?? null]);
};
const inbox = (db) => sql(db, "SELECT id FROM lists WHERE kind = 'inbox' AND deleted_at IS NULL")[0].id;
// A task's steps, labels and Today days as the device holds them.
const carried = (db, taskId) => ({
  steps: sql(db, `SELECT title FROM steps WHERE task_id = '${taskId}' AND deleted_at IS NULL ORDER BY title`).map((r) => r.title),
  labels: sql(db, `SELECT l.name FROM task_labels t JOIN labels l ON l.id = t.label_id WHERE t.task_id = '${taskId}' AND t.deleted_at IS NULL`).map((r) => r.name),
  today: sql(db, `SELECT local_date FROM today_entries WHERE task_id = '${taskId}' AND deleted_at IS NULL`).map((r) => r.local_date),
});

test('steps, a label and a Today entry made with a task refused as gone wait with it and go with its copy or its discard', async (t) => {
  const { server, a, b } = await setUp(t);
  const trip = await created(a, { type: 'add_list', request_id: 'l1', title: 'Trip' });
  await created(a, { type: 'add_label', request_id: 'lb', name: 'travel', color: 'blue' });
  await sync(a, b);
  offline(server, b);
  await run(a, { type: 'delete_list', request_id: 'd', list_id: trip });
  await a.setClock(NOW + HOUR);
  await sync(a);

  // Offline, b adds two tasks into the list, each with steps, the label and
  // a Today entry.
  const tasks = {};
  for (const title of ['Copied', 'Dropped']) {
    tasks[title] = await created(b, { type: 'add_task', request_id: `t-${title}`, title, list_id: trip, today: true });
    for (const step of ['Passport', 'Tickets']) await run(b, { type: 'add_step', request_id: `s-${title}-${step}`, task_id: tasks[title], title: `${step} (${title})` });
    await run(b, { type: 'tag_task', request_id: `g-${title}`, task_id: tasks[title], name: 'travel' });
  }
  server.clearFaults();
  await b.setClock(NOW + HOUR);
  await sync(b, a, b);

  assert.deepEqual(orphans(server), [], 'nothing of the refused tasks lands on the server');
  const dead = await refused(b);
  assert.deepEqual(dead.map((d) => [d.text, d.reason, d.what, d.copy]).sort(),
    [['Copied', 'gone', 'title', true], ['Dropped', 'gone', 'title', true]], 'only the tasks are shown');
  assert.equal(await pending(b), '0');
  // Waiting unseen, the refused tasks are not exported either.
  const exported = (await b.query({ type: 'export' })).reply.model;
  assert.deepEqual([exported.tasks.length, exported.steps.length], [0, 0]);

  const copy = (await run(b, { type: 'copy_dead_to_tasks', request_id: 'c', op_id: dead.find((d) => d.text === 'Copied').op_id })).created;
  await run(b, { type: 'discard_dead', request_id: 'x', op_id: dead.find((d) => d.text === 'Dropped').op_id });
  await sync(b, a, b);

  const today = sql(b.db, `SELECT local_date FROM today_entries WHERE task_id = '${tasks.Copied}'`).map((r) => r.local_date);
  assert.equal(today.length, 0, 'the refused task is gone here with what was made on it');
  const expected = { steps: ['Passport (Copied)', 'Tickets (Copied)'], labels: ['travel'], today: ['2026-06-10'] };
  for (const e of [a, b]) {
    assert.deepEqual(sql(e.db, 'SELECT id, list_id, title FROM tasks WHERE deleted_at IS NULL'), [{ id: copy, list_id: inbox(b.db), title: 'Copied' }]);
    assert.deepEqual(carried(e.db, copy), expected, 'the copy carries the steps, the label and the Today entry');
    assert.deepEqual(sql(e.db, 'SELECT title FROM steps WHERE deleted_at IS NULL ORDER BY title').map((r) => r.title), expected.steps);
    assert.deepEqual(await refused(e), []);
    assert.equal(await pending(e), '0');
  }
  assert.deepEqual(orphans(server), []);
  assert.deepEqual(server.rows(EMAIL).filter((r) => r.entity === 'step').map((r) => [r.task_id, r.title]).sort(),
    expected.steps.map((s) => [copy, s]));
});

// A task synced on both; a deletes it while b hears nothing.
async function taskDeletedElsewhere(t) {
  const { server, a, b } = await setUp(t);
  const task = await created(a, { type: 'add_task', request_id: 't', title: 'Pack' });
  await sync(a, b);
  offline(server, b);
  await run(a, { type: 'delete_task', request_id: 'd', task_id: task });
  await a.setClock(NOW + HOUR);
  await sync(a);
  await b.setClock(NOW + HOUR);
  return { server, a, b, task };
}

async function stepShownAndCopied(server, a, b) {
  assert.deepEqual(orphans(server), []);
  assert.deepEqual(sql(b.db, 'SELECT id FROM tasks WHERE deleted_at IS NULL'), [], 'the task is deleted here too');
  const dead = await refused(b);
  assert.deepEqual(dead.map((d) => [d.text, d.reason, d.copy]), [['Charger', 'gone', true]], 'the step is shown refused');
  assert.equal(await pending(b), '0');
  const copy = (await run(b, { type: 'copy_dead_to_tasks', request_id: 'c', op_id: dead[0].op_id })).created;
  await sync(b, a);
  for (const e of [a, b]) {
    assert.deepEqual(sql(e.db, 'SELECT id, title FROM tasks WHERE deleted_at IS NULL'), [{ id: copy, title: 'Charger' }]);
    assert.deepEqual(await refused(e), []);
    assert.equal(await pending(e), '0');
  }
}

test('a step added offline to a task deleted elsewhere is refused, shown and copied when the push goes first', async (t) => {
  const { server, a, b, task } = await taskDeletedElsewhere(t);
  await run(b, { type: 'add_step', request_id: 's', task_id: task, title: 'Charger' });
  server.clearFaults();
  await sync(b, a, b);
  await stepShownAndCopied(server, a, b);
});

test('a step added to a task deleted elsewhere is shown refused when the delete is heard of before the push', async (t) => {
  const { server, a, b, task } = await taskDeletedElsewhere(t);
  server.clearFaults();
  // The step is made while an exchange that pushes nothing is out: its
  // answer brings the task's delete before the step goes out.
  const held = server.fail({ path: (r) => r.pathname === '/v2/sync' && r.body?.replica_id === b.replica, delayMs: 300 });
  await b.dispatch({ type: 'sync_now' });
  await until('the exchange on its way', () => held.hits > 0, 5000);
  const reply = await b.dispatch({ type: 'add_step', request_id: 's', task_id: task, title: 'Charger' });
  assert.equal(reply.status, 'ok', JSON.stringify(reply));
  await b.settle();
  assert.deepEqual(server.requests({ path: (r) => r.pathname === '/v2/sync' && r.body?.replica_id === b.replica })
    .find((r) => r.fault === held).body.ops, [], 'pushed before the step was made');
  await sync(b, a, b);
  await stepShownAndCopied(server, a, b);
});

test('a task refused into a list deleted elsewhere stays unseen and recoverable long after the list would have been purged', async (t) => {
  // The server's clock runs with the devices'.
  const started = Date.now();
  let offset = 0;
  const { server, a, b } = await setUp(t, { now: () => NOW + offset + (Date.now() - started) });
  const trip = await created(a, { type: 'add_list', request_id: 'l1', title: 'Trip' });
  await sync(a, b);
  offline(server, b);
  await run(a, { type: 'delete_list', request_id: 'd', list_id: trip });
  await a.setClock(NOW + HOUR);
  await sync(a);
  const task = await created(b, { type: 'add_task', request_id: 't', title: 'Visa', list_id: trip });
  server.clearFaults();
  await b.setClock(NOW + HOUR);
  await sync(b, a, b);
  assert.deepEqual((await refused(b)).map((d) => [d.text, d.reason]), [['Visa', 'gone']]);

  // 40 days on, a commit that purges old tombstones.
  offset = 40 * DAY;
  await b.setClock(NOW + 40 * DAY);
  await run(b, { type: 'add_recent_search', request_id: 'purge', text: 'x' });
  await sync(b);
  const all = async () => (await b.query({ type: 'all' })).reply.model.sections.flatMap((s) => s.tasks.map((r) => r.title));
  assert.deepEqual(await all(), [], 'the refused task still shows nowhere');
  assert.equal((await b.query({ type: 'task', id: task })).reply.model.task, null);
  const dead = await refused(b);
  assert.deepEqual(dead.map((d) => [d.text, d.reason, d.copy]), [['Visa', 'gone', true]]);

  await run(b, { type: 'copy_dead_to_tasks', request_id: 'c', op_id: dead[0].op_id });
  await run(b, { type: 'add_recent_search', request_id: 'purge-2', text: 'y' });
  await a.setClock(NOW + 40 * DAY);
  await sync(b, a);
  assert.deepEqual(await all(), ['Visa']);
  assert.deepEqual(sql(b.db, `SELECT id FROM lists WHERE id = '${trip}'`), [], 'the list goes once nothing waits in it');
  assert.deepEqual(sql(a.db, 'SELECT title FROM tasks WHERE deleted_at IS NULL').map((r) => r.title), ['Visa']);
});
