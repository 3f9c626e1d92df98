// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fileKey, formatFileSize, linkifyText, mayHavePreview } from './bodyText';
import { brandDomain, contactIconUrl } from './brand';
import { BLANK_GIF, buildReaderDocument, hasRemoteImages, readerDocumentHtml, readerFrameShell, readerPolicy, showReaderDocument } from './readerDocument';
import { buildReplyDraft, type DraftFacts } from './replyDraft';

const facts: DraftFacts = {
  accountId: 'a1',
  accountEmail: 'Me@Example.test',
  senderName: 'Ann',
  senderEmail: 'Ann@Example.test',
  subject: ' Plans ',
  receivedAt: '13 Mar 2026',
  body: 'line one\nline two\n',
  replyTo: [],
  to: ['me@example.test', 'bob@example.test'],
  cc: ['carol@example.test', 'bob@example.test', ''],
};

describe('buildReplyDraft', () => {
  const rows = [
    { name: 'reply goes to the sender', action: 'reply', facts: {}, to: 'ann@example.test', cc: '', subject: 'Re: Plans' },
    { name: 'reply-all copies the others, never me', action: 'replyAll', facts: {}, to: 'ann@example.test', cc: 'bob@example.test, carol@example.test', subject: 'Re: Plans' },
    { name: 'reply-to wins over the sender', action: 'replyAll', facts: { replyTo: ['list@example.test'] }, to: 'list@example.test', cc: 'bob@example.test, carol@example.test', subject: 'Re: Plans' },
    { name: 'reply-to that is my own address goes to the sender', action: 'reply', facts: { replyTo: ['me@example.test'] }, to: 'ann@example.test', cc: '', subject: 'Re: Plans' },
    { name: 'an existing prefix is kept', action: 'reply', facts: { subject: 'RE: Plans' }, to: 'ann@example.test', cc: '', subject: 'RE: Plans' },
    { name: 'a prefix without a space gets another', action: 'forward', facts: { subject: 'Fwd:Plans' }, to: '', cc: '', subject: 'Fwd: Fwd:Plans' },
    { name: 'an empty subject stays empty', action: 'reply', facts: { subject: '' }, to: 'ann@example.test', cc: '', subject: '' },
  ] as const;
  it.each(rows)('$name', (row) => {
    const draft = buildReplyDraft(row.action, { ...facts, ...row.facts }, 'WROTE', 'FWD');
    expect([draft.to, draft.cc, draft.subject]).toEqual([row.to, row.cc, row.subject]);
  });

  it('quotes the body under the wrote line, and forwards with a header', () => {
    expect(buildReplyDraft('reply', facts, 'WROTE', 'FWD').body).toBe('\n\nWROTE\n> line one\n> line two\n');
    expect(buildReplyDraft('reply', { ...facts, body: '  ' }, 'WROTE', 'FWD').body).toBe('\n');
    expect(buildReplyDraft('forward', facts, 'WROTE', 'FWD').body).toBe(
      '\n\nFWD\nFrom: Ann <ann@example.test>\nDate: 13 Mar 2026\nSubject: Plans\nTo: me@example.test, bob@example.test\n\nline one\nline two\n',
    );
  });
});

