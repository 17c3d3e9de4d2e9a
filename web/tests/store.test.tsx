// The board store against the fake desktop layer: the edit queue, selection, notifications, timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { getView, onViewEvent } from '../src/bridge';
import { useStore, type Store } from '../src/store';
import type { View } from '../src/types';
import { board, card, deferred, fake, view } from './fakeHost';
import { StoreHarness } from './storeHarness';

let store: Store;
function Harness({ initial }: { initial: View }) {
  return <StoreHarness initial={initial} onStore={(s) => { store = s; }} />;
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const twoBoards = () => view({ state: { boards: [board({ id: 'b1' }), board({ id: 'b2', name: 'Second' })] } });

beforeEach(() => {
  vi.useFakeTimers();
  fake.on('tick', null);
});
afterEach(() => vi.useRealTimers());

describe('act', () => {
  it('sends edits one after another, goes on after a failure and tells each caller the outcome', async () => {
    const first = deferred<View>();
    const answers = [() => first.promise, () => twoBoards()];
    fake.on('dispatch', () => answers.shift()!());
    render(<Harness initial={twoBoards()} />);
    const results: boolean[] = [];
    act(() => {
      store.act({ type: 'add_list', name: 'A' }).then((ok) => results.push(ok));
      store.act({ type: 'add_list', name: 'B' }).then((ok) => results.push(ok));
    });
    await flush();
    expect(fake.sent('dispatch')).toHaveLength(1);
    first.reject('list not found');
    await flush();
    expect(fake.sent('dispatch').map((c) => (c.args.action as { name: string }).name)).toEqual(['A', 'B']);
    expect(fake.sent('dispatch')[1].args.boardId).toBe('b1');
    expect(results).toEqual([false, true]);
    expect(store.toast).toBe('list not found');
    await act(() => vi.advanceTimersByTimeAsync(3600));
    expect(store.toast).toBeNull();
  });

  it('selects a created board and falls back when the shown board is deleted', async () => {
    const created = view({ state: { boards: [board({ id: 'b1' }), board({ id: 'b2' }), board({ id: 'b3' })] } });
    fake.on('dispatch', ({ action }: Record<string, unknown>) =>
      ((action as { type: string }).type === 'create_board' ? created : view({ state: { boards: [board({ id: 'b2' })] } })));
    render(<Harness initial={twoBoards()} />);
    await act(() => store.act({ type: 'create_board', name: 'New', template: false, org_id: null }, null));
    expect(fake.sent('dispatch')[0].args.boardId).toBeNull();
    expect(store.board.id).toBe('b3');
    expect(localStorage.getItem('tv.board')).toBe('b3');
    await act(() => store.act({ type: 'delete_board' }));
    expect(store.board.id).toBe('b2');
  });

  it('keeps the selection when another board is deleted', async () => {
    fake.on('dispatch', () => view({ state: { boards: [board({ id: 'b2' })] } }));
    localStorage.setItem('tv.board', 'b2');
    render(<Harness initial={twoBoards()} />);
    expect(store.board.id).toBe('b2');
    await act(() => store.act({ type: 'delete_board' }, 'b1'));
    expect(store.board.id).toBe('b2');
  });

  it('notifies new cloud assignees other than the user, all of a card in one request', async () => {
    const before = board({ cards: [card({ id: 'c1', member_ids: ['u3'] })] });
    const after = board({
      cards: [
        card({ id: 'c1', number: 4, title: 'Fix it', member_ids: ['u3', 'u7', 'u8', 'u9', 'local1', 'uX'] }),
        card({ id: 'c2', member_ids: ['u7'] }),
      ],
    });
    fake.on('dispatch', view({ state: { boards: [after] } }));
    fake.on('api_call', null);
    render(<Harness initial={view({ state: { boards: [before] } })} />);
    await act(() => store.act({ type: 'toggle_member', card_id: 'c1', member_id: 'u8' }));
    await flush();
    expect(fake.sent('api_call').map((c) => c.args)).toEqual([{
      method: 'POST',
      path: 'notifications',
      body: { kind: 'assigned', board_id: 'b1', card_id: 'c1', card_label: 'BRD-4 Fix it', excerpt: '', user_ids: [8, 9] },
    }]);
  });
});

describe('store state', () => {
  it('shows the first board when tv.board names a board that is gone, and stores it', () => {
    localStorage.setItem('tv.board', 'gone');
    render(<Harness initial={twoBoards()} />);
    expect(store.board.id).toBe('b1');
    expect(localStorage.getItem('tv.board')).toBe('b1');
  });

  it('closes the card dialog when a new view drops the card', async () => {
    const withCard = view({ state: { boards: [board({ cards: [card({ id: 'c1' })] })] } });
    render(<Harness initial={withCard} />);
    act(() => store.openCard('c1'));
    expect(store.openCardId).toBe('c1');
    act(() => store.setView(view({ state: { boards: [board()] } })));
    expect(store.openCardId).toBeNull();
  });

  it('switches the theme on the root element and in storage', () => {
    localStorage.setItem('tv.theme', 'light');
    render(<Harness initial={twoBoards()} />);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    act(() => store.toggleTheme());
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('tv.theme')).toBe('dark');
  });

  it('ticks at once and every minute, whatever the visibility', async () => {
    let answer: View | null = null;
    fake.on('tick', () => answer);
    render(<Harness initial={twoBoards()} />);
    await flush();
    expect(fake.sent('tick')).toHaveLength(1);
    answer = view({ state: { boards: [board({ id: 'b1', name: 'Renamed' })] } });
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(fake.sent('tick')).toHaveLength(2);
    expect(store.board.name).toBe('Renamed');
  });

  it('refuses to be used outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const Outside = () => { useStore(); return null; };
    expect(() => render(<Outside />)).toThrow('store missing');
  });
});

describe('boards that have not come whole yet', () => {
  it('shows a picked board once it has come, and holds edits of it and of the light one until then', async () => {
    const b1 = board({ id: 'b1', name: 'First', cards: [card({ id: 'c1' })] });
    const b2 = board({ id: 'b2', name: 'Second' });
    const { cards: _cards, ...h1 } = b1;
    const { state: _state, ...members } = view();
    const rest = deferred<unknown>();
    const gets: unknown[] = [
      { seq: 1, base: 0, boards: [{ id: 'b1', rev: 1, head: h1 }, { id: 'b2', rev: 2, light: b2 }], ...members },
      rest.promise,
    ];
    fake.on('get_view', () => gets.shift());
    fake.on('dispatch', () => view({ state: { boards: [b1, b2] } }));
    const first = await getView('b2');
    render(<Harness initial={first} />);
    const stop = await onViewEvent((v) => act(() => store.setView(v)));

    expect(store.board.id).toBe('b2');
    act(() => store.selectBoard('b1'));
    expect(store.board.id).toBe('b2');
    act(() => { void store.act({ type: 'add_list', name: 'A' }, 'b1'); });
    act(() => { void store.act({ type: 'add_list', name: 'B' }, 'b2'); });
    await flush();
    expect(fake.sent('dispatch')).toHaveLength(0);

    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(fake.uses).toContain('rest');
    rest.resolve({ seq: 2, base: 1, boards: [{ id: 'b1', rev: 1, board: b1 }, { id: 'b2', rev: 2, board: b2 }] });
    await flush();
    expect(store.board).toEqual(b1);
    expect(localStorage.getItem('tv.board')).toBe('b1');
    expect(fake.sent('dispatch').map((c) => c.args.boardId)).toEqual(['b1', 'b2']);
    stop();
  });
});
