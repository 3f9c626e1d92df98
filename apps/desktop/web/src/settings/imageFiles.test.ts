import { describe, expect, it } from 'vitest';
import { ICON_LIMIT, imageProblem, SIGNATURE_IMAGE_LIMIT } from './imageFiles';

describe('imageProblem', () => {
  it.each([
    { name: 'signature image at the limit', file: { type: 'image/png', size: 280_000 }, limit: SIGNATURE_IMAGE_LIMIT, want: null },
    { name: 'signature image one byte over', file: { type: 'image/png', size: 280_001 }, limit: SIGNATURE_IMAGE_LIMIT, want: 'size' },
    { name: 'icon at the limit', file: { type: 'image/webp', size: 200_000 }, limit: ICON_LIMIT, want: null },
    { name: 'icon one byte over', file: { type: 'image/gif', size: 200_001 }, limit: ICON_LIMIT, want: 'size' },
    { name: 'svg is not a picture here', file: { type: 'image/svg+xml', size: 10 }, limit: ICON_LIMIT, want: 'type' },
    { name: 'unknown type', file: { type: '', size: 10 }, limit: ICON_LIMIT, want: 'type' },
  ])('$name', ({ file, limit, want }) => expect(imageProblem(file, limit)).toBe(want));
});
