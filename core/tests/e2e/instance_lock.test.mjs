// lockInstance and processArgs: the single-instance lock across processes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadEngine } from './module.mjs';
import { runChild, startChild, untilReleased } from './child.mjs';

const m = loadEngine();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-lock-'));

test('a second process sees the lock held until the first one ends', async () => {
  const lock = path.join(dir, 'deep', 'er', 'app.lock');
  const holder = startChild(`const first = m.lockInstance(${JSON.stringify(lock)});
    process.stdout.write(JSON.stringify({ value: first }) + '\\n');
    ${untilReleased} return m.lockInstance('/nonexistent/other.lock');`);
  assert.deepEqual(await holder.next(), { value: true });
  assert.equal(m.lockInstance(lock), false);
  assert.deepEqual(await runChild(`return m.lockInstance(${JSON.stringify(lock)});`), { value: false });
  holder.release();
  assert.deepEqual(await holder.next(), { value: true }); // held: any path answers true
  await holder.exited;
  assert.equal(m.lockInstance(lock), true);
  assert.equal(m.lockInstance(path.join(dir, 'never', 'made.lock')), true);
  assert.equal(fs.existsSync(path.join(dir, 'never')), false);
  assert.equal(fs.readFileSync(lock, 'utf8'), '');
});

test('lock failures are thrown with the system text; a NUL is refused like Node does', async () => {
  assert.deepEqual(await runChild(`return m.lockInstance(${JSON.stringify(dir)});`),
    { error: 'Is a directory (os error 21)', code: 'GenericFailure' });
  assert.throws(() => m.lockInstance('a\0b'), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE', message: 'path contains a NUL character' });
  assert.throws(() => m.lockInstance(5), { code: 'StringExpected' });
});

// Opening a FIFO for writing waits for a reader. This process opens and
// closes its reading end again and again while a child asks for the lock,
// so that an open that waited shows as a wrong answer, not a hang.
test('a FIFO is refused at once, never waited on', async () => {
  const fifo = path.join(dir, 'fifo.lock');
  execFileSync('mkfifo', [fifo]);
  const readers = setInterval(() => {
    try { fs.closeSync(fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK)); } catch {}
  }, 2);
  try {
    assert.deepEqual(await runChild(`return m.lockInstance(${JSON.stringify(fifo)});`),
      { error: 'not a regular file', code: 'GenericFailure' });
  } finally {
    clearInterval(readers);
  }
});

test('processArgs is the command line the process was started with', async () => {
  assert.ok(m.processArgs('ignored').length >= 1);
  const { value } = await runChild('return m.processArgs();');
  assert.equal(value.length, 3);
  assert.deepEqual(value.slice(0, 2), [process.execPath, '-e']);
  assert.match(value[2], /return m\.processArgs/);
  assert.match(m.addonInfo(), /^bx-napi 0\.1\.0 linux-x86_64 sqlite 3\.\d+\.\d+$/);
});
