// An engine that starts as a synced replica of a signed-in account: the
// server signs in a session and registers a replica for it, and an older
// sync file under `dir`/legacy names both, so the engine's first open reads
// them. Open the host with `legacyDir` and report `secrets` with
// secrets_loaded, as the application does at start.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { run, spawnHost } from './host.mjs';
import { startTestServer } from './server.mjs';

export async function syncedReplica(server, email, dir) {
  const session = server.signIn(email);
  const res = await fetch(`${server.origin}/v1/replicas`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${session.access_token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ platform: 'linux', sharing_version: 1 }),
  });
  const { replica_id: replica } = await res.json();
  const legacyDir = path.join(dir, 'legacy');
  fs.mkdirSync(legacyDir);
  fs.writeFileSync(path.join(legacyDir, 'sync.json'),
    JSON.stringify({ account_state: 'synced', user: session.user, replica_id: replica }));
  return { session, replica, legacyDir, secrets: { refresh: session.refresh_token, access: session.access_token } };
}

// `count` engines of one account, each a synced replica in a process of its
// own under a fresh folder; the test's end closes them and the server and
// removes the folder. Each engine carries its `db` path and `replica` id.
export async function spawnReplicas(t, server, { email, count, now, prefix }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const engines = [];
  t.after(async () => {
    await Promise.allSettled(engines.map((e) => e.close()));
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  for (let i = 0; i < count; i++) {
    const home = path.join(dir, `e${i}`);
    fs.mkdirSync(home);
    const { secrets, legacyDir, replica } = await syncedReplica(server, email, home);
    const db = path.join(home, 'db.sqlite');
    engines.push(Object.assign(await spawnHost({ server, dbPath: db, now, legacyDir, secrets }), { db, replica }));
  }
  return { dir, engines };
}

// `count` replicas of one account on a fresh server that keeps the engines'
// time from `now` on, so that nothing they push is old.
export async function accountReplicas(t, { email, count, now, prefix }) {
  const started = Date.now();
  const server = await startTestServer({ pokeWaitMs: 50, now: () => now + (Date.now() - started) });
  const { engines } = await spawnReplicas(t, server, { email, count, now, prefix });
  return { server, engines };
}

// Dispatches a command that must succeed and gives its outcome, leaving
// the requests it leads to in flight.
export async function send(host, command) {
  const reply = await host.dispatch(command);
  if (reply.status !== 'ok') throw new Error(`command failed: ${JSON.stringify(reply.error)}`);
  return reply.reply.outcome;
}

// One finished sync round of each engine in turn.
export async function syncEach(...engines) {
  for (const e of engines) await run(e, { type: 'sync_now' });
}
