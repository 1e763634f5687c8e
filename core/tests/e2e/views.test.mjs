// Task-list views through the module: an engine opened over an older data
// file answers Today, the smart lists, a list, a label and the small views by
// key from what the file held.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadEngine } from './module.mjs';

const m = loadEngine();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-views-'));
// Wednesday 2026-06-10, 10:00 at UTC+2.
const now = Date.UTC(2026, 5, 10, 8, 0);

const todo = {
  version: 4,
  lists: [
    { id: 'inbox', title: 'Inbox', kind: 'inbox', position: 'a0' },
    { id: 'work', title: 'Work', kind: 'user', position: 'a1' },
  ],
  tasks: [
    { id: 'plan', list_id: 'work', title: 'Plan the week', due_date: '2026-06-10', labels: ['office'],
      steps: [{ id: 's1', title: 'Agenda', done: true }, { id: 's2', title: 'Rooms' }] },
    { id: 'call', list_id: 'inbox', title: 'Call the bank', due_date: '2026-06-11', starred: true },
    { id: 'late', list_id: 'work', title: 'Expenses', due_date: '2026-06-01' },
    { id: 'done', list_id: 'work', title: 'Book flights', done: true, completed_at: now - 3600000 },
  ],
  today: [{ task_id: 'plan', local_date: '2026-06-10' }, { task_id: 'late', local_date: '2026-06-09' }],
  sorts: [{ list_id: 'work', by: 'title' }],
};

const call = async (request) => JSON.parse(await m.call(JSON.stringify(request)));
const query = async (q) => {
  const r = await call({ op: 'query', query: q });
  assert.equal(r.status, 'ok', JSON.stringify(r));
  assert.equal(r.reply.type, 'model');
  return r.reply;
};
const ids = (section) => section.tasks.map((t) => t.id);

