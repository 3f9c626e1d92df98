import { describe, expect, it } from 'vitest';
import { SENDER_COLORS, senderColor, senderInitials } from './avatar';

describe('senderInitials', () => {
  const rows: { name: string; sender: string; address: string; initials: string }[] = [
    { name: 'two words', sender: 'ann smith', address: 'a@example.com', initials: 'AS' },
    { name: 'hyphen, full stop and a third word', sender: 'jean-luc.picard mail', address: '', initials: 'JL' },
    { name: 'underscores and runs of separators', sender: '__mary__ _ jones', address: '', initials: 'MJ' },
    { name: 'a name that is an address', sender: 'bob.stone@example.com', address: '', initials: 'BS' },
    { name: 'an empty name takes the address', sender: '', address: 'zoe@example.com', initials: 'Z' },
    { name: 'a name of separators only takes the address', sender: ' . - ', address: 'quinn@example.com', initials: 'Q' },
    { name: 'nothing at all', sender: '', address: '', initials: '?' },
    { name: 'letters outside the basic plane stay whole', sender: '𝒜lpha beta', address: '', initials: '𝒜B' },
  ];
  it.each(rows)('$name', ({ sender, address, initials }) => {
    expect(senderInitials(sender, address)).toBe(initials);
  });
});

describe('senderColor', () => {
  // h = (h * 31 + code unit) as an unsigned 32-bit number, over the lower-cased address.
  function reference(text: string): string {
    let h = 0n;
    for (const unit of text) h = (h * 31n + BigInt(unit.charCodeAt(0))) % 2n ** 32n;
    return SENDER_COLORS[Number(h % 8n)];
  }

  const rows: { name: string; sender: string; address: string; source: string }[] = [
    { name: 'a short address', sender: 'Ann', address: 'a@b.c', source: 'a@b.c' },
    { name: 'the address in any case', sender: 'Ann', address: 'Ann.Smith@Example.COM', source: 'ann.smith@example.com' },
    { name: 'a long address overflows 32 bits', sender: '', address: 'very.long.address.for.testing@subdomain.example.org', source: 'very.long.address.for.testing@subdomain.example.org' },
    { name: 'without an address the name counts', sender: 'Newsletter', address: '', source: 'Newsletter' },
  ];
  it.each(rows)('$name', ({ sender, address, source }) => {
    expect(senderColor(sender, address)).toBe(reference(source));
  });

  it('gives the same colour for the same sender whatever the name', () => {
    expect(senderColor('Ann', 'ann@example.com')).toBe(senderColor('Someone else', 'ANN@example.com'));
  });
});
