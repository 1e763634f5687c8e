// Edits made while an earlier change of the same row is still out (sent and
// not answered yet, or sent and its answer lost), through the module against
// the test server: each must reach the server as made, on top of the change
// before it, and nothing may come back refused that no other device caused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { startHost, until } from './server/host.mjs';
import { syncedReplica } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'a@example.test';
const AFTER_UNDO = 60000;
const DAY = 86400000;

async function setUp(t) {
  // The server's clock runs from the engine's: an edit made before the
  // engine has seen any server time is not months old to the server.
  const started = Date.now();
  const server = await startTestServer({ pokeWaitMs: 50, now: () => NOW + (Date.now() - started) });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-inflight-'));
  const hosts = [];
  t.after(async () => {
    await Promise.allSettled(hosts.filter((h) => !h.closed).map((h) => h.close()));
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const open = async (name, legacy, now = NOW) => {
    const home = path.join(dir, name);
    fs.mkdirSync(home);
    const { legacyDir, secrets } = await legacy(home);
    const db = path.join(home, 'db.sqlite');
    const host = await startHost({ server, dbPath: db, now, legacyDir, secrets });
    hosts.push(host);
    return Object.assign(host, { db });
  };
  return { server, open };
}

// Dispatched without waiting for the requests it starts.
async function send(host, command) {
  const reply = await host.dispatch(command);
  assert.equal(reply.status, 'ok', JSON.stringify(reply.error));
  return reply.reply.outcome;
}
async function syncNow(host) {
  await host.dispatch({ type: 'sync_now' });
  await host.settle();
}
const syncView = async (host) => (await host.call({ op: 'view', key: { type: 'sync' } })).reply.view;
const serverTask = (server, id) => server.rows(EMAIL, { deleted: true }).find((r) => r.entity === 'task' && r.id === id);
const localTask = (db, id) => sql(db, `SELECT title, note, deleted_at IS NOT NULL AS deleted FROM tasks WHERE id = '${id}'`)[0];

// Signs the engine in over its local data and starts the upload, held at
// the server for a moment; `meanwhile` runs as the server takes it, as
// another device between the upload and this device's first download would.
async function signInWithUpload(host, server, meanwhile) {
  await send(host, { type: 'request_email_code', request_id: 'c1', email: EMAIL });
  await host.settle();
  await send(host, { type: 'verify_email_code', request_id: 'v1', code: server.codeFor(EMAIL), platform: 'linux' });
  await host.settle();
  server.fail({ path: '/v1/uploads', delayMs: 300, rewrite: (body) => { meanwhile(); return body; } });
  await send(host, { type: 'finish_sign_in', request_id: 'f1', choice: 'upload', name_suffix: 'Laptop' });
  await until('the upload reaches the server', () => server.log.some((e) => e.pathname === '/v1/uploads'));
}
const taskSet = (id, entity, fields, base) => ({ op_id: id, entity: 'task', entity_id: entity, kind: 'set', fields, base_versions: base });

// Each case ends with the engine synced; `want` holds the task's title,
// note and deletion, on the server and here alike.
const cases = [
  {
    name: 'two quick title edits, the answer to the first held',
    async run(host, server, task) {
      server.fail({ path: '/v2/sync', delayMs: 300 });
      await send(host, { type: 'edit_task', request_id: 'e1', task_id: task, patch: { title: 'Milk 1' } });
      await send(host, { type: 'edit_task', request_id: 'e2', task_id: task, patch: { title: 'Milk 2' } });
      await host.settle();
    },
    want: { title: 'Milk 2', note: '', deleted: false },
  },
  {
    name: 'two quick title edits, the answer to the second lost',
    async run(host, server, task) {
      server.fail({ path: '/v2/sync', delayMs: 300 });
      const second = (e) => e.pathname === '/v2/sync' && e.body?.ops?.some((op) => op.fields?.title === 'Milk 2');
      server.fail({ path: second, drop: 'after' });
      await send(host, { type: 'edit_task', request_id: 'e1', task_id: task, patch: { title: 'Milk 1' } });
      await send(host, { type: 'edit_task', request_id: 'e2', task_id: task, patch: { title: 'Milk 2' } });
      await host.settle();
      await syncNow(host);
    },
    want: { title: 'Milk 2', note: '', deleted: false },
  },
  {
    name: 'a title edit while the task\'s create is out',
    fresh: true,
    async run(host, server) {
      server.fail({ path: '/v2/sync', delayMs: 300 });
      const { created } = await send(host, { type: 'add_task', request_id: 'a1', title: 'Milk' });
      await send(host, { type: 'edit_task', request_id: 'e1', task_id: created, patch: { title: 'Milk 2' } });
      await host.settle();
      return created;
    },
    want: { title: 'Milk 2', note: '', deleted: false },
  },
  {
    name: 'a note edited twice across a lost answer',
    async run(host, server, task) {
      server.fail({ path: '/v2/sync', drop: 'after' });
      await send(host, { type: 'edit_task', request_id: 'e1', task_id: task, patch: { note: 'n1' } });
      await host.settle();
      await send(host, { type: 'edit_task', request_id: 'e2', task_id: task, patch: { note: 'n2' } });
      await syncNow(host);
    },
    want: { title: 'Milk', note: 'n2', deleted: false },
  },
  {
    name: 'a title edited twice across a lost answer',
    async run(host, server, task) {
      server.fail({ path: '/v2/sync', drop: 'after' });
      await send(host, { type: 'edit_task', request_id: 'e1', task_id: task, patch: { title: 'Milk 1' } });
      await host.settle();
      await send(host, { type: 'edit_task', request_id: 'e2', task_id: task, patch: { title: 'Milk 2' } });
      await syncNow(host);
    },
    want: { title: 'Milk 2', note: '', deleted: false },
  },
  {
    name: 'offline, a task added and then deleted',
    fresh: true,
    async run(host, server) {
      server.fail({ path: '/v2/sync', drop: 'before' });
      const { created } = await send(host, { type: 'add_task', request_id: 'a1', title: 'Milk' });
      await host.settle();
      await send(host, { type: 'delete_task', request_id: 'd1', task_id: created });
      await host.setClock(NOW + AFTER_UNDO);
      await syncNow(host);
      return created;
    },
    want: { title: 'Milk', note: '', deleted: true },
  },
];

test('an edit made while the previous change of its row is out reaches the server', async (t) => {
  const { server, open } = await setUp(t);
  // One engine at a time: each case closes its own.
  for (const [n, c] of cases.entries()) await t.test(c.name, async (tc) => {
    const host = await open(`case-${n}`, (home) => syncedReplica(server, EMAIL, home));
    tc.after(() => host.close());
    await host.settle();
    let task = null;
    if (!c.fresh) {
      task = (await send(host, { type: 'add_task', request_id: 'a0', title: 'Milk' })).created;
      await host.settle();
    }
    task = (await c.run(host, server, task)) ?? task;
    await host.setClock(NOW + 2 * AFTER_UNDO);
    await syncNow(host);
    const view = await syncView(host);
    assert.deepEqual([view.pending, view.dead, view.error], ['0', '0', null], `${c.name}: nothing waits or was refused`);
    const remote = serverTask(server, task);
    assert.deepEqual({ title: remote.title, note: remote.note ?? '', deleted: remote.deleted_at != null }, c.want, `${c.name}: the server`);
    const local = localTask(host.db, task);
    assert.deepEqual({ ...local, deleted: local.deleted === 1 }, c.want, `${c.name}: the device`);
  });
});

// The first upload held at the server for a moment: the edits made
// meanwhile were made on the uploaded values, so they win, unless another
// device changed the same field between the upload and the first download.
test('an edit made while the first upload is out wins unless another device changed the field first', async (t) => {
  const { server, open } = await setUp(t);
  const host = await open('a', async () => ({}));
  const milk = (await send(host, { type: 'add_task', request_id: 'a1', title: 'Milk' })).created;
  const eggs = (await send(host, { type: 'add_task', request_id: 'a2', title: 'Eggs' })).created;
  await send(host, { type: 'request_email_code', request_id: 'c1', email: EMAIL });
  await host.settle();
  await send(host, { type: 'verify_email_code', request_id: 'v1', code: server.codeFor(EMAIL), platform: 'linux' });
  await host.settle();

  const set = (id, entity, fields, base) => ({ op_id: id, entity: 'task', entity_id: entity, kind: 'set', fields, base_versions: base });
  server.fail({
    path: '/v1/uploads',
    delayMs: 300,
    rewrite: (body) => {
      // Another device, between the upload and this device's first download.
      const results = server.applyOps(EMAIL, [
        set('x1', eggs, { title: 'Their eggs' }, { title: 1 }),
        set('x2', milk, { note: 'their note' }, { note: 1 }),
      ]);
      assert.deepEqual(results.map((r) => r.status), ['applied', 'applied']);
      return body;
    },
  });
  await send(host, { type: 'finish_sign_in', request_id: 'f1', choice: 'upload', name_suffix: 'Laptop' });
  await until('the upload reaches the server', () => server.log.some((e) => e.pathname === '/v1/uploads'));
  await send(host, { type: 'edit_task', request_id: 'e1', task_id: milk, patch: { title: 'My milk' } });
  await send(host, { type: 'edit_task', request_id: 'e2', task_id: eggs, patch: { title: 'My eggs', note: 'my note' } });
  assert.equal(server.log.find((e) => e.pathname === '/v1/uploads').status, null, 'the edits were made while the upload was out');
  await host.settle();
  await syncNow(host);

  const want = { [milk]: { title: 'My milk', note: 'their note' }, [eggs]: { title: 'Their eggs', note: 'my note' } };
  for (const id of [milk, eggs]) {
    const remote = serverTask(server, id);
    assert.deepEqual({ title: remote.title, note: remote.note }, want[id], `${want[id].title} on the server`);
    const { title, note } = localTask(host.db, id);
    assert.deepEqual({ title, note }, want[id], `${want[id].title} on the device`);
  }
  const view = await syncView(host);
  assert.deepEqual([view.account_state, view.pending, view.dead], ['synced', '0', '1']);
  assert.deepEqual(sql(host.db, "SELECT entity_id, fields, error FROM oplog WHERE state = 'dead'"),
    [{ entity_id: eggs, fields: '{"title":"My eggs"}', error: 'superseded' }], 'only the title another device changed is refused');
});

// Tasks completed long ago are not in the first download but in the older
// rows loaded after it: the edits made on them while the upload was out wait
// for the versions those rows bring, and then win as any other such edit,
// unless another device changed the field first.
test('an edit made while the first upload is out, on a task completed long ago, waits for the older rows', async (t) => {
  const { server, open } = await setUp(t);
  const host = await open('a', async () => ({}), NOW - 40 * DAY);
  const ids = {};
  for (const [name, title] of [['edited', 'Receipt'], ['reopened', 'Invoice'], ['theirs', 'Ticket'], ['deleted', 'Form']]) {
    ids[name] = (await send(host, { type: 'add_task', request_id: `a-${name}`, title })).created;
    await send(host, { type: 'complete_task', request_id: `c-${name}`, task_id: ids[name], done: true });
  }
  await host.setClock(NOW);
  await signInWithUpload(host, server, () => {
    const results = server.applyOps(EMAIL, [taskSet('x1', ids.theirs, { title: 'Their ticket' }, { title: 1 })]);
    assert.deepEqual(results.map((r) => r.status), ['applied']);
  });
  await send(host, { type: 'edit_task', request_id: 'e1', task_id: ids.edited, patch: { title: 'My receipt' } });
  await send(host, { type: 'complete_task', request_id: 'e2', task_id: ids.reopened, done: false });
  await send(host, { type: 'edit_task', request_id: 'e3', task_id: ids.theirs, patch: { title: 'My ticket' } });
  await send(host, { type: 'delete_task', request_id: 'e4', task_id: ids.deleted });
  assert.equal(server.log.find((e) => e.pathname === '/v1/uploads').status, null, 'the edits were made while the upload was out');
  await host.settle();
  assert.equal(serverTask(server, ids.edited).title, 'My receipt', 'sent in the session of the sign-in, after the older rows');
  await host.setClock(NOW + AFTER_UNDO);
  await syncNow(host);

  const want = {
    edited: { title: 'My receipt', is_done: true, deleted: false },
    reopened: { title: 'Invoice', is_done: false, deleted: false },
    theirs: { title: 'Their ticket', is_done: true, deleted: false },
    deleted: { title: 'Form', is_done: true, deleted: true },
  };
  for (const [name, id] of Object.entries(ids)) {
    const remote = serverTask(server, id);
    assert.deepEqual({ title: remote.title, is_done: remote.is_done, deleted: remote.deleted_at != null }, want[name], `${name} on the server`);
    const local = sql(host.db, `SELECT title, is_done, deleted_at IS NOT NULL AS deleted FROM tasks WHERE id = '${id}'`)[0];
    assert.deepEqual({ title: local.title, is_done: local.is_done === 1, deleted: local.deleted === 1 }, want[name], `${name} on the device`);
  }
  const view = await syncView(host);
  assert.deepEqual([view.account_state, view.pending, view.dead], ['synced', '0', '1']);
  assert.deepEqual(sql(host.db, "SELECT entity_id, fields, error FROM oplog WHERE state = 'dead'"),
    [{ entity_id: ids.theirs, fields: '{"title":"My ticket"}', error: 'superseded' }], 'only the title another device changed is refused');
});

// The same tasks edited after the first download, before the flow that
// loads the older rows: they hold the values the upload sent, so the edits
// wait for those rows too.
test('an edit of a task completed long ago made before the older rows arrive waits for them', async (t) => {
  const { server, open } = await setUp(t);
  const host = await open('a', async () => ({}), NOW - 40 * DAY);
  const ids = {};
  for (const [name, title] of [['edited', 'Receipt'], ['deleted', 'Form']]) {
    ids[name] = (await send(host, { type: 'add_task', request_id: `a-${name}`, title })).created;
    await send(host, { type: 'complete_task', request_id: `c-${name}`, task_id: ids[name], done: true });
  }
  await host.setClock(NOW);
  await signInWithUpload(host, server, () => {});
  await host.settle();
  assert.deepEqual(sql(host.db, "SELECT value FROM device WHERE key = 'sync.engine'").map((r) => JSON.parse(r.value).older),
    [{ token: null, after: null, done: false }], 'the older rows are still to come');
  await send(host, { type: 'edit_task', request_id: 'e1', task_id: ids.edited, patch: { title: 'My receipt' } });
  await send(host, { type: 'delete_task', request_id: 'e2', task_id: ids.deleted });
  await host.settle();
  await host.setClock(NOW + AFTER_UNDO);
  await syncNow(host);

  assert.deepEqual([serverTask(server, ids.edited).title, serverTask(server, ids.deleted).deleted_at != null], ['My receipt', true]);
  assert.deepEqual([localTask(host.db, ids.edited).title, localTask(host.db, ids.deleted).deleted], ['My receipt', 1]);
  const view = await syncView(host);
  assert.deepEqual([view.pending, view.dead, view.error], ['0', '0', null]);
});

// Another device deletes tasks completed long ago between the upload and
// the first download: neither that download nor the older rows carry them,
// so once the older rows are all in they go here too, with what hangs on
// them and the edits made on them meanwhile, and nothing is pushed for them.
test('a task completed long ago that another device deletes before the first download goes once the older rows are in', async (t) => {
  const { server, open } = await setUp(t);
  const host = await open('a', async () => ({}), NOW - 40 * DAY);
  const ids = {};
  for (const [name, title] of [['kept', 'Receipt'], ['gone', 'Form'], ['edited', 'Ticket']]) {
    ids[name] = (await send(host, { type: 'add_task', request_id: `a-${name}`, title })).created;
    await send(host, { type: 'complete_task', request_id: `c-${name}`, task_id: ids[name], done: true });
  }
  const step = (await send(host, { type: 'add_step', request_id: 's1', task_id: ids.gone, title: 'Sign' })).created;
  await host.setClock(NOW);
  await signInWithUpload(host, server, () => {
    const results = server.applyOps(EMAIL, ['gone', 'edited'].map((name) => ({ op_id: `x-${name}`, entity: 'task', entity_id: ids[name], kind: 'delete', base_versions: { deleted_at: 1 } })));
    assert.deepEqual(results.map((r) => r.status), ['applied', 'applied']);
  });
  await send(host, { type: 'edit_task', request_id: 'e1', task_id: ids.edited, patch: { title: 'My ticket' } });
  await host.settle();
  await host.setClock(NOW + AFTER_UNDO);
  await syncNow(host);

  for (const [name, id] of Object.entries(ids)) {
    const deleted = name !== 'kept';
    assert.equal(serverTask(server, id).deleted_at != null, deleted, `${name} on the server`);
    assert.equal(localTask(host.db, id).deleted, deleted ? 1 : 0, `${name} on the device`);
  }
  assert.equal(serverTask(server, ids.edited).title, 'Ticket', 'the edit of a task deleted meanwhile is not sent');
  assert.deepEqual(sql(host.db, `SELECT deleted_at IS NOT NULL AS deleted FROM steps WHERE id = '${step}'`), [{ deleted: 1 }]);
  const view = await syncView(host);
  assert.deepEqual([view.account_state, view.pending, view.dead, view.error], ['synced', '0', '0', null]);
  assert.equal(sql(host.db, "SELECT count(*) AS n FROM device WHERE key LIKE 'sync.%' AND key NOT IN ('sync.engine', 'sync.settings')")[0].n, 0,
    'no record of the older rows is left');
});

// Another device's value reaches this device while its own edit of the same
// field waits to be sent (it is held aside), and the server refuses that
// edit: the other value is what the row shows then, whatever kind of row,
// and the refused one stays to be seen.
test('a value pulled while the edit it beat waited ends on the device', async (t) => {
  const { server, open } = await setUp(t);
  const host = await open('a', (home) => syncedReplica(server, EMAIL, home));
  await host.settle();
  const label = (await send(host, { type: 'add_label', request_id: 'l1', name: 'home', color: 'blue' })).created;
  const task = (await send(host, { type: 'add_task', request_id: 't1', title: 'Read up' })).created;
  const link = (await send(host, { type: 'add_link', request_id: 'k1', task_id: task, url: 'https://example.test/', title: 'Wiki' })).created;
  await host.settle();
  const cases = [
    { entity: 'label', id: label, field: 'color', theirs: 'red', edit: { type: 'edit_label', label_id: label, name: null, color: 'green' } },
    { entity: 'link', id: link, field: 'title', theirs: 'Their wiki', edit: { type: 'edit_link', link_id: link, title: 'My wiki' } },
  ];
  for (const [n, c] of cases.entries()) {
    // The round that pulls the other device's value is out when the edit is made.
    const held = server.fail({ path: '/v2/sync', delayMs: 300 });
    await host.dispatch({ type: 'sync_now' });
    await until('a round out', () => held.hits > 0);
    const [result] = server.applyOps(EMAIL, [{ op_id: `x${n}`, entity: c.entity, entity_id: c.id, kind: 'set', fields: { [c.field]: c.theirs }, base_versions: { [c.field]: 1 } }]);
    assert.equal(result.status, 'applied');
    await send(host, { request_id: `e${n}`, ...c.edit });
    await host.settle();
    await syncNow(host);
    const remote = server.rows(EMAIL).find((r) => r.entity === c.entity && r.id === c.id);
    assert.equal(remote[c.field], c.theirs, `${c.entity} on the server`);
    const local = sql(host.db, `SELECT ${c.field} AS v FROM ${c.entity}s WHERE id = '${c.id}' AND deleted_at IS NULL`);
    assert.deepEqual(local, [{ v: c.theirs }], `${c.entity} on the device`);
    assert.equal(JSON.parse(sql(host.db, 'SELECT parked FROM sync_meta')[0].parked).length, 0, `${c.entity}: nothing parked`);
  }
  const view = await syncView(host);
  assert.deepEqual([view.pending, view.dead, view.error], ['0', '2', null], 'both refused edits shown');
});

// Holds the next request that `match` picks for `ms` before the server
// handles it; `arrived` resolves as it comes in.
// The answer is held `ms`, and on a loaded machine longer, until the test
// has made its edits (`release`).
function holdNext(server, match, ms) {
  let arrived;
  let release;
  const seen = new Promise((resolve) => { arrived = resolve; });
  const until = new Promise((resolve) => { release = resolve; });
  const held = { seen, arrived: false, release };
  held.rule = server.fail({ path: (e) => match(e) && (arrived(e), held.arrived = true), delayMs: ms, until });
  return held;
}

// The stages from the sign-in's choice to the end of the first download,
// each a request the engine waits for; the older rows come in the first
// session or the next.
const STAGES = [
  ['upload', (e) => e.method === 'POST' && e.pathname === '/v1/uploads'],
  ['ack', (e) => e.method === 'POST' && e.pathname.startsWith('/v1/uploads/')],
  ['replica', (e) => e.method === 'POST' && e.pathname === '/v1/replicas'],
  ['snapshot', (e) => e.method === 'POST' && e.pathname === '/v2/snapshots' && !e.body?.want?.includes('older_done')],
  ['page', (e) => e.method === 'GET' && e.pathname.startsWith('/v2/snapshots/')],
  ['older', (e) => e.method === 'POST' && e.pathname === '/v2/snapshots' && e.body?.want?.includes('older_done')],
];

// While each stage is out, one task is renamed, one completed, one deleted
// and one untagged and taken out of Today (rows removed whole here), and at
// the replica's stage another device renames a task this device renames
// too: every edit was made on the value it replaced and goes through, but
// that one, which stays a conflict.
test('edits made at every stage of the first download reach the server; one another device beat stays refused', async (t) => {
  for (const ms of [100, 300, 1000]) await t.test(`answers held ${ms} ms`, async (tc) => {
    const { server, open } = await setUp(tc);
    const host = await open('a', async () => ({}));
    const ids = {};
    for (const [stage] of STAGES) {
      for (const edit of ['renamed', 'completed', 'deleted', 'untagged']) {
        const add = { type: 'add_task', request_id: `a-${stage}-${edit}`, title: `${stage} ${edit}`, today: edit === 'untagged' };
        ids[`${stage}-${edit}`] = (await send(host, add)).created;
      }
      await send(host, { type: 'tag_task', request_id: `t-${stage}`, task_id: ids[`${stage}-untagged`], name: 'home' });
    }
    ids.theirs = (await send(host, { type: 'add_task', request_id: 'a-theirs', title: 'Shared' })).created;
    await send(host, { type: 'request_email_code', request_id: 'c1', email: EMAIL });
    await host.settle();
    await send(host, { type: 'verify_email_code', request_id: 'v1', code: server.codeFor(EMAIL), platform: 'linux' });
    await host.settle();

    const held = STAGES.map(([stage, match]) => ({ stage, ...holdNext(server, match, ms) }));
    const editsAt = async ({ stage, rule, seen, release }) => {
      await seen;
      try {
        if (stage === 'replica') {
          const [r] = server.applyOps(EMAIL, [taskSet('x1', ids.theirs, { title: 'Their title' }, { title: 1 })]);
          assert.equal(r.status, 'applied');
          await send(host, { type: 'edit_task', request_id: 'e-theirs', task_id: ids.theirs, patch: { title: 'My title' } });
        }
        await send(host, { type: 'edit_task', request_id: `e-${stage}-r`, task_id: ids[`${stage}-renamed`], patch: { title: `${stage} renamed 2` } });
        await send(host, { type: 'complete_task', request_id: `e-${stage}-c`, task_id: ids[`${stage}-completed`], done: true });
        await send(host, { type: 'delete_task', request_id: `e-${stage}-d`, task_id: ids[`${stage}-deleted`] });
        const label = sql(host.db, `SELECT label_id FROM task_labels WHERE task_id = '${ids[`${stage}-untagged`]}'`)[0].label_id;
        await send(host, { type: 'untag_task', request_id: `e-${stage}-u`, task_id: ids[`${stage}-untagged`], label_id: label });
        await send(host, { type: 'set_today', request_id: `e-${stage}-t`, task_id: ids[`${stage}-untagged`], on: false });
        assert.equal(server.log.find((e) => e.fault === rule).status, null, `${stage}: the edits were made while it was out`);
      } finally {
        release();
      }
    };
    await send(host, { type: 'finish_sign_in', request_id: 'f1', choice: 'upload', name_suffix: 'Laptop' });
    for (const stage of held) {
      if (stage.stage === 'older') {
        await Promise.race([stage.seen, host.settle()]);
        if (!stage.arrived) await send(host, { type: 'sync_now', request_id: 's1' });
      }
      await editsAt(stage);
    }
    await host.settle();
    await host.setClock(NOW + 2 * AFTER_UNDO);
    await syncNow(host);

    for (const [stage] of STAGES) {
      const want = {
        renamed: { title: `${stage} renamed 2`, is_done: false, deleted: false },
        completed: { title: `${stage} completed`, is_done: true, deleted: false },
        deleted: { title: `${stage} deleted`, is_done: false, deleted: true },
      };
      for (const [edit, w] of Object.entries(want)) {
        const id = ids[`${stage}-${edit}`];
        const remote = serverTask(server, id);
        assert.deepEqual({ title: remote.title, is_done: remote.is_done, deleted: remote.deleted_at != null }, w, `${stage} ${edit} on the server`);
        const local = sql(host.db, `SELECT title, is_done, deleted_at IS NOT NULL AS deleted FROM tasks WHERE id = '${id}'`)[0];
        assert.deepEqual({ title: local.title, is_done: local.is_done === 1, deleted: local.deleted === 1 }, w, `${stage} ${edit} on the device`);
      }
    }
    for (const [stage] of STAGES) {
      const id = ids[`${stage}-untagged`];
      const links = server.rows(EMAIL).filter((r) => (r.entity === 'task_label' || r.entity === 'today_entry') && r.task_id === id);
      assert.deepEqual(links.map((r) => r.entity), [], `${stage}: untagged and out of Today on the server`);
      const here = `SELECT count(*) AS n FROM task_labels WHERE task_id = '${id}' AND deleted_at IS NULL
        UNION ALL SELECT count(*) FROM today_entries WHERE task_id = '${id}' AND deleted_at IS NULL`;
      assert.deepEqual(sql(host.db, here), [{ n: 0 }, { n: 0 }], `${stage}: untagged and out of Today here`);
    }
    assert.equal(serverTask(server, ids.theirs).title, 'Their title');
    assert.equal(localTask(host.db, ids.theirs).title, 'Their title');
    const view = await syncView(host);
    assert.deepEqual([view.account_state, view.pending, view.dead, view.error], ['synced', '0', '1', null]);
    assert.deepEqual(sql(host.db, "SELECT entity_id, fields, error FROM oplog WHERE state = 'dead'"),
      [{ entity_id: ids.theirs, fields: '{"title":"My title"}', error: 'superseded' }], 'only the title another device changed is refused');
  });
});

// A task completed while the first download is out, then moved into a list
// another device deletes before the change goes out: the completion and the
// move go out as one change, refused whole, and the task comes back here as
// the server holds it, whether the download (which no longer holds the
// list) ended before the push could go or only with it.
test('a completion made during the first download and refused with a move into a deleted list leaves the task as the server has it', async (t) => {
  for (const ended of [false, true]) await t.test(ended ? 'the download ended first' : 'the download ended with the push', async (tc) => {
    const { server, open } = await setUp(tc);
    const host = await open('a', async () => ({}));
    const list = (await send(host, { type: 'add_list', request_id: 'l1', title: 'Errands' })).created;
    const task = (await send(host, { type: 'add_task', request_id: 'a1', title: 'Milk' })).created;
    await send(host, { type: 'request_email_code', request_id: 'c1', email: EMAIL });
    await host.settle();
    await send(host, { type: 'verify_email_code', request_id: 'v1', code: server.codeFor(EMAIL), platform: 'linux' });
    await host.settle();
    const created = holdNext(server, (e) => e.method === 'POST' && e.pathname === '/v2/snapshots', 100);
    server.fail({ times: Infinity, status: 503, path: (e) => e.pathname === '/v2/sync' || (!ended && e.pathname.startsWith('/v2/snapshots')) });
    await send(host, { type: 'finish_sign_in', request_id: 'f1', choice: 'upload', name_suffix: 'Laptop' });
    await created.seen;
    await send(host, { type: 'complete_task', request_id: 'c2', task_id: task, done: true });
    await send(host, { type: 'move_task', request_id: 'm1', task_id: task, list_id: list });
    const [r] = server.applyOps(EMAIL, [{ op_id: 'x1', entity: 'list', entity_id: list, kind: 'delete', base_versions: { deleted_at: 1 } }]);
    assert.equal(r.status, 'applied');
    created.release();
    await host.settle();
    server.clearFaults();
    await host.setClock(NOW + 2 * AFTER_UNDO);
    await syncNow(host);
    await syncNow(host);

    const pushed = server.log.filter((e) => e.pathname === '/v2/sync' && e.status === 200 && e.body?.ops?.some((op) => op.entity_id === task));
    assert.deepEqual(pushed.map((e) => Object.keys(e.body.ops.find((op) => op.entity_id === task).fields).sort()), [['completed_at', 'is_done', 'list_id', 'position']]);
    const remote = serverTask(server, task);
    const here = sql(host.db, `SELECT list_id, is_done, completed_at FROM tasks WHERE id = '${task}'`)[0];
    assert.deepEqual(here, { list_id: remote.list_id, is_done: remote.is_done ? 1 : 0, completed_at: remote.completed_at });
    assert.deepEqual(sql(host.db, "SELECT error FROM oplog WHERE state = 'dead'"), [{ error: 'gone' }]);
  });
});
