// The engine's conversation with the server, through the module: the test
// host performs every http effect against the test server and answers it
// with `complete`. The engine starts as a synced replica of a signed-in
// account (an older sync file read at the first open, the tokens reported
// with secrets_loaded).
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

async function signedIn(t, serverOpts = {}) {
  const server = await startTestServer({ pokeWaitMs: 100, ...serverOpts });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-net-'));
  const { session, replica, legacyDir } = await syncedReplica(server, EMAIL, dir);
  const open = (secrets) => startHost({ server, dbPath: path.join(dir, 'db.sqlite'), now: NOW, legacyDir, secrets });
  const host = await open({ refresh: session.refresh_token, access: session.access_token });
  const state = { host };
  t.after(async () => {
    await state.host.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { server, host, session, replica, state, open };
}

const pokes = (server) => server.requests({ path: '/v2/poke' });
const replyTo = (host, id) => host.calls.find((c) => c.request.op === 'complete' && c.request.id === id).reply;
const changed = (reply) => reply.reply.outcome.changed.map((k) => k.type);

test('news from the long poll wakes a round, after which the poll goes on; nothing new waits a second', async (t) => {
  const { server, host, replica } = await signedIn(t);
  server.fail({ path: '/v2/poke', status: 200, body: { news: true } });
  await host.dispatch({ type: 'foreground' });
  await host.settle({ longPolls: true });

  // Each session's rounds, then the poll.
  const at = host.exchanges.findIndex((e) => e.path.startsWith('/v2/poke'));
  const [news, round, next] = host.exchanges.slice(at, at + 3);
  assert.deepEqual([round.path, next.path.split('?')[0]], ['/v2/sync', '/v2/poke']);
  const cursor = server.requests({ path: '/v2/sync' }).at(-1).body.cursors;
  const [[stream, position]] = Object.entries(cursor);
  assert.deepEqual([news.path, news.status],
    [`/v2/poke?replica_id=${replica}&cursors=${encodeURIComponent(`${stream}:${position}`)}&wait=25&sharing_version=1`, 200]);
  assert.equal(host.effects.find((e) => e.id === news.id).wait_ms, 25000);
  const woke = replyTo(host, news.id);
  assert.deepEqual(woke.reply.outcome.effects.map((e) => [e.type, e.id]), [['http', round.id]], 'the news starts a round');
  const ended = replyTo(host, round.id);
  assert.ok(changed(ended).includes('sync'), 'the round ran');
  assert.deepEqual(ended.reply.outcome.effects.map((e) => [e.type, e.id]), [['http', next.id]]);
  assert.equal(next.status, 204);
  // Nothing new: no busy loop, the next poll waits for the host's wake.
  assert.equal(pokes(server).length, 2);
  assert.equal(host.wakeAt, NOW + 1000);

  for (let round = 1; round <= 3; round++) {
    await host.fireWake();
    await host.settle({ longPolls: true });
    assert.equal(pokes(server).length, 2 + round);
    assert.ok(host.wakeAt > host.clock.now, 'a wake never asks for a wake in the past');
  }
});

test('an expired token is refreshed once and the refused request sent again with the new one', async (t) => {
  const { server, host, session } = await signedIn(t);
  server.expireAccessTokens(EMAIL);
  await host.dispatch({ type: 'foreground' });
  await host.settle({ longPolls: true });

  assert.deepEqual(host.exchanges.slice(0, 3).map((e) => [e.id, e.path.split('?')[0], e.status]), [
    ['net-1', '/v2/sync', 401],
    ['net-2', '/api/auth/refresh', 200],
    ['net-3', '/v2/sync', 200],
  ]);
  assert.notEqual(host.secrets.access, session.access_token, 'the host keeps the new pair');
  const [refused, again] = server.requests({ path: '/v2/sync' });
  assert.equal(refused.headers.authorization, `Bearer ${session.access_token}`);
  assert.equal(again.headers.authorization, `Bearer ${host.secrets.access}`);
  assert.equal(pokes(server).at(-1).headers.authorization, `Bearer ${host.secrets.access}`);
  assert.equal(server.requests({ path: '/api/auth/refresh' }).length, 1);
});

test('a failed request is sent again after a growing back-off, or as long as the server asks', async (t) => {
  const { server, host } = await signedIn(t);
  server.fail({ path: '/v2/poke', status: 503, retryAfter: 3 });
  server.fail({ path: '/v2/poke', drop: true });
  await host.dispatch({ type: 'foreground' });
  await host.settle({ longPolls: true });
  assert.equal(host.wakeAt, NOW + 3000, 'the server asked for three seconds');

  await host.fireWake();
  await host.settle({ longPolls: true });
  assert.equal(host.exchanges.at(-1).type, 'failed');
  assert.equal(host.wakeAt, NOW + 3000 + 2000, 'the second failure in a row waits two seconds');

  await host.fireWake();
  await host.settle({ longPolls: true });
  assert.deepEqual(pokes(server).map((p) => p.status), [503, 'dropped', 204]);
});

test('an answer no request waits for is dropped; ids start again at net-1 at each open', async (t) => {
  const { server, host, state, open } = await signedIn(t);
  await host.dispatch({ type: 'foreground' });
  await host.settle({ longPolls: true });
  const stray = await host.call({ op: 'complete', id: 'net-99', answer: { type: 'reply', status: 200, body: '{"news":true}' } });
  assert.deepEqual(stray, { status: 'ok', reply: { type: 'outcome', outcome: { changed: [], effects: [], created: null } } });
  const twice = await host.call({ op: 'complete', id: 'net-1', answer: { type: 'failed' } });
  assert.deepEqual(twice.reply.outcome.effects, []);
  assert.equal(pokes(server).length, 1);

  await host.close();
  state.host = await open(host.secrets);
  await state.host.dispatch({ type: 'foreground' });
  assert.deepEqual(state.host.effectsOf('http').map((e) => e.id), ['net-1']);
});

test('the push registration goes to the server once for the replica', async (t) => {
  const { server, host, replica } = await signedIn(t);
  const registration = { provider: 'apns', environment: 'production', token: 'device-token', locale: 'en', alerts_allowed: true };
  await host.dispatch({ type: 'register_push_device', ...registration });
  await host.dispatch({ type: 'sync_now' });
  await host.settle();
  const puts = server.requests({ method: 'PUT', path: `/v1/push-devices/${replica}` });
  assert.equal(puts.length, 1);
  assert.deepEqual(puts[0].body, registration);
  assert.equal(puts[0].status, 204);
  assert.deepEqual(server.replicas(EMAIL)[0].push, registration);
});

test('a token the host could not send is never kept: a refresh that brings one, or the host reporting one, asks to sign in again', async (t) => {
  const bad = [['a byte-order mark', (token) => `\ufeff${token}`], ['20,000 bytes', (token) => token.padEnd(20000, 'x')]];
  for (const [name, spoil] of bad) {
    await t.test(`refreshed: ${name}`, async (t) => {
      const { server, host, session } = await signedIn(t);
      server.expireAccessTokens(EMAIL);
      server.fail({ path: '/api/auth/refresh', rewrite: (b) => ({ ...b, access_token: spoil(b.access_token) }) });
      await host.dispatch({ type: 'foreground' });
      await host.settle({ longPolls: true });
      assert.deepEqual(host.secrets, { refresh: session.refresh_token, access: session.access_token });
      assert.equal(host.effectsOf('save_secrets').length, 0);
      assert.equal((await host.call({ op: 'account' })).reply.account.state, 'reauth_required');
      assert.deepEqual(server.requests({ path: '/v2/sync' }).map((e) => e.status), [401], 'nothing goes out with it');
    });
  }
  await t.test('reported by the host', async (t) => {
    const { server, state, open, session } = await signedIn(t);
    await state.host.close();
    server.clearLog();
    state.host = await open({ refresh: session.refresh_token, access: spoilToken(session.access_token) });
    await state.host.dispatch({ type: 'sync_now' });
    await state.host.settle();
    assert.equal(state.host.secrets, null, 'the host drops it');
    assert.equal((await state.host.call({ op: 'account' })).reply.account.state, 'reauth_required');
    assert.deepEqual(server.log.map((e) => e.path), []);
  });
});

const spoilToken = (token) => `${token}\u00e9`;
