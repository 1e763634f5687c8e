// Convergence of several engines of one account, each in a process of its
// own, synchronising through the test server. A seeded run makes random
// concurrent edits (add, edit fields, move, complete, delete, restore) and
// random syncs, each engine's pushes running while the others edit; at the
// end every engine and the server hold the same rows, field by field, and
// no acknowledged edit is lost unless another engine's edit of the same
// field won. The server's rule for concurrent edits (per field, the later
// push wins and takes the next version; an older base version is answered
// superseded for that field) is written down in server/README.md.
//
// BX_SEED=<n> repeats one run; BX_CONVERGENCE_RUNS and BX_CONVERGENCE_STEPS
// make the search longer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { spawnHost } from './server/host.mjs';
import { syncedReplica } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'c@example.test';
const RUNS = Number(process.env.BX_CONVERGENCE_RUNS ?? 3);
const STEPS = Number(process.env.BX_CONVERGENCE_STEPS ?? 60);
const HOUR = 3600000;

// mulberry32: small, seedable, good enough to pick actions.
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (xs) => xs[Math.floor(next() * xs.length)] };
}

// Live rows field by field. Deleted rows are left out: an engine that holds
// the tombstone keeps it as it was deleted, whatever the server wrote into
// it afterwards, until a restore brings the row back whole; and a row made
// and deleted elsewhere between two of an engine's pulls reaches it as a
// delete of a row it never had, which leaves nothing behind.
const TASK_FIELDS = ['list_id', 'title', 'note', 'is_done', 'is_starred', 'due_date', 'position'];
const comparable = (rows) => rows.filter((r) => !r.deleted);
const taskRows = (db) => comparable(sql(db, `SELECT id, ${TASK_FIELDS.join(', ')}, deleted_at IS NOT NULL AS deleted FROM tasks ORDER BY id`));
const listRows = (db) => sql(db, 'SELECT id, title, kind, deleted_at IS NOT NULL AS deleted FROM lists ORDER BY id');

// The server's rows in the same form.
function serverRows(server) {
  const all = server.rows(EMAIL, { deleted: true });
  const bool = (v) => (v ? 1 : 0);
  const tasks = all.filter((r) => r.entity === 'task').map((r) => ({
    id: r.id, ...Object.fromEntries(TASK_FIELDS.map((f) => [f, f.startsWith('is_') ? bool(r[f]) : r[f] ?? null])),
    deleted: bool(r.deleted_at != null),
  }));
  const lists = all.filter((r) => r.entity === 'list').map((r) => ({ id: r.id, title: r.title, kind: r.kind, deleted: bool(r.deleted_at != null) }));
  const byId = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
  return { all: tasks, tasks: comparable(tasks.sort(byId)), lists: lists.sort(byId) };
}

