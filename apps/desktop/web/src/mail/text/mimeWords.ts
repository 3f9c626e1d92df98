// Subjects and sender names sometimes still hold RFC 2047 encoded words when the server or the
// sender got them wrong; the page decodes what is left. Written as a forward scan so that long
// hostile input stays linear.

const MAX_CHARSET = 40;

export function decodeMimeWords(input: string): string {
  const text = input.includes('=?') ? replaceEncodedWords(input) : input;
  return text.replace(/\s+/g, ' ').trim();
}

function replaceEncodedWords(text: string): string {
  let out = '';
  let pos = 0;
  let search = 0;
  let nextEnd = -2;
  for (;;) {
    const start = text.indexOf('=?', search);
    if (start < 0) break;
    // The closing "?=" is searched forward only, from a cached position, to keep the scan linear.
    const word = readEncodedWord(text, start, (from) => {
      if (nextEnd !== -1 && nextEnd < from) nextEnd = text.indexOf('?=', from);
      return nextEnd;
    });
    if (!word) {
      search = start + 2;
      continue;
    }
    out += text.slice(pos, start) + decodeWord(word.charset, word.encoding, word.data);
    pos = search = word.end;
  }
  return out + text.slice(pos);
}

interface EncodedWord {
  charset: string;
  encoding: string;
  data: string;
  end: number;
}

// "=?" charset "?" B|Q "?" data "?=", the data running up to the first "?=" after the encoding.
function readEncodedWord(text: string, start: number, endFrom: (from: number) => number): EncodedWord | null {
  const charsetStart = start + 2;
  let i = charsetStart;
  while (i < text.length && i - charsetStart <= MAX_CHARSET && text[i] !== '?' && !/\s/.test(text[i])) i++;
  if (i === charsetStart || text[i] !== '?') return null;
  const encoding = text[i + 1];
  if (!encoding || !'bBqQ'.includes(encoding) || text[i + 2] !== '?') return null;
  const dataStart = i + 3;
  const end = endFrom(dataStart);
  if (end < 0) return null;
  return { charset: text.slice(charsetStart, i), encoding, data: text.slice(dataStart, end), end: end + 2 };
}

function decodeWord(charset: string, encoding: string, data: string): string {
  try {
    const bytes = encoding.toLowerCase() === 'b' ? base64Bytes(data) : quotedBytes(data);
    let label = charset.trim().toLowerCase();
    if (label === 'utf8') label = 'utf-8';
    return new TextDecoder(label).decode(bytes);
  } catch {
    return '';
  }
}

function base64Bytes(data: string): Uint8Array {
  const binary = atob(data.replace(/\s+/g, ''));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

function quotedBytes(data: string): Uint8Array {
  const bytes: number[] = [];
  for (let i = 0; i < data.length; i++) {
    const c = data[i];
    if (c === '_') bytes.push(0x20);
    else if (c === '=' && /^[0-9a-fA-F]{2}$/.test(data.slice(i + 1, i + 3))) {
      bytes.push(parseInt(data.slice(i + 1, i + 3), 16));
      i += 2;
    } else bytes.push(c.charCodeAt(0) & 0xff);
  }
  return Uint8Array.from(bytes);
}
