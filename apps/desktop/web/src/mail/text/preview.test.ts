import { describe, expect, it } from 'vitest';
import { decodeEntities } from './entities';
import { cleanPreview } from './preview';

describe('decodeEntities', () => {
  const rows: { name: string; input: string; output: string }[] = [
    { name: 'named, any case', input: 'Fish &AMP; Chips &hellip; &euro;5', output: 'Fish & Chips … €5' },
    { name: 'decimal and hexadecimal', input: '&#72;&#x69;&#X21;', output: 'Hi!' },
    { name: 'invisible marks vanish', input: 'a&zwnj;b&shy;c&lrm;', output: 'abc' },
    { name: 'spaces', input: 'a&nbsp;b&thinsp;c', output: 'a b c' },
    { name: 'an unknown name stays', input: '&bogus; &copy;', output: '&bogus; ©' },
    { name: 'a zero or out-of-range code point is deleted', input: 'a&#0;b&#x110000;c&#99999999999;d', output: 'abcd' },
    { name: 'double escaping takes two passes', input: 'Tom &amp;amp; Jerry', output: 'Tom & Jerry' },
    { name: 'at most three passes', input: '&amp;amp;amp;amp;lt;', output: '&amp;lt;' },
    { name: 'markup stays text', input: '&lt;img src=x onerror=alert(1)&gt;', output: '<img src=x onerror=alert(1)>' },
  ];
  it.each(rows)('$name', ({ input, output }) => {
    expect(decodeEntities(input)).toBe(output);
  });
});

describe('cleanPreview', () => {
  const rows: { name: string; input: string; output: string }[] = [
    { name: 'plain text', input: 'See you at  noon.\n\nAnn', output: 'See you at noon. Ann' },
    { name: 'only the multi-part sentence', input: 'This is a multi-part message in MIME format.', output: '' },
    { name: 'the multi-part sentence before text', input: 'This is a multi-part message in MIME format. Hello', output: 'Hello' },
    { name: 'starting with two hyphens', input: '--boundary42 hello', output: '' },
    { name: 'a MIME header leaked into the text', input: 'Hello Content-Type: text/plain', output: '' },
    { name: 'a boundary parameter', input: 'part boundary="abc"', output: '' },
    { name: 'a doubly escaped ampersand', input: 'Salt &amp;amp; pepper', output: 'Salt & pepper' },
    { name: 'a style rule then a greeting', input: '.header { color: red; }\nHi Ann, the report is attached.', output: '.header Hi Ann, the report is attached.' },
    { name: 'several rules on one line', input: 'p{margin:0}a{color:#00f} Welcome', output: 'p a Welcome' },
    { name: 'a brace without a colon stays as a space', input: 'Use {name} here', output: 'Use name here' },
    { name: 'an unclosed brace stays as a space', input: 'Hi } body { font: x', output: 'Hi body font: x' },
    { name: 'only the braces of a rule go, not the words before', input: 'Hi\nbody { font: x } Bye', output: 'Hi body Bye' },
    {
      name: 'a setting in prose',
      input: 'Hi Bob,\nthe new setting is {timeout: 5} as discussed.\nThanks, Ann',
      output: 'Hi Bob, the new setting is as discussed. Thanks, Ann',
    },
    { name: 'code left open', input: 'Try f({ retries: 3 and tell me', output: 'Try f( retries: 3 and tell me' },
    { name: 'style and script elements with content', input: '<style>p{x:y}</style>Hello<script>alert(1)</script> there', output: 'Hello there' },
    { name: 'an unclosed style element', input: 'Hi <style>p { color: red', output: 'Hi' },
    { name: 'tags become spaces', input: '<b>Bold</b><i>text</i>', output: 'Bold text' },
    { name: 'banner lines', input: 'Top ======== Middle ----- End __ x', output: 'Top Middle End __ x' },
    { name: 'invisible characters', input: 'in\u00advisi\u200bble\ufeff', output: 'invisible' },
    { name: 'a markdown link keeps its text', input: 'Read [the report](https://example.com/r?id=1) now', output: 'Read the report now' },
    { name: 'a bare link disappears', input: 'Open (https://example.com/x) or mailto:a@example.com please', output: 'Open or please' },
    { name: 'heading marks', input: '# Title ## Part #hashtag', output: 'Title Part #hashtag' },
    { name: 'empty brackets', input: 'logo [ ] ( ) text', output: 'logo text' },
    { name: 'company logo words', input: 'Company Logo Your order shipped', output: 'Your order shipped' },
    { name: 'a leading iTunes Connect', input: 'iTunes Connect The build is ready', output: 'The build is ready' },
    { name: 'encoded words are decoded first', input: '=?UTF-8?Q?Caf=C3=A9_menu?=', output: 'Café menu' },
  ];
  it.each(rows)('$name', ({ input, output }) => {
    expect(cleanPreview(input)).toBe(output);
  });

  // A clean-up that scans again for every brace or tag costs thousands of times a single pass
  // over 300,000 characters; a linear one costs a few. Both are timed in this run (the best of three,
  // after a first run that warms the engine), so a busy machine slows them alike; the cap on the test's time
  // only ends a run that has gone quadratic.
  it('stays linear on hostile input', () => {
    const samples = ['{'.repeat(300_000) + '}', '<style'.repeat(100_000), '<'.repeat(300_000), '{a'.repeat(150_000)];
    const best = (work: () => unknown) => {
      work();
      let fastest = Infinity;
      for (let round = 0; round < 3; round++) {
        const started = performance.now();
        work();
        fastest = Math.min(fastest, performance.now() - started);
      }
      return Math.max(fastest, 0.05);
    };
    for (const sample of samples) {
      const onePass = best(() => sample.replace(/[^]/g, ' '));
      const cleaning = best(() => expect(typeof cleanPreview(sample)).toBe('string'));
      expect(cleaning / onePass, sample.slice(0, 12)).toBeLessThan(30);
    }
  }, 120_000);
});
