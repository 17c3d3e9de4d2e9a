// How far the top bar folds to fit its width. Fold levels add up: level 1
// turns the search field into a button that opens it, level 2 shows the tools
// by their icons only, and each level after that moves one more control into
// the "More" menu, in the order of MOVABLE.
//
// The bar measures what its controls need at the level it shows and keeps
// that figure per level; nextFoldLevel picks the next level from those
// figures, so the bar settles in a few renders and never guesses a width.

/** Controls that move into "More", the least used first. */
export const MOVABLE = ['theme', 'report', 'automations', 'settings', 'sync', 'people', 'invites'] as const;
export type Movable = (typeof MOVABLE)[number];

export const MAX_FOLD = 2 + MOVABLE.length;

export interface Fold {
  /** The search field is a button that opens it. */
  searchButton: boolean;
  /** Tools show their icons, their names go to aria-label and tooltip. */
  iconsOnly: boolean;
  /** The controls drawn in the "More" menu instead of the bar. */
  moved: ReadonlySet<Movable>;
}

export function foldAt(level: number): Fold {
  const l = Math.max(0, Math.min(MAX_FOLD, Math.floor(level)));
  return {
    searchButton: l >= 1,
    iconsOnly: l >= 2,
    moved: new Set(MOVABLE.slice(0, Math.max(0, l - 2))),
  };
}

/** What the bar's controls need, in pixels, at the levels measured so far. */
export type Needs = ReadonlyMap<number, number>;

/**
 * The level to show next, given the level shown, the bar's width and what its
 * controls need at that level. A need that differs from the one kept for this
 * level (not one measured for the first time) means the controls changed (a name, a member, a label), which makes
 * every kept figure stale. The bar folds further while it overflows, and
 * unfolds a level when that level's need is unknown or fits.
 */
export function nextFoldLevel(level: number, width: number, need: number, needs: Needs): { level: number; needs: Needs } {
  const stale = needs.has(level) && needs.get(level) !== need;
  const kept = stale ? new Map<number, number>() : new Map(needs);
  kept.set(level, need);
  if (need > width) return { level: Math.min(MAX_FOLD, level + 1), needs: kept };
  const below = kept.get(level - 1);
  if (level > 0 && (below === undefined || below <= width)) return { level: level - 1, needs: kept };
  return { level, needs: kept };
}

/**
 * Pixels the bar's children need: each at its width, one marked `data-shrinks`
 * (the board name, the spacer) at its least width, plus gaps and padding.
 */
export function measureNeed(bar: HTMLElement): number {
  const style = getComputedStyle(bar);
  const gap = parseFloat(style.columnGap) || 0;
  let need = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
  const kids = Array.from(bar.children).filter((el): el is HTMLElement => el instanceof HTMLElement);
  kids.forEach((el, i) => {
    const own = getComputedStyle(el);
    need += el.dataset.shrinks !== undefined ? (parseFloat(own.minWidth) || 0) : el.offsetWidth;
    need += (parseFloat(own.marginLeft) || 0) + (parseFloat(own.marginRight) || 0);
    if (i > 0) need += gap;
  });
  return Math.ceil(need);
}
