// The board view against the fake desktop layer: the edits each gesture
// sends, the composers, the F2 and Delete keys, the list menu and drag and
// drop over a measured layout.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { BoardView, SETTLE_MS } from '../src/board/BoardView';
import { CardModalHost } from '../src/card/CardModalHost';
import { DEFAULT_FILTER } from '../src/filter';
import { shownTitle } from '../src/helpers';
import { Toast, type Store } from '../src/store';
import type { Action, Board, View } from '../src/types';
import { TILE_ESTIMATE } from '../src/board/tileWindow';
import { ConfirmHost } from '../src/ui';
import { board, card, deferred, fake, view } from './fakeHost';
import { StoreHarness } from './storeHarness';

let store: Store;
function Harness({ initial }: { initial: View }) {
  return (
    <StoreHarness initial={initial} onStore={(s) => { store = s; }}>
      <BoardView /><ConfirmHost /><Toast />
    </StoreHarness>
  );
}

const lists = (...specs: [string, string, Partial<Board['lists'][0]>?][]) =>
  specs.map(([id, name, over]) => ({ id, name, archived: false, color: null, sort: null, ...over }));

const TWO_LISTS = board({
  lists: lists(['l1', 'To do'], ['l2', 'Doing']),
  cards: [
    card({ id: 'a', number: 1, list_id: 'l1', title: 'Alpha' }),
    card({ id: 'b', number: 2, list_id: 'l1', title: 'Bravo' }),
    card({ id: 'c', number: 3, list_id: 'l1', title: 'Charlie' }),
    card({ id: 'd', number: 4, list_id: 'l2', title: 'Delta' }),
  ],
});

function show(b: Board = TWO_LISTS) {
  const v = view({ state: { boards: [b] } });
  fake.on('dispatch', () => v);
  render(<Harness initial={v} />);
  return v;
}

const sent = () => fake.sent('dispatch').map((c) => c.args.action as Action);
const flush = () => act(() => new Promise((r) => { setTimeout(r, 0); }));

// jsdom has no drag events: give them the mouse event's coordinates.
if (!('DragEvent' in window)) {
  Object.assign(window, { DragEvent: class DragEvent extends MouseEvent {} });
}
const tile = (id: string) => document.querySelector(`.card[data-card-id="${id}"]`) as HTMLElement;
const column = (id: string) => document.querySelector(`.list-slot[data-list-id="${id}"]`) as HTMLElement;

beforeEach(() => fake.on('tick', null));

describe('tiles', () => {
  it('show a long title cut, and are named by the cut title', () => {
    const title = `${'x'.repeat(5000)}zzend`;
    show(board({ lists: lists(['l1', 'To do']), cards: [card({ id: 'a', number: 1, list_id: 'l1', title })] }));
    expect(tile('a').querySelector('.card-title')!.textContent).toBe(shownTitle(title));
    expect(tile('a').getAttribute('aria-label')).toMatch(new RegExp(`-1 ${shownTitle(title)}$`));
    expect(tile('a').outerHTML).not.toContain('zzend');
  });
});

