// Work for once the frame being drawn is on screen (a store's follow-up
// requests, a list's tiles around those in sight).

/** Runs `fn` once the next frame has been drawn. */
export function afterFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => { setTimeout(fn, 0); });
  else setTimeout(fn, 16);
}
