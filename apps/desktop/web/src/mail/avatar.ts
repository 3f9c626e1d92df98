// The sender avatar's initials and colour, the same for a sender in every window.

export const SENDER_COLORS: readonly string[] = [
  '#2563eb', '#7c3aed', '#0f766e', '#c2410c', '#be123c', '#0369a1', '#4d7c0f', '#9333ea',
];

export function senderInitials(name: string, address: string): string {
  const at = name.indexOf('@');
  const base = at >= 0 ? name.slice(0, at) : name;
  const parts = base.split(/[\s._-]+/).filter((part) => part !== '');
  const initials = parts
    .slice(0, 2)
    .map((part) => firstLetter(part).toUpperCase())
    .join('');
  if (initials !== '') return initials;
  return address !== '' ? firstLetter(address).toUpperCase() : '?';
}

export function senderColor(name: string, address: string): string {
  const source = address !== '' ? address.toLowerCase() : name;
  let hash = 0;
  for (let i = 0; i < source.length; i++) hash = (Math.imul(hash, 31) + source.charCodeAt(i)) >>> 0;
  return SENDER_COLORS[hash % SENDER_COLORS.length];
}

// One whole character, so that a name starting outside the basic plane keeps its letter.
function firstLetter(text: string): string {
  return String.fromCodePoint(text.codePointAt(0) ?? 0x3f);
}
