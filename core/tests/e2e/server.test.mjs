// The project's test server on its own: sign-in, tokens and web sessions,
// the sync exchange and its rule for concurrent edits, paging, the long poll,
// snapshots, history, the first upload, and the faults tests inject.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startTestServer } from './server/server.mjs';

// A server for one test, closed when it ends.
async function serve(t, opts) {
  const s = await startTestServer(opts);
  t.after(() => s.close());
  return s;
}

// One request: {status, json, headers}. `auth` is a bearer token, or
// {cookie, csrf} for the web session.
async function req(s, method, path, { body, auth, headers = {} } = {}) {
  const h = { ...headers };
  if (typeof auth === 'string') h.authorization = `Bearer ${auth}`;
  else if (auth) {
    h.cookie = auth.cookie;
    if (auth.csrf) h['x-csrf-token'] = auth.csrf;
  }
  if (body !== undefined) h['content-type'] = 'application/json';
  const res = await fetch(s.origin + path, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body), redirect: 'manual' });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : null, headers: res.headers };
}

// A device of an account: its token and registered replica, and its own
// stream cursors; `sync` runs one exchange and keeps the cursors.
async function device(s, email) {
  const { access_token: token } = s.signIn(email);
  const { json } = await req(s, 'POST', '/v1/replicas', { auth: token, body: { platform: 'linux', sharing_version: 1 } });
  const d = { token, replica: json.replica_id, cursors: {} };
  d.sync = async (ops = [], extra = {}) => {
    const r = await req(s, 'POST', '/v2/sync', {
      auth: token,
      body: { replica_id: d.replica, cursors: d.cursors, acked: d.cursors, ops, limit: 1000, sharing_version: 1, ...extra },
    });
    assert.equal(r.status, 200, JSON.stringify(r.json));
    if (r.json.cursors) d.cursors = { ...d.cursors, ...r.json.cursors };
    return r.json;
  };
  return d;
}

const op = (id, kind, entity, entityId, fields = {}, base = {}) =>
  ({ op_id: id, entity, entity_id: entityId, kind, fields, base_versions: base });
const createTask = (id, taskId, title, extra = {}) => op(id, 'create', 'task', taskId, { list_id: 'inbox-1', title, ...extra });
const byId = (changes) => Object.fromEntries(changes.map((c) => [c.entity_id, c]));

test('e-mail code: a wrong code is refused, the right one signs in once, and its token authorises', async (t) => {
  const s = await serve(t);
  assert.deepEqual((await req(s, 'POST', '/api/auth/otp', { body: { email: 'no-dot@example' } })).json, { error: 'invalid_email' });
  const { json: { challenge_id: challenge } } = await req(s, 'POST', '/api/auth/otp', { body: { email: ' Ann@Example.test ' } });
  const code = s.codeFor('ann@example.test');
  const wrong = code === '000000' ? '000001' : '000000';
  const verify = (c) => req(s, 'POST', '/api/auth/otp/verify', { body: { challenge_id: challenge, code: c, platform: 'linux' } });

  assert.deepEqual(await verify(wrong).then((r) => [r.status, r.json]), [401, { error: 'invalid_code' }]);
  const ok = await verify(` ${code} `);
  assert.equal(ok.status, 200);
  assert.deepEqual(Object.keys(ok.json), ['user', 'access_token', 'refresh_token', 'access_expires_at', 'survey_pending']);
  assert.equal(ok.json.user.email, 'Ann@Example.test');
  assert.ok(Date.parse(ok.json.access_expires_at) > Date.now());
  // The access token names its user the way a JWT does.
  assert.equal(JSON.parse(Buffer.from(ok.json.access_token.split('.')[1], 'base64url')).sub, ok.json.user.id);
  assert.equal((await verify(code)).status, 422, 'a code signs in once');

  assert.deepEqual((await req(s, 'GET', '/v1/account/state', { auth: ok.json.access_token })).json,
    { state: 'empty', counts: { lists: 0, tasks: 0 } });
  assert.equal((await req(s, 'GET', '/v1/account/state')).status, 401);
  assert.equal((await req(s, 'GET', '/v1/account/state', { auth: 'forged' })).status, 401);
});

test('a code expires, and five wrong tries end the challenge', async (t) => {
  const s = await serve(t);
  const start = async () => (await req(s, 'POST', '/api/auth/otp', { body: { email: 'a@example.test' } })).json.challenge_id;
  const verify = (id, code) => req(s, 'POST', '/api/auth/otp/verify', { body: { challenge_id: id, code } });
  let id = await start();
  for (let i = 0; i < 5; i += 1) assert.equal((await verify(id, 'nope')).status, 401);
  assert.equal((await verify(id, s.codeFor('a@example.test'))).status, 422);
  id = await start();
  s.advanceClock(600001);
  assert.equal((await verify(id, s.codeFor('a@example.test'))).status, 422);
});

