// The small host of the end-to-end tests, doing what the application's main
// process does around the engine: it opens the engine, sends calls one at a
// time, performs every `http` effect with fetch against the server's origin
// and hands each answer back with `complete`, keeps the secrets of
// `save_secrets` in memory, and records every effect for tests to inspect.
// It moves attachment bytes for `upload_file` and `download_file` and
// reports each result with the file transfer commands.
// Time never passes on its own: tests move the engine's clock with
// `setClock` and deliver the planned wake with `fireWake`.
//
//   const h = await startHost({ server, dbPath });
//   await h.dispatch({ type: 'sync_now' });
//   await h.settle();
//   ... h.effects, h.exchanges, h.secrets ...
//   await h.close();
//
// A process holds one engine at most; `spawnHost` runs a host in a child
// process of its own, behind the same methods, for tests with several engines.
import { fork } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadEngine } from '../module.mjs';

const CSRF_HEADER = 'X-CSRF-Token';

export async function startHost(opts) {
  const host = new Host(opts);
  await host.open();
  return host;
}

export class Host {
  // origin (or a server with `origin`); dbPath; the clock: now, tz, locale,
  // utcOffsetMin; secrets {refresh, access} kept by an earlier run, reported
  // to the engine after open; engine: the module (one engine per process).
  constructor({ server, origin = server?.origin, dbPath, now = Date.now(), tz = 'UTC', locale = 'en-US',
    utcOffsetMin = 0, secrets = null, engine = loadEngine(), legacyDir } = {}) {
    if (typeof origin !== 'string') throw new Error('host: an origin or a server is needed');
    this.origin = origin.replace(/\/+$/, '');
    this.engine = engine;
    this.config = { path: dbPath, now, tz, utc_offset_min: utcOffsetMin };
    if (legacyDir !== undefined) this.config.legacy_dir = legacyDir;
    this.clock = { now, tz, locale, utc_offset_min: utcOffsetMin };
    this.secrets = secrets;
    this.cookies = new Map();
    this.effects = []; // every effect of every reply, in order
    this.exchanges = []; // every http effect performed, with its answer
    this.calls = []; // every call with its reply
    this.wakeAt = null; // the time of the last wake_at effect
    this.inflight = new Map(); // http effect id -> {effect, controller, longPoll, cancelled, done}
    this.queue = Promise.resolve();
    this.closed = false;
  }

  async open() {
    this.openReply = JSON.parse(await this.engine.open(JSON.stringify(this.config)));
    this.take(this.openReply.outcome.effects);
    if (this.secrets) await this.dispatch({ type: 'secrets_loaded', ...this.secrets });
    return this.openReply;
  }

  // ---- calls

  // One request (an object) to the engine; resolves to the parsed reply
  // envelope once its effects have been taken up. Calls run in order.
  call(request) {
    const run = this.queue.then(async () => {
      const reply = JSON.parse(await this.engine.call(JSON.stringify(request)));
      this.calls.push({ request, reply });
      if (reply.status === 'ok' && reply.reply.type === 'outcome') this.take(reply.reply.outcome.effects);
      return reply;
    });
    this.queue = run.catch(() => {});
    return run;
  }

  dispatch(command, { now = this.clock.now } = {}) {
    return this.call({ op: 'dispatch', command, now });
  }

  query(query) {
    return this.call({ op: 'query', query });
  }

  // Moves the engine's clock (and the time of the dated requests sent after).
  setClock(now, { tz = this.clock.tz, locale = this.clock.locale, utcOffsetMin = this.clock.utc_offset_min } = {}) {
    this.clock = { now, tz, locale, utc_offset_min: utcOffsetMin };
    return this.dispatch({ type: 'clock', ...this.clock });
  }

  // Delivers the planned wake: the clock moves to its time (never back),
  // then the engine gets the `wake` command.
  async fireWake() {
    if (this.wakeAt === null) throw new Error('host: no wake is planned');
    const at = this.wakeAt;
    this.wakeAt = null;
    if (at > this.clock.now) await this.setClock(at);
    return this.dispatch({ type: 'wake' });
  }

