// Every class a stylesheet names is one the page's markup uses: a renamed class in a component must
// not silently leave its rules (a theme's columns, say) styling nothing.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const source = join(__dirname, '..');

function files(dir: string, keep: (name: string) => boolean): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return files(path, keep);
    return keep(entry.name) ? [path] : [];
  });
}

/** The class names in the selectors of a stylesheet (declarations and comments left out). */
export function selectorClasses(css: string): Set<string> {
  const classes = new Set<string>();
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const [, prelude] of text.matchAll(/(?<=^|[{};])([^{};]*)\{/g)) {
    if (prelude.trim().startsWith('@')) continue;
    for (const [, name] of prelude.replace(/\[[^\]]*\]/g, '').matchAll(/\.(-?[A-Za-z_][\w-]*)/g)) classes.add(name);
  }
  return classes;
}

describe('stylesheets', () => {
  it('reads the classes of selectors, not of values or at-rules', () => {
    const css = `/* .commented */ @media (max-width: 1.5px) { .a, .b:hover > .c { opacity: 0.5; } }
      :root[data-theme='x'] .d::after { content: '.e'; } img[src="x.gif"] { width: 1px; }`;
    expect([...selectorClasses(css)].sort()).toEqual(['a', 'b', 'c', 'd']);
  });

  it('name only classes that the markup uses', () => {
    const markup = files(source, (name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name))
      .concat(join(source, '../index.html'))
      .map((path) => readFileSync(path, 'utf8'))
      .join('\n');
    const words = new Set(markup.split(/[^\w-]+/));
    // Classes built in the markup from a fixed start and a value (`provider-${kind}`).
    const prefixes = [...markup.matchAll(/([\w-]+-)\$\{/g)].map(([, prefix]) => prefix);
    const used = (name: string) => words.has(name) || prefixes.some((prefix) => name.startsWith(prefix));
    for (const sheet of files(source, (name) => name.endsWith('.css'))) {
      const unused = [...selectorClasses(readFileSync(sheet, 'utf8'))].filter((name) => !used(name));
      expect(unused, sheet).toEqual([]);
    }
  });
});
