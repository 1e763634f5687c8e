// One seeded run: a few engines of one account, each in a process of its
// own, and another device writing straight into the server, edit every kind
// of synced row at once (repeating tasks among them) while the network
// between them delays, drops, cuts off and refuses answers, the server
// forgets snapshots and sends pages without their rows, engines are killed
// and opened again, join late (editing through every stage of their first
// download), or go away for a while (their changes into lists deleted
// meanwhile refused and recovered, lists made and shared meanwhile first
// heard of through their own stream), and one device's clock may run days
// or months ahead. At the end, with the network sound again, every engine
// and the server hold the same live rows field by field, and every
// acknowledged edit stands unless the server's rule let another one win
// (rule.mjs).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from '../server/server.mjs';
import { spawnHost, until } from '../server/host.mjs';
import { syncedReplica } from '../server/replica.mjs';
import { sql } from '../store_rows.mjs';
import { isoTime } from '../server/wire.mjs';
import { random } from './random.mjs';
import { recordServer, tick } from './history.mjs';
import { actionTable, namedAction, pickAction, webEdit } from './actions.mjs';
import { KINDS, readDevice, serverRows, settingsOf } from './rows.mjs';
import { checkEdits } from './rule.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'c@example.test';
const HOUR = 3600000;
const DAY = 24 * HOUR;
const SETTLE_MS = 30000;
// A deleted row reaches the server once its undo window has passed.
const UNDO_MS = 10000;
// How far ahead one device's clock may run.
const AHEAD_DAYS = [3, 9, 100, 120, 100];
// The families of moments a run may take; BX_CONVERGENCE_WITHOUT (names
// joined by ",") leaves some out, to tell which one a failing seed shows
// (the run then takes other choices; without "deleted-lists" the rule no
// longer judges what a careful service refuses "gone" either).
export const FAMILIES = ['join-edits', 'repeats', 'snapshot-faults', 'deleted-lists', 'own-streams', 'shared-lists', 'clock-ahead'];
const without = new Set((process.env.BX_CONVERGENCE_WITHOUT ?? '').split(',').filter(Boolean));
for (const name of without) if (!FAMILIES.includes(name)) throw new Error(`BX_CONVERGENCE_WITHOUT: no family ${name} (${FAMILIES.join(', ')})`);
const takes = (family) => !without.has(family);
const SNAPSHOT_FAULTS = 3; // the last rows of FAULTS
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
// BX_CONVERGENCE_TRACE=1 prints every command as it is answered, the kills,
// and with a failure the server's events of each row it names (and of the
// rows whose keys hold a text of BX_TRACE_KEYS, joined by ",").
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
  // A snapshot the server does not know (it let it go, or one bad answer
  // handed out a token it never made), and pages that lack their rows or
  // hold one that does not read: nothing of them may be applied, and the
  // download starts over rather than stopping sync for good.
  [1, () => ({ path: isSnapshotPage, status: 404, body: { error: 'not_found' }, what: 'a snapshot page unknown to the server' })],
  [1, (r) => ({ path: isSnapshotCreate, rewrite: (b) => ({ ...b, snapshot_token: `never-${r.int(1e9)}` }), what: 'a snapshot token never handed out' })],
  [1, (r) => {
    const how = r.pick(['no rows', 'rows null', 'a row that does not read']);
    const page = { 'no rows': () => ({}), 'rows null': (b) => ({ ...b, rows: null }), 'a row that does not read': (b) => ({ ...b, rows: [...(b.rows ?? []), { entity_type: 'task', fields: 7 }] }) }[how];
    return { path: isSnapshotPage, rewrite: page, what: `a snapshot page with ${how}` };
  }],
];
const isSnapshotPage = (x) => x.method === 'GET' && x.pathname.startsWith('/v2/snapshots/');
const wantsOlder = (x) => Array.isArray(x.body?.want) && x.body.want.includes('older_done') && !x.body.want.includes('open');
const isSnapshotCreate = (x) => x.method === 'POST' && x.pathname === '/v2/snapshots';

// The moments of a device's first download, each a request of its own that
// the server holds while the device is being edited: the upload out and
// answered (a device with rows of its own), the replica's registration, the
// snapshot's creation, its first or a later page, and the older rows.
const STAGES = [
  { name: 'the upload', upload: true, match: (x) => x.method === 'POST' && x.pathname === '/v1/uploads' },
  { name: 'the upload\'s acknowledgement', upload: true, match: (x) => x.method === 'POST' && /^\/v1\/uploads\/[^/]+\/ack$/.test(x.pathname) },
  { name: 'the replica\'s registration', match: (x) => x.method === 'POST' && x.pathname === '/v1/replicas' },
  { name: 'the snapshot\'s creation', match: (x) => isSnapshotCreate(x) && !wantsOlder(x) },
  { name: 'the first snapshot page', match: (x) => isSnapshotPage(x) && !('after' in x.query) },
  { name: 'a later snapshot page', big: true, match: (x) => isSnapshotPage(x) && 'after' in x.query },
  { name: 'the older rows\' download', older: true, match: (x) => isSnapshotCreate(x) && wantsOlder(x) },
];

