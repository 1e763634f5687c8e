// What the server did with every field during a run, read from the test
// server's own entry points (wrapped on the instance; the server itself is
// unchanged): each first application of an operation, field by field, and
// every write of a field, those the server makes on its own (cascades) and
// those of a first upload included. One counter orders these events and the
// engines' acknowledged edits, which all happen in this process.
//
// An event: {at, kind, value, writer, op, row}
//   kind "write"       the field took `value` (by an operation, a cascade
//                      or an upload);
//   kind "superseded"  an operation's value lost; `holder` wrote the value
//                      that stayed;
//   kind "same"        an operation wrote the value already there;
//   kind "rejected"    the server refused the operation (`error`).
// `writer` is the replica id, "upload:{upload id}" for an upload's rows, or
// null when the server wrote on its own; `row` the id of the row written
// (which tells a synced setting's rows apart).

let counter = 0;
export const tick = () => ++counter;

const DELETES = new Set(['delete', 'remove']);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function recordServer(server) {
  const streams = server.streams;
  const fields = new Map(); // "entity:id" -> Map field -> events
  let current = null; // the operation being applied: {writer, op}

  const eventsOf = (key, field) => {
    let row = fields.get(key);
    if (!row) fields.set(key, (row = new Map()));
    let list = row.get(field);
    if (!list) row.set(field, (list = []));
    return list;
  };
  const lastWriter = (key, field, before) => fields.get(key)?.get(field)?.findLast((e) => e.kind === 'write' && e.at < before)?.writer;
  // A synced setting is known by its key: the devices may each have made a
  // row for it.
  const keysOf = (entity, id, keyField) => {
    const out = [`${entity}:${id}`];
    if (entity === 'setting' && typeof keyField === 'string') out.push(`setting-key:${keyField}`);
    return out;
  };
  const settingKey = (userId, entity, id, opFields) => {
    if (entity !== 'setting') return undefined;
    if (typeof opFields?.key === 'string') return opFields.key;
    return streams.findRow(userId, 'setting', id)?.row.fields.get('key')?.value;
  };

  const write = streams.write.bind(streams);
  streams.write = (stream, entity, id, writes, hlc, replica) => {
    const at = tick();
    const key = settingKey(stream.owner, entity, id, Object.fromEntries(writes));
    for (const [name, value] of writes) {
      for (const k of keysOf(entity, id, key)) {
        eventsOf(k, name).push({ at, kind: 'write', value, writer: current?.writer ?? replica ?? null, op: current?.op ?? null, row: id });
      }
    }
    return write(stream, entity, id, writes, hlc, replica);
  };

  const applyOp = streams.applyOp.bind(streams);
  streams.applyOp = (userId, replicaId, op) => {
    const first = isObject(op) && typeof op.op_id === 'string' && !streams.account(userId).ops.has(op.op_id);
    if (!first) return applyOp(userId, replicaId, op);
    const entity = op.entity;
    const named = DELETES.has(op.kind) ? [['deleted_at', true]]
      : Object.entries(isObject(op.fields) ? op.fields : {});
    if (op.kind === 'create' || op.kind === 'add') named.push(['deleted_at', null]);
    // The replica of each field's value before the operation, of the row it
    // acted on (a link row the server knew under another id, see
    // server/README.md).
    const row = (streams.findRow(userId, entity, op.entity_id) ?? streams.findLinkRow(userId, op))?.row;
    const replicas = new Map(named.map(([name]) => [name, row?.fields.get(name)?.replica ?? null]));
    const before = tick();
    current = { writer: replicaId, op };
    let result;
    try {
      result = applyOp(userId, replicaId, op);
    } finally {
      current = null;
    }
    const at = tick();
    const id = typeof result.repaired?.id === 'string' ? result.repaired.id : op.entity_id;
    const key = settingKey(userId, entity, id, op.fields);
    const holders = new Map(named.map(([name]) => [name, lastWriter(`${entity}:${id}`, name, before) ?? replicas.get(name)]));
    const lost = new Set(Array.isArray(result.superseded_fields) ? result.superseded_fields : []);
    for (const [name, value] of named) {
      for (const k of keysOf(entity, id, key)) {
        const list = eventsOf(k, name);
        const wrote = list.some((e) => e.kind === 'write' && e.at > before && e.op === op);
        let event = null;
        if (result.status === 'rejected') event = { kind: 'rejected', error: result.error };
        else if (lost.has(name)) event = { kind: 'superseded', holder: holders.get(name) };
        else if (!wrote) event = { kind: 'same' };
        if (event) list.push({ at, value, writer: replicaId, op, row: id, ...event });
      }
    }
    return result;
  };

  // An upload's rows are written whole, each field by the uploading device
  // (the route table holds the handler itself), but for the title the
  // server gives a list whose title the account already has: that value is
  // the server's own, and an edit made on the uploaded one meets it as a
  // conflict.
  const route = server.routes.find((r) => r.method === 'POST' && r.segments.join('/') === '/v1/uploads');
  const upload = route.handler;
  route.handler = (ctx) => {
    const body = ctx.body;
    const known = isObject(body) && streams.account(ctx.auth.user.id).uploads.has(body.upload_id);
    const answer = upload(ctx);
    if (known || answer.status !== 200 || !Array.isArray(body?.rows)) return answer;
    const at = tick();
    const idMap = answer.body.id_map ?? {};
    const renamed = new Set((answer.body.renamed_lists ?? []).map((x) => x?.id));
    for (const r of body.rows) {
      if (!isObject(r?.fields)) continue;
      const id = idMap[r.id] ?? r.id;
      if (r.entity === 'list' && r.fields.kind === 'inbox' && id !== r.id) continue; // merged into the account's inbox
      const row = streams.findRow(ctx.auth.user.id, r.entity, id)?.row;
      if (!row) continue;
      for (const [name, f] of row.fields) {
        const writer = r.entity === 'list' && name === 'title' && renamed.has(id) ? 'server' : `upload:${body.upload_id}`;
        eventsOf(`${r.entity}:${id}`, name).push({ at, kind: 'write', value: f.value, writer, op: null, row: id });
      }
    }
    return answer;
  };

  return {
    // The events of one field ("entity:id", or "setting-key:{key}").
    events: (key, field) => fields.get(key)?.get(field) ?? [],
    rows: fields,
  };
}
