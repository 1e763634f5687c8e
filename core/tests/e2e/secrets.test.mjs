// secretGet, secretSet and secretDelete: keychain items of the Secret Service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine } from './module.mjs';
import { runChild } from './child.mjs';

const m = loadEngine();
// scripts/with-secret-service.sh runs the tests with a private service.
const keychain = { skip: process.env.BX_SECRET_SERVICE ? false : 'no private Secret Service' };
const service = `com.brenvox.app.e2e.${process.pid}`;

test('keychain items: set, get, replace and delete', keychain, () => {
  assert.equal(m.secretGet(service, 'refresh'), null);
  assert.equal(m.secretSet(service, 'refresh', 'r1'), undefined);
  assert.equal(m.secretGet(service, 'refresh'), 'r1');
  m.secretSet(service, 'refresh', 'r2');
  m.secretSet(service, 'access', '');
  assert.equal(m.secretGet(service, 'refresh'), 'r2');
  assert.equal(m.secretGet(service, 'access'), '');
  assert.equal(m.secretDelete(service, 'refresh'), true);
  assert.equal(m.secretDelete(service, 'refresh'), false);
  assert.equal(m.secretGet(service, 'refresh'), null);
  assert.equal(m.secretDelete(service, 'access', 'extra'), true);
});

test('keychain arguments are converted first; a NUL names no item', () => {
  assert.throws(() => m.secretSet(service, 'k'), { code: 'StringExpected' });
  assert.throws(() => m.secretGet(service, 'a\0b'),
    { message: 'keychain get: a service or account holds a NUL character (-50)', code: 'GenericFailure' });
});

test('without a reachable Secret Service every call throws a keychain error', async () => {
  const env = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bx-bus' };
  for (const [call, op] of [['secretGet(s, "k")', 'get'], ['secretSet(s, "k", "v")', 'set'], ['secretDelete(s, "k")', 'delete']]) {
    const got = await runChild(`const s = ${JSON.stringify(service)}; return m.${call};`, env);
    assert.equal(got.code, 'GenericFailure');
    assert.match(got.error, new RegExp(`^keychain ${op}: no Secret Service is reachable: .+ \\(-25291\\)$`));
  }
});
