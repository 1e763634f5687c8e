// Faults a test asks the server to inject, and the matching of requests by
// method and path that the faults and the request log share.

// path: a string matches the path without its query exactly, or as a prefix
// when it ends with "*"; a RegExp is tried on the whole path with its query;
// a function receives the log entry.
export function matches(filter, entry) {
  if (filter.method !== undefined && filter.method.toUpperCase() !== entry.method) return false;
  const { path } = filter;
  if (path === undefined) return true;
  if (typeof path === 'function') return Boolean(path(entry));
  if (path instanceof RegExp) return path.test(entry.path);
  return path.endsWith('*') ? entry.pathname.startsWith(path.slice(0, -1)) : entry.pathname === path;
}

// A rule answers the next `times` matching requests (default 1, Infinity for
// every one) in one of these ways, after waiting `delayMs` and then for the
// promise `until` when given:
// - status (with body, or a function of the log entry giving it, retryAfter
//   in seconds as the Retry-After header, and headers): that answer in place
//   of the real one;
// - rewrite: a function of the answer's JSON body and the log entry whose
//   result is sent in its place (the request itself takes effect);
// - hang: never answer, as a server that stopped (the client times out);
// - drop: close the connection without an answer, before the request is
//   handled (true or "before") or after it was handled ("after");
// - cut: announce the whole body of the answer (the real one, or the given
//   status and body) but send only its first half and close the connection;
//   an answer without a body is not sent at all.
export class Fault {
  constructor(rule) {
    Object.assign(this, { times: 1, ...rule });
    if (this.drop === true) this.drop = 'before';
    if (this.drop !== undefined && this.drop !== 'before' && this.drop !== 'after') {
      throw new Error(`fault: drop must be true, "before" or "after", not ${this.drop}`);
    }
    this.hits = 0;
  }

  take(entry) {
    if (this.hits >= this.times || !matches(this, entry)) return false;
    this.hits += 1;
    return true;
  }

  // The answer that replaces the real one, or null to let the route answer.
  answer(entry) {
    if (this.status === undefined) return null;
    const headers = { ...(this.headers ?? {}) };
    if (this.retryAfter !== undefined) headers['retry-after'] = String(this.retryAfter);
    const body = typeof this.body === 'function' ? this.body(entry) : this.body;
    return { status: this.status, body: body === undefined ? { error: 'injected' } : body, headers };
  }

  rewritten(answer, entry) {
    if (typeof this.rewrite !== 'function' || answer.body === null || typeof answer.body !== 'object') return answer;
    return { ...answer, body: this.rewrite(structuredClone(answer.body), entry) };
  }
}
