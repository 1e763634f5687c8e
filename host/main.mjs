// A small host for the engine module: loads it as the application's main
// process does, opens an engine on a database in a local data folder, shows
// what the engine answers, and closes it.
//
//   node host/main.mjs [data-folder]
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modulePath = process.env.BX_MODULE ?? path.join(root, 'build/libbx_napi.node');
const dataDir = path.resolve(process.argv[2] ?? path.join(root, 'data'));
const engine = createRequire(import.meta.url)(modulePath);

const show = (title, text) => console.log(`\n${title}\n${JSON.stringify(JSON.parse(text), null, 2)}`);

console.log(engine.addonInfo());
const now = Date.now();
const offset = -new Date(now).getTimezoneOffset();
const tz = Intl.DateTimeFormat().resolvedOptions().timeZone ?? 'UTC';
fs.mkdirSync(dataDir, { recursive: true });

show('open', await engine.open(JSON.stringify({ path: path.join(dataDir, 'engine.sqlite'), now, tz, utc_offset_min: offset })));
const call = async (title, request) => show(title, await engine.call(JSON.stringify(request)));
await call('clock', { op: 'dispatch', command: { type: 'clock', now, tz, locale: Intl.DateTimeFormat().resolvedOptions().locale, utc_offset_min: offset } });
await call('account', { op: 'account' });
console.log(`\nclose: ${await engine.close()}`);