describe('composers', () => {
  it('adds cards in a row, empties at once, refocuses when handled, and closes on blanks', async () => {
    show();
    const answer = deferred<View>();
    fake.on('dispatch', () => answer.promise);
    fireEvent.click(within(column('l2')).getByText('Add a card'));
    const area = screen.getByPlaceholderText('What needs to be done?') as HTMLTextAreaElement;
    expect(document.activeElement).toBe(area);
    fireEvent.change(area, { target: { value: 'Line one' } });
    fireEvent.keyDown(area, { key: 'Enter', shiftKey: true });
    expect(sent()).toEqual([]);
    fireEvent.change(area, { target: { value: ' New card ' } });
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(area.value).toBe('');
    await act(async () => { answer.resolve(store.view); await answer.promise; });
    expect(sent()).toEqual([{ type: 'add_card', list_id: 'l2', title: ' New card ' }]);
    expect(document.activeElement).toBe(area);

    fireEvent.change(area, { target: { value: '   ' } });
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(screen.queryByPlaceholderText('What needs to be done?')).toBeNull();
    expect(sent()).toHaveLength(1);
  });

  it('adds a list as typed and stays open; a blank name closes the form', async () => {
    show(board({ lists: [] }));
    fireEvent.click(screen.getByText('Add your first list'));
    const field = screen.getByPlaceholderText('List name…') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Backlog ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(sent()).toEqual([{ type: 'add_list', name: 'Backlog ' }]);
    expect(field.value).toBe('');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.queryByPlaceholderText('List name…')).toBeNull();
    expect(sent()).toHaveLength(1);
  });

  it.each([
    ['card composer, Escape', 'Add a card', 'What needs to be done?', (f: HTMLElement) => fireEvent.keyDown(f, { key: 'Escape' })],
    ['card composer, Done', 'Add a card', 'What needs to be done?', () => fireEvent.click(screen.getByRole('button', { name: 'Done' }))],
    ['add-list form, Escape', 'Add another list', 'List name…', (f: HTMLElement) => fireEvent.keyDown(f, { key: 'Escape' })],
    ['add-list form, Cancel', 'Add another list', 'List name…', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
  ])('gives the focus back to the button that opened it when closed from its keys: %s', (_, opener, placeholder, closeIt) => {
    show();
    const button = () => within(column('l2') ?? document.body).queryByRole('button', { name: opener })
      ?? screen.getByRole('button', { name: opener });
    fireEvent.click(button());
    const field = screen.getByPlaceholderText(placeholder);
    expect(document.activeElement).toBe(field);
    closeIt(field);
    expect(screen.queryByPlaceholderText(placeholder)).toBeNull();
    expect(document.activeElement).toBe(button());
  });

  it('takes no focus when it closes because the focus left it', () => {
    show();
    fireEvent.click(within(column('l1')).getByText('Add a card'));
    const elsewhere = tile('d');
    act(() => elsewhere.focus());
    expect(screen.queryByPlaceholderText('What needs to be done?')).toBeNull();
    expect(document.activeElement).toBe(elsewhere);
  });
});

