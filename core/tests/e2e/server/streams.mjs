// The test server's synchronised data: streams of rows with per-field
// versions, replicas, push devices, the /v2/sync exchange, the long poll,
// snapshots, the older history, and the first upload. See README.md for the
// rule for concurrent edits.
import { isDeepStrictEqual } from 'node:util';
import { HttpError, Hlc, newId, randomToken, isoTime, parseIsoTime, isObject, isText, nonEmptyText, wallStamp } from './wire.mjs';

const KINDS = new Set(['create', 'set', 'move', 'delete', 'add', 'remove', 'resolve']);
const RANK = {
  group: 0, list: 1, list_personal: 2, list_notification_pref: 3, label: 4, task: 5,
  task_personal: 6, step: 7, task_label: 8, today_entry: 9, attachment: 10,
};
const REFERENCES = ['list_id', 'group_id', 'task_id', 'label_id'];
// Rows of one user's own (star, reminder, sort, notifications) of a list or
// task, shared or not: they stay in the user's own stream.
const PERSONAL = new Set(['task_personal', 'list_personal', 'list_notification_pref']);
// A task's label and its Today entry of one day are one row each, known by
// these fields as well as by its id; so are the user's own rows of a task or
// a list.
const LINK_KEYS = {
  task_label: ['task_id', 'label_id'], today_entry: ['task_id', 'local_date'], task_personal: ['task_id'],
  list_personal: ['list_id'], list_notification_pref: ['list_id'],
};
const DAY_MS = 86400000;
const RECENT_DONE_MS = 31 * DAY_MS;
const POKE_WAIT_MAX_S = 60;

// The rows that hang on a task.
const TASK_CHILDREN = new Set(['step', 'task_label', 'today_entry', 'link', 'attachment', 'task_personal']);

function deleteRows(streams, stream, rows, at, hlc) {
  for (const row of rows) streams.write(stream, row.entity, row.id, [['deleted_at', at]], hlc, null);
}

// What a deleted parent lets go (see emptyDeletedParents): a list its tasks,
// with the rows that hang on them; a task the rows that hang on it; a group
// its lists (group_id null, on a list or on the user's personal row of a
// shared list); a label its tags.
const EMPTIED_BY_DELETE = [
  {
    parent: 'list', children: ['task'], field: 'list_id',
    release(streams, stream, tasks, at, hlc) {
      const ids = new Set(tasks.map((r) => r.id));
      for (const row of [...stream.rows.values()]) {
        const hangs = row.entity === 'task' ? ids.has(row.id) : ids.has(value(row, 'task_id'));
        if (hangs && isLive(row)) streams.write(stream, row.entity, row.id, [['deleted_at', at]], hlc, null);
      }
    },
  },
  {
    parent: 'group', children: ['list', 'list_personal'], field: 'group_id',
    release(streams, stream, lists, at, hlc) {
      for (const row of lists) streams.write(stream, row.entity, row.id, [['group_id', null]], hlc, null);
    },
  },
  { parent: 'task', children: [...TASK_CHILDREN], field: 'task_id', release: deleteRows },
  { parent: 'label', children: ['task_label'], field: 'label_id', release: deleteRows },
];

const keyOf = (entity, id) => `${entity}:${id}`;

// Moves the rows `moves(key, row)` picks, but for the user's personal rows,
// from one stream to another; each takes the new stream's next sequence
// number, so that its pullers hear of it.
function moveRows(from, to, moves) {
  const moved = [];
  for (const [key, row] of [...from.rows]) {
    if (!moves(key, row) || PERSONAL.has(row.entity)) continue;
    from.rows.delete(key);
    to.seq += 1;
    row.seq = to.seq;
    for (const f of row.fields.values()) f.seq = to.seq;
    to.rows.set(key, row);
    to.departed?.delete(key);
    moved.push([key, row]);
  }
  return moved;
}
// Whoever pulls the stream that rows left hears that they left, and of each
// as it stands from then on (changesSince): a device behind would otherwise
// keep them as it last heard of them, since the snapshot of the stream they
// went to holds no deletes, and a device that never heard of a row's move
// into a list does not hold it under that list.
function leaveMarks(from, moved) {
  from.departed ??= new Map();
  for (const [key, row] of moved) {
    from.seq += 1;
    from.departed.set(key, { seq: from.seq, row });
  }
}
const rankOf = (entity) => RANK[entity] ?? 11;
const value = (row, name) => row.fields.get(name)?.value;
const isLive = (row) => value(row, 'deleted_at') == null;
const isInbox = (row) => row.entity === 'list' && value(row, 'kind') === 'inbox';
const integer = (v) => (Number.isSafeInteger(v) ? v : null);

