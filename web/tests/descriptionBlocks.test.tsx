// A long description edited as blocks: the blocks give back the text exactly,
// and in the card dialog (against the fake desktop layer) they act as one
// field: keys across a block's edge, a long paste, a window of blocks drawn
// with the focused one kept, saving and cancelling.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useEffect } from 'react';
import { CardModalHost } from '../src/card/CardModalHost';
import {
  BLOCKED_FROM, BLOCK_MAX, BLOCK_SPLIT, edited, joinBlocks, replaceBlocks, shown, splitBlocks,
} from '../src/card/descriptionBlocks';
import { useStore } from '../src/store';
import type { Action, Card } from '../src/types';
import { board, card, deferred, fake, view } from './fakeHost';
import { StoreHarness } from './storeHarness';

const ids = () => { let n = 0; return () => `t${n++}`; };
const lines = (n: number, eol: string, final: boolean) =>
  Array.from({ length: n }, (_, i) => `line ${i} of the steps to reproduce`).join(eol) + (final ? eol : '');

describe('a description cut into blocks', () => {
  const emoji = '\u{1F600}';
  it.each([
    ['lines with a final line end', lines(20, '\n', true)],
    ['lines without one', lines(20, '\n', false)],
    ['CRLF lines', lines(20, '\r\n', true)],
    ['a CRLF falling on the edge of a block', `${'a'.repeat(15)}\r\n${'b'.repeat(20)}`],
    ['a CRLF just out of reach of a block', `${'a'.repeat(16)}\r\n${'b'.repeat(20)}\r\n`],
    ['a line longer than a block', `short\n${'x'.repeat(70)}\nend`],
    ['a surrogate pair on a cut', `${'y'.repeat(15)}${emoji}${'z'.repeat(30)}`],
    ['blank lines', '\n\n\nafter\n\n\n'],
    ['nothing', ''],
  ])('%s joins back exactly, in blocks of whole lines where a line end is in reach', (_name, text) => {
    const max = 16;
    const blocks = splitBlocks(text, ids(), max);
    expect(joinBlocks(blocks, (b) => b.text)).toBe(text);
    let start = 0;
    for (const [i, b] of blocks.entries()) {
      expect(b.text.length).toBeLessThanOrEqual(max);
      // A line is cut only where no line end was in reach, and never inside a pair or a CRLF.
      if (b.sep === '' && i < blocks.length - 1) {
        expect(text.slice(start, start + max + 1)).not.toContain('\n');
        expect(text[start + b.text.length]).not.toMatch(/[\r\n]/);
      } else expect(['\n', '\r\n', ...(i === blocks.length - 1 ? [''] : [])]).toContain(b.sep);
      expect(b.text).not.toMatch(/[\ud800-\udbff]$|^[\udc00-\udfff]|\r$/);
      start += b.text.length + b.sep.length;
    }
  });

  it('holds four mebibytes in blocks of at most BLOCK_MAX characters, cut only at line ends', () => {
    const text = lines(120_000, '\n', true).slice(0, 4 << 20);
    const blocks = splitBlocks(text, ids());
    expect(joinBlocks(blocks, (b) => b.text)).toBe(text);
    expect(Math.max(...blocks.map((b) => b.text.length))).toBeLessThanOrEqual(BLOCK_MAX);
    expect(blocks.slice(0, -1).every((b) => b.sep === '\n')).toBe(true);
  });

  it.each([
    ['nothing typed keeps CRLF', 'a\r\nb\r\nc', 'a\nb\nc', '\r\n', 'a\r\nb\r\nc'],
    ['a letter typed keeps the line ends around it', 'a\r\nb\r\nc', 'a\nbX\nc', '\r\n', 'a\r\nbX\r\nc'],
    ['a new line takes the text\'s line end', 'a\r\nb', 'a\n\nb', '\r\n', 'a\r\n\r\nb'],
    ['a line end taken away', 'a\r\nb\r\nc', 'ab\nc', '\r\n', 'ab\r\nc'],
    ['a lone CR untouched stays', 'a\rb\nc', 'a\nb\nc!', '\n', 'a\rb\nc!'],
    ['a text of LF lines is the value', 'a\nb', 'a\nxb', '\n', 'a\nxb'],
  ])('edited: %s', (_name, text, value, eol, exact) => {
    expect(shown(text)).toBe(text.replace(/\r\n?/g, '\n'));
    expect(edited(text, value, eol)).toBe(exact);
  });

  it('splits a block grown too long again, the caret kept in the block of the kept id', () => {
    const grown = lines(400, '\n', false);
    expect(grown.length).toBeGreaterThan(BLOCK_SPLIT);
    const before = [{ id: 'p', text: 'before', sep: '\n' }, { id: 'g', text: 'old', sep: '\n' }, { id: 'n', text: 'after', sep: '' }];
    const caret = grown.indexOf('line 300 ');
    const out = replaceBlocks(before, 1, 2, grown, '\n', caret, 'g', ids());
    expect(joinBlocks(out.blocks, (b) => b.text)).toBe(`before\n${grown}\nafter`);
    const holder = out.blocks.find((b) => b.id === 'g')!;
    expect(holder.text.slice(out.caret.at)).toMatch(/^line 300 /);
    expect(out.blocks.every((b) => b.text.length <= BLOCK_MAX)).toBe(true);
  });
});

