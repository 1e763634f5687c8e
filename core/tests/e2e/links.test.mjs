// Links and note conflicts through the module: the links of a task added,
// changed and removed, and a note conflict resolved both ways, with the
// operations the server receives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engineStore, keys } from './store.mjs';

const store = engineStore('links');
const { sql, send, refused } = store;

before(() => store.open({ syncing: true }));
after(() => store.close());

let task;

test('add, edit and delete links', async () => {
  task = (await send({ type: 'add_task', request_id: 'a-1', title: 'Read up' })).created;
  // 1,009 UTF-16 units in 3,009 bytes: accepted, as the task rows count it.
  const wide = `https://x.jp/${'\u65e5'.repeat(1000)}`;
  const added = await send({ type: 'add_link', request_id: 'k-1', task_id: task, url: `  ${wide} `, title: ' Wiki ' });
  assert.deepEqual(keys(added).slice(0, 1), [`task:${task}`]);
  const link = added.created;
  assert.deepEqual(sql(`SELECT url = '${wide}' AS same, title FROM links`), [{ same: 1, title: 'Wiki' }]);
  assert.equal(await refused({ type: 'add_link', request_id: 'k-2', task_id: task, url: `https://x.jp/${'\u{1F600}'.repeat(994)}`, title: '' }),
    'invalid: Only http and https links can be added.');

  await send({ type: 'edit_link', request_id: 'k-3', link_id: link, url: 'HTTP://Example.com/A', title: null });
  assert.deepEqual(sql('SELECT url, title FROM links'), [{ url: 'HTTP://Example.com/A', title: 'Wiki' }]);
  assert.deepEqual(sql(`SELECT kind, json_extract(fields, '$.url') AS url FROM oplog WHERE entity = 'link'`),
    [{ kind: 'create', url: 'HTTP://Example.com/A' }]);

  await send({ type: 'delete_link', request_id: 'k-4', link_id: link });
  assert.equal(sql('SELECT count(*) AS n FROM links')[0].n, 0);
  assert.equal(sql(`SELECT count(*) AS n FROM oplog WHERE entity = 'link'`)[0].n, 0, 'never sent, so nothing to send');
  assert.equal(await refused({ type: 'edit_link', request_id: 'k-5', link_id: link, title: 'x' }),
    'not_found: That link was removed.');
});

test('resolve note conflicts, keeping or restoring the note', async () => {
  await send({ type: 'edit_task', request_id: 'n-1', task_id: task, patch: { note: 'mine' } });
  sql(`INSERT INTO note_conflicts (id, entity, entity_id, field, loser, winner) VALUES
    ('c1', 'task', '${task}', 'note', 'theirs', 'mine'), ('c2', 'task', '${task}', 'note', 'older', 'mine')`);
  const kept = await send({ type: 'resolve_note_conflict', request_id: 'c-1', conflict_id: 'c1', restore: false });
  assert.deepEqual(keys(kept).slice(0, 2), [`task:${task}`, 'sync']);
  await send({ type: 'resolve_note_conflict', request_id: 'c-2', conflict_id: 'c2', restore: true });
  assert.deepEqual(sql(`SELECT note FROM tasks WHERE id = '${task}'`), [{ note: 'older' }]);
  assert.deepEqual(sql(`SELECT entity_id, kind FROM oplog WHERE entity = 'note_conflict' ORDER BY seq`),
    [{ entity_id: 'c1', kind: 'resolve' }, { entity_id: 'c2', kind: 'resolve' }]);
  assert.equal(await refused({ type: 'resolve_note_conflict', request_id: 'c-3', conflict_id: 'c2', restore: true }),
    'not_found: That note was already resolved.');
});