test('browser sign-in: the code is bound to the PKCE challenge and used once', async (t) => {
  const s = await serve(t);
  s.browser.email = 'bea@example.test';
  const verifier = crypto.randomBytes(48).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  const redirect = 'http://127.0.0.1:53682/auth/callback';
  const start = (query) => req(s, 'GET', `/auth/google/start?${new URLSearchParams(query)}`);
  const callback = async () => {
    const r = await start({ state: 'st+1', code_challenge: challenge, redirect_uri: redirect });
    assert.equal(r.status, 302);
    const url = new URL(r.headers.get('location'));
    assert.equal(`${url.origin}${url.pathname}`, redirect);
    assert.equal(url.searchParams.get('state'), 'st+1');
    return url.searchParams.get('code');
  };
  const exchange = (code, v, provider = 'google') => req(s, 'POST', `/api/auth/${provider}/exchange`, { body: { code, code_verifier: v, platform: 'linux' } });

  for (const bad of [{ redirect_uri: 'http://localhost:53682/auth/callback' }, { redirect_uri: 'https://elsewhere.test/cb' },
    { code_challenge: 'short' }, { state: '' }]) {
    assert.equal((await start({ state: 'x', code_challenge: challenge, redirect_uri: redirect, ...bad })).status, 400, JSON.stringify(bad));
  }
  const other = crypto.randomBytes(48).toString('base64url');
  const code = await callback();
  assert.deepEqual((await exchange(code, other)).json, { error: 'invalid_grant' });
  assert.equal((await exchange(code, verifier)).status, 400, 'a refused code is spent');
  assert.equal((await exchange(await callback(), verifier, 'apple')).status, 400, 'the provider must match');
  const ok = await exchange(await callback(), verifier);
  assert.equal(ok.status, 200);
  assert.equal(ok.json.user.email, 'bea@example.test');

  s.browser.deny = 'access_denied';
  const denied = new URL((await start({ state: 's', code_challenge: challenge, redirect_uri: 'brenvox://auth/callback' })).headers.get('location'));
  assert.deepEqual([...denied.searchParams], [['error', 'access_denied'], ['state', 's']]);
});

test('token refresh rotates the pair; a lost answer can be fetched again for a while', async (t) => {
  const s = await serve(t, { refreshGraceMs: 1000 });
  const first = s.signIn('a@example.test');
  s.expireAccessTokens();
  assert.deepEqual((await req(s, 'GET', '/v1/account/state', { auth: first.access_token })).json, { error: 'token_expired' });
  const refresh = (token) => req(s, 'POST', '/api/auth/refresh', { body: { refresh_token: token } });

  const second = (await refresh(first.refresh_token)).json;
  assert.notEqual(second.refresh_token, first.refresh_token);
  assert.equal((await req(s, 'GET', '/v1/account/state', { auth: second.access_token })).status, 200);
  assert.equal((await req(s, 'GET', '/v1/account/state', { auth: first.access_token })).status, 401);
  assert.deepEqual((await refresh(first.refresh_token)).json, second, 'the replaced token gives the pair that replaced it');

  const third = (await refresh(second.refresh_token)).json;
  assert.equal((await refresh(first.refresh_token)).status, 401, 'only the last replaced token is remembered');
  s.advanceClock(1001);
  assert.equal((await refresh(second.refresh_token)).status, 401);
  assert.equal((await refresh(third.refresh_token)).status, 200);
  assert.equal((await refresh('made-up')).status, 401);
});

test('web session: a cookie with a CSRF token, refreshed and signed out', async (t) => {
  const s = await serve(t);
  const bearer = s.signIn('a@example.test');
  const r = await req(s, 'POST', '/api/auth/web_session', { body: { refresh_token: bearer.refresh_token } });
  assert.equal(r.status, 200);
  assert.deepEqual(Object.keys(r.json), ['user', 'csrf_token', 'survey_pending']);
  const cookie = r.headers.get('set-cookie').split(';')[0];
  const web = { cookie, csrf: r.json.csrf_token };

  assert.equal((await req(s, 'GET', '/v1/account/state', { auth: { cookie } })).status, 200, 'reads need no CSRF token');
  assert.deepEqual((await req(s, 'POST', '/v1/replicas', { auth: { cookie }, body: {} })).json, { error: 'csrf_failed' });
  assert.equal((await req(s, 'POST', '/v1/replicas', { auth: { cookie, csrf: 'wrong' }, body: {} })).status, 403);
  assert.equal((await req(s, 'POST', '/v1/replicas', { auth: web, body: {} })).status, 200);
  assert.equal((await req(s, 'POST', '/api/auth/web_session/refresh', { auth: web })).status, 200);
  assert.equal((await req(s, 'POST', '/api/auth/sign_out', { auth: web })).status, 204);
  assert.equal((await req(s, 'GET', '/v1/account/state', { auth: { cookie } })).status, 401);
  assert.equal((await req(s, 'POST', '/api/auth/web_session', { body: { refresh_token: 'nope' } })).status, 401);
});

test('deleting the account asks for a recent sign-in, then removes it', async (t) => {
  const s = await serve(t);
  const old = s.signIn('a@example.test');
  const d = await device(s, 'a@example.test');
  await d.sync([createTask('o1', 't1', 'Keep')]);
  s.advanceClock(300001);
  assert.deepEqual((await req(s, 'DELETE', '/api/account', { auth: old.access_token })).json, { error: 'reauth_required' });
  const fresh = s.signIn('a@example.test');
  assert.equal((await req(s, 'DELETE', '/api/account', { auth: fresh.access_token })).status, 204);
  assert.equal((await req(s, 'GET', '/v1/account/state', { auth: old.access_token })).status, 401);
  assert.deepEqual(s.rows('a@example.test'), []);
});

