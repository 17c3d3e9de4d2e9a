// The long lists of the card dialog (checklist items, comments, activity) and
// of a tile's quick checklist drawn a window at a time against the fake
// desktop layer: what is drawn for the dialog's or popover's visible part,
// and the focused row kept with its neighbours wherever it scrolls.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { BoardView } from '../src/board/BoardView';
import { CardModalHost } from '../src/card/CardModalHost';
import { drawnParts } from '../src/card/WindowedRows';
import { shownTitle } from '../src/helpers';
import type { Action, Card } from '../src/types';
import { board, card, fake, view } from './fakeHost';
import { StoreHarness } from './storeHarness';
import { useStore } from '../src/store';

const ROW = 40;
const many = <T,>(n: number, make: (i: number) => T) => Array.from({ length: n }, (_, i) => make(i));

function Open() {
  const { openCard } = useStore();
  useEffect(() => { openCard('c1'); }, [openCard]);
  return null;
}

function open(over: Partial<Card>) {
  const v = view({ state: { boards: [board({ cards: [card({ id: 'c1', ...over })] })] } });
  fake.on('tick', null);
  fake.on('dispatch', () => v);
  render(<StoreHarness initial={v} onStore={() => {}}><Open /><CardModalHost /></StoreHarness>);
  return screen.getByRole('dialog');
}

