// The report: which cards are chosen, the exact Markdown text for each set of
// options, and the panel's counts, "Mark as" and copying.
import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { DEFAULT_REPORT_OPTIONS, buildReport, type ReportOptions } from '../src/panels/report';
import { shownTitle } from '../src/helpers';
import type { Board } from '../src/types';
import { board, card } from './fakeHost';
import { dispatched, harness, openPanel } from './panelHarness';

// Types Add (heading Added) and Fix (heading Fixed); cards TV-2 to TV-8.
function known(): Board {
  return board({
    key: 'TV',
    lists: [
      { id: 'todo', name: 'To do', archived: false, color: null, sort: null },
      { id: 'done', name: 'Done', archived: false, color: null, sort: null },
      { id: 'old', name: 'Old', archived: true, color: null, sort: null },
    ],
    kinds: [
      { id: 'add', label: 'Add', section: 'Added', color: '#3ecf8e' },
      { id: 'fix', label: 'Fix', section: 'Fixed', color: '#ef5b5b' },
    ],
    cards: [
      card({ id: 'c5', number: 5, list_id: 'done', title: 'Crash on save', kind: 'fix', completed: true }),
      card({ id: 'c3', number: 3, list_id: 'done', title: 'Login page', kind: 'add', completed: true }),
      card({ id: 'c4', number: 4, list_id: 'done', title: 'Dark mode', kind: 'add', completed: true }),
      card({ id: 'c2', number: 2, list_id: 'todo', title: 'Search box', kind: 'fix' }),
      card({ id: 'c6', number: 6, list_id: 'done', title: 'Old export', kind: 'add', completed: true, archived: true }),
      card({ id: 'c7', number: 7, list_id: 'done', title: 'Typo in footer', completed: true }),
      card({ id: 'c8', number: 8, list_id: 'old', title: 'Legacy', kind: 'gone', completed: true }),
    ],
  });
}

const WORKED = '# Summary\n\n## Added\n- Login page (TV-3)\n- Dark mode (TV-4)\n\n## Fixed\n- Crash on save (TV-5)\n';

describe('report text', () => {
  it.each<[string, Partial<ReportOptions>, string]>([
    ['completed cards without archived ones', { includeArchived: false }, WORKED],
    ['the initial options keep archived cards', {},
      '# Summary\n\n## Added\n- Login page (TV-3)\n- Dark mode (TV-4)\n- Old export (TV-6)\n\n## Fixed\n- Crash on save (TV-5)\n'],
    ['a trimmed title and no card ids', { title: '  v1.4.0 ', showIds: false, includeArchived: false },
      '# v1.4.0\n\n## Added\n- Login page\n- Dark mode\n\n## Fixed\n- Crash on save\n'],
    ['untyped and deleted-type cards under Other, archived lists kept', { otherUntyped: true, includeArchived: false },
      `${WORKED}\n## Other\n- Typo in footer (TV-7)\n- Legacy (TV-8)\n`],
    ['one list', { source: 'todo' }, '# Summary\n\n## Fixed\n- Search box (TV-2)\n'],
    ['all cards under a blank title', { source: 'all', title: '   ' },
      '# Summary\n\n## Added\n- Login page (TV-3)\n- Dark mode (TV-4)\n- Old export (TV-6)\n\n'
      + '## Fixed\n- Search box (TV-2)\n- Crash on save (TV-5)\n'],
  ])('%s', (_name, options, text) => {
    const r = buildReport(known(), { ...DEFAULT_REPORT_OPTIONS, ...options });
    expect(r.hasSection).toBe(true);
    expect(r.text).toBe(text);
  });

  it('cuts a long title the way tiles show it', () => {
    const b = known();
    b.cards[0] = { ...b.cards[0], title: 'x'.repeat(100_000) };
    const r = buildReport(b, { ...DEFAULT_REPORT_OPTIONS, includeArchived: false });
    expect(r.text).toContain(`## Fixed\n- ${shownTitle(b.cards[0].title)} (TV-5)\n`);
    expect(r.text.length).toBeLessThan(1000);
  });

  it('has no section with only untyped cards unless Other is on', () => {
    const b = known();
    b.kinds = [];
    const off = buildReport(b, { ...DEFAULT_REPORT_OPTIONS, source: 'todo' });
    expect([off.hasSection, off.groups, off.untyped.map((c) => c.number)]).toEqual([false, [], [2]]);
    const on = buildReport(b, { ...DEFAULT_REPORT_OPTIONS, source: 'todo', otherUntyped: true });
    expect([on.hasSection, on.text]).toEqual([true, '# Summary\n\n## Other\n- Search box (TV-2)\n']);
  });

  it('gives two types with one heading two sections', () => {
    const b = known();
    b.kinds[1] = { ...b.kinds[1], section: 'Added' };
    expect(buildReport(b, { ...DEFAULT_REPORT_OPTIONS, includeArchived: false }).text)
      .toBe('# Summary\n\n## Added\n- Login page (TV-3)\n- Dark mode (TV-4)\n\n## Added\n- Crash on save (TV-5)\n');
  });
});

