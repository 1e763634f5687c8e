// Small pieces the test server's parts share: errors that become answers,
// random tokens, time texts and the server's hybrid logical clock.
import crypto from 'node:crypto';

// Thrown by a handler to answer with a status and {"error": code}.
export class HttpError extends Error {
  constructor(status, error, extra = {}) {
    super(`${status} ${error}`);
    this.status = status;
    this.body = { error, ...extra };
  }
}

export const randomToken = (bytes = 32) => crypto.randomBytes(bytes).toString('base64url');
export const newId = () => crypto.randomUUID();
export const sha256url = (text) => crypto.createHash('sha256').update(text, 'ascii').digest('base64url');

// UTC with three fraction digits and "Z", as the engine writes time texts.
export const isoTime = (ms) => new Date(ms).toISOString();
export const parseIsoTime = (text) => {
  if (typeof text !== 'string') return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
};

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const isText = (v) => typeof v === 'string';
export const nonEmptyText = (v) => typeof v === 'string' && v.length > 0;

// Stamps are 12 hexadecimal digits of milliseconds and 4 of counter; text
// order is stamp order.
const HLC_TEXT = /^[0-9a-f]{16}$/;
export const isHlcText = (text) => typeof text === 'string' && HLC_TEXT.test(text);
const hlcText = (ms, counter) => ms.toString(16).padStart(12, '0').slice(-12) + counter.toString(16).padStart(4, '0');
const hlcMs = (text) => parseInt(text.slice(0, 12), 16);
// The stamp of a time itself: what the server answers as its "now".
export const wallStamp = (ms) => hlcText(Math.max(0, Math.floor(ms)), 0);
// A device clock may run this far ahead of the server's and have its stamps
// taken; a stamp further ahead is not (see Hlc.accepts).
export const MAX_STAMP_AHEAD_MS = 60000;

export class Hlc {
  constructor() {
    this.ms = 0;
    this.counter = 0;
  }

  tick(now) {
    const ms = Math.max(0, Math.floor(now));
    if (ms > this.ms) [this.ms, this.counter] = [ms, 0];
    else if (this.counter === 0xffff) [this.ms, this.counter] = [this.ms + 1, 0];
    else this.counter += 1;
    return hlcText(this.ms, this.counter);
  }

  // A stamp the server takes as a write's: no further ahead of its own time
  // than a device clock may be. One device with a clock months ahead must not
  // carry every later stamp, and every other device's idea of the server's
  // time, along with it.
  accepts(text, now) {
    return isHlcText(text) && hlcMs(text) <= now + MAX_STAMP_AHEAD_MS;
  }

  // The clock never runs behind a stamp it has seen.
  observe(text) {
    if (!isHlcText(text)) return;
    const ms = hlcMs(text);
    const counter = parseInt(text.slice(12), 16);
    if (ms > this.ms || (ms === this.ms && counter > this.counter)) [this.ms, this.counter] = [ms, counter];
  }
}
