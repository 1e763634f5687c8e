// One seeded run: a few engines of one account, each in a process of its
// own, and another device writing straight into the server, edit every kind
// of synced row at once while the network between them delays, drops, cuts
// off and refuses answers, and engines are killed and opened again or join
// late. At the end, with the network sound again, every engine and the
// server hold the same live rows field by field, and every acknowledged
// edit stands unless the server's rule let another one win (rule.mjs).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from '../server/server.mjs';
import { spawnHost, until } from '../server/host.mjs';
import { syncedReplica } from '../server/replica.mjs';
import { sql } from '../store_rows.mjs';
import { random } from './random.mjs';
import { recordServer, tick } from './history.mjs';
import { actionTable, pickAction, webEdit } from './actions.mjs';
import { KINDS, readDevice, serverRows, settingsOf } from './rows.mjs';
import { checkEdits } from './rule.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'c@example.test';
const HOUR = 3600000;
const SETTLE_MS = 30000;
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
// BX_CONVERGENCE_TRACE=1 prints every command as it is answered, the kills,
// and with a failure the server's events of each row it names.
const TRACE = process.env.BX_CONVERGENCE_TRACE === '1';

// How the network fails: which requests, and in which way. A delay holds an
// answer while the engine goes on editing; "after" drops and cuts take
// effect at the server and lose the answer; "before" drops and 5xx answers
// never reach the server's rows.
const PATHS = [[8, '/v2/sync'], [1, '/v2/poke'], [1, '/v2/snapshots*'], [1, '/v1/uploads*'], [1, '/v1/replicas']];
const FAULTS = [
  [4, (r) => ({ delayMs: 50 + r.int(250) })],
  [2, () => ({ drop: 'before' })],
  [2, () => ({ drop: 'after' })],
  [1, (r) => ({ delayMs: 50 + r.int(200), drop: 'after' })],
  [2, () => ({ cut: true })],
  [2, (r) => ({ status: 503, retryAfter: r.int(3) })],
  [1, () => ({ status: 500 })],
  // A 2xx answer that is not the server's (a proxy's page) to a round or a
  // snapshot page: nothing was applied, and nothing in it may count as
  // settled or as the snapshot's last page.
  [1, (r) => ({ path: r.pick(['/v2/sync', '/v2/snapshots/*']), status: 200, body: r.pick(['null', '[]', '<html>busy</html>']) })],
];

