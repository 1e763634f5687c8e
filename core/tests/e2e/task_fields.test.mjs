// Task fields through the module: the order of a list and of today's plan,
// the source of a task, its start date and the answer to an assistant's
// question.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engineStore, keys, now } from './store.mjs';

const store = engineStore('task-fields');
const { sql, send, refused } = store;

before(() => store.open({ syncing: true }));
after(() => store.close());

const t = {};
const order = () => sql('SELECT title FROM tasks ORDER BY position').map((r) => r.title);
const plan = () => sql('SELECT t.title FROM today_entries e JOIN tasks t ON t.id = e.task_id ORDER BY e.position')
  .map((r) => r.title);

test('reorder a list and today\'s plan', async () => {
  for (const title of ['A', 'B', 'C'])
    t[title] = (await send({ type: 'add_task', request_id: `a-${title}`, title, today: true })).created;
  const out = await send({ type: 'reorder_task', request_id: 'o-1', task_id: t.C, before_id: t.A });
  assert.deepEqual(order(), ['C', 'A', 'B']);
  assert.equal(keys(out)[0].startsWith('list:'), true);
  await send({ type: 'reorder_today', request_id: 'o-2', task_id: t.A, before_id: null });
  assert.deepEqual(plan(), ['B', 'C', 'A']);
  await send({ type: 'set_today', request_id: 'o-3', task_id: t.B, on: false });
  assert.equal(await refused({ type: 'reorder_today', request_id: 'o-4', task_id: t.B }),
    'not_found: That task is not in Today.');
});

test('clear the source and set a start date', async () => {
  sql(`UPDATE tasks SET source_agent = 'helper', source_project = 'inbox-zero' WHERE id = '${t.A}'`);
  const out = await send({ type: 'clear_source', request_id: 's-1', task_id: t.A });
  assert.deepEqual(keys(out).slice(0, 1), [`task:${t.A}`]);
  assert.deepEqual(sql(`SELECT source_agent, source_project FROM tasks WHERE id = '${t.A}'`),
    [{ source_agent: null, source_project: null }]);
  await send({ type: 'set_start_date', request_id: 's-2', id: t.A, date: ' 2026-07-01 ' });
  assert.equal(sql(`SELECT json_extract(extra, '$.start_date') AS d FROM tasks WHERE id = '${t.A}'`)[0].d, '2026-07-01');
  assert.equal(await refused({ type: 'set_start_date', request_id: 's-3', id: t.A, date: '2026-02-30' }),
    'invalid: start_date 2026-02-30');
});

test('answer an assistant\'s question once, before it expires', async () => {
  sql(`UPDATE tasks SET ask_state = 'open', ask_expires_at = '${new Date(now + 60000).toISOString()}'
    WHERE id IN ('${t.B}', '${t.C}')`);
  await send({ type: 'answer_question', request_id: 'q-1', task_id: t.B, answer: ' Tuesday ' }, now + 59999);
  assert.deepEqual(sql(`SELECT ask_state, ask_answer FROM tasks WHERE id = '${t.B}'`),
    [{ ask_state: 'answered', ask_answer: 'Tuesday' }]);
  assert.equal(await refused({ type: 'answer_question', request_id: 'q-2', task_id: t.B, answer: 'Wednesday' }, now + 1),
    'invalid: question_closed');
  assert.equal(await refused({ type: 'answer_question', request_id: 'q-3', task_id: t.C, answer: 'a\rb' }, now + 1),
    'invalid: invalid_answer');
  assert.equal(await refused({ type: 'answer_question', request_id: 'q-4', task_id: t.C, answer: 'late' }, now + 60000),
    'invalid: question_closed');
  assert.equal(await refused({ type: 'move_task', request_id: 'q-5', task_id: t.C, list_id: 'x' }),
    'invalid: question_pinned');
});
