// The test server's imports from the other to-do service: a connect opens a
// job that waits for the user's consent at the service's page; the consent
// comes back through the exchange; each poll moves the job one step on
// ("fetching", "planning", then "awaiting_confirm" with its preview); the
// confirm applies it, and the next poll finishes it: the source's lists and
// tasks are written into the account's stream, so a sync brings them. See
// README.md.
import { HttpError, newId, randomToken, isObject, nonEmptyText } from './wire.mjs';

const FINAL = new Set(['done', 'failed', 'expired', 'cancelled']);
const STEPS = { exchanging: 'fetching', fetching: 'planning', planning: 'awaiting_confirm', applying: 'done' };

export const CONSENT_PAGE = 'https://consent.example.test/authorize';

export class Imports {
  constructor(now, streams) {
    this.now = now;
    this.streams = streams;
    this.jobs = new Map(); // job id -> {job, userId, requestKey, token, code}
    // What the other service holds; each import writes it to the account.
    this.source = {
      lists: [{ id: 'imp-list-1', title: 'Groceries' }],
      tasks: [
        { id: 'imp-task-1', list_id: 'imp-list-1', title: 'Milk' },
        { id: 'imp-task-2', list_id: 'imp-list-1', title: 'Bread' },
      ],
    };
  }

  find(userId, pick) {
    for (const entry of this.jobs.values()) if (entry.userId === userId && pick(entry)) return entry;
    return null;
  }

  // The callback the consent page sends the browser to: the code, or the
  // error when the user refuses.
  consent(authorizeUrl, { deny = null } = {}) {
    const token = new URL(authorizeUrl).searchParams.get('state');
    const entry = [...this.jobs.values()].find((e) => e.token === token);
    if (!entry) throw new Error('test server: no import waits for this consent');
    const query = new URLSearchParams({ state: token });
    if (deny) query.set('error', deny);
    else query.set('code', entry.code);
    return `brenvox://import/callback?${query}`;
  }

  update(entry, changes) {
    entry.job = { ...entry.job, ...changes, rev: entry.job.rev + 1 };
    return entry.job;
  }

  // The job moves one step on when it is asked about.
  advance(entry) {
    const next = STEPS[entry.job.state];
    if (!next) return entry.job;
    const changes = { state: next, progress: { lists_fetched: this.source.lists.length, tasks_fetched: this.source.tasks.length } };
    if (next === 'awaiting_confirm') {
      changes.preview = {
        account: { lists: 0, tasks: 0 },
        import: { lists: { new: this.source.lists.length }, tasks: { new: this.source.tasks.length } },
        has_data: false,
      };
    }
    if (next === 'done') Object.assign(changes, this.apply(entry.userId));
    return this.update(entry, changes);
  }

  apply(userId) {
    const ops = [
      ...this.source.lists.map((l, n) => ({
        entity: 'list', entity_id: l.id, fields: { title: l.title, kind: 'user', group_id: null, position: `a${n + 1}` },
      })),
      ...this.source.tasks.map((t, n) => ({
        entity: 'task', entity_id: t.id,
        fields: { list_id: t.list_id, title: t.title, note: '', is_done: false, is_starred: false, position: `a${n + 1}` },
      })),
    ];
    for (const op of ops) this.streams.applyOp(userId, 'import', { op_id: newId(), kind: 'create', ...op });
    this.streams.notify();
    const stream = this.streams.ownStream(userId);
    return {
      applied_seqs: { [stream.id]: stream.seq },
      coverage: { imported: { lists: this.source.lists.length, tasks: this.source.tasks.length } },
    };
  }

  jobOf(userId, { token, id, key }) {
    const entry = this.find(userId, (e) => (token !== undefined ? e.token === token : key !== undefined ? e.requestKey === key : e.job.id === id));
    if (!entry) throw new HttpError(404, 'not_found');
    return entry;
  }

  cancel(entry) {
    return FINAL.has(entry.job.state) ? entry.job : this.update(entry, { state: 'cancelled', error_code: 'cancelled' });
  }

  // ---- handlers

  connect({ auth, body }) {
    if (!isObject(body) || !nonEmptyText(body.request_key) || !nonEmptyText(body.tz)) throw new HttpError(400, 'invalid_request');
    const userId = auth.user.id;
    let entry = this.find(userId, (e) => e.requestKey === body.request_key);
    if (!entry) {
      const id = newId();
      entry = { job: { id, rev: 1, state: 'awaiting_consent' }, userId, requestKey: body.request_key, token: randomToken(12), code: randomToken(12) };
      this.jobs.set(id, entry);
    }
    // The token only in the consent page's address, as the service sends it.
    const url = `${CONSENT_PAGE}?client=bx&state=${encodeURIComponent(entry.token)}`;
    return { status: 200, body: { request_key: entry.requestKey, authorize_url: url, job: entry.job } };
  }

  exchange({ auth, body }) {
    if (!isObject(body) || !nonEmptyText(body.state)) throw new HttpError(400, 'invalid_request');
    const entry = this.jobOf(auth.user.id, { token: body.state });
    if (entry.job.state !== 'awaiting_consent') throw new HttpError(409, 'not_awaiting_consent');
    if (nonEmptyText(body.error)) return { status: 200, body: this.update(entry, { state: 'failed', error_code: 'consent_denied' }) };
    if (body.code !== entry.code) throw new HttpError(400, 'invalid_grant');
    return { status: 200, body: this.update(entry, { state: 'exchanging' }) };
  }

  pollByState({ auth, params }) {
    return { status: 200, body: this.advance(this.jobOf(auth.user.id, { token: params.state })) };
  }

  pollById({ auth, params }) {
    return { status: 200, body: this.advance(this.jobOf(auth.user.id, { id: params.job })) };
  }

  confirm(entry) {
    if (entry.job.state !== 'awaiting_confirm') throw new HttpError(409, 'not_awaiting_confirm');
    return { status: 200, body: this.update(entry, { state: 'applying' }) };
  }

  confirmByState({ auth, params }) {
    return this.confirm(this.jobOf(auth.user.id, { token: params.state }));
  }

  confirmById({ auth, params }) {
    return this.confirm(this.jobOf(auth.user.id, { id: params.job }));
  }

  cancelByState({ auth, params }) {
    return { status: 200, body: this.cancel(this.jobOf(auth.user.id, { token: params.state })) };
  }

  cancelById({ auth, params }) {
    return { status: 200, body: this.cancel(this.jobOf(auth.user.id, { id: params.job })) };
  }

  cancelByKey({ auth, params }) {
    return { status: 200, body: this.cancel(this.jobOf(auth.user.id, { key: params.key })) };
  }
}