export async function run(seed, { steps }) {
  const rnd = random(seed);
  // The server keeps the engines' time (an operation far older than the
  // server's clock would be refused as expired), with sessions that outlive
  // the run; a device whose clock runs ahead (`ahead`) keeps its own.
  let now = NOW;
  const server = await startTestServer({ pokeWaitMs: 50, now: () => now, accessTtlMs: 30 * 24 * HOUR });
  const history = recordServer(server);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-conv-'));
  const engines = [];
  const story = []; // what befell the run, for a failure's message
  const c = { rnd, seed, n: 0, pools: { lists: [], groups: [], labels: [], tasks: [], steps: [], series: [] } };
  const edits = [];
  // Rows whose create an engine withdrew by taking the row back (a
  // reopening that took back a next occurrence the server never took).
  const withdrawn = [];
  const table = actionTable().filter((a) => (takes('repeats') || (a.needs !== 'series' && a.name !== 'repeat'))
    && (takes('snapshot-faults') || a.name !== 'redownload') && (takes('shared-lists') || a.name !== 'share list'));
  const faults = takes('snapshot-faults') ? FAULTS : FAULTS.slice(0, -SNAPSHOT_FAULTS);
  const clockOf = (e) => now + e.ahead;

  const spawnEngine = async (name, record, { ahead = 0, session = null } = {}) => {
    const home = path.join(dir, name);
    fs.mkdirSync(home);
    let secrets;
    let legacyDir;
    if (record) {
      const signed = session ?? server.signIn(EMAIL);
      legacyDir = path.join(home, 'legacy');
      fs.mkdirSync(legacyDir);
      fs.writeFileSync(path.join(legacyDir, 'sync.json'), JSON.stringify({ user: signed.user, ...record }));
      secrets = { refresh: signed.refresh_token, access: signed.access_token };
    } else {
      ({ secrets, legacyDir } = await syncedReplica(server, EMAIL, home));
    }
    const e = { name, db: path.join(home, 'db.sqlite'), secrets, upload: record?.upload?.upload_id ?? null, ahead };
    engines.push(e);
    e.host = await spawnHost({ server, dbPath: e.db, now: clockOf(e), legacyDir, secrets });
    return e;
  };
  // A rule of the run's own goes before the random faults.
  const first = (rule) => {
    server.faults.splice(server.faults.indexOf(rule), 1);
    server.faults.unshift(rule);
    return rule;
  };
  const replicaOf = (e) => sql(e.db, 'SELECT replica_id FROM sync_meta')[0]?.replica_id ?? null;
  const settle = (e) => e.host.settle({ timeoutMs: SETTLE_MS });
  const syncNow = (e) => e.host.dispatch({ type: 'sync_now' }, { now: clockOf(e) });
  const syncAll = async () => {
    for (const e of engines) {
      await syncNow(e);
      await settle(e);
    }
  };
  // Every engine's clock moves on with the server's.
  const advance = async (ms) => {
    now += ms;
    for (const e of engines) await e.host.setClock(clockOf(e));
  };
  const reopen = async (e) => {
    if (TRACE) console.log(`${tick()} ${e.name} killed`);
    const secrets = e.host.secrets ?? e.secrets;
    await e.host.kill();
    e.host = await spawnHost({ server, dbPath: e.db, now: clockOf(e), secrets });
  };

  // Killed while a round's answer is held (the server takes the push, the
  // engine never hears), or a moment after a sync was asked for (inside a
  // commit as likely as between requests).
  const kill = async (e) => {
    const replica = replicaOf(e);
    if (replica && rnd.chance(0.6)) {
      const rule = server.fail({ path: (x) => x.pathname === '/v2/sync' && x.body?.replica_id === replica, delayMs: 400 });
      await syncNow(e);
      await until('a round of the engine to kill', () => rule.hits > 0, 5000).catch(() => {});
      rule.times = rule.hits;
      story.push(`${e.name} killed ${rule.hits ? 'while its round was held' : 'with no round out'}`);
    } else {
      await syncNow(e);
      const ms = rnd.int(60);
      await sleep(ms);
      story.push(`${e.name} killed ${ms} ms after a sync was asked for`);
    }
    await reopen(e);
  };

  // A task's rule and the next occurrence its completion made here.
  const nextOf = (e, id) => sql(e.db, `SELECT next_id, recurrence_rrule FROM tasks WHERE id = '${id}'`)[0] ?? null;
  const liveTasks = (e) => new Set(sql(e.db, 'SELECT id FROM tasks WHERE deleted_at IS NULL').map((t) => t.id));
  // One command on one engine, at a moment of its own; an ok reply
  // acknowledges its edits, and the rows it made join the pools.
  const perform = async (e, a) => {
    now += 1 + rnd.int(3000);
    await e.host.setClock(clockOf(e));
    const series = a.series ?? (a.command.type === 'complete_task' ? a.command.task_id : null);
    const before = series ? { next: nextOf(e, series)?.next_id, live: liveTasks(e) } : null;
    const at = tick();
    const r = await e.host.dispatch(a.command, { now: clockOf(e) });
    if (TRACE) console.log(`${at} ${e.name} ${JSON.stringify(a.command)}: ${r.status === 'ok' ? `ok ${r.reply.outcome.created ?? ''}` : r.error.message}`);
    if (r.status !== 'ok') return null;
    const created = r.reply.outcome.created;
    if (a.created && created && !c.pools[a.created].includes(created)) c.pools[a.created].push(created);
    for (const x of a.edits(created)) edits.push({ engine: e.name, at, ...x });
    if (series) {
      // A task with a rule, and the next occurrence its completion made (or
      // made again) or its reopening took back: an edit of that row too,
      // one whose loss shows no refused change of its own.
      const row = nextOf(e, series);
      if ((row?.recurrence_rrule || row?.next_id) && !c.pools.series.includes(series)) c.pools.series.push(series);
      const next = row?.next_id ?? before.next;
      if (next) {
        if (!c.pools.series.includes(next)) c.pools.series.push(next);
        if (!c.pools.tasks.includes(next)) c.pools.tasks.push(next);
        // A take-back that only cancelled this engine's own create, never
        // sent, leaves nothing to push: the row is the server's to keep, and
        // the create it cancelled was never made there either.
        const is = liveTasks(e).has(next);
        const sent = is || sql(e.db, `SELECT 1 AS x FROM oplog WHERE entity = 'task' AND entity_id = '${next}' AND kind = 'delete'`).length > 0;
        if (before.live.has(next) !== is && sent) {
          // Made again, it is written whole from the task just completed:
          // this engine's earlier edits of it are gone with its tombstone.
          if (is) edits.splice(0, edits.length, ...edits.filter((x) => x.engine !== e.name || x.key !== `task:${next}`));
          edits.push({ engine: e.name, at, key: `task:${next}`, field: 'deleted', value: !is, quiet: true });
        } else if (before.live.has(next) && !is) {
          const made = edits.findLastIndex((x) => x.engine === e.name && x.key === `task:${next}` && x.field === 'deleted');
          if (made >= 0 && edits[made].value === false && edits[made].quiet) edits.splice(made, 1);
          // A create the server refused goes with the row too.
          withdrawn.push({ engine: e.name, at, key: `task:${next}` });
        }
      }
    }
    if (a.command.type === 'create_share_link') story.push(`${e.name} shared a list`);
    return created ?? true;
  };
  const act = async (e) => {
    const a = pickAction(table, c, e);
    if (a) await perform(e, a);
  };
  // A command of the run's own making, with what an ok reply acknowledges.
  const typed = (e, command, edits = () => [], created = null) => perform(e, { command: { request_id: `r${seed}-${++c.n}`, ...command }, edits, created });
  const taskEdits = (title, list) => (id) => [
    { key: `task:${id}`, field: 'title', value: title },
    { key: `task:${id}`, field: 'list_id', value: list ?? 'inbox' },
    { key: `task:${id}`, field: 'deleted', value: false },
  ];
  const live = (e, table) => sql(e.db, `SELECT * FROM ${table} WHERE deleted_at IS NULL ORDER BY id`);

  // Until the held request arrived, the engine asked to sync now and then
  // (a tier the first download left waits for the next session).
  const reach = async (e, rule) => {
    for (let i = 0; i < 50 && rule.hits === 0; i++) {
      await sleep(100);
      if (i % 10 === 9) await syncNow(e);
    }
    return rule.hits > 0;
  };

  // A device joining late: a fresh one downloads the account's snapshot,
  // or one with rows of its own uploads them first (its inbox meets the
  // account's, its list's title is taken): rows an older version left to
  // upload, or rows made here before signing in. It is edited while one
  // moment of its first download is held at the server (renaming,
  // completing and deleting its own tasks, or adding some), and now and
  // then killed there.
  const join = async () => {
    const name = `e${engines.length}`;
    const kind = rnd.pick(takes('join-edits') ? ['download', 'upload', 'local'] : ['download', 'upload']);
    const uploads = kind !== 'download';
    const stages = STAGES.filter((st) => (st.upload === undefined || st.upload === uploads) && (!st.big || big) && (!st.older || c.olderRows));
    const stage = takes('join-edits') && rnd.chance(0.85) ? rnd.pick(stages) : null;
    const holdFor = (token) => (stage
      ? first(server.fail({ path: (x) => x.headers.authorization === `Bearer ${token}` && stage.match(x), delayMs: rnd.pick([150, 400, 1000]) }))
      : null);
    let e;
    let hold = null;
    const own = [];
    if (kind === 'local') {
      // Rows of its own first, then the sign-in that uploads them.
      e = { name, db: path.join(dir, name, 'db.sqlite'), secrets: null, upload: null, ahead: 0 };
      fs.mkdirSync(path.join(dir, name));
      engines.push(e);
      e.host = await spawnHost({ server, dbPath: e.db, now: clockOf(e) });
      const title = server.rows(EMAIL).find((r) => r.id === c.pools.lists[0])?.title ?? 'Home';
      const list = await typed(e, { type: 'add_list', title }, () => [], 'lists');
      for (let k = 0; k < 3; k++) {
        const at = k && typeof list === 'string' ? list : null;
        const task = await typed(e, { type: 'add_task', title: `local${k}`, ...(at ? { list_id: at } : {}) }, taskEdits(`local${k}`, at), 'tasks');
        if (typeof task === 'string') own.push(task);
      }
      const signIn = async (command) => {
        const r = await e.host.dispatch({ request_id: `r${seed}-${++c.n}`, ...command }, { now: clockOf(e) });
        if (r.status !== 'ok') throw new Error(`${name} could not sign in: ${JSON.stringify(r.error)}`);
        await settle(e);
      };
      await signIn({ type: 'request_email_code', email: EMAIL });
      await signIn({ type: 'verify_email_code', code: server.codeFor(EMAIL), platform: 'linux' });
      e.token = e.host.secrets.access;
      hold = holdFor(e.token);
      await e.host.dispatch({ type: 'finish_sign_in', request_id: `r${seed}-${++c.n}`, choice: 'upload', name_suffix: 'Laptop' }, { now: clockOf(e) });
    } else if (kind === 'upload') {
      const session = server.signIn(EMAIL);
      hold = holdFor(session.access_token);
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
      const upload = { upload_id: `up-${seed}`, expected_state: server.streams.accountState(userId).state, name_suffix: 'Laptop', rows };
      // Its rows are on their way to the server only: it has none to edit.
      e = await spawnEngine(name, { account_state: 'uploading', upload }, { session });
    } else {
      const session = server.signIn(EMAIL);
      hold = holdFor(session.access_token);
      e = await spawnEngine(name, { account_state: 'bootstrapping' }, { session });
    }
    const how = { download: '', upload: ' with an upload', local: ' with rows of its own' }[kind];
    const held = hold ? await reach(e, hold) : false;
    if (hold) hold.times = hold.hits;
    if (!held) {
      story.push(`${name} joined${how}`);
      return;
    }
    // One of its own tasks renamed, one completed, one deleted; then
    // whatever comes.
    const [gone, renamed, done] = rnd.chance(0.5) ? own : [...own].reverse();
    const title = `joined ${c.n}`;
    if (renamed) await typed(e, { type: 'edit_task', task_id: renamed, patch: { title } }, () => [{ key: `task:${renamed}`, field: 'title', value: title }]);
    if (done) await typed(e, { type: 'complete_task', task_id: done, done: true }, () => [{ key: `task:${done}`, field: 'is_done', value: true }]);
    if (gone && rnd.chance(0.7)) await typed(e, { type: 'delete_task', task_id: gone }, () => [{ key: `task:${gone}`, field: 'deleted', value: true }]);
    if (!own.length) await perform(e, namedAction(table, c, e, 'add_task'));
    for (let k = rnd.int(3); k > 0; k--) await act(e);
    const killed = rnd.chance(0.3);
    story.push(`${name} joined${how}, edited while ${stage.name} was held${killed ? ', killed there' : ''}`);
    if (killed) await reopen(e);
  };

  // A device away for a few steps (its requests never reach the server).
  // Meanwhile another deletes a list it then adds a task to and moves one
  // into, and a task it then edits; another makes a list, shares it (the
  // list moves into a stream of its own) and puts it first on the home
  // screen, so that the device first hears of it through that stream.
  const away = async (step, staying = null) => {
    const present = engines.filter((e) => !e.away && replicaOf(e));
    if (present.length < 2) return;
    const x = rnd.pick(present.filter((e) => e !== staying));
    const others = present.filter((e) => e !== x);
    if (takes('repeats') && rnd.chance(0.6)) {
      // An occurrence completed before it goes, its next one heard of by all.
      const open = live(x, 'tasks').filter((t) => !t.is_done && c.pools.series.includes(t.id));
      if (open.length) {
        const task = open.at(-1).id;
        await perform(x, { command: { request_id: `r${seed}-${++c.n}`, type: 'complete_task', task_id: task, done: true }, series: task,
          edits: () => [{ key: `task:${task}`, field: 'is_done', value: true }] });
        for (const e of [x, ...others]) {
          await syncNow(e);
          await settle(e);
        }
      }
    }
    const replica = replicaOf(x);
    const token = x.host.secrets?.access ?? x.secrets.access;
    x.away = first(server.fail({
      path: (r) => r.body?.replica_id === replica || r.query.replica_id === replica || r.headers.authorization === `Bearer ${token}`,
      drop: 'before', times: Infinity,
    }));
    x.back = step + 2 + rnd.int(8);
    const told = [];
    const y = rnd.pick(others);
    const lists = new Set(live(y, 'lists').map((l) => l.id));
    const candidates = live(x, 'lists').filter((l) => l.kind !== 'inbox' && l.id !== c.pools.lists[0] && lists.has(l.id));
    if (takes('deleted-lists') && candidates.length) {
      const list = rnd.pick(candidates).id;
      const tasks = live(x, 'tasks').filter((t) => t.list_id !== list);
      const moved = tasks.length ? rnd.pick(tasks).id : null;
      const known = new Set(live(y, 'tasks').map((u) => u.id));
      const edited = tasks.filter((t) => t.id !== moved && known.has(t.id)).map((t) => t.id);
      const victim = edited.length && rnd.chance(0.7) ? rnd.pick(edited) : null;
      const offline = async () => {
        const title = `into ${c.n}`;
        await typed(x, { type: 'add_task', title, list_id: list }, taskEdits(title, list), 'tasks');
        if (moved) await typed(x, { type: 'move_task', task_id: moved, list_id: list }, () => [{ key: `task:${moved}`, field: 'list_id', value: list }]);
        if (victim) {
          const renamed = `after ${c.n}`;
          await typed(x, { type: 'edit_task', task_id: victim, patch: { title: renamed } }, () => [{ key: `task:${victim}`, field: 'title', value: renamed }]);
        }
      };
      const deletes = async () => {
        await typed(y, { type: 'delete_list', list_id: list }, () => [{ key: `list:${list}`, field: 'deleted', value: true }]);
        if (victim) await typed(y, { type: 'delete_task', task_id: victim }, () => [{ key: `task:${victim}`, field: 'deleted', value: true }]);
        await advance(UNDO_MS + 1000);
        await syncNow(y);
        await settle(y);
      };
      if (rnd.chance(0.5)) {
        await offline();
        await deletes();
      } else {
        await deletes();
        await offline();
      }
      told.push(`${y.name} deleted a list ${x.name} then added to${moved ? ' and moved into' : ''}${victim ? ', and a task it edited' : ''}`);
    }
    if (takes('repeats')) {
      // It reopens a completed occurrence, taking back the next one, which
      // another device renames meanwhile; back, it completes it again,
      // making the next one again under the same id.
      const mine = live(x, 'tasks');
      const done = mine.filter((t) => t.is_done && t.next_id && c.pools.series.includes(t.id) && mine.some((n) => n.id === t.next_id));
      const w = rnd.pick(others);
      const next = done.length ? rnd.pick(done) : null;
      if (next && live(w, 'tasks').some((n) => n.id === next.next_id)) {
        await typed(x, { type: 'complete_task', task_id: next.id, done: false }, () => [{ key: `task:${next.id}`, field: 'is_done', value: false }]);
        const title = `daily ${c.n}`;
        await typed(w, { type: 'edit_task', task_id: next.next_id, patch: { title } }, () => [{ key: `task:${next.next_id}`, field: 'title', value: title }]);
        await syncNow(w);
        await settle(w);
        x.afterBack = async () => {
          await typed(x, { type: 'complete_task', task_id: next.id, done: true }, () => [{ key: `task:${next.id}`, field: 'is_done', value: true }]);
          await syncNow(x);
          await settle(x);
        };
        told.push(`${x.name} reopened an occurrence whose next one ${w.name} renamed`);
      }
    }
    const d = others.find((e) => e.ahead > 0 || e.jumps);
    if (d) {
      if (d.jumps) await jump(d);
      // While it is away it renames a task twice and deletes one, and the
      // device whose clock runs ahead pushes a change.
      const tasks = live(x, 'tasks');
      if (tasks.length > 1) {
        const [renamed, deleted] = [rnd.pick(tasks).id, rnd.pick(tasks).id];
        for (const k of [1, 2]) {
          const title = `away ${c.n} ${k}`;
          await typed(x, { type: 'edit_task', task_id: renamed, patch: { title } }, () => [{ key: `task:${renamed}`, field: 'title', value: title }]);
        }
        if (deleted !== renamed) await typed(x, { type: 'delete_task', task_id: deleted }, () => [{ key: `task:${deleted}`, field: 'deleted', value: true }]);
      }
      await act(d);
      await syncNow(d);
      await settle(d);
      told.push(`${d.name}, ahead, pushed meanwhile`);
    }
    if (takes('own-streams') && rnd.chance(0.7)) {
      const z = rnd.pick(others);
      const title = `shared ${c.n}`;
      const list = await typed(z, { type: 'add_list', title }, (id) => [{ key: `list:${id}`, field: 'title', value: title }, { key: `list:${id}`, field: 'deleted', value: false }], 'lists');
      if (typeof list === 'string') {
        await syncNow(z);
        await settle(z);
        await typed(z, { type: 'create_share_link', list_id: list });
        await typed(z, { type: 'move_home_item', id: list, before_id: c.pools.lists[0] });
        await syncNow(z);
        await settle(z);
        told.push(`${z.name} made, shared and placed a list`);
      }
    }
    story.push(`${x.name} away for ${x.back - step} steps${told.length ? `: ${told.join('; ')}` : ''}`);
  };
  // The device's clock is set days or months ahead.
  const jump = async (e) => {
    e.ahead = e.jumps;
    e.jumps = 0;
    await e.host.setClock(clockOf(e));
    story.push(`${e.name}'s clock jumped ahead`);
  };
  const comeBack = async (x) => {
    x.away.times = x.away.hits;
    x.away = null;
    story.push(`${x.name} back`);
    await syncNow(x);
    await settle(x);
    const then = x.afterBack;
    x.afterBack = null;
    if (then) await then();
  };

  // Several devices at a repeating task at once, their rounds slowed:
  // occurrences completed, reopened, renamed, deleted and restored while
  // the others' changes of them are on their way.
  const burst = async () => {
    if (!c.pools.series.length) return;
    const open = (e) => new Set(live(e, 'tasks').filter((t) => !t.is_done).map((t) => t.id));
    const [b, a] = [...engines].sort(() => rnd.next() - 0.5);
    const theirs = b ? open(b) : new Set();
    const both = a && b && !a.away && !b.away && replicaOf(a) && replicaOf(b)
      ? [...open(a)].filter((id) => theirs.has(id) && c.pools.series.includes(id)) : [];
    if (both.length && rnd.chance(0.5)) {
      // One device completes an occurrence and reopens it, so its next one
      // is made and deleted; the other completes it while the round that
      // brings that delete is on its way, making the next one too.
      const task = both.at(-1);
      await typed(b, { type: 'complete_task', task_id: task, done: true }, () => [{ key: `task:${task}`, field: 'is_done', value: true }]);
      await typed(b, { type: 'complete_task', task_id: task, done: false }, () => [{ key: `task:${task}`, field: 'is_done', value: false }]);
      await advance(UNDO_MS + 1000);
      await syncNow(b);
      await settle(b);
      const replica = replicaOf(a);
      const rule = first(server.fail({ path: (x) => x.pathname === '/v2/sync' && x.body?.replica_id === replica, delayMs: 400 }));
      await syncNow(a);
      await reach(a, rule);
      rule.times = rule.hits;
      await perform(a, { command: { request_id: `r${seed}-${++c.n}`, type: 'complete_task', task_id: task, done: true }, series: task,
        edits: () => [{ key: `task:${task}`, field: 'is_done', value: true }] });
      story.push(`${b.name} completed and reopened an occurrence, ${a.name} completed it meanwhile`);
      return;
    }
    first(server.fail({ path: '/v2/sync', delayMs: 100 + rnd.int(300), times: 2 + rnd.int(4) }));
    const moves = 2 + rnd.int(4);
    for (let k = 0; k < moves; k++) {
      const e = rnd.pick(engines);
      const target = rnd.chance(0.7) ? c.pools.series.at(-1) : rnd.pick(c.pools.series);
      const name = rnd.weighted([[5, 'complete occurrence'], [2, 'rename occurrence'], [1, 'delete occurrence'], [1, 'restore occurrence']]);
      const a = namedAction(table, c, e, name, target);
      if (a) await perform(e, a);
      if (rnd.chance(0.6)) await syncNow(e);
    }
    story.push(`${moves} moves at a repeating task at once`);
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
    const rule = { path: rnd.weighted(PATHS), times: 1 + rnd.int(2), ...rnd.weighted(faults)(rnd) };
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
  // Tasks completed long ago, which a first download brings after the rest.
  const olderRows = (list) => {
    const ops = [0, 1].map((k) => ({
      op_id: `old-${seed}-${k}`, entity: 'task', entity_id: rnd.uuid(), kind: 'create',
      fields: { list_id: list, title: `old ${k}`, note: '', is_starred: false, is_done: true, completed_at: isoTime(NOW - (40 + k) * DAY), due_date: null, position: `a${k}` },
    }));
    server.applyOps(EMAIL, ops, { replica: 'web' });
    for (const op of ops) c.pools.tasks.push(op.entity_id);
    c.olderRows = true;
  };

  try {
    if (big) preload();
    const count = 2 + rnd.int(2);
    // One device's clock may run days or months ahead of everyone else's,
    // from the start or from a moment of the run on (its first change
    // stamped far ahead then reaching the server while others hold changes
    // made before).
    const aheadAt = takes('clock-ahead') && rnd.chance(0.5) ? rnd.int(count) : -1;
    const ahead = rnd.pick(AHEAD_DAYS);
    const later = rnd.chance(0.75);
    await Promise.all(Array.from({ length: count }, (_, i) => spawnEngine(`e${i}`, null, { ahead: i === aheadAt && !later ? ahead * DAY : 0 })));
    engines.sort((a, b) => (a.name < b.name ? -1 : 1));
    if (aheadAt >= 0 && later) engines[aheadAt].jumps = ahead * DAY;
    if (aheadAt >= 0) story.push(`e${aheadAt}'s clock runs ${ahead} days ahead${later ? ' from a moment on' : ''}`);
    // A list known to every engine before the edits start, and a task that
    // repeats every day.
    const first = await engines[0].host.dispatch({ type: 'add_list', request_id: `r${seed}-home`, title: 'Home' }, { now: clockOf(engines[0]) });
    c.pools.lists.unshift(first.reply.outcome.created);
    if (takes('join-edits') && rnd.chance(0.5)) olderRows(c.pools.lists[0]);
    const daily = takes('repeats') ? await typed(engines[0], { type: 'add_task', title: 'Daily', list_id: c.pools.lists[0] }, taskEdits('Daily', c.pools.lists[0]), 'tasks') : null;
    if (typeof daily === 'string') await perform(engines[0], { command: { request_id: `r${seed}-daily`, type: 'set_repeat', task_id: daily, rule: 'FREQ=DAILY' }, edits: () => [], series: daily });
    await syncAll();
    await syncAll();

    const joinAt = rnd.chance(0.6) ? Math.floor(steps / 4 + rnd.int(steps / 2)) : -1;
    let kills = 0;
    let aways = 0;
    const jumpAt = Math.floor(steps / 3 + rnd.int(steps / 2));
    for (let step = 0; step < steps; step++) {
      for (const e of engines) if (e.away && e.back <= step) await comeBack(e);
      // Its clock jumps while another device is away with changes to send.
      if (step === jumpAt && engines.some((e) => e.jumps)) {
        aways += 1;
        await away(step, engines.find((e) => e.jumps));
        for (const e of engines) if (e.jumps) await jump(e);
      }
      const what = step === joinAt ? 'join' : rnd.weighted([[60, 'act'], [5, 'web'], [10, 'settle'], [5, 'together'], [10, 'fault'],
        [kills < 2 ? 3 : 0, 'kill'], [aways < 2 ? 3 : 0, 'away'], [takes('snapshot-faults') ? 1 : 0, 'forget'],
        [takes('repeats') ? 4 : 0, 'burst']]);
      if (what === 'act') await act(rnd.pick(engines));
      else if (what === 'web') web();
      else if (what === 'settle') await settle(rnd.pick(engines));
      else if (what === 'together') {
        await Promise.all(engines.map(syncNow));
        await Promise.all(engines.map(settle));
      } else if (what === 'fault') fault();
      else if (what === 'kill') {
        kills += 1;
        await kill(rnd.pick(engines));
      } else if (what === 'away') {
        aways += 1;
        await away(step);
      } else if (what === 'burst') {
        await burst();
      } else if (what === 'forget') {
        // The server lets every snapshot go, handed out or being paged.
        server.streams.snapshots.clear();
        story.push('the server forgot its snapshots');
      } else await join();
    }

    // The network sound again, past every undo window; then until nothing
    // moves.
    server.clearFaults();
    for (const e of engines) if (e.away) await comeBack(e);
    await advance(HOUR);
    const converge = async () => {
      for (let round = 0, quiet = 0; round < 8 && quiet < 2; round++) {
        const before = server.streams.streamSeqs();
        await syncAll();
        quiet = server.streams.streamSeqs() === before ? quiet + 1 : 0;
      }
    };
    await converge();

    // The refused changes each engine shows, as they stand now; then the
    // refused new tasks are recovered, each copied into a new task in the
    // inbox, which must reach every device.
    let recovered = 0;
    for (const e of engines) {
      e.shown = (await e.host.call({ op: 'query', query: { type: 'sync' } })).reply.model.dead;
      e.deadOps = sql(e.db, "SELECT op_id, entity, entity_id, kind, fields, base, error FROM oplog WHERE state = 'dead' ORDER BY seq");
      for (const d of e.shown) {
        const op = e.deadOps.find((o) => o.op_id === d.op_id);
        if (!op || op.entity !== 'task' || op.kind !== 'create' || !d.copy) continue;
        // A create the server never took copies the task as the user last
        // left it here; any other, what it carried.
        const unknown = ['gone', 'op_expired'].includes(op.error) && !('~server_known' in JSON.parse(op.base));
        const [row] = unknown ? sql(e.db, `SELECT title FROM tasks WHERE id = '${op.entity_id}' AND deleted_at IS NULL`) : [];
        const title = row?.title || (JSON.parse(op.fields).title ?? d.text);
        if (await typed(e, { type: 'copy_dead_to_tasks', op_id: d.op_id }, taskEdits(title, null), 'tasks')) recovered += 1;
      }
    }
    if (recovered) {
      story.push(`${recovered} refused new tasks copied into the inbox`);
      await advance(1000);
      await converge();
    }

    const failures = [];
    for (const e of engines) {
      const v = (await e.host.call({ op: 'view', key: { type: 'sync' } })).reply.view;
      if (v.account_state !== 'synced' || v.pending !== '0' || v.error !== null) {
        failures.push(`${e.name} ends ${v.account_state} with ${v.pending} changes to push and the error ${JSON.stringify(v.error)}`);
      }
    }
    // The upload of a device that signed in over rows of its own, by its
    // session's token.
    for (const e of engines.filter((x) => x.token)) {
      e.upload = server.log.find((x) => x.method === 'POST' && x.pathname === '/v1/uploads' && x.headers.authorization === `Bearer ${e.token}`)?.body?.upload_id ?? null;
    }
    await Promise.all(engines.map(async (e) => {
      await e.host.close();
      e.closed = true;
      e.stored = readDevice(e.db);
      e.replica = e.stored.replica;
    }));

    // Every kind, field by field.
    const expected = serverRows(server, EMAIL);
    // The user's own star of a task in a shared list, and the group of a
    // shared list, are kept in the user's personal rows, which are compared
    // as rows; their edits are not judged by the rule.
    const shared = new Set([...server.streams.streams.keys()].filter((id) => !id.startsWith('acct-')));
    const listsOf = (key) => [...history.events(key, 'list_id').map((e) => e.value), ...edits.filter((x) => x.key === key && x.field === 'list_id').map((x) => x.value)];
    const personal = (x) => (x.field === 'is_starred' && x.key.startsWith('task:') && listsOf(x.key).some((l) => shared.has(l)))
      || (x.field === 'group_id' && x.key.startsWith('list:') && shared.has(x.key.slice('list:'.length)));
    // The star and reminder a task of a shared list carries on its own row
    // are nobody's on a device: a device makes such a row without them,
    // while the server keeps what the row held before the list was shared.
    const PERSONAL_TASK_FIELDS = ['is_starred', 'reminder_at', 'reminder_on'];
    const ownFieldsOnly = (tasks) => tasks.map((r) => (shared.has(r.list_id)
      ? Object.fromEntries(Object.entries(r).filter(([f]) => !PERSONAL_TASK_FIELDS.includes(f))) : r));
    expected.task = ownFieldsOnly(expected.task);
    for (const e of engines) e.stored.rows.task = ownFieldsOnly(e.stored.rows.task);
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

    failures.push(...checkEdits({
      ...editCheckInputs({ server, history, engines, edits: edits.filter((x) => !personal(x)), expected }),
      withdrawn,
      refusesGone: takes('deleted-lists'),
    }));
    if (failures.length) {
      if (TRACE) traceRows(history, failures, engines, server, edits);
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

function traceRows(history, failures, engines, server, edits) {
  const names = new Map(engines.map((e) => [e.replica, e.name]));
  const extra = (process.env.BX_TRACE_KEYS ?? '').split(',').filter(Boolean);
  const named = (key) => extra.some((k) => key.includes(k)) || failures.some((f) => f.includes(key.split(/:(.*)/s)[1]) || (key.startsWith('setting') && f.includes(' settings: ')));
  // Rows named with server events or acknowledged edits of theirs.
  const keys = [...new Set([...history.rows.keys(), ...edits.map((x) => x.key)])].filter(named);
  for (const key of keys) {
    const id = key.split(/:(.*)/s)[1];
    for (const x of edits.filter((y) => y.key === key)) {
      console.log(`${key} edited at ${x.at} by ${x.engine}: ${x.field} ${JSON.stringify(x.value)}${x.quiet ? ' (quiet)' : ''}`);
    }
    // Every push naming the row, as each engine sent it, and what each
    // engine holds of it at the end.
    for (const [n, x] of server.log.entries()) {
      if (x.pathname !== '/v2/sync' || !Array.isArray(x.body?.ops)) continue;
      for (const op of x.body.ops.filter((o) => o?.entity_id === id)) {
        console.log(`${key} pushed by ${names.get(x.body.replica_id) ?? x.body.replica_id} in request ${n} (${x.status}): ${JSON.stringify(op)}`);
      }
    }
    for (const e of engines) {
      const [entity] = key.split(':');
      const kind = KINDS.find((k) => k.entity === entity);
      const row = kind ? sql(e.db, `SELECT deleted_at, extra, fv FROM ${kind.table} WHERE id = '${id}'`)[0] : null;
      const ops = sql(e.db, `SELECT kind, state, error, fields, base FROM oplog WHERE entity_id = '${id}' ORDER BY seq`);
      console.log(`${key} on ${e.name}: ${JSON.stringify(row ?? null)} ops ${JSON.stringify(ops)}`);
    }
    for (const [field, events] of history.rows.get(key) ?? []) {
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
  // Engines whose store purges a tombstone of today as a month old.
  const forgetful = new Set(engines.filter((e) => e.ahead >= 30 * DAY).map((e) => e.name));
  return { edits, history, final, engineOf, parentsOf, dead, inboxes, forgetful };
}