test('sync: per-operation results follow the rule for concurrent edits', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const b = await device(s, 'a@example.test');
  const [created] = (await a.sync([createTask('a1', 't1', 'Milk', { note: '' })])).results;
  assert.deepEqual(created.field_versions, { list_id: 1, title: 1, note: 1, deleted_at: 1 });
  assert.equal(created.status, 'applied');
  await b.sync();

  // Each case runs against the state the cases before it left.
  const cases = [
    ['B edits the title it has seen', b, op('b1', 'set', 'task', 't1', { title: 'Oat milk' }, { title: 1 }),
      { status: 'applied', field_versions: { title: 2 } }],
    ['A edits the same title from the older version', a, op('a2', 'set', 'task', 't1', { title: 'Soy milk' }, { title: 1 }),
      { status: 'superseded', superseded_fields: ['title'], field_versions: { title: 2 } }],
    ['an older base writing the value already there is no conflict', a, op('a3', 'set', 'task', 't1', { title: 'Oat milk' }, { title: 1 }),
      { status: 'applied', field_versions: { title: 2 } }],
    ['only the stale field loses', a, op('a4', 'set', 'task', 't1', { title: 'Rice milk', note: '2 l' }, { title: 1, note: 1 }),
      { status: 'superseded', superseded_fields: ['title'], field_versions: { title: 2, note: 2 } }],
    ['a field without a base is new to the row', a, op('a5', 'move', 'task', 't1', { position: 'b0' }),
      { status: 'applied', field_versions: { position: 1 } }],
    ['the same operation again is answered as the first time', a,
      op('a4', 'set', 'task', 't1', { title: 'Rice milk', note: '2 l' }, { title: 1, note: 1 }),
      { status: 'superseded', superseded_fields: ['title'], field_versions: { title: 2, note: 2 } }],
    ['a row the server does not know', b, op('b2', 'set', 'task', 'nope', { title: 'x' }), { status: 'rejected', error: 'not_found' }],
    ['an operation without an entity', b, { op_id: 'b3', kind: 'set', entity_id: 't1', fields: {} },
      { status: 'rejected', error: 'invalid_request' }],
    ['a delete on the current version', b, op('b4', 'delete', 'task', 't1', {}, { deleted_at: 1 }),
      { status: 'applied', field_versions: { deleted_at: 2 } }],
    ['deleting a deleted row changes nothing', a, op('a6', 'delete', 'task', 't1', {}, { deleted_at: 1 }),
      { status: 'applied', field_versions: { deleted_at: 2 } }],
    ['a restore on the older deletion loses', a, op('a7', 'create', 'task', 't1', { title: 'Rice milk' }, { title: 1, deleted_at: 1 }),
      { status: 'superseded', superseded_fields: ['title', 'deleted_at'], field_versions: { title: 2, deleted_at: 2 } }],
    ['a restore on the current deletion wins', b, op('b5', 'create', 'task', 't1', { title: 'Milk again' }, { title: 2, deleted_at: 2 }),
      { status: 'applied', field_versions: { title: 3, deleted_at: 3 } }],
    ['an added link row', a, op('a8', 'add', 'task_label', 'tl1', { task_id: 't1', label_id: 'lb1' }),
      { status: 'applied', field_versions: { task_id: 1, label_id: 1, deleted_at: 1 } }],
    ['a remove names its row by its fields and writes only deleted_at', b,
      op('b6', 'remove', 'task_label', 'tl1', { task_id: 't1', label_id: 'lb1' }, { deleted_at: 1 }),
      { status: 'applied', field_versions: { deleted_at: 2 } }],
    ['a Today entry', a, op('a9', 'add', 'today_entry', 'e1', { task_id: 't1', local_date: '2026-06-10', position: 'a0' }),
      { status: 'applied', field_versions: { task_id: 1, local_date: 1, position: 1, deleted_at: 1 } }],
    ['another id for the task\'s entry of that day lands on it, and the answer repairs the id', b,
      op('b7', 'add', 'today_entry', 'e2', { task_id: 't1', local_date: '2026-06-10', position: 'b0' }),
      { status: 'superseded', field_versions: { task_id: 1, local_date: 1, position: 1, deleted_at: 1 },
        superseded_fields: ['position'], repaired: { id: 'e1', position: 'a0' } }],
    ['a remove of an id the server does not have finds the entry by task and day', b,
      op('b8', 'remove', 'today_entry', 'e2', { task_id: 't1', local_date: '2026-06-10' }, { deleted_at: 1 }),
      { status: 'applied', field_versions: { deleted_at: 2 }, repaired: { id: 'e1' } }],
    ['an entry of another day is a row of its own', a,
      op('a10', 'add', 'today_entry', 'e3', { task_id: 't1', local_date: '2026-06-11', position: 'a0' }),
      { status: 'applied', field_versions: { task_id: 1, local_date: 1, position: 1, deleted_at: 1 } }],
  ];
  for (const [name, d, o, want] of cases) {
    const [result] = (await d.sync([o])).results;
    const { field_hlc: hlc, ...rest } = result;
    assert.deepEqual(rest, { op_id: o.op_id, ...want }, name);
    assert.deepEqual(Object.keys(hlc ?? {}), Object.keys(want.field_versions ?? {}), name);
  }
  assert.deepEqual(s.rows('a@example.test'), [
    { entity: 'task', id: 't1', list_id: 'inbox-1', title: 'Milk again', note: '2 l', deleted_at: null, position: 'b0' },
    { entity: 'today_entry', id: 'e3', task_id: 't1', local_date: '2026-06-11', position: 'a0', deleted_at: null },
  ]);
});

