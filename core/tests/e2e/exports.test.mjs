import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine } from './module.mjs';

test('the module exposes its functions in registration order', () => {
  const m = loadEngine();
  assert.deepEqual(Object.keys(m), [
    'call', 'open', 'close', 'webAuth', 'secretGet', 'secretSet', 'addonInfo',
    'backupCopy', 'showToast', 'processArgs', 'secretDelete', 'lockInstance',
    'secretFileGet', 'secretFileSet', 'webAuthCancel', 'exactSecretGet',
    'secretFileDelete', 'notificationStatus', 'notificationRequest',
  ]);
  for (const f of Object.values(m)) assert.equal(typeof f, 'function');
});
