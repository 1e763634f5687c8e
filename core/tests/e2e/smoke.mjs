// Smoke test under the application's runtime: the module loads and exposes
// its functions. Run with Bun (and works under Node too).
import { loadEngine } from './module.mjs';

const m = loadEngine();
const names = Object.keys(m);
if (names.length !== 19 || names[0] !== 'call') {
  console.error('unexpected exports:', names);
  process.exit(1);
}
console.log(`smoke: ${names.length} functions loaded under ${typeof Bun !== 'undefined' ? 'Bun ' + Bun.version : 'Node ' + process.version}`);