test('sync: a deleted group holds no list, whichever reaches the server first', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const b = await device(s, 'a@example.test');
  const list = (id, group) => op(`c-${id}`, 'create', 'list', id, { title: id, kind: 'user', group_id: group, position: 'a0' });
  await a.sync([op('g1', 'create', 'group', 'G', { title: 'G', position: 'a0' }), list('L1', 'G'), list('L2', null), list('L3', null)]);
  await b.sync();
  // The delete takes the lists in the group; a list moved there, or made
  // there, later goes out again. Each result is the operation's own.
  assert.equal((await a.sync([op('d1', 'delete', 'group', 'G', {}, { deleted_at: 1 })])).results[0].status, 'applied');
  const late = await b.sync([op('m1', 'set', 'list', 'L2', { group_id: 'G' }, { group_id: 1 }), list('L4', 'G')]);
  assert.deepEqual(late.results.map((r) => [r.status, r.field_versions.group_id]), [['applied', 2], ['applied', 1]]);
  assert.deepEqual(s.rows('a@example.test').filter((r) => r.entity === 'list').map((r) => [r.id, r.group_id]),
    [['L1', null], ['L2', null], ['L3', null], ['L4', null]]);
  // These are the server's own writes: the sender pulls them too.
  const pulled = byId(late.changes);
  assert.deepEqual(['L1', 'L2', 'L4'].map((id) => [pulled[id].fields.group_id, pulled[id].field_versions.group_id]), [[null, 2], [null, 3], [null, 2]]);
});

test('sync: a deleted label tags no task, whichever reaches the server first', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const b = await device(s, 'a@example.test');
  const tag = (id) => op(`add-${id}`, 'add', 'task_label', id, { task_id: 't1', label_id: 'B' });
  await a.sync([createTask('c1', 't1', 'Milk'), op('lb', 'create', 'label', 'B', { name: 'urgent' }), tag('tl1')]);
  await b.sync();
  const deleted = await a.sync([op('d1', 'delete', 'label', 'B', {}, { deleted_at: 1 })]);
  assert.equal(byId(deleted.changes).tl1?.op, 'delete', 'the label\'s delete takes its task label');
  const late = await b.sync([tag('tl2')]);
  assert.equal(late.results[0].status, 'applied');
  assert.deepEqual(s.rows('a@example.test').filter((r) => r.entity === 'task_label'), []);
  const pulled = byId(late.changes);
  assert.deepEqual(['tl1', 'tl2'].map((id) => pulled[id].op), ['delete', 'delete'], 'the sender pulls them too');
  assert.deepEqual(Object.keys(byId((await a.sync()).changes)), ['tl2']);
});

test('sync: a repeated operation is answered as the first time, whatever was written since', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const b = await device(s, 'a@example.test');
  const stamp = (ms) => `${ms.toString(16).padStart(12, '0')}0000`;
  const base = Date.now();
  await a.sync([createTask('c1', 't1', 'Milk', { note: '' })]);
  const sent = [
    { ...op('a1', 'set', 'task', 't1', { title: 'Milk 1' }, { title: 1 }), hlc: stamp(base + 1000) },
    { ...op('a2', 'set', 'task', 't1', { title: 'Milk 2', note: 'n' }, { title: 1, note: 1 }), hlc: stamp(base + 2000) },
    op('a3', 'set', 'task', 'nope', { title: 'x' }),
  ];
  const first = (await a.sync(sent)).results;
  assert.deepEqual(first.map((r) => r.status), ['applied', 'superseded', 'rejected']);
  // Another device writes both fields after them.
  await b.sync([op('b1', 'set', 'task', 't1', { title: 'Milk 3', note: 'm' }, { title: 2, note: 2 })]);

  const again = (await a.sync(sent)).results;
  assert.deepEqual(again, [{ ...first[0], status: 'duplicate' }, first[1], first[2]]);
  assert.deepEqual(again[0].field_versions, { title: 2 });
  assert.equal(again[0].field_hlc.title, stamp(base + 1000));
  assert.deepEqual(again[1].superseded_fields, ['title']);
  assert.deepEqual(s.rows('a@example.test').map((r) => [r.title, r.note]), [['Milk 3', 'm']], 'a repeat writes nothing');
});

