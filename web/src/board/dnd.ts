// Where a dragged card or list would land, from positions measured once per
// list (on entering it) instead of reading every tile on every drag-over.
//
// Positions are in the scrolled content's own coordinates, so scrolling
// (by hand or by the edge auto-scroll) never makes a measurement stale.

/** A shown tile of a list, as laid out with no drop slot and the dragged tile collapsed. */
export interface TileBox { id: string; top: number; height: number }

/** A list slot of the strip: its left edge and width. */
export interface SlotBox { id: string; left: number; width: number }

/** The drop slot currently drawn in a list: before which tile, and its outer height. */
export interface OpenSlot { beforeId: string | null; height: number }

/** Height of the drop slot for a dragged tile of the given height (none recorded: 56). */
export function slotHeight(tileHeight: number | undefined): number {
  return tileHeight === undefined ? 56 : Math.max(36, tileHeight);
}

/** The vertical space a drop slot takes above and below itself, as a tile wrapper does. */
export const SLOT_GAP = 7;

/**
 * The id of the first tile whose vertical middle is below the pointer, or null
 * (after the last tile). The tiles shift down by the slot's height from the
 * tile the slot is drawn before, exactly as the page lays them out, so the
 * answer is the same as reading the live layout.
 */
export function cardBeforeId(tiles: readonly TileBox[], y: number, slot: OpenSlot | null): string | null {
  let shift = 0;
  for (const t of tiles) {
    if (slot && slot.beforeId === t.id) shift = slot.height;
    if (y < t.top + shift + t.height / 2) return t.id;
  }
  return null;
}

/**
 * The id of the list a dragged list would land before: the first slot (other
 * than the dragged list's own) whose horizontal middle is right of the
 * pointer; null for the end of the strip.
 */
export function listBeforeId(slots: readonly SlotBox[], x: number, draggedId: string): string | null {
  for (const s of slots) {
    if (s.id !== draggedId && x < s.left + s.width / 2) return s.id;
  }
  return null;
}

/** Scroll step when the pointer is within `zone` pixels of either edge of [start, end]. */
export function edgeScroll(pos: number, start: number, end: number, zone: number, step: number): number {
  if (pos - start < zone) return -step;
  if (end - pos < zone) return step;
  return 0;
}

/**
 * The shown tiles of a card area, stacked from its top padding: each tile
 * wrapper's full height in order, skipping the dragged tile (collapsed while
 * lifted) and any drop slot. One layout read per tile, once per list entered.
 */
export function measureTiles(area: HTMLElement, draggedId: string | null): TileBox[] {
  const out: TileBox[] = [];
  let top = parseFloat(getComputedStyle(area).paddingTop) || 0;
  for (const el of Array.from(area.children) as HTMLElement[]) {
    const id = el.dataset.wrapId;
    if (id === undefined || id === draggedId) continue;
    const height = el.offsetHeight;
    out.push({ id, top, height });
    top += height;
  }
  return out;
}

/** The list slots of the strip in content coordinates of the scrolling strip. */
export function measureSlots(strip: HTMLElement): SlotBox[] {
  const base = strip.getBoundingClientRect().left - strip.scrollLeft;
  const slots = strip.querySelectorAll<HTMLElement>('.list-slot[data-list-id]');
  return Array.from(slots, (el) => {
    const r = el.getBoundingClientRect();
    return { id: el.dataset.listId!, left: r.left - base, width: r.width };
  });
}
