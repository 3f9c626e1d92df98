// Character references left in previews and subjects by senders that escape their text (sometimes
// twice).

const NAMED: Record<string, string> = {
  nbsp: ' ', ensp: ' ', emsp: ' ', thinsp: ' ',
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'",
  mdash: '\u2014', ndash: '\u2013', hellip: '\u2026', bull: '\u2022', middot: '\u00b7',
  lsquo: '\u2018', rsquo: '\u2019', ldquo: '\u201c', rdquo: '\u201d', laquo: '\u00ab', raquo: '\u00bb',
  zwnj: '', zwj: '', lrm: '', rlm: '', shy: '',
  trade: '\u2122', copy: '\u00a9', reg: '\u00ae', euro: '\u20ac', pound: '\u00a3',
};

const REFERENCE = /&(?:#[xX]([0-9a-fA-F]+)|#([0-9]+)|([a-zA-Z][a-zA-Z0-9]*));/g;
const MAX_PASSES = 3;

export function decodeEntities(text: string): string {
  let current = text;
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const next = current.replace(REFERENCE, decodeOne);
    if (next === current) break;
    current = next;
  }
  return current;
}

function decodeOne(whole: string, hex: string | undefined, decimal: string | undefined, name: string | undefined): string {
  if (name !== undefined) {
    const replacement = NAMED[name.toLowerCase()];
    return replacement === undefined ? whole : replacement;
  }
  const code = hex !== undefined ? parseInt(hex, 16) : parseInt(decimal ?? '', 10);
  return code > 0 && code < 0x110000 ? String.fromCodePoint(code) : '';
}