export class Streams {
  constructor(opts, now) {
    this.now = now;
    this.hlc = new Hlc();
    this.snapshotTtlMs = opts.snapshotTtlMs ?? 3600000;
    this.pokeWaitMs = opts.pokeWaitMs ?? 25000;
    this.maxPushOps = opts.maxPushOps ?? 1000;
    this.maxPageLimit = opts.maxPageLimit ?? 1000;
    this.minSharingVersion = opts.minSharingVersion ?? 1;
    this.streams = new Map(); // stream id -> {id, owner, members: Map user id -> role, accessEpoch, formatEpoch, shared, seq, rows}
    this.accounts = new Map(); // user id -> {streamId, replicas, ops, uploads}
    this.snapshots = new Map(); // token -> {userId, rows, cursors, expiresAt}
    this.waiters = new Set(); // long polls waiting for news
  }

  // ---- accounts and streams

  account(userId) {
    let account = this.accounts.get(userId);
    if (!account) {
      const streamId = `acct-${userId}`;
      this.streams.set(streamId, {
        id: streamId, owner: userId, members: new Map(), accessEpoch: '1', formatEpoch: null,
        shared: false, seq: 0, rows: new Map(),
      });
      account = { streamId, replicas: new Map(), ops: new Map(), uploads: new Map() };
      this.accounts.set(userId, account);
    }
    return account;
  }

  dropAccount(userId) {
    const account = this.accounts.get(userId);
    if (!account) return;
    for (const [id, stream] of this.streams) if (stream.owner === userId) this.streams.delete(id);
    for (const [token, snap] of this.snapshots) if (snap.userId === userId) this.snapshots.delete(token);
    this.accounts.delete(userId);
    for (const waiter of this.waiters) if (waiter.userId === userId) waiter.finish(false);
  }

  // The account's own stream first, then the shared lists the user owns or
  // is a member of.
  visibleStreams(userId) {
    const own = this.streams.get(this.account(userId).streamId);
    const shared = [...this.streams.values()].filter((s) => s !== own && (s.owner === userId || s.members.has(userId)));
    return [own, ...shared.sort((a, b) => (a.id < b.id ? -1 : 1))];
  }

  manifest(userId) {
    return this.visibleStreams(userId).filter((s) => s.id !== this.account(userId).streamId).map((s) => ({
      list_id: s.id, role: s.owner === userId ? 'owner' : s.members.get(userId), access_epoch: s.accessEpoch,
      format_epoch: s.formatEpoch, shared: s.shared,
    }));
  }

  findRow(userId, entity, id) {
    const key = keyOf(entity, id);
    for (const stream of this.visibleStreams(userId)) {
      const row = stream.rows.get(key);
      if (row) return { stream, row };
    }
    return null;
  }

  ownStream(userId) {
    return this.streams.get(this.account(userId).streamId);
  }

  // The stream a new row goes to: the stream of the shared list it names by
  // `list_id` (or by its task's), else the account's own; null for a shared
  // list the user is not in (a member removed while offline), whose rows must
  // not land in the account's own stream.
  streamForNew(userId, op = {}) {
    if (PERSONAL.has(op.entity)) return this.ownStream(userId);
    let listId = op.fields?.list_id;
    if (!isText(listId) && isText(op.fields?.task_id)) {
      const key = keyOf('task', op.fields.task_id);
      const task = (this.findRow(userId, 'task', op.fields.task_id)?.row)
        ?? [...this.streams.values()].find((s) => s.rows.has(key))?.rows.get(key);
      listId = task ? value(task, 'list_id') : undefined;
    }
    const shared = isText(listId) ? this.streams.get(listId) : undefined;
    if (!shared) return this.ownStream(userId);
    return shared.owner === userId || shared.members.has(userId) ? shared : null;
  }

  // Sharing a list gives it a stream of its own (id: the list id) and moves
  // the list's rows there from the owner's stream: the list, its tasks and
  // what hangs on them, deleted ones included, but for the owner's personal
  // rows. Each moved row takes a new sequence number, and the owner's stream
  // keeps a mark of it (leaveMarks).
  shareList(userId, listId) {
    const own = this.ownStream(userId);
    const stream = {
      id: listId, owner: userId, members: new Map(), accessEpoch: '1', formatEpoch: null, shared: false, seq: 0,
      rows: new Map(),
    };
    this.streams.set(listId, stream);
    const tasks = new Set();
    for (const row of own.rows.values()) if (row.entity === 'task' && value(row, 'list_id') === listId) tasks.add(row.id);
    const moved = moveRows(own, stream, (key, row) => key === keyOf('list', listId) || (tasks.has(row.id) && row.entity === 'task')
      || tasks.has(value(row, 'task_id')) || (row.entity !== 'list' && value(row, 'list_id') === listId));
    leaveMarks(own, moved);
    return stream;
  }

