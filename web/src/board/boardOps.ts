// What the board's columns and tiles need from the board view, handed down
// once through a context whose value never changes, so that reading it never
// re-renders a memoized column or tile. Page-wide tile state lives here too:
// the tile under the pointer and the tiles that can be put into rename mode.
import { createContext, useContext, type DragEvent } from 'react';
import type { Store } from '../store';
import type { Card, KindDef, Member, Tag } from '../types';
import type { SettingsTab } from '../panels/settingsTabs';

export type { SettingsTab };

/** The one thing being dragged. */
export type DragItem =
  | { kind: 'list'; id: string }
  | { kind: 'card'; id: string; listId: string; height: number | undefined; lifted: boolean };

export interface CardDrop { listId: string; beforeId: string | null }

export interface BoardOps {
  act: Store['act'];
  openCard: Store['openCard'];
  notify: Store['notify'];
  openSettings: (tab: SettingsTab) => void;
  /** The drag item at this moment (drag-over handlers must not wait for a render). */
  dragItem: () => DragItem | null;
  startCardDrag: (e: DragEvent<HTMLElement>, card: Card, tile: HTMLElement) => void;
  startListDrag: (e: DragEvent<HTMLElement>, listId: string) => void;
  /** Sets the card drop target when it differs from the current one. */
  aimCard: (drop: CardDrop) => void;
  dropCard: () => void;
  endDrag: () => void;
}

export const BoardOpsContext = createContext<BoardOps | null>(null);

export function useBoardOps(): BoardOps {
  const ops = useContext(BoardOpsContext);
  if (!ops) throw new Error('board ops missing');
  return ops;
}

/** Board data every tile shows beside its card: kept by value, so it changes only when its content does. */
export interface TileContext {
  boardKey: string;
  tags: Tag[];
  members: Member[];
  kinds: KindDef[];
}

/** The id of the card tile under the mouse pointer, for the F2 and Delete keys. */
export const hovered = { cardId: null as string | null };

export const RENAME_EVENT = 'tv-rename';

/** Puts the tile of a card into rename mode. */
export function raiseRename(cardId: string): void {
  window.dispatchEvent(new CustomEvent(RENAME_EVENT, { detail: cardId }));
}

// One window listener for every tile: a tile registers its rename starter
// while mounted, and the event reaches only the tile it names.
const renamers = new Map<string, () => void>();
let listening = false;

function onRename(e: Event) {
  const id = (e as CustomEvent<unknown>).detail;
  if (typeof id === 'string') renamers.get(id)?.();
}

export function registerRenamer(cardId: string, start: () => void): () => void {
  renamers.set(cardId, start);
  if (!listening) {
    window.addEventListener(RENAME_EVENT, onRename);
    listening = true;
  }
  return () => {
    if (renamers.get(cardId) === start) renamers.delete(cardId);
  };
}
