// The board screen's frame against the fake desktop layer: the switcher's
// groups, deleting and creating boards, search and filters with the strip,
// and the "/" shortcut.
import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { StoreProvider, useStore, type Panel } from '../src/store';
import { AppShell } from '../src/board/AppShell';
import { groupBoards } from '../src/board/BoardSwitcher';
import { dueFilterLabel, filterChips } from '../src/board/FilterStrip';
import { DEFAULT_FILTER } from '../src/filter';
import type { BoardMeta, View } from '../src/types';
import { board, card, fake, view } from './fakeHost';

let openPanel: Panel | null = null;
function PanelProbe() {
  openPanel = useStore().panel;
  return null;
}

function Harness({ initial }: { initial: View }) {
  const [v, setV] = useState(initial);
  return <StoreProvider view={v} setView={setV}><AppShell /><PanelProbe /></StoreProvider>;
}

function meta(id: string, over: Partial<BoardMeta> = {}): BoardMeta {
  return {
    id, scope: 'private', org_id: null, org_name: null, owner_name: null, role: 'owner',
    version: 1, updated_at: '2026-01-01T00:00:00Z', updated_by_name: null, ...over,
  };
}

const roadmap = () => board({
  id: 'b1', name: 'Roadmap', key: 'RM', color: 'teal',
  members: [{ id: 'm1', name: 'Ann', color: '#5b9dff' }, { id: 'm2', name: 'Bo', color: '#3ecf8e' }],
  tags: [{ id: 't1', name: 'bug', color: '#ef5b5b' }, { id: 't2', name: 'ui', color: '#5b9dff' }],
  kinds: [{ id: 'k1', label: 'Feature', section: 'Features', color: '#a78bfa' }],
  lists: [
    { id: 'l1', name: 'To do', archived: false, color: null, sort: null },
    { id: 'l2', name: 'Old', archived: true, color: null, sort: null },
  ],
  cards: [
    card({ id: 'c1', number: 1, title: 'Fix login', tag_ids: ['t1'], member_ids: ['m1'], priority: 'high', kind: 'k1' }),
    card({ id: 'c2', number: 2, title: 'Polish header', tag_ids: ['t2'], priority: 'low' }),
    card({ id: 'c3', number: 3, title: 'Gone bug', tag_ids: ['t1'], archived: true }),
    card({ id: 'c4', number: 4, list_id: 'l2', title: 'Shelved bug', tag_ids: ['t1'] }),
  ],
  rules: [],
});

function shell(v: View) {
  fake.on('tick', null);
  return render(<Harness initial={v} />);
}

const strip = () => document.querySelector('.filter-strip');
const chips = () => [...document.querySelectorAll('.filter-strip .chip')].map((c) => c.textContent);
const boardSwitch = () => document.querySelector<HTMLButtonElement>('button.board-switch')!;
const switcher = () => screen.queryByText('Boards')?.closest<HTMLElement>('.popover') ?? null;

describe('top bar', () => {
  it('shows scope, access and enabled rules, and its buttons open panels and switch the theme', () => {
    const rule = (id: string, enabled: boolean) => ({
      id, name: id, enabled, trigger: { type: 'card_created' }, conditions: [], actions: [], run_count: 0, last_run: null,
    });
    shell(view({
      state: { boards: [{ ...roadmap(), rules: [rule('r1', true), rule('r2', false), rule('r3', true)] }] },
      meta: { b1: meta('b1', { scope: 'org', org_id: 3, org_name: 'Acme', role: 'viewer' }) },
    }));
    expect(document.querySelector('.scope-chip')?.textContent).toBe('Acme');
    expect(document.querySelector('.topbar .ro-badge')?.textContent).toBe('View only');
    expect(document.documentElement.getAttribute('data-accent')).toBe('teal');
    // The count is not glued onto the name: "Automations (2 rules)", not "Automations2" (the
    // parentheses and "rules" are for the ear only).
    expect(screen.getByRole('button', { name: /^Automations/ }).textContent).toBe(' Automations (2 rules)');
    for (const [name, panel] of [['Report', 'patchnotes'], ['Automations', 'automations'], ['Board settings', 'settings']]) {
      fireEvent.click(screen.getByRole('button', { name: new RegExp(name) }));
      expect(openPanel).toBe(panel);
    }
    const theme = screen.getByRole('button', { name: 'Toggle theme' });
    fireEvent.click(theme);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });
});

