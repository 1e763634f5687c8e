// File secrets and backupCopy through the module's exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { loadEngine } from './module.mjs';
import { runChild } from './child.mjs';
import { sql } from './store_rows.mjs';

const m = loadEngine();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-files-'));

test('file secrets: names checked, files found and deleted, nothing sealed here', () => {
  fs.writeFileSync(path.join(dir, 'token'), 'QUJD\n');
  fs.writeFileSync(path.join(dir, 'plain'), 'not base64');
  assert.equal(m.secretFileGet(dir, 'missing'), null);
  assert.throws(() => m.secretFileGet(dir, 'token'), { message: 'DPAPI is Windows-only', code: 'GenericFailure' });
  assert.throws(() => m.secretFileGet(dir, 'plain'), { message: 'secrets: the sealed value is not base64' });
  assert.equal(m.exactSecretGet(dir, 'token'), null);
  assert.throws(() => m.secretFileSet(dir, 'new', 'v'), { message: 'DPAPI is Windows-only' });
  assert.equal(fs.existsSync(path.join(dir, 'new')), false);
  assert.throws(() => m.secretFileSet(dir, 'A', 'v'), { message: 'secrets: bad name "A"' });
  assert.throws(() => m.secretFileDelete(dir, '..'), { message: 'secrets: bad name ".."' });
  assert.equal(m.secretFileDelete(dir, 'token'), true);
  assert.equal(m.secretFileDelete(dir, 'token'), false);
  assert.throws(() => m.secretFileGet(`${dir}\0x`, 'token'), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE' });
  assert.throws(() => m.secretFileDelete(dir), { code: 'StringExpected' });
});

// Reading a FIFO would wait for a writer, and a link to an endless device
// or a file far larger than a sealed secret would fill memory. The reads
// run in a child, while this process opens and closes the FIFOs' writing
// ends again and again: a read that waited is let through with an empty
// text, so that waiting shows as a wrong answer rather than a hang.
test('file secrets read only regular files, never waiting on them', async () => {
  const odd = path.join(dir, 'odd');
  const exact = path.join(odd, 'secrets-encrypted');
  const fifos = [path.join(odd, 'pipe'), path.join(exact, 'pipe')];
  fs.mkdirSync(exact, { recursive: true });
  execFileSync('mkfifo', fifos);
  for (const d of [odd, exact]) {
    fs.symlinkSync('/dev/zero', path.join(d, 'zero'));
    fs.writeFileSync(path.join(d, 'huge'), 'QUJD'.repeat(300000));
  }
  const writers = setInterval(() => {
    for (const f of fifos) {
      try { fs.closeSync(fs.openSync(f, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK)); } catch {}
    }
  }, 2);
  const cases = [
    ['pipe', 'secrets: not a regular file'],
    ['zero', 'secrets: not a regular file'],
    ['huge', 'secrets: larger than 1048576 bytes'],
  ];
  try {
    const got = await runChild(`const d = ${JSON.stringify(odd)};
      const answer = (f) => { try { return f(); } catch (e) { return e.message; } };
      return ${JSON.stringify(cases.map(([name]) => name))}.flatMap((name) =>
        [answer(() => m.secretFileGet(d, name)), answer(() => m.exactSecretGet(d, name))]);`);
    assert.deepEqual(got.value, cases.flatMap(([, error]) => [error, error]));
  } finally {
    clearInterval(writers);
  }
});

test('backupCopy copies the open store and answers its page count', async () => {
  const db = path.join(dir, 'data', 'db.sqlite');
  await m.open(JSON.stringify({ path: db, now: 1766000000000 }));
  try {
    await m.call(JSON.stringify({ op: 'quick_add', text: 'buy milk', opts: {} }));
    const dest = path.join(dir, 'backups', 'one', 'copy.db');
    const pages = await m.backupCopy(db, dest);
    assert.match(pages, /^[1-9]\d*$/);
    assert.equal(fs.statSync(dest).size, Number(pages) * 4096);
    assert.equal(fs.existsSync(path.join(dir, 'backups', 'one', 'copy.db.partial')), false);
  } finally {
    await m.close();
  }
});

// Writing the copy over the store the engine has open would leave the
// engine writing to a file that is gone; a copy put back over the open store
// would leave it reading the replaced one.
test('backupCopy never writes over the open store', async () => {
  const db = path.join(dir, 'live', 'db.sqlite');
  const copy = path.join(dir, 'live-copy.db');
  const add = async (i) => {
    const r = JSON.parse(await m.call(JSON.stringify({ op: 'dispatch', command: { type: 'add_task', request_id: `t${i}`, title: `task ${i}` } })));
    assert.equal(r.status, 'ok', JSON.stringify(r));
  };
  await m.open(JSON.stringify({ path: db, now: 1766000000000 }));
  try {
    await add(0);
    for (const dest of [db, path.join(dir, 'live', '..', 'live', 'db.sqlite'), `${db}-wal`, `${db}-shm`]) {
      await assert.rejects(m.backupCopy(db, dest),
        { message: 'the backup would write over the source database or one of its files', code: 'GenericFailure' });
    }
    assert.match(await m.backupCopy(db, copy), /^[1-9]\d*$/);
    await assert.rejects(m.backupCopy(copy, db), { message: 'the destination is in use by another connection' });
    for (let i = 1; i <= 200; i++) await add(i);
  } finally {
    await m.close();
  }
  assert.deepEqual(sql(db, 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }]);
  assert.deepEqual(sql(db, "SELECT count(*) AS n FROM tasks WHERE title LIKE 'task %'"), [{ n: 201 }]);
});

test('backupCopy failures reject; paths with a NUL throw', async () => {
  const missing = path.join(dir, 'none.db');
  await assert.rejects(m.backupCopy(missing, path.join(dir, 'x', 'y.db')),
    { message: `open ${missing}: unable to open database file`, code: 'GenericFailure' });
  assert.equal(fs.existsSync(path.join(dir, 'x')), false);
  assert.throws(() => m.backupCopy(missing, 'a\0b'), { name: 'TypeError', message: 'destination contains a NUL character' });
  assert.throws(() => m.backupCopy(missing), { code: 'StringExpected' });
});