// jsdom lays nothing out: rows are ROW pixels high, the dialog and popovers
// show 400 pixels, and their scrolling moves the lists up by `scrolled`.
let scrolled = 0;
beforeEach(() => {
  scrolled = 0;
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('row-wrap') ? ROW : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('modal') || this.classList.contains('popover') ? 400 : 0;
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = this.matches('.check-items, .comments, .activity-log, .qc-items') ? -scrolled : 0;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => vi.restoreAllMocks());

const scrollTo = (dialog: HTMLElement, top: number) => {
  scrolled = top;
  fireEvent.scroll(dialog);
};
const drawn = (dialog: HTMLElement, selector: string) =>
  [...dialog.querySelectorAll<HTMLElement>(`${selector} > .row-wrap`)].map((r) => r.dataset.rowId);
const gaps = (dialog: HTMLElement, selector: string) =>
  [...dialog.querySelectorAll<HTMLElement>(`${selector} > .row-gap`)].map((g) => g.style.height);
const range = (from: number, to: number, prefix: string) => many(to - from, (i) => `${prefix}${from + i}`);

const ITEMS = many(20_000, (i) => ({ id: `i${i}`, text: `Step ${i}`, done: false }));

describe('the card dialog\'s long lists', () => {
  it('draw the checklist items in and near the visible part, with the rest as spacers', () => {
    const dialog = open({ checklists: [{ id: 'cl1', title: 'Steps', items: ITEMS }] });
    // 400 pixels in sight and 500 on each side: 23 rows of 40 from the top.
    expect(drawn(dialog, '.check-items')).toEqual(range(0, 23, 'i'));
    expect(gaps(dialog, '.check-items')).toEqual([`${(20_000 - 23) * ROW}px`]);
    scrollTo(dialog, 400_000);
    expect(drawn(dialog, '.check-items')).toEqual(range(9987, 10_023, 'i'));
    expect(gaps(dialog, '.check-items')).toEqual([`${9987 * ROW}px`, `${(20_000 - 10_023) * ROW}px`]);
  });

  it('keep the focused item and its neighbours drawn when the dialog scrolls away, so Tab goes on from it', () => {
    const dialog = open({ checklists: [{ id: 'cl1', title: 'Steps', items: ITEMS }] });
    const box = screen.getByRole('checkbox', { name: 'Step 5' });
    act(() => box.focus());
    scrollTo(dialog, 400_000);
    expect(document.activeElement).toBe(box);
    expect(drawn(dialog, '.check-items')).toEqual([...range(4, 7, 'i'), ...range(9987, 10_023, 'i')]);
    expect(gaps(dialog, '.check-items')).toEqual([`${4 * ROW}px`, `${9980 * ROW}px`, `${(20_000 - 10_023) * ROW}px`]);
    // An item edited keeps what was typed however far the dialog scrolls.
    fireEvent.click(dialog.querySelector('[data-row-id="i6"] .item-text')!);
    const field = screen.getByRole('textbox', { name: 'Item text' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Half typed' } });
    scrollTo(dialog, 0);
    expect(screen.getByRole('textbox', { name: 'Item text' })).toBe(field);
    expect(field.value).toBe('Half typed');
    // Once the focus leaves the list, only the window is drawn.
    act(() => field.blur());
    scrollTo(dialog, 400_000);
    expect(drawn(dialog, '.check-items')).toEqual(range(9987, 10_023, 'i'));
  });

  it('draw comments and activity, newest first, a window at a time', () => {
    const dialog = open({
      comments: many(5000, (i) => ({ id: `k${i}`, author_id: null, text: `Note ${i}`, created_at: '2026-01-01T00:00:00Z' })),
      activity: many(5000, (i) => ({ id: `a${i}`, text: `Did ${i}`, at: '2026-01-01T00:00:00Z', automated: false })),
    });
    expect(drawn(dialog, '.comments')).toEqual(range(0, 23, 'k').map((_, i) => `k${4999 - i}`));
    scrollTo(dialog, 4000);
    expect(drawn(dialog, '.comments')[0]).toBe(`k${4999 - 87}`);
    fireEvent.click(screen.getByRole('button', { name: 'Activity' }));
    expect(drawn(dialog, '.activity-log')).toHaveLength(36);
    expect(dialog.querySelectorAll('.activity').length).toBe(36);
  });

  it.each([
    ['only the window', { first: 10, end: 20 }, -1, [{ first: 10, end: 20 }]],
    ['a focused row far above it, with its neighbours', { first: 10, end: 20 }, 3, [{ first: 2, end: 5 }, { first: 10, end: 20 }]],
    ['a focused row next to it, merged', { first: 10, end: 20 }, 20, [{ first: 10, end: 22 }]],
    ['the first and last rows, without rows outside the list', { first: 5, end: 8 }, 0, [{ first: 0, end: 2 }, { first: 5, end: 8 }]],
  ])('draw %s', (_name, window, focused, parts) => {
    expect(drawnParts(window, focused, 30)).toEqual(parts);
  });
});

describe('the tile\'s quick checklist', () => {
  const LONG = 'x'.repeat(5000);
  const steps = many(20_000, (i) => ({ id: `i${i}`, text: i === 1 ? LONG : `Step ${i}`, done: false }));

  function openQuick() {
    const v = view({
      state: { boards: [board({ cards: [card({ id: 'c1', checklists: [{ id: 'cl1', title: 'Steps', items: steps }] })] })] },
    });
    fake.on('tick', null);
    fake.on('dispatch', () => v);
    render(<StoreHarness initial={v} onStore={() => {}}><BoardView /></StoreHarness>);
    fireEvent.click(screen.getByTitle('Show checklist'));
    return screen.getByRole('dialog', { name: 'BRD-1 · Checklist' });
  }

  it('draws 20,000 items a window at a time, names cut, and ticks the item drawn', async () => {
    const popover = openQuick();
    expect(drawn(popover, '.qc-items')).toEqual(range(0, 23, 'i'));
    expect(gaps(popover, '.qc-items')).toEqual([`${(20_000 - 23) * ROW}px`]);
    expect(popover.querySelector('[data-row-id="i1"]')!.textContent).toBe(shownTitle(LONG));
    expect(popover.innerHTML).not.toContain('x'.repeat(301));
    scrollTo(popover, 400_000);
    // The first item has the focus the popover gave it: it stays drawn with the next one.
    expect(drawn(popover, '.qc-items')).toEqual([...range(0, 2, 'i'), ...range(9987, 10_023, 'i')]);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Step 10000' }));
    await act(() => new Promise((r) => { setTimeout(r, 0); }));
    expect(fake.sent('dispatch').map((c) => c.args.action as Action)).toEqual([
      { type: 'toggle_check_item', card_id: 'c1', checklist_id: 'cl1', item_id: 'i10000', done: true },
    ]);
  });

  it('opens with the focus on the first item and keeps the focused item drawn wherever it scrolls', () => {
    const popover = openQuick();
    expect(document.activeElement).toBe(screen.getByRole('checkbox', { name: 'Step 0' }));
    const box = screen.getByRole('checkbox', { name: 'Step 5' });
    act(() => box.focus());
    scrollTo(popover, 400_000);
    expect(document.activeElement).toBe(box);
    expect(drawn(popover, '.qc-items')).toEqual([...range(4, 7, 'i'), ...range(9987, 10_023, 'i')]);
    // The next item stays drawn, so Tab goes on from the focused one.
    act(() => screen.getByRole('checkbox', { name: 'Step 6' }).focus());
    expect(drawn(popover, '.qc-items').slice(0, 3)).toEqual(range(5, 8, 'i'));
  });
});