  // A task lives in the stream of its list: one moved (or restored) into a
  // list of another stream goes there with what hangs on it, so that
  // whoever pulls that list's stream hears of it.
  followList(userId, taskId) {
    const found = this.findRow(userId, 'task', taskId);
    const listId = found && value(found.row, 'list_id');
    const list = isText(listId) ? this.findRow(userId, 'list', listId) : null;
    if (!list || list.stream === found.stream) return;
    leaveMarks(found.stream, moveRows(found.stream, list.stream, (key, row) => key === keyOf('task', taskId) || value(row, 'task_id') === taskId));
  }

  roleIn(stream, userId) {
    return stream.owner === userId ? 'owner' : stream.members.get(userId) ?? null;
  }

  // Live rows the account holds, besides the inbox: what "has_data" means.
  // The lists the user shared, in streams of their own, are the user's too.
  accountState(userId) {
    let lists = 0;
    let tasks = 0;
    for (const stream of this.streams.values()) {
      if (stream.owner !== userId) continue;
      for (const row of stream.rows.values()) {
        if (!isLive(row)) continue;
        if (row.entity === 'list' && !isInbox(row)) lists += 1;
        if (row.entity === 'task') tasks += 1;
      }
    }
    return { state: lists + tasks > 0 ? 'has_data' : 'empty', counts: { lists, tasks } };
  }

  // Writes fields of one row in one step of its stream: each written field
  // takes the next version and the stream's new sequence number.
  write(stream, entity, id, writes, hlc, replica) {
    const key = keyOf(entity, id);
    let row = stream.rows.get(key);
    if (!row) {
      row = { entity, id, fields: new Map(), seq: 0, createdAt: this.now() };
      stream.rows.set(key, row);
    }
    if (writes.length === 0) return row;
    stream.seq += 1;
    row.seq = stream.seq;
    for (const [name, v] of writes) {
      const version = (row.fields.get(name)?.version ?? 0) + 1;
      row.fields.set(name, { value: v, version, hlc, seq: stream.seq, replica });
    }
    return row;
  }

  // ---- pushed operations

  // The rule for concurrent edits, per field: an operation whose base version
  // is older than the server's version loses that field (superseded) unless
  // it writes the value the server already holds; otherwise its value wins
  // and takes the next version.
  applyOp(userId, replicaId, op) {
    if (!isObject(op) || !nonEmptyText(op.op_id) || !nonEmptyText(op.entity) || !nonEmptyText(op.entity_id)
      || !KINDS.has(op.kind) || (op.fields !== undefined && !isObject(op.fields))
      || (op.base_versions !== undefined && !isObject(op.base_versions))) {
      return { op_id: isText(op?.op_id) ? op.op_id : null, status: 'rejected', error: 'invalid_request' };
    }
    const account = this.account(userId);
    const first = account.ops.get(op.op_id);
    if (first) return repeatAnswer(first);
    const result = this.settleOp(userId, replicaId, op);
    account.ops.set(op.op_id, structuredClone(result));
    return result;
  }

  // The live link row of another id with the same task and label, or task
  // and day, as the operation names.
  findLinkRow(userId, op) {
    const names = LINK_KEYS[op.entity];
    if (!names || !names.every((n) => isText(op.fields?.[n]))) return null;
    for (const stream of this.visibleStreams(userId)) {
      for (const row of stream.rows.values()) {
        if (row.entity === op.entity && row.id !== op.entity_id && isLive(row)
          && names.every((n) => value(row, n) === op.fields[n])) return { stream, row };
      }
    }
    return null;
  }

