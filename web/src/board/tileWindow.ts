// The tiles a long list draws: only those in and near its visible part, with
// a spacer for the rest above and below. The list's layout is kept as a
// model (each card's tile height, measured once drawn, a typical height until
// then), so scrolling, the spacers and a drag over parts not drawn all work
// from the same positions.
import type { TileBox } from './dnd';

/** Lists showing more cards than this draw only the tiles in sight. */
export const WINDOW_FROM = 40;

/** A tile wrapper's height (tile and its gap) until the list has drawn one. */
export const TILE_ESTIMATE = 104;

/** How far above and below the visible part tiles are drawn, in pixels. */
export const OVERSCAN = 500;

/**
 * Keeps a drawn tile's height among those of its list (`sum` their total);
 * whether it differs from the one kept.
 */
export function keepHeight(heights: Map<string, number>, sum: { current: number }, id: string, height: number): boolean {
  const old = heights.get(id);
  if (old === height) return false;
  sum.current += height - (old ?? 0);
  heights.set(id, height);
  return true;
}

/** The height tiles not drawn yet count: the mean of the kept ones, `fallback` before any. */
export const meanHeight = (heights: ReadonlyMap<string, number>, sum: { current: number }, fallback?: number) =>
  (heights.size > 0 ? sum.current / heights.size : fallback);

export interface TileLayout {
  /** Top of each shown card's tile wrapper from the top of the first, and at the end the total height. */
  offsets: number[];
}

/**
 * The stacked positions of `ids`, with `heights` where known and `estimate`
 * elsewhere; `collapsed` (the lifted tile) takes no space.
 */
export function layoutTiles(
  ids: readonly string[], heights: ReadonlyMap<string, number>, collapsed: string | null, estimate = TILE_ESTIMATE,
): TileLayout {
  const offsets = new Array<number>(ids.length + 1);
  let top = 0;
  for (let i = 0; i < ids.length; i++) {
    offsets[i] = top;
    const id = ids[i];
    if (id !== collapsed) top += heights.get(id) ?? estimate;
  }
  offsets[ids.length] = top;
  return { offsets };
}

/**
 * The shown cards to draw, [first, end), for a visible part from `top` down
 * `height` pixels (in the card area's content, past its top padding), with
 * `overscan` pixels more on each side. Never empty while there are cards.
 */
export function tileRange(layout: TileLayout, top: number, height: number, overscan: number): { first: number; end: number } {
  const { offsets } = layout;
  const n = offsets.length - 1;
  if (n <= 0) return { first: 0, end: 0 };
  const from = top - overscan;
  const to = top + height + overscan;
  // The first tile whose bottom is below `from`, the first whose top is at or past `to`.
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > from) hi = mid;
    else lo = mid + 1;
  }
  const first = lo;
  lo = first;
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] >= to) hi = mid;
    else lo = mid + 1;
  }
  return { first, end: Math.max(lo, first + 1) };
}

/** The tiles of a windowed list for a drag, as `measureTiles` reads a fully drawn one. */
export function modelTiles(ids: readonly string[], layout: TileLayout, paddingTop: number, draggedId: string | null): TileBox[] {
  const out: TileBox[] = [];
  const { offsets } = layout;
  let shift = 0;
  for (let i = 0; i < ids.length; i++) {
    const height = offsets[i + 1] - offsets[i];
    if (ids[i] === draggedId) {
      shift += height;
      continue;
    }
    out.push({ id: ids[i], top: paddingTop + offsets[i] - shift, height });
  }
  return out;
}
