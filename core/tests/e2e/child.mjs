// Runs a small script in a child Node process that has the module loaded as
// `m`, for what one process cannot show: locks held by another process,
// services reached once per process. The script's last value, awaited, is
// printed as JSON; a thrown error prints {"error", "code"}.
import { spawn } from 'node:child_process';
import { modulePath } from './module.mjs';

const prelude = `const m = require(${JSON.stringify(modulePath)});`;

function wrap(body) {
  return `${prelude}
(async () => { try { const v = await (async () => { ${body} })();
  process.stdout.write(JSON.stringify({ value: v === undefined ? null : v }) + '\\n'); }
catch (e) { process.stdout.write(JSON.stringify({ error: e.message, code: e.code }) + '\\n'); } })();`;
}

// Starts the child; `lines` yields each JSON line it prints. The child keeps
// running until its script ends (a script may wait for its standard input to
// close, see `release`).
export function startChild(body, env = {}) {
  const child = spawn(process.execPath, ['-e', wrap(body)], {
    env: { ...process.env, ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const queue = [];
  const waiters = [];
  let buffered = '';
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
      if (waiters.length) waiters.shift()(line); else queue.push(line);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    next: () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiters.push(r))),
    release: () => child.stdin.end(),
    exited,
  };
}

// Runs the script to its end and answers what it printed.
export async function runChild(body, env = {}) {
  const c = startChild(body, env);
  c.release();
  const line = await c.next();
  await c.exited;
  return line;
}

// A script line that waits until the parent releases the child.
export const untilReleased = `await new Promise((r) => { process.stdin.on('data', () => {}); process.stdin.on('end', r); });`;
