// The document shown in the reader's frame. The frame never runs script (its sandbox has no script
// permission) and the policy written here blocks every remote load, images until they are allowed;
// the image rewrite below only spares the user broken-image boxes. The message's HTML is parsed once
// into an inert document and every change (styles to the head, the blank for remote images, the
// class of button-like links) is made on its nodes; the frame then gets that tree itself, cloned into
// its document node by node, never as markup parsed a second time: markup does not always parse back
// to the tree it was written from (foreign content, the parser's nesting limit), so text inside an
// attribute or a comment can never become an element or an attribute.

export const BLANK_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
const SVG_NAMESPACE = 'http://www.w3.org/2000/svg';
const XLINK_NAMESPACE = 'http://www.w3.org/1999/xlink';
const LEADING_BRAND = /^\s*(?:Facebook|Instagram)\s*$/;
const RICH_CONTENT = 'table, img, video, picture';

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

// ---- remote images: every place an image can come from that the policy blocks until images are shown ----

/** Whether a URL attribute's value is an http or https address, read as the browser's URL parser reads
 *  it: leading and trailing controls and spaces ignored, tabs and line breaks anywhere dropped. */
function isRemoteUrl(value: string | null): boolean {
  if (value === null) return false;
  // eslint-disable-next-line no-control-regex
  const url = value.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
  return /^https?:/i.test(url);
}

// A srcset holds one URL per comma-separated candidate.
function hasRemoteCandidate(srcset: string | null): boolean {
  return srcset !== null && srcset.split(',').some((candidate) => isRemoteUrl(candidate.trim().split(/\s+/)[0] ?? ''));
}

// CSS text as the style engine reads it: escapes resolved ("u\\72l(" is "url("), comments gone, and tabs
// and line breaks dropped (the URL parser drops them inside an address).
function cssAsRead(css: string): string {
  const decoded = css.replace(/\\(?:([0-9a-fA-F]{1,6})(?:\r\n|[ \t\n\r\f])?|(\r\n|[\n\r\f])|([\s\S]))/g, (_, hex, newline, other) => {
    if (hex !== undefined) {
      const code = parseInt(hex, 16);
      return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? '\ufffd' : String.fromCodePoint(code);
    }
    return newline !== undefined ? '' : other;
  });
  return decoded.replace(/\/\*[\s\S]*?(?:\*\/|$)/g, '').replace(/[\t\n\r\f]/g, '');
}

