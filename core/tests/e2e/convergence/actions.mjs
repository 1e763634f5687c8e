// What the engines do in a run: a table of commands over every synced kind
// of row, each with its weight, the ids it needs and the edits an ok reply
// acknowledges ({key: "entity:id", field, value}, with the value the server
// will hold). "deleted" stands for a row's deleted_at (true or false), and
// "inbox" for whichever inbox a task landed in. Ids any engine made go to
// shared pools, so engines also act on rows they may not have yet (a refused
// command acknowledges nothing); `series` names a task whose next occurrence,
// if the command made one, joins the pools.
import { sql } from '../store_rows.mjs';

// Texts beyond ASCII that titles carry now and then.
const FLAVOURS = ['', '', '', ' é', ' Straße', ' 😀', ' 中文', ' ملف', ' a\u0301'];
const COLORS = ['red', 'blue', 'green'];
const TAGS = ['home', 'urgent', 'later'];
const SWITCH_KEYS = ['add_to_top', 'star_to_top', 'confirm_delete', 'questions_from_assistants'];
const SMART_KEYS = ['show_important', 'show_planned', 'show_all'];

const key = (entity, id) => `${entity}:${id}`;

export function actionTable() {
  const text = (c, prefix) => `${prefix}${c.n}${c.rnd.pick(FLAVOURS)}`;
  const day = (c) => `2026-07-${String(10 + c.rnd.int(20))}`;
  const field = (entity, f, value) => (id) => [{ key: key(entity, id), field: f, value }];
  return [
    // tasks, inbox tasks included
    [8, 'add_task', null, (c) => {
      const list = c.rnd.chance(0.3) ? null : c.rnd.pick(c.pools.lists);
      const title = text(c, 't');
      return {
        command: { type: 'add_task', title, ...(list ? { list_id: list } : {}), ...(c.rnd.chance(0.2) ? { today: true } : {}) },
        created: 'tasks',
        edits: (id) => [
          { key: key('task', id), field: 'title', value: title },
          { key: key('task', id), field: 'list_id', value: list ?? 'inbox' },
          { key: key('task', id), field: 'deleted', value: false },
        ],
      };
    }],
    [6, 'edit title', 'tasks', (c, id) => {
      const title = text(c, 'title ');
      return { command: { type: 'edit_task', task_id: id, patch: { title } }, edits: () => field('task', 'title', title)(id) };
    }],
    [3, 'edit note', 'tasks', (c, id) => {
      const note = text(c, 'note ');
      return { command: { type: 'edit_task', task_id: id, patch: { note } }, edits: () => field('task', 'note', note)(id) };
    }],
    [3, 'star', 'tasks', (c, id) => {
      const v = c.rnd.chance(0.5);
      return { command: { type: 'edit_task', task_id: id, patch: { is_starred: v } }, edits: () => field('task', 'is_starred', v)(id) };
    }],
    [2, 'due date', 'tasks', (c, id) => {
      const v = day(c);
      return { command: { type: 'edit_task', task_id: id, patch: { due_date: v } }, edits: () => field('task', 'due_date', v)(id) };
    }],
    [3, 'move task', 'tasks', (c, id) => {
      const list = c.rnd.pick(c.pools.lists);
      return { command: { type: 'move_task', task_id: id, list_id: list }, edits: () => field('task', 'list_id', list)(id) };
    }],
    [3, 'complete', 'tasks', (c, id) => {
      const v = c.rnd.chance(0.6);
      return { command: { type: 'complete_task', task_id: id, done: v }, edits: () => field('task', 'is_done', v)(id) };
    }],
    [2, 'delete task', 'tasks', (c, id) => ({ command: { type: 'delete_task', task_id: id }, edits: () => field('task', 'deleted', true)(id) })],
    [2, 'restore task', 'tasks', (c, id) => ({ command: { type: 'restore_task', id }, edits: () => field('task', 'deleted', false)(id) })],
    [1, 'reorder task', 'tasks', (c, id) => ({ command: { type: 'reorder_task', task_id: id, before_id: c.rnd.chance(0.5) ? c.rnd.pick(c.pools.tasks) : null } })],
    // Today
    [3, 'today', 'tasks', (c, id) => ({ command: { type: 'set_today', task_id: id, on: c.rnd.chance(0.6) } })],
    [1, 'reorder today', 'tasks', (c, id) => ({ command: { type: 'reorder_today', task_id: id, before_id: c.rnd.chance(0.5) ? c.rnd.pick(c.pools.tasks) : null } })],
    // steps
    [3, 'add step', 'tasks', (c, id) => {
      const title = text(c, 's');
      return {
        command: { type: 'add_step', task_id: id, title },
        created: 'steps',
        edits: (step) => [{ key: key('step', step), field: 'title', value: title }, { key: key('step', step), field: 'task_id', value: id },
          { key: key('step', step), field: 'deleted', value: false }],
      };
    }],
    [2, 'rename step', 'steps', (c, id) => {
      const title = text(c, 'step ');
      return { command: { type: 'rename_step', step_id: id, title }, edits: () => field('step', 'title', title)(id) };
    }],
    [2, 'step done', 'steps', (c, id) => {
      const v = c.rnd.chance(0.6);
      return { command: { type: 'set_step_done', step_id: id, done: v }, edits: () => field('step', 'is_done', v)(id) };
    }],
    [1, 'move step', 'steps', (c, id) => ({ command: { type: 'move_step', step_id: id, before_id: c.rnd.chance(0.5) ? c.rnd.pick(c.pools.steps) : null } })],
    [1, 'delete step', 'steps', (c, id) => ({ command: { type: 'delete_step', step_id: id }, edits: () => field('step', 'deleted', true)(id) })],
    // labels and task labels
    [2, 'tag', 'tasks', (c, id) => ({ command: { type: 'tag_task', task_id: id, name: c.rnd.pick(TAGS) }, created: 'labels' })],
    [1, 'untag', 'tasks', (c, id) => (c.pools.labels.length ? { command: { type: 'untag_task', task_id: id, label_id: c.rnd.pick(c.pools.labels) } } : null)],
    [1, 'add label', null, (c) => {
      const name = `lab${c.n}`;
      const color = c.rnd.pick(COLORS);
      return {
        command: { type: 'add_label', name, color },
        created: 'labels',
        edits: (id) => [{ key: key('label', id), field: 'name', value: name }, { key: key('label', id), field: 'color', value: color },
          { key: key('label', id), field: 'deleted', value: false }],
      };
    }],
    [2, 'edit label', 'labels', (c, id) => {
      if (c.rnd.chance(0.5)) {
        const name = `lab${c.n}`;
        return { command: { type: 'edit_label', label_id: id, name, color: null }, edits: () => field('label', 'name', name)(id) };
      }
      const color = c.rnd.pick(COLORS);
      return { command: { type: 'edit_label', label_id: id, name: null, color }, edits: () => field('label', 'color', color)(id) };
    }],
    [1, 'delete label', 'labels', (c, id) => ({ command: { type: 'delete_label', label_id: id }, edits: () => field('label', 'deleted', true)(id) })],
    // lists and groups
    [1, 'add list', null, (c) => {
      const title = text(c, 'L');
      return {
        command: { type: 'add_list', title },
        created: 'lists',
        edits: (id) => [{ key: key('list', id), field: 'title', value: title }, { key: key('list', id), field: 'deleted', value: false }],
      };
    }],
    [2, 'rename list', 'lists', (c, id) => {
      const title = text(c, 'list ');
      return { command: { type: 'rename_list', list_id: id, title }, edits: () => field('list', 'title', title)(id) };
    }],
    // The first list is never deleted: an uploading device names the
    // account's state, which stays "has_data" with it.
    [1, 'delete list', 'lists', (c, id) => (id === c.pools.lists[0] ? null
      : { command: { type: 'delete_list', list_id: id }, edits: () => field('list', 'deleted', true)(id) })],
    [1, 'restore list', 'lists', (c, id) => ({ command: { type: 'restore_list', id }, edits: () => field('list', 'deleted', false)(id) })],
    [2, 'list to group', 'lists', (c, id) => {
      const group = c.pools.groups.length && c.rnd.chance(0.7) ? c.rnd.pick(c.pools.groups) : null;
      return { command: { type: 'move_list_to_group', list_id: id, group_id: group }, edits: () => field('list', 'group_id', group)(id) };
    }],
    [1, 'move home item', 'lists', (c, id) => ({
      command: { type: 'move_home_item', id: c.pools.groups.length && c.rnd.chance(0.3) ? c.rnd.pick(c.pools.groups) : id, before_id: c.rnd.chance(0.5) ? c.rnd.pick(c.pools.lists) : null },
    })],
    [1, 'add group', null, (c) => {
      const title = text(c, 'G');
      return {
        command: { type: 'add_group', title },
        created: 'groups',
        edits: (id) => [{ key: key('group', id), field: 'title', value: title }, { key: key('group', id), field: 'deleted', value: false }],
      };
    }],
    [1, 'rename group', 'groups', (c, id) => {
      const title = text(c, 'group ');
      return { command: { type: 'rename_group', group_id: id, title }, edits: () => field('group', 'title', title)(id) };
    }],
    // Ungrouping takes its lists out of the group: those lists are read
    // first, as the engine has them, to acknowledge that edit of theirs too.
    [1, 'ungroup', 'groups', (c, id, e) => {
      const lists = sql(e.db, `SELECT id FROM lists WHERE group_id = '${id}' AND deleted_at IS NULL`).map((r) => r.id);
      return {
        command: { type: 'ungroup', group_id: id },
        edits: () => [...field('group', 'deleted', true)(id), ...lists.map((l) => ({ key: key('list', l), field: 'group_id', value: null }))],
      };
    }],
    // A repeating task: each completion makes the next occurrence under an
    // id derived from the series (the same on every device), a reopening
    // takes an untouched one back. Occurrences join the series pool.
    [1, 'repeat', 'tasks', (c, id) => ({ command: { type: 'set_repeat', task_id: id, rule: c.rnd.chance(0.8) ? 'FREQ=DAILY' : null }, series: id })],
    [4, 'complete occurrence', 'series', (c, id) => {
      const v = c.rnd.chance(0.6);
      return { command: { type: 'complete_task', task_id: id, done: v }, edits: () => field('task', 'is_done', v)(id), series: id };
    }],
    [2, 'rename occurrence', 'series', (c, id) => {
      const title = text(c, 'daily ');
      return { command: { type: 'edit_task', task_id: id, patch: { title } }, edits: () => field('task', 'title', title)(id) };
    }],
    [1, 'delete occurrence', 'series', (c, id) => ({ command: { type: 'delete_task', task_id: id }, edits: () => field('task', 'deleted', true)(id) })],
    [1, 'restore occurrence', 'series', (c, id) => ({ command: { type: 'restore_task', id }, edits: () => field('task', 'deleted', false)(id) })],
    // A list shared gets a stream of its own, its tasks with it: the other
    // devices download it as a new stream.
    [1, 'share list', 'lists', (c, id) => ({ command: { type: 'create_share_link', list_id: id } })],
    // A full download of the account while everything else goes on.
    [1, 'redownload', null, () => ({ command: { type: 'redownload' } })],
    // synced settings
    [2, 'setting', null, (c) => {
      const name = c.rnd.pick([...SWITCH_KEYS, ...SMART_KEYS]);
      const v = c.rnd.chance(0.5);
      return {
        command: { type: 'set_setting', key: name, value: v },
        edits: () => (SWITCH_KEYS.includes(name) ? [{ key: `setting-key:${name}`, field: 'value', value: v }] : []),
      };
    }],
  ].map(([weight, name, needs, make]) => ({ weight, name, needs, make }));
}

