// The card and list commands: when each can run (view-only boards, cards
// and lists no longer on the board) and what each sends.
import { describe, expect, it, vi } from 'vitest';
import {
  VIEW_ONLY_MESSAGE, canRun, cardCommandForKey, cardCommands, listCommands, runCommand, type CommandEnv,
} from '../src/commands';
import type { Action, Board } from '../src/types';
import { board, card } from './fakeHost';

const B = board({
  lists: [
    { id: 'l1', name: 'To do', archived: false, color: null, sort: null },
    { id: 'l2', name: 'Old', archived: true, color: null, sort: null },
  ],
  tags: [{ id: 't1', name: 'Bug', color: '#ef5b5b' }],
  cards: [
    card({ id: 'a', number: 1, list_id: 'l1', title: 'Alpha' }),
    card({ id: 'z', number: 2, list_id: 'l1', title: 'Gone', archived: true }),
  ],
});
const [A, Z] = B.cards;
const [L1, L2] = B.lists;

function env(readOnly: boolean, b: Board = B) {
  const sent: Action[] = [];
  const e: CommandEnv = {
    act: (a) => { sent.push(a); return Promise.resolve(true); },
    openCard: vi.fn(),
    notify: vi.fn(),
    board: () => b,
    readOnly: () => readOnly,
    rename: vi.fn(),
  };
  return { e, sent };
}

describe('when a command can run', () => {
  it.each([
    ['open, on a view-only board', cardCommands.open, A, undefined, true, true],
    ['archive, on a view-only board', cardCommands.archive, A, undefined, true, false],
    ['rename, on a view-only board', cardCommands.rename, A, undefined, true, false],
    ['archive', cardCommands.archive, A, undefined, false, true],
    ['open, an archived card', cardCommands.open, Z, undefined, false, false],
    ['move to an open list', cardCommands.moveTo, A, 'l1', false, true],
    ['move to an archived list', cardCommands.moveTo, A, 'l2', false, false],
    ['toggle a tag the board has', cardCommands.toggleTag, A, 't1', false, true],
    ['toggle a tag the board lost', cardCommands.toggleTag, A, 't9', false, false],
    ['archive a list', listCommands.archive, L1, undefined, false, true],
    ['archive a list, on a view-only board', listCommands.archive, L1, undefined, true, false],
    ['rename an archived list', listCommands.rename, L2, 'New', false, false],
  ] as const)('%s: %s', (_name, cmd, target, arg, readOnly, want) => {
    // @ts-expect-error: the table mixes card and list commands with their own arguments
    expect(canRun(cmd, target, env(readOnly).e, arg)).toBe(want);
  });
});

describe('running a command', () => {
  it('sends what each command stands for', async () => {
    const { e, sent } = env(false);
    await runCommand(cardCommands.complete, A, e, undefined);
    await runCommand(cardCommands.moveTo, A, e, 'l1');
    await runCommand(cardCommands.priority, A, e, 'high');
    await runCommand(cardCommands.kind, A, e, null);
    await runCommand(cardCommands.duplicate, A, e, undefined);
    await runCommand(cardCommands.archive, A, e, undefined);
    await runCommand(listCommands.sort, L1, e, null);
    await runCommand(listCommands.color, L1, e, '#ef5b5b');
    expect(sent).toEqual([
      { type: 'set_complete', card_id: 'a', done: true },
      { type: 'move_card', card_id: 'a', list_id: 'l1', before_id: null },
      { type: 'set_priority', card_id: 'a', priority: 'high' },
      { type: 'set_kind', card_id: 'a', kind: null },
      { type: 'duplicate_card', card_id: 'a' },
      { type: 'archive_card', card_id: 'a' },
      { type: 'set_list_sort', list_id: 'l1', sort: null },
      { type: 'set_list_color', list_id: 'l1', color: '#ef5b5b' },
    ]);
  });

  it('refuses an edit on a view-only board with the view-only message and sends nothing; opening still works', async () => {
    const { e, sent } = env(true);
    expect(await runCommand(cardCommands.archive, A, e, undefined)).toBe(false);
    expect(await runCommand(listCommands.remove, L1, e, undefined)).toBe(false);
    expect(e.notify).toHaveBeenCalledWith(VIEW_ONLY_MESSAGE);
    expect(await runCommand(cardCommands.open, A, e, undefined)).toBe(true);
    expect(e.openCard).toHaveBeenCalledWith('a');
    expect(sent).toEqual([]);
  });

  it('runs nothing, silently, for a card the board no longer holds', async () => {
    const { e, sent } = env(false, { ...B, cards: [] });
    expect(await runCommand(cardCommands.archive, A, e, undefined)).toBe(false);
    expect(e.notify).not.toHaveBeenCalled();
    expect(sent).toEqual([]);
  });

  it('maps F2 and Delete to rename and archive, and no other key', () => {
    expect([cardCommandForKey('F2'), cardCommandForKey('Delete'), cardCommandForKey('Backspace')])
      .toEqual([cardCommands.rename, cardCommands.archive, null]);
  });
});
