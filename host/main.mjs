// A small host for the engine module: loads it as the application's main
// process does and shows what it offers.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modulePath = process.env.BX_MODULE ?? path.join(root, 'build/libbx_napi.node');
const engine = createRequire(import.meta.url)(modulePath);

console.log(`loaded ${modulePath}`);
console.log(`functions: ${Object.keys(engine).join(', ')}`);