before(async () => {
  const legacy = path.join(dir, 'legacy');
  fs.mkdirSync(legacy);
  fs.writeFileSync(path.join(legacy, 'todo.json'), JSON.stringify(todo));
  await m.open(JSON.stringify({ path: path.join(dir, 'db.sqlite'), now, tz: 'Europe/Paris', utc_offset_min: 120,
    legacy_dir: legacy }));
});
after(async () => {
  await m.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('Today shows the plan, the suggestions and the day', async () => {
  const { model, key } = await query({ type: 'today' });
  assert.deepEqual(key, { type: 'today' });
  assert.deepEqual(Object.keys(model), ['type', 'list', 'day', 'sections', 'open_count', 'completed', 'sort', 'empty',
    'import_card', 'agents', 'suggestions', 'today_date', 'plan_prompt', 'load_older']);
  assert.deepEqual(model.list, { kind: { type: 'today' }, id: 'today', title: null, list_id: null, group_id: null,
    theme: null, shared: false });
  assert.equal(model.day, '2026-06-10');
  assert.equal(model.sections.length, 1);
  const [task] = model.sections[0].tasks;
  assert.deepEqual(task, { id: 'plan', list_id: 'work', title: 'Plan the week', done: false, starred: false,
    in_today: true, list_title: 'Work', due: null, start_date: null, overdue: false, reminder: null, repeats: false,
    steps_done: 1, steps_total: 2, has_attachments: false, labels: ['office'], source: null });
  // Planned yesterday (and overdue): one suggestion; a task due tomorrow is none.
  assert.equal(model.suggestions, 1);
  assert.deepEqual(model.today_date, { date: '2026-06-10', weekday: 3, year: 2026, month: 6, day: 10 });
  assert.equal(model.plan_prompt, false);
});

test('smart lists, a list with its sort, the inbox', async () => {
  const all = (await query({ type: 'all' })).model;
  assert.deepEqual(ids(all.sections[0]), ['call', 'plan', 'late']);
  assert.deepEqual(all.sections[0].tasks[0].due, { type: 'tomorrow' });
  assert.deepEqual(all.sections[0].tasks[1].due, { type: 'due_today' });
  assert.deepEqual(all.sections[0].tasks[2].due, { type: 'overdue', days: 9, date: '2026-06-01' });
  assert.deepEqual(all.completed.tasks.map((t) => t.id), ['done']);

  const planned = (await query({ type: 'planned' })).model;
  assert.deepEqual(planned.sections.map((s) => s.kind.type), ['earlier', 'today', 'tomorrow']);

  const work = await query({ type: 'list', id: 'work' });
  assert.deepEqual(work.key, { type: 'list', id: 'work' });
  assert.deepEqual(work.model.sort, { by: { type: 'title' }, reverse: false });
  assert.deepEqual(ids(work.model.sections[0]), ['late', 'plan']);
  assert.equal(work.model.sections[0].tasks[0].list_title, null);
  assert.equal(work.model.open_count, 2);

  const inbox = (await query({ type: 'inbox' })).model;
  assert.equal(inbox.list.title, 'Inbox');
  assert.deepEqual(ids(inbox.sections[0]), ['call']);
  assert.deepEqual((await query({ type: 'list', id: 'inbox' })).model, inbox);

  const completed = (await query({ type: 'completed' })).model;
  assert.deepEqual(completed.sections.map((s) => s.kind), [{ type: 'day', day: '2026-06-10' }]);

  const important = (await query({ type: 'important' })).model;
  assert.deepEqual(ids(important.sections[0]), ['call']);
});

test('missing lists and labels, and the task order', async () => {
  assert.deepEqual((await query({ type: 'list', id: 'nope' })).model, { type: 'missing' });
  assert.deepEqual((await query({ type: 'label', label_id: 'nope' })).model, { type: 'missing' });
  const order = await query({ type: 'list_task_order', list_id: 'work' });
  assert.deepEqual(order.key, { type: 'list', id: 'work' });
  assert.equal(order.model.type, 'list_task_order');
  assert.deepEqual([...order.model.ids].sort(), ['done', 'late', 'plan']);
  assert.equal(order.model.manual, false);
});

test('every query answers its model under its key', async () => {
  const cases = [
    [{ type: 'home' }, 'home', { type: 'home' }],
    [{ type: 'suggestions' }, 'suggestions', { type: 'suggestions' }],
    [{ type: 'search', text: 'BANK' }, 'search', { type: 'search' }],
    [{ type: 'task', id: 'plan' }, 'task', { type: 'task', id: 'plan' }],
    [{ type: 'settings' }, 'settings', { type: 'settings' }],
    [{ type: 'sync' }, 'sync', { type: 'sync' }],
    [{ type: 'first_run', sidebar: true }, 'first_run', { type: 'first_run' }],
    [{ type: 'import' }, 'import', { type: 'import' }],
    [{ type: 'agents' }, 'agents', { type: 'agents' }],
    [{ type: 'list_sharing', list_id: 'work' }, 'list_sharing', { type: 'list_sharing', list_id: 'work' }],
    [{ type: 'join_preview' }, 'join_preview', { type: 'join_preview' }],
    [{ type: 'export' }, 'export', { type: 'export' }],
  ];
  const models = {};
  for (const [q, type, key] of cases) {
    const reply = await query(q);
    assert.equal(reply.model.type, type, JSON.stringify(q));
    assert.deepEqual(reply.key, key);
    models[type] = reply.model;
  }
  assert.deepEqual(models.home.rows.map((r) => [r.id, r.count]), [['work', 2]]);
  assert.equal(models.home.inbox_id, 'inbox');
  assert.deepEqual(models.search.groups.map((g) => [g.list_id, g.hits.map((h) => h.task.id)]), [['inbox', ['call']]]);
  assert.deepEqual(models.task.task.steps.map((st) => st.title), ['Agenda', 'Rooms']);
  assert.deepEqual(models.task.task.list, { id: 'work', title: 'Work', kind: { type: 'list' }, route: 'work' });
  // Services not signed in show their resting state.
  assert.deepEqual(models.agents.state, { type: 'signed_out' });
  assert.deepEqual(models.list_sharing, { type: 'list_sharing', list_id: 'work', loading: false });
  assert.deepEqual(models.join_preview, { type: 'join_preview', loading: false, joining: false, signed_in: false });
  assert.equal(models.import.phase, 'idle');
  assert.equal(models.sync.account.state.type, 'anonymous');
  assert.deepEqual(models.export.tasks.map((t) => t.id).sort(), ['call', 'done', 'late', 'plan']);
});

test('views by key', async () => {
  const lists = await call({ op: 'view', key: { type: 'lists' } });
  assert.deepEqual(lists.reply.view.lists.map((l) => [l.id, l.open_count]), [['inbox', 1], ['work', 2]]);
  const today = await call({ op: 'view', key: { type: 'today' } });
  assert.deepEqual(today.reply.view, { type: 'today', day: '2026-06-10', completed: [], open: [
    { id: 'plan', list_id: 'work', title: 'Plan the week', is_done: false, is_starred: false, due_date: '2026-06-10',
      steps_done: 1, steps_total: 2, in_today: true }] });
  const task = await call({ op: 'view', key: { type: 'task', id: 'plan' } });
  assert.deepEqual(task.reply.view.steps, [['s1', 'Agenda', true], ['s2', 'Rooms', false]]);
  assert.deepEqual(await call({ op: 'view', key: { type: 'list', id: 'nope' } }),
    { status: 'error', error: { kind: 'store', message: 'storage not ready' } });
});
