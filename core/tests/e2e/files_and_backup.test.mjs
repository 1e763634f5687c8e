// File secrets and backupCopy through the module's exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadEngine } from './module.mjs';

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

test('backupCopy failures reject; paths with a NUL throw', async () => {
  const missing = path.join(dir, 'none.db');
  await assert.rejects(m.backupCopy(missing, path.join(dir, 'x', 'y.db')),
    { message: `open ${missing}: unable to open database file`, code: 'GenericFailure' });
  assert.equal(fs.existsSync(path.join(dir, 'x')), false);
  assert.throws(() => m.backupCopy(missing, 'a\0b'), { name: 'TypeError', message: 'destination contains a NUL character' });
  assert.throws(() => m.backupCopy(missing), { code: 'StringExpected' });
});
