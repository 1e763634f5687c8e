// open, call and close through the module, as the application drives them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadEngine } from './module.mjs';
import { runChild } from './child.mjs';

const m = loadEngine();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-'));
const closed = '{"status":"error","error":{"kind":"closed","message":"the core is not open"}}';
const cfg = (extra = {}) => JSON.stringify({ path: path.join(dir, 'data', 'db.sqlite'), now: 1766000000000, ...extra });

test('before open: call answers the closed reply and close answers false', async () => {
  assert.equal(await m.call('{"op":"account"}'), closed);
  assert.equal(await m.close(), 'false');
});

test('open reads its configuration strictly', async () => {
  await assert.rejects(m.open('not json'), { message: /^open config: expected ident at line 1 column 2$/, code: 'GenericFailure' });
  await assert.rejects(m.open('{"path":"x"}'), { message: 'open config: missing field `now` at line 1 column 12' });
  await assert.rejects(m.open(JSON.stringify({ path: 'x', now: 1, tz: null })), { message: /^open config: invalid type: null, expected a string/ });
  // A NUL would cut the path the system sees and open another file.
  await assert.rejects(m.open(JSON.stringify({ path: path.join(dir, 'cut.sqlite\0.x'), now: 1 })),
    { message: /^open config: invalid value: string ".*cut\.sqlite\\0\.x", expected a path without NUL characters at line 1 column \d+$/ });
  assert.ok(!fs.existsSync(path.join(dir, 'cut.sqlite')));
  assert.equal(await m.call('{"op":"account"}'), closed);
});

// In a fresh process: the engine thread "bx-core" is not there until a call
// needs it, and a configuration that cannot be read is refused before.
test('a configuration that cannot be read does not start the engine thread', async () => {
  const got = await runChild(`const fs = require('node:fs');
    const name = (t) => { try { return fs.readFileSync('/proc/self/task/' + t + '/comm', 'utf8').trim(); } catch { return ''; } };
    const engineThread = () => fs.readdirSync('/proc/self/task').some((t) => name(t) === 'bx-core');
    const rejected = await m.open('not json').then(() => 'opened', (e) => e.message);
    const before = engineThread();
    await m.call('{"op":"account"}');
    return [rejected, before, engineThread()];`);
  assert.deepEqual(got.value, ['open config: expected ident at line 1 column 2', false, true]);
});

test('open, a second open, calls, close and open again', async () => {
  const reply = JSON.parse(await m.open(cfg({ tz: 'Europe/Paris', utc_offset_min: 60 })));
  assert.deepEqual(Object.keys(reply), ['sqlite_version', 'outcome']);
  assert.match(reply.sqlite_version, /^3\.\d+\.\d+/);
  assert.ok(fs.statSync(path.join(dir, 'data')).isDirectory());

  await assert.rejects(m.open(cfg()), { message: 'already open' });
  assert.equal(await m.call('{"op":"dispatch","command":{"type":"wake"}}'),
    '{"status":"ok","reply":{"type":"outcome","outcome":{"changed":[],"effects":[],"created":null}}}');
  const bad = JSON.parse(await m.call('{"op":"nope"}'));
  assert.equal(bad.status, 'error');
  assert.equal(bad.error.kind, 'bad_request');
  assert.match(bad.error.message, /^unknown variant `nope`/);

  const [a, b] = await Promise.all([m.close(), m.close()]);
  assert.deepEqual([a, b].sort(), ['false', 'true']);
  assert.equal(await m.call('{"op":"account"}'), closed);

  JSON.parse(await m.open(cfg()));
  assert.equal(await m.close('ignored', 'args'), 'true');
});

test('calls are served and settled in the order they were made', async () => {
  const order = [];
  const track = (i, p) => p.then((v) => { order.push(i); return v; }, (e) => { order.push(i); throw e; });
  const opened = track(0, m.open(cfg()));
  const calls = Array.from({ length: 20 }, (_, i) => track(i + 1, m.call('{"op":"account"}')));
  const badOpen = track(21, m.open('not json'));
  const closed1 = track(22, m.close());
  const after = track(23, m.call('{"op":"account"}'));
  JSON.parse(await opened);
  for (const c of calls) assert.equal(JSON.parse(await c).status, 'ok');
  await assert.rejects(badOpen, { message: /^open config: / });
  assert.equal(await closed1, 'true');
  assert.equal(await after, closed);
  assert.deepEqual(order, Array.from({ length: 24 }, (_, i) => i));
});

test('engine calls leave the thread pool to others', async () => {
  // Every pool thread busy with hashing: a call still comes back first, as
  // it holds no pool thread while the engine works.
  const crypto = await import('node:crypto');
  let hashed = 0;
  const busy = Array.from({ length: 16 }, () => new Promise((resolve) =>
    crypto.pbkdf2('x', 'salt', 400000, 32, 'sha256', () => { hashed++; resolve(); })));
  assert.equal(await m.call('{"op":"account"}'), closed);
  assert.equal(hashed, 0);
  await Promise.all(busy);
});

test('a folder that cannot be created fails the open', async () => {
  const file = path.join(dir, 'plain-file');
  fs.writeFileSync(file, '');
  await assert.rejects(m.open(JSON.stringify({ path: path.join(file, 'sub', 'db.sqlite'), now: 0 })),
    { message: new RegExp(`^create ${file}/sub: .* \\(os error \\d+\\)$`) });
});

test('arguments are converted before any work runs', () => {
  assert.throws(() => m.call(), { code: 'StringExpected' });
  assert.throws(() => m.call(5), { code: 'StringExpected' });
  assert.throws(() => m.showToast('a', 'b', 'c'), { message: 'toasts are Windows-only', code: 'GenericFailure' });
  assert.throws(() => m.showToast('a', 5, 'c'), { code: 'StringExpected' });
});

test('process information', () => {
  assert.match(m.addonInfo(), /^bx-napi 0\.1\.0 linux-(x86_64|aarch64) sqlite 3\.\d+\.\d+$/);
  const args = m.processArgs();
  assert.ok(Array.isArray(args) && args.length >= 1);
  assert.equal(args[0], process.argv0);
});
