// Reads Vitest's JSON report: prints "<passed> <failed>". Every test file of the page must have run: a file
// found under src/ with no test in the report (its worker did not start, it could not be loaded) counts as
// one failure and is named on stderr, so a run that missed files never reads as a smaller count.
//   node scripts/count-vitest.mjs <report.json> <page directory>
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

const [reportPath, pageDir] = process.argv.slice(2);
// The files Vitest's `include` names (vite.config.ts: src/**/*.test.{ts,tsx}).
function* testFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* testFiles(path);
    else if (/\.test\.tsx?$/.test(entry.name)) yield resolve(path);
  }
}

let report = { testResults: [], numPassedTests: 0, numFailedTests: 0 };
try {
  report = JSON.parse(readFileSync(reportPath, 'utf8'));
} catch (error) {
  console.error(`count-vitest: no report: ${error.message}`);
}
const ran = new Map(report.testResults.map((file) => [resolve(file.name), file]));
const missing = [...testFiles(join(pageDir, 'src'))].filter((file) => !(ran.get(file)?.assertionResults?.length > 0));
for (const file of missing) {
  const why = (ran.get(file)?.message ?? 'not in the report').split('\n')[0];
  console.error(`page test file did not run: ${relative(pageDir, file)}: ${why}`);
}
console.log(report.numPassedTests ?? 0, (report.numFailedTests ?? 0) + missing.length);
