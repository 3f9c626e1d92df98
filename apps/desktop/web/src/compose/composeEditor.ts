// The composer's editable body: a line to write on, the account's signature, and the quoted text.
// This is one of the two places where the page hands markup to the browser: the signature is the
// account's own HTML, cleaned here first (handlers, script URLs and elements that could load,
// redirect or submit are removed) inside an inert template, and the quote is built from text nodes.

const SIGNATURE = 'data-quenrift-signature';
const QUOTE = 'data-quenrift-quote';
const DROPPED_ELEMENTS = 'script, style, meta, base, link, form, iframe, frame, frameset, object, embed, template, noscript';
const URL_ATTRIBUTES = ['href', 'src', 'action', 'formaction', 'xlink:href', 'background', 'poster', 'srcset'];
const FORMATTED = 'b, strong, i, em, u, a, ul, ol, li, img, table';

export function cleanSignatureHtml(html: string, doc: Document = document): string {
  const template = doc.createElement('template');
  template.innerHTML = html.trim();
  template.content.querySelectorAll(DROPPED_ELEMENTS).forEach((element) => element.remove());
  template.content.querySelectorAll('*').forEach((element) => {
    for (const attribute of [...element.attributes]) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value.replace(/[\s\u0000-\u001f]+/g, '').toLowerCase();
      const scriptUrl = URL_ATTRIBUTES.includes(name) && (value.startsWith('javascript:') || value.startsWith('vbscript:'));
      if (name.startsWith('on') || scriptUrl) element.removeAttribute(attribute.name);
    }
  });
  return template.innerHTML.trim();
}

/**
 * The body of a message given back to a composer: its markup when it had any (cleaned as a signature is),
 * else its text, a line per line.
 */
export function restoreComposeBody(editor: HTMLElement, html: string, text: string): void {
  const doc = editor.ownerDocument;
  if (html.trim() !== '') {
    const template = doc.createElement('template');
    template.innerHTML = cleanSignatureHtml(html, doc);
    editor.replaceChildren(template.content);
    return;
  }
  const lines = text.split(/\r\n|\n|\r/).map((line) => {
    if (line === '') return emptyLine(doc);
    const div = doc.createElement('div');
    div.textContent = line;
    return div;
  });
  editor.replaceChildren(...lines);
}

function emptyLine(doc: Document): HTMLDivElement {
  const line = doc.createElement('div');
  line.appendChild(doc.createElement('br'));
  return line;
}

function signatureBlock(doc: Document, html: string): HTMLDivElement {
  const block = doc.createElement('div');
  block.setAttribute(SIGNATURE, 'true');
  block.innerHTML = cleanSignatureHtml(html, doc);
  return block;
}

function quoteBlock(doc: Document, text: string): HTMLDivElement {
  const block = doc.createElement('div');
  block.setAttribute(QUOTE, 'true');
  text.split(/\r\n|\n|\r/).forEach((line, index) => {
    if (index > 0) block.appendChild(doc.createElement('br'));
    if (line !== '') block.appendChild(doc.createTextNode(line));
  });
  return block;
}

export function initComposeBody(editor: HTMLElement, quoted: string, signatureHtml: string): void {
  const doc = editor.ownerDocument;
  editor.replaceChildren(emptyLine(doc));
  const signature = signatureHtml.trim();
  if (signature !== '') editor.appendChild(signatureBlock(doc, signature));
  if (quoted !== '') {
    if (signature !== '') editor.appendChild(emptyLine(doc));
    editor.appendChild(quoteBlock(doc, quoted));
  }
}

export function replaceSignature(editor: HTMLElement, signatureHtml: string): void {
  const doc = editor.ownerDocument;
  const signature = signatureHtml.trim();
  const existing = editor.querySelector(`[${SIGNATURE}="true"]`);
  if (signature === '') {
    existing?.remove();
    return;
  }
  const fresh = signatureBlock(doc, signature);
  if (existing) {
    if (existing.innerHTML !== fresh.innerHTML) existing.replaceWith(fresh);
    return;
  }
  const quote = editor.querySelector(`[${QUOTE}="true"]`);
  if (quote) editor.insertBefore(fresh, quote);
  else editor.appendChild(fresh);
}

export function editorIsEmpty(editor: HTMLElement): boolean {
  if (editor.querySelector(`[${SIGNATURE}="true"]`)) return false;
  const copy = editor.cloneNode(true) as HTMLElement;
  copy.querySelectorAll(`[${QUOTE}="true"]`).forEach((quote) => quote.remove());
  return (copy.textContent ?? '').replace(/\u00a0/g, ' ').trim() === '';
}

/** The editor's HTML when it carries formatting or a signature; "" for plain text. */
export function composeHtml(editor: HTMLElement): string {
  if (!editor.querySelector(`${FORMATTED}, [${SIGNATURE}="true"]`)) return '';
  return editor.innerHTML.trim();
}

export function editorText(editor: HTMLElement): string {
  const text = typeof editor.innerText === 'string' ? editor.innerText : (editor.textContent ?? '');
  return text.replace(/\u00a0/g, ' ').trim();
}