export async function run(seed, { steps }) {
  const rnd = random(seed);
  // The server keeps the engines' time (an operation far older than the
  // server's clock would be refused as expired), with sessions that outlive
  // the run.
  let now = NOW;
  const server = await startTestServer({ pokeWaitMs: 50, now: () => now, accessTtlMs: 30 * 24 * HOUR });
  const history = recordServer(server);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-conv-'));
  const engines = [];
  const story = []; // what befell the run, for a failure's message
  const c = { rnd, seed, n: 0, pools: { lists: [], groups: [], labels: [], tasks: [], steps: [] } };
  const edits = [];
  const table = actionTable();

  const spawnEngine = async (name, record) => {
    const home = path.join(dir, name);
    fs.mkdirSync(home);
    let secrets;
    let legacyDir;
    if (record) {
      const session = server.signIn(EMAIL);
      legacyDir = path.join(home, 'legacy');
      fs.mkdirSync(legacyDir);
      fs.writeFileSync(path.join(legacyDir, 'sync.json'), JSON.stringify({ user: session.user, ...record }));
      secrets = { refresh: session.refresh_token, access: session.access_token };
    } else {
      ({ secrets, legacyDir } = await syncedReplica(server, EMAIL, home));
    }
    const e = { name, db: path.join(home, 'db.sqlite'), secrets, upload: record?.upload?.upload_id ?? null };
    engines.push(e);
    e.host = await spawnHost({ server, dbPath: e.db, now, legacyDir, secrets });
    return e;
  };
  const replicaOf = (e) => sql(e.db, 'SELECT replica_id FROM sync_meta')[0]?.replica_id ?? null;
  const settle = (e) => e.host.settle({ timeoutMs: SETTLE_MS });
  const syncAll = async () => {
    for (const e of engines) {
      await e.host.dispatch({ type: 'sync_now' }, { now });
      await settle(e);
    }
  };
  const reopen = async (e) => {
    if (TRACE) console.log(`${tick()} ${e.name} killed`);
    const secrets = e.host.secrets ?? e.secrets;
    await e.host.kill();
    e.host = await spawnHost({ server, dbPath: e.db, now, secrets });
  };

  // Killed while a round's answer is held (the server takes the push, the
  // engine never hears), or a moment after a sync was asked for (inside a
  // commit as likely as between requests).
  const kill = async (e) => {
    const replica = replicaOf(e);
    if (replica && rnd.chance(0.6)) {
      const rule = server.fail({ path: (x) => x.pathname === '/v2/sync' && x.body?.replica_id === replica, delayMs: 400 });
      await e.host.dispatch({ type: 'sync_now' }, { now });
      await until('a round of the engine to kill', () => rule.hits > 0, 5000).catch(() => {});
      rule.times = rule.hits;
      story.push(`${e.name} killed ${rule.hits ? 'while its round was held' : 'with no round out'}`);
    } else {
      await e.host.dispatch({ type: 'sync_now' }, { now });
      const ms = rnd.int(60);
      await sleep(ms);
      story.push(`${e.name} killed ${ms} ms after a sync was asked for`);
    }
    await reopen(e);
  };

  // A device joining late: a fresh one downloads the account's snapshot
  // (killed now and then while a page of it is held, the second one when
  // the account holds more than a page), or one with rows of its own
  // uploads them first (its inbox meets the account's, its list's title is
  // taken) while it is already being edited.
  const join = async () => {
    const name = `e${engines.length}`;
    if (rnd.chance(0.5)) {
      const second = (x) => x.method === 'GET' && x.pathname.startsWith('/v2/snapshots/') && (!big || 'after' in x.query);
      const page = rnd.chance(0.6) ? server.fail({ path: second, delayMs: 300 }) : null;
      const e = await spawnEngine(name, { account_state: 'bootstrapping' });
      if (page) {
        await until('a snapshot page', () => page.hits > 0, 5000).catch(() => {});
        story.push(`${name} joined, killed while ${page.hits ? 'a snapshot page was held' : 'starting'}`);
        page.times = page.hits;
        await reopen(e);
      } else story.push(`${name} joined`);
      return;
    }
    const userId = server.userId(EMAIL);
    const inbox = rnd.uuid();
    const list = rnd.uuid();
    const title = server.rows(EMAIL).find((r) => r.id === c.pools.lists[0])?.title ?? 'Home';
    const rows = [
      { entity: 'list', id: inbox, fields: { title: 'Inbox', kind: 'inbox', group_id: null, position: 'a0' } },
      { entity: 'list', id: list, fields: { title, kind: 'user', group_id: null, position: 'a5' } },
    ];
    for (let k = 0; k < 3; k++) {
      const task = rnd.uuid();
      rows.push({ entity: 'task', id: task, fields: { list_id: k ? list : inbox, title: `up${k}`, note: '', is_done: false, is_starred: false, position: `a${k + 1}` } });
      c.pools.tasks.push(task);
    }
    c.pools.lists.push(list);
    if (rnd.chance(0.5)) server.fail({ path: '/v1/uploads', delayMs: 300 });
    const upload = { upload_id: `up-${seed}`, expected_state: server.streams.accountState(userId).state, name_suffix: 'Laptop', rows };
    await spawnEngine(name, { account_state: 'uploading', upload });
    story.push(`${name} joined with an upload`);
  };

  const act = async (e) => {
    const a = pickAction(table, c, e);
    if (!a) return;
    now += 1 + rnd.int(3000);
    await e.host.setClock(now);
    const at = tick();
    const r = await e.host.dispatch(a.command, { now });
    if (TRACE) console.log(`${at} ${e.name} ${JSON.stringify(a.command)}: ${r.status === 'ok' ? `ok ${r.reply.outcome.created ?? ''}` : r.error.message}`);
    if (r.status !== 'ok') return;
    const created = r.reply.outcome.created;
    if (a.created && created && !c.pools[a.created].includes(created)) c.pools[a.created].push(created);
    for (const x of a.edits(created)) edits.push({ engine: e.name, at, ...x });
  };

  const web = () => {
    const made = webEdit(c, server, EMAIL);
    if (!made) return;
    const at = tick();
    const [result] = server.applyOps(EMAIL, [made.op], { replica: 'web' });
    if (result.status !== 'applied') return;
    if (made.created) c.pools.tasks.push(made.created);
    for (const x of made.edits) edits.push({ engine: 'web', at, ...x });
  };

  const fault = () => {
    const rule = { path: rnd.weighted(PATHS), times: 1 + rnd.int(2), ...rnd.weighted(FAULTS)(rnd) };
    if (typeof rule.body === 'string') rule.headers = { 'content-type': 'text/html' };
    server.fail(rule);
    story.push(`fault ${JSON.stringify(rule)}`);
  };

  // Now and then the account holds more rows than a snapshot page before
  // the engines start.
  const big = rnd.chance(0.25);
  const preload = () => {
    const list = rnd.uuid();
    const ops = [{ op_id: `bulk-${seed}`, entity: 'list', entity_id: list, kind: 'create', fields: { title: 'Bulk', kind: 'user', group_id: null, position: 'a9' } }];
    for (let k = 0; k < 520; k++) {
      const id = rnd.uuid();
      ops.push({ op_id: `bulk-${seed}-${k}`, entity: 'task', entity_id: id, kind: 'create',
        fields: { list_id: list, title: `bulk ${k}`, note: '', is_starred: false, is_done: false, completed_at: null, due_date: null, position: `a${k}` } });
      if (k % 100 === 0) c.pools.tasks.push(id);
    }
    server.applyOps(EMAIL, ops, { replica: 'web' });
    c.pools.lists.push(list);
  };

  try {
    if (big) preload();
    const count = 2 + rnd.int(2);
    await Promise.all(Array.from({ length: count }, (_, i) => spawnEngine(`e${i}`, null)));
    engines.sort((a, b) => (a.name < b.name ? -1 : 1));
    // A list known to every engine before the edits start.
    const first = await engines[0].host.dispatch({ type: 'add_list', request_id: `r${seed}-home`, title: 'Home' });
    c.pools.lists.unshift(first.reply.outcome.created);
    await syncAll();
    await syncAll();

    const joinAt = rnd.chance(0.6) ? Math.floor(steps / 4 + rnd.int(steps / 2)) : -1;
    let kills = 0;
    for (let step = 0; step < steps; step++) {
      const what = step === joinAt ? 'join' : rnd.weighted([[60, 'act'], [5, 'web'], [10, 'settle'], [5, 'together'], [10, 'fault'],
        [kills < 2 ? 3 : 0, 'kill']]);
      if (what === 'act') await act(rnd.pick(engines));
      else if (what === 'web') web();
      else if (what === 'settle') await settle(rnd.pick(engines));
      else if (what === 'together') {
        await Promise.all(engines.map((e) => e.host.dispatch({ type: 'sync_now' }, { now })));
        await Promise.all(engines.map(settle));
      } else if (what === 'fault') fault();
      else if (what === 'kill') {
        kills += 1;
        await kill(rnd.pick(engines));
      } else await join();
    }

    // The network sound again, past every undo window; then until nothing
    // moves.
    server.clearFaults();
    now += HOUR;
    for (const e of engines) await e.host.setClock(now);
    for (let round = 0, quiet = 0; round < 8 && quiet < 2; round++) {
      const before = server.streams.streamSeqs();
      await syncAll();
      quiet = server.streams.streamSeqs() === before ? quiet + 1 : 0;
    }
    const failures = [];
    for (const e of engines) {
      const v = (await e.host.call({ op: 'view', key: { type: 'sync' } })).reply.view;
      if (v.account_state !== 'synced' || v.pending !== '0' || v.error !== null) {
        failures.push(`${e.name} ends ${v.account_state} with ${v.pending} changes to push and the error ${JSON.stringify(v.error)}`);
      }
      e.shown = (await e.host.call({ op: 'query', query: { type: 'sync' } })).reply.model.dead;
    }
    await Promise.all(engines.map(async (e) => {
      await e.host.close();
      e.closed = true;
      e.stored = readDevice(e.db);
      e.replica = e.stored.replica;
      e.deadOps = e.stored.dead;
    }));

    // Every kind, field by field.
    const expected = serverRows(server, EMAIL);
    const keys = Object.keys(expected.settings);
    const everything = new Map(server.rows(EMAIL, { deleted: true }).map((r) => [r.id, r]));
    // Each engine pushed an inbox of its own. Where they meet, every device
    // keeps the one with the smallest id and holds the others as
    // tombstones; nothing deletes an inbox on the server, where the others
    // stay, empty.
    const [kept, ...givenUp] = expected.list.filter((l) => l.kind === 'inbox').map((l) => l.id);
    expected.list = expected.list.filter((l) => !givenUp.includes(l.id));
    for (const t of expected.task.filter((x) => givenUp.includes(x.list_id))) {
      failures.push(`task ${t.id} is live on the server in the inbox ${t.list_id}, given up for ${kept}`);
    }
    // A live task whose list is not live is lost to the user: no device
    // shows it. The same holds on each device, for its own rows.
    const orphans = (rows, side) => {
      const lists = new Set(rows.list.map((l) => l.id));
      return rows.task.filter((t) => !lists.has(t.list_id) && !givenUp.includes(t.list_id))
        .map((t) => `task ${t.id} is live ${side} in the list ${t.list_id}, which is not`);
    };
    failures.push(...orphans(expected, 'on the server'));
    const where = (r) => (r.list_id !== undefined && everything.get(r.list_id)?.deleted_at != null ? ' (its list is deleted on the server)' : '');
    for (const e of engines) {
      const actual = e.stored.rows;
      failures.push(...orphans(actual, `on ${e.name}`));
      for (const kind of KINDS) failures.push(...diffRows(`${e.name} ${kind.entity}`, actual[kind.entity], expected[kind.entity], where));
      const mine = settingsOf(actual, keys);
      if (JSON.stringify(mine) !== JSON.stringify(expected.settings)) {
        failures.push(`${e.name} settings: ${JSON.stringify(mine)}, the server ${JSON.stringify(expected.settings)}`);
      }
    }

    failures.push(...checkEdits(editCheckInputs({ server, history, engines, edits, expected })));
    if (failures.length) {
      if (TRACE) traceRows(history, failures, engines);
      const shown = failures.slice(0, 25);
      throw new Error(`${failures.length} failures:\n  ${shown.join('\n  ')}\nthe run: ${story.join('; ')}`);
    }
    return { engines: engines.length, edits: edits.length, story };
  } finally {
    await Promise.allSettled(engines.filter((e) => !e.closed).map((e) => e.host.kill()));
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function traceRows(history, failures, engines) {
  const names = new Map(engines.map((e) => [e.replica, e.name]));
  const named = (key) => failures.some((f) => f.includes(key.split(/:(.*)/s)[1]) || (key.startsWith('setting') && f.includes(' settings: ')));
  for (const [key, fields] of history.rows) {
    if (!named(key)) continue;
    for (const [field, events] of fields) {
      console.log(`${key} ${field}:`);
      for (const e of events) {
        const op = e.op ? ` ${e.op.kind} ${e.op.op_id} base ${JSON.stringify(e.op.base_versions ?? {})}` : '';
        console.log(`  ${e.at} ${e.kind} ${JSON.stringify(e.value)} by ${names.get(e.writer) ?? e.writer}${op}`);
      }
    }
  }
}

// Rows of one kind on a device against the server's, as short differences.
function diffRows(what, mine, theirs, where) {
  const out = [];
  const byId = new Map(theirs.map((r) => [r.id, r]));
  const seen = new Set();
  for (const r of mine) {
    seen.add(r.id);
    const s = byId.get(r.id);
    if (!s) {
      out.push(`${what} ${r.id} is live on the device only: ${JSON.stringify(r)}`);
      continue;
    }
    const fields = Object.keys(r).filter((f) => JSON.stringify(r[f]) !== JSON.stringify(s[f]));
    if (fields.length) out.push(`${what} ${r.id}: ${fields.map((f) => `${f} ${JSON.stringify(r[f])} here, ${JSON.stringify(s[f])} on the server`).join(', ')}`);
  }
  for (const s of theirs) if (!seen.has(s.id)) out.push(`${what} ${s.id} is live on the server only${where(s)}: ${JSON.stringify(s)}`);
  return out;
}

function editCheckInputs({ server, history, engines, edits, expected }) {
  const rows = new Map(server.rows(EMAIL, { deleted: true }).map((r) => [`${r.entity}:${r.id}`, r]));
  const final = (key) => {
    if (key.startsWith('setting-key:')) {
      const name = key.slice('setting-key:'.length);
      return name in expected.settings ? { deleted: false, fields: { value: expected.settings[name] }, row: expected.settingRow[name] } : null;
    }
    const r = rows.get(key);
    return r ? { deleted: r.deleted_at != null, fields: r } : null;
  };
  // Every row a task or step hung on at some time: each list the task was
  // in (as the server wrote it or an engine set it), and a step's task.
  const valuesOf = (key, field) => [...history.events(key, field).map((e) => e.value),
    ...edits.filter((x) => x.key === key && x.field === field).map((x) => x.value)].filter((v) => typeof v === 'string' && v !== 'inbox');
  const parentsOf = (key) => {
    if (key.startsWith('task:')) return [...new Set(valuesOf(key, 'list_id'))].map((id) => `list:${id}`);
    if (!key.startsWith('step:')) return [];
    const tasks = [...new Set(valuesOf(key, 'task_id'))].map((id) => `task:${id}`);
    return [...tasks, ...tasks.flatMap(parentsOf)];
  };
  const byReplica = new Map(engines.map((e) => [e.replica, e.name]));
  const byUpload = new Map(engines.filter((e) => e.upload).map((e) => [`upload:${e.upload}`, e.name]));
  const engineOf = (writer) => byReplica.get(writer) ?? byUpload.get(writer) ?? (writer === 'web' ? 'web' : `replica ${writer}`);
  const inboxes = new Set([...rows.values()].filter((r) => r.entity === 'list' && r.kind === 'inbox').map((r) => r.id));
  for (const e of engines) for (const id of e.stored.inboxes) inboxes.add(id);
  const dead = (name, q) => {
    const e = engines.find((x) => x.name === name);
    if (!e) return 'it has no sync view';
    const ops = e.deadOps.filter((op) => op.entity === q.entity && op.entity_id === q.id).filter((op) => {
      if (q.kind === 'superseded' && op.error !== 'superseded') return false;
      if (q.kind === 'rejected' && op.error === 'superseded') return false;
      if (q.field === 'deleted') return q.value ? op.kind === 'delete' : op.kind === 'create';
      return q.same(JSON.parse(op.fields)[q.field], q.value);
    });
    if (!ops.length) return `${name} holds no refused change of it`;
    if (!ops.some((op) => e.shown.some((d) => d.op_id === op.op_id))) return `${name}'s sync view does not show its refused change ${ops[0].op_id}`;
    return true;
  };
  return { edits, history, final, engineOf, parentsOf, dead, inboxes };
}
