// Baseline of bench_repeat: the rrule package computes the next occurrences
// of the cases that bench_repeat hands over, and times them.
//
//   node repeat_rrule.mjs <cases file> <calls per round> <rounds>
//
// The cases file holds one case per line: rule, anchor day and the engine's
// answer ("" for none), separated by tabs. Each series starts on its anchor,
// and the next occurrence is the first one strictly after it. Output lines:
//   answer <i> <day or "none">   rrule's next day for case i
//   agree <i> <i> ...            the cases where rrule and the engine agree
//   ns_parse <ns>                per call: read the rule text, then step
//   ns_step <ns>                 per call: step a rule read beforehand
import { readFileSync } from 'node:fs';
import rrulePkg from 'rrule';

const { rrulestr } = rrulePkg;
const [file, callsArg, roundsArg] = process.argv.slice(2);
const calls = Number(callsArg);
const rounds = Number(roundsArg);

const cases = readFileSync(file, 'utf8')
  .split('\n')
  .filter((line) => line.length > 0)
  .map((line) => {
    const [rule, anchor, engine] = line.split('\t');
    const [y, m, d] = anchor.split('-').map(Number);
    return {
      text: `DTSTART:${anchor.replaceAll('-', '')}T000000Z\nRRULE:${rule}`,
      after: new Date(Date.UTC(y, m - 1, d)),
      engine: engine ?? '',
    };
  });

const dayText = (date) => (date ? date.toISOString().slice(0, 10) : '');

function next(c) {
  try {
    return dayText(rrulestr(c.text, { cache: false }).after(c.after, false));
  } catch {
    return null;  // a rule rrule does not read
  }
}

const agree = [];
cases.forEach((c, i) => {
  const answer = next(c);
  console.log(`answer ${i} ${answer === null ? 'error' : answer || 'none'}`);
  if (answer === c.engine) agree.push(i);
});
console.log(`agree ${agree.join(' ')}`);

// Nanoseconds per call, best of the rounds, cycling through the agreeing cases.
function time(fn, roundsToRun = rounds, callsPerRound = calls) {
  if (agree.length === 0) return 0;
  let best = Infinity;
  for (let r = 0; r < roundsToRun; ++r) {
    let sink = 0;
    const t0 = process.hrtime.bigint();
    for (let k = 0; k < callsPerRound; ++k) sink += fn(agree[k % agree.length]);
    const t1 = process.hrtime.bigint();
    if (sink === -1) console.log('');  // keeps the results alive
    best = Math.min(best, Number(t1 - t0) / callsPerRound);
  }
  return best;
}

const parsed = cases.map((c) => {
  try {
    return rrulestr(c.text, { cache: false });
  } catch {
    return null;
  }
});
const readAndStep = (i) => next(cases[i]).length;
const step = (i) => (parsed[i].after(cases[i].after, false) ? 1 : 0);
// Warm both paths up so the JIT has compiled them before timing.
time(readAndStep, 1, Math.min(calls, 5000));
time(step, 1, Math.min(calls, 5000));
console.log(`ns_parse ${time(readAndStep).toFixed(1)}`);
console.log(`ns_step ${time(step).toFixed(1)}`);
