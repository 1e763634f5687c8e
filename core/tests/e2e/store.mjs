// A fresh engine on a database file of its own, for the end-to-end tests of
// the data commands: sending commands through `call`, and reading the rows
// they leave in the file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadEngine } from './module.mjs';

// Wednesday 2026-06-10, 10:00 at UTC+2.
export const now = Date.UTC(2026, 5, 10, 8, 0);

// The command's outcome of an ok reply.
export const ok = (r) => {
  assert.equal(r.status, 'ok', JSON.stringify(r));
  return r.reply.outcome;
};
// The changed views as "type" or "type:id" words (list_sharing names its
// list `list_id`).
export const keys = (outcome) => outcome.changed.map((k) => {
  const id = k.id ?? k.list_id;
  return id === undefined ? k.type : `${k.type}:${id}`;
});

export function engineStore(name) {
  const m = loadEngine();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `bx-e2e-${name}-`));
  const db = path.join(dir, 'db.sqlite');

  // Rows of the database file as objects: the sqlite3 shell, else bun's
  // SQLite (a development dependency of the project).
  const sql = (query) => {
    try {
      const out = execFileSync('sqlite3', ['-json', db, query], { encoding: 'utf8' });
      return out.trim() ? JSON.parse(out) : [];
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
    const bun = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../node_modules/.bin/bun');
    const script = 'import { Database } from "bun:sqlite"; const d = new Database(process.argv[1]);' +
      'console.log(JSON.stringify(d.query(process.argv[2]).all()));';
    return JSON.parse(execFileSync(bun, ['-e', script, db, query], { encoding: 'utf8' }));
  };
  const open = () => m.open(JSON.stringify({ path: db, now, tz: 'Europe/Paris', utc_offset_min: 120 }));

  const call = async (request) => JSON.parse(await m.call(JSON.stringify(request)));
  const dispatch = (command, at) => call({ op: 'dispatch', command, ...(at === undefined ? {} : { now: at }) });

  return {
    sql,
    dispatch,
    call,
    // The outcome of a command that must succeed.
    send: async (command, at) => ok(await dispatch(command, at)),
    // The error of a command that must fail, as "kind: message".
    refused: async (command, at) => {
      const r = await dispatch(command, at);
      assert.equal(r.status, 'error', JSON.stringify(r));
      return `${r.error.kind}: ${r.error.message}`;
    },
    // Opens the store, first making its account one that syncs when asked,
    // so that every change is logged.
    open: async ({ syncing = false } = {}) => {
      await open();
      if (!syncing) return;
      await m.close();
      sql("UPDATE sync_meta SET account_state = 'synced'");
      await open();
    },
    close: async () => {
      await m.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
