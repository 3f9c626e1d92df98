// The two date forms of the page: a short one for the list, a full one for the reader.

function readDate(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatListDate(text: string, language: string, now: Date = new Date()): string {
  const date = readDate(text);
  if (!date) return '';
  if (sameDay(date, now)) return date.toLocaleTimeString(language, { hour: 'numeric', minute: '2-digit' });
  const options: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return date.toLocaleDateString(language, options);
}

export function formatFullDate(text: string, language: string): string {
  const date = readDate(text);
  if (!date) return text;
  return date.toLocaleString(language, { dateStyle: 'medium', timeStyle: 'short' });
}
