// The project's test server: speaks the service's HTTP API on 127.0.0.1 with
// an ephemeral port, keeps everything in memory, injects faults on demand and
// logs every request. See README.md.
//
//   const s = await startTestServer(opts);
//   ... s.origin ...
//   await s.close();
import http from 'node:http';
import { Accounts } from './accounts.mjs';
import { Streams } from './streams.mjs';
import { Sharing } from './sharing.mjs';
import { Attachments } from './attachments.mjs';
import { Imports } from './imports.mjs';
import { Fault, matches } from './faults.mjs';
import { HttpError } from './wire.mjs';

const MAX_BODY = 64 * 1024 * 1024;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function startTestServer(opts = {}) {
  const server = new TestServer(opts);
  await new Promise((resolve, reject) => {
    server.http.once('error', reject);
    server.http.listen(0, '127.0.0.1', resolve);
  });
  server.port = server.http.address().port;
  server.origin = `http://127.0.0.1:${server.port}`;
  return server;
}

export class TestServer {
  constructor(opts) {
    this.clockOffset = 0;
    const clock = opts.now ?? Date.now;
    const now = () => clock() + this.clockOffset;
    this.now = now;
    this.accounts = new Accounts(opts, now);
    this.streams = new Streams(opts, now);
    this.sharing = new Sharing(now, this.accounts, this.streams);
    this.attachments = new Attachments(this.streams);
    this.imports = new Imports(now, this.streams);
    this.accounts.onDeleteUser = (userId) => this.streams.dropAccount(userId);
    this.log = [];
    this.faults = [];
    this.hung = new Set();
    this.routes = routeTable(this.accounts, this.streams, this.sharing, this.attachments, this.imports);
    this.http = http.createServer((req, res) => {
      this.serve(req, res).catch((err) => {
        console.error('test server:', err);
        if (!res.headersSent) res.destroy();
      });
    });
  }

  async close() {
    for (const waiter of this.streams.waiters) waiter.finish(false);
    for (const res of this.hung) res.destroy();
    this.hung.clear();
    this.http.closeAllConnections();
    await new Promise((resolve) => this.http.close(resolve));
  }

  // ---- faults and the request log

  fail(rule) {
    const fault = new Fault(rule);
    this.faults.push(fault);
    return fault;
  }

  clearFaults() {
    this.faults = [];
  }

  requests(filter = {}) {
    return this.log.filter((entry) => matches(filter, entry));
  }

  clearLog() {
    this.log = [];
  }

  // ---- controls for tests

  advanceClock(ms) {
    this.clockOffset += ms;
  }

  get browser() {
    return this.accounts.browser;
  }

  userId(email) {
    return this.accounts.findUser(email)?.id ?? null;
  }

  codeFor(email) {
    return this.accounts.lastCodes.get(email.toLowerCase()) ?? null;
  }

  // A signed-in session without going through a sign-in flow: the answer a
  // sign-in would give (tokens, or the CSRF token and the cookie header).
  signIn(email, { cookie = false } = {}) {
    const user = this.accounts.userFor(email);
    const { body, headers } = this.accounts.signInAnswer(user, this.accounts.newSession(user, cookie ? 'cookie' : 'bearer'));
    return { ...body, cookie: headers['set-cookie']?.split(';')[0] };
  }

  // Operations pushed as another device of the account would push them.
  applyOps(email, ops, { replica = 'server' } = {}) {
    const userId = this.accounts.userFor(email).id;
    const results = ops.map((op) => this.streams.applyOp(userId, replica, op));
    this.streams.notify();
    return results;
  }

  // An assistant connected to the account; returns it (with its id).
  addAgent(email, agent = {}) {
    return this.sharing.addAgent(this.accounts.userFor(email).id, agent);
  }

  // The callback URL the import's consent page sends the browser back to.
  importConsent(authorizeUrl, opts) {
    return this.imports.consent(authorizeUrl, opts);
  }

  rows(email, opts) {
    const user = this.accounts.findUser(email);
    return user ? this.streams.rowsOf(user.id, opts) : [];
  }

  replicas(email) {
    const user = this.accounts.findUser(email);
    return user ? [...this.streams.account(user.id).replicas.values()] : [];
  }

  expireAccessTokens(email) {
    this.accounts.expireAccessTokens(email);
  }

  revokeSessions(email) {
    this.accounts.revokeSessions(email);
  }

  expireSnapshots() {
    this.streams.expireSnapshots();
  }

