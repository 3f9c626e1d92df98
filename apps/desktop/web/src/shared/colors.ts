// Account colours: the built-in palette offered by the settings window, and the one colour form
// the page stores and compares ("#" and six lower-case hexadecimal digits).

export const AVATAR_COLORS: readonly string[] = ['#2563eb', '#7c3aed', '#0f766e', '#b45309', '#be123c', '#0369a1', '#4d7c0f'];

export function normalizeHexColor(text: string): string | null {
  let digits = text.trim();
  if (digits.startsWith('#')) digits = digits.slice(1);
  if (!/^[0-9a-fA-F]+$/.test(digits)) return null;
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join('');
  if (digits.length !== 6) return null;
  return '#' + digits.toLowerCase();
}

export function isHexColor(text: string): boolean {
  return /^#[0-9a-fA-F]{6}$/.test(text);
}
