// Text from mail (names, subjects, previews, addresses) must reach the screen as text nodes. This
// check fails when page code hands raw markup to the browser anywhere except the files listed in
// ALLOWED (the reader's frame builder and the two editors, once they exist).
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const ALLOWED = new Set(['src/compose/composeEditor.ts', 'src/settings/SignatureEditor.tsx']);
const FORBIDDEN = [/dangerouslySetInnerHTML/, /\.(inner|outer)HTML\s*[+]?=/, /insertAdjacentHTML\s*\(/, /document\.write(ln)?\s*\(/];

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(ts|tsx|js|jsx|mjs)$/.test(entry.name)) yield path;
  }
}

const problems = [];
for (const path of sources(join(root, 'src'))) {
  const name = relative(root, path);
  if (ALLOWED.has(name) || /\.test\.tsx?$/.test(name)) continue;
  readFileSync(path, 'utf8')
    .split('\n')
    .forEach((line, index) => {
      if (FORBIDDEN.some((pattern) => pattern.test(line))) problems.push(`${name}:${index + 1}: raw markup: ${line.trim()}`);
    });
}

if (problems.length) {
  console.error(problems.join('\n'));
  console.error(`${problems.length} place(s) hand raw markup to the page; render text as React children instead.`);
  process.exit(1);
}
console.log('lint: no raw markup outside the allowed files');