const CSS_REMOTE_URL = /url\(\s*["']?\s*https?:|src\(\s*["']\s*https?:/i;
const CSS_IMAGE_SET = /image-set\(/gi;

/** Whether style-sheet text or a style attribute would load an image from an http or https address:
 *  a url() or src() to one, or an image-set() naming one as a string. */
export function cssLoadsRemote(css: string): boolean {
  const text = cssAsRead(css);
  if (CSS_REMOTE_URL.test(text)) return true;
  for (const start of text.matchAll(CSS_IMAGE_SET)) {
    let depth = 1;
    let end = start.index + start[0].length;
    while (end < text.length && depth > 0) {
      if (text[end] === '(') depth += 1;
      else if (text[end] === ')') depth -= 1;
      end += 1;
    }
    if (/["']\s*https?:/i.test(text.slice(start.index, end))) return true;
  }
  return false;
}

function elementLoadsRemote(element: Element): boolean {
  if (isRemoteUrl(element.getAttribute('background')) || cssLoadsRemote(element.getAttribute('style') ?? '')) return true;
  if (element.localName === 'style') return cssLoadsRemote(element.textContent ?? '');
  if (element.namespaceURI === SVG_NAMESPACE) {
    if (element.localName !== 'image' && element.localName !== 'feImage') return false;
    return isRemoteUrl(element.getAttribute('href')) || isRemoteUrl(element.getAttributeNS(XLINK_NAMESPACE, 'href'));
  }
  if (element.namespaceURI !== HTML_NAMESPACE) return false;
  switch (element.localName) {
    case 'img':
      return isRemoteUrl(element.getAttribute('src')) || hasRemoteCandidate(element.getAttribute('srcset'));
    case 'source':
      return hasRemoteCandidate(element.getAttribute('srcset'));
    case 'input':
      return isRemoteUrl(element.getAttribute('src'));
    case 'video':
      return isRemoteUrl(element.getAttribute('poster'));
    default:
      return false;
  }
}

function remoteImages(root: Element): HTMLImageElement[] {
  return [...root.querySelectorAll('img')].filter((image) => isRemoteUrl(image.getAttribute('src')));
}

/** Whether the HTML would load a remote image in the frame (what buildReaderDocument tells). */
export function hasRemoteImages(html: string): boolean {
  return buildReaderDocument(html, false).remoteImages;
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

/** The frame's own markup: the policy, the base target and the reader's styles, with an empty body. It
 *  holds nothing of the message, which comes in as nodes (showReaderDocument). */
export function readerFrameShell(allowImages: boolean): string {
  return [
    '<!doctype html>',
    '<html><head>',
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<meta http-equiv="Content-Security-Policy" content="${readerPolicy(allowImages)}">`,
    '<base target="_blank">',
    `<style>\n${BASE_STYLE}\n</style>`,
    `<style>\n${LINK_STYLE}\n</style>`,
    '</head><body></body></html>',
  ].join('\n');
}

export interface ReaderDocument {
  /** The frame's document as the reader built it: the shell's head with the message's own style
   *  elements before the link style, and the message's body as edited. */
  doc: Document;
  /** Whether the message loads an image from an http or https address, which the frame's policy
   *  blocks unless images are allowed. */
  remoteImages: boolean;
}

export function buildReaderDocument(html: string, allowImages: boolean): ReaderDocument {
  const message = parse(html);
  // Only the HTML style elements go to the head, as the nodes they are: an SVG or MathML style element's
  // children are markup of its own, which would read differently as the text of an HTML one.
  const styles = [...message.querySelectorAll('style')].filter((style) => style.namespaceURI === HTML_NAMESPACE);
  for (const style of styles) style.remove();
  const body = message.body;
  const remote = styles.some((style) => cssLoadsRemote(style.textContent ?? '')) || [...body.querySelectorAll('*')].some(elementLoadsRemote);
  const first = body.firstChild;
  if (first?.nodeType === Node.TEXT_NODE && first.nextSibling && LEADING_BRAND.test(first.textContent ?? '')) first.remove();
  if (!allowImages) for (const image of remoteImages(body)) image.setAttribute('src', BLANK_GIF);
  markButtonLinks(body);
  for (const element of body.querySelectorAll('[target]')) {
    if (element.getAttribute('target')?.toLowerCase() === '_blank') element.removeAttribute('target');
  }
  if (!body.querySelector(RICH_CONTENT)) {
    const plain = message.createElement('div');
    plain.className = 'quenrift-plain';
    plain.append(...body.childNodes);
    body.append(plain);
  }
  const doc = parse(readerFrameShell(allowImages));
  const links = doc.head.lastElementChild;
  for (const style of styles) {
    doc.head.insertBefore(doc.adoptNode(style), links);
    doc.head.insertBefore(doc.createTextNode('\n'), links);  // one a line, as in the shell
  }
  doc.body.append(...body.childNodes);
  return { doc, remoteImages: remote };
}

/** Puts the built document into the frame's own (loaded from readerFrameShell): a deep clone of its
 *  head and body, node by node. */
export function showReaderDocument(frame: Document, built: Document): void {
  frame.head?.replaceChildren(...[...built.head.childNodes].map((node) => frame.importNode(node, true)));
  frame.body?.replaceWith(frame.importNode(built.body, true));
}

/** The built document as markup (for tests and logs; the frame never parses it). */
export function readerDocumentHtml(built: Document): string {
  return `<!doctype html>\n${built.documentElement.outerHTML}`;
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
