// The commands of a card and of a list, each declared once: its label, its
// icon, its key, when it can run and what it sends. The tile, its context
// menu, the list menu, the card dialog and the board's keys all run them
// through `runCommand`, so a guard is written in one place.
//
// A command runs only on a card or list the shown board holds. Commands that
// change the board are refused on a view-only board before anything is sent
// (with the message the backend would give); on a board whose cards have not
// all come yet they run, and `act` holds the edit until the board is whole.
import { shownTitle } from './helpers';
import { confirmDialog } from './ui';
import type { Action, Board, Card, List, ListSort, Priority } from './types';

export const VIEW_ONLY_MESSAGE = 'You have view-only access to this board.';
export const ARCHIVED_TOAST = 'Card archived — restore it from Settings → Archive';

/** What commands run against: the store's edit and the board screen's state. */
export interface CommandEnv {
  act: (action: Action, boardId?: string | null) => Promise<boolean>;
  openCard: (id: string | null) => void;
  notify: (text: string) => void;
  board: () => Board;
  readOnly: () => boolean;
  /** Puts a card's tile into in-place rename. */
  rename: (cardId: string) => void;
}

export interface Command<T, A> {
  label: (target: T) => string;
  icon: string;
  /** The `KeyboardEvent.key` values that run it where a key does (on a focused or hovered tile). */
  keys?: readonly string[];
  /** How the key is shown in a menu. */
  keyCap?: string;
  /** Whether it changes the board: refused on a view-only board. */
  edits: boolean;
  /** A further condition, beyond the target being on the board. */
  when?: (target: T, board: Board, arg: A) => boolean;
  /** What it does; resolves true when it was carried out. */
  run: (target: T, env: CommandEnv, arg: A) => Promise<boolean> | void;
}

export type CardCommand<A = void> = Command<Card, A>;
export type ListCommand<A = void> = Command<List, A>;

const sent = (p: Promise<boolean>) => p;

export const cardCommands = {
  open: {
    label: () => 'Open card', icon: 'board', keys: ['Enter', ' '], edits: false,
    run: (c, env) => env.openCard(c.id),
  } as CardCommand,
  rename: {
    label: () => 'Rename', icon: 'edit', keys: ['F2'], keyCap: 'F2', edits: true,
    run: (c, env) => env.rename(c.id),
  } as CardCommand,
  complete: {
    label: (c) => (c.completed ? 'Reopen' : 'Mark complete'), icon: 'check', edits: true,
    run: (c, env) => sent(env.act({ type: 'set_complete', card_id: c.id, done: !c.completed })),
  } as CardCommand,
  duplicate: {
    label: () => 'Duplicate', icon: 'copy', edits: true,
    run: (c, env) => sent(env.act({ type: 'duplicate_card', card_id: c.id })),
  } as CardCommand,
  toggleTag: {
    label: () => 'Tags', icon: 'tag', edits: true,
    when: (_c, board, tagId) => board.tags.some((t) => t.id === tagId),
    run: (c, env, tagId) => sent(env.act({ type: 'toggle_tag', card_id: c.id, tag_id: tagId })),
  } as CardCommand<string>,
  priority: {
    label: () => 'Priority', icon: 'flag', edits: true,
    run: (c, env, priority) => sent(env.act({ type: 'set_priority', card_id: c.id, priority })),
  } as CardCommand<Priority>,
  kind: {
    label: () => 'Type', icon: 'text', edits: true,
    run: (c, env, kind) => sent(env.act({ type: 'set_kind', card_id: c.id, kind })),
  } as CardCommand<string | null>,
  /** To the end of a list that is not archived (the card's own list included). */
  moveTo: {
    label: () => 'Move to', icon: 'arrow', edits: true,
    when: (_c, board, listId) => board.lists.some((l) => l.id === listId && !l.archived),
    run: (c, env, listId) => sent(env.act({ type: 'move_card', card_id: c.id, list_id: listId, before_id: null })),
  } as CardCommand<string>,
  archive: {
    label: () => 'Archive', icon: 'archive', keys: ['Delete'], keyCap: 'Del', edits: true,
    run: (c, env) => sent(env.act({ type: 'archive_card', card_id: c.id })),
  } as CardCommand,
  /** Asks first; resolves true once the card is deleted. */
  remove: {
    label: () => 'Delete permanently', icon: 'trash', edits: true,
    run: async (c, env) => {
      const ok = await confirmDialog({
        title: 'Delete this card?',
        message: `“${shownTitle(c.title)}” will be permanently deleted. Archive it instead if you might need it later.`,
        confirmLabel: 'Delete card',
        danger: true,
      });
      return ok && env.act({ type: 'delete_card', card_id: c.id });
    },
  } as CardCommand,
};

export const listCommands = {
  rename: {
    label: () => 'Rename list', icon: 'edit', edits: true,
    run: (l, env, name) => sent(env.act({ type: 'rename_list', list_id: l.id, name })),
  } as ListCommand<string>,
  sort: {
    label: () => 'Sort cards by', icon: 'sort', edits: true,
    run: (l, env, sort) => sent(env.act({ type: 'set_list_sort', list_id: l.id, sort })),
  } as ListCommand<ListSort | null>,
  color: {
    label: () => 'List color', icon: 'image', edits: true,
    run: (l, env, color) => sent(env.act({ type: 'set_list_color', list_id: l.id, color })),
  } as ListCommand<string | null>,
  archive: {
    label: () => 'Archive list', icon: 'archive', edits: true,
    run: (l, env) => sent(env.act({ type: 'archive_list', list_id: l.id })),
  } as ListCommand,
  /** Asks first, telling how many cards go with the list. */
  remove: {
    label: () => 'Delete list', icon: 'trash', edits: true,
    run: async (l, env) => {
      const total = env.board().cards.filter((c) => c.list_id === l.id && !c.archived).length;
      const ok = await confirmDialog({
        title: `Delete “${shownTitle(l.name)}”?`,
        message: `This permanently deletes the list and its ${total} card(s). Archive it instead if you might need it later.`,
        confirmLabel: 'Delete list',
        danger: true,
      });
      return ok && env.act({ type: 'delete_list', list_id: l.id });
    },
  } as ListCommand,
};

function holds(board: Board, target: Card | List): boolean {
  const items: readonly (Card | List)[] = 'list_id' in target ? board.cards : board.lists;
  return items.some((x) => x.id === target.id && !x.archived);
}

/** Whether a command can run on `target` now. */
export function canRun<T extends Card | List, A>(cmd: Command<T, A>, target: T, env: CommandEnv, arg: A): boolean {
  const board = env.board();
  if (cmd.edits && env.readOnly()) return false;
  return holds(board, target) && (!cmd.when || cmd.when(target, board, arg));
}

/**
 * Runs a command when it can run; on a view-only board an edit is refused
 * with the backend's message. Resolves true when it was carried out.
 */
export async function runCommand<T extends Card | List, A>(
  cmd: Command<T, A>, target: T, env: CommandEnv, arg: A,
): Promise<boolean> {
  if (!canRun(cmd, target, env, arg)) {
    if (cmd.edits && env.readOnly()) env.notify(VIEW_ONLY_MESSAGE);
    return false;
  }
  const out = await cmd.run(target, env, arg);
  return out ?? true;
}

/** The card command a key runs on a tile, if any. */
export function cardCommandForKey(key: string): CardCommand | null {
  for (const cmd of [cardCommands.rename, cardCommands.archive]) if (cmd.keys?.includes(key)) return cmd;
  return null;
}