describe('reader document', () => {
  // The frame's document as the reader fills it: its shell's markup, then the built tree.
  const inFrame = (html: string, allow: boolean) => {
    const frame = new DOMParser().parseFromString(readerFrameShell(allow), 'text/html');
    showReaderDocument(frame, buildReaderDocument(html, allow).doc);
    return frame;
  };

  it('blocks every remote load in the policy until images are allowed, and never allows script', () => {
    expect(readerPolicy(false)).toBe("default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:;");
    expect(readerPolicy(true)).toContain('img-src https: http: data:;');
    for (const allow of [false, true]) {
      const doc = readerDocumentHtml(buildReaderDocument('<p>Hi</p><script>alert(1)</script>', allow).doc);
      expect(doc).not.toMatch(/script-src/);
      expect(doc.indexOf('Content-Security-Policy')).toBeLessThan(doc.indexOf('<style'));
    }
  });

  it('keeps fonts and media to data: in the frame even once images are shown', () => {
    for (const allow of [false, true]) {
      const policy = new DOMParser()
        .parseFromString(readerFrameShell(allow), 'text/html')
        .querySelector('meta[http-equiv="Content-Security-Policy"]')
        ?.getAttribute('content');
      const directives = new Map((policy ?? '').split(';').map((part) => part.trim().split(/\s+/)).map(([name, ...values]) => [name, values.join(' ')]));
      expect([directives.get('font-src'), directives.get('media-src')]).toEqual(['data:', 'data:']);
      expect(directives.get('img-src')).toBe(allow ? 'https: http: data:' : 'data:');
    }
  });

  // Every way a message can ask for a remote image that the frame's policy then blocks: each must offer
  // "Show images". Text that only looks like an address asks for nothing.
  const shapes = [
    { name: 'a background attribute on a table', html: '<table background="https://t.example/bg.png"><tr><td>x</td></tr></table>', remote: true },
    { name: 'a background attribute on a cell', html: '<table><tr><td background=" http://t.example/bg.png">x</td></tr></table>', remote: true },
    { name: 'image-set() with a string', html: `<div style='background-image: image-set("https://t.example/a.png" 1x)'>x</div>`, remote: true },
    { name: 'a prefixed image-set() after a type()', html: `<style>p { background: -webkit-image-set("a.png" type("image/png"), 'https://t.example/b.png' 2x) }</style><p>x</p>`, remote: true },
    { name: 'url( written with a CSS escape', html: '<div style="background: u\\72l(https://t.example/e.png)">x</div>', remote: true },
    { name: 'an address written with CSS escapes', html: '<style>p { background: url("\\68ttps://t.example/e.png") }</style><p>x</p>', remote: true },
    { name: 'a comment inside url(', html: '<div style="background: url(/**/\'https://t.example/c.png\')">x</div>', remote: true },
    { name: 'a tab inside the scheme of a src', html: '<img src="ht&#9;tps://t.example/t.png">', remote: true },
    { name: 'a srcset beside a data src', html: '<img src="data:image/gif;base64,AA" srcset="data:image/gif;base64,AA 1x, https://t.example/2x.png 2x">', remote: true },
    { name: 'a video poster', html: '<video poster="https://t.example/p.png"></video>', remote: true },
    { name: 'an address in a string that is no image', html: `<div style='font-family: "https://t.example/"'>x</div>`, remote: false },
    { name: 'url( in visible text', html: '<p>url(https://t.example/a.png) and background=https://t.example/b.png</p>', remote: false },
    { name: 'a background attribute with a data URL', html: '<table background="data:image/gif;base64,AA"><tr><td>x</td></tr></table>', remote: false },
  ];
  it.each(shapes)('$name: images hidden is $remote', ({ html, remote }) => {
    expect(hasRemoteImages(html)).toBe(remote);
  });

  it('puts the blank in place of a src the browser reads as remote', () => {
    const image = buildReaderDocument('<img src="ht&#9;tps://t.example/t.png">', false).doc.querySelector('img');
    expect(image?.getAttribute('src')).toBe(BLANK_GIF);
  });

  it('detects remote images by the real src and by CSS, not by text in other attributes', () => {
    expect(hasRemoteImages(`<img alt="x" src='https://t.example/a.png'>`)).toBe(true);
    expect(hasRemoteImages('<div style="background:url(http://t.example/b.png)"></div>')).toBe(true);
    expect(hasRemoteImages('<img src="data:image/gif;base64,AA">')).toBe(false);
    expect(hasRemoteImages(`<img alt='x src="https://t.example/a.png"' src="data:image/gif;base64,AA">`)).toBe(false);
  });

  // Each row's body is the message's cleaned HTML; the reader may only add its class to a button-like
  // link and put the blank in place of a remote image's own src. Attribute text that looks like
  // markup stays text.
  const REMOTE = 'https://t.example/real.png';
  const edits = [
    { name: 'an event handler inside a title', html: '<a href="#" title="x class=btn onmouseover=alert(1) z">hover</a>', button: false },
    { name: 'an event handler inside the title of a button', html: '<a href="#" style="background:#1a73e8" title="x class=btn onmouseover=alert(1) z">Go</a>', button: true },
    { name: 'a class= inside single quotes', html: `<a href="#" style="border-radius:3px" title='a class="b" autofocus onfocus=alert(1)'>x</a>`, button: true },
    { name: 'a real class after one in a title', html: `<a title='say "hi" class=x' class="btn primary" href="#">Go</a>`, button: true },
    { name: 'an href inside a title', html: '<a title="href=javascript:alert(1)" style="padding:4px 8px">Go</a>', button: true },
    { name: 'quotes and = in a link in a button cell', html: '<table><tr><td style="border-radius:4px" bgcolor="#ff0000"><a href="?a=b&amp;c=d" title="&quot;=&quot; class=\'y\'">Go</a></td></tr></table>', button: true },
    { name: 'a button class named only in a data attribute', html: '<a href="#" data-x="a class=btn">x</a>', button: false },
    { name: 'a remote src inside the alt', html: `<img alt='a src="https://t.example/alt.png"' src="data:image/gif;base64,AA">`, blocked: false },
    { name: 'a remote src after one in the alt', html: `<img alt='x src="https://t.example/alt.png" onerror=alert(1)' src="${REMOTE}">`, blocked: true },
    { name: 'an unquoted remote src', html: `<img title="a=b" src=${REMOTE} width="10">`, blocked: true },
    { name: 'a remote src written with a character reference', html: '<img src="&#104;ttps://t.example/ref.png">', blocked: true },
  ];
  it.each(edits)('$name', ({ html, button, blocked }) => {
    const elements = (doc: Document) => [...doc.body.querySelectorAll('*')].filter((e) => !e.matches('div.quenrift-plain'));
    const before = elements(new DOMParser().parseFromString(html, 'text/html'));
    const after = elements(inFrame(html, false));
    expect(after.map((e) => e.localName)).toEqual(before.map((e) => e.localName));
    before.forEach((element, index) => {
      const wanted = new Map([...element.attributes].map((a) => [a.name, a.value]));
      if (element.localName === 'a' && button) wanted.set('class', `quenrift-button${wanted.has('class') ? ` ${wanted.get('class')}` : ''}`);
      if (element.localName === 'img' && blocked) wanted.set('src', BLANK_GIF);
      expect(new Map([...after[index].attributes].map((a) => [a.name, a.value]))).toEqual(wanted);
    });
  });

  // Style elements of SVG and MathML hold markup of their own: moved into the head as the text of an HTML
  // style element, a comment in them would end the style early and the rest become elements. With no
  // sanitiser in front of the reader, the frame must still hold only what the message's one parse made.
  const INJECTED = '<!--</style><img src=x onerror=alert(1)>-->';
  const foreign = [
    { name: 'an SVG style', html: `<svg><style>${INJECTED}</style></svg><p>x</p>` },
    { name: 'an SVG style in a group', html: `<svg><g><style>${INJECTED}</style></g></svg><p>x</p>` },
    { name: 'a MathML style', html: `<math><style>${INJECTED}</style></math><p>x</p>` },
    { name: 'a MathML style in a row', html: `<math><mrow><style>${INJECTED}</style></mrow></math><p>x</p>` },
  ];
  it.each(foreign)('$name stays where it was, and nothing in it becomes an element', ({ html }) => {
    const frame = inFrame(html, false);
    const message = new DOMParser().parseFromString(html, 'text/html');
    expect(frame.querySelectorAll('[onerror]')).toHaveLength(message.querySelectorAll('[onerror]').length);
    const styles = (doc: Document) => [...doc.querySelectorAll('style')].filter((style) => style.namespaceURI !== 'http://www.w3.org/1999/xhtml');
    expect(styles(frame).map((style) => [style.namespaceURI, style.parentElement?.localName])).toEqual(
      styles(message).map((style) => [style.namespaceURI, style.parentElement?.localName]),
    );
    expect(frame.head.querySelectorAll('img, svg, math')).toHaveLength(0);
  });

  it('wraps a plain body, keeps styles in the head, and drops explicit blank targets', () => {
    const doc = readerDocumentHtml(buildReaderDocument('<!DOCTYPE html><html><head><style>p{color:red}</style></head><body>Facebook<p><a href="https://x.test" target="_blank">x</a></p></body></html>', false).doc);
    expect(doc).toContain('<div class="quenrift-plain"><p><a href="https://x.test">x</a></p></div>');
    expect(doc).toContain('<style>p{color:red}</style>\n<style>');
    expect(doc).not.toContain('Facebook');
    expect(readerDocumentHtml(buildReaderDocument('<table><tr><td>x</td></tr></table>', false).doc)).not.toContain('class="quenrift-plain"');
  });

  const buttons = [
    { name: 'a link with a background colour', html: '<a href="#" style="background-color:#1a73e8">Go</a>', button: true },
    { name: 'a link in a rounded coloured cell', html: '<table><tr><td style="border-radius:4px" bgcolor="#ff0000"><a href="#">Go</a></td></tr></table>', button: true },
    { name: 'a white background is not a button', html: '<a href="#" style="background:#ffffff">Go</a>', button: false },
    { name: 'a btn class', html: '<a class="btn primary" href="#">Go</a>', button: true },
    { name: 'a plain link after a closed shell', html: '<table><tr><td style="border-radius:4px;background:red">x</td></tr></table><a href="#">Go</a>', button: false },
  ];
  it.each(buttons)('$name', ({ html, button }) => {
    const body = buildReaderDocument(html, false).doc.body;
    expect(body.querySelector('a')?.classList.contains('quenrift-button')).toBe(button);
  });
});

