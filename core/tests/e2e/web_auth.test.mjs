// webAuth and webAuthCancel: the sign-in sheet, whose page the stand-in's
// script (BX_WEB_AUTH_SHEET) plays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine } from './module.mjs';

const m = loadEngine();
const scheme = JSON.stringify({ scheme: 'bxapp' });
const https = JSON.stringify({ https: { host: 'app.example.com', path: '/signed-in' } });
const play = (script) => { process.env.BX_WEB_AUTH_SHEET = script; };

test('the sheet ends only on the registered callback', async () => {
  play('redirect https://evil.example/steal bxapp://auth?code=1&state=s');
  assert.equal(await m.webAuth('https://app.example.com/login', scheme), '{"url":"bxapp://auth?code=1&state=s"}');
  play('redirect bxapp://auth?code=2 https://app.example.com/signed-in?code=3');
  assert.equal(await m.webAuth('https://app.example.com/login', https),
    '{"url":"https://app.example.com/signed-in?code=3"}');
});

test('every end of the sheet resolves; only a bad description rejects', async () => {
  play('refuse');
  assert.equal(await m.webAuth('https://app.example.com/login', scheme), '{"error":"the sign-in sheet could not start"}');
  play('error bx.net 7 no network');
  assert.equal(await m.webAuth('https://app.example.com/login', scheme), '{"error":"bx.net 7: no network"}');
  play('close');
  assert.equal(await m.webAuth('https://app.example.com/login', scheme), '{"cancelled":true}');
  assert.equal(await m.webAuth('not a url', scheme), '{"error":"bad sign-in URL"}');
  await assert.rejects(m.webAuth('https://x.example/', '{"https":{"host":"h"}}'),
    { message: 'callback: https.path', code: 'GenericFailure' });
  await assert.rejects(m.webAuth('https://x.example/', 'nope'), { message: /^callback: expected ident/ });
  assert.throws(() => m.webAuth('https://x.example/'), { code: 'StringExpected' });
});

test('webAuthCancel ends the open sheet as cancelled', async () => {
  play('wait');
  assert.equal(m.webAuthCancel(), undefined); // nothing open: nothing happens
  const pending = m.webAuth('https://app.example.com/login', scheme);
  await new Promise((r) => setTimeout(r, 50));
  m.webAuthCancel('ignored');
  assert.equal(await pending, '{"cancelled":true}');
});
