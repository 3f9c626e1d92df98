// Small rules of the reader's body and attachments: live links in plain text, link schemes that
// leave through the desktop's opener, and file sizes.

export type TextPiece = { kind: 'text'; text: string } | { kind: 'link'; text: string };

const LINK_START = /(?:https?:\/\/|mailto:)/gi;

/** Splits plain text into text and link runs; a link runs up to white space or "<". */
export function linkifyText(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  LINK_START.lastIndex = 0;
  for (let match = LINK_START.exec(text); match; match = LINK_START.exec(text)) {
    let end = match.index;
    while (end < text.length && !/[\s<]/.test(text[end])) end++;
    if (match.index > last) pieces.push({ kind: 'text', text: text.slice(last, match.index) });
    pieces.push({ kind: 'link', text: text.slice(match.index, end) });
    last = end;
    LINK_START.lastIndex = end;
  }
  if (last < text.length) pieces.push({ kind: 'text', text: text.slice(last) });
  return pieces;
}

/** Links the desktop's opener takes (default browser or mail program); others stay in the page. */
export function opensOutside(href: string): boolean {
  return /^\s*(https?|mailto):/i.test(href);
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  const megabytes = bytes / 1048576;
  return megabytes >= 10 ? `${Math.round(megabytes)} MB` : `${megabytes.toFixed(1)} MB`;
}

export function fileKey(file: { filename: string; size: number; contentType: string }): string {
  return [file.filename, file.size, file.contentType].join(':');
}

const PREVIEW_IMAGE_TYPES = ['image/png', 'image/gif', 'image/jpeg', 'image/webp'];
const IMAGE_PREVIEW_LIMIT = 1_500_000;
const PDF_PREVIEW_LIMIT = 20_000_000;

/** Whether "message_file_preview" can give this file a picture: only an image of the four shown types or
 * a PDF, within their size limits. Asking for any other file would download it for an empty answer. */
export function mayHavePreview(file: { filename: string; size: number; contentType: string }): boolean {
  const type = file.contentType.toLowerCase();
  if (type === 'application/pdf' || file.filename.toLowerCase().endsWith('.pdf')) return file.size <= PDF_PREVIEW_LIMIT;
  return PREVIEW_IMAGE_TYPES.includes(type) && file.size <= IMAGE_PREVIEW_LIMIT;
}
