// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { cleanSignatureHtml, composeHtml, editorIsEmpty, initComposeBody, replaceSignature } from './composeEditor';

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
});
