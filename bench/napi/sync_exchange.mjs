// The exchange with the server through the module and the test server, over
// loopback HTTP: a first upload of N tasks (the upload an older version left
// pending, which the first session sends, acknowledges and follows with the
// account's snapshot), a second device downloading the snapshot of those N
// tasks, a steady round carrying one edit, and a round after rows were
// edited twice while the first edit's send failed. Each prints its time, number
// of requests and bytes on the wire (request and answer bodies), next to a
// baseline measured in the same run: the same requests sent straight to the
// server with fetch, without the engine. BX_BENCH_QUICK=1 uses 1,000 tasks.
//
//   node bench/napi/sync_exchange.mjs <libbx_napi.node>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from '../../core/tests/e2e/server/server.mjs';
import { spawnHost } from '../../core/tests/e2e/server/host.mjs';

const [modulePath] = process.argv.slice(2);
if (modulePath) process.env.BX_MODULE = path.resolve(modulePath);
const quick = process.env.BX_BENCH_QUICK && process.env.BX_BENCH_QUICK !== '0';
const N = quick ? 1000 : 10000;
const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'bench@example.test';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-bench-sync-'));
const server = await startTestServer({ pokeWaitMs: 50, maxPageLimit: 1000 });

const list = { entity: 'list', id: 'bench-list', fields: { title: 'Bench', kind: 'user', group_id: null, position: 'a1' } };
const tasks = Array.from({ length: N }, (_, i) => ({
  entity: 'task', id: `bench-task-${i}`,
  fields: { list_id: 'bench-list', title: `Task number ${i}`, note: '', is_done: false, is_starred: i % 7 === 0,
    due_date: null, position: `a${i.toString(36).padStart(4, '0')}` },
}));

// The server's traffic from `from` on: requests, and bytes of request and
// answer bodies.
function traffic(from) {
  const log = server.log.slice(from);
  return { requests: log.length, bytes: log.reduce((n, r) => n + Buffer.byteLength(r.text ?? '') + (r.sent ?? 0), 0) };
}

async function timed(fn) {
  const from = server.log.length;
  const t0 = process.hrtime.bigint();
  await fn();
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, ...traffic(from) };
}

// An engine in a process of its own that starts signed in, with the older
// sync file's account state (and upload).
async function engine(name, record) {
  const session = server.signIn(EMAIL);
  const legacy = path.join(dir, name, 'legacy');
  fs.mkdirSync(legacy, { recursive: true });
  fs.writeFileSync(path.join(legacy, 'sync.json'), JSON.stringify({ user: session.user, ...record }));
  return spawnHost({ server, dbPath: path.join(dir, name, 'db.sqlite'), now: NOW, legacyDir: legacy,
    secrets: { refresh: session.refresh_token, access: session.access_token } });
}