  settleOp(userId, replicaId, op) {
    let found = this.findRow(userId, op.entity, op.entity_id);
    const creates = op.kind === 'create' || op.kind === 'add';
    const deletes = op.kind === 'delete' || op.kind === 'remove';
    // Two devices that each put a task in Today (or gave it a label) made
    // two ids for one row: an add or remove of an id the server does not
    // have acts on the live row with that task and day (or label), and the
    // answer repairs the sender's id, with the position that row kept.
    let repaired = null;
    if (!found && (creates || deletes) && (found = this.findLinkRow(userId, op))) repaired = { id: found.row.id };
    if (op.kind === 'resolve' || (!found && !creates)) return { op_id: op.op_id, status: 'rejected', error: 'not_found' };
    const id = found?.row.id ?? op.entity_id;
    const stream = found?.stream ?? this.streamForNew(userId, op);
    if (!stream) return { op_id: op.op_id, status: 'rejected', error: 'membership_ended' };
    if (this.roleIn(stream, userId) === 'viewer') return { op_id: op.op_id, status: 'rejected', error: 'viewer_read_only' };
    const fields = Object.entries(op.fields ?? {});
    let wanted;
    if (creates) wanted = fields.some(([f]) => f === 'deleted_at') ? fields : [...fields, ['deleted_at', null]];
    else if (op.kind === 'delete' || op.kind === 'remove') wanted = [['deleted_at', isoTime(this.now())]];
    else wanted = fields;

    const writes = [];
    const superseded = [];
    for (const [name, v] of wanted) {
      const current = found?.row.fields.get(name);
      // Deleting a deleted row, like writing the value already there, changes nothing.
      if (current && (isDeepStrictEqual(current.value, v) || (deletes && current.value != null))) continue;
      const base = integer(op.base_versions?.[name]) ?? 0;
      if (current && base < current.version) superseded.push(name);
      else writes.push([name, v]);
    }
    if (this.refusedAsGone(userId, op, found?.row, writes)) return { op_id: op.op_id, status: 'rejected', error: 'gone' };
    // A stamp too far ahead of the server's time is not the write's: the
    // server stamps it itself.
    const taken = this.hlc.accepts(op.hlc, this.now());
    if (taken) this.hlc.observe(op.hlc);
    const hlc = taken ? op.hlc : this.hlc.tick(this.now());
    const cutoff = this.now() - RECENT_DONE_MS;
    const older = op.entity === 'task' && found != null && tierOf(found.row, cutoff) === 'older_done';
    this.write(stream, op.entity, id, writes, hlc, replicaId);
    if (older && tierOf(found.row, cutoff) !== 'older_done') this.announceChildren(userId, id);
    const result = { op_id: op.op_id, status: superseded.length > 0 ? 'superseded' : 'applied', ...this.versionsOf(userId, op, id) };
    if (superseded.length > 0) result.superseded_fields = superseded;
    if (repaired) {
      const position = found.row.fields.get('position')?.value;
      if (superseded.includes('position') && isText(position)) repaired.position = position;
      result.repaired = repaired;
    }
    if (op.entity === 'task' && writes.some(([name]) => name === 'list_id')) this.followList(userId, id);
    this.emptyDeletedParents(userId, op, id);
    return result;
  }

  // A task that leaves the older tier (reopened, or its completion moved
  // into the recent window) reaches a device whose download left the older
  // rows out only by its change: what hangs on it is announced again with
  // it (each row takes its stream's next sequence number), or that device
  // would never hear of it.
  announceChildren(userId, taskId) {
    for (const stream of this.visibleStreams(userId)) {
      for (const row of stream.rows.values()) {
        if (value(row, 'task_id') !== taskId || !isLive(row)) continue;
        stream.seq += 1;
        row.seq = stream.seq;
        row.announced = stream.seq;
        for (const f of row.fields.values()) f.seq = stream.seq;
      }
    }
  }

  // What the server refuses as "gone", writing nothing: an edit (set or
  // move) of a row it holds deleted, a row made (or made again) under a task
  // it does not hold live, and an operation that would leave a task live in
  // a list it holds deleted (created, restored or moved there).
  // A list's own tasks go with its delete instead (emptyDeletedParents).
  refusedAsGone(userId, op, row, writes) {
    if ((op.kind === 'set' || op.kind === 'move') && row && !isLive(row)) return true;
    if (TASK_CHILDREN.has(op.entity) && (op.kind === 'create' || op.kind === 'add')) {
      const taskId = isText(op.fields?.task_id) ? op.fields.task_id : row && value(row, 'task_id');
      const task = isText(taskId) ? this.findRow(userId, 'task', taskId) : null;
      if (!task || !isLive(task.row)) return true;
    }
    if (op.entity !== 'task' || op.kind === 'delete' || op.kind === 'remove') return false;
    const written = new Map(writes);
    const live = written.has('deleted_at') ? written.get('deleted_at') == null : row != null && isLive(row);
    const listId = written.has('list_id') ? written.get('list_id') : row && value(row, 'list_id');
    const list = live && isText(listId) ? this.findRow(userId, 'list', listId) : null;
    return list != null && !isLive(list.row);
  }

