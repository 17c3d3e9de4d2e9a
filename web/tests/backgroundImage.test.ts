// The background image: the size it is drawn at and the JPEG it becomes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { base64, encodeBackgroundImage, fitWithin } from '../src/panels/backgroundImage';

describe('fitWithin', () => {
  it.each([
    [4000, 3000, 2133, 1600],
    [4000, 1000, 2560, 640],
    [1000, 500, 1000, 500],
    [2560, 1600, 2560, 1600],
    [1200, 9000, 213, 1600],
  ])('%i x %i is drawn at %i x %i', (w, h, ww, wh) => {
    expect(fitWithin(w, h)).toEqual({ width: ww, height: wh });
  });
});

describe('base64', () => {
  it.each([
    [[], ''],
    [[0xff], '/w=='],
    [[0xff, 0xd8], '/9g='],
    [[0xff, 0xd8, 0xff], '/9j/'],
  ])('%j is %j', (bytes, text) => {
    expect(base64(new Uint8Array(bytes))).toBe(text);
  });

  it('keeps large inputs whole', () => {
    const bytes = new Uint8Array(100_000).fill(0xfb);
    expect(atob(base64(bytes))).toHaveLength(100_000);
  });
});

describe('encodeBackgroundImage', () => {
  afterEach(() => vi.unstubAllGlobals());

  function canvasStub(blob: Blob | null) {
    const drawn: unknown[][] = [];
    const sizes: number[][] = [];
    const quality: unknown[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      sizes.push([this.width, this.height]);
      return { drawImage: (...args: unknown[]) => drawn.push(args) } as unknown as CanvasRenderingContext2D;
    } as never);
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((cb, type, q) => {
      quality.push(type, q);
      cb(blob);
    });
    return { drawn, sizes, quality };
  }

  it('draws a large image at the fitted size and returns its JPEG as base64', async () => {
    const close = vi.fn();
    vi.stubGlobal('createImageBitmap', vi.fn(async () => ({ width: 4000, height: 1000, close })));
    const c = canvasStub(new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: 'image/jpeg' }));
    await expect(encodeBackgroundImage(new Blob(['png']))).resolves.toBe('/9j/');
    expect(c.sizes).toEqual([[2560, 640]]);
    expect(c.drawn[0].slice(1)).toEqual([0, 0, 2560, 640]);
    expect(c.quality).toEqual(['image/jpeg', 0.86]);
    expect(close).toHaveBeenCalled();
  });

  it.each([
    ['a file that does not decode', () => Promise.reject(new DOMException('bad', 'InvalidStateError')), new Blob([])],
    ['an encoder that yields nothing', async () => ({ width: 10, height: 10, close() {} }), null],
  ])('fails for %s with a readable message', async (_name, decode, blob) => {
    vi.stubGlobal('createImageBitmap', vi.fn(decode));
    canvasStub(blob);
    await expect(encodeBackgroundImage(new Blob(['x']))).rejects.toThrow("Couldn't read that image.");
  });
});
