// Files attached in the composer: limits, names, and the Base64 of the whole file.

export const MAX_ATTACHMENTS = 20;
export const MAX_ATTACHMENT_BYTES = 20_971_520;
const CHUNK = 32_768;

export interface ComposeAttachment {
  id: string;
  filename: string;
  contentType: string;
  data: string;
  size: number;
}

export function attachmentName(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? '';
  return last === '' ? 'attachment' : last;
}

/**
 * Standard Base64 of all the bytes. The binary string is built in chunks (argument limits), and
 * encoded once: encoding each chunk on its own would put padding in the middle of the file.
 */
export function encodeBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(start, start + CHUNK));
  }
  return btoa(binary);
}

/** The number of bytes that standard Base64 text stands for. */
export function base64Size(data: string): number {
  const text = data.trim();
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((text.length * 3) / 4) - padding);
}

/** Which of the chosen sizes fit after the files already attached; the rest are left out. */
export function pickFitting(currentCount: number, currentTotal: number, sizes: readonly number[]): { accepted: boolean[]; skipped: boolean } {
  let count = currentCount;
  let total = currentTotal;
  let skipped = false;
  const accepted = sizes.map((size) => {
    if (size > MAX_ATTACHMENT_BYTES || total + size > MAX_ATTACHMENT_BYTES || count >= MAX_ATTACHMENTS) {
      skipped = true;
      return false;
    }
    count += 1;
    total += size;
    return true;
  });
  return { accepted, skipped };
}
