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
import { run, spawnHost, until } from './server/host.mjs';
import { spawnReplicas, syncedReplica } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);

async function engineOf(t, server, email) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-share-'));
  const { session, replica, legacyDir, secrets } = await syncedReplica(server, email, dir);
  const db = path.join(dir, 'db.sqlite');
  const host = await spawnHost({ server, dbPath: db, now: NOW, legacyDir, secrets });
  t.after(async () => {
    await host.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { host, db, replica, userId: session.user.id };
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

const syncNow = (host) => run(host, { type: 'sync_now' });
const tasksIn = (db, listId) => sql(db, `SELECT title, note FROM tasks WHERE list_id = '${listId}' AND deleted_at IS NULL ORDER BY title`);
const inboxTitles = (db) => sql(db, "SELECT t.title FROM tasks t JOIN lists l ON l.id = t.list_id WHERE l.kind = 'inbox' ORDER BY t.title").map((r) => r.title);
const starred = async (host, ids) => Promise.all(ids.map(async (id) => (await model(host, { type: 'task', id })).task.starred));
const deadOf = async (host) => (await model(host, { type: 'sync' })).dead;
const serverTasks = (server, email) => server.rows(email).filter((r) => r.entity === 'task').map((r) => r.title).sort();
const pushedBy = (server, replica) => server.requests({ path: (e) => e.pathname === '/v2/sync' && e.body?.replica_id === replica })
  .flatMap((e) => e.body.ops);

// The owner's list "Trip" with the task "Tent", shared, and joined by the
// member's engine.
async function sharedTrip(t) {
  const server = await startTestServer({ pokeWaitMs: 100 });
  t.after(() => server.close());
  const owner = await engineOf(t, server, 'owner@example.test');
  const member = await engineOf(t, server, 'member@example.test');
  server.applyOps('owner@example.test', [
    { op_id: 'o1', kind: 'create', entity: 'list', entity_id: 'L', fields: { title: 'Trip', kind: 'user' } },
  ]);
  await syncNow(owner.host);
  const tent = (await run(owner.host, { type: 'add_task', request_id: 'a1', list_id: 'L', title: 'Tent' })).created;
  await run(owner.host, { type: 'create_share_link', request_id: 'c1', list_id: 'L' });
  const token = (await sharingOf(owner.host, 'L')).info.link.url.split('/').pop();
  await run(member.host, { type: 'join_share_link', token });
  assert.equal((await model(member.host, { type: 'join_preview' })).joined_list_id, 'L');
  assert.deepEqual(tasksIn(member.db, 'L'), [{ title: 'Tent', note: '' }]);
  return { server, owner, member, tent };
}

test('a shared list edited by both; a viewer\'s edits refused and kept for the user; a removed member loses the list', async (t) => {
  const { server, owner, member, tent } = await sharedTrip(t);

  // Edits of both reach the other through the exchange; a star is each
  // user's own.
  await run(owner.host, { type: 'edit_task', request_id: 'e1', task_id: tent, patch: { title: 'Big tent', is_starred: true } });
  const stove = (await run(member.host, { type: 'add_task', request_id: 'm1', list_id: 'L', title: 'Stove' })).created;
  await run(member.host, { type: 'edit_task', request_id: 'm2', task_id: tent, patch: { note: 'four poles' } });
  await run(member.host, { type: 'edit_task', request_id: 'm3', task_id: stove, patch: { is_starred: true } });
  await syncNow(owner.host);
  await syncNow(member.host);
  const both = [{ title: 'Big tent', note: 'four poles' }, { title: 'Stove', note: '' }];
  assert.deepEqual(tasksIn(owner.db, 'L'), both);
  assert.deepEqual(tasksIn(member.db, 'L'), both);
  assert.deepEqual(await starred(owner.host, [tent, stove]), [true, false]);
  assert.deepEqual(await starred(member.host, [tent, stove]), [false, true]);

  // Made a viewer, the member's engine learns it from its next exchange: the
  // edits it sent are refused, the server's values come back, and the edits
  // wait as dead changes that cannot be put back, only copied or discarded.
  await run(owner.host, { type: 'change_member_role', list_id: 'L', user_id: member.userId, role: 'viewer' });
  for (const command of [
    { type: 'edit_task', request_id: 'm4', task_id: stove, patch: { title: 'Gas stove' } },
    { type: 'add_task', request_id: 'm5', list_id: 'L', title: 'Map' },
  ]) assert.equal((await member.host.dispatch(command)).status, 'ok');
  await member.host.settle();
  assert.deepEqual(tasksIn(member.db, 'L'), both);
  const dead = await deadOf(member.host);
  assert.deepEqual(dead.map((d) => [d.text, d.reason.type, d.restore, d.copy]),
    [['Gas stove', 'lost_access', false, true], ['Map', 'lost_access', false, true]]);
  const putBack = await member.host.dispatch({ type: 'use_mine', request_id: 'u1', op_id: dead[0].op_id, confirmed: true });
  assert.deepEqual(putBack.error, { kind: 'invalid', message: 'That change can no longer be put back.' });
  const refused = await member.host.dispatch({ type: 'edit_task', request_id: 'm6', task_id: stove, patch: { title: 'Gas stove' } });
  assert.equal(refused.error?.kind, 'viewer_read_only', JSON.stringify(refused));
  // A viewer still stars for itself.
  await run(member.host, { type: 'edit_task', request_id: 'm7', task_id: tent, patch: { is_starred: true } });
  const sent = pushedBy(server, member.replica).length;
  await syncNow(member.host);
  assert.equal(pushedBy(server, member.replica).length, sent, 'a refused edit is not sent again');
  assert.equal((await deadOf(member.host)).length, 2);
  assert.deepEqual(await starred(member.host, [tent, stove]), [true, true]);
  assert.deepEqual(serverTasks(server, 'owner@example.test'), ['Big tent', 'Stove']);

  // Removed, the member's engine hears of it through its long poll: the list
  // and its tasks leave; the refused edits stay, and one is kept in the inbox.
  await run(member.host, { type: 'foreground' });
  await run(owner.host, { type: 'remove_member', list_id: 'L', user_id: member.userId });
  await until('the list leaving the member', () => sql(member.db, "SELECT id FROM lists WHERE id = 'L'").length === 0);
  await member.host.settle();
  assert.deepEqual(sql(member.db, "SELECT (SELECT count(*) FROM tasks WHERE list_id = 'L') + (SELECT count(*) FROM task_personal) AS n"), [{ n: 0 }]);
  assert.deepEqual((await deadOf(member.host)).map((d) => [d.text, d.reason.type]), [['Gas stove', 'lost_access'], ['Map', 'lost_access']]);
  await run(member.host, { type: 'copy_dead_to_tasks', request_id: 'k1', op_id: dead[0].op_id });
  assert.deepEqual(inboxTitles(member.db), ['Gas stove']);
  assert.deepEqual((await deadOf(member.host)).map((d) => d.text), ['Map']);

  await syncNow(owner.host);
  assert.deepEqual(tasksIn(owner.db, 'L'), both);
  assert.deepEqual(await starred(owner.host, [tent, stove]), [true, false]);
  assert.deepEqual(serverTasks(server, 'owner@example.test'), ['Big tent', 'Stove']);
  assert.deepEqual(serverTasks(server, 'member@example.test'), ['Gas stove']);
});

test('a member removed while offline: its unsent edits leave with the list as one dead change', async (t) => {
  const { server, owner, member, tent } = await sharedTrip(t);
  server.fail({ path: '/v2/*', drop: true, times: Infinity });
  await run(member.host, { type: 'edit_task', request_id: 'm1', task_id: tent, patch: { title: 'Dome tent' } });
  await run(member.host, { type: 'add_task', request_id: 'm2', list_id: 'L', title: 'Map' });
  assert.deepEqual(sql(member.db, "SELECT count(*) AS n FROM oplog WHERE state <> 'dead'"), [{ n: 2 }]);
  server.clearFaults();

  await run(owner.host, { type: 'remove_member', list_id: 'L', user_id: member.userId });
  await syncNow(member.host);
  assert.deepEqual(sql(member.db, "SELECT count(*) AS n FROM lists WHERE id = 'L'"), [{ n: 0 }]);
  assert.deepEqual(sql(member.db, "SELECT count(*) AS n FROM tasks WHERE list_id = 'L'"), [{ n: 0 }]);
  assert.deepEqual(sql(member.db, 'SELECT entity, entity_id, state, error FROM oplog'),
    [{ entity: 'list', entity_id: 'L', state: 'dead', error: 'membership_ended' }]);
  assert.deepEqual((await deadOf(member.host)).map((d) => [d.text, d.reason.type]), [['Trip', 'lost_access']]);
  // What was pushed after the removal reached nobody.
  assert.deepEqual(serverTasks(server, 'owner@example.test'), ['Tent']);
  assert.deepEqual(serverTasks(server, 'member@example.test'), []);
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

// A list made and shared while another device of the account was away
// lives in a stream of its own, which that device downloads after the
// account's stream has brought the list's home placement: the placement
// waits for the list, and home order is the same on both devices.
test('a list first heard of through its own stream keeps the home place it was given', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 50, now: () => NOW });
  const { engines: [a, b] } = await spawnReplicas(t, server, { email: 'home@example.test', count: 2, now: NOW, prefix: 'bx-e2e-home-' });
  const first = (await run(b, { type: 'add_list', request_id: 'l1', title: 'First' })).created;
  for (const e of [b, a]) await run(e, { type: 'sync_now' });

  const trip = (await run(b, { type: 'add_list', request_id: 'l2', title: 'Trip' })).created;
  await run(b, { type: 'sync_now' });
  await run(b, { type: 'create_share_link', request_id: 'c1', list_id: trip });
  await run(b, { type: 'move_home_item', request_id: 'm1', id: trip, before_id: first });
  await run(b, { type: 'sync_now' });
  assert.equal(server.streams.streams.has(trip), true, 'the list has a stream of its own');

  await run(a, { type: 'sync_now' });
  const order = (db) => sql(db, 'SELECT id, position FROM home_order ORDER BY position, id');
  const placed = server.rows('home@example.test').filter((r) => r.entity === 'home_order' && [first, trip].includes(r.id));
  assert.deepEqual(order(a.db).filter((r) => [first, trip].includes(r.id)).map((r) => r.id), [trip, first]);
  assert.deepEqual(order(a.db), order(b.db));
  for (const r of placed) assert.equal(order(a.db).find((x) => x.id === r.id)?.position, r.position, r.id);
});

// A device that is behind when a list of its account is shared hears of the
// list's rows from then on through the list's own stream, which it
// downloads whole: what that download no longer holds was deleted meanwhile
// (before the share, in the account's stream it no longer pulls them from,
// or after it), and goes here too; a task this device moves into the list
// meanwhile, not knowing it is shared, goes into the list's stream with it.
test('a device behind a share loses what was deleted from the list meanwhile and keeps what it moved in', async (t) => {
  const HOUR = 3600000;
  const email = 'behind@example.test';
  const server = await startTestServer({ pokeWaitMs: 50, now: () => NOW });
  const { engines: [a, b] } = await spawnReplicas(t, server, { email, count: 2, now: NOW, prefix: 'bx-e2e-behind-' });
  const made = async (e, command) => (await run(e, command)).created;
  const trip = await made(b, { type: 'add_list', request_id: 'l1', title: 'Trip' });
  const home = await made(b, { type: 'add_list', request_id: 'l2', title: 'Home' });
  const early = await made(b, { type: 'add_task', request_id: 't1', title: 'Gone before', list_id: trip });
  const late = await made(b, { type: 'add_task', request_id: 't2', title: 'Gone after', list_id: trip });
  const kept = await made(b, { type: 'add_task', request_id: 't3', title: 'Kept', list_id: trip });
  const moved = await made(b, { type: 'add_task', request_id: 't4', title: 'Moved in', list_id: home });
  await run(b, { type: 'add_step', request_id: 's1', task_id: early, title: 'Step' });
  for (const e of [b, a]) await run(e, { type: 'sync_now' });

  const behind = server.fail({ times: Infinity, status: 503, path: (r) => r.pathname.startsWith('/v2/') && (r.body?.replica_id ?? r.query.replica_id) === a.replica });
  await run(b, { type: 'delete_task', request_id: 'd1', task_id: early });
  await b.setClock(NOW + HOUR);
  await run(b, { type: 'sync_now' });
  await run(b, { type: 'create_share_link', request_id: 'c1', list_id: trip });
  await run(b, { type: 'delete_task', request_id: 'd2', task_id: late });
  await b.setClock(NOW + 2 * HOUR);
  await run(b, { type: 'sync_now' });
  await run(a, { type: 'move_task', request_id: 'm1', task_id: moved, list_id: trip });
  behind.times = behind.hits;

  for (const e of [a, b]) await e.setClock(NOW + 3 * HOUR);
  for (const e of [a, b, a]) await run(e, { type: 'sync_now' });
  const tasks = (db) => sql(db, 'SELECT id, list_id FROM tasks WHERE deleted_at IS NULL ORDER BY id');
  const steps = (db) => sql(db, 'SELECT id FROM steps WHERE deleted_at IS NULL');
  const onServer = server.rows(email).filter((r) => r.entity === 'task').map((r) => ({ id: r.id, list_id: r.list_id })).sort((x, y) => (x.id < y.id ? -1 : 1));
  assert.deepEqual(onServer.map((r) => r.id).sort(), [kept, moved].sort());
  assert.equal(onServer.find((r) => r.id === moved).list_id, trip);
  assert.equal(server.streams.streams.get(trip).rows.has(`task:${moved}`), true, 'the moved task is in the list\'s stream');
  for (const e of [a, b]) {
    assert.deepEqual(tasks(e.db), onServer);
    assert.deepEqual(steps(e.db), []);
  }
});

// The user's own star of a task in a shared list is one row per task: two
// devices that each starred it before hearing of the other's made two ids
// for it, and the server keeps the first and repairs the other's id, so
// both devices end with the row the server holds.
test('a task of a shared list starred on two devices at once keeps one personal row everywhere', async (t) => {
  const email = 'stars@example.test';
  const server = await startTestServer({ pokeWaitMs: 50, now: () => NOW });
  const { engines: [a, b] } = await spawnReplicas(t, server, { email, count: 2, now: NOW, prefix: 'bx-e2e-stars-' });
  const trip = (await run(b, { type: 'add_list', request_id: 'l1', title: 'Trip' })).created;
  const task = (await run(b, { type: 'add_task', request_id: 't1', title: 'Tickets', list_id: trip })).created;
  await run(b, { type: 'create_share_link', request_id: 'c1', list_id: trip });
  for (const e of [b, a]) await run(e, { type: 'sync_now' });

  const away = server.fail({ times: Infinity, status: 503, path: (r) => r.pathname.startsWith('/v2/') && (r.body?.replica_id ?? r.query.replica_id) === a.replica });
  await run(a, { type: 'edit_task', request_id: 'sa', task_id: task, patch: { is_starred: true } });
  await run(b, { type: 'edit_task', request_id: 'sb', task_id: task, patch: { is_starred: true } });
  away.times = away.hits;
  for (const e of [a, b, a]) await run(e, { type: 'sync_now' });

  const personal = (db) => sql(db, `SELECT id, is_starred FROM task_personal WHERE task_id = '${task}' AND deleted_at IS NULL`);
  const onServer = server.rows(email).filter((r) => r.entity === 'task_personal' && r.task_id === task).map((r) => ({ id: r.id, is_starred: r.is_starred ? 1 : 0 }));
  assert.equal(onServer.length, 1, JSON.stringify(onServer));
  for (const e of [a, b]) assert.deepEqual(personal(e.db), onServer);
});

// A task moved into a shared list (by a device that did not know it was
// shared) leaves the account's stream for the list's: a device behind,
// which hears of the list's rows through the list's snapshot (no deletes in
// it), hears through the account's stream that the task left, and so loses
// it once it is deleted in the list.
test('a device behind loses a task moved into a shared list and deleted there', async (t) => {
  const HOUR = 3600000;
  const email = 'moved-out@example.test';
  const server = await startTestServer({ pokeWaitMs: 50, now: () => NOW });
  const { engines: [a, b, c] } = await spawnReplicas(t, server, { email, count: 3, now: NOW, prefix: 'bx-e2e-moved-out-' });
  const made = async (e, command) => (await run(e, command)).created;
  const trip = await made(b, { type: 'add_list', request_id: 'l1', title: 'Trip' });
  const home = await made(b, { type: 'add_list', request_id: 'l2', title: 'Home' });
  const task = await made(b, { type: 'add_task', request_id: 't1', title: 'Moved out', list_id: home });
  for (const e of [b, a, c]) await run(e, { type: 'sync_now' });

  const away = (e) => server.fail({ times: Infinity, status: 503, path: (r) => r.pathname.startsWith('/v2/') && (r.body?.replica_id ?? r.query.replica_id) === e.replica });
  const [behind, offline] = [away(a), away(c)];
  await run(b, { type: 'create_share_link', request_id: 'c1', list_id: trip });
  await run(b, { type: 'sync_now' });
  await run(c, { type: 'move_task', request_id: 'm1', task_id: task, list_id: trip });
  offline.times = offline.hits;
  await run(c, { type: 'sync_now' });
  await run(b, { type: 'sync_now' });
  await run(b, { type: 'delete_task', request_id: 'd1', task_id: task });
  await b.setClock(NOW + HOUR);
  await run(b, { type: 'sync_now' });
  behind.times = behind.hits;

  for (const e of [a, b, c]) await e.setClock(NOW + 2 * HOUR);
  for (const e of [a, b, c, a]) await run(e, { type: 'sync_now' });
  assert.equal(server.rows(email).some((r) => r.id === task), false);
  for (const e of [a, b, c]) assert.deepEqual(sql(e.db, `SELECT id FROM tasks WHERE id = '${task}' AND deleted_at IS NULL`), [], e.name);
});

// Sharing a list moves its rows, deleted ones included, from the account's
// stream into the list's. A device behind that never heard of a task's move
// into the list, nor of its delete there (by itself or with the list), holds
// the task where it was: the list's snapshot holds no deletes, and the
// task is not under the list here, so only the account's stream can tell
// it what became of the task. The device behind is the one that shares.
test('a device behind hears of a task moved into a list and deleted there before the list was shared', async (t) => {
  const HOUR = 3600000;
  for (const deleted of ['task', 'list']) {
    await t.test(`the ${deleted} deleted`, async (t) => {
      const email = `shared-after-${deleted}@example.test`;
      const server = await startTestServer({ pokeWaitMs: 50, now: () => NOW });
      const { engines: [a, b] } = await spawnReplicas(t, server, { email, count: 2, now: NOW, prefix: 'bx-e2e-shared-after-' });
      const made = async (e, command) => (await run(e, command)).created;
      const trip = await made(b, { type: 'add_list', request_id: 'l1', title: 'Trip' });
      const home = await made(b, { type: 'add_list', request_id: 'l2', title: 'Home' });
      const task = await made(b, { type: 'add_task', request_id: 't1', title: 'Moved', list_id: home });
      for (const e of [b, a]) await run(e, { type: 'sync_now' });

      const behind = server.fail({ times: Infinity, status: 503, path: (r) => r.pathname.startsWith('/v2/') && (r.body?.replica_id ?? r.query.replica_id) === a.replica });
      await run(b, { type: 'move_task', request_id: 'm1', task_id: task, list_id: trip });
      await run(b, { type: 'sync_now' });
      await run(b, deleted === 'task' ? { type: 'delete_task', request_id: 'd1', task_id: task } : { type: 'delete_list', request_id: 'd1', list_id: trip });
      await b.setClock(NOW + HOUR);
      await run(b, { type: 'sync_now' });
      await run(a, { type: 'create_share_link', request_id: 'c1', list_id: trip });
      behind.times = behind.hits;
      // A list the server holds deleted is shared with nobody.
      const answered = server.requests({ method: 'POST', path: `/v1/lists/${trip}/share-link` }).map((r) => r.status);
      assert.deepEqual(answered, [deleted === 'list' ? 404 : 200]);
      if (deleted === 'list') assert.equal((await sharingOf(a, trip)).error, 'not_found');

      for (const e of [a, b]) await e.setClock(NOW + 2 * HOUR);
      for (const e of [a, b, a]) await run(e, { type: 'sync_now' });
      const live = (db) => sql(db, `SELECT id FROM tasks WHERE deleted_at IS NULL AND id = '${task}'`);
      assert.equal(server.rows(email).some((r) => r.id === task), false);
      for (const e of [a, b]) assert.deepEqual(live(e.db), [], e.name);
      const trips = (db) => sql(db, `SELECT id FROM lists WHERE deleted_at IS NULL AND id = '${trip}'`).length;
      assert.equal(trips(a.db), server.rows(email).filter((r) => r.entity === 'list' && r.id === trip).length);
    });
  }
});