  // Waits until every request the engine asked for has been answered and no
  // new one came of it. Long polls (requests with a wait) are left running
  // unless `longPolls` is set.
  async settle({ timeoutMs = 10000, longPolls = false } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      await this.queue;
      const pending = [...this.inflight.values()].filter((r) => longPolls || !r.longPoll);
      if (pending.length === 0) return;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`host: not settled, still waiting for ${pending.map((r) => r.effect.id).join(', ')}`);
      let timer;
      await Promise.race([
        ...pending.map((r) => r.done),
        new Promise((resolve) => { timer = setTimeout(resolve, left); }),
      ]);
      clearTimeout(timer);
    }
  }

  // Follows an open_browser path (the last one by default) as a browser would
  // and returns where the provider sends it back: the sign-in callback URL.
  async browse(path = this.effectsOf('open_browser').at(-1)?.path) {
    const url = this.urlFor(path);
    if (url === null) throw new Error(`host: no page to open at ${path}`);
    const res = await fetch(url, { redirect: 'manual' });
    await res.arrayBuffer();
    const location = res.headers.get('location');
    if (location === null) throw new Error(`host: ${path} answered ${res.status} without sending the browser on`);
    return location;
  }

  async close() {
    this.closed = true;
    for (const request of this.inflight.values()) request.controller.abort();
    await Promise.allSettled([...this.inflight.values()].map((r) => r.done));
    await this.queue;
    return this.engine.close();
  }

  effectsOf(type) {
    return this.effects.filter((e) => e.type === type);
  }

  // ---- effects

  take(effects) {
    for (const effect of effects) {
      this.effects.push(effect);
      switch (effect.type) {
        case 'http': this.perform(effect); break;
        case 'cancel_http': this.cancel(effect.id); break;
        case 'save_secrets': this.secrets = { refresh: effect.refresh, access: effect.access }; break;
        case 'clear_secrets': this.secrets = null; break;
        case 'wake_at': this.wakeAt = effect.at; break;
        case 'upload_file':
        case 'download_file': this.transfer(effect); break;
        default: break; // recorded only
      }
    }
  }

  cancel(id) {
    const request = this.inflight.get(id);
    if (!request) return;
    request.cancelled = true;
    request.controller.abort();
  }

  perform(effect) {
    const request = { effect, controller: new AbortController(), longPoll: effect.wait_ms != null, cancelled: false };
    this.inflight.set(effect.id, request);
    request.done = this.fetchAnswer(effect, request.controller).then(async (answer) => {
      this.exchanges.push({ id: effect.id, method: effect.method, path: effect.path, auth: effect.auth?.type, ...answer, cancelled: request.cancelled });
      // A withdrawn request is not answered; the engine no longer waits.
      if (!request.cancelled && !this.closed) {
        await this.call({ op: 'complete', id: effect.id, answer: { type: answer.type, status: answer.status, body: answer.body, retry_after: answer.retry_after } });
      }
    }).finally(() => this.inflight.delete(effect.id));
  }

  // upload_file and download_file: the bytes go to or come from the
  // attachment's path on the server (the list's when the effect names one,
  // else the account's), and the result goes back as a command. A download
  // is written whole beside its destination, then renamed onto it.
  transfer(effect) {
    this.transfers = (this.transfers ?? 0) + 1;
    const id = `file-${this.transfers}`;
    const request = { effect: { ...effect, id }, controller: new AbortController(), longPoll: false, cancelled: false };
    this.inflight.set(id, request);
    request.done = this.moveFile(effect, request.controller).then(async ({ status, error, report }) => {
      this.exchanges.push({ id, method: report.method, path: report.path, auth: effect.auth?.type, status, error });
      if (!this.closed) await this.dispatch(report.command);
    }).finally(() => this.inflight.delete(id));
  }

  async moveFile(effect, controller) {
    const upload = effect.type === 'upload_file';
    const method = upload ? 'PUT' : 'GET';
    const path = effect.url_path ?? `/v1/attachments/${encodeURIComponent(effect.attachment_id)}/bytes`;
    const headers = this.authHeaders(effect.auth);
    if (effect.access_epoch != null) headers.push(['X-Access-Epoch', effect.access_epoch]);
    let status = null;
    let error = null;
    try {
      let body;
      if (upload) {
        body = await readFile(effect.path);
        headers.push(['Content-Type', effect.mime]);
      }
      const res = await fetch(this.origin + path, { method, headers, body, signal: controller.signal });
      const bytes = Buffer.from(await res.arrayBuffer());
      if (res.ok && !upload) await writeWhole(effect.dest_path, bytes);
      status = res.status;
      if (!res.ok) error = jsonOrNull(bytes.toString('utf8'))?.error ?? null;
    } catch {
      status = null; // no answer, or the local file could not be read or written
    }
    const command = status !== null && status >= 200 && status < 300
      ? { type: upload ? 'file_uploaded' : 'file_downloaded', attachment_id: effect.attachment_id }
      : { type: 'file_transfer_failed', attachment_id: effect.attachment_id, ...transferFailure(status, error) };
    return { status, error, report: { method, path, command } };
  }

  urlFor(path) {
    return typeof path === 'string' && path.startsWith('/') ? this.origin + path : null;
  }

  authHeaders(auth) {
    if (auth?.type === 'bearer') return [['Authorization', `Bearer ${auth.token}`]];
    if (auth?.type !== 'cookie') return [];
    const headers = [];
    if (this.cookies.size > 0) headers.push(['Cookie', [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; ')]);
    if (auth.csrf != null) headers.push([CSRF_HEADER, auth.csrf]);
    return headers;
  }

  // The answer for `complete`: the status, the body as text (the engine reads
  // it as JSON) and the delay the server asked for; "failed" when the request
  // could not be made or its answer not read (time-out included).
  async fetchAnswer(effect, controller) {
    const url = this.urlFor(effect.path);
    if (url === null) return { type: 'failed' };
    const headers = [...this.authHeaders(effect.auth), ...(effect.headers ?? [])];
    if (effect.body != null) headers.push(['Content-Type', 'application/json']);
    const timer = effect.timeout_ms != null ? setTimeout(() => controller.abort(), effect.timeout_ms) : null;
    try {
      const res = await fetch(url, { method: effect.method, headers, body: effect.body ?? undefined, redirect: 'manual', signal: controller.signal });
      const body = await res.text();
      this.keepCookies(res.headers.getSetCookie());
      return { type: 'reply', status: res.status, body, retry_after: retryAfter(res.headers.get('retry-after'), body), json: jsonOrNull(body) };
    } catch {
      return { type: 'failed' };
    } finally {
      clearTimeout(timer);
    }
  }

  keepCookies(lines) {
    for (const line of lines) {
      const [pair, ...attrs] = line.split(';');
      const eq = pair.indexOf('=');
      if (eq <= 0) continue;
      const name = pair.slice(0, eq).trim();
      const gone = attrs.some((a) => /^\s*max-age\s*=\s*0\s*$/i.test(a));
      if (gone) this.cookies.delete(name);
      else this.cookies.set(name, pair.slice(eq + 1).trim());
    }
  }
}

// The methods a host in a child process offers, and the records it mirrors
// back after each of them.
export const REMOTE_METHODS = ['call', 'dispatch', 'query', 'setClock', 'fireWake', 'settle', 'browse', 'close'];
export const MIRRORED = ['effects', 'exchanges', 'calls'];

export async function spawnHost({ server, origin = server?.origin, ...opts } = {}) {
  const child = fork(fileURLToPath(new URL('./host_process.mjs', import.meta.url)), [], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const host = new RemoteHost(child);
  try {
    host.openReply = await host.send('start', [{ origin, ...opts }]);
  } catch (err) {
    child.kill();
    throw err;
  }
  return host;
}

class RemoteHost {
  constructor(child) {
    this.child = child;
    this.waiting = new Map();
    this.next = 0;
    for (const name of MIRRORED) this[name] = [];
    this.secrets = null;
    this.wakeAt = null;
    this.killed = false;
    // 'close' comes once the process ended and its channel is closed, so
    // after the last message it sent.
    this.exited = new Promise((resolve) => child.once('close', resolve));
    child.on('message', ({ id, result, error, state }) => {
      for (const name of MIRRORED) this[name].push(...state[name]);
      this.secrets = state.secrets;
      this.wakeAt = state.wakeAt;
      const waiter = this.waiting.get(id);
      if (!waiter) return;
      this.waiting.delete(id);
      if (error !== undefined) waiter.reject(new Error(error));
      else waiter.resolve(result);
    });
    this.exited.then(() => {
      this.killed = true;
      for (const waiter of this.waiting.values()) waiter.reject(new Error('host: the host process ended'));
      this.waiting.clear();
    });
    for (const method of REMOTE_METHODS) if (method !== 'close') this[method] = (...args) => this.send(method, args);
  }

  send(method, args) {
    const id = (this.next += 1);
    return new Promise((resolve, reject) => {
      if (this.killed) {
        reject(new Error('host: the host process ended'));
        return;
      }
      this.waiting.set(id, { resolve, reject });
      this.child.send({ id, method, args });
    });
  }

  // Ends the host's process at once, as a crash would (SIGKILL): the engine
  // neither closes nor finishes what it was doing; calls still waiting are
  // refused. The database is opened again with a new host.
  async kill() {
    this.killed = true;
    this.child.kill('SIGKILL');
    await this.exited;
  }

  async close() {
    const closed = await this.send('close', []);
    await this.exited;
    return closed;
  }

  effectsOf(type) {
    return this.effects.filter((e) => e.type === type);
  }
}

// How a failed transfer is reported: no answer, a server error, throttling
// or an expired session may pass with a later attempt; a refusal for lack of
// storage waits for the user; any other refusal is final.
function transferFailure(status, error) {
  if (status === null || status >= 500 && status !== 507 || status === 429 || status === 408 || status === 401) {
    return { retryable: true, quota_exceeded: false };
  }
  return { retryable: false, quota_exceeded: status === 507 || error === 'quota_exceeded' };
}

async function writeWhole(dest, bytes) {
  const dir = dirname(dest);
  await mkdir(dir, { recursive: true });
  const temp = join(dir, `.bx-attachment-${randomBytes(3).toString('hex')}`);
  await writeFile(temp, bytes);
  await rename(temp, dest);
}

function jsonOrNull(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Whole seconds from the Retry-After header (a number of seconds or a date),
// else from a "retry_after" number in a JSON body; null when neither says.
export function retryAfter(header, body) {
  const seconds = (n) => (Number.isFinite(n) && n >= 0 ? Math.min(Math.ceil(n), Number.MAX_SAFE_INTEGER) : null);
  if (header !== null && header.trim() !== '') {
    const text = header.trim();
    if (/^\d+$/.test(text)) return seconds(Number(text));
    const at = Date.parse(text);
    if (!Number.isNaN(at)) return seconds(Math.max(0, (at - Date.now()) / 1000));
    return null;
  }
  const parsed = jsonOrNull(body);
  return parsed !== null && typeof parsed === 'object' && Number.isInteger(parsed.retry_after) ? seconds(parsed.retry_after) : null;
}

// Waits until `check()` holds, looking every 50 ms; fails naming `what`
// after `timeoutMs`. For what the engine's host or the server do in their
// own time, such as a long poll reaching the server.
export async function until(what, check, timeoutMs = 5000) {
  for (const deadline = Date.now() + timeoutMs; !check();) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
}

// Dispatches a command that must succeed, waits until the requests it led
// to are answered, and gives its outcome.
export async function run(host, command) {
  const reply = await host.dispatch(command);
  if (reply.status !== 'ok') throw new Error(`command failed: ${JSON.stringify(reply)}`);
  await host.settle();
  return reply.reply.outcome;
}
