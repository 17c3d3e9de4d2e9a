// The cards of each list as the columns show them, built in one pass over the
// board's cards. A list whose shown cards are the same objects in the same
// order as before keeps its previous array, so its column is not redrawn.
// Matching cards with the filter (none when no filter is set) is the only
// other per-card work of an edit.
import type { Card } from '../types';

export interface ListCards {
  /** Cards that are not archived and pass the filter, in the board's order. */
  cards: Card[];
  /** Cards that are not archived. */
  total: number;
}

export const NO_CARDS: ListCards = { cards: [], total: 0 };

function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Whether two JSON values are equal, member by member. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

/**
 * The columns' cards across Views. A card equal in value to the one of the
 * previous View is replaced by that earlier object (free when the View
 * already kept it), so memoized tiles see an unchanged card as unchanged.
 */
export class ColumnCards {
  private cards = new Map<string, Card>();
  private groups = new Map<string, ListCards>();

  update(cards: readonly Card[], matches: ((card: Card) => boolean) | null): Map<string, ListCards> {
    // The kept cards change in place: an edit replaces a few of thousands.
    const kept = this.cards;
    const out = new Map<string, ListCards>();
    const shown: Card[] = [];
    for (const fresh of cards) {
      const old = kept.get(fresh.id);
      let card = fresh;
      if (old !== fresh) {
        if (old !== undefined && sameValue(old, fresh)) card = old;
        else kept.set(fresh.id, fresh);
      }
      shown.push(card);
      if (card.archived) continue;
      let group = out.get(card.list_id);
      if (!group) {
        group = { cards: [], total: 0 };
        out.set(card.list_id, group);
      }
      group.total++;
      if (matches === null || matches(card)) group.cards.push(card);
    }
    // Cards gone from the board leave the kept ones (ids are unique on a board).
    if (kept.size !== cards.length) {
      this.cards = new Map();
      for (const card of shown) this.cards.set(card.id, card);
    }
    for (const [id, group] of out) {
      const old = this.groups.get(id);
      if (old && old.total === group.total && sameItems(old.cards, group.cards)) out.set(id, old);
      else if (old && sameItems(old.cards, group.cards)) group.cards = old.cards;
    }
    this.groups = out;
    return out;
  }
}

/**
 * The same object for as long as the value's JSON text stays the same: board
 * data that comes anew with every View but rarely changes (tags, members,
 * types, the lists) keeps one identity, so memoized parts are not redrawn.
 */
export class ByValue<T> {
  private seen = new Map<string, { text: string; value: T }>();

  get(id: string, value: T): T {
    const text = JSON.stringify(value);
    const old = this.seen.get(id);
    if (old && old.text === text) return old.value;
    this.seen.set(id, { text, value });
    return value;
  }
}