// One action for engine `e`: the command (with its request id) and what an
// ok reply acknowledges; null when the pools cannot serve it yet.
export function pickAction(table, c, e) {
  const usable = table.filter((a) => a.needs === null || c.pools[a.needs].length > 0);
  const action = c.rnd.weighted(usable.map((a) => [a.weight, a]));
  // Half the time one of the newest rows, which the engines are then likely
  // to edit at once.
  const pool = action.needs ? c.pools[action.needs] : null;
  const id = pool ? c.rnd.pick(c.rnd.chance(0.5) ? pool.slice(-3) : pool) : null;
  c.n += 1;
  const made = action.make(c, id, e);
  if (!made) return null;
  return { name: action.name, ...made, command: { request_id: `r${c.seed}-${c.n}`, ...made.command }, edits: made.edits ?? (() => []) };
}

// The command and edits of one action by name, for the scripted moments of
// a run; null when the pools cannot serve it.
export function namedAction(table, c, e, name, id) {
  const action = table.find((a) => a.name === name);
  if (!action || (action.needs && id === undefined && !c.pools[action.needs].length)) return null;
  c.n += 1;
  const made = action.make(c, id ?? (action.needs ? c.rnd.pick(c.pools[action.needs]) : null), e);
  if (!made) return null;
  return { name, ...made, command: { request_id: `r${c.seed}-${c.n}`, ...made.command }, edits: made.edits ?? (() => []) };
}

