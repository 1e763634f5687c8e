// The small host of the end-to-end tests: it performs the engine's http
// effects against the test server with the right authentication and hands
// each answer back with `complete`. A scripted stand-in for the engine emits
// the effects here; the last test drives the real module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { startHost, spawnHost, retryAfter } from './server/host.mjs';

// Answers every call with an outcome whose effects `script` returns for the
// request; records the requests.
class ScriptedEngine {
  constructor(script, openEffects = []) {
    this.script = script;
    this.openEffects = openEffects;
    this.requests = [];
  }

  async open(cfg) {
    this.cfg = JSON.parse(cfg);
    return JSON.stringify({ sqlite_version: '3', outcome: { changed: [], effects: this.openEffects, created: null } });
  }

  async call(text) {
    const request = JSON.parse(text);
    this.requests.push(request);
    const effects = (await this.script(request)) ?? [];
    return JSON.stringify({ status: 'ok', reply: { type: 'outcome', outcome: { changed: [], effects, created: null } } });
  }

  async close() {
    return 'true';
  }

  answers() {
    return Object.fromEntries(this.requests.filter((r) => r.op === 'complete').map((r) => [r.id, r.answer]));
  }
}

const http = (id, method, p, { body, auth = { type: 'none' }, timeout_ms: timeout = null, ...rest } = {}) =>
  ({ type: 'http', id, method, path: p, body: body === undefined ? null : JSON.stringify(body), auth, timeout_ms: timeout, ...rest });
const command = (type) => (r) => r.op === 'dispatch' && r.command.type === type;

async function setup(t, script, { openEffects, server: opts } = {}) {
  const server = await startTestServer(opts);
  const engine = new ScriptedEngine(script, openEffects);
  const host = await startHost({ server, engine, dbPath: 'unused', now: 1000 });
  t.after(async () => {
    await host.close();
    await server.close();
  });
  return { server, engine, host };
}

test('each http effect goes out with its method, body, headers and auth, and comes back with complete', async (t) => {
  let token;
  const { server, engine, host } = await setup(t, (r) => (command('go')(r) ? [
    http('net-1', 'GET', '/v1/account/state', { auth: { type: 'bearer', token } }),
    http('net-2', 'POST', '/v1/replicas', { auth: { type: 'bearer', token }, body: { platform: 'linux', sharing_version: 1 }, headers: [['X-Access-Epoch', '7']] }),
    http('net-3', 'POST', '/api/auth/otp', { body: { email: 'bad' } }),
    http('net-4', 'GET', '/v1/account/state'),
  ] : []));
  token = server.signIn('a@example.test').access_token;
  await host.dispatch({ type: 'go' });
  await host.settle();

  const answers = engine.answers();
  assert.deepEqual(Object.keys(answers).sort(), ['net-1', 'net-2', 'net-3', 'net-4']);
  assert.deepEqual(answers['net-1'], { type: 'reply', status: 200, body: '{"state":"empty","counts":{"lists":0,"tasks":0}}', retry_after: null });
  assert.equal(answers['net-2'].status, 200);
  assert.match(JSON.parse(answers['net-2'].body).replica_id, /^[0-9a-f-]{36}$/);
  assert.deepEqual([answers['net-3'].status, answers['net-4'].status], [422, 401]);

  const [replicas] = server.requests({ path: '/v1/replicas' });
  assert.equal(replicas.headers.authorization, `Bearer ${token}`);
  assert.equal(replicas.headers['content-type'], 'application/json');
  assert.equal(replicas.headers['x-access-epoch'], '7');
  assert.deepEqual(replicas.body, { platform: 'linux', sharing_version: 1 });
  assert.equal(server.requests({ path: '/api/auth/otp' })[0].headers.authorization, undefined);
  assert.deepEqual(host.exchanges.map((e) => [e.id, e.auth, e.status]).sort(),
    [['net-1', 'bearer', 200], ['net-2', 'bearer', 200], ['net-3', 'none', 422], ['net-4', 'none', 401]]);
});

test('the web session: the host keeps its cookie and sends the CSRF token the effect carries', async (t) => {
  let csrf;
  const { server, engine, host } = await setup(t, (r) => {
    if (command('go')(r)) return [http('net-1', 'POST', '/api/auth/web_session', { body: { refresh_token: server.signIn('a@example.test').refresh_token } })];
    if (r.op === 'complete' && r.id === 'net-1') {
      csrf = JSON.parse(r.answer.body).csrf_token;
      return [
        http('net-2', 'POST', '/v1/replicas', { auth: { type: 'cookie', csrf }, body: {} }),
        http('net-3', 'POST', '/v1/replicas', { auth: { type: 'cookie', csrf: null }, body: {} }),
        http('net-4', 'GET', '/v1/account/state', { auth: { type: 'cookie', csrf: null } }),
      ];
    }
    return [];
  });
  await host.dispatch({ type: 'go' });
  await host.settle();
  const answers = engine.answers();
  assert.deepEqual(['net-2', 'net-3', 'net-4'].map((id) => answers[id].status), [200, 403, 200]);
  assert.equal(JSON.parse(answers['net-3'].body).error, 'csrf_failed');
  const [withCsrf, without] = server.requests({ path: '/v1/replicas' });
  assert.match(withCsrf.headers.cookie, /^bx_session=/);
  assert.equal(withCsrf.headers['x-csrf-token'], csrf);
  assert.equal(without.headers['x-csrf-token'], undefined);
  assert.equal(server.requests({ path: '/api/auth/web_session' })[0].headers.cookie, undefined);
});

