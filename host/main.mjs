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

// A few quick-added tasks, two of them planned for today, then the sidebar (home) and the Today view.
const quick = { settings: { recognize_dates: true, strip_dates: true } };
for (const [i, [title, today]] of [['Buy milk tonight #errands', true], ['Call the bank tomorrow at 9am', false],
  ['Draft the report by Friday #work', true]].entries()) {
  const reply = JSON.parse(await engine.call(JSON.stringify({ op: 'dispatch', now,
    command: { type: 'add_task', request_id: `host-${now}-${i}`, title, quick, today } })));
  console.log(`\nadd_task "${title}": ${reply.status === 'ok' ? `created ${reply.reply.outcome.created}` : JSON.stringify(reply.error)}`);
}
await call('home', { op: 'query', query: { type: 'home' } });
await call('today', { op: 'query', query: { type: 'today' } });
console.log(`\nclose: ${await engine.close()}`);