test('sync: a pull brings the other devices\' changes with versions and stamps, never the asker\'s own', async (t) => {
  const clock = Date.UTC(2026, 5, 10, 8, 0);
  const s = await serve(t, { now: () => clock });
  const a = await device(s, 'a@example.test');
  const b = await device(s, 'a@example.test');
  const stamp = (ms, counter) => ms.toString(16).padStart(12, '0') + counter.toString(16).padStart(4, '0');
  // A device clock a few seconds ahead is taken as it is; one a hundred days
  // ahead is not: the server stamps that write itself, and neither moves its
  // clock or the "now" it answers, which is its own time.
  const near = stamp(clock + 5000, 7);
  const far = stamp(clock + 100 * 86400000, 0);
  const first = await a.sync([{ ...createTask('a1', 't1', 'One'), hlc: far }, { ...createTask('a2', 't2', 'Two'), hlc: near }]);
  assert.deepEqual(first.changes, [], 'A is not sent its own rows');
  assert.equal(first.now, stamp(clock, 0));
  assert.deepEqual(first.results.map((r) => r.field_hlc.title), [stamp(clock, 0), near]);
  assert.deepEqual(first.manifest, []);

  const pulled = byId((await b.sync()).changes);
  assert.deepEqual(Object.keys(pulled), ['t1', 't2']);
  assert.equal(pulled.t2.op, 'upsert');
  assert.deepEqual(pulled.t2.fields, { list_id: 'inbox-1', title: 'Two', deleted_at: null });
  assert.deepEqual(pulled.t2.field_versions, { list_id: 1, title: 1, deleted_at: 1 });
  assert.equal(pulled.t2.field_hlc.title, near);
  assert.equal(pulled.t1.field_hlc.title, stamp(clock, 0));
  assert.ok(!Number.isNaN(Date.parse(pulled.t2.created_at)));
  const deleted = await b.sync([op('b1', 'delete', 'task', 't1', {}, { deleted_at: 1 })]);
  assert.deepEqual(deleted.changes, [], 'B is not sent its own delete');
  assert.ok(deleted.results[0].field_hlc.deleted_at > near, 'the server clock never runs behind a stamp it took');

  const back = byId((await a.sync()).changes);
  assert.deepEqual(Object.keys(back), ['t1']);
  assert.equal(back.t1.op, 'delete');
  assert.equal(back.t1.field_versions.deleted_at, 2);
  assert.deepEqual((await a.sync()).changes, [], 'nothing twice');
  for (const path of ['/v2/snapshots', '/v2/history']) {
    const r = await req(s, 'POST', path, { auth: a.token, body: { replica_id: a.replica, sharing_version: 1, list_id: 'inbox-1', limit: 10 } });
    const page = path === '/v2/history' ? r.json
      : (await req(s, 'GET', `/v2/snapshots/${r.json.snapshot_token}?limit=10`, { auth: a.token })).json;
    assert.equal(page.now, stamp(clock, 0), path);
  }
});

test('sync: pulls page by the limit, with per-stream cursors and has_more', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const b = await device(s, 'a@example.test');
  await a.sync([1, 2, 3, 4, 5].map((n) => createTask(`c${n}`, `t${n}`, `T${n}`)));
  await a.sync([op('e1', 'set', 'task', 't1', { title: 'T1 edited' }, { title: 1 })]);

  const pages = [];
  for (let more = true; more;) {
    const answer = await b.sync([], { limit: 2 });
    pages.push(answer.changes.map((c) => c.entity_id));
    more = answer.has_more;
  }
  assert.deepEqual(pages, [['t2', 't3'], ['t4', 't5'], ['t1']], 'oldest change first; an edited row moves to its new place');
  const [stream] = Object.keys(b.cursors);
  assert.deepEqual(b.cursors, { [stream]: 6 });
  assert.deepEqual((await b.sync([], { limit: 2 })).changes, []);
});

test('sync: an unknown replica applies nothing, and too old a client or too big a push is refused', async (t) => {
  const s = await serve(t, { maxPushOps: 2 });
  const a = await device(s, 'a@example.test');
  const answer = (await req(s, 'POST', '/v2/sync', {
    auth: a.token, body: { replica_id: 'gone', cursors: {}, ops: [createTask('x1', 't1', 'Lost?')], limit: 1000, sharing_version: 1 },
  })).json;
  assert.deepEqual(answer.pull_error, { http: 404, error: 'replica_not_found' });
  assert.deepEqual(answer.results, [{ op_id: 'x1', status: 'rejected', error: 'not_found' }]);
  assert.equal(answer.changes, undefined);
  assert.deepEqual(s.rows('a@example.test'), []);
  // The operation was not taken, so its id can come again once the replica is known.
  assert.equal((await a.sync([createTask('x1', 't1', 'Found')])).results[0].status, 'applied');

  const send = (body) => req(s, 'POST', '/v2/sync', { auth: a.token, body: { replica_id: a.replica, ops: [], sharing_version: 1, ...body } });
  assert.deepEqual(await send({ sharing_version: 0 }).then((r) => [r.status, r.json]), [409, { error: 'client_upgrade_required' }]);
  assert.equal((await send({ ops: [1, 2, 3].map((n) => createTask(`y${n}`, `u${n}`, 'x')) })).status, 413);
  assert.equal((await send({ ops: 'none' })).status, 400);
});

