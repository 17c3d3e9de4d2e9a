// What the board's columns and tiles need from the board view, handed down
// once through a context whose value never changes, so that reading it never
// re-renders a memoized column or tile: the commands' environment, the tile
// under the pointer (for the F2 and Delete keys) and the drag controller.
import { createContext, useContext, type DragEvent } from 'react';
import type { CommandEnv } from '../commands';
import type { Card, KindDef, Member, Tag } from '../types';
import type { SettingsTab } from '../panels/settingsTabs';

export type { SettingsTab };

/** The one thing being dragged. */
export type DragItem =
  | { kind: 'list'; id: string }
  | { kind: 'card'; id: string; listId: string; height: number | undefined; lifted: boolean };

export interface CardDrop { listId: string; beforeId: string | null }

export interface BoardOps extends CommandEnv {
  openSettings: (tab: SettingsTab) => void;
  /** Tells which tile the pointer is over (null when it leaves `cardId`'s). */
  hover: (cardId: string, over: boolean) => void;
  hovered: () => string | null;
  /** Ends the in-place rename of a tile. */
  endRename: () => void;
  /**
   * The focused tile's card moved to `listId`: its tile there takes the focus
   * once drawn. False (nothing to follow) when the filter hides the card there.
   */
  follow: (cardId: string, listId: string) => boolean;
  /** The card whose tile `listId` should focus now, when it shows it (then forgotten). */
  claimFollow: (listId: string, ids: readonly string[]) => string | null;
  /** The drag item at this moment (drag-over handlers must not wait for a render). */
  dragItem: () => DragItem | null;
  startCardDrag: (e: DragEvent<HTMLElement>, card: Card, tile: HTMLElement) => void;
  startListDrag: (e: DragEvent<HTMLElement>, listId: string) => void;
  /** Sets the card drop target when it differs from the current one. */
  aimCard: (drop: CardDrop) => void;
  dropCard: () => void;
  endDrag: () => void;
}

/** Told on the document when a tile's card moved and its new list should look for it. */
export const FOLLOW_EVENT = 'tv-follow-card';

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
