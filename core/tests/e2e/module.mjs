// Loads the engine module the way the application does: by path, from the
// build folder (BX_MODULE, or build/libbx_napi.node).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const modulePath =
  process.env.BX_MODULE ?? path.resolve(here, '../../../build/libbx_napi.node');

export function loadEngine() {
  return createRequire(import.meta.url)(modulePath);
}