  // A deleted parent holds no live child (EMPTIED_BY_DELETE): the parent's
  // delete lets its children go, and a child that is live in a deleted
  // parent after an operation (created, restored or moved there) goes the
  // same way, but for a task, which is refused instead (refusedAsGone).
  // These are the server's own writes, made after the operation's result is
  // taken, so every replica pulls them, the one that sent the operation
  // included.
  emptyDeletedParents(userId, op, id) {
    for (const rule of EMPTIED_BY_DELETE) {
      let parentId;
      let only = null;
      if (op.entity === rule.parent && (op.kind === 'delete' || op.kind === 'remove')) {
        parentId = op.entity_id;
      } else if (rule.children.includes(op.entity) && rule.parent !== 'list') {
        const found = this.findRow(userId, op.entity, id);
        if (!found || !isLive(found.row)) continue;
        parentId = value(found.row, rule.field);
        only = found.row;
      } else {
        continue;
      }
      const parent = isText(parentId) ? this.findRow(userId, rule.parent, parentId) : null;
      if (!parent || isLive(parent.row)) continue;
      for (const stream of this.visibleStreams(userId)) {
        const rows = [...stream.rows.values()].filter((r) => rule.children.includes(r.entity) && isLive(r)
          && value(r, rule.field) === parentId && (only === null || r === only));
        if (rows.length > 0) rule.release(this, stream, rows, isoTime(this.now()), this.hlc.tick(this.now()));
      }
    }
  }

  // The server's versions and stamps of the fields an operation writes (a
  // delete or remove names its row by its fields, but writes "deleted_at").
  versionsOf(userId, op, id) {
    const found = this.findRow(userId, op.entity, id);
    const deletes = op.kind === 'delete' || op.kind === 'remove';
    const names = new Set(deletes ? [] : Object.keys(op.fields ?? {}));
    if (op.kind !== 'set' && op.kind !== 'move') names.add('deleted_at');
    const field_versions = {};
    const field_hlc = {};
    for (const name of names) {
      const f = found?.row.fields.get(name);
      if (f) {
        field_versions[name] = f.version;
        field_hlc[name] = f.hlc;
      }
    }
    return { field_versions, field_hlc };
  }

  // ---- pulled changes

  // The rows of one stream changed after `cursor`, oldest change first, at
  // most `room` of them. A row whose changes since the cursor all came from
  // the asking replica is not sent back to it, unless the server announced
  // it again meanwhile (the replica that wrote it may have dropped it too).
  changesSince(stream, cursor, replicaId, room) {
    const entries = [...stream.rows.values()].filter((r) => r.seq > cursor).map((row) => ({ seq: row.seq, row, departed: false }));
    for (const d of stream.departed?.values() ?? []) if (d.seq > cursor) entries.push({ ...d, departed: true });
    entries.sort((a, b) => a.seq - b.seq);
    const changes = [];
    let reached = cursor;
    for (const { seq, row, departed } of entries) {
      const own = !departed && replicaId != null && !(row.announced > cursor)
        && [...row.fields.values()].every((f) => f.seq <= cursor || f.replica === replicaId);
      if (!own) {
        if (changes.length === room) return { changes, cursor: reached, more: true };
        changes.push(changeOf(row));
      }
      reached = seq;
    }
    return { changes, cursor: stream.seq, more: false };
  }

  pull(userId, replicaId, cursors, limit) {
    const own = this.account(userId).streamId;
    const out = { changes: [], cursors: {}, new_streams: [], has_more: false };
    for (const stream of this.visibleStreams(userId)) {
      const given = integer(cursors?.[stream.id]);
      if (given === null && stream.id !== own) {
        out.new_streams.push(stream.id);
        continue;
      }
      const page = this.changesSince(stream, Math.max(0, given ?? 0), replicaId, limit - out.changes.length);
      out.changes.push(...page.changes);
      out.cursors[stream.id] = page.cursor;
      out.has_more ||= page.more;
    }
    return out;
  }

  // A stream the replica pulls but the user no longer sees (removed from a
  // shared list) is news too: its next exchange drops the list.
  hasNews(userId, replicaId, cursors) {
    const own = this.account(userId).streamId;
    const visible = this.visibleStreams(userId);
    if (Object.keys(cursors).some((id) => id !== own && !visible.some((s) => s.id === id))) return true;
    return visible.some((stream) => {
      const given = integer(cursors[stream.id]);
      if (given === null && stream.id !== own) return true;
      const cursor = Math.max(0, given ?? 0);
      return stream.seq > cursor && this.changesSince(stream, cursor, replicaId, 1).changes.length > 0;
    });
  }

  notify() {
    for (const waiter of this.waiters) {
      if (this.hasNews(waiter.userId, waiter.replicaId, waiter.cursors)) waiter.finish(true);
    }
  }

  // ---- handlers

  knownReplica(userId, replicaId) {
    return typeof replicaId === 'string' && this.account(userId).replicas.has(replicaId);
  }

