// Baseline of bench_quick: chrono-node reads the English lines that
// bench_quick hands over, each against the same reference time, and reports
// its time per line.
//
//   node quick_chrono.mjs <lines file> <calls per line> <rounds> <reference ms>
//
// Output lines:
//   found <n>        lines in which chrono found a date
//   line <i> <ns>    time per parse of line i (from 0), best of the rounds
import { readFileSync } from 'node:fs';
import * as chrono from 'chrono-node';

const [file, callsArg, roundsArg, refArg] = process.argv.slice(2);
const calls = Number(callsArg);
const rounds = Number(roundsArg);
const ref = new Date(Number(refArg));
const lines = readFileSync(file, 'utf8').split('\n').filter((l) => l.length > 0);

// Nanoseconds per parse of one line, best of the rounds.
function time(line) {
  let best = Infinity;
  let sink = 0;
  for (let r = 0; r < rounds; ++r) {
    const t0 = process.hrtime.bigint();
    for (let k = 0; k < calls; ++k) sink += chrono.parse(line, ref).length;
    const t1 = process.hrtime.bigint();
    best = Math.min(best, Number(t1 - t0) / calls);
  }
  if (sink === -1) console.log('');  // keeps the results alive
  return best;
}

// Warm up so the JIT has compiled the parsers before timing.
for (let k = 0; k < 20; ++k) for (const line of lines) chrono.parse(line, ref);

const found = lines.filter((l) => chrono.parse(l, ref).length > 0).length;
console.log(`found ${found}`);
lines.forEach((line, i) => console.log(`line ${i} ${time(line).toFixed(1)}`));