  // ---- serving

  async serve(req, res) {
    const url = new URL(req.url, 'http://test.invalid');
    const entry = {
      seq: this.log.length, method: req.method, path: req.url, pathname: url.pathname,
      query: Object.fromEntries(url.searchParams), headers: { ...req.headers }, text: '', body: null,
      status: null, fault: null, at: this.now(),
    };
    this.log.push(entry);
    let bodyError = null;
    try {
      entry.raw = await readBody(req);
      entry.text = entry.raw.toString('utf8');
      // Bodies are JSON unless they say otherwise (attachment bytes).
      const type = req.headers['content-type'];
      if (entry.text.trim() !== '' && (!type || /json/i.test(type))) entry.body = JSON.parse(entry.text);
    } catch (err) {
      bodyError = err instanceof HttpError ? err : new HttpError(400, 'invalid_json');
    }

    const fault = this.faults.find((f) => f.take(entry)) ?? null;
    entry.fault = fault;
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.until) await fault.until;
    if (fault?.hang) {
      entry.status = 'hung';
      this.hung.add(res);
      res.on('close', () => this.hung.delete(res));
      return;
    }
    if (fault?.drop === 'before') return this.dropConnection(res, entry);

    let answer = fault?.answer(entry) ?? null;
    if (answer === null) {
      answer = bodyError ? errorAnswer(bodyError) : await this.route(req, res, url, entry);
    }
    if (fault) answer = fault.rewritten(answer, entry);
    if (fault?.drop === 'after') return this.dropConnection(res, entry);
    if (res.destroyed) {
      entry.status = 'closed';
      return;
    }
    entry.sent = send(res, answer, fault?.cut === true);
    entry.status = answer.status;
  }

  dropConnection(res, entry) {
    entry.status = 'dropped';
    res.socket?.destroy();
  }

  async route(req, res, url, entry) {
    const segments = url.pathname.split('/');
    let pathKnown = false;
    for (const route of this.routes) {
      const params = matchSegments(route.segments, segments);
      if (params === null) continue;
      pathKnown = true;
      if (route.method !== req.method) continue;
      try {
        const ctx = {
          method: req.method, params, query: url.searchParams, body: entry.body, raw: entry.raw, headers: req.headers,
          onClose: (fn) => res.on('close', fn),
        };
        if (route.auth) {
          ctx.auth = this.accounts.authenticate(req.headers, req.method);
          entry.userId = ctx.auth.user.id;
        }
        return await route.handler(ctx);
      } catch (err) {
        if (err instanceof HttpError) return errorAnswer(err);
        throw err;
      }
    }
    return pathKnown ? { status: 405, body: { error: 'method_not_allowed' } } : { status: 404, body: { error: 'not_found' } };
  }
}

