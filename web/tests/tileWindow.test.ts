// The layout model of a long list: which tiles it draws for a visible part,
// and the tile positions a drag reads from it.
import { describe, expect, it } from 'vitest';
import { TILE_ESTIMATE, layoutTiles, modelTiles, tileRange } from '../src/board/tileWindow';

const ids = (n: number) => Array.from({ length: n }, (_, i) => `c${i}`);

describe('tile window', () => {
  // 100 tiles of 50 pixels: tile i spans [50 i, 50 i + 50).
  const fifty = layoutTiles(ids(100), new Map(ids(100).map((id) => [id, 50])), null);

  it.each([
    ['the top', 0, 200, 0, { first: 0, end: 4 }],
    ['a part starting inside a tile', 125, 100, 0, { first: 2, end: 5 }],
    ['with 100 pixels more on each side', 1000, 200, 100, { first: 18, end: 26 }],
    ['the end', 4900, 400, 0, { first: 98, end: 100 }],
    ['past the end (a list that just shrank): still its last tile', 9000, 400, 0, { first: 99, end: 100 }],
  ])('draws %s', (_name, top, height, overscan, range) => {
    expect(tileRange(fifty, top, height, overscan)).toEqual(range);
  });

  it('draws nothing for no cards', () => {
    expect(tileRange(layoutTiles([], new Map(), null), 0, 500, 100)).toEqual({ first: 0, end: 0 });
  });

  it('takes measured heights, a typical one for tiles not drawn yet, and none for the lifted tile', () => {
    const layout = layoutTiles(['a', 'b', 'c', 'd'], new Map([['a', 80], ['c', 30]]), 'b');
    expect(layout.offsets).toEqual([0, 80, 80, 110, 110 + TILE_ESTIMATE]);
    // Once the list has drawn tiles, their mean height stands in for the others.
    expect(layoutTiles(['a', 'b'], new Map([['a', 80]]), null, 90).offsets).toEqual([0, 80, 170]);
  });

  it('gives a drag the tiles as a fully drawn list would measure them, the dragged one left out', () => {
    const list = ['a', 'b', 'c'];
    const heights = new Map([['a', 60], ['b', 40], ['c', 60]]);
    const expected = [{ id: 'a', top: 4, height: 60 }, { id: 'c', top: 64, height: 60 }];
    // Before the tile is lifted it still has its height; lifted, none: the drag sees the same.
    expect(modelTiles(list, layoutTiles(list, heights, null), 4, 'b')).toEqual(expected);
    expect(modelTiles(list, layoutTiles(list, heights, 'b'), 4, 'b')).toEqual(expected);
  });
});
