// Commands that store sync state while a sync is out, through the module
// against the test server: what they store survives the sync's commits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestServer } from './server/server.mjs';
import { startHost } from './server/host.mjs';
import { syncedReplica } from './server/replica.mjs';
import { sql } from './store_rows.mjs';

const NOW = Date.UTC(2026, 5, 10, 8, 0);

test('a join token kept or dropped while a sync is out stays as the command left it', async (t) => {
  const server = await startTestServer({ pokeWaitMs: 50 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-writers-'));
  const { legacyDir, secrets } = await syncedReplica(server, 'a@example.test', dir);
  const db = path.join(dir, 'db.sqlite');
  const host = await startHost({ server, dbPath: db, now: NOW, legacyDir, secrets });
  t.after(async () => {
    await host.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await host.settle();

  const pending = async () => (await host.query({ type: 'join_preview' })).reply.model.pending_token;
  const stored = () => JSON.parse(sql(db, "SELECT value FROM device WHERE key = 'sync.engine'")[0].value).pending_join_token;
  for (const token of ['join-1', null]) {
    const held = server.fail({ path: '/v2/sync', delayMs: 300 });
    await host.dispatch({ type: 'sync_now' });
    const set = await host.dispatch({ type: 'set_pending_join_token', token });
    assert.equal(set.status, 'ok', JSON.stringify(set.error));
    await host.settle();
    assert.equal(held.hits, 1);
    assert.equal(await pending(), token ?? undefined, `after ${token}`);
    assert.equal(stored(), token ?? undefined, `after ${token}`);
  }
});