describe('keys over a tile', () => {
  it('F2 renames in place; the current title with blanks around sends nothing; Escape cancels', async () => {
    show();
    fireEvent.mouseEnter(tile('b'));
    fireEvent.keyDown(document.body, { key: 'F2' });
    const box = screen.getByRole('textbox', { name: 'Card title' }) as HTMLTextAreaElement;
    expect(document.activeElement).toBe(box);
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 5]);
    fireEvent.change(box, { target: { value: '  Bravo ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(sent()).toEqual([]);
    expect(screen.queryByRole('textbox', { name: 'Card title' })).toBeNull();

    fireEvent.keyDown(document.body, { key: 'F2' });
    fireEvent.change(screen.getByRole('textbox', { name: 'Card title' }), { target: { value: 'Gone' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Card title' }), { key: 'Escape' });
    expect(sent()).toEqual([]);

    fireEvent.keyDown(document.body, { key: 'F2' });
    const again = screen.getByRole('textbox', { name: 'Card title' });
    fireEvent.change(again, { target: { value: 'Bravo two' } });
    fireEvent.blur(again);
    await flush();
    expect(sent()).toEqual([{ type: 'set_title', card_id: 'b', title: 'Bravo two' }]);
  });

  it('Delete archives the hovered card with its toast, not while typing, nor with a panel open', async () => {
    show();
    const search = document.createElement('input');
    document.body.appendChild(search);
    fireEvent.mouseEnter(tile('a'));
    fireEvent.keyDown(search, { key: 'Delete' });
    act(() => store.setPanel('settings'));
    fireEvent.keyDown(document.body, { key: 'Delete' });
    fireEvent.keyDown(document.body, { key: 'F2' });
    expect(screen.queryByRole('textbox', { name: 'Card title' })).toBeNull();
    expect(sent()).toEqual([]);

    act(() => store.setPanel(null));
    fireEvent.keyDown(document.body, { key: 'Delete' });
    await flush();
    expect(sent()).toEqual([{ type: 'archive_card', card_id: 'a' }]);
    expect(screen.getByRole('status').textContent).toBe('Card archived — restore it from Settings → Archive');
    // The hovered card was forgotten: a second Delete sends nothing.
    fireEvent.keyDown(document.body, { key: 'Delete' });
    expect(sent()).toHaveLength(1);
    search.remove();
  });
});

describe('tiles from the keyboard', () => {
  const stops = () => [...document.querySelectorAll<HTMLElement>('.card[tabindex="0"]')].map((el) => el.dataset.cardId);
  const key = (k: string, over: Record<string, unknown> = {}) => fireEvent.keyDown(document.activeElement!, { key: k, ...over });

  it('gives each list one Tab stop, moves with the arrows within and across lists, and opens with Enter', () => {
    show();
    expect(stops()).toEqual(['a', 'd']);
    act(() => tile('a').focus());
    key('ArrowDown');
    expect(document.activeElement).toBe(tile('b'));
    expect(stops()).toEqual(['b', 'd']);
    key('End');
    expect(document.activeElement).toBe(tile('c'));
    key('ArrowRight');
    expect(document.activeElement).toBe(tile('d'));
    key('ArrowLeft');
    expect(document.activeElement).toBe(tile('c'));
    key('Enter');
    expect(store.openCardId).toBe('c');
  });

  it('archives the focused tile with Delete and F2 renames it, the pointer elsewhere; the focus moves to the next tile', async () => {
    show();
    fireEvent.mouseEnter(tile('d'));
    act(() => tile('a').focus());
    key('F2');
    const box = screen.getByRole('textbox', { name: 'Card title' });
    expect(box.closest('.card')).toBe(tile('a'));
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(document.activeElement).toBe(tile('a'));
    fake.on('dispatch', () => view({ state: { boards: [{ ...TWO_LISTS, cards: TWO_LISTS.cards.filter((c) => c.id !== 'a') }] } }));
    key('Delete');
    await flush();
    expect(sent()).toEqual([{ type: 'archive_card', card_id: 'a' }]);
    expect(document.activeElement).toBe(tile('b'));
  });

  it('opens the card menu with Shift+F10 and moves the card to another list from the keyboard; the focus follows the card', async () => {
    show();
    // The backend's answer: the card at the end of the list it was sent to.
    fake.on('dispatch', ({ action }: Record<string, unknown>) => {
      const a = action as Extract<Action, { type: 'move_card' }>;
      const moved = TWO_LISTS.cards.find((c) => c.id === a.card_id)!;
      return view({ state: { boards: [{ ...TWO_LISTS, cards: [...TWO_LISTS.cards.filter((c) => c !== moved), { ...moved, list_id: a.list_id }] }] } });
    });
    act(() => tile('a').focus());
    key('F10', { shiftKey: true });
    expect(document.activeElement!.textContent).toBe('Open card');
    key('End');
    expect(document.activeElement!.textContent).toBe('Delete permanently');
    const move = screen.getByText('Move to').closest('button')!;
    act(() => move.focus());
    key('ArrowRight');
    expect(document.activeElement!.textContent).toBe('Doing');
    key('ArrowLeft');
    expect(document.activeElement).toBe(move);
    key('ArrowRight');
    fireEvent.click(document.activeElement!);
    expect(document.activeElement).toBe(tile('a'));
    await flush();
    expect(sent()).toEqual([{ type: 'move_card', card_id: 'a', list_id: 'l2', before_id: null }]);
    expect(document.querySelector('.popover.ctx')).toBeNull();
    expect(column('l2').contains(document.activeElement)).toBe(true);
    expect(document.activeElement).toBe(tile('a'));
    expect(stops()).toEqual(['b', 'a']);

    // From the second list back to the first (a list drawn before it): the focus follows too.
    act(() => tile('d').focus());
    key('F10', { shiftKey: true });
    act(() => screen.getByText('Move to').closest('button')!.focus());
    key('ArrowRight');
    fireEvent.click(document.activeElement!);
    await flush();
    expect(document.activeElement).toBe(tile('d'));
    expect(column('l1').contains(tile('d'))).toBe(true);
  });

  it('leaves the inner buttons of a tile out of the Tab order and tells the tile\'s keys', () => {
    show(board({
      lists: lists(['l1', 'To do']),
      kinds: [{ id: 'k1', label: 'Bug', section: 'Bugs', color: '#ef5b5b' }],
      cards: [card({ id: 'a', list_id: 'l1', kind: 'k1', checklists: [{ id: 'x', title: 'C', items: [{ id: 'i', text: 'one', done: false }] }] })],
    }));
    const inner = [...tile('a').querySelectorAll<HTMLElement>('button')];
    expect(inner.length).toBe(5);
    expect(inner.filter((b) => b.tabIndex !== -1)).toEqual([]);
    expect(tile('a').tabIndex).toBe(0);
    expect(document.getElementById(tile('a').getAttribute('aria-describedby')!)!.textContent)
      .toMatch(/Arrow keys.*Enter.*F2.*Delete.*Shift\+F10/);
  });

  it('on a view-only board, refuses the edits of the menu and the keys with the view-only message', async () => {
    const v = view({
      state: { boards: [TWO_LISTS] },
      meta: { b1: { id: 'b1', scope: 'personal', org_id: null, org_name: null, owner_name: 'Bo', role: 'viewer',
        version: 1, updated_at: '', updated_by_name: null } },
    });
    render(<Harness initial={v} />);
    act(() => tile('a').focus());
    key('Delete');
    key('ContextMenu');
    expect((screen.getByText('Archive').closest('button') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Open card').closest('button') as HTMLButtonElement).disabled).toBe(false);
    await flush();
    expect(sent()).toEqual([]);
    expect(screen.getByRole('status').textContent).toBe('You have view-only access to this board.');
  });
});

describe('the focus after a tile goes', () => {
  // Each edit answers with the board without the card it names.
  function showWithDialog() {
    let cards = TWO_LISTS.cards;
    fake.on('dispatch', (args: Record<string, unknown>) => {
      const { card_id: id } = args.action as { card_id: string };
      cards = cards.filter((c) => c.id !== id);
      return view({ state: { boards: [{ ...TWO_LISTS, cards }] } });
    });
    render(
      <StoreHarness initial={view({ state: { boards: [TWO_LISTS] } })} onStore={(s) => { store = s; }}>
        <BoardView /><CardModalHost /><ConfirmHost />
      </StoreHarness>,
    );
  }
  const press = (k: string, over: Record<string, unknown> = {}) => fireEvent.keyDown(document.activeElement!, { key: k, ...over });
  const fromDialog = (name: string) => async () => {
    press('Enter');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name }));
  };
  const confirmDelete = async () => {
    fireEvent.click(await screen.findByRole('button', { name: 'Delete card' }));
  };

  // The card whose tile has the focus, what is done to it, and what has the focus after.
  it.each([
    ['Delete on a tile', 'b', async () => { press('Delete'); }, 'c'],
    ['Delete on the last tile of a list', 'c', async () => { press('Delete'); }, 'b'],
    ['Delete on the only tile of a list', 'd', async () => { press('Delete'); }, 'add l2'],
    ['Archive from the card menu', 'a', async () => {
      press('F10', { shiftKey: true });
      fireEvent.click(screen.getByRole('menuitem', { name: /^Archive/ }));
    }, 'b'],
    ['Delete permanently from the card menu', 'c', async () => {
      press('ContextMenu');
      fireEvent.click(screen.getByRole('menuitem', { name: 'Delete permanently' }));
      await confirmDelete();
    }, 'b'],
    ['Archive from the card dialog', 'a', fromDialog('Archive'), 'b'],
    ['Archive from the card dialog, the only tile', 'd', fromDialog('Archive'), 'add l2'],
    ['Delete from the card dialog', 'b', async () => { await fromDialog('Delete')(); await confirmDelete(); }, 'c'],
  ])('%s', async (_name, id, gesture, after) => {
    showWithDialog();
    act(() => tile(id).focus());
    await gesture();
    await flush();
    await flush();
    expect(tile(id)).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    const want = after.startsWith('add ')
      ? within(column(after.slice(4))).getByRole('button', { name: 'Add a card' })
      : tile(after);
    expect(document.activeElement).toBe(want);
  });

  it('takes no focus for a tile left for another control, through its menu, before it went', async () => {
    showWithDialog();
    const other = document.createElement('button');
    document.body.appendChild(other);
    act(() => tile('b').focus());
    press('F10', { shiftKey: true });
    fireEvent.mouseDown(other);
    act(() => other.focus());
    expect(document.querySelector('.popover.ctx')).toBeNull();
    act(() => other.blur());
    await act(() => store.act({ type: 'archive_card', card_id: 'b' }));
    expect(tile('b')).toBeNull();
    expect(document.activeElement).toBe(document.body);
    other.remove();
  });
});

describe('list column and menu', () => {
  it('counts and labels what it shows', () => {
    const b = board({
      lists: lists(['l1', 'Old']),
      cards: [1, 2, 3].map((n) => card({ id: `x${n}`, number: n, archived: true })),
    });
    show(b);
    expect(column('l1').querySelector('.count')!.textContent).toBe('0');
    expect(column('l1').querySelector('.empty')!.textContent).toBe('Drop cards here');
    expect(screen.getByText('Add another list')).toBeTruthy();
  });

  it('shows shown/total and the no-match text under a filter', () => {
    show();
    act(() => store.setFilter({ ...DEFAULT_FILTER, q: 'alpha' }));
    expect(column('l1').querySelector('.count')!.textContent).toBe('1/3');
    expect(column('l2').querySelector('.count')!.textContent).toBe('0/1');
    expect(column('l2').querySelector('.empty')!.textContent).toBe('No cards match the filter');
  });

  it('sorts with the default direction, flips the current one, and goes back to manual', async () => {
    show(board({ lists: lists(['l1', 'To do', { sort: { key: 'due', dir: 'asc' } }]) }));
    fireEvent.click(screen.getByRole('button', { name: 'List actions' }));
    const menu = within(document.querySelector('.popover') as HTMLElement);
    fireEvent.click(menu.getByText('Priority'));
    fireEvent.click(menu.getByText('Due date'));
    fireEvent.click(menu.getByText('Manual (drag order)'));
    fireEvent.click(screen.getByTitle('Sorted by Due date: Soonest first (click to flip)'));
    await flush();
    expect(sent()).toEqual([
      { type: 'set_list_sort', list_id: 'l1', sort: { key: 'priority', dir: 'desc' } },
      { type: 'set_list_sort', list_id: 'l1', sort: { key: 'due', dir: 'desc' } },
      { type: 'set_list_sort', list_id: 'l1', sort: null },
      { type: 'set_list_sort', list_id: 'l1', sort: { key: 'due', dir: 'desc' } },
    ]);
  });

  it('deletes a list only when confirmed, naming its card count', async () => {
    show(board({
      lists: lists(['l1', 'Old', { color: 'red;background:url(x)' }]),
      cards: [card({ id: 'x', archived: true }), card({ id: 'y' })],
    }));
    expect((column('l1').querySelector('section') as HTMLElement).style.getPropertyValue('--list-accent')).toBe('#8b95a7');
    for (const answer of ['Cancel', 'Delete list']) {
      fireEvent.click(screen.getByRole('button', { name: 'List actions' }));
      fireEvent.click(screen.getByText('Delete list'));
      const dialog = await screen.findByRole('alertdialog', { name: 'Delete “Old”?' });
      expect(dialog.textContent).toContain(
        'This permanently deletes the list and its 1 card(s). Archive it instead if you might need it later.');
      fireEvent.click(within(dialog).getByRole('button', { name: answer }));
      await flush();
    }
    expect(sent()).toEqual([{ type: 'delete_list', list_id: 'l1' }]);
  });
});

describe('card tile', () => {
  it('shows three avatars and +1 for four members; its buttons do not open the card', async () => {
    const members = ['Ann Lee', 'Bo Ek', 'Cy Do', 'Di Fu'].map((name, i) => ({ id: `m${i}`, name, color: '#336699' }));
    show(board({ members, cards: [card({ id: 'a', member_ids: ['m0', 'm1', 'gone', 'm2', 'm3'] })] }));
    expect([...tile('a').querySelectorAll('.avatars .avatar')].map((e) => e.textContent)).toEqual(['AL', 'BE', 'CD', '+1']);
    fireEvent.click(within(tile('a')).getByTitle('Mark complete'));
    fireEvent.click(within(tile('a')).getByText('No priority'));
    expect(store.openCardId).toBeNull();
    fireEvent.click(screen.getByText('High'));
    fireEvent.click(tile('a'));
    await flush();
    expect(store.openCardId).toBe('a');
    expect(sent()).toEqual([
      { type: 'set_complete', card_id: 'a', done: true },
      { type: 'set_priority', card_id: 'a', priority: 'high' },
    ]);
  });

  it('ticks a checklist item from the quick checklist', async () => {
    show(board({
      cards: [card({
        id: 'a',
        checklists: [{ id: 'k1', title: 'Steps', items: [{ id: 'i1', text: 'One', done: true }, { id: 'i2', text: 'Two', done: false }] }],
      })],
    }));
    fireEvent.click(screen.getByTitle('Show checklist'));
    expect(screen.getByText('BRD-1 · Checklist')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Two'));
    await flush();
    expect(sent()).toEqual([{ type: 'toggle_check_item', card_id: 'a', checklist_id: 'k1', item_id: 'i2', done: true }]);
  });

  it('context menu: tags keep it open, Move to sends the list with no position, delete asks first', async () => {
    show({ ...TWO_LISTS, tags: [{ id: 't1', name: 'Bug', color: '#ef5b5b' }] });
    fireEvent.contextMenu(tile('a'), { clientX: 50, clientY: 60 });
    // Opened with the pointer, the menu has the focus on its first entry.
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Open card' }));
    fireEvent.mouseEnter(screen.getByText('Tags'));
    expect(screen.getByRole('menuitemcheckbox', { name: 'Bug' }).getAttribute('aria-checked')).toBe('false');
    fireEvent.mouseDown(screen.getByText('Bug'));
    fireEvent.click(screen.getByText('Bug'));
    fireEvent.mouseEnter(screen.getByText('Move to'));
    expect(screen.queryByText('Bug')).toBeNull();
    fireEvent.click(within(document.querySelector('.flyout') as HTMLElement).getByText('Doing'));
    expect(document.querySelector('.popover.ctx')).toBeNull();

    fireEvent.contextMenu(tile('a'), { clientX: 50, clientY: 60 });
    fireEvent.click(screen.getByText('Delete permanently'));
    const dialog = await screen.findByRole('alertdialog', { name: 'Delete this card?' });
    expect(dialog.textContent).toContain('“Alpha” will be permanently deleted.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete card' }));
    await flush();
    expect(sent()).toEqual([
      { type: 'toggle_tag', card_id: 'a', tag_id: 't1' },
      { type: 'move_card', card_id: 'a', list_id: 'l2', before_id: null },
      { type: 'delete_card', card_id: 'a' },
    ]);
  });
});

// A layout for jsdom: every tile wrapper is 60 px high, each card area starts
// at y 100, list slots are 304 px wide side by side from x 0.
function fakeLayout() {
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('card-wrap') ? 60 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    let left = 0;
    let width = 1000;
    if (this.classList.contains('list-slot')) {
      left = [...document.querySelectorAll('.list-slot')].indexOf(this) * 304;
      width = 304;
    }
    const top = this.classList.contains('cards') ? 100 : 0;
    return { left, right: left + width, width, top, bottom: 700, height: 700 - top, x: left, y: top, toJSON() {} };
  });
}

