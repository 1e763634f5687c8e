// notificationStatus and notificationRequest, whose user the stand-in's
// setting (BX_NOTIFICATION_PERMISSION) plays, and the permission reaching the
// engine as the host event `permission_changed`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { runChild } from './child.mjs';

const ask = `return [await m.notificationStatus(), await m.notificationRequest(), await m.notificationStatus()];`;

test('a user never asked reads "default", then the answer given', async () => {
  assert.deepEqual(await runChild(ask), { value: ['default', 'true', 'granted'] });
  assert.deepEqual(await runChild(ask, { BX_NOTIFICATION_PERMISSION: 'answer=deny' }),
    { value: ['default', 'false', 'denied'] });
  assert.deepEqual(await runChild(ask, { BX_NOTIFICATION_PERMISSION: 'status=1 answer=grant' }),
    { value: ['denied', 'false', 'denied'] });
});

test('a status answer that does not come in time reads "denied"', async () => {
  assert.deepEqual(await runChild('return m.notificationStatus();', { BX_NOTIFICATION_PERMISSION: 'status=2 delay=6000' }),
    { value: 'denied' });
});

test('the permission reaches the engine as permission_changed', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-notify-'));
  const cfg = JSON.stringify({ path: path.join(dir, 'db.sqlite'), now: 1766000000000 });
  const got = await runChild(`await m.open(${JSON.stringify(cfg)});
    const granted = (await m.notificationRequest()) === 'true';
    const reply = JSON.parse(await m.call(JSON.stringify({ op: 'dispatch',
      command: { type: 'permission_changed', notifications: granted } })));
    await m.close();
    return [granted, reply.status, reply.reply.type];`);
  assert.deepEqual(got, { value: [true, 'ok', 'outcome'] });
});
