// Vitest gives a test worker a fixed minute to start, its test environment's set-up included, and a minute
// and a half to take its first file; no setting changes either. On a machine busy many times over, a jsdom
// set-up can take longer, and every file of that worker then goes unrun. Like every other time limit of the
// tests, these are made hang guards far above any honest run (ten minutes). Run by scripts/bootstrap after
// the packages are installed; idempotent. The installed file is replaced, never written through (it may be
// a hard link shared with another checkout).
import { readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const LIMIT = '6e5';
const NAMES = ['START_TIMEOUT', 'STOP_TIMEOUT', 'WORKER_START_TIMEOUT'];
const chunks = fileURLToPath(new URL('../node_modules/vitest/dist/chunks/', import.meta.url));

let found = 0;
for (const name of readdirSync(chunks).filter((file) => file.endsWith('.js'))) {
  const path = join(chunks, name);
  const text = readFileSync(path, 'utf8');
  let changed = text;
  for (const limit of NAMES) {
    const declaration = new RegExp(`\\bconst ${limit} = [0-9e.]+;`);
    if (!declaration.test(changed)) continue;
    found += 1;
    changed = changed.replace(declaration, `const ${limit} = ${LIMIT};`);
  }
  if (changed === text) continue;
  writeFileSync(`${path}.quenrift-new`, changed);
  renameSync(`${path}.quenrift-new`, path);
}
if (found !== NAMES.length) {
  console.error(`vitest-start-limit: found ${found} of Vitest's ${NAMES.length} worker limits (${NAMES.join(', ')}); the installed Vitest changed`);
  process.exit(1);
}