test('long poll: 204 when the wait runs out, 200 as soon as another device pushes', async (t) => {
  const s = await serve(t, { pokeWaitMs: 600 });
  const a = await device(s, 'a@example.test');
  const b = await device(s, 'a@example.test');
  await a.sync();
  const poke = (d, cursors = d.cursors) => req(s, 'GET',
    `/v2/poke?replica_id=${encodeURIComponent(d.replica)}&cursors=${encodeURIComponent(Object.entries(cursors).map((e) => e.join(':')).join(','))}&wait=25&sharing_version=1`,
    { auth: d.token });

  let at = Date.now();
  assert.equal((await poke(a)).status, 204);
  assert.ok(Date.now() - at >= 550, 'the server held the poll');

  at = Date.now();
  const waiting = poke(a);
  await new Promise((r) => setTimeout(r, 50));
  await b.sync([createTask('b1', 't1', 'New')]);
  assert.equal((await waiting).status, 200);
  assert.ok(Date.now() - at < 500, 'news ends the wait');
  assert.equal((await poke(b)).status, 204, 'its own change is no news to B');
  assert.equal((await poke(a, {})).status, 200, 'no cursor: everything is news');

  assert.equal((await req(s, 'GET', '/v2/poke?replica_id=nope&cursors=&wait=25&sharing_version=1', { auth: a.token })).status, 400);
  assert.equal((await req(s, 'GET', `/v2/poke?replica_id=${a.replica}&cursors=x&wait=25`, { auth: a.token })).status, 400);
});

test('snapshots: pages by limit and after, by tier, and 410 once expired', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const day = 86400000;
  const done = (daysAgo) => ({ is_done: true, completed_at: new Date(Date.now() - daysAgo * day).toISOString() });
  await a.sync([
    op('l', 'create', 'list', 'L1', { title: 'Home', kind: 'list' }),
    createTask('o1', 'open', 'Open', { list_id: 'L1' }),
    createTask('o2', 'recent', 'Recent', { list_id: 'L1', ...done(3) }),
    createTask('o3', 'old', 'Old', { list_id: 'L1', ...done(40) }),
    op('o4', 'create', 'step', 'old-step', { task_id: 'old', title: 'Step' }),
    createTask('o5', 'gone', 'Gone'),
    op('o6', 'delete', 'task', 'gone', {}, { deleted_at: 1 }),
  ]);
  const create = async (body) => (await req(s, 'POST', '/v2/snapshots', { auth: a.token, body: { replica_id: a.replica, sharing_version: 1, ...body } })).json;
  const pages = async (token, limit) => {
    const out = [];
    let after = null;
    for (;;) {
      const r = await req(s, 'GET', `/v2/snapshots/${token}?limit=${limit}${after === null ? '' : `&after=${after}`}`, { auth: a.token });
      assert.equal(r.status, 200);
      out.push(r.json.rows.map((row) => row.entity_id));
      if (!r.json.has_more) return out;
      after = r.json.next_after;
    }
  };

  const full = await create({ want: ['open', 'recent_done'] });
  assert.deepEqual(full.cursors, a.cursors, 'the snapshot says where pulls continue');
  assert.deepEqual(await pages(full.snapshot_token, 2), [['L1', 'open'], ['recent']], 'parents first; old and deleted rows left out');
  const older = await create({ want: ['older_done'] });
  assert.deepEqual(await pages(older.snapshot_token, 500), [['old', 'old-step']]);
  const one = (await req(s, 'GET', `/v2/snapshots/${older.snapshot_token}?limit=1`, { auth: a.token })).json;
  assert.deepEqual(Object.keys(one), ['rows', 'next_after', 'has_more', 'now']);
  assert.deepEqual(Object.keys(one.rows[0]), ['entity_type', 'entity_id', 'fields', 'field_versions', 'field_hlc']);

  s.expireSnapshots();
  assert.deepEqual((await req(s, 'GET', `/v2/snapshots/${full.snapshot_token}?limit=500`, { auth: a.token })).json, { error: 'snapshot_expired' });
  assert.equal((await req(s, 'GET', `/v2/snapshots/${full.snapshot_token}?limit=500`, { auth: a.token })).status, 410);
  assert.equal((await req(s, 'GET', '/v2/snapshots/null?limit=500', { auth: a.token })).status, 404);
  const fresh = await create({ want: ['open', 'recent_done'] });
  assert.equal((await req(s, 'GET', `/v2/snapshots/${fresh.snapshot_token}?limit=0`, { auth: a.token })).status, 400);
});

// The user's own star of a task in a shared list lives in the user's own
// stream, the task in the list's: it goes with its task's tier all the same,
// so that it never arrives before the task it names.
test('account state: a list the user shared, with its tasks, is the user\'s data still', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  await a.sync([op('l', 'create', 'list', 'L1', { title: 'Home', kind: 'list' }), createTask('t1', 'one', 'One', { list_id: 'L1' })]);
  assert.equal((await req(s, 'POST', '/v1/lists/L1/share-link', { auth: a.token, body: { request_id: 'r1' } })).status, 200);
  assert.deepEqual((await req(s, 'GET', '/v1/account/state', { auth: a.token })).json, { state: 'has_data', counts: { lists: 1, tasks: 1 } });
});