  sync({ auth, body }) {
    if (!isObject(body) || (body.ops !== undefined && !Array.isArray(body.ops))) throw new HttpError(400, 'invalid_request');
    if (!(integer(body.sharing_version) >= this.minSharingVersion)) throw new HttpError(409, 'client_upgrade_required');
    const ops = body.ops ?? [];
    if (ops.length > this.maxPushOps) throw new HttpError(413, 'too_many_ops');
    const userId = auth.user.id;
    const answer = { now: null, results: [], manifest: this.manifest(userId), detached_streams: [] };
    if (!this.knownReplica(userId, body.replica_id)) {
      // Nothing is applied for an unknown replica: the client registers again
      // and sends its operations under new ids.
      answer.results = ops.map((op) => ({ op_id: isText(op?.op_id) ? op.op_id : null, status: 'rejected', error: 'not_found' }));
      answer.pull_error = { http: 404, error: 'replica_not_found' };
      answer.resync_required = false;
      answer.has_more = false;
    } else {
      const before = this.streamSeqs();
      answer.results = ops.map((op) => this.applyOp(userId, body.replica_id, op));
      const limit = Math.min(Math.max(integer(body.limit) ?? 1000, 1), this.maxPageLimit);
      Object.assign(answer, this.pull(userId, body.replica_id, isObject(body.cursors) ? body.cursors : {}, limit));
      if (this.streamSeqs() !== before) this.notify();
    }
    answer.now = wallStamp(this.now());
    return { status: 200, body: answer };
  }

  streamSeqs() {
    return [...this.streams.values()].map((s) => s.seq).join(',');
  }

  // GET /v2/poke: 200 as soon as something the replica has not pulled is
  // there, 204 when the wait runs out first.
  poke({ auth, query, onClose }) {
    const userId = auth.user.id;
    const replicaId = query.get('replica_id');
    if (!this.knownReplica(userId, replicaId)) throw new HttpError(400, 'unknown_replica');
    const cursors = parseCursorList(query.get('cursors') ?? '');
    const wait = query.has('wait') ? Number(query.get('wait')) : 25;
    if (cursors === null || !Number.isInteger(wait) || wait < 0 || wait > POKE_WAIT_MAX_S) throw new HttpError(400, 'invalid_request');
    if (this.hasNews(userId, replicaId, cursors)) return { status: 200, body: { news: true } };
    return new Promise((resolve) => {
      const waiter = {
        userId, replicaId, cursors,
        finish: (news) => {
          clearTimeout(timer);
          this.waiters.delete(waiter);
          resolve(news ? { status: 200, body: { news: true } } : { status: 204 });
        },
      };
      const timer = setTimeout(() => waiter.finish(false), Math.min(wait * 1000, this.pokeWaitMs));
      this.waiters.add(waiter);
      onClose(() => waiter.finish(false));
    });
  }

  registerReplica({ auth, body }) {
    if (!isObject(body)) throw new HttpError(400, 'invalid_request');
    const id = newId();
    this.account(auth.user.id).replicas.set(id, { id, platform: isText(body.platform) ? body.platform : 'unknown', push: null });
    return { status: 200, body: { replica_id: id } };
  }

  deleteReplica({ auth, params }) {
    if (!this.account(auth.user.id).replicas.delete(params.replica)) throw new HttpError(404, 'replica_not_found');
    return { status: 204 };
  }

  registerPushDevice({ auth, params, body }) {
    const replica = this.account(auth.user.id).replicas.get(params.replica);
    if (!replica) throw new HttpError(404, 'replica_not_found');
    const { provider, environment, token, locale, alerts_allowed: alerts } = body ?? {};
    if (![provider, environment, token, locale].every(isText) || typeof alerts !== 'boolean') throw new HttpError(400, 'invalid_request');
    replica.push = { provider, environment, token, locale, alerts_allowed: alerts };
    return { status: 204 };
  }

  unregisterPushDevice({ auth, params }) {
    const replica = this.account(auth.user.id).replicas.get(params.replica);
    if (!replica) throw new HttpError(404, 'replica_not_found');
    replica.push = null;
    return { status: 204 };
  }

  accountStateAnswer({ auth }) {
    return { status: 200, body: this.accountState(auth.user.id) };
  }

  // ---- snapshots and history