function dataTransfer() {
  return { effectAllowed: '', dropEffect: '', setData: vi.fn(), setDragImage: vi.fn() };
}

describe('drag and drop', () => {
  beforeEach(fakeLayout);
  afterEach(() => vi.useRealTimers());

  // Tiles of l1 (A, B, C) sit at 100-160, 160-220, 220-280 on screen; the
  // top 40 pixels of a card area scroll it.
  it.each([
    ['d above the first tile of another list', 'd', 'l1', 110, 'a'],
    ['d below the last tile of another list', 'd', 'l1', 290, null],
    ['a between b and c of its own list', 'a', 'l1', 185, 'c'],
    ['a to the end of an unsorted list', 'a', 'l2', 600, null],
  ])('%s', async (_name, cardId, listId, y, before) => {
    show();
    const dt = dataTransfer();
    fireEvent.dragStart(tile(cardId), { dataTransfer: dt, clientX: 10, clientY: 10 });
    expect(dt.setData).toHaveBeenCalledWith('text/plain', cardId);
    expect(dt.effectAllowed).toBe('move');
    fireEvent.dragOver(column(listId), { dataTransfer: dt, clientY: y });
    const target = column(listId).querySelector('.list')!;
    expect(target.classList.contains('drop-target')).toBe(true);
    expect(column(listId).querySelectorAll('.drop-slot')).toHaveLength(1);
    fireEvent.drop(column(listId), { dataTransfer: dt, clientY: y });
    await flush();
    expect(sent()).toEqual([{ type: 'move_card', card_id: cardId, list_id: listId, before_id: before }]);
    expect(document.querySelector('.drop-slot, .drop-target, .dragging')).toBeNull();
  });

  it('drops into a sorted list at the end, drawing no slot, and marks the card settled for a while', async () => {
    const sorted = { ...TWO_LISTS, lists: lists(['l1', 'To do', { sort: { key: 'title', dir: 'asc' } }], ['l2', 'Doing']) };
    show(sorted);
    const moved = view({ state: { boards: [{ ...sorted, cards: sorted.cards.map((c) => ({ ...c, list_id: 'l1' })) }] } });
    fake.on('dispatch', () => moved);
    vi.useFakeTimers();
    const dt = dataTransfer();
    fireEvent.dragStart(tile('d'), { dataTransfer: dt });
    fireEvent.dragOver(column('l1'), { dataTransfer: dt, clientY: 110 });
    expect(column('l1').querySelector('.drop-slot')).toBeNull();
    fireEvent.drop(column('l1'), { dataTransfer: dt, clientY: 110 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(sent()).toEqual([{ type: 'move_card', card_id: 'd', list_id: 'l1', before_id: null }]);
    expect(tile('d').classList.contains('just-dropped')).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS));
    expect(tile('d').classList.contains('just-dropped')).toBe(false);
  });

  it('under a filter showing A and C, a drop between them lands before C', async () => {
    show();
    act(() => store.setFilter({ ...DEFAULT_FILTER, q: 'l' }));  // Alpha, Charlie, Delta
    const dt = dataTransfer();
    fireEvent.dragStart(tile('d'), { dataTransfer: dt });
    fireEvent.dragOver(column('l1'), { dataTransfer: dt, clientY: 150 });
    fireEvent.drop(column('l1'), { dataTransfer: dt });
    await flush();
    expect(sent()).toEqual([{ type: 'move_card', card_id: 'd', list_id: 'l1', before_id: 'c' }]);
  });

  it('lifts the dragged tile on the next turn and clears everything when the drag ends outside', async () => {
    show();
    vi.useFakeTimers();
    const dt = dataTransfer();
    fireEvent.dragStart(tile('a'), { dataTransfer: dt, clientX: 30, clientY: 20 });
    expect(dt.setDragImage).toHaveBeenCalledWith(document.querySelector('.drag-ghost-wrap'), 46, 36);
    expect(tile('a').classList.contains('dragging')).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(document.querySelector('.drag-ghost-wrap')).toBeNull();
    expect(tile('a').parentElement!.classList.contains('lifted')).toBe(true);
    fireEvent.dragOver(column('l2'), { dataTransfer: dt, clientY: 110 });
    expect(document.querySelector('.drop-slot')).not.toBeNull();
    fireEvent.dragEnd(document);
    expect(document.querySelector('.drop-slot, .drop-target, .dragging, .lifted')).toBeNull();
    expect(sent()).toEqual([]);
  });

  describe('a long list, drawn in part', () => {
    const LONG = board({
      lists: lists(['l1', 'To do'], ['l2', 'Doing']),
      cards: [
        ...Array.from({ length: 150 }, (_, i) => card({ id: `x${i}`, number: i + 1, list_id: 'l1', title: `Card ${i}` })),
        card({ id: 'd', number: 151, list_id: 'l2', title: 'Delta' }),
      ],
    });
    const drawnIds = () => [...column('l1').querySelectorAll<HTMLElement>('.card-wrap')].map((el) => el.dataset.wrapId);
    const scrollTo = (top: number) => {
      const area = column('l1').querySelector('.cards')!;
      Object.defineProperty(area, 'scrollTop', { value: top, configurable: true, writable: true });
      fireEvent.scroll(area);
    };

    // The first frame draws the tiles in sight only, the rest of what a list
    // draws comes once that frame is drawn.
    const frameDrawn = () => act(() => new Promise<void>((r) => { requestAnimationFrame(() => { setTimeout(r, 0); }); }));
    const showLong = async () => {
      show(LONG);
      await frameDrawn();
    };

    // Tiles are as high as the list assumes before drawing them (104 pixels,
    // tile i at 104 i in the card area), and the visible part has no height
    // in jsdom: what is drawn is the 500 pixels around the scroll position.
    beforeEach(() => {
      vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
        return this.classList.contains('card-wrap') ? TILE_ESTIMATE : 0;
      });
    });

    it('draws the tiles in sight first, then those around them, and follows the scrolling', async () => {
      show(LONG);
      expect(drawnIds()).toEqual(['x0']);
      await frameDrawn();
      expect(drawnIds()).toEqual(Array.from({ length: 5 }, (_, i) => `x${i}`));
      scrollTo(3000);
      expect(drawnIds()).toEqual(Array.from({ length: 10 }, (_, i) => `x${24 + i}`));
      expect((column('l1').querySelector('.tile-gap') as HTMLElement).style.height).toBe(`${24 * TILE_ESTIMATE}px`);
      expect(column('l1').querySelector('.count')!.textContent).toBe('150');
    });

    it('aims a drop by the positions of the whole list, the part not drawn included', async () => {
      await showLong();
      scrollTo(3000);
      const dt = dataTransfer();
      fireEvent.dragStart(tile('d'), { dataTransfer: dt });
      fireEvent.dragOver(column('l1'), { dataTransfer: dt, clientY: 300 });  // 3200 pixels into the list
      expect(column('l1').querySelector('.drop-slot')!.nextElementSibling!.getAttribute('data-wrap-id')).toBe('x31');
      fireEvent.drop(column('l1'), { dataTransfer: dt });
      await flush();
      expect(sent()).toEqual([{ type: 'move_card', card_id: 'd', list_id: 'l1', before_id: 'x31' }]);
    });

    it('keeps the dragged tile in the document when it scrolls out of sight, so the drag can end', async () => {
      await showLong();
      vi.useFakeTimers();
      const dt = dataTransfer();
      fireEvent.dragStart(tile('x2'), { dataTransfer: dt });
      await act(() => vi.advanceTimersByTimeAsync(0));
      scrollTo(3000);
      expect(tile('x2').parentElement!.classList.contains('lifted')).toBe(true);
      fireEvent.dragEnd(tile('x2'));
      expect(document.querySelector('.drop-slot, .drop-target, .dragging, .lifted')).toBeNull();
      expect(drawnIds()).not.toContain('x2');
    });

    it('brings the tile the keys move to into sight, drawing only the tiles around it', async () => {
      await showLong();
      const area = column('l1').querySelector('.cards') as HTMLElement;
      Object.defineProperty(area, 'clientHeight', { value: 500, configurable: true });
      act(() => tile('x0').focus());
      fireEvent.keyDown(tile('x0'), { key: 'End' });
      expect(document.activeElement).toBe(tile('x149'));
      expect(area.scrollTop).toBe(150 * TILE_ESTIMATE - 500);
      expect(drawnIds().length).toBeLessThan(20);
      fireEvent.keyDown(tile('x149'), { key: 'ArrowUp' });
      expect(document.activeElement).toBe(tile('x148'));
    });

    it('keeps a tile being renamed in place when the list scrolls far from it, with what was typed', async () => {
      await showLong();
      fireEvent.mouseEnter(tile('x1'));
      fireEvent.keyDown(document.body, { key: 'F2' });
      const box = screen.getByRole('textbox', { name: 'Card title' });
      fireEvent.change(box, { target: { value: 'Half typed' } });
      scrollTo(3000);
      expect(drawnIds()).toEqual(Array.from({ length: 33 }, (_, i) => `x${1 + i}`));
      expect(screen.getByRole('textbox', { name: 'Card title' })).toBe(box);
      fireEvent.blur(box);
      await flush();
      expect(sent()).toEqual([{ type: 'set_title', card_id: 'x1', title: 'Half typed' }]);
    });
  });

  it.each([
    ['to the right of the last list: the end', 'l1', 800, null],
    ['back where it was', 'l2', 400, null],
    ['before the first list', 'l2', 100, 'l1'],
  ])('drops a list %s', async (_name, listId, x, before) => {
    show();
    const dt = dataTransfer();
    fireEvent.dragStart(column(listId).querySelector('.list-head')!, { dataTransfer: dt });
    expect(column(listId).querySelector('.list')!.classList.contains('dragging')).toBe(true);
    const strip = document.querySelector('.board-scroll')!;
    fireEvent.dragOver(strip, { dataTransfer: dt, clientX: x });
    const marked = document.querySelector('.list-slot.drop-before') as HTMLElement;
    expect(marked.dataset.listId ?? null).toBe(before);
    fireEvent.drop(strip, { dataTransfer: dt, clientX: x });
    await flush();
    expect(sent()).toEqual([{ type: 'move_list', list_id: listId, before_id: before }]);
  });
});
