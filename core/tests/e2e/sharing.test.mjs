// Shared lists and assistants through the module: each engine runs under a
// test host of its own process against the test server, signed in as a
// synced replica of its account (an older sync file read at the first open,
// the tokens reported with secrets_loaded).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { spawnHost } from './server/host.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);

async function engineOf(t, server, email) {
  const session = server.signIn(email);
  const res = await fetch(`${server.origin}/v1/replicas`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${session.access_token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ platform: 'linux', sharing_version: 1 }),
  });
  const { replica_id: replica } = await res.json();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-share-'));
  fs.mkdirSync(path.join(dir, 'legacy'));
  fs.writeFileSync(path.join(dir, 'legacy', 'sync.json'),
    JSON.stringify({ account_state: 'synced', user: session.user, replica_id: replica }));
  const host = await spawnHost({
    server, dbPath: path.join(dir, 'db.sqlite'), now: NOW, legacyDir: path.join(dir, 'legacy'),
    secrets: { refresh: session.refresh_token, access: session.access_token },
  });
  t.after(async () => {
    await host.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { host, userId: session.user.id };
}

async function run(host, command) {
  const reply = await host.dispatch(command);
  assert.equal(reply.status, 'ok', JSON.stringify(reply));
  await host.settle();
}

async function model(host, query) {
  const reply = await host.query(query);
  assert.equal(reply.status, 'ok', JSON.stringify(reply));
  return reply.reply.model;
}

const sharingOf = (host, listId) => model(host, { type: 'list_sharing', list_id: listId });
const roles = (info) => info.members.map((m) => [m.display_name, m.role]);
const sent = (server, method, pathname) => server.requests({ method, path: pathname }).map((e) => [e.status, e.body, e.headers['x-access-epoch']]);

test('an owner shares a list, a second account previews and joins it, becomes a viewer and is removed', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 100 });
  t.after(() => server.close());
  const owner = await engineOf(t, server, 'owner@example.test');
  const member = await engineOf(t, server, 'member@example.test');
  server.applyOps('owner@example.test', [
    { op_id: 'o1', kind: 'create', entity: 'list', entity_id: 'L', fields: { title: 'Trip', kind: 'user' } },
  ]);

  // The link comes with the load that follows its creation.
  await run(owner.host, { type: 'create_share_link', request_id: 'c1', list_id: 'L' });
  let view = await sharingOf(owner.host, 'L');
  assert.equal(view.loading, false);
  assert.equal(view.busy, undefined);
  assert.equal(view.info.shared, true);
  assert.equal(view.info.role, 'owner');
  assert.deepEqual(roles(view.info), [['owner', 'owner']]);
  const token = view.info.link.url.split('/').pop();

  // A preview trims the token; a join sends it as given.
  await run(member.host, { type: 'preview_share_link', token: ` ${token} ` });
  const preview = await model(member.host, { type: 'join_preview' });
  assert.equal(preview.signed_in, true);
  assert.deepEqual(preview.preview, { list_id: 'L', title: 'Trip', owner_name: 'owner', member_count: 1, already_member: false });
  assert.deepEqual(sent(server, 'POST', '/v1/share-links/preview').map((r) => r[1]), [{ token }]);
  await run(member.host, { type: 'join_share_link', token });
  assert.equal((await model(member.host, { type: 'join_preview' })).error, undefined);

  await run(owner.host, { type: 'load_list_sharing', list_id: 'L' });
  view = await sharingOf(owner.host, 'L');
  assert.deepEqual(roles(view.info), [['owner', 'owner'], ['member', 'editor']]);

  // A role change carries the member's epoch in its body, not in a header.
  await run(owner.host, { type: 'change_member_role', list_id: 'L', user_id: member.userId, role: 'viewer' });
  assert.deepEqual(sent(server, 'PATCH', `/v1/lists/L/members/${member.userId}`), [[200, { role: 'viewer', access_epoch: '1' }, undefined]]);
  assert.deepEqual(roles((await sharingOf(owner.host, 'L')).info), [['owner', 'owner'], ['member', 'viewer']]);

  // A stale epoch: the list is loaded again and the removal sent once more.
  server.sharing.memberInfo.get('L').get(member.userId).epoch = '7';
  await run(owner.host, { type: 'remove_member', list_id: 'L', user_id: member.userId });
  assert.deepEqual(sent(server, 'DELETE', `/v1/lists/L/members/${member.userId}`),
    [[409, null, '2'], [204, null, '7']]);
  view = await sharingOf(owner.host, 'L');
  assert.equal(view.error, undefined);
  assert.deepEqual(roles(view.info), [['owner', 'owner']]);
  assert.equal(server.streams.streams.get('L').members.size, 0);

  // Nobody to remove: no epoch even after a reload.
  await run(owner.host, { type: 'remove_member', list_id: 'L', user_id: member.userId });
  assert.equal((await sharingOf(owner.host, 'L')).error, 'membership_changed');
  await run(owner.host, { type: 'dismiss_share_error', list_id: 'L' });
  assert.equal((await sharingOf(owner.host, 'L')).error, undefined);
});

