// The cards of each list as the columns show them, built in one pass over the
// board's cards. A list whose shown cards are the same objects in the same
// order as before keeps its previous array, so its column is not redrawn.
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

export function groupCards(
  cards: readonly Card[],
  matches: (card: Card) => boolean,
  previous: ReadonlyMap<string, ListCards>,
): Map<string, ListCards> {
  const out = new Map<string, ListCards>();
  for (const card of cards) {
    if (card.archived) continue;
    let group = out.get(card.list_id);
    if (!group) {
      group = { cards: [], total: 0 };
      out.set(card.list_id, group);
    }
    group.total++;
    if (matches(card)) group.cards.push(card);
  }
  for (const [id, group] of out) {
    const old = previous.get(id);
    if (old && old.total === group.total && sameItems(old.cards, group.cards)) out.set(id, old);
    else if (old && sameItems(old.cards, group.cards)) group.cards = old.cards;
  }
  return out;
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
