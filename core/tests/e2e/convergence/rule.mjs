// The test's own model of the server's rule for concurrent edits
// (server/README.md), to judge every acknowledged edit once the engines have
// converged. Per field: a push made from the field's current version wins
// and takes the next version; one made from an older version is superseded
// and the field keeps its value; writing the value already there changes
// nothing. An engine sends each edit from the version its previous edit of
// the field reached, so:
//
// 1. No push is ever superseded by a value its own engine wrote, but for a
//    row made again (a next occurrence) by an engine whose clock runs more
//    than a month ahead: its store purged the row's tombstone as a month
//    old, and the row goes out knowing nothing of what was there.
// 2. An engine's last acknowledged edit of a field is the final value of a
//    live row whose task (for what hangs on a task) is live, unless
//    a. it reached the server, and a later write by another writer won (that
//       writer had seen it);
//    b. it reached the server superseded by another writer's value, and the
//       engine shows it as a refused change where one is made: every field
//       but note and position (whose losses are not copied), of tasks,
//       steps, lists, groups and labels (settings give the server's value
//       back silently), unless the edit was one a command made on the side
//       (`quiet`: a repeating task's next occurrence made or taken back by
//       completing or reopening it). A synced setting written to a row of
//       its key other than the older one, which every device keeps, counts
//       as superseded;
//    c. the server rejected it (its row was gone there), shown as a refused
//       change;
//    d. it never had to be pushed: the engine already held that value (an
//       earlier write of it), or the server deleted the row (or a row it
//       hangs on) after the edit, which drops the pending change; so does
//       a delete the server held when the edit (not a restore) was made,
//       which the engine had not heard of yet (a row live at the end was
//       then made again: a next occurrence, written whole);
//    e. it was a list's group, and the group was deleted (before or after
//       the edit): the server takes the group's lists out of it, and each
//       engine that hears of it does too and pushes that (into the edit
//       itself when it is still to be pushed).
//    The deleted state of a row whose list or task (any it was ever in) was
//    ever deleted follows that parent (a delete or restore of a list takes
//    its tasks along), and is left to the comparison of the rows.
// 3. What a careful service refuses ("gone") it never takes: a task created
//    or moved into a list it holds deleted (one the list did not hold when
//    it was deleted), and an edit of a task it holds deleted. Taking them
//    would lose what the user typed without a trace (the task deleted with
//    the list, the edit written onto a tombstone). A refusal shows as a
//    refused change on its engine, unless that engine then deleted the row
//    itself (the user's delete, the delete of the list it was made into, or
//    a reopening that took back the next occurrence it had made), while the
//    create was out or after it was refused: a refused create goes with its
//    row, by the user's own doing.

const DEAD_COPIES = new Set(['task', 'step', 'list', 'group', 'label']);
const makesRefusal = (entity, field) => DEAD_COPIES.has(entity) && field !== 'note' && field !== 'position';

// Field names of the server ("deleted_at") and of the edits ("deleted").
const serverField = (field) => (field === 'deleted' ? 'deleted_at' : field);

