// Recipient rows: turning typed text into address pills, and contact suggestions.
import type { ContactView } from '../bridge/types';

const ADDRESS = /^[^\s@,;<>]+@[^\s@,;<>]+\.[^\s@,;<>]+$/;
export const MAX_SUGGESTIONS = 8;

export function isValidAddress(text: string): boolean {
  return ADDRESS.test(text.trim());
}

export interface ParsedRecipients {
  emails: string[];
  query: string;
}

/** Pills from the finished parts of the text; the last unfinished part stays as typed text. */
export function parseRecipients(text: string, finishing: boolean): ParsedRecipients {
  const finished = /[,;]\s*$/.test(text);
  const parts = text.split(/[,;]/).map((part) => part.trim()).filter((part) => part !== '');
  const emails: string[] = [];
  let query = '';
  parts.forEach((part, index) => {
    const last = index === parts.length - 1;
    if (!last || finished || finishing) {
      if (isValidAddress(part)) emails.push(part);
      else if (last && !finished) query = part;
    } else {
      query = part;
    }
  });
  return { emails: dedupe(emails), query };
}

function dedupe(emails: readonly string[]): string[] {
  const seen = new Set<string>();
  return emails.filter((email) => {
    const key = email.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** The row's value as the window keeps it: pills joined by ", ", then the typed text or a trailing ", ". */
export function recipientValue(emails: readonly string[], typed: string): string {
  const pills = emails.join(', ');
  if (typed.trim() !== '') return pills === '' ? typed : `${pills}, ${typed}`;
  return pills === '' ? '' : `${pills}, `;
}

export function addPill(emails: readonly string[], email: string): string[] {
  return dedupe([...emails, email.trim()]);
}

export function removePill(emails: readonly string[], email: string): string[] {
  const key = email.toLowerCase();
  return emails.filter((entry) => entry.toLowerCase() !== key);
}

/** Addresses of a row's value, lower-cased, as the other rows see them. */
export function takenAddresses(value: string): string[] {
  return value
    .split(/[,;]/)
    .map((part) => part.trim().toLowerCase())
    .filter((part) => part.includes('@'));
}

export function suggestContacts(contacts: readonly ContactView[], query: string, taken: readonly string[]): ContactView[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const takenSet = new Set(taken.map((address) => address.toLowerCase()));
  const ranked = contacts
    .map((contact, order) => {
      const email = contact.email.toLowerCase();
      const name = (contact.displayName ?? '').toLowerCase();
      if (takenSet.has(email) || !(email.includes(q) || name.includes(q))) return null;
      const rank = email.startsWith(q) || name.startsWith(q) ? 2 : 1;
      return { contact, rank, order };
    })
    .filter((entry): entry is { contact: ContactView; rank: number; order: number } => entry !== null);
  ranked.sort((a, b) => b.rank - a.rank || b.contact.seenCount - a.contact.seenCount || a.order - b.order);
  return ranked.slice(0, MAX_SUGGESTIONS).map((entry) => entry.contact);
}
