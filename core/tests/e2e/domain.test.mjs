// The main road of the domain through the module: add, edit, complete,
// plan for Today, move, delete and undo tasks, replay a request id, and the
// rows and operation-log entries these leave in the database file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engineStore, keys, now, ok } from './store.mjs';

const store = engineStore('domain');
const { sql, dispatch } = store;

before(() => store.open({ syncing: true }));
after(() => store.close());

let task;
let inbox;

test('add a task with quick add, planned for today', async () => {
  const out = ok(await dispatch({ type: 'add_task', request_id: 'add-1', title: 'Call mum tomorrow at 5pm #family',
    quick: { settings: { recognize_dates: true, strip_dates: true } }, today: true }));
  task = out.created;
  inbox = sql("SELECT id FROM lists WHERE kind = 'inbox'")[0].id;
  const views = keys(out);
  assert.equal(new Set(views).size, views.length, 'each view once');
  for (const k of ['today', `list:${inbox}`, `task:${task}`, 'first_run', 'sync']) assert.ok(views.includes(k), k);
  assert.equal(views.at(-1), 'sync');

  assert.deepEqual(sql(`SELECT title, due_date, anchor_day, reminder_at, reminder_on, list_id FROM tasks`),
    [{ title: 'Call mum', due_date: '2026-06-11', anchor_day: 11, reminder_at: '2026-06-11T15:00:00.000Z',
      reminder_on: 1, list_id: inbox }]);
  assert.deepEqual(sql('SELECT name FROM labels'), [{ name: 'family' }]);
  assert.deepEqual(sql('SELECT local_date, added_tz FROM today_entries'), [{ local_date: '2026-06-10', added_tz: 'Europe/Paris' }]);
  assert.deepEqual(sql('SELECT entity, kind, state FROM oplog ORDER BY seq'), [
    { entity: 'label', kind: 'create', state: 'pending' },
    { entity: 'task', kind: 'create', state: 'pending' },
    { entity: 'task_label', kind: 'add', state: 'pending' },
    { entity: 'today_entry', kind: 'add', state: 'pending' },
  ]);
});

test('a replayed request id is answered from its receipt', async () => {
  const out = ok(await dispatch({ type: 'add_task', request_id: 'add-1', title: 'Something else' }));
  assert.deepEqual(out, { changed: [], effects: [], created: task });
  assert.equal(sql('SELECT count(*) AS n FROM tasks')[0].n, 1);
});

test('edit the task: its pending creation takes the new values', async () => {
  const out = ok(await dispatch({ type: 'edit_task', request_id: 'edit-1', task_id: task,
    patch: { title: ' Call mum and dad ', note: 'about Sunday', is_starred: true } }));
  assert.deepEqual(keys(out).slice(0, 2), [`task:${task}`, `list:${inbox}`]);
  const [create] = sql(`SELECT kind, fields FROM oplog WHERE entity = 'task'`);
  assert.equal(create.kind, 'create');
  const fields = JSON.parse(create.fields);
  assert.equal(fields.title, 'Call mum and dad');
  assert.equal(fields.note, 'about Sunday');
  assert.equal(fields.is_starred, true);

  const refused = await dispatch({ type: 'edit_task', request_id: 'edit-2', task_id: task, patch: { title: '  ' } });
  assert.deepEqual(refused, { status: 'error', error: { kind: 'invalid', message: 'A task needs a title.' } });
});

test('plan for today off and on again', async () => {
  ok(await dispatch({ type: 'set_today', request_id: 'today-1', task_id: task, on: false }));
  assert.equal(sql('SELECT count(*) AS n FROM today_entries')[0].n, 0);
  // The add and its remove never reached the server: both are gone from the log.
  assert.equal(sql(`SELECT count(*) AS n FROM oplog WHERE entity = 'today_entry'`)[0].n, 0);
  const out = ok(await dispatch({ type: 'set_today', request_id: 'today-2', task_id: task, on: true }));
  assert.deepEqual(keys(out).slice(0, 2), ['today', `task:${task}`]);
  assert.equal(sql(`SELECT count(*) AS n FROM today_entries WHERE local_date = '2026-06-10'`)[0].n, 1);
});

test('move the task to a new list', async () => {
  const list = ok(await dispatch({ type: 'add_list', request_id: 'list-1', title: 'Family' })).created;
  const out = ok(await dispatch({ type: 'move_task', request_id: 'move-1', task_id: task, list_id: list }));
  assert.deepEqual(keys(out).slice(0, 2), [`list:${inbox}`, `list:${list}`]);
  assert.equal(sql(`SELECT list_id FROM tasks WHERE id = '${task}'`)[0].list_id, list);
  assert.deepEqual(sql(`SELECT kind FROM home_order WHERE id = '${list}'`), [{ kind: 'list' }]);
  const missing = await dispatch({ type: 'move_task', request_id: 'move-2', task_id: task, list_id: 'nope' });
  assert.deepEqual(missing.error, { kind: 'not_found', message: 'list:nope' });
});