export function checkEdits({ edits, history, final, engineOf, parentsOf, dead, inboxes, forgetful = new Set(), withdrawn = [], refusesGone = true }) {
  const failures = [];
  const fail = (text) => failures.push(text);
  const norm = (field, v) => {
    if (field === 'deleted') return v !== null && v !== undefined && v !== false;
    if (field === 'list_id' && (v === 'inbox' || inboxes.has(v))) return 'inbox';
    return v ?? null;
  };
  const same = (field, a, b) => JSON.stringify(norm(field, a)) === JSON.stringify(norm(field, b));
  // Whether the server deleted one of these rows after the moment `at`.
  const deletedSince = (at, keys) => keys.some((k) => history.events(k, 'deleted_at').some((e) => e.kind === 'write' && e.value != null && e.at > at));
  // Whether the server held the row deleted at the moment `at`.
  const deletedAt = (key, at) => {
    const e = history.events(key, 'deleted_at').findLast((x) => x.kind === 'write' && x.at < at);
    return e !== undefined && e.value != null;
  };
  const describe = (e) => `${e.kind} ${JSON.stringify(e.value)} by ${engineOf(e.writer)}`;

  // 1. No push superseded by its own engine's value.
  for (const [key, fields] of history.rows) {
    for (const [field, events] of fields) {
      for (const e of events) {
        const forgot = forgetful.has(engineOf(e.writer)) && ['create', 'add'].includes(e.op?.kind)
          && Object.keys(e.op.base_versions ?? {}).length === 0;
        if (e.kind === 'superseded' && e.holder != null && engineOf(e.holder) === engineOf(e.writer) && !forgot) {
          fail(`${key} ${field}: engine ${engineOf(e.writer)}'s push of ${JSON.stringify(e.value)} was superseded by a value it wrote itself`);
        }
      }
    }
  }

  // 2. The last acknowledged edit of each engine and field.
  const last = new Map();
  for (const x of edits) last.set(`${x.engine} ${x.key} ${x.field}`, x);
  for (const x of last.values()) {
    const [entity, id] = x.key.split(/:(.*)/s);
    const f = serverField(x.field);
    // A row the server never had counts as deleted (made and deleted
    // before it was pushed); fields of rows that end deleted are not judged,
    // nor those of rows whose task ends deleted: a device deletes them with
    // the task (and drops their waiting edits), while the server keeps them
    // as they were.
    const row = final(x.key);
    const task = row && entity !== 'task' && typeof row.fields.task_id === 'string' ? final(`task:${row.fields.task_id}`) : null;
    const gone = !row || row.deleted || task?.deleted === true;
    if (gone && x.field !== 'deleted') continue;
    const parents = parentsOf(x.key);
    if (x.field === 'deleted' && deletedSince(0, parents)) continue;
    const now = x.field === 'deleted' ? gone : row.fields[f];
    if (same(x.field, now, x.value)) continue;
    const at = `${x.key} ${x.field}: engine ${x.engine} set ${JSON.stringify(x.value)}, the server ends with ${row ? JSON.stringify(now) : 'no row'}`;
    // The writes of a setting to a row its devices give up did not stand.
    const events = history.events(x.key, f).map((e) => (row?.row && e.row !== row.row && e.kind !== 'rejected' ? { ...e, kind: 'superseded' } : e));
    const ungrouped = x.field === 'group_id' && now === null && x.value !== null && deletedSince(0, [`group:${x.value}`]);
    const pushed = events.find((e) => e.at > x.at && engineOf(e.writer) === x.engine && same(x.field, e.value, x.value));
    if (pushed) {
      if (pushed.kind === 'superseded' || pushed.kind === 'rejected') {
        if (pushed.kind === 'rejected' || (makesRefusal(entity, x.field) && !x.quiet)) {
          const shown = dead(x.engine, { entity, id, field: x.field, value: x.value, kind: pushed.kind, same: (a, b) => same(x.field, a, b) });
          if (shown !== true) fail(`${at}; its push was ${pushed.kind}${pushed.error ? ` (${pushed.error})` : ''}, yet ${shown}`);
        }
        continue;
      }
      const later = events.filter((e) => e.kind === 'write' && e.at > pushed.at);
      if (later.some((e) => engineOf(e.writer) !== x.engine)) continue;
      if (ungrouped) continue;
      fail(`${at}; it was written, and later writes: ${later.map(describe).join(', ') || 'none'}`);
      continue;
    }
    const heldBefore = events.some((e) => e.kind === 'write' && e.at < x.at && same(x.field, e.value, x.value));
    if (heldBefore || ungrouped) continue;
    if (deletedSince(x.at, [x.key, ...parents])) continue;
    if (x.field !== 'deleted' && [x.key, ...parents].some((k) => deletedAt(k, x.at))) continue;
    fail(`${at}; the edit never reached the server (its events: ${events.map(describe).join(', ') || 'none'})`);
  }
  // 3. Nothing taken into a deleted list or onto a deleted task.
  for (const [key, fields] of refusesGone ? history.rows : []) {
    if (!key.startsWith('task:')) continue;
    const id = key.slice('task:'.length);
    for (const [field, events] of fields) {
      for (const e of events) {
        const kind = e.op?.kind;
        const engine = engineOf(e.writer);
        if (!kind || engine === 'web' || e.kind === 'superseded') continue;
        // Only a task the list did not hold: one it held goes with its delete.
        const held = events.findLast((x) => x.kind === 'write' && x.at < e.at)?.value;
        const intoDeleted = field === 'list_id' && typeof e.value === 'string' && e.value !== held
          && ['create', 'add', 'set', 'move'].includes(kind) && deletedAt(`list:${e.value}`, e.at);
        const ontoDeleted = field !== 'deleted_at' && (kind === 'set' || kind === 'move') && deletedAt(key, e.at);
        if ((!intoDeleted && !ontoDeleted) || e.kind === 'same') continue;
        const what = intoDeleted ? `${kind} into the list ${e.value}, deleted on the server,` : `${kind} of ${field} while the task was deleted on the server,`;
        if (e.kind !== 'rejected') {
          fail(`${key}: engine ${engine}'s ${what} was taken (${e.kind}); a careful service refuses it "gone"`);
          continue;
        }
        const shown = dead(engine, { entity: 'task', id, field, value: e.value, kind: 'rejected', same: (a, b) => same(field, a, b) });
        const made = ['create', 'add'].includes(kind);
        // Taken back once made, before the refusal came or after it: the
        // task deleted, or the list it was made into while it was still there.
        const mine = (x) => x.engine === engine && x.key === key;
        const madeAt = edits.findLast((x) => mine(x) && x.field === 'deleted' && x.value === false && x.at <= e.at)?.at ?? e.at;
        const into = typeof e.op?.fields?.list_id === 'string' ? `list:${e.op.fields.list_id}` : null;
        const movedBefore = (at) => edits.some((x) => mine(x) && x.field === 'list_id' && x.at > madeAt && x.at < at);
        const takenBack = made && [...withdrawn, ...edits.filter((x) => x.field === 'deleted' && x.value === true)]
          .some((x) => x.engine === engine && x.at > madeAt && (x.key === key || (x.key === into && !movedBefore(x.at))));
        if (shown !== true && !takenBack) fail(`${key}: engine ${engine}'s ${what} was refused (${e.error}), yet ${shown}`);
      }
    }
  }
  return failures;
}
