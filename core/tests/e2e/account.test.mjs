// Sign-in and the account through the module, against the test server: the
// e-mail code, the browser sign-in with PKCE, the web session, sign-out,
// account deletion and the survey hand-off. The test host performs every
// http effect and follows open_browser pages as the browser would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { startHost } from './server/host.mjs';
import { syncedReplica } from './server/replica.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'a@example.test';
const CALLBACK = 'http://127.0.0.1:43210/auth/callback';
const MINUTE = 60000;

// An engine over a fresh database (or, with `synced`, one that is a synced
// replica of the server's account, signed in with a session of its own).
async function setUp(t, { serverOpts = {}, synced = false } = {}) {
  const server = await startTestServer({ pokeWaitMs: 100, ...serverOpts });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-account-'));
  const dbPath = path.join(dir, 'db.sqlite');
  let secrets = null;
  let legacyDir;
  if (synced) ({ secrets, legacyDir } = await syncedReplica(server, EMAIL, dir));
  const state = {};
  const open = async (now = NOW, opts = {}) => {
    state.host = await startHost({ server, dbPath, now, legacyDir, secrets, ...opts });
    return state.host;
  };
  await open();
  t.after(async () => {
    await state.host.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { server, state, open, dbPath, host: () => state.host };
}

const account = async (host) => (await host.call({ op: 'account' })).reply.account;
const lastResult = async (host) => (await account(host)).reply;
const openTasks = async (host) => {
  const r = await host.call({ op: 'view', key: { type: 'lists' } });
  return r.reply.view.lists.reduce((n, l) => n + l.open_count, 0);
};

async function signInByCode(host, server, { platform = 'linux', stepUp = false } = {}) {
  await host.dispatch({ type: 'request_email_code', request_id: 'code', email: EMAIL });
  await host.settle();
  await host.dispatch({ type: 'verify_email_code', request_id: 'verify', code: server.codeFor(EMAIL), platform, step_up: stepUp });
  await host.settle();
}

test('an e-mail code signs in, after a wrong one; the local data goes into the new account', async (t) => {
  const { server, host, dbPath } = await setUp(t);
  await host().dispatch({ type: 'add_task', request_id: 't1', title: 'Milk' });
  await host().dispatch({ type: 'request_email_code', request_id: 'c1', email: ` ${EMAIL} ` });
  await host().settle();
  assert.deepEqual(server.requests({ path: '/api/auth/otp' }).map((r) => r.body), [{ email: EMAIL }]);
  assert.equal((await account(host())).code_sent, true);

  await host().dispatch({ type: 'verify_email_code', request_id: 'v1', code: 'nope' });
  await host().settle();
  assert.deepEqual(await lastResult(host()), { request_id: 'v1', ok: false, error: 'invalid_code', unsaved: null });
  assert.equal(host().secrets, null);

  await host().dispatch({ type: 'verify_email_code', request_id: 'v2', code: server.codeFor(EMAIL), platform: 'Linux' });
  await host().settle();
  const verify = server.requests({ path: '/api/auth/otp/verify' }).at(-1);
  assert.equal(verify.body.platform, 'linux');
  assert.notEqual(host().secrets, null, 'the host keeps the new pair');
  assert.equal(host().effectsOf('session_established').length, 1);

  // The device holds a task: the user chooses what becomes of it.
  let a = await account(host());
  assert.equal(a.state, 'confirm');
  assert.deepEqual(a.account, ['empty', '0', '0']);
  assert.equal(a.email, EMAIL);
  assert.equal(a.user_id, server.userId(EMAIL));
  assert.deepEqual(a.reply, { request_id: 'v2', ok: true, error: null, unsaved: null });

  await host().dispatch({ type: 'finish_sign_in', request_id: 'f', choice: 'upload', name_suffix: 'Laptop' });
  a = await account(host());
  assert.equal(a.state, 'uploading');
  assert.equal(a.busy, null);
  // Tokens reach the host in save_secrets and auth only: no view or error shows one.
  const shown = JSON.stringify(host().calls.filter((c) => !['dispatch', 'complete'].includes(c.request.op) || c.reply.status === 'error'));
  assert.ok(!shown.includes(host().secrets.refresh) && !shown.includes(host().secrets.access));
  // ... and the database holds neither.
  const stored = [dbPath, `${dbPath}-wal`].filter((f) => fs.existsSync(f)).map((f) => fs.readFileSync(f).toString('latin1')).join('');
  assert.ok(stored.includes(EMAIL), 'the files read are the ones written');
  assert.ok(!stored.includes(host().secrets.refresh) && !stored.includes(host().secrets.access));
});

test('a browser sign-in with PKCE, which a foreign callback address cannot finish', async (t) => {
  const { server, host } = await setUp(t);
  server.browser.email = EMAIL;
  await host().dispatch({ type: 'start_oauth', request_id: 's', provider: 'google', redirect_uri: CALLBACK, platform: 'linux' });
  const callback = await host().browse();
  assert.ok(callback.startsWith(`${CALLBACK}?code=`), callback);

  // The state and code carried to another address do not count.
  const foreign = callback.replace(CALLBACK, 'http://attacker.example/auth/callback');
  await host().dispatch({ type: 'finish_oauth', request_id: 'f0', callback_url: foreign });
  assert.deepEqual(await lastResult(host()), { request_id: 'f0', ok: false, error: 'state_mismatch', unsaved: null });

  await host().dispatch({ type: 'finish_oauth', request_id: 'f1', callback_url: callback });
  await host().settle();
  const [exchange] = server.requests({ path: '/api/auth/google/exchange' });
  assert.equal(exchange.status, 200, 'the verifier matched the challenge the provider saw');
  assert.equal(exchange.body.code_verifier.length, 64);
  const a = await account(host());
  // No choice is asked for: the upload starts at once and, settled, completes.
  assert.equal(a.state, 'synced', 'an empty device goes into the account at once');
  assert.equal(server.requests({ method: 'POST', path: '/v1/uploads' }).length, 1);
  assert.equal(a.provider, 'google');
  assert.deepEqual(a.reply, { request_id: 'f1', ok: true, error: null, unsaved: null });

  // A refusal at the provider's page.
  server.browser.deny = 'access_denied';
  await host().dispatch({ type: 'start_oauth', request_id: 's2', provider: 'apple', redirect_uri: CALLBACK, step_up: true });
  await host().dispatch({ type: 'finish_oauth', request_id: 'f2', callback_url: await host().browse() });
  assert.deepEqual(await lastResult(host()), { request_id: 'f2', ok: false, error: 'cancelled', unsaved: null });
});

test('a browser sign-in survives a restart within ten minutes, and not after', async (t) => {
  const { server, host, open } = await setUp(t);
  server.browser.email = EMAIL;
  await host().dispatch({ type: 'start_oauth', request_id: 's', provider: 'apple', redirect_uri: CALLBACK });
  const callback = await host().browse();
  await host().close();
  await open(NOW + 11 * MINUTE);
  const late = await host().dispatch({ type: 'finish_oauth', request_id: 'f', callback_url: callback });
  assert.deepEqual(late.error, { kind: 'invalid', message: 'no sign-in was started' });

  await host().dispatch({ type: 'start_oauth', request_id: 's2', provider: 'apple', redirect_uri: CALLBACK }, { now: NOW + 11 * MINUTE });
  const second = await host().browse();
  await host().close();
  await open(NOW + 20 * MINUTE);
  await host().dispatch({ type: 'finish_oauth', request_id: 'f2', callback_url: second });
  await host().settle();
  assert.equal((await account(host())).state, 'synced', 'the sign-in finished and the data went into the account');
});

test('a web session replaces the bearer tokens; its cookie signs the engine out', async (t) => {
  const { server, host } = await setUp(t);
  await signInByCode(host(), server);
  assert.equal((await account(host())).state, 'synced');
  await host().dispatch({ type: 'exchange_web_session', request_id: 'w', refresh_token: host().secrets.refresh });
  await host().settle();
  assert.equal(host().secrets, null, 'the host drops the bearer tokens');
  const a = await account(host());
  assert.equal(a.mode, 'cookie');
  assert.deepEqual(a.reply, { request_id: 'w', ok: true, error: null, unsaved: null });
  assert.deepEqual(host().effectsOf('session_established').map((e) => e.epoch), [1, 2]);

  await host().dispatch({ type: 'sign_out', request_id: 'o', force: true });
  await host().settle();
  const [signOut] = server.requests({ path: '/api/auth/sign_out' });
  assert.equal(signOut.status, 204);
  assert.match(signOut.headers.cookie, /bx_session=/);
  assert.equal((await account(host())).state, 'anonymous');
});

test('sign-out asks first while changes have not reached the server, then wipes', async (t) => {
  const { server, host } = await setUp(t, { synced: true });
  // The server takes no change, so the new task stays unsent whatever the timing.
  server.fail({ path: '/v2/sync', status: 503, times: Infinity });
  await host().dispatch({ type: 'add_task', request_id: 't1', title: 'Milk' });
  await host().settle();
  const { pending } = (await host().call({ op: 'view', key: { type: 'sync' } })).reply.view;
  await host().dispatch({ type: 'sign_out', request_id: 'o1' });
  assert.deepEqual(await lastResult(host()), { request_id: 'o1', ok: false, error: 'unsaved', unsaved: pending });
  assert.equal((await account(host())).state, 'synced');
  assert.equal(server.requests({ path: '/api/auth/sign_out' }).length, 0);

  const access = host().secrets.access;
  await host().dispatch({ type: 'sign_out', request_id: 'o2', force: true });
  await host().settle();
  assert.equal(host().effectsOf('wipe_local').length, 1);
  assert.equal(host().secrets, null);
  assert.equal(await openTasks(host()), 0);
  assert.deepEqual(server.requests({ path: /^\/(api\/auth\/sign_out|v1\/replicas\/)/ }).map((r) => [r.method, r.status]),
    [['DELETE', 204], ['POST', 204]]);
  const res = await fetch(`${server.origin}/v1/account/state`, { headers: { Authorization: `Bearer ${access}` } });
  assert.equal(res.status, 401, 'the server session is over');
  assert.equal(server.replicas(EMAIL).length, 0);
});

test('sign-out before the data went into the account keeps it on the device', async (t) => {
  const { server, host } = await setUp(t);
  await host().dispatch({ type: 'add_task', request_id: 't1', title: 'Milk' });
  await signInByCode(host(), server);
  assert.equal((await account(host())).state, 'confirm');
  await host().dispatch({ type: 'sign_out', request_id: 'o' });
  await host().settle();
  assert.deepEqual(await lastResult(host()), { request_id: 'o', ok: true, error: null, unsaved: null });
  assert.equal((await account(host())).state, 'anonymous');
  assert.equal(host().secrets, null);
  assert.deepEqual(server.requests({ path: '/api/auth/sign_out' }).map((r) => r.status), [204]);
  assert.equal(host().effectsOf('wipe_local').length, 0);
  assert.equal(await openTasks(host()), 1);
});

test('deleting the account asks for a recent sign-in and keeps the data, detached', async (t) => {
  const { server, host } = await setUp(t, { synced: true });
  await host().dispatch({ type: 'add_task', request_id: 't1', title: 'Milk' });
  server.advanceClock(6 * MINUTE);
  await host().dispatch({ type: 'delete_account', request_id: 'd' });
  await host().settle();
  assert.deepEqual(await lastResult(host()), { request_id: 'd', ok: false, error: 'reauth_required', unsaved: null });

  // The step-up sign-in sends the deletion again under the same id.
  await signInByCode(host(), server, { stepUp: true });
  const deletes = server.requests({ method: 'DELETE', path: '/api/account' });
  assert.deepEqual(deletes.map((r) => r.status), [403, 204]);
  assert.deepEqual(await lastResult(host()), { request_id: 'd', ok: true, error: null, unsaved: null });
  const a = await account(host());
  assert.equal(a.state, 'anonymous');
  assert.equal(a.user_id, null);
  assert.equal(host().secrets, null);
  assert.equal(server.userId(EMAIL), null);
  assert.equal(await openTasks(host()), 1, 'the task stays on the device');
  assert.equal((await host().call({ op: 'view', key: { type: 'sync' } })).reply.view.pending, '0', 'nothing left to send');
});

test('the survey is handed over once after a sign-in that asks for it', async (t) => {
  const { server, host } = await setUp(t, { serverOpts: { surveyForNewAccounts: true } });
  await signInByCode(host(), server, { platform: 'linux' });
  const [handoff] = server.requests({ path: '/api/survey/handoff' });
  assert.deepEqual(handoff.body, { client: 'desktop', entry: 'normal' });
  const [open] = host().effectsOf('open_survey');
  assert.equal(open.path, `/survey/start?code=${server.accounts.handoffs[0].code}`);

  // The server no longer asks: a second sign-in opens nothing.
  await host().dispatch({ type: 'sign_out', request_id: 'o', force: true });
  await signInByCode(host(), server);
  await host().settle();
  assert.equal(host().effectsOf('open_survey').length, 1);
});

// Signs in by e-mail code with the account state's answer held at the
// server, and returns once the engine has asked for it.
async function signInHeldAtAccountState(server, host) {
  await host().dispatch({ type: 'add_task', request_id: 't1', title: 'Milk' });
  const held = server.fail({ method: 'GET', path: '/v1/account/state', hang: true });
  await host().dispatch({ type: 'request_email_code', request_id: 'code', email: EMAIL });
  await host().settle();
  await host().dispatch({ type: 'verify_email_code', request_id: 'verify', code: server.codeFor(EMAIL) });
  while (held.hits === 0) await new Promise((resolve) => setTimeout(resolve, 10));
}

test('a sign-in cancelled before the answer of its account state ends its session on the server and here', async (t) => {
  const { server, host } = await setUp(t);
  // The account state is held at the server until the user has cancelled.
  await signInHeldAtAccountState(server, host);
  const { access } = host().secrets;
  const asked = host().effectsOf('http').find((e) => e.path === '/v1/account/state');
  host().cancel(asked.id);
  await host().dispatch({ type: 'cancel_sign_in', request_id: 'x' });

  // The server's answer comes after the cancel.
  const res = await fetch(`${server.origin}/v1/account/state`, { headers: { Authorization: `Bearer ${access}` } });
  await host().call({ op: 'complete', id: asked.id, answer: { type: 'reply', status: res.status, body: await res.text(), retry_after: null } });
  await host().settle();
  assert.deepEqual(await lastResult(host()), { request_id: 'verify', ok: false, error: 'cancelled', unsaved: null });
  const a = await account(host());
  assert.deepEqual([a.state, a.user_id, a.email], ['anonymous', null, null]);
  assert.equal(host().secrets, null, 'the host drops the tokens');
  assert.deepEqual(server.requests({ path: '/api/auth/sign_out' }).map((r) => r.status), [204]);
  const after = await fetch(`${server.origin}/v1/account/state`, { headers: { Authorization: `Bearer ${access}` } });
  assert.equal(after.status, 401, 'the server session is over');
  assert.equal(await openTasks(host()), 1);
});

test('a sign-in whose account state had not come when the engine closed ends its session at the next start', async (t) => {
  const { server, host, open } = await setUp(t);
  await signInHeldAtAccountState(server, host);
  const { secrets } = host();
  await host().close();

  await open(NOW + MINUTE, { secrets });
  await host().settle();
  const a = await account(host());
  assert.deepEqual([a.state, a.user_id, a.email], ['anonymous', null, null]);
  assert.equal(host().secrets, null, 'the host drops the tokens');
  assert.deepEqual(server.requests({ path: '/api/auth/sign_out' }).map((r) => r.status), [204]);
  const after = await fetch(`${server.origin}/v1/account/state`, { headers: { Authorization: `Bearer ${secrets.access}` } });
  assert.equal(after.status, 401, 'the server session is over');
  assert.equal(await openTasks(host()), 1);
});

test('an error text of any size from the server is cut before the account reply keeps it', async (t) => {
  const { server, host } = await setUp(t);
  server.fail({ method: 'POST', path: '/api/auth/otp', status: 400, body: { error: `${'é'.repeat(40)}${'x'.repeat(1 << 20)}` } });
  await host().dispatch({ type: 'request_email_code', request_id: 'c1', email: EMAIL });
  await host().settle();
  assert.deepEqual(await lastResult(host()), { request_id: 'c1', ok: false, error: 'é'.repeat(40), unsaved: null });
});

test('a sign-in answered with a token the host could not send fails and keeps nothing', async (t) => {
  const { server, host } = await setUp(t);
  server.fail({ path: '/api/auth/otp/verify', rewrite: (b) => ({ ...b, access_token: `${b.access_token}\n` }) });
  await signInByCode(host(), server);
  assert.deepEqual(await lastResult(host()), { request_id: 'verify', ok: false, error: 'unavailable', unsaved: null });
  assert.equal(host().secrets, null);
  assert.equal(host().effectsOf('session_established').length, 0);
  assert.equal((await account(host())).state, 'anonymous');
});
