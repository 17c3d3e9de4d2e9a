// The card dialog and its discussion against the fake desktop layer: what each
// control sends, what it leaves alone, and the order in which Escape closes things.
import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { CardModalHost } from '../src/card/CardModalHost';
import { localDay } from '../src/card/pickers';
import { TITLE_SHOWN, fromDateTimeInputs } from '../src/helpers';
import { MARKDOWN_SHOWN, WHOLE_CHUNK } from '../src/markdown';
import { StoreProvider, Toast, useStore, type Store } from '../src/store';
import type { Action, Board, Card, View } from '../src/types';
import { ConfirmHost } from '../src/ui';
import { board as makeBoard, card as makeCard, fake, view as makeView } from './fakeHost';

let store: Store;
function Probe({ open }: { open: string }) {
  store = useStore();
  const { openCard } = store;
  useEffect(() => { openCard(open); }, [openCard, open]);
  return null;
}
function Harness({ initial, open }: { initial: View; open: string }) {
  const [v, setV] = useState(initial);
  return (
    <StoreProvider view={v} setView={setV}>
      <Probe open={open} />
      <CardModalHost />
      <ConfirmHost />
      <Toast />
    </StoreProvider>
  );
}

const HOUR = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();

function fixture(over: Partial<Card> = {}, boardOver: Partial<Board> = {}): Board {
  return makeBoard({
    key: 'TV',
    lists: [
      { id: 'l1', name: 'To do', archived: false, color: null, sort: null },
      { id: 'l2', name: 'Doing', archived: false, color: null, sort: null },
      { id: 'l3', name: 'Old', archived: true, color: null, sort: null },
    ],
    members: [
      { id: 'u7', name: 'Ann Lee', color: '#5b9dff' },
      { id: 'u3', name: 'Bob', color: '#ef5b5b' },
      { id: 'm9', name: 'Kit', color: '#3ecf8e' },
      { id: 'u4', name: 'Bea', color: '#a78bfa' },
    ],
    tags: [{ id: 't1', name: 'Urgent', color: '#ef5b5b' }, { id: 't2', name: 'Docs', color: '#5b9dff' }],
    cards: [makeCard({ id: 'c1', number: 7, title: 'Fix login', ...over })],
    ...boardOver,
  });
}

// A backend that stores titles and comments and refuses what `refuse` names.
let refuse: string | null;
function serve(b: Board) {
  let current = makeView({ state: { boards: [b] } });
  fake.on('dispatch', ({ action }: Record<string, unknown>) => {
    const a = action as Action;
    if (refuse) throw refuse;
    const brd = current.state.boards[0];
    const cards = brd.cards.map((c) => {
      if (a.type === 'set_title' && c.id === a.card_id) return { ...c, title: a.title.trim() };
      if (a.type === 'set_description' && c.id === a.card_id) return { ...c, description: a.description };
      if (a.type === 'add_checklist' && c.id === a.card_id) {
        return { ...c, checklists: [...c.checklists, { id: `cl${c.checklists.length}`, title: a.title, items: [] }] };
      }
      if (a.type === 'add_comment' && c.id === a.card_id) {
        return { ...c, comments: [...c.comments, { id: `k${c.comments.length}`, author_id: a.author_id, text: a.text, created_at: iso(Date.now()) }] };
      }
      return c;
    });
    current = { ...current, state: { boards: [{ ...brd, cards }] } };
    return current;
  });
  return current;
}

function open(over: Partial<Card> = {}, boardOver: Partial<Board> = {}) {
  const initial = serve(fixture(over, boardOver));
  render(<Harness initial={initial} open="c1" />);
  return screen.getByRole('dialog');
}

