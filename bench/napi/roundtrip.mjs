// Round trip of a small call (the account request) through the engine module
// from JavaScript, next to a Node-API function that returns a constant
// string, directly and as a promise task on the libuv pool, measured in the
// same run. BX_BENCH_QUICK=1 runs a few calls only.
//
//   node bench/napi/roundtrip.mjs <libbx_napi.node> <bench_const_addon.node>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const [modulePath, constPath] = process.argv.slice(2);
const engine = require(path.resolve(modulePath));
const constant = require(path.resolve(constPath));
const quick = process.env.BX_BENCH_QUICK && process.env.BX_BENCH_QUICK !== '0';
const n = quick ? 200 : 20000;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-bench-'));
await engine.open(JSON.stringify({ path: path.join(dir, 'db.sqlite'), now: Date.now() }));

async function perSecond(fn) {
  let best = 0;
  for (let round = 0; round < (quick ? 1 : 3); round++) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await fn();
    const s = Number(process.hrtime.bigint() - t0) / 1e9;
    best = Math.max(best, n / s);
  }
  return best;
}

const request = '{"op":"account"}';
const calls = await perSecond(() => engine.call(request));
const sync = await perSecond(() => constant.value());
const promised = await perSecond(async () => constant.value());
const task = await perSecond(() => constant.valueTask());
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
