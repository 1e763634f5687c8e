// Answers the engine cannot take as they come, through the module against
// the test server: a 2xx page that is not the server's (a captive portal's),
// and values far beyond any real one (10 MB texts, 50,000 streams). Each
// fails where its request's errors show, or is cut, and nothing kept or
// shown grows with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { run, startHost } from './server/host.mjs';
import { syncedReplica } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'a@example.test';
const PORTAL = '<html><body>Sign in to the hotel network</body></html>';
const HUGE = 'x'.repeat(10 << 20);
// No reply that carries a bounded value comes near this.
const SMALL = 64 << 10;

// An engine over a fresh database: a synced replica of the account unless
// `synced` is false.
async function setUp(t, { synced = true } = {}) {
  const server = await startTestServer({ pokeWaitMs: 100 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-answers-'));
  const dbPath = path.join(dir, 'db.sqlite');
  const replica = synced ? await syncedReplica(server, EMAIL, dir) : {};
  const host = await startHost({ server, dbPath, now: NOW, legacyDir: replica.legacyDir, secrets: replica.secrets });
  t.after(async () => {
    await host.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { server, host, dbPath };
}

// A view's model and the size of the reply that carries it.
async function view(host, key) {
  const reply = key.type === 'sync' ? await host.call({ op: 'view', key }) : await host.query(key);
  assert.equal(reply.status, 'ok', JSON.stringify(reply).slice(0, 200));
  return { model: key.type === 'sync' ? reply.reply.view : reply.reply.model, size: JSON.stringify(reply).length };
}
const sharingOf = async (host, listId) => (await host.query({ type: 'list_sharing', list_id: listId })).reply.model;
const account = async (host) => (await host.call({ op: 'account' })).reply.account;
async function syncNow(host) {
  await host.dispatch({ type: 'sync_now' });
  await host.settle();
}

test('sharing answers that do not read, or carry an id beyond its bound, fail and keep what was shown', async (t) => {
  const { server, host } = await setUp(t);
  server.applyOps(EMAIL, [{ op_id: 'o1', kind: 'create', entity: 'list', entity_id: 'L', fields: { title: 'Trip', kind: 'user' } }]);
  await syncNow(host);
  await run(host, { type: 'create_share_link', request_id: 'c1', list_id: 'L' });
  const shared = await sharingOf(host, 'L');
  assert.equal(shared.error, undefined);
  assert.equal(shared.info.members.length, 1);
  const token = shared.info.link.url.split('/').pop();

  const withMembers = (f) => (b) => ({ ...b, members: b.members.map(f) });
  for (const [what, fault] of [
    ['a portal page', { status: 200, body: PORTAL }],
    ['a cut body', { cut: true }],
    ['a user id', { rewrite: withMembers((m) => ({ ...m, user_id: HUGE })) }],
    ['a member epoch', { rewrite: withMembers((m) => ({ ...m, access_epoch: HUGE })) }],
    ['the list epoch', { rewrite: (b) => ({ ...b, access_epoch: HUGE }) }],
    ['a link address', { rewrite: (b) => ({ ...b, link: { ...b.link, url: HUGE } }) }],
  ]) {
    server.fail({ method: 'GET', path: '/v1/lists/L/sharing', ...fault });
    await run(host, { type: 'load_list_sharing', list_id: 'L' });
    const after = await sharingOf(host, 'L');
    if (what !== 'a cut body') assert.equal(after.error, 'unavailable', what);
    else assert.equal(after.error, 'network', what);
    assert.deepEqual(after.info, shared.info, what);
  }

  // A display name is cut; the list and its sharing stay small.
  server.fail({ method: 'GET', path: '/v1/lists/L/sharing', rewrite: withMembers((m) => ({ ...m, display_name: 'é'.repeat(5 << 20) })) });
  await run(host, { type: 'load_list_sharing', list_id: 'L' });
  const named = await view(host, { type: 'list_sharing', list_id: 'L' });
  assert.equal(named.model.error, undefined);
  assert.equal(named.model.info.members[0].display_name, 'é'.repeat(256));
  assert.ok(named.size < SMALL, `${named.size}`);
  assert.ok((await view(host, { type: 'list', id: 'L' })).size < SMALL);

  // Stopping is no success when the answer is a portal's page.
  server.fail({ method: 'DELETE', path: '/v1/lists/L/sharing', status: 200, body: PORTAL });
  await run(host, { type: 'stop_sharing', list_id: 'L' });
  const kept = await sharingOf(host, 'L');
  assert.equal(kept.error, 'unavailable');
  assert.equal(kept.info.members.length, 1);
  assert.equal(server.sharing.links.size > 0, true, 'the server still shares the list');

  // A preview: the earlier one stays with the error; texts are cut.
  await run(host, { type: 'preview_share_link', token });
  assert.equal((await view(host, { type: 'join_preview' })).model.preview.title, 'Trip');
  server.fail({ path: '/v1/share-links/preview', status: 200, body: PORTAL });
  await run(host, { type: 'preview_share_link', token });
  let preview = (await view(host, { type: 'join_preview' })).model;
  assert.equal(preview.error, 'unavailable');
  assert.equal(preview.preview.title, 'Trip');
  server.fail({ path: '/v1/share-links/preview', rewrite: (b) => ({ ...b, title: HUGE, owner_name: HUGE }) });
  await run(host, { type: 'preview_share_link', token });
  const cut = await view(host, { type: 'join_preview' });
  preview = cut.model;
  assert.equal(preview.error, undefined);
  assert.deepEqual([preview.preview.title.length, preview.preview.owner_name.length], [1000, 256]);
  assert.ok(cut.size < SMALL);
  server.fail({ path: '/v1/share-links/preview', rewrite: (b) => ({ ...b, list_id: HUGE }) });
  await run(host, { type: 'preview_share_link', token });
  assert.equal((await view(host, { type: 'join_preview' })).model.error, 'unavailable');
});

test('an assistants list answered by a portal page fails, and may be tried again', async (t) => {
  const { server, host } = await setUp(t);
  server.addAgent(EMAIL, { name: 'Helper', scopes: ['tasks:create'] });
  server.fail({ path: '/api/agents', status: 200, body: PORTAL });
  await run(host, { type: 'load_agents' });
  assert.deepEqual((await view(host, { type: 'agents' })).model.state, { type: 'failed', retryable: true });
  await run(host, { type: 'load_agents' });
  assert.deepEqual((await view(host, { type: 'agents' })).model.state.agents.map((a) => a.name), ['Helper']);
});

test('a sync answer\'s error texts are cut, and cursor keys beyond their bounds are refused alone', async (t) => {
  const { server, host, dbPath } = await setUp(t);

  // The pull's error is kept for the sync view and the account, cut.
  server.fail({ path: '/v2/sync', rewrite: (b) => ({ ...b, pull_error: { http: 503, error: HUGE } }) });
  await syncNow(host);
  const failed = await view(host, { type: 'sync' });
  assert.equal(failed.model.error, 'x'.repeat(40));
  assert.ok(failed.size < SMALL);
  assert.equal((await account(host)).error, 'x'.repeat(40));
  await syncNow(host);
  assert.equal((await view(host, { type: 'sync' })).model.error, null);

  // A refused change keeps the server's reason cut.
  server.fail({
    path: '/v2/sync',
    rewrite: (b, e) => ({
      ...b,
      results: e.body.ops.map((op) => ({ op_id: op.op_id, status: 'rejected', error: HUGE })),
    }),
  });
  await run(host, { type: 'add_task', request_id: 'a1', title: 'Milk' });
  await host.settle();
  assert.deepEqual(sql(dbPath, "SELECT length(error) AS n FROM oplog WHERE state = 'dead'"), [{ n: 40 }]);

  // 50,000 cursor keys and a manifest of as many streams: a key beyond the
  // bound of an id is refused, and so is every stream past the most one
  // account may reach; the others are kept, and the engine goes on.
  const keys = Array.from({ length: 50000 }, (_, i) => `s-${i}`);
  server.fail({
    path: '/v2/sync',
    rewrite: (b) => ({
      ...b,
      cursors: { ...b.cursors, ...Object.fromEntries(keys.map((k) => [k, 1])), [HUGE]: 1 },
      manifest: [...b.manifest, ...keys.map((k) => ({ list_id: k, role: 'viewer', access_epoch: '1', shared: true }))],
    }),
  });
  await syncNow(host);
  const [{ n }] = sql(dbPath, 'SELECT count(*) AS n FROM sync_streams');
  assert.equal(n, 5000);
  assert.ok(sql(dbPath, 'SELECT max(length(stream_id)) AS n FROM sync_streams')[0].n <= 256);
  await syncNow(host);
  const body = server.requests({ path: '/v2/sync' }).at(-1).body;
  assert.equal(Object.keys(body.cursors).length <= 5000, true);
});

test('a sign-in carrying a user id, an address or a refresh token beyond its bound', async (t) => {
  const { server, host } = await setUp(t, { synced: false });
  const signIn = async (rewrite) => {
    server.fail({ path: '/api/auth/otp/verify', rewrite });
    await host.dispatch({ type: 'request_email_code', request_id: 'code', email: EMAIL });
    await host.settle();
    await host.dispatch({ type: 'verify_email_code', request_id: 'verify', code: server.codeFor(EMAIL), platform: 'linux' });
    await host.settle();
    return (await account(host)).reply;
  };
  assert.deepEqual(await signIn((b) => ({ ...b, user: { ...b.user, id: HUGE } })),
    { request_id: 'verify', ok: false, error: 'unavailable', unsaved: null });
  assert.deepEqual(await signIn((b) => ({ ...b, refresh_token: HUGE })),
    { request_id: 'verify', ok: false, error: 'unavailable', unsaved: null });
  assert.equal(host.secrets, null);

  assert.equal((await signIn((b) => ({ ...b, user: { ...b.user, email: HUGE } }))).ok, true);
  const signedIn = await account(host);
  assert.equal(signedIn.email, 'x'.repeat(320));
  assert.ok(JSON.stringify(signedIn).length < SMALL);

  // A refresh answered with a refresh token beyond its bound is refused as
  // the server's refusal is: nothing of it is kept, and the user signs in
  // again.
  const kept = host.secrets.refresh;
  server.expireAccessTokens(EMAIL);
  server.fail({ path: '/api/auth/refresh', rewrite: (b) => ({ ...b, refresh_token: HUGE }) });
  await syncNow(host);
  assert.equal(host.secrets.refresh, kept);
  assert.ok(host.effectsOf('save_secrets').every((e) => e.refresh.length < 8192));
  assert.equal((await account(host)).state, 'reauth_required');
});
