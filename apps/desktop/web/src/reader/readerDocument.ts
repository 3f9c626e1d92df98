// The document shown in the reader's frame. The frame never runs script (its sandbox has no script
// permission) and the policy written here blocks every remote load, images until they are allowed;
// the image rewrite below only spares the user broken-image boxes. The message's HTML is parsed once
// into an inert document and every change (styles to the head, the blank for remote images, the
// class of button-like links) is made on its elements, then serialised: attribute text is never
// searched, so text inside an attribute can never become an attribute.

export const BLANK_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

const LEADING_BRAND = /^\s*(?:Facebook|Instagram)\s*$/;
const RICH_CONTENT = 'table, img, video, picture';
const REMOTE_URL = /^\s*https?:/i;
const REMOTE_CSS_URL = /url\(\s*["']?\s*https?:/i;

/** The policy of the frame's document: no remote image unless images are allowed, no remote font or
 *  media ever, never script. */
export function readerPolicy(allowImages: boolean): string {
  const images = allowImages ? 'https: http: data:' : 'data:';
  return `default-src 'none'; style-src 'unsafe-inline'; img-src ${images}; font-src data:; media-src data:;`;
}

// DOMParser documents are inert: nothing in them loads or runs.
function parse(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

function remoteImages(doc: Document): HTMLImageElement[] {
  return [...doc.querySelectorAll('img')].filter((image) => REMOTE_URL.test(image.getAttribute('src') ?? ''));
}

/** Whether the HTML would load a remote image (an img from http(s) or a CSS url() to one). */
export function hasRemoteImages(html: string): boolean {
  const doc = parse(html);
  if (remoteImages(doc).length > 0) return true;
  if ([...doc.querySelectorAll('style')].some((style) => REMOTE_CSS_URL.test(style.textContent ?? ''))) return true;
  return [...doc.querySelectorAll('[style]')].some((element) => REMOTE_CSS_URL.test(element.getAttribute('style') ?? ''));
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
  const doc = parse(html);
  const styles = [...doc.querySelectorAll('style')].map((style) => {
    style.remove();
    return style.outerHTML;
  });
  const body = doc.body;
  const first = body.firstChild;
  if (first?.nodeType === Node.TEXT_NODE && first.nextSibling && LEADING_BRAND.test(first.textContent ?? '')) first.remove();
  if (!allowImages) for (const image of remoteImages(doc)) image.setAttribute('src', BLANK_GIF);
  markButtonLinks(body);
  for (const element of body.querySelectorAll('[target]')) {
    if (element.getAttribute('target')?.toLowerCase() === '_blank') element.removeAttribute('target');
  }
  if (!body.querySelector(RICH_CONTENT)) {
    const plain = doc.createElement('div');
    plain.className = 'quenrift-plain';
    plain.append(...body.childNodes);
    body.append(plain);
  }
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
    body.innerHTML,
    '</body></html>',
  ].join('\n');
}

// ---- button-like links keep their own colours ----

const SHELL_TAGS = new Set(['td', 'th', 'div', 'span', 'p', 'center']);
const PADDINGS = ['padding', 'padding-top', 'padding-bottom', 'padding-left', 'padding-right', 'padding-inline', 'padding-block'];

function styleOf(element: Element): Map<string, string> {
  const properties = new Map<string, string>();
  for (const declaration of (element.getAttribute('style') ?? '').split(';')) {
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

function isButtonShell(element: Element): boolean {
  if (!SHELL_TAGS.has(element.localName)) return false;
  const style = styleOf(element);
  return nonZeroLength(style.get('border-radius')) && (hasBackground(style) || visibleColour(element.getAttribute('bgcolor')));
}

function looksLikeButton(link: Element): boolean {
  const className = link.getAttribute('class') ?? '';
  if (/button/i.test(className) || /(?:^|[^a-z0-9])(?:btn|cta)(?![a-z0-9])/i.test(className)) return true;
  const style = styleOf(link);
  return hasBackground(style) || nonZeroLength(style.get('border-radius')) || PADDINGS.some((name) => nonZeroLength(style.get(name)));
}

function inButtonShell(link: Element, root: Element): boolean {
  for (let element = link.parentElement; element && element !== root; element = element.parentElement) {
    if (isButtonShell(element)) return true;
  }
  return false;
}

/** Gives the class "quenrift-button" to every link that looks like a button, or sits in a cell that does. */
function markButtonLinks(root: Element): void {
  for (const link of root.querySelectorAll('a')) {
    if (link.classList.contains('quenrift-button') || !(looksLikeButton(link) || inButtonShell(link, root))) continue;
    const className = link.getAttribute('class');
    link.setAttribute('class', className === null ? 'quenrift-button' : `quenrift-button ${className}`);
  }
}
