// Attachments through the module: two engines of one account (or two
// accounts sharing a list), each under a
// test host of its own process, against the test server. The hosts move the
// bytes for `upload_file` and `download_file` and report the results back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { run, spawnHost } from './server/host.mjs';
import { syncedReplica } from './server/replica.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);
const EMAIL = 'files@example.test';

async function device(t, server, email = EMAIL) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-files-'));
  const { legacyDir, secrets } = await syncedReplica(server, email, dir);
  const host = await spawnHost({ server, dbPath: path.join(dir, 'db.sqlite'), now: NOW, legacyDir, secrets });
  t.after(async () => {
    await host.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await host.settle();
  return { host, dir };
}

async function attachmentsOf(host, taskId) {
  const reply = await host.query({ type: 'task', id: taskId });
  assert.equal(reply.status, 'ok', JSON.stringify(reply));
  return reply.reply.model.task.attachments.map((a) => [a.name, a.mime, a.size, a.state]);
}

const puts = (server) => server.requests({ method: 'PUT', path: '/v1/attachments/*' }).map((e) => e.status);

test('an attachment is uploaded, a second device downloads and opens it, delete and undo', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 100 });
  t.after(() => server.close());
  const a = await device(t, server);
  const b = await device(t, server);

  const task = (await run(a.host, { type: 'add_task', request_id: 'add-1', title: 'Report' })).created;
  const source = path.join(a.dir, 'report.txt');
  fs.writeFileSync(source, 'quarterly numbers\n');
  const add = { type: 'add_attachment', request_id: 'att-1', task_id: task, name: 'drafts/report.txt', mime: 'text/plain', source_path: source };
  const id = (await run(a.host, add)).created;
  // A replay copies nothing and answers with the same id.
  assert.equal((await run(a.host, add)).created, id);
  await run(a.host, { type: 'sync_now' });
  assert.deepEqual(puts(server), [204]);
  assert.deepEqual(await attachmentsOf(a.host, task), [['report.txt', 'text/plain', 18, 'uploaded']]);
  const sha = crypto.createHash('sha256').update('quarterly numbers\n').digest('hex');
  assert.equal(fs.readFileSync(path.join(a.dir, 'attachments', sha), 'utf8'), 'quarterly numbers\n');

  await run(b.host, { type: 'sync_now' });
  assert.deepEqual(await attachmentsOf(b.host, task), [['report.txt', 'text/plain', 18, 'remote']]);
  await run(b.host, { type: 'open_attachment', id });
  const [opened] = b.host.effectsOf('open_file');
  assert.deepEqual(opened, { type: 'open_file', attachment_id: id, path: path.join(b.dir, 'attachments', sha), name: 'report.txt', mime: 'text/plain' });
  assert.equal(fs.readFileSync(opened.path, 'utf8'), 'quarterly numbers\n');
  assert.deepEqual(await attachmentsOf(b.host, task), [['report.txt', 'text/plain', 18, 'uploaded']]);

  await run(a.host, { type: 'delete_attachment', request_id: 'del-1', id });
  assert.deepEqual(await attachmentsOf(a.host, task), []);
  await run(a.host, { type: 'restore_attachment', request_id: 'undo-1', id });
  assert.deepEqual(await attachmentsOf(a.host, task), [['report.txt', 'text/plain', 18, 'uploaded']]);
  // The blob stays through the delete and its undo.
  assert.ok(fs.existsSync(path.join(a.dir, 'attachments', sha)));

  const refused = await a.host.dispatch({ ...add, request_id: 'att-2', source_path: path.join(a.dir, 'nowhere') });
  assert.deepEqual(refused, { status: 'error', error: { kind: 'attachment_unavailable', message: 'file is unavailable' } });
});

test('a failed upload is retried after its back-off, and one refused for storage waits for the user', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 100 });
  t.after(() => server.close());
  const a = await device(t, server);
  const task = (await run(a.host, { type: 'add_task', request_id: 'add-1', title: 'Scan' })).created;
  const source = path.join(a.dir, 'scan.bin');
  fs.writeFileSync(source, crypto.randomBytes(4096));

  server.fail({ method: 'PUT', path: '/v1/attachments/*', status: 503 });
  await run(a.host, { type: 'add_attachment', request_id: 'att-1', task_id: task, name: 'scan.bin', mime: '', source_path: source });
  assert.deepEqual(puts(server), [503]);
  assert.deepEqual(await attachmentsOf(a.host, task), [['scan.bin', 'application/octet-stream', 4096, 'local']]);
  // The retry is the planned wake, a second later.
  assert.equal(a.host.wakeAt, NOW + 1000);
  await a.host.fireWake();
  await a.host.settle();
  assert.deepEqual(puts(server), [503, 204]);
  assert.deepEqual(await attachmentsOf(a.host, task), [['scan.bin', 'application/octet-stream', 4096, 'uploaded']]);

  server.fail({ method: 'PUT', path: '/v1/attachments/*', status: 507, body: { error: 'quota_exceeded' } });
  fs.writeFileSync(source, 'second file');
  await run(a.host, { type: 'add_attachment', request_id: 'att-2', task_id: task, name: 'second.txt', mime: 'text/plain', source_path: source });
  const second = (await attachmentsOf(a.host, task)).find(([name]) => name === 'second.txt');
  assert.equal(second[3], 'blocked');
  const blockedId = a.host.calls.find((c) => c.request.command?.request_id === 'att-2').reply.reply.outcome.created;
  await run(a.host, { type: 'retry_attachment_upload', id: blockedId });
  assert.deepEqual(puts(server), [503, 204, 507, 204]);
  assert.equal((await attachmentsOf(a.host, task)).find(([name]) => name === 'second.txt')[3], 'uploaded');
});