// Another device of the account, writing straight into the server as a
// client that has just pulled would (its base versions are the server's,
// so each of its writes wins): titles with texts a device may not be able
// to hold as they are (a lone surrogate), stars, and new tasks.
export function webEdit(c, server, email) {
  const userId = server.userId(email);
  const live = (entity) => server.rows(email).filter((r) => r.entity === entity);
  const tasks = live('task');
  const base = (entity, id, names) => {
    const row = server.streams.findRow(userId, entity, id)?.row;
    return Object.fromEntries(names.map((n) => [n, row?.fields.get(n)?.version ?? 0]));
  };
  c.n += 1;
  const opId = `web-${c.seed}-${c.n}`;
  const what = tasks.length ? c.rnd.int(4) : 3;
  if (what <= 1) {
    const task = c.rnd.pick(tasks);
    const title = `web ${c.n}${c.rnd.pick(['', ' \ud83d', ' \udc00x', ' 😀', ' é'])}`;
    return { op: { op_id: opId, entity: 'task', entity_id: task.id, kind: 'set', fields: { title }, base_versions: base('task', task.id, ['title']) },
      edits: [{ key: key('task', task.id), field: 'title', value: title }] };
  }
  if (what === 2) {
    const task = c.rnd.pick(tasks);
    const v = !task.is_starred;
    return { op: { op_id: opId, entity: 'task', entity_id: task.id, kind: 'set', fields: { is_starred: v }, base_versions: base('task', task.id, ['is_starred']) },
      edits: [{ key: key('task', task.id), field: 'is_starred', value: v }] };
  }
  const lists = live('list').filter((l) => l.kind !== 'inbox');
  if (!lists.length) return null;
  const id = c.rnd.uuid();
  const list = c.rnd.pick(lists).id;
  const title = `web task ${c.n}`;
  return {
    op: {
      op_id: opId, entity: 'task', entity_id: id, kind: 'create',
      fields: { list_id: list, title, note: '', is_starred: false, is_done: false, completed_at: null, due_date: null, position: `a${c.n}` },
    },
    created: id,
    edits: [{ key: key('task', id), field: 'title', value: title }, { key: key('task', id), field: 'list_id', value: list },
      { key: key('task', id), field: 'deleted', value: false }],
  };
}
