// Rows of an engine's database file as objects, for tests that look at what
// an engine stored: the sqlite3 shell, else bun's SQLite (a development
// dependency of the project).
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export function sql(db, query) {
  try {
    const out = execFileSync('sqlite3', ['-json', db, query], { encoding: 'utf8', maxBuffer: 1 << 30 });
    return out.trim() ? JSON.parse(out) : [];
  } catch (e) {
    if (e.code !== 'ENOENT') throw e;
  }
  const bun = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../node_modules/.bin/bun');
  const script = 'import { Database } from "bun:sqlite"; const d = new Database(process.argv[1]);' +
    'console.log(JSON.stringify(d.query(process.argv[2]).all()));';
  return JSON.parse(execFileSync(bun, ['-e', script, db, query], { encoding: 'utf8', maxBuffer: 1 << 30 }));
}
