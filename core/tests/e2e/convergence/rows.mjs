// The synced rows of every kind, as a device's database and the server hold
// them, in one comparable form: live rows only, field by field, ordered by
// id. Text is read from the database as its bytes, so that bytes that are
// not UTF-8 never pass for U+FFFD.
import { sql } from '../store_rows.mjs';

const TEXT = 'text';
const BOOL = 'bool';
const JSONV = 'json';
// A synced text without a column of its own, kept in the row's extra.
const EXTRA = 'extra';

// Each kind: its server entity, its table on a device, the synced columns
// (and synced fields kept in extra, as a repeating task's series) and the
// row it hangs on. Device-only columns stay out: created_at of groups,
// lists and tasks, anchor_day and next_id of tasks (the device's own
// bookkeeping of repeats), and every row's fv and the rest of its extra.
export const KINDS = [
  { entity: 'group', table: 'groups', fields: { title: TEXT, position: TEXT } },
  { entity: 'list', table: 'lists', fields: { title: TEXT, kind: TEXT, group_id: TEXT, position: TEXT } },
  { entity: 'label', table: 'labels', fields: { name: TEXT, color: TEXT } },
  {
    entity: 'task', table: 'tasks', parent: ['list', 'list_id'],
    fields: {
      list_id: TEXT, title: TEXT, note: TEXT, is_starred: BOOL, is_done: BOOL, completed_at: TEXT, due_date: TEXT,
      reminder_at: TEXT, reminder_on: BOOL, recurrence_rrule: TEXT, position: TEXT, source_agent: TEXT,
      source_project: TEXT, assignee_user_id: TEXT, ask_state: TEXT, ask_options: JSONV, ask_answer: TEXT,
      ask_answered_at: TEXT, ask_expires_at: TEXT, series_id: EXTRA, occurrence_date: EXTRA,
    },
  },
  { entity: 'step', table: 'steps', parent: ['task', 'task_id'], fields: { task_id: TEXT, title: TEXT, is_done: BOOL, position: TEXT } },
  { entity: 'task_label', table: 'task_labels', parent: ['task', 'task_id'], fields: { task_id: TEXT, label_id: TEXT, access_epoch: TEXT } },
  {
    entity: 'today_entry', table: 'today_entries', parent: ['task', 'task_id'],
    fields: { task_id: TEXT, local_date: TEXT, position: TEXT, added_tz: TEXT, access_epoch: TEXT },
  },
  { entity: 'home_order', table: 'home_order', fields: { kind: TEXT, position: TEXT } },
  // The user's own star and reminder of a task in a shared list, and the
  // group and sort of a shared list.
  {
    entity: 'task_personal', table: 'task_personal', parent: ['task', 'task_id'],
    fields: { task_id: TEXT, access_epoch: TEXT, is_starred: BOOL, reminder_at: TEXT, reminder_tz: TEXT, reminder_on: BOOL },
  },
  {
    entity: 'list_personal', table: 'list_personal', parent: ['list', 'list_id'],
    fields: { list_id: TEXT, access_epoch: TEXT, group_id: TEXT, position: TEXT, sort_by: TEXT, sort_dir: TEXT },
  },
];

// The synced settings: the server's "setting" rows by key, a device's
// settings by id ("smart_lists" gathers three of them).
export const SWITCHES = ['add_to_top', 'star_to_top', 'confirm_delete', 'questions_from_assistants'];
const SMART = { important: 'show_important', planned: 'show_planned', all: 'show_all' };

// UTF-8 bytes (as hex) to a JavaScript string; an encoded surrogate becomes
// that lone code unit, any other malformed byte shows as "\\x{hh}".
export function decodeText(hex) {
  const b = Buffer.from(hex, 'hex');
  let out = '';
  for (let i = 0; i < b.length;) {
    const c = b[i];
    const need = c < 0x80 ? 0 : c >= 0xc2 && c < 0xe0 ? 1 : c >= 0xe0 && c < 0xf0 ? 2 : c >= 0xf0 && c < 0xf5 ? 3 : -1;
    const tail = need > 0 ? [...b.subarray(i + 1, i + 1 + need)] : [];
    if (need < 0 || tail.length !== need || tail.some((t) => (t & 0xc0) !== 0x80)) {
      out += `\\x{${c.toString(16)}}`;
      i += 1;
      continue;
    }
    let cp = need === 0 ? c : c & (0xff >> (need + 2));
    for (const t of tail) cp = (cp << 6) | (t & 0x3f);
    const overlong = (need === 2 && cp < 0x800) || (need === 3 && (cp < 0x10000 || cp > 0x10ffff));
    if (overlong) {
      out += `\\x{${c.toString(16)}}`;
      i += 1;
      continue;
    }
    out += String.fromCodePoint(cp); // 0xd800..0xdfff gives the lone code unit
    i += need + 1;
  }
  return out;
}

function fromDevice(type, v) {
  if (v === null || v === undefined) return null;
  if (type === TEXT || type === EXTRA) return decodeText(v);
  if (type === JSONV) return JSON.parse(decodeText(v));
  return v;
}

