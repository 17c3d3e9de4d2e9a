// The top bar's folding: the rules that pick a level from measured needs, and
// the bar itself on a laid-out page (widths stubbed per control), where every
// control stays either in the bar or behind "More" with its name.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { AppShell } from '../src/board/AppShell';
import { MAX_FOLD, MOVABLE, foldAt, nextFoldLevel, type Needs } from '../src/board/topbarFold';
import { StoreProvider, useStore, type Panel } from '../src/store';
import type { View } from '../src/types';
import { board, fake, view } from './fakeHost';

describe('fold rules', () => {
  it('adds up: search button, then icons only, then one control after another into More', () => {
    expect(foldAt(0)).toEqual({ searchButton: false, iconsOnly: false, moved: new Set() });
    expect(foldAt(1)).toMatchObject({ searchButton: true, iconsOnly: false });
    expect(foldAt(2)).toMatchObject({ searchButton: true, iconsOnly: true, moved: new Set() });
    expect([...foldAt(4).moved]).toEqual(MOVABLE.slice(0, 2));
    expect([...foldAt(99).moved]).toEqual([...MOVABLE]);
    expect(foldAt(-3)).toEqual(foldAt(0));
  });

  const m = (...pairs: [number, number][]): Needs => new Map(pairs);
  it.each([
    ['folds while the need exceeds the width', 0, 1000, 1200, m(), 1],
    ['stays folded at the last level however narrow', MAX_FOLD, 300, 800, m(), MAX_FOLD],
    ['tries the level below when its need is unknown', 3, 1000, 900, m([3, 900]), 2],
    ['unfolds when the level below is known to fit', 3, 1000, 900, m([2, 980], [3, 900]), 2],
    ['stays when the level below is known not to fit', 3, 1000, 900, m([2, 1100], [3, 900]), 3],
    ['stays unfolded when it fits', 0, 1000, 900, m(), 0],
    // The controls changed (a longer name, a new member): the figure kept for level 2 is stale.
    ['forgets stale needs and tries again', 3, 1000, 950, m([2, 1100], [3, 900]), 2],
  ])('%s', (_what, level, width, need, needs, want) => {
    expect(nextFoldLevel(level, width, need, needs).level).toBe(want);
  });

  it('settles: trying a level that overflows comes back and stays', () => {
    // Needs per level as the bar would measure them: 1300, 1100, 950, 900, ...
    const needOf = (l: number) => [1300, 1100, 950, 900, 860, 820, 780, 740, 700, 660][l];
    for (const width of [1400, 1200, 1000, 960, 900, 600]) {
      let level = 0;
      let needs: Needs = new Map();
      const seen: number[] = [];
      for (let i = 0; i < 40; i++) {
        const next = nextFoldLevel(level, width, needOf(level), needs);
        needs = next.needs;
        if (next.level === level) break;
        level = next.level;
        seen.push(level);
      }
      expect(seen.length).toBeLessThan(20);
      const want = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].find((l) => needOf(l) <= width) ?? MAX_FOLD;
      expect(level).toBe(want);
      // Starting folded and widening comes back to the same level.
      let back = MAX_FOLD;
      for (let i = 0; i < 40; i++) {
        const next = nextFoldLevel(back, width, needOf(back), needs);
        needs = next.needs;
        if (next.level === back) break;
        back = next.level;
      }
      expect(back).toBe(want);
    }
  });
});

// ------------------------------------------------------------ laid out

// The width each control takes, by what it is; the bar's width is set per test.
function widthOf(el: HTMLElement): number {
  const c = el.classList;
  if (c.contains('brand')) return 110;
  if (c.contains('board-switch')) return 150;
  if (c.contains('scope-chip')) return 120;
  if (c.contains('grow')) return 0;
  if (c.contains('search')) return 260;
  if (c.contains('tool-btn')) return c.contains('icon-only') ? 34 : 120;
  if (c.contains('people-btn')) return el.textContent?.includes('Invite') ? 130 : 80;
  if (c.contains('sync')) return c.contains('compact') ? 30 : 80;
  if (c.contains('invite-chip')) return el.textContent?.includes('invite') ? 90 : 44;
  return 34;
}

