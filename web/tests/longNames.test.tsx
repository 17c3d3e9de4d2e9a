// Names a collaborator sets, of any length, on the board screen: shown cut to
// their first TITLE_SHOWN characters everywhere they reach the document, text
// and attributes alike, and whole only in the field that edits them.
import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { AppShell } from '../src/board/AppShell';
import { TITLE_SHOWN } from '../src/helpers';
import type { Store } from '../src/store';
import type { BoardMeta, View } from '../src/types';
import { board, card, fake, view } from './fakeHost';
import { StoreHarness } from './storeHarness';

// Each name is one letter many times over: a run longer than TITLE_SHOWN of
// it anywhere in the document is a name drawn whole.
const long = (mark: string) => mark.repeat(5000);
const NAMES = {
  board: 'B', list: 'L', tag: 'T', member: 'M', org: 'O', checklist: 'C', item: 'I', kind: 'K', owner: 'W',
} as const;
type Named = keyof typeof NAMES;
const cut = (what: Named) => `${NAMES[what].repeat(TITLE_SHOWN)}…`;

const META: BoardMeta = {
  id: 'b1', scope: 'org', org_id: 3, org_name: long('O'), owner_name: long('W'), role: 'editor',
  version: 1, updated_at: '2026-01-01T00:00:00Z', updated_by_name: null,
};

const LONG_NAMES = board({
  name: long('B'),
  members: [{ id: 'u7', name: long('M'), color: '#5b9dff' }],
  tags: [{ id: 't1', name: long('T'), color: '#ef5b5b' }],
  kinds: [{ id: 'k1', label: long('K'), section: 'Features', color: '#a78bfa' }],
  lists: [
    { id: 'l1', name: long('L'), archived: false, color: null, sort: null },
    { id: 'l2', name: 'Doing', archived: false, color: null, sort: null },
  ],
  cards: [card({
    id: 'c1', list_id: 'l1', title: 'Fix login', tag_ids: ['t1'], member_ids: ['u7'], kind: 'k1',
    checklists: [{ id: 'cl1', title: long('C'), items: [{ id: 'i1', text: long('I'), done: false }] }],
  })],
});

let store: Store;
function show(): View {
  const v = view({
    state: { boards: [LONG_NAMES] }, meta: { b1: META },
    orgs: [{ id: 3, name: long('O'), role: 'owner', member_count: 2 }],
  });
  fake.on('tick', null);
  fake.on('dispatch', () => v);
  render(<StoreHarness initial={v} onStore={(s) => { store = s; }}><AppShell /></StoreHarness>);
  return v;
}

/** The names drawn whole anywhere in the document (text or attributes) but in the fields that edit them. */
const drawnWhole = () => {
  const copy = document.body.cloneNode(true) as HTMLElement;
  for (const field of copy.querySelectorAll('input, textarea')) field.remove();
  const html = copy.innerHTML;
  return (Object.keys(NAMES) as Named[]).filter((what) => html.includes(NAMES[what].repeat(TITLE_SHOWN + 1)));
};
const shownCut = (what: Named) => document.body.innerHTML.includes(cut(what));
const press = (name: string | RegExp, root: HTMLElement = document.body) =>
  fireEvent.click(within(root).getAllByRole('button', { name })[0]);

describe('long names', () => {
  it.each<[string, Named[], () => void]>([
    ['the board with its lists, tiles and top bar', ['board', 'list', 'tag', 'member', 'kind', 'org'], () => {}],
    ['the board switcher', ['board', 'org'], () => fireEvent.click(document.querySelector('.board-switch')!)],
    ['the filter', ['member', 'tag', 'kind'], () => press('Filter')],
    ['the list menu', ['list'], () => press('List actions')],
    ['the card dialog', ['list', 'tag', 'member', 'kind', 'checklist', 'item'], () => act(() => store.openCard('c1'))],
    ['the dialog\'s move menu and members and tags pickers', ['list', 'member', 'tag'], () => {
      act(() => store.openCard('c1'));
      const dialog = screen.getByRole('dialog');
      fireEvent.click(dialog.querySelector('.crumbs .link-btn')!);
      press('Edit members', dialog);
      press('Edit tags', dialog);
    }],
    ['the board settings', ['board', 'list', 'tag', 'member'], () => act(() => store.setPanel('settings'))],
  ])('are cut in %s', (_where, cutThere, open) => {
    show();
    open();
    expect(drawnWhole()).toEqual([]);
    for (const what of cutThere) expect(shownCut(what), what).toBe(true);
  });

  it('are edited whole where they are edited: a list renamed keeps the rest of its name', () => {
    show();
    fireEvent.click(document.querySelector('.list-title')!);
    const field = screen.getByRole('textbox', { name: 'List name' }) as HTMLInputElement;
    expect(field.value).toBe(long('L'));
    act(() => store.openCard('c1'));
    fireEvent.click(screen.getByRole('dialog').querySelector('.item-text')!);
    expect((screen.getByRole('textbox', { name: 'Item text' }) as HTMLInputElement).value).toBe(long('I'));
  });
});