test('snapshots and history: a personal row of a task in a shared list follows its task', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const days = (n) => new Date(Date.now() - n * 86400000).toISOString();
  await a.sync([
    op('l', 'create', 'list', 'L1', { title: 'Home', kind: 'list' }),
    createTask('t1', 'old', 'Old', { list_id: 'L1', is_done: true, completed_at: days(40) }),
    createTask('t2', 'open', 'Open', { list_id: 'L1' }),
  ]);
  assert.equal((await req(s, 'POST', '/v1/lists/L1/share-link', { auth: a.token, body: { request_id: 'r1' } })).status, 200);
  await a.sync([op('p1', 'create', 'task_personal', 'p-old', { task_id: 'old', is_starred: true }),
    op('p2', 'create', 'task_personal', 'p-open', { task_id: 'open', is_starred: true })]);
  const ids = async (want) => {
    const { json } = await req(s, 'POST', '/v2/snapshots', { auth: a.token, body: { replica_id: a.replica, sharing_version: 1, want } });
    return (await req(s, 'GET', `/v2/snapshots/${json.snapshot_token}?limit=500`, { auth: a.token })).json.rows.map((r) => r.entity_id);
  };
  assert.deepEqual(await ids(['open', 'recent_done']), ['L1', 'open', 'p-open']);
  assert.deepEqual(await ids(['older_done']), ['old', 'p-old']);
  const history = await req(s, 'POST', '/v2/history', { auth: a.token, body: { list_id: 'L1', limit: 10 } });
  assert.deepEqual(history.json.rows.map((r) => r.entity_id), ['old', 'p-old']);
});

test('history: a list\'s older completed tasks, newest first, page by page', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const ago = (days) => new Date(Date.now() - days * 86400000).toISOString();
  await a.sync([
    op('l', 'create', 'list', 'L1', { title: 'Work', kind: 'list' }),
    ...[40, 50, 60].map((d) => createTask(`d${d}`, `t${d}`, `${d}`, { list_id: 'L1', is_done: true, completed_at: ago(d) })),
    createTask('r', 'recent', 'Recent', { list_id: 'L1', is_done: true, completed_at: ago(2) }),
    op('st', 'create', 'step', 's50', { task_id: 't50', title: 'Step' }),
  ]);
  const page = async (before) => (await req(s, 'POST', '/v2/history', { auth: a.token, body: { list_id: 'L1', limit: 2, ...(before ? { before } : {}) } })).json;
  const first = await page();
  assert.deepEqual(first.rows.map((r) => r.entity_id), ['t40', 't50', 's50']);
  assert.equal(first.has_more, true);
  const second = await page(first.next_before);
  assert.deepEqual([second.rows.map((r) => r.entity_id), second.has_more, second.next_before], [['t60'], false, null]);
  assert.deepEqual((await req(s, 'POST', '/v2/history', { auth: a.token, body: { list_id: 'nope', limit: 100 } })).json.rows, []);
});

test('first upload: the expected state, the inbox merged, clashing ids and titles, repeated and acknowledged', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const upload = (body) => req(s, 'POST', '/v1/uploads', { auth: a.token, body: { name_suffix: 'Laptop', ...body } });
  const inbox = (id) => ({ entity: 'list', id, fields: { title: 'Inbox', kind: 'inbox' } });
  const first = await upload({ upload_id: 'u1', expected_state: 'empty', rows: [
    inbox('in-1'), { entity: 'list', id: 'L1', fields: { title: 'Work', kind: 'list' } },
    { entity: 'task', id: 't1', fields: { list_id: 'in-1', title: 'One' } }] });
  assert.deepEqual(first.json, { id_map: {}, renamed_lists: [] });
  assert.deepEqual((await req(s, 'GET', '/v1/account/state', { auth: a.token })).json, { state: 'has_data', counts: { lists: 1, tasks: 1 } });

  const stale = await upload({ upload_id: 'u2', expected_state: 'empty', rows: [] });
  assert.deepEqual([stale.status, stale.json], [409, { error: 'account_state_changed' }]);

  const second = await upload({ upload_id: 'u2', expected_state: 'has_data', rows: [
    inbox('in-2'), { entity: 'list', id: 'L1', fields: { title: 'work', kind: 'list' } },
    { entity: 'task', id: 't2', fields: { list_id: 'in-2', title: 'Two' } },
    { entity: 'task', id: 't3', fields: { list_id: 'L1', title: 'Three' } }] });
  const newL1 = second.json.id_map.L1;
  assert.deepEqual(second.json, { id_map: { 'in-2': 'in-1', L1: newL1 }, renamed_lists: [{ id: newL1, title: 'work (Laptop)' }] });
  const tasks = Object.fromEntries(s.rows('a@example.test').filter((r) => r.entity === 'task').map((r) => [r.id, r.list_id]));
  assert.deepEqual(tasks, { t1: 'in-1', t2: 'in-1', t3: newL1 }, 'references follow the new ids');
  assert.equal(s.rows('a@example.test').filter((r) => r.entity === 'list').length, 3);

  assert.deepEqual((await upload({ upload_id: 'u2', expected_state: 'has_data', rows: [] })).json, second.json, 'an upload id is applied once');
  assert.equal((await req(s, 'POST', '/v1/uploads/u2/ack', { auth: a.token })).status, 204);
  assert.equal((await req(s, 'POST', '/v1/uploads/nope/ack', { auth: a.token })).status, 404);
  assert.equal((await upload({ upload_id: 'u3', expected_state: 'empty', rows: [{ entity: 'task' }] })).status, 400);
});