// [method, path, handler, needs the caller's session]
function routeTable(accounts, streams, sharing, attachments, imports) {
  const a = (fn) => fn.bind(accounts);
  const s = (fn) => fn.bind(streams);
  const m = (fn) => fn.bind(sharing);
  const f = (fn) => fn.bind(attachments);
  const i = (fn) => fn.bind(imports);
  return [
    ['POST', '/api/auth/otp', a(accounts.requestCode), false],
    ['POST', '/api/auth/otp/verify', a(accounts.verifyCode), false],
    ['GET', '/auth/:provider/start', a(accounts.oauthStart), false],
    ['POST', '/api/auth/:provider/exchange', a(accounts.oauthExchange), false],
    ['POST', '/api/auth/web_session', a(accounts.webSession), false],
    ['POST', '/api/auth/web_session/refresh', a(accounts.webSessionRefresh), true],
    ['POST', '/api/auth/refresh', a(accounts.refresh), false],
    ['POST', '/api/auth/sign_out', a(accounts.signOut), true],
    ['DELETE', '/api/account', a(accounts.deleteAccount), true],
    ['POST', '/api/survey/handoff', a(accounts.surveyHandoff), true],
    ['GET', '/v1/account/state', s(streams.accountStateAnswer), true],
    ['POST', '/v1/replicas', s(streams.registerReplica), true],
    ['DELETE', '/v1/replicas/:replica', s(streams.deleteReplica), true],
    ['PUT', '/v1/push-devices/:replica', s(streams.registerPushDevice), true],
    ['DELETE', '/v1/push-devices/:replica', s(streams.unregisterPushDevice), true],
    ['POST', '/v1/uploads', s(streams.upload), true],
    ['POST', '/v1/uploads/:upload/ack', s(streams.ackUpload), true],
    ['POST', '/v2/sync', s(streams.sync), true],
    ['GET', '/v2/poke', s(streams.poke), true],
    ['POST', '/v2/snapshots', s(streams.createSnapshot), true],
    ['GET', '/v2/snapshots/:token', s(streams.snapshotPage), true],
    ['POST', '/v2/history', s(streams.history), true],
    ['GET', '/v1/lists/:list/sharing', m(sharing.loadSharing), true],
    ['DELETE', '/v1/lists/:list/sharing', m(sharing.stopSharing), true],
    ['POST', '/v1/lists/:list/share-link', m(sharing.createLink), true],
    ['PATCH', '/v1/lists/:list/share-link/:link', m(sharing.limitLink), true],
    ['POST', '/v1/share-links/preview', m(sharing.preview), true],
    ['POST', '/v1/share-links/join', m(sharing.join), true],
    ['PATCH', '/v1/lists/:list/members/:user', m(sharing.changeRole), true],
    ['DELETE', '/v1/lists/:list/members/:user', m(sharing.removeMember), true],
    ['GET', '/api/agents', m(sharing.listAgents), true],
    ['DELETE', '/api/agents', m(sharing.disconnectAllAgents), true],
    ['DELETE', '/api/agents/:agent', m(sharing.disconnectAgent), true],
    ['PUT', '/v1/lists/:list/attachments/:id/bytes', f(attachments.put), true],
    ['GET', '/v1/lists/:list/attachments/:id/bytes', f(attachments.get), true],
    ['PUT', '/v1/attachments/:id/bytes', f(attachments.put), true],
    ['GET', '/v1/attachments/:id/bytes', f(attachments.get), true],
    ['POST', '/v1/imports/mstodo/connect', i(imports.connect), true],
    ['POST', '/v1/imports/mstodo/exchange', i(imports.exchange), true],
    ['POST', '/v1/imports/by-key/:key/cancel', i(imports.cancelByKey), true],
    ['GET', '/v1/imports/by-state/:state', i(imports.pollByState), true],
    ['POST', '/v1/imports/by-state/:state/confirm', i(imports.confirmByState), true],
    ['POST', '/v1/imports/by-state/:state/cancel', i(imports.cancelByState), true],
    ['GET', '/v1/imports/:job', i(imports.pollById), true],
    ['POST', '/v1/imports/:job/confirm', i(imports.confirmById), true],
    ['POST', '/v1/imports/:job/cancel', i(imports.cancelById), true],
  ].map(([method, path, handler, auth]) => ({ method, segments: path.split('/'), handler, auth }));
}

// A ":name" segment takes one percent-decoded path segment; it never matches
// an empty one.
function matchSegments(pattern, segments) {
  if (pattern.length !== segments.length) return null;
  const params = {};
  for (let i = 0; i < pattern.length; i += 1) {
    if (pattern[i].startsWith(':')) {
      if (segments[i] === '') return null;
      try {
        params[pattern[i].slice(1)] = decodeURIComponent(segments[i]);
      } catch {
        return null;
      }
    } else if (pattern[i] !== segments[i]) return null;
  }
  return params;
}

const errorAnswer = (err) => ({ status: err.status, body: err.body });

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) reject(new HttpError(413, 'too_large'));
      else chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Returns the number of body bytes sent.
function send(res, answer, cut) {
  const headers = { ...(answer.headers ?? {}) };
  let bytes = Buffer.alloc(0);
  if (answer.body !== null && answer.body !== undefined && answer.status !== 204) {
    if (Buffer.isBuffer(answer.body)) {
      bytes = answer.body;
      headers['content-type'] ??= 'application/octet-stream';
    } else if (typeof answer.body === 'string') bytes = Buffer.from(answer.body, 'utf8');
    else {
      bytes = Buffer.from(JSON.stringify(answer.body), 'utf8');
      headers['content-type'] ??= 'application/json';
    }
  }
  if (cut && bytes.length === 0) {
    res.socket?.destroy(); // nothing to cut: no answer at all
    return 0;
  }
  headers['content-length'] = String(bytes.length);
  res.writeHead(answer.status, headers);
  if (!cut) {
    res.end(bytes);
    return bytes.length;
  }
  // The length announced above is never reached.
  const half = bytes.subarray(0, Math.floor(bytes.length / 2));
  res.write(half, () => res.socket?.destroy());
  return half.length;
}