test('in a shared list the upload waits for its row to reach the server and goes to the list; a member downloads it', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 100 });
  t.after(() => server.close());
  const owner = await device(t, server, 'owner@example.test');
  const member = await device(t, server, 'member@example.test');
  const L = (await run(owner.host, { type: 'add_list', request_id: 'l-1', title: 'Trip' })).created;
  await run(owner.host, { type: 'sync_now' });
  await run(owner.host, { type: 'create_share_link', request_id: 'c1', list_id: L });
  await run(owner.host, { type: 'sync_now' });
  const sharing = await owner.host.query({ type: 'list_sharing', list_id: L });
  const token = sharing.reply.model.info.link.url.split('/').pop();
  await run(member.host, { type: 'join_share_link', token });
  await run(member.host, { type: 'sync_now' });

  const task = (await run(owner.host, { type: 'add_task', request_id: 'add-1', list_id: L, title: 'Tickets' })).created;
  const source = path.join(owner.dir, 'tickets.pdf');
  fs.writeFileSync(source, '%PDF tickets');
  const id = (await run(owner.host, { type: 'add_attachment', request_id: 'att-1', task_id: task, name: 'tickets.pdf', mime: 'application/pdf', source_path: source })).created;
  await run(owner.host, { type: 'sync_now' });

  const [put] = server.requests({ method: 'PUT', path: `/v1/lists/${L}/attachments/${id}/bytes` });
  assert.equal(put.status, 204);
  assert.equal(put.headers['x-access-epoch'], '1');
  const pushed = server.requests({ method: 'POST', path: '/v2/sync' })
    .find((e) => e.body.ops.some((op) => op.entity === 'attachment' && op.entity_id === id));
  assert.ok(pushed.seq < put.seq, 'the row reaches the server before its bytes');
  assert.deepEqual(await attachmentsOf(owner.host, task), [['tickets.pdf', 'application/pdf', 12, 'uploaded']]);

  await run(member.host, { type: 'sync_now' });
  await run(member.host, { type: 'open_attachment', id });
  const [opened] = member.host.effectsOf('open_file');
  assert.equal(fs.readFileSync(opened.path, 'utf8'), '%PDF tickets');
  assert.equal(server.requests({ method: 'GET', path: `/v1/lists/${L}/attachments/${id}/bytes` })[0].status, 200);
});

test('an attachment whose id is a dot segment is never fetched from another address of the list', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 100 });
  t.after(() => server.close());
  const owner = await device(t, server, 'owner@example.test');
  const member = await device(t, server, 'member@example.test');
  const L = (await run(owner.host, { type: 'add_list', request_id: 'l-1', title: 'Trip' })).created;
  await run(owner.host, { type: 'sync_now' });
  await run(owner.host, { type: 'create_share_link', request_id: 'c1', list_id: L });
  await run(owner.host, { type: 'sync_now' });
  const sharing = await owner.host.query({ type: 'list_sharing', list_id: L });
  await run(member.host, { type: 'join_share_link', token: sharing.reply.model.info.link.url.split('/').pop() });
  const task = (await run(owner.host, { type: 'add_task', request_id: 'add-1', list_id: L, title: 'Tickets' })).created;
  await run(owner.host, { type: 'sync_now' });

  // A member of the list makes the rows, as any member can.
  const bytes = 'not these';
  const fields = { task_id: task, name: 'x.txt', content_type: 'text/plain', size: bytes.length,
    sha256: crypto.createHash('sha256').update(bytes).digest('hex') };
  const made = server.applyOps('member@example.test', ['..', '.'].map((id) => ({ op_id: `op-${id}`, kind: 'create', entity: 'attachment', entity_id: id, fields })));
  assert.deepEqual(made.map((r) => r.status), ['applied', 'applied']);
  await run(owner.host, { type: 'sync_now' });
  for (const id of ['..', '.']) {
    const opened = await owner.host.dispatch({ type: 'open_attachment', id });
    assert.deepEqual(opened, { status: 'error', error: { kind: 'attachment_unavailable', message: 'file is unavailable' } });
  }
  await owner.host.settle();
  assert.deepEqual(owner.host.effectsOf('download_file'), []);
  assert.deepEqual(server.requests({ path: (e) => e.pathname.endsWith('/bytes') || e.pathname === `/v1/lists/${L}` }), []);
});
