// A board background image as the cloud stores it: decoded in the page, scaled
// down to fit within 2560 x 1600 (never enlarged), encoded as JPEG and sent as
// standard base64.
export const MAX_WIDTH = 2560;
export const MAX_HEIGHT = 1600;
export const JPEG_QUALITY = 0.86;
export const UNREADABLE = "Couldn't read that image.";

/** The size an image of width x height is drawn at. */
export function fitWithin(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_WIDTH / width, MAX_HEIGHT / height);
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

interface Decoded { source: CanvasImageSource; width: number; height: number; release: () => void }

async function decode(file: Blob): Promise<Decoded> {
  if (typeof createImageBitmap === 'function') {
    const bitmap = await createImageBitmap(file);
    return { source: bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close() };
  }
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return { source: img, width: img.naturalWidth, height: img.naturalHeight, release: () => {} };
  } finally {
    URL.revokeObjectURL(url);
  }
}

function toBlob(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', JPEG_QUALITY));
}

/** Standard base64 (RFC 4648, "=" padding, no prefix) of the bytes. */
export function base64(bytes: Uint8Array): string {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

/**
 * The file as the base64 text of a JPEG that fits the limits. A file that
 * cannot be decoded, an empty image, or an encoder that yields nothing fails
 * with "Couldn't read that image.", so nothing is uploaded.
 */
export async function encodeBackgroundImage(file: Blob): Promise<string> {
  let image: Decoded;
  try {
    image = await decode(file);
  } catch {
    throw new Error(UNREADABLE);
  }
  try {
    if (!(image.width > 0 && image.height > 0)) throw new Error(UNREADABLE);
    const size = fitWithin(image.width, image.height);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(UNREADABLE);
    ctx.drawImage(image.source, 0, 0, size.width, size.height);
    const blob = await toBlob(canvas);
    if (!blob || blob.size === 0) throw new Error(UNREADABLE);
    return base64(new Uint8Array(await blob.arrayBuffer()));
  } finally {
    image.release();
  }
}