describe('reader text rules', () => {
  it('links http, https and mailto runs up to white space or "<"', () => {
    expect(linkifyText('see https://x.test/a?b=1<tag> or mailto:a@b.test.')).toEqual([
      { kind: 'text', text: 'see ' },
      { kind: 'link', text: 'https://x.test/a?b=1' },
      { kind: 'text', text: '<tag> or ' },
      { kind: 'link', text: 'mailto:a@b.test.' },
    ]);
  });

  it.each([
    [500, '500 B'],
    [1500, '1 KB'],
    [2_621_440, '2.5 MB'],
    [15_728_640, '15 MB'],
  ])('%i bytes read %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));

  it('names files by name, size and type', () => {
    expect(fileKey({ filename: 'a.pdf', size: 3, contentType: 'application/pdf' })).toBe('a.pdf:3:application/pdf');
  });

  it.each([
    ['someone@news.acme.com', 'acme.com'],
    ['x@shop.example.co.uk', 'example.co.uk'],
    ['x@facebookmail.com', 'facebook.com'],
    ['x@mail.example.org', 'example.org'],
    ['nobody', null],
  ])('brand of %s is %s', (address, domain) => expect(brandDomain(address)).toBe(domain));

  it('looks up no icon for free mail senders', () => {
    expect(contactIconUrl('x@gmail.com')).toBeNull();
    expect(contactIconUrl('x@acme.com')).toContain('/s2/favicons?domain=acme.com&sz=128');
  });
});

describe('mayHavePreview', () => {
  it.each([
    ['photo.png', 'image/png', 1_500_000, true],
    ['photo.png', 'IMAGE/PNG', 1000, true],
    ['photo.png', 'image/png', 1_500_001, false],
    ['photo.jpg', 'image/jpg', 1000, false],
    ['drawing.svg', 'image/svg+xml', 1000, false],
    ['photo.png', 'image/png; name=photo.png', 1000, false],
    ['scan.pdf', 'application/pdf', 20_000_000, true],
    ['Report.PDF', 'application/octet-stream', 1000, true],
    ['scan.pdf', 'application/pdf', 20_000_001, false],
    ['archive.bin', 'application/octet-stream', 20 * 1048576, false],
    ['notes.txt', 'text/plain', 10, false],
  ])('%s (%s, %i bytes): %s', (filename, contentType, size, expected) =>
    expect(mayHavePreview({ filename, contentType, size })).toBe(expected));
});
