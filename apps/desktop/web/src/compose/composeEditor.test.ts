// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { base64Size, encodeBase64 } from './attachments';
import { cleanSignatureHtml, composeHtml, editorIsEmpty, initComposeBody, replaceSignature, restoreComposeBody } from './composeEditor';

describe('compose editor', () => {
  it('holds a line, the signature, a line and the escaped quote; a signature swap keeps the quote', () => {
    const editor = document.createElement('div');
    initComposeBody(editor, '> a <b>\n> c', '<b>Ann</b>');
    expect(editor.innerHTML).toBe(
      '<div><br></div><div data-quenrift-signature="true"><b>Ann</b></div><div><br></div><div data-quenrift-quote="true">&gt; a &lt;b&gt;<br>&gt; c</div>',
    );
    replaceSignature(editor, '');
    expect(editor.querySelector('[data-quenrift-signature]')).toBeNull();
    expect(editor.querySelector('[data-quenrift-quote]')).not.toBeNull();
    expect(editorIsEmpty(editor)).toBe(true);
    replaceSignature(editor, 'Bob');
    expect(editor.children[2].getAttribute('data-quenrift-signature')).toBe('true');
  });

  it('sends no HTML for plain text, and cleans handlers and script links from signatures', () => {
    const editor = document.createElement('div');
    initComposeBody(editor, '', '');
    editor.firstElementChild!.textContent = 'hello';
    expect(composeHtml(editor)).toBe('');
    expect(cleanSignatureHtml('<img src="x" onerror="alert(1)"><a href=" javascript:alert(1)">a</a><form><input></form><script>x</script>')).toBe(
      '<img src="x"><a>a</a>',
    );
  });

  it('gives a message back as it was written: its markup with signature and quote, or its text line by line', () => {
    const editor = document.createElement('div');
    initComposeBody(editor, 'quoted line', '<i>Sig</i>');
    editor.firstElementChild!.innerHTML = 'Hello <b>you</b>';
    const written = editor.innerHTML;
    const back = document.createElement('div');
    restoreComposeBody(back, written, 'ignored when there is markup');
    expect(back.innerHTML).toBe(written);
    replaceSignature(back, '<i>Sig</i>');
    expect(back.querySelectorAll('[data-quenrift-signature]').length).toBe(1);

    restoreComposeBody(back, '<div onclick="x()">a<img src=x onerror="y()"></div><script>z()</script>', '');
    expect(back.innerHTML).toBe('<div>a<img src="x"></div>');

    restoreComposeBody(back, '', 'first <b>\n\nthird');
    expect(back.innerHTML).toBe('<div>first &lt;b&gt;</div><div><br></div><div>third</div>');
  });

  it('counts the bytes of Base64 text whatever its padding', () => {
    for (const length of [0, 1, 2, 3, 4, 5, 32_769]) {
      const bytes = new Uint8Array(length).map((_, index) => index % 251);
      expect(base64Size(encodeBase64(bytes))).toBe(length);
    }
  });
});
