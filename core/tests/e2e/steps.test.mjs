// Steps through the module: a task's checklist edited step by step, with
// the step counts of every view that shows the task kept right.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engineStore, keys } from './store.mjs';

const store = engineStore('steps');
const { sql, send, refused, call } = store;

before(() => store.open());
after(() => store.close());

let task;
const steps = {};

// The counts the Today view, the task's list view and the Today model show.
async function counts() {
  const today = (await call({ op: 'view', key: { type: 'today' } })).reply.view.open[0];
  const list = (await call({ op: 'view', key: { type: 'list', id: today.list_id } })).reply.view.open[0];
  const model = (await call({ op: 'query', query: { type: 'today' } })).reply.model.sections[0].tasks[0];
  assert.deepEqual([list.steps_done, list.steps_total], [today.steps_done, today.steps_total]);
  assert.deepEqual([model.steps_done, model.steps_total], [today.steps_done, today.steps_total]);
  return [today.steps_done, today.steps_total];
}
const titles = async () => (await call({ op: 'view', key: { type: 'task', id: task } })).reply.view.steps
  .map(([, title, done]) => `${title}${done ? '+' : ''}`);

test('add, complete and rename steps', async () => {
  task = (await send({ type: 'add_task', request_id: 'a-1', title: 'Trip', today: true })).created;
  for (const title of ['Tickets', 'Hotel', 'Bags'])
    steps[title] = (await send({ type: 'add_step', request_id: `s-${title}`, task_id: task, title })).created;
  assert.deepEqual(await counts(), [0, 3]);

  const done = await send({ type: 'set_step_done', request_id: 'd-1', step_id: steps.Tickets, done: true });
  assert.ok(keys(done).includes(`task:${task}`) && keys(done).includes('today'));
  assert.deepEqual(await counts(), [1, 3]);
  await send({ type: 'rename_step', request_id: 'n-1', step_id: steps.Bags, title: '  Pack bags ' });
  assert.deepEqual(await titles(), ['Tickets+', 'Hotel', 'Pack bags']);
  assert.equal(await refused({ type: 'rename_step', request_id: 'n-2', step_id: steps.Bags, title: ' ' }),
    'invalid: A step needs a title.');
});

test('reorder and delete steps', async () => {
  await send({ type: 'move_step', request_id: 'm-1', step_id: steps.Bags, before_id: steps.Tickets });
  await send({ type: 'move_step', request_id: 'm-2', step_id: steps.Tickets });
  assert.deepEqual(await titles(), ['Pack bags', 'Hotel', 'Tickets+']);
  await send({ type: 'delete_step', request_id: 'x-1', step_id: steps.Tickets });
  assert.deepEqual(await counts(), [0, 2]);
  assert.equal(await refused({ type: 'set_step_done', request_id: 'x-2', step_id: steps.Tickets, done: false }),
    'not_found: That step was deleted.');
});

test('promote a step to a task of its own', async () => {
  const out = await send({ type: 'promote_step', request_id: 'p-1', step_id: steps.Hotel });
  assert.deepEqual(sql(`SELECT title, list_id = (SELECT list_id FROM tasks WHERE id = '${task}') AS same_list
    FROM tasks WHERE id = '${out.created}'`), [{ title: 'Hotel', same_list: 1 }]);
  assert.deepEqual(await counts(), [0, 1]);
});

test('deleting and restoring the task brings its steps back', async () => {
  await send({ type: 'delete_task', request_id: 'dt-1', task_id: task });
  await send({ type: 'restore_task', request_id: 'dt-2', id: task });
  assert.deepEqual(await titles(), ['Pack bags']);
  assert.deepEqual(await counts(), [0, 1]);
});
