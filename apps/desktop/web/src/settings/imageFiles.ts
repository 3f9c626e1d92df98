// Pictures the settings window takes from files: account icons and signature images.
export const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'] as const;
export const ICON_LIMIT = 200_000;
export const SIGNATURE_IMAGE_LIMIT = 280_000;

export type ImageProblem = 'type' | 'size';

/** Why a file cannot be used as a picture of at most `limit` bytes, or null when it can. */
export function imageProblem(file: { type: string; size: number }, limit: number): ImageProblem | null {
  if (!(IMAGE_TYPES as readonly string[]).includes(file.type)) return 'type';
  if (file.size > limit) return 'size';
  return null;
}

export function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(file);
  });
}

export const isImageDataUrl = (url: string) => url.startsWith('data:image/');
