// Accounts and sessions of the test server: e-mail codes, browser sign-in
// with PKCE (S256), bearer tokens with refresh, web sessions (cookie and
// CSRF token), sign-out, account deletion with a recent sign-in, and the
// survey hand-off.
import crypto from 'node:crypto';
import { HttpError, randomToken, newId, sha256url, isoTime, isObject, nonEmptyText } from './wire.mjs';

export const COOKIE = 'bx_session';
export const CSRF_HEADER = 'x-csrf-token';

const PROVIDERS = new Set(['apple', 'google']);
const CHALLENGE = /^[A-Za-z0-9_-]{43}$/;
const VERIFIER = /^[A-Za-z0-9._~-]{43,128}$/;
const LOOPBACK_CALLBACK = /^http:\/\/127\.0\.0\.1:([1-9][0-9]{3,4})\/auth\/callback$/;
const APP_CALLBACK = 'brenvox://auth/callback';
const MAX_CODE_TRIES = 5;
const SURVEY_CLIENTS = new Set(['ios', 'android', 'desktop', 'web']);
const SURVEY_ENTRIES = new Set(['normal', 'join']);

const validEmail = (text) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
const allowedRedirect = (uri) => {
  if (uri === APP_CALLBACK) return true;
  const m = LOOPBACK_CALLBACK.exec(uri);
  return m !== null && Number(m[1]) >= 1024 && Number(m[1]) <= 65535;
};
const sameText = (a, b) => {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
};

