// The two date forms of the page: a short one for the list, a full one for the reader.

function readDate(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// A list shows hundreds of dates at once; making a formatter is what costs, so each form is made once per
// language and kept.
const LIST_FORMS = {
  time: { hour: 'numeric', minute: '2-digit' },
  day: { month: 'short', day: 'numeric' },
  dayOfAnotherYear: { month: 'short', day: 'numeric', year: 'numeric' },
} as const satisfies Record<string, Intl.DateTimeFormatOptions>;
const listFormatters = new Map<string, Intl.DateTimeFormat>();

function listFormatter(language: string, form: keyof typeof LIST_FORMS): Intl.DateTimeFormat {
  const key = `${form} ${language}`;
  let formatter = listFormatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(language, LIST_FORMS[form]);
    listFormatters.set(key, formatter);
  }
  return formatter;
}

export function formatListDate(text: string, language: string, now: Date = new Date()): string {
  const date = readDate(text);
  if (!date) return '';
  if (sameDay(date, now)) return listFormatter(language, 'time').format(date);
  return listFormatter(language, date.getFullYear() !== now.getFullYear() ? 'dayOfAnotherYear' : 'day').format(date);
}

export function formatFullDate(text: string, language: string): string {
  const date = readDate(text);
  if (!date) return text;
  return date.toLocaleString(language, { dateStyle: 'medium', timeStyle: 'short' });
}
