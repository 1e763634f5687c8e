// Convergence of several engines of one account, each in a process of its
// own, synchronising through the test server over a network that fails:
// answers delayed, dropped before or after the server took the request,
// cut off or answered 5xx; snapshots the server forgets and pages without
// their rows; engines killed and opened again mid-session, devices joining
// late (downloading the account, or uploading rows of their own) and edited
// through every stage of their first download, devices away for a while
// (their changes into lists deleted meanwhile refused and recovered, lists
// made and shared meanwhile first heard of through their own stream), one
// device's clock running days or months ahead; every kind of synced row
// edited at once (tasks, inbox tasks and repeating tasks included, steps,
// labels and task labels, Today entries, lists renamed, moved, shared and
// deleted, groups, home places, synced settings), with another device
// writing into the server too. At the end every engine and the server hold
// the same live rows field by field, and every acknowledged edit stands
// unless the server's rule let a later edit win, or a careful service
// refused it (convergence/rule.mjs; a lost edit shows as a refused change
// where the engine makes one).
//
// Every run prints its seed. BX_SEED=<n> repeats one run (the moments at
// which answers arrive still vary); BX_CONVERGENCE_RUNS and
// BX_CONVERGENCE_STEPS set the number of seeds and the steps of each;
// BX_CONVERGENCE_LONG=1 runs 300 seeds, BX_CONVERGENCE_JOBS of them at once
// (3 by default), gathering the failures and naming every failing seed at
// the end. BX_CONVERGENCE_WITHOUT leaves families of moments out (see
// FAMILIES in convergence/run.mjs), to tell which one a failing seed shows.
import { test } from 'node:test';
import { run } from './convergence/run.mjs';

const LONG = process.env.BX_CONVERGENCE_LONG === '1';
const RUNS = Number(process.env.BX_CONVERGENCE_RUNS ?? (LONG ? 300 : 3));
const STEPS = Number(process.env.BX_CONVERGENCE_STEPS ?? 60);
const JOBS = Number(process.env.BX_CONVERGENCE_JOBS ?? (LONG ? 3 : 1));

test('engines editing one account over a failing network converge to the same rows', { timeout: LONG ? Infinity : 600000 }, async (t) => {
  const seeds = process.env.BX_SEED ? [Number(process.env.BX_SEED)] : Array.from({ length: RUNS }, () => (Math.random() * 2 ** 31) >>> 0);
  const failed = [];
  const one = async (seed) => {
    try {
      const r = await run(seed, { steps: STEPS });
      t.diagnostic(`seed ${seed}: ${r.engines} engines, ${r.edits} edits; ${r.story.join('; ') || 'no faults'}`);
    } catch (err) {
      t.diagnostic(`seed ${seed} failed`);
      err.message = `seed ${seed} (repeat with BX_SEED=${seed}): ${err.message}`;
      failed.push(err);
      if (LONG) console.error(err.message);
    }
  };
  const queue = [...seeds];
  await Promise.all(Array.from({ length: Math.max(1, JOBS) }, async () => {
    while (queue.length && (LONG || failed.length === 0)) await one(queue.shift());
  }));
  if (failed.length === 1) throw failed[0];
  if (failed.length) {
    throw new Error(`${failed.length} of ${seeds.length} seeds failed (${failed.map((e) => e.message.split(' ')[1]).join(', ')}):\n${failed.map((e) => e.message).join('\n')}`);
  }
});