async function raw(method, p, body, token) {
  const res = await fetch(server.origin + p, { method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

// ---- the engine's way

const uploader = await engine('a', { account_state: 'uploading',
  upload: { upload_id: 'bench-upload', expected_state: 'empty', name_suffix: 'Bench', rows: [list, ...tasks] } });
const upload = await timed(async () => {
  await uploader.dispatch({ type: 'sync_now' });
  await uploader.settle({ timeoutMs: 600000 });
});

const joiner = await engine('b', { account_state: 'bootstrapping' });
const download = await timed(() => joiner.settle({ timeoutMs: 600000 }));

await uploader.dispatch({ type: 'sync_now' });
await uploader.settle();
const edits = quick ? 5 : 20;
const steady = await timed(async () => {
  for (let i = 0; i < edits; i++) {
    await uploader.dispatch({ type: 'edit_task', request_id: `e${i}`, task_id: `bench-task-${i}`, patch: { title: `Edited ${i}` } });
    await uploader.settle();
  }
});
const [pulled] = await Promise.all([timed(async () => {
  await joiner.dispatch({ type: 'sync_now' });
  await joiner.settle();
})]);

// Rows edited twice while the first edit's send failed, then a round: the
// first edits are in flight and the second ones were made on them, so a push
// ends before an operation writing a field an earlier one of its row in the
// push writes (it waits for that one's answer to be its base). The round
// takes two pushes where the batch once carried all of it in one.
const twice = edits;
const edit = (i, title) => uploader.dispatch({ type: 'edit_task', request_id: `${title}-${i}`, task_id: `bench-task-${i}`, patch: { title } });
// Each edit waits for the failed session it starts, so that no sync asked
// for meanwhile is left to run after the measured one.
const offline = server.fail({ path: '/v2/sync', drop: 'before', times: Infinity });
for (let i = 0; i < twice; i++) {
  await edit(i, `First ${i}`);
  await uploader.settle();
}
await uploader.dispatch({ type: 'sync_now' });  // sends every first edit, and fails
await uploader.settle();
for (let i = 0; i < twice; i++) await edit(i, `Second ${i}`);
await uploader.settle();
offline.times = 0;
const split = await timed(async () => {
  await uploader.dispatch({ type: 'sync_now' });
  await uploader.settle();
});
const splitPushes = server.log.slice(-split.requests).filter((e) => e.pathname === '/v2/sync').length;
const titlesNow = server.rows(EMAIL).filter((r) => r.entity === 'task' && r.id.startsWith('bench-task-'));
const wrong = Array.from({ length: twice }, (_, i) => i).filter((i) => titlesNow.find((r) => r.id === `bench-task-${i}`)?.title !== `Second ${i}`);
if (wrong.length > 0) throw new Error(`the second edits did not win on rows ${wrong.join(', ')}`);
await uploader.close();
await joiner.close();

// ---- the baseline: the same requests without the engine

const base = server.signIn('base@example.test');
const baseUpload = await timed(() => raw('POST', '/v1/uploads',
  { upload_id: 'raw', expected_state: 'empty', name_suffix: 'Bench', rows: [list, ...tasks] }, base.access_token));
const baseDownload = await timed(async () => {
  const { replica_id: replica } = await raw('POST', '/v1/replicas', { platform: 'linux', sharing_version: 1 }, base.access_token);
  const { snapshot_token: token } = await raw('POST', '/v2/snapshots',
    { replica_id: replica, sharing_version: 1, want: ['open', 'recent_done'] }, base.access_token);
  let after = null;
  for (;;) {
    const page = await raw('GET', `/v2/snapshots/${encodeURIComponent(token)}?limit=500${after ? `&after=${encodeURIComponent(after)}` : ''}`,
      undefined, base.access_token);
    if (page.has_more !== true) break;
    after = page.next_after;
  }
});
const { replica_id: baseReplica } = await raw('POST', '/v1/replicas', { platform: 'linux', sharing_version: 1 }, base.access_token);
let cursors = {};
const push = async (ops) => {
  const answer = await raw('POST', '/v2/sync', { replica_id: baseReplica, cursors, acked: cursors, ops, limit: 1000, sharing_version: 1 },
    base.access_token);
  cursors = { ...cursors, ...answer.cursors };
  return answer;
};
while ((await push([])).has_more === true);
const baseSteady = await timed(async () => {
  for (let i = 0; i < edits; i++)
    await push([{ op_id: `raw-${i}`, entity: 'task', entity_id: `bench-task-${i}`, kind: 'set', fields: { title: `Edited ${i}` }, base_versions: { title: 1 } }]);
});

// The same operations in one push, as the batch once took them.
const baseSplit = await timed(async () => {
  const ops = [];
  for (const round of ['first', 'second'])
    for (let i = 0; i < twice; i++)
      ops.push({ op_id: `raw-${round}-${i}`, entity: 'task', entity_id: `bench-task-${i}`, kind: 'set', fields: { title: `${round} ${i}` }, base_versions: { title: 2 } });
  await push(ops);
});

await server.close();
fs.rmSync(dir, { recursive: true, force: true });

const row = (what, r) => console.log(`${what.padEnd(44)} ${r.ms.toFixed(1).padStart(10)} ms ${String(r.requests).padStart(6)} requests ${String(r.bytes).padStart(11)} bytes`);
console.log(`\n== sync exchange through the module and the test server (${N} tasks)`);
row('first upload and its snapshot, engine', upload);
row('the upload alone, fetch', baseUpload);
console.log(`ratio engine/fetch: ${(upload.ms / baseUpload.ms).toFixed(2)} (the engine's run also downloads the snapshot)`);
row('snapshot download by a second device, engine', download);
row('the same pages, fetch', baseDownload);
console.log(`ratio engine/fetch: ${(download.ms / baseDownload.ms).toFixed(2)}`);
row(`steady rounds of one edit each (${edits}), engine`, steady);
row(`the same pushes, fetch`, baseSteady);
console.log(`per edit: ${(steady.requests / edits).toFixed(1)} requests, ${(steady.bytes / edits).toFixed(0)} bytes; ` +
  `fetch ${(baseSteady.requests / edits).toFixed(1)} requests, ${(baseSteady.bytes / edits).toFixed(0)} bytes; ` +
  `ratio engine/fetch time ${(steady.ms / baseSteady.ms).toFixed(2)}`);
row('the other device pulls the edits, engine', pulled);
row(`a round after ${twice} rows edited twice, engine`, split);
row('the same operations in one push, fetch', baseSplit);
console.log(`pushes of that round: ${splitPushes} (/v2/sync requests); before the split of the push batch: 1`);