// ---- In the card dialog -------------------------------------------------

function Open() {
  const { openCard } = useStore();
  useEffect(() => { openCard('c1'); }, [openCard]);
  return null;
}

let answer: ((description: string) => Promise<void>) | null;
function open(over: Partial<Card>) {
  let current = view({ state: { boards: [board({ cards: [card({ id: 'c1', ...over })] })] } });
  fake.on('tick', null);
  fake.on('dispatch', async ({ action }: Record<string, unknown>) => {
    const a = action as Action;
    if (a.type !== 'set_description') return current;
    if (answer) await answer(a.description);
    const b = current.state.boards[0];
    current = { ...current, state: { boards: [{ ...b, cards: b.cards.map((c) => ({ ...c, description: a.description })) }] } };
    return current;
  });
  render(<StoreHarness initial={current} onStore={() => {}}><Open /><CardModalHost /></StoreHarness>);
  const dialog = screen.getByRole('dialog');
  fireEvent.click(within(dialog).getByRole('button', { name: 'Edit' }));
  return dialog;
}

const saved = () => fake.sent('dispatch').map((c) => (c.args.action as { description: string }).description);
const settle = () => act(() => new Promise<void>((resolve) => { setTimeout(resolve, 0); }));
const group = () => screen.getByRole('group', { name: 'Description' });
const areas = () => within(group()).getAllByRole('textbox') as HTMLTextAreaElement[];
const focused = () => document.activeElement as HTMLTextAreaElement;
const caretAt = (el: HTMLTextAreaElement, at: number) => { el.setSelectionRange(at, at); };
/** What a person types or pastes: the text area's value, the caret where it ended, then the "input" event. */
const type = (el: HTMLTextAreaElement, value: string, caret = value.length) => {
  el.value = value;
  caretAt(el, caret);
  fireEvent.input(el);
};
const save = async () => {
  fireEvent.keyDown(focused(), { key: 'Enter', ctrlKey: true });
  await settle();
};