async function run(seed) {
  const rnd = random(seed);
  const server = await startTestServer({ pokeWaitMs: 50 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-conv-'));
  const engines = [];
  try {
    const count = 2 + rnd.int(2);
    for (let i = 0; i < count; i++) {
      const home = path.join(dir, `e${i}`);
      fs.mkdirSync(home);
      const { secrets, legacyDir } = await syncedReplica(server, EMAIL, home);
      const db = path.join(home, 'db.sqlite');
      engines.push({ i, db, host: await spawnHost({ server, dbPath: db, now: NOW, legacyDir, secrets }) });
    }
    let now = NOW;
    const tick = async (e) => {
      now += 1 + rnd.int(3000);
      await e.host.setClock(now);
    };
    const syncAll = async () => {
      for (const e of engines) {
        await e.host.dispatch({ type: 'sync_now' }, { now });
        await e.host.settle({ timeoutMs: 20000 });
      }
    };

    // Two lists to move tasks between, known to every engine.
    const lists = [];
    for (const title of ['Home', 'Work']) {
      const r = await engines[0].host.dispatch({ type: 'add_list', request_id: `list-${title}`, title });
      lists.push(r.reply.outcome.created);
    }
    await syncAll();
    await syncAll();

    const tasks = []; // every task id made anywhere
    const edits = []; // acknowledged edits: {engine, task, field, value}
    const deleted = new Set();
    let n = 0;
    const act = async (e) => {
      const task = tasks.length ? rnd.pick(tasks) : null;
      const id = `s${seed}-${n++}`;
      const kind = task ? rnd.int(10) : 0;
      let command;
      let field;
      let value;
      switch (kind) {
        case 0: command = { type: 'add_task', request_id: id, title: `t${n}`, list_id: rnd.pick(lists) }; break;
        case 1: value = `title ${n}`; field = 'title'; command = { type: 'edit_task', request_id: id, task_id: task, patch: { title: value } }; break;
        case 2: value = `note ${n}`; field = 'note'; command = { type: 'edit_task', request_id: id, task_id: task, patch: { note: value } }; break;
        case 3: value = rnd.int(2) === 1; field = 'is_starred'; command = { type: 'edit_task', request_id: id, task_id: task, patch: { is_starred: value } }; break;
        case 4: value = `2026-07-${String(10 + rnd.int(20))}`; field = 'due_date'; command = { type: 'edit_task', request_id: id, task_id: task, patch: { due_date: value } }; break;
        case 5: value = rnd.pick(lists); field = 'list_id'; command = { type: 'move_task', request_id: id, task_id: task, list_id: value }; break;
        case 6: value = rnd.int(3) > 0; field = 'is_done'; command = { type: 'complete_task', request_id: id, task_id: task, done: value }; break;
        case 7: command = { type: 'delete_task', request_id: id, task_id: task }; break;
        case 8: command = { type: 'restore_task', request_id: id, id: task }; break;
        default: command = { type: 'sync_now' }; break;
      }
      await tick(e);
      const r = await e.host.dispatch(command, { now });
      if (r.status !== 'ok') return;
      if (kind === 0) tasks.push(r.reply.outcome.created);
      if (kind === 7) deleted.add(task);
      if (kind === 8) deleted.delete(task);
      if (field !== undefined) edits.push({ engine: e.i, task, field, value: typeof value === 'boolean' ? (value ? 1 : 0) : value });
    };

    for (let step = 0; step < STEPS; step++) {
      const what = rnd.int(10);
      if (what < 7) {
        await act(rnd.pick(engines));
      } else if (what < 9) {
        const e = rnd.pick(engines);
        await e.host.settle({ timeoutMs: 20000 });
      } else {
        // Two engines at once: their exchanges meet at the server.
        await Promise.all(engines.map((e) => e.host.dispatch({ type: 'sync_now' }, { now })));
        await Promise.all(engines.map((e) => e.host.settle({ timeoutMs: 20000 })));
      }
    }

    // Past every undo window, then until nothing moves.
    now += HOUR;
    for (const e of engines) await e.host.setClock(now);
    for (let round = 0; round < 3; round++) await syncAll();
    for (const e of engines) {
      const v = await e.host.call({ op: 'view', key: { type: 'sync' } });
      assert.equal(v.reply.view.pending, '0', `engine ${e.i} has nothing left to push`);
      assert.equal(v.reply.view.error, null, `engine ${e.i} synced without error`);
    }
    for (const e of engines) {
      await e.host.close();
      e.closed = true;
    }

    const expected = serverRows(server);
    for (const e of engines) {
      assert.deepEqual(taskRows(e.db), expected.tasks, `engine ${e.i} holds the server's tasks`);
      // Each engine started with an inbox of its own and pushed it; an
      // engine keeps one inbox, so only the other lists can agree.
      assert.deepEqual(listRows(e.db).filter((l) => l.kind !== 'inbox'), expected.lists.filter((l) => l.kind !== 'inbox'),
        `engine ${e.i} holds the server's lists`);
    }

    // An acknowledged edit stays unless another engine's edit of the same
    // field won.
    const final = new Map(expected.all.map((t) => [t.id, t]));
    for (const [key, list] of editsByField(edits)) {
      const [task, field] = key.split(' ');
      const row = final.get(task);
      if (!row) continue;
      const lastByEngine = new Map();
      for (const x of list) lastByEngine.set(x.engine, x.value);
      for (const [engine, value] of lastByEngine) {
        if (row[field] === value) continue;
        const others = list.filter((x) => x.engine !== engine && x.value === row[field]);
        assert.ok(others.length > 0,
          `${field} of ${task}: engine ${engine} set ${JSON.stringify(value)}, the rows hold ${JSON.stringify(row[field])} which no other engine set`);
      }
    }
  } finally {
    await Promise.allSettled(engines.filter((e) => !e.closed).map((e) => e.host.close()));
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function editsByField(xs) {
  const out = new Map();
  for (const x of xs) {
    const k = `${x.task} ${x.field}`;
    if (!out.has(k)) out.set(k, []);
    out.get(k).push(x);
  }
  return out;
}

test('engines editing one account at once converge to the same rows', { timeout: 600000 }, async (t) => {
  const seeds = process.env.BX_SEED ? [Number(process.env.BX_SEED)] : Array.from({ length: RUNS }, () => (Math.random() * 2 ** 31) >>> 0);
  for (const seed of seeds) {
    try {
      await run(seed);
    } catch (err) {
      t.diagnostic(`seed ${seed}`);
      err.message = `seed ${seed} (repeat with BX_SEED=${seed}): ${err.message}`;
      throw err;
    }
  }
});