describe('switcher groups', () => {
  it('puts own, shared and organisation boards in their groups and order', () => {
    const boards = ['a', 'z1', 's', 'n', 'z2', 'o', 'e', 'x'].map((id) => board({ id }));
    const groups = groupBoards(boards, {
      a: meta('a', { scope: 'org', org_id: 9, org_name: 'Zeta' }),
      z1: meta('z1', { role: 'editor', owner_name: 'Kim' }),
      s: meta('s'),
      // n has no meta: not yet known to the cloud, so the user's own
      z2: meta('z2', { scope: 'org', org_id: 3, org_name: 'Acme', role: 'viewer' }),
      o: meta('o', { scope: 'org', org_id: 9, org_name: 'Zeta' }),
      e: meta('e', { scope: 'org', org_id: 5, org_name: '' }),
      x: meta('x', { role: 'viewer' }),
    });
    expect(groups.map((g) => [g.heading, g.boards.map((b) => b.board.id)])).toEqual([
      ['My boards', ['s', 'n']],
      ['Shared with me', ['z1', 'x']],
      ['Acme', ['z2']],
      ['Organization', ['e']],
      ['Zeta', ['a', 'o']],
    ]);
  });
});

describe('due label and chips', () => {
  it.each([
    [{ due: 'has' }, 'Has a due date'],
    [{ due: 'none' }, 'No due date'],
    [{ due: 'overdue' }, 'Overdue'],
    [{ due: 'soon' }, 'Due soon'],
    [{ due: 'range', dueFrom: '2026-03-05', dueTo: '2026-04-12' }, 'Due Mar 5 – Apr 12'],
    [{ due: 'range', dueFrom: '2026-03-05' }, 'Due from Mar 5'],
    [{ due: 'range', dueTo: '2026-12-31' }, 'Due by Dec 31'],
    [{ due: 'range' }, 'Any due date'],
  ] as const)('%j reads %s', (f, text) => {
    expect(dueFilterLabel({ ...DEFAULT_FILTER, ...f })).toBe(text);
  });

  it('names what is no longer on the board with a question mark', () => {
    expect(filterChips({ ...DEFAULT_FILTER, kinds: ['k1', 'gone'], tagIds: ['gone'] }, roadmap()))
      .toEqual(['?', '[Feature]', '[?]']);
  });
});