// A device reads a lone surrogate in the server's text as U+FFFD (it stores
// well-formed text only), so that is what it must hold for it.
function fromServer(type, v) {
  if (v === null || v === undefined) return null;
  if (type === BOOL) return v ? 1 : 0;
  if ((type === TEXT || type === EXTRA) && typeof v === 'string') return v.toWellFormed();
  return v;
}

// Rows whose task is not live on the same side are left out: a device
// deletes what hangs on a task with it (and brings it back with a restore),
// while the server keeps such rows as they were; so are personal rows of a
// list that is not live. So are the home entries of
// lists and groups that are not live: nothing is placed by them, and a
// device that arrives later never makes them. Tasks are kept whatever their
// list: a task live on the server in a deleted list is lost to every device.
function withLiveParents(byKind) {
  const live = { task: new Set(byKind.task.map((r) => r.id)), list: new Set(byKind.list.map((r) => r.id)) };
  for (const kind of KINDS) {
    const [parent, field] = kind.parent ?? [];
    if (parent && parent !== 'list') byKind[kind.entity] = byKind[kind.entity].filter((r) => live[parent].has(r[field]));
    if (parent === 'list' && kind.entity !== 'task') byKind[kind.entity] = byKind[kind.entity].filter((r) => live.list.has(r[field]));
  }
  const placed = new Set([...byKind.list, ...byKind.group].map((r) => r.id));
  byKind.home_order = byKind.home_order.filter((r) => placed.has(r.id));
  return byKind;
}

// Everything the test reads of a device's database after it closed, in one
// query: its live rows of every kind, its synced settings, its replica, its
// refused changes and the ids of every inbox it held.
export function readDevice(db) {
  const text = (name, type) => {
    if (type === EXTRA) return `CASE WHEN json_extract(extra, '$.${name}') IS NULL THEN NULL ELSE hex(json_extract(extra, '$.${name}')) END`;
    return type === TEXT || type === JSONV ? `CASE WHEN ${name} IS NULL THEN NULL ELSE hex(${name}) END` : name;
  };
  const array = (cols, from) => `(SELECT json_group_array(json_object(${cols})) FROM (SELECT * FROM ${from}))`;
  const parts = KINDS.map((kind) => {
    const cols = ["'id', id", ...Object.entries(kind.fields).map(([name, type]) => `'${name}', ${text(name, type)}`)].join(', ');
    return `'${kind.entity}', ${array(cols, `${kind.table} WHERE deleted_at IS NULL ORDER BY id`)}`;
  });
  parts.push(`'settings', ${array("'id', id, 'value', value", 'settings WHERE deleted_at IS NULL')}`);
  parts.push(`'dead', ${array("'op_id', op_id, 'entity', entity, 'entity_id', entity_id, 'kind', kind, 'fields', fields, 'error', error",
    "oplog WHERE state = 'dead' ORDER BY seq")}`);
  parts.push(`'inboxes', (SELECT json_group_array(id) FROM lists WHERE kind = 'inbox')`);
  parts.push(`'replica', (SELECT replica_id FROM sync_meta)`);
  const [{ out }] = sql(db, `SELECT json_object(${parts.join(', ')}) AS out`);
  const all = JSON.parse(out);
  const rows = {};
  for (const kind of KINDS) {
    rows[kind.entity] = all[kind.entity].map((r) => ({
      id: r.id, ...Object.fromEntries(Object.entries(kind.fields).map(([name, type]) => [name, fromDevice(type, r[name])])),
    }));
  }
  rows.settings = deviceSettings(all.settings);
  return { rows: withLiveParents(rows), dead: all.dead, inboxes: all.inboxes, replica: all.replica };
}

function deviceSettings(rows) {
  const value = Object.fromEntries(rows.map((r) => [r.id, JSON.parse(r.value)]));
  const out = Object.fromEntries(SWITCHES.filter((k) => k in value).map((k) => [k, value[k]]));
  out.smart_lists = Object.fromEntries(Object.entries(SMART).map(([member, id]) => [member, value[id] ?? false]));
  return out;
}

// A key's value is that of its older row (the smaller id): devices that
// each made a row for a key before hearing of the other's all keep that
// one. `settingRow` names it by key.
export function serverRows(server, email) {
  const all = server.rows(email);
  const out = {};
  for (const kind of KINDS) {
    out[kind.entity] = all.filter((r) => r.entity === kind.entity)
      .map((r) => ({ id: r.id, ...Object.fromEntries(Object.entries(kind.fields).map(([name, type]) => [name, fromServer(type, r[name])])) }))
      .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  }
  const settings = {};
  const settingRow = {};
  for (const r of all.filter((x) => x.entity === 'setting')) {
    if (settingRow[r.key] === undefined || r.id < settingRow[r.key]) {
      settingRow[r.key] = r.id;
      settings[r.key] = r.value;
    }
  }
  out.settings = settings;
  out.settingRow = settingRow;
  return withLiveParents(out);
}

// The settings a device must agree on: every key the server holds.
export function settingsOf(rows, keys) {
  return Object.fromEntries(keys.filter((k) => k in rows.settings).map((k) => [k, rows.settings[k]]));
}
