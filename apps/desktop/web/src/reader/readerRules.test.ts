// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fileKey, formatFileSize, linkifyText, mayHavePreview } from './bodyText';
import { brandDomain, contactIconUrl } from './brand';
import { BLANK_GIF, buildReaderDocument, hasRemoteImages, readerPolicy } from './readerDocument';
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
  it('blocks every remote load in the policy until images are allowed, and never allows script', () => {
    expect(readerPolicy(false)).toBe("default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:;");
    expect(readerPolicy(true)).toContain('img-src https: http: data:;');
    for (const allow of [false, true]) {
      const doc = buildReaderDocument('<p>Hi</p><script>alert(1)</script>', allow);
      expect(doc).not.toMatch(/script-src/);
      expect(doc.indexOf('Content-Security-Policy')).toBeLessThan(doc.indexOf('<style'));
    }
  });

  it('keeps fonts and media to data: in the frame even once images are shown', () => {
    for (const allow of [false, true]) {
      const policy = new DOMParser()
        .parseFromString(buildReaderDocument('<p>Hi</p>', allow), 'text/html')
        .querySelector('meta[http-equiv="Content-Security-Policy"]')
        ?.getAttribute('content');
      const directives = new Map((policy ?? '').split(';').map((part) => part.trim().split(/\s+/)).map(([name, ...values]) => [name, values.join(' ')]));
      expect([directives.get('font-src'), directives.get('media-src')]).toEqual(['data:', 'data:']);
      expect(directives.get('img-src')).toBe(allow ? 'https: http: data:' : 'data:');
    }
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
    const elements = (doc: string) => [...new DOMParser().parseFromString(doc, 'text/html').body.querySelectorAll('*')].filter((e) => !e.matches('div.quenrift-plain'));
    const before = elements(html);
    const after = elements(buildReaderDocument(html, false));
    expect(after.map((e) => e.localName)).toEqual(before.map((e) => e.localName));
    before.forEach((element, index) => {
      const wanted = new Map([...element.attributes].map((a) => [a.name, a.value]));
      if (element.localName === 'a' && button) wanted.set('class', `quenrift-button${wanted.has('class') ? ` ${wanted.get('class')}` : ''}`);
      if (element.localName === 'img' && blocked) wanted.set('src', BLANK_GIF);
      expect(new Map([...after[index].attributes].map((a) => [a.name, a.value]))).toEqual(wanted);
    });
  });

  it('wraps a plain body, keeps styles in the head, and drops explicit blank targets', () => {
    const doc = buildReaderDocument('<!DOCTYPE html><html><head><style>p{color:red}</style></head><body>Facebook<p><a href="https://x.test" target="_blank">x</a></p></body></html>', false);
    expect(doc).toContain('<div class="quenrift-plain"><p><a href="https://x.test">x</a></p></div>');
    expect(doc).toContain('<style>p{color:red}</style>\n<style>');
    expect(doc).not.toContain('Facebook');
    expect(buildReaderDocument('<table><tr><td>x</td></tr></table>', false)).not.toContain('class="quenrift-plain"');
  });

  const buttons = [
    { name: 'a link with a background colour', html: '<a href="#" style="background-color:#1a73e8">Go</a>', button: true },
    { name: 'a link in a rounded coloured cell', html: '<table><tr><td style="border-radius:4px" bgcolor="#ff0000"><a href="#">Go</a></td></tr></table>', button: true },
    { name: 'a white background is not a button', html: '<a href="#" style="background:#ffffff">Go</a>', button: false },
    { name: 'a btn class', html: '<a class="btn primary" href="#">Go</a>', button: true },
    { name: 'a plain link after a closed shell', html: '<table><tr><td style="border-radius:4px;background:red">x</td></tr></table><a href="#">Go</a>', button: false },
  ];
  it.each(buttons)('$name', ({ html, button }) => {
    const body = new DOMParser().parseFromString(buildReaderDocument(html, false), 'text/html').body;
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