describe('search and filters', () => {
  it('search shows the strip without lighting the Filter button, and clears', () => {
    shell(view({ state: { boards: [roadmap()] } }));
    expect(strip()).toBeNull();
    fireEvent.change(screen.getByRole('textbox', { name: 'Search cards' }), { target: { value: 'RM-1' } });
    expect(strip()?.textContent).toContain('Showing 1 card');
    expect(strip()?.textContent).not.toContain('1 cards');
    expect(chips()).toEqual(['“RM-1”']);
    const filterBtn = screen.getByRole('button', { name: 'Filter' });
    expect(filterBtn.className).not.toContain('active');
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(strip()).toBeNull();
    expect(screen.queryByRole('button', { name: 'Clear search' })).toBeNull();
  });

  it('toggles members, priorities, types and tags, counting cards of archived lists but not archived cards', () => {
    shell(view({ state: { boards: [roadmap()] } }));
    fireEvent.click(screen.getByRole('button', { name: 'Filter' }));
    const pop = within(screen.getByText('Filter cards').closest<HTMLElement>('.popover')!);
    fireEvent.click(pop.getByText('bug'));
    expect(strip()?.textContent).toContain('Showing 2 cards');
    expect(screen.getByRole('button', { name: 'Filter' }).className).toContain('active');

    fireEvent.click(pop.getByRole('button', { name: /Ann/ }));
    fireEvent.click(pop.getByRole('button', { name: 'High' }));
    fireEvent.click(pop.getByRole('button', { name: '[Feature]' }));
    fireEvent.change(pop.getByRole('combobox', { name: 'Status' }), { target: { value: 'open' } });
    expect(chips()).toEqual(['Ann', 'bug', 'High', '[Feature]', 'Open']);
    expect(strip()?.textContent).toContain('Showing 1 card');
    expect(pop.getByText('High').closest('.prio-toggle')?.className).toContain('on');
    // They filter: neither says that a click changes the card.
    expect([pop.getByRole('button', { name: 'High' }).title, pop.getByRole('button', { name: '[Feature]' }).title])
      .toEqual(['Priority: High', 'Type: Feature · listed under “Features” in reports']);

    fireEvent.click(pop.getByRole('button', { name: /Ann/ }));
    expect(chips()).toEqual(['bug', 'High', '[Feature]', 'Open']);

    fireEvent.click(within(strip() as HTMLElement).getByRole('button', { name: 'Clear' }));
    expect(strip()).toBeNull();
    expect(pop.getByText('High').closest('.prio-toggle')?.className).not.toContain('on');
  });

  it('a date range counts only once it has a day, and bounds each field by the other', () => {
    shell(view({ state: { boards: [roadmap()] } }));
    fireEvent.click(screen.getByRole('button', { name: 'Filter' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Due date' }), { target: { value: 'range' } });
    expect(strip()).toBeNull();
    expect(screen.getByRole('button', { name: 'Filter' }).className).not.toContain('active');
    const to = screen.getByLabelText('To');
    fireEvent.change(to, { target: { value: '2026-03-05' } });
    expect(chips()).toEqual(['Due by Mar 5']);
    expect(screen.getByLabelText('From').getAttribute('max')).toBe('2026-03-05');
    fireEvent.change(screen.getByLabelText('From'), { target: { value: '2026-03-01' } });
    expect(to.getAttribute('min')).toBe('2026-03-01');
    fireEvent.click(screen.getByRole('button', { name: 'Clear all filters' }));
    expect(strip()).toBeNull();
    expect(screen.queryByLabelText('To')).toBeNull();
  });
});

describe('the "/" shortcut', () => {
  it('focuses the search field, but types into a text field', () => {
    shell(view({ state: { boards: [roadmap()] } }));
    const comment = document.createElement('textarea');
    document.body.append(comment);
    comment.focus();
    expect(fireEvent.keyDown(comment, { key: '/' })).toBe(true);
    expect(document.activeElement).toBe(comment);

    const checkbox = document.createElement('input');
    checkbox.type = 'checkbox';
    document.body.append(checkbox);
    expect(fireEvent.keyDown(checkbox, { key: '/' })).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Search cards' }));
    comment.remove();
    checkbox.remove();
  });
});

describe('board switcher', () => {
  const boards = () => view({
    state: { boards: [roadmap(), board({ id: 'b2', name: 'Side project', color: 'rose' }), board({ id: 'b3', name: 'Team plan' }), board({ id: 'b4', name: 'Their board' })] },
    meta: {
      b1: meta('b1'),
      b3: meta('b3', { scope: 'org', org_id: 3, org_name: 'Acme' }),
      b4: meta('b4', { role: 'editor', owner_name: 'Kim' }),
    },
    orgs: [{ id: 3, name: 'Acme', role: 'admin', member_count: 4 }, { id: 4, name: 'Guests', role: 'member', member_count: 9 }],
  });

  it('shows rows with counts, the owner of a shared board, and delete buttons only on own boards', () => {
    shell(boards());
    fireEvent.click(boardSwitch());
    const rows = [...switcher()!.querySelectorAll('.board-row')];
    expect(rows.map((r) => r.textContent)).toEqual(['Roadmap3', 'Side project0', 'Their boardfrom Kim0', 'Team plan0']);
    expect(rows[0].className).toContain('sel');
    expect(screen.queryByRole('button', { name: 'Delete board Their board' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Delete board Side project' })).toBeTruthy();

    fireEvent.click(within(rows[1] as HTMLElement).getByText('Side project'));
    expect(switcher()).toBeNull();
    expect(boardSwitch().textContent).toBe('Side project');
    expect(document.documentElement.getAttribute('data-accent')).toBe('rose');
  });

  it('stays open under its delete confirmation, and deletes only when confirmed', async () => {
    fake.on('dispatch', () => view({ ...boards(), state: { boards: boards().state.boards.filter((b) => b.id !== 'b3') } }));
    shell(boards());
    fireEvent.click(boardSwitch());

    fireEvent.click(screen.getByRole('button', { name: 'Delete board Team plan' }));
    let dialog = await screen.findByRole('alertdialog');
    expect(dialog.textContent).toContain('Delete board “Team plan”?');
    expect(dialog.textContent).toContain("It will be deleted for everyone in Acme. This can't be undone.");
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(switcher()).not.toBeNull();
    expect(fake.sent('dispatch')).toHaveLength(0);

    fireEvent.click(screen.getByRole('button', { name: 'Delete board Team plan' }));
    dialog = await screen.findByRole('alertdialog');
    const confirm = within(dialog).getByRole('button', { name: 'Delete board' });
    fireEvent.mouseDown(confirm);
    fireEvent.click(confirm);
    await waitFor(() => expect(fake.sent('dispatch')).toHaveLength(1));
    expect(fake.sent('dispatch')[0].args).toEqual({ boardId: 'b3', action: { type: 'delete_board' } });
    await waitFor(() => expect(screen.queryByText('Team plan')).toBeNull());
    expect(switcher()).not.toBeNull();
  });

  it('asks with the private message for an own board', async () => {
    shell(boards());
    fireEvent.click(boardSwitch());
    fireEvent.click(screen.getByRole('button', { name: 'Delete board Side project' }));
    expect((await screen.findByRole('alertdialog')).textContent).toContain(
      "All of its lists, cards and automations will be permanently deleted for everyone it's shared with. This can't be undone.");
  });

  it('creates nothing from blanks, and creates in the chosen organisation on Enter', async () => {
    const created = boards();
    created.state.boards.push(board({ id: 'b9', name: 'Launch' }));
    fake.on('dispatch', () => created);
    shell(boards());
    fireEvent.click(boardSwitch());
    const name = screen.getByPlaceholderText('New board name');
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create board' }));
    fireEvent.keyDown(name, { key: 'Enter' });
    await act(async () => {});
    expect(fake.sent('dispatch')).toHaveLength(0);
    expect(switcher()).not.toBeNull();

    const belongs = screen.getByRole('combobox', { name: 'Board belongs to' });
    expect([...belongs.querySelectorAll('option')].map((o) => o.textContent))
      .toEqual(['Private (just me, share later)', 'Organization: Acme']);
    fireEvent.change(belongs, { target: { value: '3' } });
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.change(name, { target: { value: ' Launch ' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    await waitFor(() => expect(switcher()).toBeNull());
    expect(fake.sent('dispatch').map((c) => c.args)).toEqual([
      { boardId: null, action: { type: 'create_board', name: ' Launch ', template: false, org_id: 3 } },
    ]);
    expect(boardSwitch().textContent).toBe('Launch');
  });

  it('offers no organisation choice to a user who manages none', () => {
    shell(view({ state: { boards: [roadmap()] }, orgs: [{ id: 4, name: 'Guests', role: 'member', member_count: 9 }] }));
    fireEvent.click(boardSwitch());
    expect(screen.queryByRole('combobox', { name: 'Board belongs to' })).toBeNull();
    expect(screen.getByRole('checkbox')).toHaveProperty('checked', true);
  });
});