test('a member leaves with its own epoch; refusals reach the views as sharing error codes', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 100 });
  t.after(() => server.close());
  const owner = await engineOf(t, server, 'owner@example.test');
  const member = await engineOf(t, server, 'member@example.test');
  server.applyOps('owner@example.test', [
    { op_id: 'o1', kind: 'create', entity: 'list', entity_id: 'L', fields: { title: 'Trip', kind: 'user' } },
  ]);
  await run(owner.host, { type: 'create_share_link', request_id: 'c1', list_id: 'L' });
  const token = (await sharingOf(owner.host, 'L')).info.link.url.split('/').pop();

  await run(member.host, { type: 'preview_share_link', token: 'nothing' });
  assert.equal((await model(member.host, { type: 'join_preview' })).error, 'invite_unavailable');
  await run(member.host, { type: 'join_share_link', token });

  // Only the owner changes members; the owner cannot leave.
  await run(member.host, { type: 'load_list_sharing', list_id: 'L' });
  assert.equal((await sharingOf(member.host, 'L')).info.role, 'editor');
  await run(member.host, { type: 'change_member_role', list_id: 'L', user_id: owner.userId, role: 'viewer' });
  assert.equal((await sharingOf(member.host, 'L')).error, 'owner_required');
  await run(owner.host, { type: 'leave_shared_list', list_id: 'L' });
  assert.equal((await sharingOf(owner.host, 'L')).error, 'owner_cannot_leave');

  await run(member.host, { type: 'leave_shared_list', list_id: 'L' });
  assert.deepEqual(sent(server, 'DELETE', '/v1/lists/L/members/me').at(-1), [204, null, '1']);
  const left = await sharingOf(member.host, 'L');
  assert.equal(left.completed_action, 'left');
  assert.equal(left.info, undefined);

  // Stopping sharing ends the link: a second join finds none.
  await run(owner.host, { type: 'stop_sharing', list_id: 'L' });
  assert.equal((await sharingOf(owner.host, 'L')).completed_action, 'stopped');
  await run(member.host, { type: 'join_share_link', token });
  const joined = await model(member.host, { type: 'join_preview' });
  assert.deepEqual([joined.joining, joined.error], [false, 'invite_unavailable']);
});

test('assistants: listed, one disconnected with the tasks it added, then all of them', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 100 });
  t.after(() => server.close());
  const { host } = await engineOf(t, server, 'a@example.test');
  const helper = server.addAgent('a@example.test', { name: 'Helper', scopes: ['tasks:create'], tasks_added_30d: 3 });
  server.addAgent('a@example.test', { name: 'Reader', scopes: ['tasks:read'] });

  let view = await model(host, { type: 'agents' });
  assert.deepEqual([view.state.type, view.needs_load], ['loading', true]);
  await run(host, { type: 'load_agents' });
  view = await model(host, { type: 'agents' });
  assert.deepEqual(view.state.agents.map((a) => [a.name, a.access]), [['Helper', 'add'], ['Reader', 'read']]);
  assert.equal(view.mcp_url.endsWith('/mcp'), true);

  await run(host, { type: 'disconnect_agent', request_id: 'd1', id: helper.id, remove_added: true });
  assert.deepEqual(server.requests({ method: 'DELETE', path: /^\/api\/agents\// }).map((e) => e.path),
    [`/api/agents/${helper.id}?remove_added=1`]);
  view = await model(host, { type: 'agents' });
  assert.deepEqual(view.reply, { request_id: 'd1', ok: true, revoked: 1, deleted: 3 });
  assert.deepEqual(view.state.agents.map((a) => a.name), ['Reader']);

  await run(host, { type: 'disconnect_all_agents', request_id: 'd2' });
  assert.deepEqual(server.requests({ method: 'DELETE', path: '/api/agents' }).map((e) => e.path), ['/api/agents']);
  view = await model(host, { type: 'agents' });
  assert.deepEqual(view.reply, { request_id: 'd2', ok: true, revoked: 1, deleted: 0 });
  assert.deepEqual(view.state.agents, []);

  await run(host, { type: 'disconnect_agent', request_id: 'd3', id: 'gone' });
  assert.deepEqual((await model(host, { type: 'agents' })).reply, { request_id: 'd3', ok: false, error: 'not_found', revoked: 0, deleted: 0 });
});