let barWidth = 1440;
let openPanel: Panel | null = null;
let theme = '';
function Probe() {
  const s = useStore();
  openPanel = s.panel;
  theme = s.theme;
  return null;
}
function Harness({ initial }: { initial: View }) {
  const [v, setV] = useState(initial);
  return <StoreProvider view={v} setView={setV}><AppShell /><Probe /></StoreProvider>;
}

const busyView = () => view({
  state: {
    boards: [board({
      id: 'b1', name: 'A board with a very long name that goes on and on', key: 'LB',
      members: [1, 2, 3, 4, 5, 6].map((i) => ({ id: `m${i}`, name: `Member ${i}`, color: '#5b9dff' })),
    })],
  },
  meta: {
    b1: {
      id: 'b1', scope: 'org', org_id: 3, org_name: 'Acme Corporation', owner_name: null, role: 'editor',
      version: 1, updated_at: '2026-01-01T00:00:00Z', updated_by_name: null,
    },
  },
  invite_count: 2,
});

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return widthOf(this);
  });
  vi.spyOn(Element.prototype, 'clientWidth', 'get').mockImplementation(function (this: Element) {
    return this.classList.contains('topbar') ? barWidth : 0;
  });
});
afterEach(() => vi.restoreAllMocks());

// Every control by its accessible name, each found in the bar or in the open "More" menu.
const CONTROLS = ['Search cards', 'Filter', 'Report', 'Automations', 'Invite', 'Board settings', 'Toggle theme',
  'Saved', '2 invites', 'Notifications', 'Account'];

describe('the top bar at a width', () => {
  it.each([1440, 1280, 1024, 900])('keeps every control in reach at %i px', (width) => {
    barWidth = width;
    fake.on('tick', null);
    render(<Harness initial={busyView()} />);
    const bar = document.querySelector<HTMLElement>('header.topbar')!;
    const level = Number(bar.dataset.fold);
    const more = within(bar).queryByRole('button', { name: 'More' });
    if (more) fireEvent.click(more);
    const menu = document.querySelector<HTMLElement>('.more-menu');
    for (const name of CONTROLS) {
      const found = [bar, menu].flatMap((where) => (where ? ['button', 'textbox'] : [])
        .flatMap((role) => within(where!).queryAllByRole(role, { name: new RegExp(name) })));
      expect(found.length, `${name} at ${width} px, level ${level}`).toBeGreaterThan(0);
    }
    // Its controls fit the bar once it has settled (the shrinking ones count at their least width, 0 here).
    const kids = ([...bar.children] as HTMLElement[]).filter((el) => el.dataset.shrinks === undefined);
    const need = kids.reduce((sum, el) => sum + widthOf(el), 0);
    expect(need).toBeLessThanOrEqual(width);
    if (width === 1440) expect(level).toBe(0);
  });

  it('opens panels and switches the theme from More, and Ctrl+F opens the folded search', async () => {
    barWidth = 300;
    fake.on('tick', null);
    render(<Harness initial={busyView()} />);
    const bar = document.querySelector<HTMLElement>('header.topbar')!;
    expect(bar.dataset.fold).toBe(String(MAX_FOLD));
    expect(screen.queryByRole('textbox', { name: 'Search cards' })).toBeNull();

    const more = () => within(bar).getByRole('button', { name: 'More' });
    // A menu like the others: its first item takes the focus, Escape gives it back.
    more().focus();
    fireEvent.click(more());
    expect(document.activeElement).toBe(within(screen.getByRole('menu', { name: 'More' })).getAllByRole('menuitem')[0]);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.activeElement).toBe(more());
    fireEvent.click(more());
    fireEvent.click(screen.getByRole('menuitem', { name: 'Board settings' }));
    expect(openPanel).toBe('settings');
    expect(document.querySelector('.more-menu')).toBeNull();

    const before = theme;
    fireEvent.click(more());
    fireEvent.click(screen.getByRole('menuitem', { name: 'Toggle theme' }));
    expect(theme).not.toBe(before);

    act(() => { fireEvent.keyDown(document.body, { key: 'f', ctrlKey: true }); });
    const field = screen.getByRole('textbox', { name: 'Search cards' });
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.change(field, { target: { value: 'login' } });
    // The folded search shows that a search is on.
    expect(within(bar).getByRole('button', { name: 'Search cards' }).className).toContain('active');
  });
});