describe('report panel', () => {
  it('counts every type, lists untyped cards and marks one with a type', async () => {
    openPanel('patchnotes', known(), {}, (a, v) => {
      if (a.type !== 'set_kind') return v;
      const b = v.state.boards[0];
      return { ...v, state: { boards: [{ ...b, cards: b.cards.map((c) => (c.id === a.card_id ? { ...c, kind: a.kind } : c)) }] } };
    });
    fireEvent.change(screen.getByLabelText('Include cards from'), { target: { value: 'todo' } });
    expect(document.querySelector('.pn-counts')!.textContent).toBe('[Add] 0[Fix] 1');
    fireEvent.change(screen.getByLabelText('Include cards from'), { target: { value: 'completed' } });
    expect(screen.getByText('No type yet · 2')).toBeTruthy();
    const typo = screen.getByText('Typo in footer').closest('.pn-untyped-row') as HTMLElement;
    const mark = typo.querySelector<HTMLElement>('button[title="Mark as [Fix]"]')!;
    mark.focus();
    fireEvent.click(mark);
    await waitFor(() => expect(dispatched()).toEqual([{ type: 'set_kind', card_id: 'c7', kind: 'fix' }]));
    // The row went with its type: the focus is on the same button of the row now in its place.
    await waitFor(() => expect(screen.queryByText('Typo in footer')).toBeNull());
    expect(document.activeElement).toBe(screen.getByText('Legacy').closest('.pn-untyped-row')!.querySelector('button[title="Mark as [Fix]"]'));
    fireEvent.click(screen.getByText('Legacy').closest('button')!);
    expect(harness.store.openCardId).toBe('c8');
    expect(harness.store.panel).toBe('patchnotes');
  });

  it('offers nothing to copy without a section', () => {
    const b = known();
    b.kinds = [];
    openPanel('patchnotes', b);
    expect(document.querySelector('.pn-preview')!.textContent).toBe('No cards with a type match these settings yet.');
    expect((screen.getByRole('button', { name: 'Copy as Markdown' }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector('.pn-counts')).toBeNull();
  });

  it.each([
    ['copies the text', () => Promise.resolve(), 'Report copied to clipboard'],
    ['reports a clipboard it cannot write', () => Promise.reject(new Error('denied')), "Couldn't access the clipboard"],
  ])('%s', async (_name, write, toast) => {
    const writeText = vi.fn(write);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    openPanel('patchnotes', known());
    fireEvent.click(screen.getByLabelText('Include archived cards'));
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Copy as Markdown' })); });
    expect(writeText.mock.calls).toEqual([[WORKED]]);
    expect(harness.store.toast).toBe(toast);
  });
});
