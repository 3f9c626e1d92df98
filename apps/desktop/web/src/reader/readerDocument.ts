// The document shown in the reader's frame. The frame never runs script (its sandbox has no script
// permission) and the policy written here blocks every remote load until images are allowed; the
// image rewrite below only spares the user broken-image boxes. All scanning is linear: message
// HTML can be megabytes long.

export const BLANK_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

const STYLE_ELEMENT = /<style\b[^>]*>[\s\S]*?<\/style\s*>/gi;
const FRAME_TAGS = /<!doctype[^>]*>|<\/?(?:html|head|body)\b(?:[^>"']|"[^"]*"|'[^']*')*>/gi;
const LEADING_BRAND = /^\s*(?:Facebook|Instagram)(?=\s*<)/;
const RICH_CONTENT = /<(?:table|img|video|picture)\b/i;
const EXPLICIT_BLANK_TARGET = /\s+target\s*=\s*(?:"_blank"|'_blank'|_blank(?=[\s>]))/gi;
const IMG_TAG = /<img\b(?:[^>"']|"[^"]*"|'[^']*')*>/gi;
const REMOTE_SRC = /(\ssrc\s*=\s*)(["'])\s*https?:[^"']*\2/i;
const REMOTE_CSS_URL = /url\(\s*["']?\s*https?:/i;

/** The policy of the frame's document: nothing remote unless images are allowed, never script. */
export function readerPolicy(allowImages: boolean): string {
  const sources = allowImages ? 'https: http: data:' : 'data:';
  return `default-src 'none'; style-src 'unsafe-inline'; img-src ${sources}; font-src ${sources}; media-src ${sources};`;
}

/** Whether the HTML would load a remote image (an img from http(s) or a CSS url() to one). */
export function hasRemoteImages(html: string): boolean {
  IMG_TAG.lastIndex = 0;
  for (let match = IMG_TAG.exec(html); match; match = IMG_TAG.exec(html)) {
    if (/\ssrc\s*=\s*["']?\s*https?:/i.test(match[0])) return true;
  }
  return REMOTE_CSS_URL.test(html);
}

export function blockRemoteImages(html: string): string {
  return html.replace(IMG_TAG, (tag) => tag.replace(REMOTE_SRC, (_all, lead: string, quote: string) => `${lead}${quote}${BLANK_GIF}${quote}`));
}

// A blocked image is the 1×1 blank: with an automatic height it would grow as tall as it is wide
// (a 300×60 banner a 300×300 hole). It keeps the size its attributes give instead, or shows as a
// small tinted placeholder where they give none.
const BLOCKED = `img[src="${BLANK_GIF}"]`;
const BASE_STYLE = [
  'html, body { margin: 0; background: #fff; color-scheme: light; }',
  'body { overflow-wrap: anywhere; word-break: break-word; }',
  `img:not([src="${BLANK_GIF}"]), video { max-width: 100%; height: auto; }`,
  `${BLOCKED} { max-width: 100%; background: #0000000d; }`,
  `${BLOCKED}:not([width]) { width: 24px; }`,
  `${BLOCKED}:not([height]) { height: 24px; }`,
  'table { max-width: 100%; }',
  '.quenrift-plain { padding: 16px 20px 28px; }',
].join('\n');

const LINK_STYLE = [
  'a[href] { cursor: pointer; }',
  'a[href]:not(.quenrift-button) { color: #0b57d0 !important; text-decoration: underline !important; }',
].join('\n');

export function buildReaderDocument(html: string, allowImages: boolean): string {
  const styles: string[] = [];
  let body = html.replace(STYLE_ELEMENT, (style) => {
    styles.push(style);
    return '';
  });
  body = body.replace(FRAME_TAGS, '').replace(LEADING_BRAND, '');
  if (!allowImages) body = blockRemoteImages(body);
  body = markButtonLinks(body);
  if (!RICH_CONTENT.test(body)) body = `<div class="quenrift-plain">${body}</div>`;
  body = body.replace(EXPLICIT_BLANK_TARGET, '');
  return [
    '<!doctype html>',
    '<html><head>',
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<meta http-equiv="Content-Security-Policy" content="${readerPolicy(allowImages)}">`,
    '<base target="_blank">',
    `<style>\n${BASE_STYLE}\n</style>`,
    ...styles,
    `<style>\n${LINK_STYLE}\n</style>`,
    '</head><body>',
    body,
    '</body></html>',
  ].join('\n');
}

// ---- button-like links keep their own colours ----

const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)((?:[^>"']|"[^"]*"|'[^']*')*)>/g;
const VOID_TAGS = new Set(['area', 'br', 'col', 'hr', 'img', 'input', 'link', 'meta', 'wbr']);
const SHELL_TAGS = new Set(['td', 'th', 'div', 'span', 'p', 'center']);
const PADDINGS = ['padding', 'padding-top', 'padding-bottom', 'padding-left', 'padding-right', 'padding-inline', 'padding-block'];

function attribute(attributes: string, name: string): string | null {
  const pattern = new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s"'>]+))`, 'i');
  const match = pattern.exec(attributes);
  if (!match) return null;
  return match[1] ?? match[2] ?? match[3] ?? '';
}

function styleOf(attributes: string): Map<string, string> {
  const properties = new Map<string, string>();
  for (const declaration of (attribute(attributes, 'style') ?? '').split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    properties.set(declaration.slice(0, colon).trim().toLowerCase(), declaration.slice(colon + 1).trim().toLowerCase());
  }
  return properties;
}

function visibleColour(value: string | undefined | null): boolean {
  const colour = (value ?? '').trim().toLowerCase();
  if (colour === '') return false;
  if (['none', 'transparent', 'initial', 'inherit', 'unset'].some((word) => colour.startsWith(word))) return false;
  if (colour.includes('url(')) return true;
  const compact = colour.replace(/\s+/g, '');
  if (compact.startsWith('rgb(255,255,255') || compact.startsWith('rgba(255,255,255')) return false;
  const first = colour.split(/\s+/)[0].replace(/!important$/, '');
  return !['#fff', '#ffffff', 'white'].includes(first);
}

function nonZeroLength(value: string | undefined): boolean {
  if (value === undefined) return false;
  const parts = value.replace(/!important/g, '').trim().split(/\s+/).filter(Boolean);
  if (parts.length === 0) return false;
  return !parts.every((part) => ['0', '0px', '0em', '0rem', '0%'].includes(part));
}

function hasBackground(style: Map<string, string>): boolean {
  return visibleColour(style.get('background-color')) || visibleColour(style.get('background'));
}

function isButtonShell(name: string, attributes: string): boolean {
  if (!SHELL_TAGS.has(name)) return false;
  const style = styleOf(attributes);
  return nonZeroLength(style.get('border-radius')) && (hasBackground(style) || visibleColour(attribute(attributes, 'bgcolor')));
}

function looksLikeButton(attributes: string): boolean {
  const className = attribute(attributes, 'class') ?? '';
  if (/button/i.test(className) || /(?:^|[^a-z0-9])(?:btn|cta)(?![a-z0-9])/i.test(className)) return true;
  const style = styleOf(attributes);
  return hasBackground(style) || nonZeroLength(style.get('border-radius')) || PADDINGS.some((name) => nonZeroLength(style.get(name)));
}

function withButtonClass(tag: string, attributes: string): string {
  const className = attribute(attributes, 'class');
  if (className === null) return tag.replace(/^<a/i, '<a class="quenrift-button"');
  if (/(?:^|\s)quenrift-button(?:\s|$)/.test(className)) return tag;
  return tag.replace(/(\sclass\s*=\s*)(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/i, (_all, lead: string, double?: string, single?: string, bare?: string) => {
    if (single !== undefined) return `${lead}'quenrift-button ${single}'`;
    return `${lead}"quenrift-button ${double ?? bare ?? ''}"`;
  });
}

export function markButtonLinks(html: string): string {
  const open: { name: string; shell: boolean }[] = [];
  return html.replace(TAG, (tag, closing: string, rawName: string, attributes: string) => {
    const name = rawName.toLowerCase();
    if (closing) {
      for (let i = open.length - 1; i >= 0; i--) {
        if (open[i].name === name) {
          open.length = i;
          break;
        }
      }
      return tag;
    }
    if (tag.endsWith('/>') || VOID_TAGS.has(name)) return tag;
    if (name === 'a') {
      const button = open.some((element) => element.shell) || looksLikeButton(attributes);
      open.push({ name, shell: false });
      return button ? withButtonClass(tag, attributes) : tag;
    }
    open.push({ name, shell: isButtonShell(name, attributes) });
    return tag;
  });
}
