// What one edit redraws on a board: the columns and tiles whose data changed,
// nothing else. Columns and tiles are wrapped to count their renders.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { memo, type ComponentProps } from 'react';
import { BoardView } from '../src/board/BoardView';
import type { Store } from '../src/store';
import type { Board, Card, View } from '../src/types';
import { board, card, fake, view } from './fakeHost';
import { StoreHarness } from './storeHarness';

const renders = vi.hoisted(() => ({ lists: [] as string[], tiles: [] as string[] }));

vi.mock('../src/board/ListColumn', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/board/ListColumn')>();
  const Counted = memo(function Counted(props: ComponentProps<typeof real.ListColumn>) {
    renders.lists.push(props.list.id);
    return <real.ListColumn {...props} />;
  });
  return { ...real, ListColumn: Counted };
});
vi.mock('../src/board/CardTile', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/board/CardTile')>();
  const Counted = memo(function Counted(props: ComponentProps<typeof real.CardTile>) {
    renders.tiles.push(props.card.id);
    return <real.CardTile {...props} />;
  });
  return { ...real, CardTile: Counted };
});

let store: Store;
function Harness({ initial }: { initial: View }) {
  return <StoreHarness initial={initial} onStore={(s) => { store = s; }}><BoardView /></StoreHarness>;
}

const LISTS = ['l1', 'l2', 'l3'];
const CARDS: Card[] = LISTS.flatMap((listId, l) => Array.from({ length: 30 }, (_, i) =>
  card({ id: `${listId}-${i}`, number: l * 30 + i + 1, list_id: listId, title: `Card ${i}`, due_date: '2026-03-02T15:30:00.000Z' })));
const BOARD = board({
  lists: LISTS.map((id) => ({ id, name: id, archived: false, color: null, sort: null })),
  cards: CARDS,
});

/** The board after an edit as the bridge rebuilds it: cards the edit left alone are the same objects. */
function edited(change: (c: Card) => Card): View {
  const cards = BOARD.cards.map(change);
  // A moved card goes to the end of the stored order, as a move to the end of a list puts it.
  const moved = cards.filter((c, i) => c.list_id !== BOARD.cards[i].list_id);
  const next: Board = {
    ...BOARD, lists: BOARD.lists.map((l) => ({ ...l })), cards: [...cards.filter((c) => !moved.includes(c)), ...moved],
  };
  return view({ state: { boards: [next] } });
}

beforeEach(() => {
  fake.on('tick', null);
  render(<Harness initial={view({ state: { boards: [BOARD] } })} />);
  renders.lists = [];
  renders.tiles = [];
});
afterEach(() => vi.restoreAllMocks());

describe('one edit on a board', () => {
  it.each([
    ['a move redraws the two lists and mounts the moved tile', 'l1-4', { list_id: 'l2' }, ['l1', 'l2']],
    ['a new title redraws its list and its tile', 'l3-7', { title: 'Renamed' }, ['l3']],
  ])('%s', async (_name, id, fields, lists) => {
    fake.on('dispatch', () => edited((c) => (c.id === id ? { ...c, ...fields } : c)));
    await act(async () => { await store.act({ type: 'set_title', card_id: id, title: 'x' }); });
    expect(renders.lists.sort()).toEqual(lists);
    expect(renders.tiles).toEqual([id]);
  });

  it('an answer equal to the View shown redraws nothing', async () => {
    fake.on('dispatch', () => edited((c) => c));
    await act(async () => { await store.act({ type: 'set_title', card_id: 'l1-0', title: 'Card 0' }); });
    expect(renders).toEqual({ lists: [], tiles: [] });
  });
});
