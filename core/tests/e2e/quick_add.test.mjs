// quick_add through the module: an opened engine reads a line against its
// clock and answers with the parse; nothing is stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadEngine } from './module.mjs';

const m = loadEngine();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-quick-'));
// Wednesday 2026-06-10, 10:00 at UTC+2.
const now = Date.UTC(2026, 5, 10, 8, 0);

const quick = async (text, opts = {}) => JSON.parse(await m.call(JSON.stringify({ op: 'quick_add', text, opts })));

before(async () => {
  await m.open(JSON.stringify({ path: path.join(dir, 'db.sqlite'), now, tz: 'Europe/Paris', utc_offset_min: 120 }));
});
after(async () => {
  await m.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a line with a date, a time and a label', async () => {
  const r = await quick('Call mum tomorrow at 5pm #family', { settings: { recognize_dates: true, strip_dates: true } });
  assert.equal(r.status, 'ok');
  assert.equal(r.reply.type, 'quick_add');
  const q = r.reply.quick;
  assert.deepEqual(Object.keys(q), ['title', 'labels', 'due', 'reminder', 'reminder_local', 'repeat', 'time_issue',
    'timed', 'is_final', 'chips', 'date_split', 'preview']);
  assert.equal(q.title, 'Call mum');
  assert.deepEqual(q.labels, ['family']);
  assert.equal(q.due, '2026-06-11');
  assert.equal(q.reminder, Date.UTC(2026, 5, 11, 15, 0));
  assert.deepEqual(q.reminder_local, { day: '2026-06-11', hour: 17, minute: 0 });
  assert.equal(q.timed, true);
  assert.equal(q.is_final, true);
  assert.deepEqual(q.chips.map((c) => [c.kind.type, c.phrase, c.kept]),
    [['time', 'tomorrow at 5pm', '9:tomorrow at 5pm'], ['label', '#family', 'family']]);
  assert.deepEqual(q.preview, { due: { type: 'tomorrow' }, show_due: false, reminder_day: { type: 'tomorrow' },
    clock: { hour: 17, minute: 0 } });
});

test('chips count UTF-16 code units for the interface', async () => {
  const text = '😀 买菜 明天';
  const q = (await quick(text)).reply.quick;
  const chip = q.chips[0];
  assert.equal(chip.phrase, '明天');
  assert.equal(text.slice(chip.start_utf16, chip.end_utf16), '明天');
  assert.equal(Buffer.from(text).subarray(chip.start, chip.end).toString(), '明天');
  assert.equal(q.due, '2026-06-11');
});

test('a line still being typed, a kept phrase and a daily repeat', async () => {
  let q = (await quick('meeting next fri')).reply.quick;
  assert.equal(q.due, '2026-06-19');
  assert.equal(q.is_final, false);
  q = (await quick('meeting next fri', { kept_dates: ['8:next fri'] })).reply.quick;
  assert.equal(q.due, null);
  assert.deepEqual(q.chips, []);
  q = (await quick('gym every day at 7am')).reply.quick;
  assert.equal(q.repeat, 'FREQ=DAILY');
  assert.equal(q.due, '2026-06-11');
});

test('huge counts and hand-picked reminders are answered, not failed', async () => {
  let q = (await quick('wait in 99999999999999999999 hours')).reply.quick;
  assert.equal(q.reminder, null);
  assert.equal(q.chips.length, 0);
  q = (await quick('pay rent', { manual_reminder: { type: 'set', local: '2026-06-10T24:00' } })).reply.quick;
  assert.deepEqual(q.time_issue, { type: 'invalid_manual' });
  q = (await quick('pay rent', { manual_due: { type: 'set', day: '2026-06-12' } })).reply.quick;
  assert.equal(q.due, '2026-06-12');
});

test('the same request twice gives the same answer: nothing was stored', async () => {
  const request = JSON.stringify({ op: 'quick_add', text: 'Buy milk tomorrow #home', opts: {} });
  const first = await m.call(request);
  const again = await Promise.all([m.call(request), m.call(request)]);
  assert.deepEqual(again, [first, first]);
});

test('bad options are a bad request', async () => {
  const r = JSON.parse(await m.call('{"op":"quick_add","text":"x","opts":{"manual_due":null}}'));
  assert.equal(r.status, 'error');
  assert.equal(r.error.kind, 'bad_request');
  assert.match(r.error.message, /^invalid type: null, expected internally tagged enum ManualDue/);
});

test('requests of every length around the module\'s first buffer arrive whole', async () => {
  // Characters of one to four UTF-8 bytes straddle each cut the conversion
  // could make.
  for (const ch of ['a', 'é', '中', '😀']) {
    for (let pad = 200; pad < 280; pad++) {
      const text = 'x'.repeat(pad) + ch + ch + 'y';
      const r = await quick(text);
      assert.equal(r.status, 'ok');
      assert.equal(r.reply.quick.title, text, `${ch} after ${pad}`);
    }
  }
});