const actions = () => fake.sent('dispatch').map((c) => c.args.action as Action);
const posts = () => fake.sent('api_call').map((c) => c.args.body as Record<string, unknown>);
const settle = () => act(() => new Promise<void>((resolve) => { setTimeout(resolve, 0); }));
const key = (el: Element, k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(el, { key: k, ...init });
const button = (name: string | RegExp, root: HTMLElement = document.body) => within(root).getByRole('button', { name });

beforeEach(() => {
  refuse = null;
  fake.on('tick', null);
  fake.on('api_call', { sent: 1 });
});

describe('card dialog', () => {
  it('shows the key, the list, the members and tags in card order, and no dates without them', () => {
    const dialog = open({ list_id: 'gone', member_ids: ['u3', 'nobody', 'u7'], tag_ids: ['t2', 'x', 't1'] });
    expect(dialog.querySelector('.card-key')!.textContent).toBe('TV-7');
    expect(button(/^\?/, dialog)).toBeTruthy();
    expect([...dialog.querySelectorAll('.meta .avatar')].map((a) => a.getAttribute('title'))).toEqual(['Bob', 'Ann Lee']);
    expect([...dialog.querySelectorAll('.meta .tag:not(.prio-pill)')].map((t) => t.textContent)).toEqual(['Docs', 'Urgent']);
    expect(dialog.querySelector('.date-chip')).toBeNull();
  });

  it.each([
    ['an overdue due date', { due_date: iso(Date.now() - HOUR) }, 'due-overdue', 'Overdue'],
    ['a completed card', { due_date: iso(Date.now() - HOUR), completed: true }, 'due-done', 'Complete'],
    ['only a start date', { start_date: iso(Date.now()) }, 'due-none', 'No due date'],
  ])('the date chip for %s', (_what, over, cls, text) => {
    const chip = open(over).querySelector('.date-chip')!;
    expect(chip.classList.contains(cls)).toBe(true);
    expect(chip.textContent).toContain(text);
  });

  it('redraws from the answer after a title edit, sends a changed title as typed, and Enter leaves the focus there', async () => {
    const dialog = open();
    const title = dialog.querySelector<HTMLTextAreaElement>('.card-title-input')!;
    act(() => title.focus());
    fireEvent.change(title, { target: { value: '  Fix sign-in ' } });
    key(title, 'Enter');
    await settle();
    expect(actions()).toEqual([{ type: 'set_title', card_id: 'c1', title: '  Fix sign-in ' }]);
    expect(title.value).toBe('Fix sign-in');
    expect(document.activeElement).toBe(title);
    // Leaving it afterwards sends nothing more.
    act(() => title.blur());
    await settle();
    expect(actions()).toHaveLength(1);
  });

  it.each([['blank', '   '], ['unchanged', 'Fix login']])('a %s title sends nothing and shows the title', async (_w, typed) => {
    const title = open().querySelector<HTMLTextAreaElement>('.card-title-input')!;
    act(() => title.focus());
    fireEvent.change(title, { target: { value: typed } });
    act(() => title.blur());
    await settle();
    expect(actions()).toEqual([]);
    expect(title.value).toBe('Fix login');
  });

  it('a refused title goes back to the stored one', async () => {
    const title = open().querySelector<HTMLTextAreaElement>('.card-title-input')!;
    refuse = 'You have view-only access to this board.';
    act(() => title.focus());
    fireEvent.change(title, { target: { value: 'Other' } });
    act(() => title.blur());
    await settle();
    expect(title.value).toBe('Fix login');
    expect(screen.getByRole('status').textContent).toBe('You have view-only access to this board.');
  });

  it('Escape in the title puts it back and closes the dialog', async () => {
    const title = open().querySelector<HTMLTextAreaElement>('.card-title-input')!;
    act(() => title.focus());
    fireEvent.change(title, { target: { value: 'Other' } });
    key(title, 'Escape');
    await settle();
    expect(actions()).toEqual([]);
    expect(store.openCardId).toBeNull();
  });

  it('edits the description: blank shows the prompt, unchanged sends nothing, Escape stays in the dialog; the focus goes back to its button', async () => {
    const dialog = open({ description: '  \n ' });
    fireEvent.click(button('Add a more detailed description…', dialog));
    let area = screen.getByRole('textbox', { name: 'Description' });
    expect(document.activeElement).toBe(area);
    key(area, 'Enter', { ctrlKey: true });
    expect(actions()).toEqual([]);
    expect(document.activeElement).toBe(button('Add a more detailed description…', dialog));

    fireEvent.click(button('Add a more detailed description…', dialog));
    area = screen.getByRole('textbox', { name: 'Description' });
    fireEvent.change(area, { target: { value: 'Typed\n' } });
    key(area, 'Escape');
    expect(store.openCardId).toBe('c1');
    expect(screen.queryByRole('textbox', { name: 'Description' })).toBeNull();
    expect(document.activeElement).toBe(button('Add a more detailed description…', dialog));

    fireEvent.click(button('Add a more detailed description…', dialog));
    area = screen.getByRole('textbox', { name: 'Description' });
    fireEvent.change(area, { target: { value: '  **Steps**\n' } });
    key(area, 'Enter', { metaKey: true });
    await settle();
    expect(actions()).toEqual([{ type: 'set_description', card_id: 'c1', description: '  **Steps**\n' }]);
    // The saved text replaced the prompt by its Edit button, which has the focus.
    expect(document.activeElement).toBe(button('Edit', dialog));
  });

  it('closes an open popover with Escape before the dialog', () => {
    const dialog = open();
    fireEvent.click(button(/To do/, dialog));
    expect(screen.getByText('Move to list')).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByText('Move to list')).toBeNull();
    expect(store.openCardId).toBe('c1');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(store.openCardId).toBeNull();
  });

  it('moves to the lists that are not archived, the current one too, with no place given', async () => {
    const dialog = open();
    fireEvent.click(button(/To do/, dialog));
    const menu = document.querySelector('.popover .menu') as HTMLElement;
    expect([...menu.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['To do', 'Doing']);
    fireEvent.click(button('To do', menu));
    await settle();
    expect(actions()).toEqual([{ type: 'move_card', card_id: 'c1', list_id: 'l1', before_id: null }]);
    expect(document.querySelector('.popover')).toBeNull();
  });

  it('keeps the members picker open while toggling and offers no tag that exists in another case', async () => {
    const dialog = open();
    fireEvent.click(button('Members', dialog));
    const search = screen.getByPlaceholderText('Search members');
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: 'B' } });
    const rows = document.querySelectorAll('.popover .menu [role=menuitemcheckbox]');
    expect([...rows].map((r) => r.querySelector('.grow')!.textContent)).toEqual(['Bob', 'Bea']);
    fireEvent.click(rows[0]);
    await settle();
    expect(actions()).toEqual([{ type: 'toggle_member', card_id: 'c1', member_id: 'u3' }]);
    expect(document.querySelector('.popover')).not.toBeNull();

    fireEvent.click(button('Tags', dialog));
    fireEvent.change(screen.getByPlaceholderText('Search or create a tag'), { target: { value: ' urgent ' } });
    expect(screen.queryByRole('button', { name: /Create/ })).toBeNull();
  });

  it('creates a tag in the chosen colour, and keeps the name when the tag is refused', async () => {
    const dialog = open();
    fireEvent.click(button('Tags', dialog));
    const search = screen.getByPlaceholderText('Search or create a tag');
    fireEvent.change(search, { target: { value: ' Later ' } });
    fireEvent.click(button('Create “Later”'));
    fireEvent.click(button('#3ecf8e'));
    refuse = 'name required';
    key(search, 'Enter');
    await settle();
    expect(search).toHaveProperty('value', ' Later ');
    refuse = null;
    fireEvent.click(button('Create “Later”'));
    await settle();
    expect(actions().map((a) => a)).toEqual([
      { type: 'add_tag', name: 'Later', color: '#3ecf8e' },
      { type: 'add_tag', name: 'Later', color: '#3ecf8e' },
    ]);
    expect(search).toHaveProperty('value', '');
    expect(screen.queryByRole('button', { name: /Create/ })).toBeNull();

    // The next new tag starts at the sixth swatch again, not at the colour last picked.
    fireEvent.change(search, { target: { value: 'Next' } });
    fireEvent.click(button('Create “Next”'));
    expect(button('#5b9dff').className).toContain('sel');
    expect(button('#3ecf8e').className).not.toContain('sel');
  });

  it('dates: "Today" fills only the due date, saved at 17:00; an empty due date is sent as null', async () => {
    const dialog = open();
    fireEvent.click(button('Dates', dialog));
    fireEvent.click(button('Today'));
    expect(screen.getByLabelText('Start date')).toHaveProperty('value', '');
    fireEvent.click(button('Save'));
    await settle();
    expect(actions()).toEqual([
      { type: 'set_dates', card_id: 'c1', start: null, due: fromDateTimeInputs(localDay(0), '17:00') },
    ]);
    expect(document.querySelector('.popover')).toBeNull();

    fireEvent.click(button('Dates', dialog));
    fireEvent.change(screen.getByLabelText('Start date'), { target: { value: '2026-03-02' } });
    fireEvent.click(button('Save'));
    await settle();
    expect(actions()[1]).toEqual({ type: 'set_dates', card_id: 'c1', start: fromDateTimeInputs('2026-03-02', '09:00'), due: null });
  });

  // Typed from the keyboard, in the locale's order (en-US here) or as ISO 8601.
  it.each([
    ['12/24/2026', '2026-12-24'],
    ['2026-12-24', '2026-12-24'],
    ['1/5/26', '2026-01-05'],
    [' 2028-2-29 ', '2028-02-29'],
  ])('dates: a due date typed as "%s" is saved as %s at the time beside it', async (typed, day) => {
    fireEvent.click(button('Dates', open()));
    fireEvent.change(screen.getByLabelText('Due date'), { target: { value: typed } });
    fireEvent.change(screen.getByLabelText('Due time'), { target: { value: '10:30' } });
    fireEvent.click(button('Save'));
    await settle();
    expect(actions()).toEqual([{ type: 'set_dates', card_id: 'c1', start: null, due: fromDateTimeInputs(day, '10:30') }]);
  });

  it.each(['12/24', '13/01/2026', '02/30/2026', '2026-12-24x', '0026-12-24', 'tomorrow'])(
    'dates: "%s" is no date: said below the field, which takes the focus, and nothing is saved', async (typed) => {
      fireEvent.click(button('Dates', open({ due_date: '2026-03-02T16:00:00.000Z' })));
      const due = screen.getByLabelText('Due date');
      fireEvent.change(due, { target: { value: typed } });
      fireEvent.click(button('Save'));
      await settle();
      expect(actions()).toEqual([]);
      expect(document.activeElement).toBe(due);
      expect(due.getAttribute('aria-invalid')).toBe('true');
      expect(document.getElementById(due.getAttribute('aria-describedby')!)?.textContent)
        .toBe("This isn't a date. Type it as MM/DD/YYYY or as YYYY-MM-DD.");
      fireEvent.change(due, { target: { value: '3/2/2026' } });
      expect(due.getAttribute('aria-invalid')).toBeNull();
      fireEvent.click(button('Save'));
      await settle();
      expect(actions()).toHaveLength(1);
    });

  it('"Checklist" gives the focus to the new checklist\'s item field, and a second press meanwhile adds none', async () => {
    const dialog = open();
    const side = button('Checklist', dialog);
    side.focus();
    fireEvent.click(side);
    fireEvent.click(side);
    await settle();
    expect(actions()).toEqual([{ type: 'add_checklist', card_id: 'c1', title: 'Checklist' }]);
    expect(document.activeElement).toBe(within(dialog).getByRole('textbox', { name: 'New item' }));
    // Added again, the new one takes it; the first keeps its field closed once it lost the focus.
    side.focus();
    fireEvent.click(side);
    await settle();
    expect(actions()).toHaveLength(2);
    expect(within(dialog).getAllByRole('textbox', { name: 'New item' })).toEqual([document.activeElement]);
  });

  it('deletes the card only when confirmed, then closes; archiving closes at once', async () => {
    let dialog = open();
    fireEvent.click(button('Delete', dialog));
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await settle();
    expect(actions()).toEqual([]);
    fireEvent.click(button('Delete', dialog));
    const ask = await screen.findByRole('alertdialog');
    expect(ask.textContent).toContain('“Fix login” will be permanently deleted. Archive it instead if you might need it later.');
    fireEvent.click(button('Delete card', ask));
    await settle();
    expect(actions()).toEqual([{ type: 'delete_card', card_id: 'c1' }]);
    expect(store.openCardId).toBeNull();

    act(() => store.openCard('c1'));
    dialog = screen.getByRole('dialog');
    fireEvent.click(button('Archive', dialog));
    await settle();
    expect(actions()[1]).toEqual({ type: 'archive_card', card_id: 'c1' });
    expect(store.openCardId).toBeNull();
  });

  it('tells that the priority pill opens a picker, which takes the focus on the chosen priority and gives it back', () => {
    const dialog = open({ priority: 'medium' });
    const pill = within(dialog).getByTitle(/^Priority: Medium/);
    expect([pill.getAttribute('aria-haspopup'), pill.getAttribute('aria-expanded')]).toEqual(['dialog', 'false']);
    pill.focus();
    fireEvent.click(pill);
    expect(pill.getAttribute('aria-expanded')).toBe('true');
    const picker = screen.getByRole('dialog', { name: 'Priority' });
    expect(document.activeElement).toBe(within(picker).getByRole('menuitemradio', { name: 'Medium', checked: true }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Priority' })).toBeNull();
    expect(document.activeElement).toBe(pill);
    expect(pill.getAttribute('aria-expanded')).toBe('false');
  });

  it('a picker opened from its button takes the focus to its first field, keeps Tab inside over the dialog, and Escape gives it back', () => {
    const dialog = open({ member_ids: ['u3'] });
    const side = button('Dates', dialog);
    side.focus();
    fireEvent.click(side);
    const dates = screen.getByRole('dialog', { name: 'Dates' });
    expect(document.activeElement).toBe(screen.getByLabelText('Start date'));
    // Tab from the last control goes round to the picker's first, though the dialog it is drawn over keeps a round of its own.
    button('Remove', dates).focus();
    key(document.activeElement!, 'Tab');
    expect(dates.contains(document.activeElement)).toBe(true);
    key(document.activeElement!, 'Tab', { shiftKey: true });
    expect(document.activeElement).toBe(button('Remove', dates));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Dates' })).toBeNull();
    expect([document.activeElement, store.openCardId]).toEqual([side, 'c1']);

    // Members: the search first; Down and Up reach the rows, each a check item that tells its state.
    const members = button('Edit members', dialog);
    members.focus();
    fireEvent.click(members);
    const search = screen.getByRole('textbox', { name: 'Search members' });
    expect(document.activeElement).toBe(search);
    key(search, 'ArrowDown');
    expect(document.activeElement).toBe(screen.getByRole('menuitemcheckbox', { name: /Ann Lee/, checked: false }));
    key(document.activeElement!, 'ArrowDown');
    expect(document.activeElement).toBe(screen.getByRole('menuitemcheckbox', { name: /Bob/, checked: true }));
    key(search, 'ArrowUp');
    expect(document.activeElement).toBe(screen.getByRole('menuitemcheckbox', { name: /Bea/ }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.activeElement).toBe(members);
  });

  it('after creating a tag the focus is back in the search, beside the new tag', async () => {
    const dialog = open();
    fireEvent.click(button('Tags', dialog));
    const search = screen.getByRole('textbox', { name: 'Search or create a tag' });
    fireEvent.change(search, { target: { value: 'Later' } });
    const ask = button('Create “Later”');
    ask.focus();
    fireEvent.click(ask);
    // The button pressed gave way to the colours and the Create button, which has the focus.
    expect(document.activeElement).toBe(button('Create “Later”'));
    fireEvent.click(button('Create “Later”'));
    await settle();
    expect(actions()).toEqual([{ type: 'add_tag', name: 'Later', color: '#5b9dff' }]);
    expect(document.activeElement).toBe(search);
  });

  it('"Edit types…" closes the dialog and opens the board settings', () => {
    const dialog = open();
    fireEvent.click(dialog.querySelector('.kind-badge')!);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Edit types…' }));
    expect(store.openCardId).toBeNull();
    expect(store.panel).toBe('settings');
  });
});

describe('checklists', () => {
  const items = [
    { id: 'i1', text: 'One', done: true },
    { id: 'i2', text: 'Two', done: true },
  ];

  it('hides checked items, shows progress, and asks before deleting a checklist with items', async () => {
    const dialog = open({ checklists: [{ id: 'k1', title: 'Ship', items }, { id: 'k2', title: 'Empty', items: [] }] });
    const [ship, empty] = [...dialog.querySelectorAll<HTMLElement>('.card-section')].slice(1, 3);
    expect(ship.querySelector('.progress-row')!.textContent).toBe('100%');
    expect(ship.querySelector('.progress')!.classList.contains('full')).toBe(true);
    expect(empty.querySelector('.progress-row')!.textContent).toBe('0%');

    fireEvent.click(button('Hide checked', ship));
    expect(ship.querySelectorAll('.check-item')).toHaveLength(0);
    expect(button('Show checked (2)', ship)).toBeTruthy();

    fireEvent.click(button('Delete', empty));
    await settle();
    expect(actions()).toEqual([{ type: 'delete_checklist', card_id: 'c1', checklist_id: 'k2' }]);

    fireEvent.click(button('Delete', ship));
    const ask = await screen.findByRole('alertdialog');
    expect(ask.textContent).toContain('Delete “Ship”?Its 2 item(s) will be removed.');
    fireEvent.click(button('Cancel', ask));
    await settle();
    expect(actions()).toHaveLength(1);
  });

  it('adds items one after another, ticks, edits in place and deletes without asking', async () => {
    const dialog = open({ checklists: [{ id: 'k1', title: 'Ship', items: [{ id: 'i1', text: 'One', done: false }] }] });
    fireEvent.click(button('Add an item', dialog));
    const field = screen.getByPlaceholderText('Add an item (Enter to add another)');
    fireEvent.change(field, { target: { value: ' Two ' } });
    key(field, 'Enter');
    expect(field).toHaveProperty('value', '');
    key(field, 'Escape');
    expect(store.openCardId).toBe('c1');
    expect(screen.queryByPlaceholderText('Add an item (Enter to add another)')).toBeNull();
    expect(document.activeElement).toBe(button('Add an item', dialog));

    fireEvent.click(screen.getByRole('checkbox', { name: 'One' }));
    fireEvent.click(screen.getByText('One'));
    const edit = dialog.querySelector<HTMLInputElement>('.item-edit')!;
    expect(document.activeElement).toBe(edit);
    key(edit, 'Escape');
    expect(store.openCardId).toBe('c1');
    fireEvent.click(screen.getByText('One'));
    act(() => dialog.querySelector<HTMLInputElement>('.item-edit')!.blur());
    fireEvent.click(button('Delete item', dialog));
    await settle();
    const ids = { card_id: 'c1', checklist_id: 'k1' };
    expect(actions()).toEqual([
      { type: 'add_check_item', ...ids, text: ' Two ' },
      { type: 'toggle_check_item', ...ids, item_id: 'i1', done: true },
      { type: 'edit_check_item', ...ids, item_id: 'i1', text: 'One' },
      { type: 'delete_check_item', ...ids, item_id: 'i1' },
    ]);
  });
});

describe('discussion', () => {
  const composer = () => screen.getByPlaceholderText('Write a comment… @ to mention someone, /remind me in 3 days') as HTMLTextAreaElement;
  const type = (text: string) => fireEvent.change(composer(), { target: { value: text } });
  const submit = () => key(composer(), 'Enter', { ctrlKey: true });
  const optionName = (o: HTMLElement) => o.lastElementChild!.textContent;
  const base = { board_id: 'b1', card_id: 'c1', card_label: 'TV-7 Fix login' };

  it('lists comments newest first with their authors, and deletes one without asking', async () => {
    const dialog = open({
      comments: [
        { id: 'a', author_id: 'u3', text: 'first @Bob see https://x.example/p', created_at: iso(Date.now() - 2 * HOUR) },
        { id: 'b', author_id: 'gone', text: 'second', created_at: iso(Date.now() - HOUR) },
        { id: 'c', author_id: null, text: 'third', created_at: iso(Date.now()) },
      ],
    });
    expect(button('Comments · 3', dialog).classList.contains('on')).toBe(true);
    const heads = [...dialog.querySelectorAll('.comment-head b')].map((b) => b.textContent);
    expect(heads).toEqual(['Automation', 'Former member', 'Bob']);
    const first = dialog.querySelectorAll('.comment')[2];
    expect(first.querySelector('.comment-body .mention')!.textContent).toBe('@Bob');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    first.querySelector('a')!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(fake.opened).toEqual(['https://x.example/p']);

    fireEvent.click(dialog.querySelectorAll<HTMLElement>('.link-btn.del')[1]);
    await settle();
    expect(actions()).toEqual([{ type: 'delete_comment', card_id: 'c1', comment_id: 'b' }]);
  });

  it('shows the activity newest first, automated entries marked', () => {
    const dialog = open({
      activity: [
        { id: '1', text: 'Created', at: iso(Date.now() - HOUR), automated: false },
        { id: '2', text: 'Automation “Done” ran', at: iso(Date.now()), automated: true },
      ],
    });
    fireEvent.click(button('Activity', dialog));
    const rows = [...dialog.querySelectorAll('.activity')];
    expect(rows.map((r) => [r.querySelector('.txt')!.textContent, r.classList.contains('auto')])).toEqual([
      ['Automation “Done” ran', true], ['Created', false],
    ]);
  });

  it('posts a mention for cloud members other than the user and the reminded, with the text as excerpt', async () => {
    open();
    const text = `@Bob @Kit @Ann Lee @Bea ${'x'.repeat(275)}😀 tail`;
    type(text);
    submit();
    await settle();
    expect(actions()).toEqual([{ type: 'add_comment', card_id: 'c1', author_id: 'u7', author_name: 'Ann Lee', text }]);
    expect(posts()).toEqual([{ ...base, kind: 'mention', excerpt: text.slice(0, 299), user_ids: [3, 4] }]);
    expect(fake.sent('api_call')[0].args).toMatchObject({ method: 'POST', path: 'notifications' });
    expect(composer().value).toBe('');
    expect(screen.getByRole('status').textContent).toBe('Notified Bob, Bea');
    expect(screen.getByText('@Bob', { selector: '.comment-body .mention' })).toBeTruthy();
  });

  it('turns "/remind" into its line, posts the reminder, and mentions nobody it reminds', async () => {
    open();
    type('/remind me in 3 days to check the logs');
    expect(document.querySelector('.remind-hint')!.textContent).toMatch(/^Reminds you on /);
    submit();
    await settle();
    const stored = (actions()[0] as { text: string }).text;
    expect(stored).toMatch(/^⏰ Reminding @Ann Lee in 3 days \(.+\): check the logs$/);
    expect(posts()).toEqual([{ ...base, kind: 'reminder', excerpt: 'check the logs', user_ids: [7], remind_in_minutes: 4320 }]);
    expect(screen.getByRole('status').textContent).toMatch(/^Reminder set for /);

    type('Please look @Bob @Kit /remind tomorrow');
    expect(document.querySelector('.remind-hint')!.textContent).toMatch(/^Reminds Kit, Bob on /);
    submit();
    await settle();
    expect(posts()[1]).toEqual({ ...base, kind: 'reminder', excerpt: 'Fix login', user_ids: [3], remind_in_minutes: 1440 });
    expect(posts()).toHaveLength(2);
  });

  it('a "/remind" it cannot read sends nothing and keeps the text', async () => {
    open();
    type('/remind me in 3 fortnights');
    const hint = document.querySelector('.remind-hint')!;
    expect(hint.classList.contains('bad')).toBe(true);
    expect(hint.textContent).toBe('Say when, like “/remind me in 3 days” or “/remind me in 2 hours”.');
    submit();
    await settle();
    expect(actions()).toEqual([]);
    expect(screen.getByRole('status').textContent).toBe(hint.textContent);
    expect(composer().value).toBe('/remind me in 3 fortnights');
  });

  it('a comment the backend refuses stays in the composer, is not called saved and notifies nobody', async () => {
    open();
    refuse = 'You have view-only access to this board.';
    type('@Bob have a look /remind me in 1 minute');
    submit();
    await settle();
    expect(fake.sent('dispatch')).toHaveLength(1);
    expect(posts()).toEqual([]);
    expect(composer().value).toBe('@Bob have a look /remind me in 1 minute');
    expect(screen.getByRole('status').textContent).toBe('You have view-only access to this board.');
  });

  it('a failed reminder is reported, the comment kept, and the mentions left unsent', async () => {
    open();
    fake.on('api_call', () => { throw 'The server returned an error (503).'; });
    type('@Bea look /remind me in 2 hours');
    submit();
    await settle();
    expect(fake.sent('api_call')).toHaveLength(1);
    expect(composer().value).toBe('');
    expect(screen.getByRole('status').textContent)
      .toBe("Comment saved, but the notification couldn't be sent: The server returned an error (503).");
  });

  it('suggests members for "@", inserts the highlighted one, and keeps Escape from the dialog', () => {
    open();
    type('@');
    const list = screen.getByRole('listbox');
    expect(within(list).getAllByRole('option').map(optionName)).toEqual(['Ann Lee', 'Bob', 'Kit', 'Bea']);
    type('hi @le');
    expect(within(screen.getByRole('listbox')).getAllByRole('option').map(optionName)).toEqual(['Ann Lee']);
    type('hi @b');
    key(composer(), 'ArrowDown');
    key(composer(), 'ArrowDown');
    expect(optionName(screen.getByRole('option', { selected: true }))).toBe('Bob');
    key(composer(), 'Enter');
    expect(composer().value).toBe('hi @Bob ');
    expect(composer().selectionStart).toBe(8);
    expect(screen.queryByRole('listbox')).toBeNull();

    type('hi @Bob @k');
    key(composer(), 'Escape');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(store.openCardId).toBe('c1');
    type('@zz');
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('a member of a long name', () => {
  const LONG = `Zoe ${'q'.repeat(TITLE_SHOWN)}${'tail '.repeat(2000)}`;
  const SHOWN = LONG.slice(0, TITLE_SHOWN);
  const composer = () => screen.getByPlaceholderText('Write a comment… @ to mention someone, /remind me in 3 days') as HTMLTextAreaElement;
  const type = (text: string) => fireEvent.change(composer(), { target: { value: text } });
  const submit = () => key(composer(), 'Enter', { ctrlKey: true });
  const openWithZoe = () => open({}, {
    members: [
      { id: 'u7', name: 'Ann Lee', color: '#5b9dff' },
      { id: 'u5', name: 'Zoe', color: '#ef5b5b' },
      { id: 'u9', name: LONG, color: '#a78bfa' },
    ],
  });

  it('is inserted as shown, and that text mentions, highlights and notifies the member alone', async () => {
    const dialog = openWithZoe();
    type('hi @zo');
    const option = within(screen.getByRole('listbox')).getAllByRole('option')[1];
    fireEvent.mouseDown(option);
    expect(composer().value).toBe(`hi @${SHOWN} `);
    type(`${composer().value}have a look`);
    submit();
    await settle();
    const text = `hi @${SHOWN} have a look`;
    expect(actions()).toEqual([{ type: 'add_comment', card_id: 'c1', author_id: 'u7', author_name: 'Ann Lee', text }]);
    expect(posts()).toEqual([{
      board_id: 'b1', card_id: 'c1', card_label: 'TV-7 Fix login', kind: 'mention', excerpt: text.slice(0, 300), user_ids: [9],
    }]);
    expect(screen.getByRole('status').textContent).toBe(`Notified ${SHOWN}…`);
    expect(dialog.querySelector('.comment-body .mention')!.textContent).toBe(`@${SHOWN}`);
  });

  it('is reminded by its shown name, and the reminder\'s line writes that form', async () => {
    openWithZoe();
    type(`@${SHOWN} /remind tomorrow`);
    expect(document.querySelector('.remind-hint')!.textContent).toMatch(new RegExp(`^Reminds ${SHOWN}… on `));
    submit();
    await settle();
    expect((actions()[0] as { text: string }).text).toMatch(new RegExp(`^⏰ Reminding @${SHOWN} in 1 day \\(.+\\)$`));
    expect(posts()).toEqual([{
      board_id: 'b1', card_id: 'c1', card_label: 'TV-7 Fix login', kind: 'reminder', excerpt: 'Fix login',
      user_ids: [9], remind_in_minutes: 1440,
    }]);
  });
});

describe('long texts', () => {
  /** Presses the dialog's "Show all" from the keyboard (it holds the focus). */
  const showAll = (dialog: HTMLElement) => {
    const press = button('Show all', dialog);
    press.focus();
    fireEvent.click(press);
  };

  it('cuts a long title in the header; "Show all" shows it whole, and the editor edits the whole', async () => {
    const title = `${'a'.repeat(TITLE_SHOWN - 1)}😀${'rest '.repeat(2000)}zzend`;
    const dialog = open({ title });
    const head = dialog.querySelector<HTMLButtonElement>('button.card-title-input')!;
    expect(head.textContent).toBe(`${'a'.repeat(TITLE_SHOWN - 1)}…`);
    expect(dialog.getAttribute('aria-label')).toBe(head.textContent);
    expect(dialog.textContent).not.toContain('zzend');

    showAll(dialog);
    expect(dialog.querySelector('.md-whole')!.textContent).toBe(title);
    expect(document.activeElement).toBe(dialog.querySelector('.md-whole'));

    fireEvent.click(head);
    const area = dialog.querySelector<HTMLTextAreaElement>('textarea.card-title-input')!;
    expect(document.activeElement).toBe(area);
    expect(area.value).toBe(title);
    fireEvent.change(area, { target: { value: `${title}end` } });
    key(area, 'Enter');
    await settle();
    expect(actions()).toEqual([{ type: 'set_title', card_id: 'c1', title: `${title}end` }]);
  });

  // A pair of UTF-16 units across the first block of the whole text's box.
  const longText = `**head**\n${'w'.repeat(WHOLE_CHUNK - 10)}😀${'word '.repeat(MARKDOWN_SHOWN / 5)}\nEND of it`;
  it.each([
    ['description', { description: longText }, '.desc-view'],
    ['comment', { comments: [{ id: 'k', author_id: 'u3', text: longText, created_at: iso(Date.now()) }] }, '.comment-body'],
  ])('a long %s shows its first part formatted and the whole as plain text after "Show all"', (_what, over, cls) => {
    const dialog = open(over);
    const part = dialog.querySelector(`.md${cls}`)!;
    expect(part.querySelector('strong')!.textContent).toBe('head');
    expect(part.textContent).not.toContain('END');
    showAll(dialog);
    const whole = dialog.querySelector(`pre.md-whole${cls}`)!;
    expect(whole.textContent).toBe(longText);
    // The button went with the cut text: its focus is on the whole text's box.
    expect(document.activeElement).toBe(whole);
    expect(whole.querySelector('strong')).toBeNull();
    expect([...whole.children].some((block) => /[\uD800-\uDBFF]$/.test(block.textContent!))).toBe(false);
  });

  it('formats a text of the limit whole', () => {
    const atLimit = 'x'.repeat(MARKDOWN_SHOWN);
    expect(open({ description: atLimit }).querySelector('.desc-view')!.textContent).toBe(atLimit);
    expect(screen.queryByRole('button', { name: 'Show all' })).toBeNull();
  });

  it('edits a long description whole, in blocks', async () => {
    const dialog = open({ description: longText });
    fireEvent.click(button(/Edit/, dialog));
    const area = within(screen.getByRole('group', { name: 'Description' })).getAllByRole('textbox')[0] as HTMLTextAreaElement;
    expect(area.value).toBe('**head**');
    area.value = '**head**!';
    fireEvent.input(area);
    key(area, 'Enter', { ctrlKey: true });
    await settle();
    expect(actions()).toEqual([{ type: 'set_description', card_id: 'c1', description: longText.replace('**head**', '**head**!') }]);
  });
});