test('retry_after comes from the Retry-After header, else from the body', () => {
  const inSeconds = new Date(Date.now() + 30000).toUTCString();
  const cases = [
    ['7', '', 7], [' 12 ', '', 12], ['soon', '{"retry_after":3}', null], ['99999999999999999999999', '', Number.MAX_SAFE_INTEGER],
    [null, '{"retry_after":9}', 9], [null, '{"retry_after":-1}', null], [null, '{"retry_after":1.5}', null], [null, 'x', null],
    [new Date(Date.now() - 5000).toUTCString(), '', 0],
  ];
  for (const [header, body, want] of cases) assert.equal(retryAfter(header, body), want, `${header} ${body}`);
  assert.ok([29, 30].includes(retryAfter(inSeconds, '')));
});

test('a request that brings no answer is answered "failed": dropped, cut off, timed out or without a path', async (t) => {
  const { server, engine, host } = await setup(t, (r) => (command('go')(r) ? [
    http('net-1', 'GET', '/v1/account/state'), http('net-2', 'POST', '/v2/sync', { body: {} }),
    http('net-3', 'POST', '/v2/snapshots', { timeout_ms: 100, body: {} }), http('net-4', 'GET', 'v1/account/state'),
    http('net-5', 'POST', '/api/auth/otp', { body: { email: 'a@example.test' } }),
  ] : []));
  server.fail({ path: '/v1/account/state', drop: true });
  server.fail({ path: '/v2/sync', status: 503, retryAfter: 30, body: { error: 'down' }, cut: true });
  server.fail({ path: '/v2/snapshots', hang: true });
  server.fail({ path: '/api/auth/otp', status: 429, retryAfter: 30 });
  const at = Date.now();
  await host.dispatch({ type: 'go' });
  await host.settle();
  assert.ok(Date.now() - at < 2000, 'the time-out ended the hanging request');
  const answers = engine.answers();
  for (const id of ['net-1', 'net-2', 'net-3', 'net-4']) assert.deepEqual(answers[id], { type: 'failed' }, id);
  assert.deepEqual(answers['net-5'], { type: 'reply', status: 429, body: '{"error":"injected"}', retry_after: 30 });
});

test('a path that does not begin with "/" is never requested, so that it cannot lead to another server', async (t) => {
  const server = await startTestServer();
  const engine = new ScriptedEngine((r) => (command('go')(r) ? [http('net-1', 'GET', `:${server.port}/v1/account/state`)] : []));
  const host = await startHost({ origin: 'http://127.0.0.1', engine, dbPath: 'unused', now: 1000 });
  t.after(async () => {
    await host.close();
    await server.close();
  });
  await host.dispatch({ type: 'go' });
  await host.settle();
  assert.deepEqual(engine.answers(), { 'net-1': { type: 'failed' } });
  assert.deepEqual(server.log, [], 'joined to the origin, the path would have named this server\'s port');
});

test('cancel_http withdraws a request; settle leaves long polls running unless asked', async (t) => {
  const { server, engine, host } = await setup(t, (r) => {
    if (command('go')(r)) {
      return [http('net-1', 'GET', '/v2/poke', { wait_ms: 25000, timeout_ms: 40000 }), http('net-2', 'GET', '/slow')];
    }
    if (command('stop')(r)) return [{ type: 'cancel_http', id: 'net-2' }];
    if (r.op === 'complete' && r.id === 'net-1') return [http('net-3', 'GET', '/v1/account/state')];
    return [];
  });
  server.fail({ path: '/v2/poke', delayMs: 600, status: 204, body: null });
  server.fail({ path: '/slow', hang: true });
  await host.dispatch({ type: 'go' });
  await host.dispatch({ type: 'stop' });
  await host.settle();
  assert.deepEqual(engine.answers(), {}, 'the poll is still out and the cancelled request gets no answer');
  await host.settle({ longPolls: true });
  assert.deepEqual(Object.keys(engine.answers()), ['net-1', 'net-3'], 'the poll and what its answer asked for');
  assert.equal(engine.answers()['net-1'].status, 204);
  assert.deepEqual(host.exchanges.find((e) => e.id === 'net-2'), { id: 'net-2', method: 'GET', path: '/slow', auth: 'none', type: 'failed', cancelled: true });
});