  // A snapshot is taken whole when it is created and handed out in pages.
  createSnapshot({ auth, body }) {
    if (!isObject(body)) throw new HttpError(400, 'invalid_request');
    const userId = auth.user.id;
    const want = new Set(Array.isArray(body.want) ? body.want : ['open', 'recent_done', 'older_done']);
    let streams = this.visibleStreams(userId);
    if (body.streams !== undefined) {
      if (!Array.isArray(body.streams)) throw new HttpError(400, 'invalid_request');
      streams = streams.filter((s) => body.streams.includes(s.id));
    }
    const cutoff = this.now() - RECENT_DONE_MS;
    const taskOf = (id) => this.findRow(userId, 'task', id)?.row ?? null;
    const rows = [];
    const cursors = {};
    for (const stream of streams) {
      cursors[stream.id] = stream.seq;
      for (const row of stream.rows.values()) {
        if (isLive(row) && want.has(tierOf(row, cutoff, taskOf))) rows.push(row);
      }
    }
    rows.sort((a, b) => rankOf(a.entity) - rankOf(b.entity) || a.seq - b.seq);
    const token = randomToken(24);
    this.snapshots.set(token, { userId, rows: rows.map(snapshotRowOf), cursors, expiresAt: this.now() + this.snapshotTtlMs });
    return { status: 200, body: { snapshot_token: token, cursors } };
  }

  snapshotPage({ auth, params, query }) {
    const snap = this.snapshots.get(params.token);
    if (!snap || snap.userId !== auth.user.id) throw new HttpError(404, 'not_found');
    if (this.now() >= snap.expiresAt) throw new HttpError(410, 'snapshot_expired');
    const limit = query.has('limit') ? Number(query.get('limit')) : 500;
    const after = query.has('after') ? Number(query.get('after')) : 0;
    if (!Number.isInteger(limit) || limit < 1 || limit > this.maxPageLimit || !Number.isInteger(after) || after < 0) {
      throw new HttpError(400, 'invalid_request');
    }
    const end = Math.min(after + limit, snap.rows.length);
    const more = end < snap.rows.length;
    return {
      status: 200,
      body: { rows: snap.rows.slice(after, end), next_after: more ? String(end) : null, has_more: more, now: wallStamp(this.now()) },
    };
  }

  expireSnapshots() {
    for (const snap of this.snapshots.values()) snap.expiresAt = this.now();
  }

  // One list's completed tasks from before the recent window, newest first,
  // each with the rows that hang on it.
  history({ auth, body }) {
    if (!isObject(body) || !nonEmptyText(body.list_id)) throw new HttpError(400, 'invalid_request');
    const limit = integer(body.limit) ?? 100;
    const before = body.before === undefined ? 0 : Number(body.before);
    if (limit < 1 || limit > this.maxPageLimit || !Number.isInteger(before) || before < 0) throw new HttpError(400, 'invalid_request');
    const cutoff = this.now() - RECENT_DONE_MS;
    const found = this.findRow(auth.user.id, 'list', body.list_id);
    const tasks = [];
    if (found) {
      for (const row of found.stream.rows.values()) {
        if (row.entity === 'task' && isLive(row) && value(row, 'list_id') === body.list_id
          && tierOf(row, cutoff) === 'older_done') tasks.push(row);
      }
    }
    const done = (row) => parseIsoTime(value(row, 'completed_at')) ?? -Infinity;
    tasks.sort((a, b) => done(b) - done(a) || (a.id < b.id ? -1 : 1));
    const page = tasks.slice(before, before + limit);
    const ids = new Set(page.map((t) => t.id));
    // What hangs on them, the user's own rows of them (kept in the user's
    // stream) included.
    const own = this.ownStream(auth.user.id);
    const children = found ? [...found.stream.rows.values(), ...(own === found.stream ? [] : own.rows.values())]
      .filter((r) => isLive(r) && ids.has(value(r, 'task_id'))) : [];
    const more = before + limit < tasks.length;
    return {
      status: 200,
      body: {
        rows: [...page, ...children].map(snapshotRowOf), now: wallStamp(this.now()),
        next_before: more ? String(before + limit) : null, has_more: more,
      },
    };
  }

  // ---- first upload