// An access token reads like a JWT whose payload names the user ("sub"); the
// server checks it by lookup, so the signature part is only random.
const accessToken = (userId, sessionId, expiresAt) => {
  const part = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ sub: userId, sid: sessionId, exp: Math.floor(expiresAt / 1000) })}.${randomToken(16)}`;
};

export class Accounts {
  constructor(opts, now) {
    this.now = now;
    this.accessTtlMs = opts.accessTtlMs ?? 3600000;
    this.refreshGraceMs = opts.refreshGraceMs ?? 60000;
    this.codeTtlMs = opts.codeTtlMs ?? 600000;
    this.webSessionTtlMs = opts.webSessionTtlMs ?? 86400000;
    this.stepUpWindowMs = opts.stepUpWindowMs ?? 300000;
    this.surveyForNewAccounts = opts.surveyForNewAccounts ?? false;
    this.users = new Map(); // id -> {id, email, createdAt, surveyPending}
    this.byEmail = new Map(); // lower-cased e-mail -> user
    this.challenges = new Map(); // challenge id -> {email, code, expiresAt, tries}
    this.lastCodes = new Map(); // lower-cased e-mail -> last code sent
    this.oauthCodes = new Map(); // code -> {provider, challenge, email, expiresAt}
    this.sessions = new Map(); // session id -> session
    this.byAccess = new Map();
    this.byRefresh = new Map();
    this.byCookie = new Map();
    this.handoffs = []; // {userId, client, entry, code}
    // Who signs in when the browser is sent to a provider's start page, and
    // whether the user refuses there.
    this.browser = { email: 'browser@example.test', deny: null };
    this.onDeleteUser = () => {};
  }

  // ---- users and sessions

  userFor(email) {
    const key = email.toLowerCase();
    let user = this.byEmail.get(key);
    if (!user) {
      user = { id: newId(), email, createdAt: this.now(), surveyPending: this.surveyForNewAccounts };
      this.users.set(user.id, user);
      this.byEmail.set(key, user);
    }
    return user;
  }

  findUser(email) {
    return this.byEmail.get(String(email).toLowerCase()) ?? null;
  }

  // kind "bearer" hands out an access and a refresh token; kind "cookie" a
  // web-session cookie and its CSRF token.
  newSession(user, kind, { platform = 'unknown', signInAt = this.now() } = {}) {
    const session = { id: newId(), userId: user.id, kind, platform, signInAt, revoked: false };
    if (kind === 'bearer') this.rotate(session);
    else {
      session.cookie = randomToken();
      session.csrf = randomToken(24);
      session.cookieExpiresAt = this.now() + this.webSessionTtlMs;
      this.byCookie.set(session.cookie, session);
    }
    this.sessions.set(session.id, session);
    return session;
  }

  rotate(session) {
    if (session.access) this.byAccess.delete(session.access.token);
    if (session.refresh) {
      if (session.previousRefresh) this.byRefresh.delete(session.previousRefresh.token);
      session.previousRefresh = { token: session.refresh, until: this.now() + this.refreshGraceMs };
    }
    const expiresAt = this.now() + this.accessTtlMs;
    session.access = { token: accessToken(session.userId, session.id, expiresAt), expiresAt };
    session.refresh = randomToken();
    this.byAccess.set(session.access.token, session);
    this.byRefresh.set(session.refresh, session);
  }

  revoke(session) {
    session.revoked = true;
    if (session.access) this.byAccess.delete(session.access.token);
    if (session.refresh) this.byRefresh.delete(session.refresh);
    if (session.previousRefresh) this.byRefresh.delete(session.previousRefresh.token);
    if (session.cookie) this.byCookie.delete(session.cookie);
    this.sessions.delete(session.id);
  }

  tokens(session) {
    return {
      access_token: session.access.token,
      refresh_token: session.refresh,
      access_expires_at: isoTime(session.access.expiresAt),
    };
  }

  signInAnswer(user, session) {
    const body = { user: { id: user.id, email: user.email } };
    const headers = {};
    if (session.kind === 'bearer') Object.assign(body, this.tokens(session));
    else {
      body.csrf_token = session.csrf;
      headers['set-cookie'] = this.cookieHeader(session);
    }
    body.survey_pending = user.surveyPending;
    return { status: 200, body, headers };
  }

  cookieHeader(session) {
    const maxAge = Math.max(0, Math.floor((session.cookieExpiresAt - this.now()) / 1000));
    return `${COOKIE}=${session.cookie}; Path=/; HttpOnly; SameSite=Lax; Max-Age=${maxAge}`;
  }

  // Resolves the caller of an authorised request: a bearer token, or the
  // web-session cookie (with the CSRF token on every request that changes
  // something).
  authenticate(headers, method) {
    const auth = headers.authorization;
    if (typeof auth === 'string' && auth.startsWith('Bearer ')) {
      const session = this.byAccess.get(auth.slice(7));
      if (!session) throw new HttpError(401, 'invalid_token');
      if (this.now() >= session.access.expiresAt) throw new HttpError(401, 'token_expired');
      return { user: this.users.get(session.userId), session };
    }
    const cookie = readCookie(headers.cookie, COOKIE);
    if (cookie !== null) {
      const session = this.byCookie.get(cookie);
      if (!session || this.now() >= session.cookieExpiresAt) throw new HttpError(401, 'session_expired');
      if (method !== 'GET' && method !== 'HEAD' && !sameText(headers[CSRF_HEADER] ?? '', session.csrf)) {
        throw new HttpError(403, 'csrf_failed');
      }
      return { user: this.users.get(session.userId), session };
    }
    throw new HttpError(401, 'unauthorized');
  }

  // ---- e-mail code

  requestCode({ body }) {
    const email = typeof body?.email === 'string' ? body.email.trim() : '';
    if (!validEmail(email)) throw new HttpError(422, 'invalid_email');
    const id = newId();
    const code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    this.challenges.set(id, { email, code, expiresAt: this.now() + this.codeTtlMs, tries: 0 });
    this.lastCodes.set(email.toLowerCase(), code);
    return { status: 200, body: { challenge_id: id } };
  }

  verifyCode({ body }) {
    if (!isObject(body) || !nonEmptyText(body.challenge_id) || typeof body.code !== 'string') {
      throw new HttpError(400, 'invalid_request');
    }
    const challenge = this.challenges.get(body.challenge_id);
    if (!challenge || this.now() >= challenge.expiresAt) {
      this.challenges.delete(body.challenge_id);
      throw new HttpError(422, 'code_expired');
    }
    if (!sameText(body.code.trim(), challenge.code)) {
      challenge.tries += 1;
      if (challenge.tries >= MAX_CODE_TRIES) this.challenges.delete(body.challenge_id);
      throw new HttpError(401, 'invalid_code');
    }
    this.challenges.delete(body.challenge_id);
    const user = this.userFor(challenge.email);
    return this.signInAnswer(user, this.newSession(user, sessionKind(body), { platform: body.platform }));
  }

  // ---- browser sign-in

  // The provider's page: it signs in `browser.email` and sends the browser
  // back to the callback with a one-time code bound to the PKCE challenge.
  oauthStart({ params, query }) {
    const { provider } = params;
    if (!PROVIDERS.has(provider)) throw new HttpError(404, 'unknown_provider');
    const state = query.get('state');
    const challenge = query.get('code_challenge');
    const redirect = query.get('redirect_uri');
    if (!state || !CHALLENGE.test(challenge ?? '') || !allowedRedirect(redirect ?? '')) {
      throw new HttpError(400, 'invalid_request');
    }
    const back = new URLSearchParams();
    if (this.browser.deny) back.set('error', this.browser.deny);
    else {
      const code = randomToken();
      this.oauthCodes.set(code, { provider, challenge, email: this.browser.email, expiresAt: this.now() + this.codeTtlMs });
      back.set('code', code);
    }
    back.set('state', state);
    return { status: 302, headers: { location: `${redirect}?${back}` }, body: null };
  }

  oauthExchange({ params, body }) {
    if (!isObject(body) || !nonEmptyText(body.code) || typeof body.code_verifier !== 'string') {
      throw new HttpError(400, 'invalid_request');
    }
    const grant = this.oauthCodes.get(body.code);
    this.oauthCodes.delete(body.code); // one use, whatever the outcome
    if (!grant || grant.provider !== params.provider || this.now() >= grant.expiresAt) {
      throw new HttpError(400, 'invalid_grant');
    }
    if (!VERIFIER.test(body.code_verifier) || !sameText(sha256url(body.code_verifier), grant.challenge)) {
      throw new HttpError(400, 'invalid_grant');
    }
    const user = this.userFor(grant.email);
    return this.signInAnswer(user, this.newSession(user, sessionKind(body), { platform: body.platform }));
  }

  // ---- tokens and web sessions

  refresh({ body }) {
    const token = body?.refresh_token;
    const session = typeof token === 'string' ? this.byRefresh.get(token) : undefined;
    if (!session || session.kind !== 'bearer') throw new HttpError(401, 'invalid_refresh_token');
    if (token === session.refresh) this.rotate(session);
    // A refresh whose answer was lost is sent again with the same token: for
    // a short while that token still gives the pair that replaced it.
    else if (session.previousRefresh?.token !== token || this.now() >= session.previousRefresh.until) {
      throw new HttpError(401, 'invalid_refresh_token');
    }
    return { status: 200, body: this.tokens(session) };
  }

  webSession({ body }) {
    const token = body?.refresh_token;
    const bearer = typeof token === 'string' ? this.byRefresh.get(token) : undefined;
    if (!bearer || token !== bearer.refresh) throw new HttpError(401, 'invalid_refresh_token');
    const user = this.users.get(bearer.userId);
    return this.signInAnswer(user, this.newSession(user, 'cookie', { platform: bearer.platform, signInAt: bearer.signInAt }));
  }

  webSessionRefresh({ auth }) {
    if (auth.session.kind !== 'cookie') throw new HttpError(400, 'not_a_web_session');
    auth.session.cookieExpiresAt = this.now() + this.webSessionTtlMs;
    return { status: 200, body: { csrf_token: auth.session.csrf }, headers: { 'set-cookie': this.cookieHeader(auth.session) } };
  }

  signOut({ auth }) {
    this.revoke(auth.session);
    return { status: 204 };
  }

  // Deleting the account asks for a sign-in of the last few minutes.
  deleteAccount({ auth }) {
    if (this.now() - auth.session.signInAt > this.stepUpWindowMs) throw new HttpError(403, 'reauth_required');
    const { user } = auth;
    for (const session of [...this.sessions.values()]) if (session.userId === user.id) this.revoke(session);
    this.users.delete(user.id);
    this.byEmail.delete(user.email.toLowerCase());
    this.onDeleteUser(user.id);
    return { status: 204 };
  }

  surveyHandoff({ auth, body }) {
    if (!SURVEY_CLIENTS.has(body?.client) || !SURVEY_ENTRIES.has(body?.entry)) throw new HttpError(400, 'invalid_request');
    const code = randomToken(32);
    this.handoffs.push({ userId: auth.user.id, client: body.client, entry: body.entry, code });
    auth.user.surveyPending = false;
    return { status: 200, body: { code } };
  }

  // ---- controls for tests

  expireAccessTokens(email) {
    const user = email === undefined ? null : this.findUser(email);
    for (const session of this.sessions.values()) {
      if (session.access && (user === null || session.userId === user.id)) session.access.expiresAt = this.now();
    }
  }

  revokeSessions(email) {
    const user = this.findUser(email);
    for (const session of [...this.sessions.values()]) if (user && session.userId === user.id) this.revoke(session);
  }
}

const sessionKind = (body) => (body.session === 'cookie' ? 'cookie' : 'bearer');

export function readCookie(header, name) {
  if (typeof header !== 'string') return null;
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return null;
}