test('replicas and push devices: ids travel percent-encoded, unknown ones are refused', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const other = await device(s, 'b@example.test');
  const registration = { provider: 'apns', environment: 'sandbox', token: 'tok', locale: 'en-US', alerts_allowed: true };
  const put = (id, body = registration, auth = a.token) => req(s, 'PUT', `/v1/push-devices/${encodeURIComponent(id)}`, { auth, body });
  assert.equal((await put(a.replica)).status, 204);
  assert.deepEqual(s.replicas('a@example.test')[0].push, registration);
  assert.equal((await put(a.replica, { ...registration, alerts_allowed: 'yes' })).status, 400);
  assert.equal((await put(other.replica)).status, 404, 'another account\'s replica');
  assert.equal((await put('a/b')).status, 404);
  assert.equal((await req(s, 'PUT', '/v1/push-devices/', { auth: a.token, body: registration })).status, 404, 'an empty segment names nothing');
  assert.equal((await req(s, 'DELETE', `/v1/push-devices/${a.replica}`, { auth: a.token })).status, 204);
  assert.equal((await req(s, 'DELETE', `/v1/replicas/${a.replica}`, { auth: a.token })).status, 204);
  assert.equal((await req(s, 'DELETE', `/v1/replicas/${a.replica}`, { auth: a.token })).status, 404);
  assert.equal((await req(s, 'GET', '/v1/replicas', { auth: a.token })).status, 405);
});

test('faults: injected answers, delays, hangs, dropped connections and cut bodies; the request log', async (t) => {
  const s = await serve(t);
  const a = await device(s, 'a@example.test');
  const sync = (ops, signal) => fetch(`${s.origin}/v2/sync`, {
    method: 'POST', signal, headers: { authorization: `Bearer ${a.token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ replica_id: a.replica, cursors: {}, ops, limit: 1000, sharing_version: 1 }),
  });
  const tasks = () => s.rows('a@example.test').map((r) => r.id);

  const limited = s.fail({ method: 'POST', path: '/v2/*', status: 429, retryAfter: 7, times: 2 });
  for (let i = 0; i < 2; i += 1) {
    const r = await sync([]);
    assert.deepEqual([r.status, r.headers.get('retry-after'), await r.json()], [429, '7', { error: 'injected' }]);
  }
  assert.equal(limited.hits, 2);
  assert.equal((await sync([])).status, 200, 'the rule is spent');
  assert.equal((await req(s, 'GET', '/v1/account/state', { auth: a.token })).status, 200, 'other paths pass');

  s.fail({ path: '/v2/sync', drop: true });
  await assert.rejects(sync([createTask('d1', 'dropped', 'x')]));
  s.fail({ path: '/v2/sync', drop: 'after' });
  await assert.rejects(sync([createTask('d2', 'applied', 'x')]));
  assert.deepEqual(tasks(), ['applied'], 'dropped before: not applied; dropped after: applied');

  s.fail({ path: '/v2/sync', cut: true });
  const cut = await sync([createTask('c1', 'cut', 'x')]);
  assert.equal(cut.status, 200);
  await assert.rejects(cut.text(), 'the body ends early');
  assert.ok(tasks().includes('cut'));

  s.fail({ path: '/v2/sync', delayMs: 150 });
  let at = Date.now();
  assert.equal((await sync([])).status, 200);
  assert.ok(Date.now() - at >= 140);

  s.fail({ path: '/v2/sync', hang: true });
  at = Date.now();
  await assert.rejects(sync([], AbortSignal.timeout(200)), { name: 'TimeoutError' });
  assert.ok(Date.now() - at < 1000);

  const logged = s.requests({ method: 'POST', path: /^\/v2\/sync$/ });
  assert.deepEqual(logged.map((e) => e.status), [429, 429, 200, 'dropped', 'dropped', 200, 200, 'hung']);
  assert.equal(logged[4].body.ops[0].op_id, 'd2');
  assert.equal(logged[0].headers.authorization, `Bearer ${a.token}`);
  assert.equal(logged[0].fault, limited);
  assert.throws(() => s.fail({ drop: 'sometimes' }));

  // A rewritten answer: the request takes effect, the client reads what the rule made of the answer.
  s.fail({
    path: '/v2/sync',
    rewrite: (body) => {
      delete body.manifest;
      body.results = body.results.map((r) => ({ op_id: r.op_id, status: 'rejected', error: 'viewer_read_only' }));
      return body;
    },
  });
  const rewritten = await sync([createTask('w1', 'rewritten', 'x')]);
  const text = await rewritten.text();
  assert.equal(s.log.at(-1).sent, Buffer.byteLength(text));
  assert.equal('manifest' in JSON.parse(text), false);
  assert.deepEqual(JSON.parse(text).results, [{ op_id: 'w1', status: 'rejected', error: 'viewer_read_only' }]);
  assert.ok(tasks().includes('rewritten'));
  s.fail({ path: '/v2/sync', status: 200, body: (entry) => ({ results: entry.body.ops.map((o) => ({ op_id: o.op_id, status: 'applied' })) }) });
  assert.deepEqual((await (await sync([createTask('f1', 'made-up', 'x')])).json()).results, [{ op_id: 'f1', status: 'applied' }]);
  assert.ok(!tasks().includes('made-up'), 'an injected answer replaces the handling');
});
