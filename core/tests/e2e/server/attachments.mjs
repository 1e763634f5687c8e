// The test server's attachment bytes, kept by attachment id with their
// digest. Through a list's path, bytes are taken only for an attachment row
// of that list the server already has (the engine waits until its row was
// synced), only when they are the bytes the row names (its `sha256` and
// `size`), and never from a viewer of the list. Through the account's path
// (lists without a stream of their own) the row may still be on its way;
// bytes of a row the server has are checked the same. Bytes are handed out
// to everyone who can see the row, and only when they are the row's.
import crypto from 'node:crypto';
import { HttpError } from './wire.mjs';

const value = (row, name) => row.fields.get(name)?.value;

export class Attachments {
  constructor(streams) {
    this.streams = streams;
    this.bytes = new Map(); // attachment id -> Buffer
  }

  // The row the request names: visible to the caller, live, and (for the
  // list form of the path) in that list.
  rowFor(userId, params) {
    const found = this.streams.findRow(userId, 'attachment', params.id);
    if (!found || value(found.row, 'deleted_at') != null) throw new HttpError(404, 'not_found');
    if (params.list !== undefined) {
      const task = this.streams.findRow(userId, 'task', value(found.row, 'task_id'));
      if (!task || value(task.row, 'list_id') !== params.list) throw new HttpError(404, 'not_found');
    }
    return found;
  }

  put({ auth, params, raw }) {
    const digest = crypto.createHash('sha256').update(raw).digest('hex');
    if (params.list !== undefined || this.streams.findRow(auth.user.id, 'attachment', params.id)) {
      const { stream, row } = this.rowFor(auth.user.id, params);
      if (this.streams.roleIn(stream, auth.user.id) === 'viewer') throw new HttpError(403, 'viewer_read_only');
      if (digest !== value(row, 'sha256') || raw.length !== value(row, 'size')) throw new HttpError(422, 'digest_mismatch');
    }
    this.bytes.set(params.id, { digest, bytes: Buffer.from(raw) });
    return { status: 204 };
  }

  get({ auth, params }) {
    const { row } = this.rowFor(auth.user.id, params);
    const stored = this.bytes.get(params.id);
    if (!stored || stored.digest !== value(row, 'sha256')) throw new HttpError(404, 'not_found');
    return { status: 200, body: stored.bytes };
  }
}
