// The first start of a new version writes its store from the older data
// files. A start killed while it does (power lost, the app force-quit) must
// lose nothing: the next start reads the older files again, and the store it
// writes equals one written by a start that was never killed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { runChild } from './child.mjs';
import { modulePath } from './module.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const ROUNDS = Number(process.env.BX_FIRST_START_ROUNDS ?? 8);

// An older installation of a synced account: lists in groups, a few
// thousand tasks with steps, labels, links and Today entries, and the sync
// file with the server's copy of part of it and changes not yet sent.
function olderFiles(dir, tasks = 3000) {
  const lists = Array.from({ length: 12 }, (_, i) => ({
    id: `l-${i}`, title: `List ${i}`, kind: i === 0 ? 'inbox' : 'user', group_id: i % 3 ? `g-${i % 3}` : undefined,
  }));
  const todo = {
    version: 4,
    groups: [{ id: 'g-1', title: 'Work' }, { id: 'g-2', title: 'Home' }],
    lists,
    tasks: Array.from({ length: tasks }, (_, i) => ({
      id: `t-${i}`, list_id: `l-${i % lists.length}`, title: `Task ${i}`, note: i % 5 ? '' : `note ${i}`,
      done: i % 7 === 0, starred: i % 11 === 0, due_date: i % 4 ? null : '2026-06-12',
      steps: i % 3 ? [] : [{ id: `s-${i}-a`, title: 'First' }, { id: `s-${i}-b`, title: 'Second', done: true }],
      labels: i % 6 ? [] : ['errand', `tag-${i % 4}`],
      links: i % 10 ? [] : [{ id: `k-${i}`, url: `https://example.com/${i}`, title: `Page ${i}` }],
    })),
    today: Array.from({ length: 40 }, (_, i) => ({ task_id: `t-${i * 3 + 1}`, local_date: '2026-06-10' })),
    settings: { theme: 'dark' },
  };
  const shadow = {};
  for (const l of lists) shadow[`list:${l.id}`] = { entity: 'list', id: l.id, fields: { title: l.title, kind: l.kind } };
  for (let i = 0; i < tasks; i += 3) {
    shadow[`task:t-${i}`] = { entity: 'task', id: `t-${i}`, fields: { list_id: `l-${i % lists.length}`, title: i % 9 ? `Task ${i}` : 'Old title' } };
  }
  const sync = {
    account_state: 'synced', user: { id: 'u1', email: 'a@example.com' }, platform: 'mac', provider: 'google',
    replica_id: 'r-1', cursors: { s1: 5 }, acked: { s1: 4 }, last_sync_at: NOW - 3600000, shadow,
    outbox: [{ op_id: 'old-1', entity: 'task', entity_id: 't-3', kind: 'set', fields: { note: 'sent later' } }],
  };
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'todo.json'), JSON.stringify(todo));
  fs.writeFileSync(path.join(dir, 'sync.json'), JSON.stringify(sync));
}

const config = (db, legacy) => JSON.stringify({ path: db, now: NOW, tz: 'UTC', utc_offset_min: 0, legacy_dir: legacy });

// One start that runs to its end, in a process of its own (an engine opens
// once per process).
async function start(db, legacy) {
  const r = await runChild(`const o = JSON.parse(await m.open(${JSON.stringify(config(db, legacy))}));
    await m.close(); return o.outcome.effects.some((e) => e.type === 'retire_legacy_files');`);
  assert.ok(!r.error, r.error);
  return r.value;
}

// A start killed `afterMs` after it asked to open (never, without it):
// whether it opened, and how long that took.
function killedStart(db, legacy, afterMs) {
  const child = spawn(process.execPath, ['-e', `const m = require(${JSON.stringify(modulePath)});
    process.stdout.write('go\\n'); m.open(${JSON.stringify(config(db, legacy))}).then(() => process.stdout.write('opened\\n'));
    setInterval(() => {}, 1000);`], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  let asked = 0;
  let took = null;
  return new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out === 'go\n') {
        asked = Date.now();
        if (afterMs !== undefined) setTimeout(() => child.kill('SIGKILL'), afterMs);
      } else if (out.includes('opened') && took === null) {
        took = Date.now() - asked;
        if (afterMs === undefined) child.kill('SIGKILL');
      }
    });
    child.on('exit', () => resolve({ opened: took !== null, took }));
  });
}

// Every row of every table. Ids the engine makes anew at each start (UUID
// version 7) read as one placeholder, so two stores written from the same
// files compare equal.
const MADE_ID = /[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}/g;
function rows(db, { exact = false } = {}) {
  const columns = {};
  for (const { t, c } of sql(db, "SELECT m.name AS t, p.name AS c FROM sqlite_master m, pragma_table_info(m.name) p " +
    "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid")) (columns[t] ??= []).push(c);
  // One query for all tables: each table's rows as one JSON array.
  const query = Object.entries(columns).map(([t, cs]) =>
    `SELECT '${t}' AS t, (SELECT json_group_array(json_object(${cs.map((c) => `'${c}', "${c}"`).join(', ')})) FROM "${t}") AS r`).join(' UNION ALL ');
  const out = {};
  for (const { t, r } of sql(db, query)) {
    const all = JSON.parse(r).map((row) => JSON.stringify(row));
    out[t] = (exact ? all : all.map((row) => row.replace(MADE_ID, '<id>'))).sort();
  }
  return out;
}

test('a first start killed at any moment of its import leaves the older files to be read again', { timeout: 600000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-first-'));
  try {
    const legacy = path.join(dir, 'legacy');
    olderFiles(legacy);
    const reference = path.join(dir, 'reference.sqlite');
    let { took } = await killedStart(reference, legacy);
    const want = rows(reference);
    assert.ok(want.tasks.length >= 3000 && want.steps.length > 0 && want.links.length > 0 && want.oplog.length > 0);

    let cut = 0;
    let journals = 0;
    // Rounds go on past ROUNDS (to four times as many) until one start was
    // cut off: on a loaded machine a start can take far longer or shorter
    // than the reference did, so each start that opens sets how long the
    // next kill waits.
    let round = 0;
    for (; round < ROUNDS * 4 && (round < ROUNDS || cut === 0); round++) {
      const db = path.join(dir, `round-${round}.sqlite`);
      // The store is written in the later part of a start; most kills fall
      // there.
      const afterMs = Math.floor(took * (0.3 + 0.8 * Math.random()));
      const killed = await killedStart(db, legacy, afterMs);
      if (!killed.opened) cut++;
      else took = Math.min(took, killed.took);
      if (fs.existsSync(`${db}-journal`)) journals++;
      // The next start may find no file, an empty one, one with a hot
      // journal, or a whole store.
      await start(db, legacy);
      const got = rows(db);
      assert.deepEqual(got, want, `round ${round}, killed after ${afterMs} ms`);
      const exact = rows(db, { exact: true });
      await start(db, legacy);
      assert.deepEqual(rows(db, { exact: true }), exact, `round ${round}: a third start changed the store`);
      for (const f of [db, `${db}-wal`, `${db}-shm`, `${db}-journal`]) fs.rmSync(f, { force: true });
    }
    t.diagnostic(`${cut} of ${round} starts killed before they opened, ${journals} leaving a journal`);
    assert.ok(cut > 0, 'no start was cut off before it opened');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
