import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The sounds are committed files made by make-sounds.sh beside them; the page and WebKit only
// play plain 16-bit PCM WAV, so a regenerated file must keep this shape.
describe('sound files', () => {
  const rows = [
    { name: 'receive.wav', rate: 48000, frames: 41760 },
    { name: 'send.wav', rate: 44100, frames: 28665 },
  ];
  it.each(rows)('$name is stereo 16-bit PCM of the expected length', ({ name, rate, frames }) => {
    const bytes = readFileSync(new URL(`./${name}`, import.meta.url));
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tag = (offset: number) => bytes.subarray(offset, offset + 4).toString('latin1');
    expect([tag(0), tag(8), tag(12), tag(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect(view.getUint32(4, true)).toBe(bytes.length - 8);
    expect(view.getUint16(20, true)).toBe(1);
    expect(view.getUint16(22, true)).toBe(2);
    expect(view.getUint32(24, true)).toBe(rate);
    expect(view.getUint16(34, true)).toBe(16);
    expect(view.getUint32(40, true)).toBe(frames * 4);
    expect(bytes.length).toBe(44 + frames * 4);
  });
});
