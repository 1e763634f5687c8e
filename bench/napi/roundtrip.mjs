// Round trip of a small call (the account request) through the engine module
// from JavaScript, next to a Node-API function that returns a constant
// string, directly and as a promise task on the libuv pool, measured in the
// same run. A call crosses to the engine thread and back once each way, as a
// promise task crosses to a pool thread and back, so it should cost little
// more than one (goal: at most 1.3 bare promise tasks). Then quick add through
// a call, line by line, next to chrono-node parsing the same lines in this
// process (goal: at least twice as fast per line). BX_BENCH_QUICK=1 runs a
// few calls only.
//
//   node bench/napi/roundtrip.mjs <libbx_napi.node> <bench_const_addon.node>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as chrono from 'chrono-node';

const require = createRequire(import.meta.url);
const [modulePath, constPath] = process.argv.slice(2);
const engine = require(path.resolve(modulePath));
const constant = require(path.resolve(constPath));
const quick = process.env.BX_BENCH_QUICK && process.env.BX_BENCH_QUICK !== '0';
const n = quick ? 200 : 20000;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-bench-'));
await engine.open(JSON.stringify({ path: path.join(dir, 'db.sqlite'), now: Date.now() }));

// Calls per second of each function, best of several rounds; the rounds of
// the functions alternate, so that a busy spell of the machine falls on all
// of them alike.
async function perSecond(fns) {
  // A first round that is not counted, so that each function's code is
  // warm (compiled by the JavaScript engine) before it is timed.
  for (const fn of fns) for (let i = 0; i < Math.min(n, 2000); i++) await fn();
  const best = fns.map(() => 0);
  for (let round = 0; round < (quick ? 1 : 5); round++) {
    for (const [k, fn] of fns.entries()) {
      const t0 = process.hrtime.bigint();
      for (let i = 0; i < n; i++) await fn();
      const s = Number(process.hrtime.bigint() - t0) / 1e9;
      best[k] = Math.max(best[k], n / s);
    }
  }
  return best;
}

const request = '{"op":"account"}';
const [calls, sync, promised, task] = await perSecond([
  () => engine.call(request),
  () => constant.value(),
  async () => constant.value(),
  () => constant.valueTask(),
]);

// Lines as people type them, each with a date or time for both readers.
const lines = [
  'Call mum tomorrow at 5pm',
  'dentist next friday 9:30',
  'pay rent on the 1st',
  'gym every day at 7am',
  'submit report by monday noon',
  'team lunch in 3 days',
  'renew passport 12 March',
  'water the plants this evening',
];
const ref = new Date(Date.UTC(2026, 5, 10, 12));
const quickRequests = lines.map((text) => JSON.stringify({ op: 'quick_add', text, opts: {} }));
let next = 0;
let sink = 0;
const [quickCalls, chronoCalls] = await perSecond([
  () => engine.call(quickRequests[next++ % lines.length]),
  async () => {
    sink += chrono.parse(lines[next++ % lines.length], ref).length;
  },
]);
if (sink < 0) console.log('');

await engine.close();
fs.rmSync(dir, { recursive: true, force: true });

const row = (what, v) => console.log(`${what.padEnd(52)} ${v.toFixed(0).padStart(10)} calls/s`);
console.log('\n== round trip through the module');
row('engine call (account request, promise)', calls);
row('constant string, direct', sync);
row('constant string, awaited', promised);
row('constant string, promise task', task);
console.log(`ratio engine/constant awaited: ${(calls / promised).toFixed(3)}  (engine/direct ${(calls / sync).toFixed(4)})`);
console.log(`ratio engine/constant promise task: ${(calls / task).toFixed(3)}`);
console.log(`a call costs ${(task / calls).toFixed(2)} bare promise tasks (goal at most 1.3)`);
console.log('\n== quick add per line');
row('quick add through a call', quickCalls);
row('chrono-node in this process', chronoCalls);
console.log(`quick add through a call is ${(quickCalls / chronoCalls).toFixed(2)}x chrono-node per line (goal at least 2)`);