  // The rows of a device become part of the account: its inbox merges with
  // the account's inbox, ids the account already uses get new ones, and lists
  // whose title is taken are renamed with the device's name.
  upload({ auth, body }) {
    if (!isObject(body) || !nonEmptyText(body.upload_id) || !isText(body.expected_state) || !isText(body.name_suffix)
      || !Array.isArray(body.rows) || !body.rows.every((r) => isObject(r) && nonEmptyText(r.entity) && nonEmptyText(r.id) && isObject(r.fields))) {
      throw new HttpError(400, 'invalid_request');
    }
    const userId = auth.user.id;
    const account = this.account(userId);
    const done = account.uploads.get(body.upload_id);
    if (done) return { status: 200, body: done.answer };
    if (body.expected_state !== this.accountState(userId).state) throw new HttpError(409, 'account_state_changed');

    const stream = this.streamForNew(userId);
    const liveRows = [...stream.rows.values()].filter(isLive);
    // The account's inbox: its oldest (smallest id), should it hold two.
    const inbox = liveRows.filter(isInbox).sort((a, b) => (a.id < b.id ? -1 : 1))[0];
    const titles = new Set(liveRows.filter((r) => r.entity === 'list').map((r) => String(value(r, 'title') ?? '').trim().toLowerCase()));
    const idMap = {};
    for (const r of body.rows) {
      if (r.entity === 'list' && r.fields.kind === 'inbox' && inbox) {
        if (r.id !== inbox.id) idMap[r.id] = inbox.id;
      } else if (this.findRow(userId, r.entity, r.id) && !(r.id in idMap)) idMap[r.id] = newId();
    }
    const mapped = (id) => idMap[id] ?? id;
    const renamed = [];
    const hlc = this.hlc.tick(this.now());
    stream.seq += 1;
    for (const r of body.rows) {
      if (r.entity === 'list' && r.fields.kind === 'inbox' && inbox) continue;
      const id = mapped(r.id);
      const fields = { ...r.fields };
      for (const ref of REFERENCES) if (isText(fields[ref])) fields[ref] = mapped(fields[ref]);
      if (r.entity === 'list' && fields.kind !== 'inbox' && isText(fields.title)
        && titles.has(fields.title.trim().toLowerCase())) {
        fields.title = `${fields.title} (${body.name_suffix})`;
        renamed.push({ id, title: fields.title });
      }
      if (!('deleted_at' in fields)) fields.deleted_at = null;
      const row = { entity: r.entity, id, fields: new Map(), seq: stream.seq, createdAt: this.now() };
      for (const [name, v] of Object.entries(fields)) row.fields.set(name, { value: v, version: 1, hlc, seq: stream.seq, replica: null });
      stream.rows.set(keyOf(r.entity, id), row);
    }
    const answer = { id_map: idMap, renamed_lists: renamed };
    account.uploads.set(body.upload_id, { answer, acked: false });
    this.notify();
    return { status: 200, body: answer };
  }

  ackUpload({ auth, params }) {
    const done = this.account(auth.user.id).uploads.get(params.upload);
    if (!done) throw new HttpError(404, 'not_found');
    done.acked = true;
    return { status: 204 };
  }

  // ---- views for tests

  // The live rows the account sees, as plain objects of field values.
  rowsOf(userId, { deleted = false } = {}) {
    const out = [];
    for (const stream of this.visibleStreams(userId)) {
      for (const row of stream.rows.values()) {
        if (deleted || isLive(row)) out.push({ entity: row.entity, id: row.id, ...Object.fromEntries([...row.fields].map(([k, f]) => [k, f.value])) });
      }
    }
    return out;
  }
}

// A repeated operation changes nothing and is answered as the first time:
// the versions and stamps written then (not the fields' current ones, which
// a later edit may have moved), an applied one as "duplicate", a superseded
// one as superseded again with the same fields, a rejected one with its
// rejection.
function repeatAnswer(first) {
  const again = structuredClone(first);
  if (again.status === 'applied') again.status = 'duplicate';
  return again;
}

// "open", "recent_done" (finished within 31 days) or "older_done"; rows of a
// task follow their task, wherever it is (`taskOf`: a user's personal row
// lives in the user's stream, its task in a shared list's).
function tierOf(row, cutoff, taskOf = () => null) {
  let task = row;
  if (row.entity !== 'task') {
    const taskId = value(row, 'task_id');
    task = isText(taskId) ? taskOf(taskId) : null;
    if (!task) return 'open';
  }
  if (value(task, 'is_done') !== true) return 'open';
  const at = parseIsoTime(value(task, 'completed_at'));
  return at !== null && at >= cutoff ? 'recent_done' : 'older_done';
}

function fieldMaps(row) {
  const fields = {};
  const field_versions = {};
  const field_hlc = {};
  for (const [name, f] of row.fields) {
    fields[name] = f.value;
    field_versions[name] = f.version;
    field_hlc[name] = f.hlc;
  }
  return { fields, field_versions, field_hlc };
}

function changeOf(row) {
  return {
    entity_type: row.entity, entity_id: row.id, op: isLive(row) ? 'upsert' : 'delete',
    ...fieldMaps(row), created_at: isoTime(row.createdAt),
  };
}

const snapshotRowOf = (row) => ({ entity_type: row.entity, entity_id: row.id, ...fieldMaps(row) });

// "stream:cursor" pairs joined by ","; the stream id may itself hold ":".
function parseCursorList(text) {
  const cursors = {};
  if (text === '') return cursors;
  for (const item of text.split(',')) {
    const at = item.lastIndexOf(':');
    const n = Number(item.slice(at + 1));
    if (at < 1 || !/^\d+$/.test(item.slice(at + 1)) || !Number.isSafeInteger(n)) return null;
    cursors[item.slice(0, at)] = n;
  }
  return cursors;
}
