// The page's own cleaning of preview text, for the list and the search. Stored previews are
// cleaned on the native side too; this catches what senders still manage to put there (style
// sheets, tracking links, banner lines). Every pattern here either consumes what it scans or is
// bounded, so multi-megabyte text stays linear.
import { decodeEntities } from './entities';
import { decodeMimeWords } from './mimeWords';

const MIME_MARKERS = ['content-type:', 'content-transfer-encoding:', 'mime-version:', 'boundary='];

export function cleanPreview(input: string): string {
  let text = decodeEntities(decodeMimeWords(input));
  text = removeElements(text, 'style');
  text = removeElements(text, 'script');
  text = removeStyleBlocks(text);
  text = text
    .replace(/<[^<>]*>/g, ' ')
    .replace(/[=\-*_#]{4,}/g, ' ')
    .replace(/[{}]/g, ' ')
    .replace(/[\u00ad\u200b-\u200f\u2060\ufeff]/g, '');
  text = text
    .replace(/\[([^\]\n]{0,120})\]\(\s*(?:https?|mailto):[^\s()]*\s*\)/gi, '$1')
    .replace(/[(\[]?\b(?:https?:\/\/|mailto:)\S*/gi, ' ')
    .replace(/(^|\s)#{1,6}(?=\s)/g, '$1')
    .replace(/\[\s*\]|\(\s*\)/g, ' ')
    .replace(/company logo/gi, ' ')
    .replace(/^itunes connect/i, '');
  text = text.replace(/\s+/g, ' ').trim();
  text = text.replace(/this is a multi-part message in mime format\.?/gi, '').trim();
  const lower = text.toLowerCase();
  if (text === '' || text.startsWith('--') || MIME_MARKERS.some((marker) => lower.includes(marker))) return '';
  return text;
}

/** Removes every element of the given name with its content; an unclosed one runs to the end. */
function removeElements(text: string, name: string): string {
  const open = new RegExp(`<${name}\\b[^<>]*>`, 'gi');
  const close = new RegExp(`</${name}\\s*>`, 'gi');
  let out = '';
  let pos = 0;
  for (;;) {
    open.lastIndex = pos;
    const start = open.exec(text);
    if (!start) break;
    close.lastIndex = open.lastIndex;
    const end = close.exec(text);
    out += text.slice(pos, start.index) + ' ';
    if (!end) return out;
    pos = close.lastIndex;
  }
  return out + text.slice(pos);
}

/**
 * Style-sheet rules pasted as text: a "{" whose text up to the next "}" holds a ":" is deleted up to that
 * "}". Nothing outside the braces goes (the words before may be prose, as in "the setting is {timeout: 5}"),
 * and a "{" never closed stays: code and patches are ordinary mail.
 */
function removeStyleBlocks(text: string): string {
  let out = '';
  let pos = 0;
  let from = 0;
  // Both searches only move forward from cached positions, so the scan stays linear.
  let nextColon = -2;
  let nextClose = -2;
  for (;;) {
    const open = text.indexOf('{', from);
    if (open < 0) break;
    if (nextClose !== -1 && nextClose <= open) nextClose = text.indexOf('}', open + 1);
    if (nextClose < 0) break;
    if (nextColon !== -1 && nextColon <= open) nextColon = text.indexOf(':', open + 1);
    if (nextColon < 0) break;
    if (nextColon > nextClose) {
      from = open + 1;
      continue;
    }
    out += text.slice(pos, open) + ' ';
    pos = from = nextClose + 1;
  }
  return out + text.slice(pos);
}