test('secrets are kept, other effects recorded, the planned wake delivered at its time', async (t) => {
  const { engine, host } = await setup(t, (r) => {
    if (command('login')(r)) return [{ type: 'save_secrets', refresh: 'r1', access: 'a1' }, { type: 'update_badge', count: 2 }];
    if (command('logout')(r)) return [{ type: 'clear_secrets' }, { type: 'wake_at', at: 90000 }];
    return [];
  }, { openEffects: [{ type: 'wake_at', at: 60000 }, { type: 'open_survey', path: '/survey?entry=normal' }] });
  assert.equal(host.wakeAt, 60000);
  await host.dispatch({ type: 'login' });
  assert.deepEqual(host.secrets, { refresh: 'r1', access: 'a1' });
  await host.dispatch({ type: 'logout' });
  assert.equal(host.secrets, null);
  assert.deepEqual(host.effectsOf('update_badge'), [{ type: 'update_badge', count: 2 }]);
  assert.deepEqual(host.effects.map((e) => e.type), ['wake_at', 'open_survey', 'save_secrets', 'update_badge', 'clear_secrets', 'wake_at']);

  engine.requests = [];
  await host.fireWake();
  assert.deepEqual(engine.requests, [
    { op: 'dispatch', command: { type: 'clock', now: 90000, tz: 'UTC', locale: 'en-US', utc_offset_min: 0 }, now: 90000 },
    { op: 'dispatch', command: { type: 'wake' }, now: 90000 },
  ]);
  await assert.rejects(host.fireWake(), /no wake is planned/);
});

test('browse follows the provider\'s page back to the sign-in callback', async (t) => {
  const challenge = 'A'.repeat(43);
  const start = `/auth/apple/start?state=s1&code_challenge=${challenge}&redirect_uri=${encodeURIComponent('brenvox://auth/callback')}`;
  const { host } = await setup(t, (r) => (command('go')(r) ? [{ type: 'open_browser', path: start }] : []));
  await host.dispatch({ type: 'go' });
  const back = new URL(await host.browse());
  assert.equal(`${back.protocol}//${back.host}${back.pathname}`, 'brenvox://auth/callback');
  assert.equal(back.searchParams.get('state'), 's1');
  assert.ok(back.searchParams.get('code'));
  await assert.rejects(host.browse('/auth/apple/start?state=s1'), /answered 400/);
});

test('with the engine module: open, dated calls, queries, and nothing left to settle', async (t) => {
  const server = await startTestServer();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-host-'));
  const now = Date.UTC(2026, 5, 10, 8, 0);
  const host = await startHost({ server, dbPath: path.join(dir, 'db.sqlite'), now, tz: 'Europe/Paris', utcOffsetMin: 120 });
  t.after(async () => {
    await host.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  assert.match(host.openReply.sqlite_version, /^3\./);
  assert.equal((await host.setClock(now + 1000)).status, 'ok');
  const added = await host.dispatch({ type: 'add_task', request_id: 'h-1', title: 'Water the plants', today: true });
  assert.equal(added.status, 'ok', JSON.stringify(added));
  await host.settle();
  const today = await host.query({ type: 'today' });
  assert.equal(today.status, 'ok');
  assert.ok(JSON.stringify(today.reply.model).includes('Water the plants'));
  assert.deepEqual(host.calls.map((c) => c.request.command?.type ?? c.request.op), ['clock', 'add_task', 'query']);
  assert.equal(host.calls[1].request.now, now + 1000, 'dated requests carry the host\'s clock');
  assert.deepEqual(server.log, []);
});

test('spawnHost runs each engine in a process of its own, so that several run at once', async (t) => {
  const server = await startTestServer();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-hosts-'));
  const now = Date.UTC(2026, 5, 10, 8, 0);
  const hosts = await Promise.all(['a', 'b'].map((name) => spawnHost({ server, dbPath: path.join(dir, name, 'db.sqlite'), now })));
  t.after(async () => {
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  for (const [i, h] of hosts.entries()) {
    assert.equal((await h.dispatch({ type: 'add_task', request_id: `r-${i}`, title: `Task ${i}` })).status, 'ok');
  }
  const titles = await Promise.all(hosts.map(async (h) => JSON.stringify((await h.query({ type: 'inbox' })).reply.model)));
  assert.ok(titles[0].includes('Task 0') && !titles[0].includes('Task 1'));
  assert.ok(titles[1].includes('Task 1') && !titles[1].includes('Task 0'));
  assert.deepEqual(hosts[0].calls.map((c) => c.request.op), ['dispatch', 'query'], 'the records are mirrored');
  assert.equal(hosts[0].wakeAt, Date.UTC(2026, 5, 11), 'the wake the open reply planned is mirrored');
  assert.deepEqual(await Promise.all(hosts.map((h) => h.close())), ['true', 'true']);
  fs.writeFileSync(path.join(dir, 'file'), '');
  await assert.rejects(spawnHost({ server, dbPath: path.join(dir, 'file', 'db.sqlite'), now }), /^Error: create /);
});
