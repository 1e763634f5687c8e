// An engine that starts as a synced replica of a signed-in account: the
// server signs in a session and registers a replica for it, and an older
// sync file under `dir`/legacy names both, so the engine's first open reads
// them. Open the host with `legacyDir` and report `secrets` with
// secrets_loaded, as the application does at start.
import fs from 'node:fs';
import path from 'node:path';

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