test('complete a repeating task and reopen it', async () => {
  ok(await dispatch({ type: 'set_repeat', request_id: 'repeat-1', task_id: task, rule: 'FREQ=WEEKLY;COUNT=2' }));
  const done = ok(await dispatch({ type: 'complete_task', request_id: 'done-1', task_id: task, done: true }, now + 60000));
  const [next] = sql(`SELECT id, due_date, recurrence_rrule, reminder_at FROM tasks WHERE id != '${task}'`);
  assert.deepEqual([next.due_date, next.recurrence_rrule, next.reminder_at],
    ['2026-06-18', 'FREQ=WEEKLY;COUNT=1', '2026-06-18T15:00:00.000Z']);
  assert.ok(keys(done).includes(`task:${next.id}`));
  assert.deepEqual(sql(`SELECT is_done, recurrence_rrule, next_id FROM tasks WHERE id = '${task}'`),
    [{ is_done: 1, recurrence_rrule: null, next_id: next.id }]);

  ok(await dispatch({ type: 'complete_task', request_id: 'done-2', task_id: task, done: false }, now + 120000));
  assert.deepEqual(sql(`SELECT is_done, recurrence_rrule FROM tasks WHERE id = '${task}'`),
    [{ is_done: 0, recurrence_rrule: 'FREQ=WEEKLY;COUNT=2' }]);
  assert.equal(sql(`SELECT deleted_at IS NOT NULL AS gone FROM tasks WHERE id = '${next.id}'`)[0].gone, 1);
});

test('delete the task and undo it inside its window; not after', async () => {
  const at = now + 180000;
  ok(await dispatch({ type: 'delete_task', request_id: 'del-1', task_id: task }, at));
  const held = sql(`SELECT entity, kind, hold_until FROM oplog WHERE delete_event IS NOT NULL ORDER BY seq`);
  assert.deepEqual(held.map((o) => `${o.entity}:${o.kind}`).sort(), ['task:delete', 'task_label:remove', 'today_entry:remove']);
  assert.ok(held.every((o) => o.hold_until === at + 10000));
  const marker = JSON.parse(sql(`SELECT extra FROM tasks WHERE id = '${task}'`)[0].extra)['~local_delete'];
  assert.deepEqual(Object.keys(marker), ['id', 'root', 'until', 'queued']);
  assert.deepEqual([marker.root, marker.until, marker.queued], [`task:${task}`, at + 10000, true]);

  ok(await dispatch({ type: 'restore_task', request_id: 'undo-1', id: task }, at + 9999));
  assert.equal(sql('SELECT count(*) AS n FROM oplog WHERE delete_event IS NOT NULL')[0].n, 0);
  assert.deepEqual(sql(`SELECT deleted_at, extra FROM tasks WHERE id = '${task}'`)[0].deleted_at, null);
  assert.equal(sql(`SELECT count(*) AS n FROM today_entries WHERE deleted_at IS NULL`)[0].n, 1);

  ok(await dispatch({ type: 'delete_task', request_id: 'del-2', task_id: task }, at + 20000));
  const late = await dispatch({ type: 'restore_task', request_id: 'undo-2', id: task }, at + 30000);
  assert.deepEqual(late, { status: 'error', error: { kind: 'undo_expired', message: 'undo period expired' } });
});

test('a synced setting reaches the operation log; a device preference does not', async () => {
  const out = ok(await dispatch({ type: 'set_setting', request_id: 'set-1', key: 'confirm_delete', value: false }));
  assert.deepEqual(keys(out), ['settings', 'lists', 'sync']);
  const [entry] = sql(`SELECT entity, entity_id, kind, fields FROM oplog WHERE entity = 'setting'`);
  assert.deepEqual([entry.kind, JSON.parse(entry.fields)], ['create', { key: 'confirm_delete', value: false }]);
  const record = JSON.parse(sql(`SELECT value FROM device WHERE key = 'sync.settings'`)[0].value);
  assert.equal(record.confirm_delete.id, entry.entity_id);

  ok(await dispatch({ type: 'set_device_setting', request_id: 'set-2', key: 'theme', value: 'dark' }));
  assert.equal(sql(`SELECT count(*) AS n FROM oplog WHERE entity = 'setting'`)[0].n, 1);
  const bad = await dispatch({ type: 'set_device_setting', request_id: 'set-3', key: 'theme', value: 'Dark' });
  assert.deepEqual(bad.error, { kind: 'invalid', message: 'setting theme' });
});

test('every committed command left its receipt and moved the revisions', () => {
  const receipts = sql('SELECT request_id FROM request_receipts ORDER BY request_id').map((r) => r.request_id);
  for (const id of ['add-1', 'edit-1', 'today-1', 'today-2', 'list-1', 'move-1', 'done-1', 'done-2', 'del-1', 'undo-1',
    'del-2', 'set-1', 'set-2'])
    assert.ok(receipts.includes(id), id);
  for (const id of ['edit-2', 'move-2', 'undo-2', 'set-3']) assert.ok(!receipts.includes(id), id);
  const [meta] = sql('SELECT local_rev, write_rev, hlc_last FROM sync_meta');
  assert.equal(meta.local_rev, receipts.length);
  assert.match(meta.hlc_last, /^[0-9a-f]{16}$/);
});
