// Where a dragged card or list lands, and which column data survives an edit.
import { describe, expect, it } from 'vitest';
import { ByValue, ColumnCards, sameValue } from '../src/board/columns';
import { cardBeforeId, edgeScroll, listBeforeId, slotHeight, type TileBox } from '../src/board/dnd';
import { card } from './fakeHost';

// Three 60-pixel tiles under a 4-pixel padding: middles at 34, 94 and 154.
const TILES: TileBox[] = [
  { id: 'A', top: 4, height: 60 },
  { id: 'B', top: 64, height: 60 },
  { id: 'C', top: 124, height: 60 },
];

describe('cardBeforeId', () => {
  it.each([
    ['above the first middle', 10, null, 'A'],
    ['just above the second middle', 93, null, 'B'],
    ['on the second middle', 94, null, 'C'],
    ['below the last middle', 170, null, null],
    ['an empty list', 10, 'empty', null],
    // A 67-pixel slot before B pushes B and C down: B's middle is now at 161.
    ['inside the slot drawn before B', 100, { beforeId: 'B', height: 67 }, 'B'],
    ['over A with the slot before B', 30, { beforeId: 'B', height: 67 }, 'A'],
    ['below C shifted by the slot', 200, { beforeId: 'B', height: 67 }, 'C'],
    ['the slot at the end shifts nothing', 100, { beforeId: null, height: 67 }, 'C'],
  ] as const)('%s', (_name, y, slot, want) => {
    const tiles = slot === 'empty' ? [] : TILES;
    expect(cardBeforeId(tiles, y, slot === 'empty' ? null : slot)).toBe(want);
  });
});

describe('listBeforeId', () => {
  const slots = [
    { id: 'L1', left: 0, width: 304 },
    { id: 'L2', left: 304, width: 304 },
    { id: 'L3', left: 608, width: 304 },
  ];
  it.each([
    ['left of the first middle', 100, 'L3', 'L1'],
    ['between the first and second middles', 200, 'L3', 'L2'],
    ['past the last middle: the end', 800, 'L1', null],
    ['its own slot is skipped: back where it was', 400, 'L2', 'L3'],
    ['the last list over its own place: the end', 700, 'L3', null],
  ])('%s', (_name, x, dragged, want) => {
    expect(listBeforeId(slots, x, dragged)).toBe(want);
  });
});

describe('edge auto-scroll and the slot height', () => {
  it.each([
    [105, -18], [169, -18], [170, 0], [500, 0], [831, 18], [899, 18],
  ])('pointer at %i of [100, 900] scrolls by %i', (pos, step) => {
    expect(edgeScroll(pos, 100, 900, 70, 18)).toBe(step);
  });

  it.each([
    [undefined, 56], [20, 36], [36, 36], [92, 92],
  ])('a tile of height %s opens a slot of %i', (h, want) => {
    expect(slotHeight(h)).toBe(want);
  });
});

describe('ColumnCards', () => {
  const a = card({ id: 'a', list_id: 'l1' });
  const b = card({ id: 'b', list_id: 'l1' });
  const c = card({ id: 'c', list_id: 'l1' });
  const gone = card({ id: 'x', list_id: 'l2', archived: true });
  const d = card({ id: 'd', list_id: 'l2' });
  const copy = <T,>(x: T): T => JSON.parse(JSON.stringify(x)) as T;

  it('keeps the board order, leaves archived cards out of both counts and filters the shown', () => {
    const g = new ColumnCards().update([a, gone, b, c, d], (x) => x.id !== 'b');
    expect(g.get('l1')).toEqual({ cards: [a, c], total: 3 });
    expect(g.get('l2')).toEqual({ cards: [d], total: 1 });
  });

  it('keeps the objects and arrays of what did not change, even when a View brings new copies', () => {
    const cols = new ColumnCards();
    const first = cols.update([a, b, d], () => true);
    const d2 = { ...d, title: 'changed' };
    const second = cols.update([copy(a), copy(b), d2], () => true);
    expect(second.get('l1')).toBe(first.get('l1'));
    expect(second.get('l2')!.cards[0]).toBe(d2);
    // A changed checklist deep inside a card is a change.
    const ticked = copy({ ...a, checklists: [{ id: 'k', title: 'T', items: [{ id: 'i', text: 'x', done: true }] }] });
    cols.update([ticked, b, d2], () => true);
    const untick = copy({ ...ticked, checklists: [{ id: 'k', title: 'T', items: [{ id: 'i', text: 'x', done: false }] }] });
    expect(cols.update([untick, b, d2], () => true).get('l1')!.cards[0]).toBe(untick);
    // A hidden card added: the shown array stays, the total moves.
    const third = cols.update([untick, b, d2, card({ id: 'e', list_id: 'l1' })], (x) => x.id !== 'e');
    expect(third.get('l1')!.total).toBe(3);
    expect(cols.update([copy(untick), b, d2], () => true).get('l1')!.cards[0]).toBe(untick);
  });
});

describe('sameValue', () => {
  it.each([
    [{ a: [1, { b: null }] }, { a: [1, { b: null }] }, true],
    [{ a: [1, 2] }, { a: [1] }, false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [[], {}, false],
    [{ a: null }, { a: {} }, false],
  ])('%j and %j: %s', (x, y, want) => {
    expect(sameValue(x, y)).toBe(want);
  });
});

describe('ByValue', () => {
  it('hands back the first object while the content is equal', () => {
    const keep = new ByValue<{ name: string }>();
    const one = keep.get('l1', { name: 'To do' });
    expect(keep.get('l1', { name: 'To do' })).toBe(one);
    const renamed = { name: 'Doing' };
    expect(keep.get('l1', renamed)).toBe(renamed);
  });
});
