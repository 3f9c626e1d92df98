// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { sanitizeSignatureHtml } from './signatureHtml';

describe('sanitizeSignatureHtml', () => {
  it.each([
    { name: 'script', html: '<p>Ann</p><script>alert(1)</script>', want: '<p>Ann</p>' },
    { name: 'embedded documents', html: '<iframe src="x"></iframe><object data="x"></object><embed src="x"><b>hi</b>', want: '<b>hi</b>' },
    { name: 'meta, base, link', html: '<meta http-equiv="refresh" content="0;url=x"><base href="https://x/"><link rel="stylesheet" href="x"><i>ok</i>', want: '<i>ok</i>' },
    { name: 'form with its inputs', html: '<form action="https://x"><input name="p"></form><p>after</p>', want: '<p>after</p>' },
    { name: 'event handlers', html: '<img src="data:image/png;base64,AA" onerror="x()"><p OnClick="y()">t</p>', want: '<img src="data:image/png;base64,AA"><p>t</p>' },
    { name: 'svg handlers', html: '<svg onload="x()"><circle r="1"></circle></svg>', want: '<svg><circle r="1"></circle></svg>' },
    { name: 'javascript: links, any case and spacing', html: '<a href=" JavaScript:alert(1)">a</a><a href="java\tscript:x">b</a>', want: '<a>a</a><a>b</a>' },
    { name: 'ordinary links and formatting stay', html: '<a href="https://example.com">Site</a> <b>Bold</b>', want: '<a href="https://example.com">Site</a> <b>Bold</b>' },
  ])('$name', ({ html, want }) => expect(sanitizeSignatureHtml(html)).toBe(want));
});