// jsdom lays nothing out: each block is ROW pixels high, the box shows 400
// pixels, and its scrolling moves the blocks up by `scrolled`.
const ROW = 400;
let scrolled = 0;
beforeEach(() => {
  scrolled = 0;
  answer = null;
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('row-wrap') ? ROW : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('desc-blocks') ? 400 : 0;
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = this.matches('.desc-block-rows') ? -scrolled : 0;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => vi.restoreAllMocks());

// 80 KiB: 20-odd blocks, all drawn.
const LONG = lines(2200, '\r\n', true);

describe('the editor of a long description', () => {
  it('is one labelled group of blocks; saving unchanged sends nothing, Escape leaves it', async () => {
    expect(LONG.length).toBeGreaterThan(BLOCKED_FROM);
    const dialog = open({ description: LONG });
    expect(areas().length).toBeGreaterThan(15);
    expect(areas().every((a) => a.getAttribute('aria-label') === 'Description')).toBe(true);
    // The first block has the focus, the caret at its start; Tab stops at the focused block alone.
    const tabStops = () => areas().filter((a) => a.tabIndex === 0);
    expect(focused()).toBe(areas()[0]);
    expect(focused().selectionStart).toBe(0);
    expect(tabStops()).toEqual([areas()[0]]);
    act(() => areas()[5].focus());
    expect(tabStops()).toEqual([areas()[5]]);
    await save();
    expect(saved()).toEqual([]);
    expect(screen.queryByRole('group', { name: 'Description' })).toBeNull();

    fireEvent.click(within(dialog).getByRole('button', { name: 'Edit' }));
    type(areas()[3], `${areas()[3].value}typed`);
    fireEvent.keyDown(focused(), { key: 'Escape' });
    await settle();
    expect(saved()).toEqual([]);
    expect(screen.getByRole('dialog')).toBe(dialog);
  });

  it.each([
    ['CRLF lines with a final line end', LONG],
    ['LF lines without one', lines(2200, '\n', false)],
    ['one line longer than many blocks', `${'word '.repeat(16_000)}\u{1F600}${'tail '.repeat(100)}`],
  ])('saves %s with a key typed in a block and every other character as it was', async (_name, text) => {
    open({ description: text });
    const second = areas()[1];
    second.focus();
    type(second, `!${second.value}`, 1);
    await save();
    const [first] = splitBlocks(text, ids());
    expect(saved()).toEqual([`${first.text}${first.sep}!${text.slice(first.text.length + first.sep.length)}`]);
  });

  it('writes a typed line end as the text has them', async () => {
    open({ description: LONG });
    const el = areas()[0];
    type(el, `new\n${el.value}`, 4);
    await save();
    expect(saved()).toEqual([`new\r\n${LONG}`]);
  });

  it('goes on across a block\'s edge with the arrow keys', async () => {
    open({ description: LONG });
    const [a, b] = areas();
    // Right at a block's end: the next block's start.
    a.focus();
    caretAt(a, a.value.length);
    fireEvent.keyDown(a, { key: 'ArrowRight' });
    expect(focused()).toBe(b);
    expect(b.selectionStart).toBe(0);
    // Left at its start: back to the end of the one before.
    fireEvent.keyDown(b, { key: 'ArrowLeft' });
    expect(focused()).toBe(a);
    expect(a.selectionStart).toBe(a.value.length);
    // Down in the last line goes on once the web view could not move the caret.
    caretAt(a, a.value.length - 3);
    fireEvent.keyDown(a, { key: 'ArrowDown' });
    await settle();
    expect(focused()).toBe(b);
    expect(b.selectionStart).toBe(0);
    // Up in the first line likewise; an Up the web view carried out stays where it put the caret.
    caretAt(b, 5);
    fireEvent.keyDown(b, { key: 'ArrowUp' });
    caretAt(b, 2);
    await settle();
    expect(focused()).toBe(b);
    fireEvent.keyDown(b, { key: 'ArrowUp' });
    await settle();
    expect(focused()).toBe(a);
    expect(a.selectionStart).toBe(a.value.length);
    // Up below the first line is the web view's alone.
    b.focus();
    caretAt(b, b.value.indexOf('\n') + 2);
    fireEvent.keyDown(b, { key: 'ArrowUp' });
    await settle();
    expect(focused()).toBe(b);
    // With Shift (a selection) nothing goes across.
    caretAt(b, 0);
    fireEvent.keyDown(b, { key: 'ArrowLeft', shiftKey: true });
    expect(focused()).toBe(b);
  });

  it('joins two blocks with Backspace at a block\'s start or Delete at its end, taking the line end between them away', async () => {
    open({ description: LONG });
    const count = areas().length;
    const [a, b, c, d] = areas();
    const [aText, bText, cText, dText] = [a.value, b.value, c.value, d.value];
    b.focus();
    fireEvent.keyDown(b, { key: 'Backspace' });
    expect(areas().length).toBe(count - 1);
    expect(focused()).toBe(b);
    expect(b.value).toBe(aText + bText);
    expect(b.selectionStart).toBe(aText.length);
    c.focus();
    caretAt(c, cText.length);
    fireEvent.keyDown(c, { key: 'Delete' });
    expect(areas().length).toBe(count - 2);
    expect(focused()).toBe(c);
    expect(c.value).toBe(cText + dText);
    expect(c.selectionStart).toBe(cText.length);
    await save();
    // Those two CRLFs gone, every other character as it was.
    const [w, x, y] = splitBlocks(LONG, ids());
    const first = w.text.length;
    const second = first + 2 + x.text.length + 2 + y.text.length;
    expect(saved()).toEqual([LONG.slice(0, first) + LONG.slice(first + 2, second) + LONG.slice(second + 2)]);
  });

  it('splits a block grown long by a paste again, the focus and the caret staying where the paste ended', async () => {
    open({ description: LONG });
    const count = areas().length;
    const el = areas()[2];
    el.focus();
    const paste = `${lines(600, '\n', true)}pasted`;
    type(el, paste + el.value, paste.length);
    expect(areas().length).toBeGreaterThan(count + 2);
    expect(focused()).toBe(el);
    expect(el.value.length).toBeLessThanOrEqual(BLOCK_MAX);
    expect(el.value.slice(0, el.selectionStart).endsWith('pasted')).toBe(true);
    await save();
    const [x, y] = splitBlocks(LONG, ids());
    const at = x.text.length + x.sep.length + y.text.length + y.sep.length;
    expect(saved()).toEqual([LONG.slice(0, at) + paste.replace(/\n/g, '\r\n') + LONG.slice(at)]);
  });

  it('draws a window of the blocks of four mebibytes, and keeps the focused block and its neighbours drawn while the box scrolls', async () => {
    const text = lines(120_000, '\n', true).slice(0, 4 << 20);
    open({ description: text });
    const drawn = () => [...group().querySelectorAll<HTMLElement>('.row-wrap')].map((r) => r.dataset.rowId);
    // 400 pixels in sight and 500 on each side: 3 blocks of 400.
    expect(drawn()).toEqual(['b0', 'b1', 'b2']);
    const first = focused();
    scrolled = 200_000;
    fireEvent.scroll(group());
    expect(drawn()).toEqual(['b0', 'b1', 'b498', 'b499', 'b500', 'b501', 'b502']);
    expect(focused()).toBe(first);
    type(first, `x${first.value}`, 1);
    await save();
    expect(saved()).toEqual([`x${text}`]);
  });
});

describe('saving a description', () => {
  it('shows the text saved at once, and the stored one back when the backend refuses it', async () => {
    const dialog = open({ description: 'Old text' });
    const wait = deferred<void>();
    answer = () => wait.promise;
    const area = screen.getByRole('textbox', { name: 'Description' }) as HTMLTextAreaElement;
    type(area, 'New text');
    await save();
    expect(within(dialog).getByText('New text')).toBeTruthy();
    await act(async () => { wait.resolve(); await wait.promise; });
    await settle();
    expect(within(dialog).getByText('New text')).toBeTruthy();

    fireEvent.click(within(dialog).getByRole('button', { name: 'Edit' }));
    answer = () => Promise.reject(new Error('Refused'));
    type(screen.getByRole('textbox', { name: 'Description' }) as HTMLTextAreaElement, 'Refused text');
    await save();
    await settle();
    expect(within(dialog).queryByText('Refused text')).toBeNull();
    expect(within(dialog).getByText('New text')).toBeTruthy();
  });
});
