// The board screen's store: the shown board, the open card and panel, the
// filter, the theme, the toast, and `act`, which sends edits strictly one
// after another and replaces the page's view with each answer.
import {
  createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode,
} from 'react';
import {
  apiCall, dispatchAction, errorText, cloudRefresh, isPartial, isPending, loadRest, tick, viewComplete,
} from './bridge';
import { afterFrame } from './afterFrame';
import { cardLabel } from './card/mentions';
import { DEFAULT_FILTER, matchesFilter, type Filter } from './filter';
import { BOARD_KEY, THEME_KEY, readStorage, storedTheme, writeStorage, type Theme } from './storage';
import type { Action, AppState, Board, BoardMeta, Card, View } from './types';

export const TOAST_MS = 3600;
export const TICK_MS = 60_000;

export type Panel = 'automations' | 'settings' | 'patchnotes' | 'share' | 'orgs' | 'invites';

export interface Store {
  view: View;
  state: AppState;
  board: Board;
  meta: BoardMeta | null;
  readOnly: boolean;
  setView: (v: View) => void;
  /** Queues one edit; resolves true when the backend accepted it, false when it refused (shown as a toast). */
  act: (action: Action, boardId?: string | null) => Promise<boolean>;
  refresh: () => Promise<void>;
  selectBoard: (id: string) => void;
  openCardId: string | null;
  openCard: (id: string | null) => void;
  panel: Panel | null;
  setPanel: (p: Panel | null) => void;
  filter: Filter;
  setFilter: (f: Filter) => void;
  matches: (card: Card) => boolean;
  theme: Theme;
  toggleTheme: () => void;
  toast: string | null;
  notify: (text: string) => void;
}

const StoreContext = createContext<Store | null>(null);

export function useStore(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error('store missing');
  return store;
}

const CLOUD_MEMBER = /^u\d+$/;

/**
 * Tells the cloud about cloud members newly assigned to cards by one edit;
 * the user's own assignments and local members are not notified.
 */
export function notifyNewAssignees(before: Board, after: Board, userId: number): void {
  const self = `u${userId}`;
  // Cards the edit left alone are the same objects in both boards.
  const previous = new Map<string, Card>();
  for (const card of before.cards) previous.set(card.id, card);
  for (const card of after.cards) {
    const old = previous.get(card.id);
    if (old === card) continue;
    const had = old ? old.member_ids : [];
    const added = card.member_ids.filter((m) => m !== self && CLOUD_MEMBER.test(m) && !had.includes(m));
    if (added.length === 0) continue;
    apiCall('POST', 'notifications', {
      kind: 'assigned',
      board_id: after.id,
      card_id: card.id,
      card_label: cardLabel(after, card),
      excerpt: '',
      user_ids: added.map((m) => Number(m.slice(1))),
    }).catch(() => {});
  }
}

function shownBoard(boards: Board[], selectedId: string, shownId: string | null): Board {
  const held = (id: string | null) => boards.find((b) => b.id === id && !isPending(b));
  return held(selectedId) ?? held(shownId) ?? boards.find((b) => !isPending(b)) ?? boards[0];
}

function initialBoardId(view: View): string {
  const boards = view.state.boards;
  const stored = readStorage(BOARD_KEY);
  if (stored && boards.some((b) => b.id === stored)) return stored;
  return boards[0]?.id ?? '';
}

export function StoreProvider({ view, setView, children }: { view: View; setView: (v: View) => void; children?: ReactNode }) {
  const [selectedId, setSelectedId] = useState(() => initialBoardId(view));
  const [openCardId, setOpenCardId] = useState<string | null>(null);
  const [panel, setPanel] = useState<Panel | null>(null);
  const [filter, setFilter] = useState<Filter>(DEFAULT_FILTER);
  const [theme, setTheme] = useState<Theme>(storedTheme);
  const [toast, setToast] = useState<string | null>(null);

  const boards = view.state.boards;
  // A board whose cards have not come yet is shown once they have; until then
  // the board shown before stays.
  const shownRef = useRef<string | null>(null);
  const board = shownBoard(boards, selectedId, shownRef.current);
  shownRef.current = board.id;
  const meta = Object.prototype.hasOwnProperty.call(view.meta, board.id) ? view.meta[board.id] : null;
  const readOnly = meta !== null && meta.role === 'viewer';

  // The newest view known; a dispatch answer lands here before React renders it.
  const latest = useRef(view);
  const seen = useRef(view);
  if (seen.current !== view) {
    seen.current = view;
    latest.current = view;
  }
  const viewRef = useRef(view);
  viewRef.current = view;
  const selectedRef = useRef(board.id);
  selectedRef.current = board.id;
  const setViewRef = useRef(setView);
  setViewRef.current = setView;

  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const notify = useCallback((text: string) => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
    setToast(text);
    toastTimer.current = setTimeout(() => { toastTimer.current = null; setToast(null); }, TOAST_MS);
  }, []);
  useEffect(() => () => { if (toastTimer.current) clearTimeout(toastTimer.current); }, []);

  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const act = useCallback((action: Action, boardId?: string | null): Promise<boolean> => {
    const target = boardId !== undefined ? boardId : selectedRef.current;
    const idsBefore = new Set(viewRef.current.state.boards.map((b) => b.id));
    const run = async (): Promise<boolean> => {
      let before = target === null ? undefined : latest.current.state.boards.find((b) => b.id === target);
      // An edit of a board that has not come whole yet waits for it.
      if (before && isPartial(before)) before = (await viewComplete()).state.boards.find((b) => b.id === target);
      try {
        const answer = await dispatchAction(target, action);
        latest.current = answer;
        setViewRef.current(answer);
        const after = target === null ? undefined : answer.state.boards.find((b) => b.id === target);
        if (before && after && answer.user) notifyNewAssignees(before, after, answer.user.id);
        if (action.type === 'create_board') {
          const created = answer.state.boards.find((b) => !idsBefore.has(b.id));
          if (created) setSelectedId(created.id);
        } else if (action.type === 'delete_board') {
          if (!answer.state.boards.some((b) => b.id === selectedRef.current)) {
            setSelectedId(answer.state.boards[0]?.id ?? '');
          }
        }
        return true;
      } catch (e) {
        notify(errorText(e));
        return false;
      }
    };
    const next = chain.current.then(run);
    chain.current = next;
    return next;
  }, [notify]);

  // Scripts that drive the window under WebDriver (the edit benchmark) reach
  // the edit and the shown board; nothing is exposed otherwise.
  useEffect(() => {
    if (!navigator.webdriver) return undefined;
    const w = window as unknown as { __tvStore?: unknown };
    w.__tvStore = {
      act,
      board: () => viewRef.current.state.boards.find((b) => b.id === selectedRef.current),
    };
    return () => { delete w.__tvStore; };
  }, [act]);

  const refresh = useCallback(async () => {
    try {
      const v = await cloudRefresh();
      if (v) setViewRef.current(v);
    } catch (e) {
      notify(errorText(e));
    }
  }, [notify]);

  const selectBoard = useCallback((id: string) => {
    setSelectedId(id);
    setOpenCardId(null);
    setFilter(DEFAULT_FILTER);
  }, []);

  const toggleTheme = useCallback(() => setTheme((t) => (t === 'dark' ? 'light' : 'dark')), []);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    writeStorage(THEME_KEY, theme);
  }, [theme]);

  useEffect(() => {
    writeStorage(BOARD_KEY, board.id);
  }, [board.id]);

  useEffect(() => {
    if (openCardId !== null && !board.cards.some((c) => c.id === openCardId)) setOpenCardId(null);
  }, [board, openCardId]);

  // The boards of a first View that came as heads, and the shown board's
  // cards' activity: asked for once the shown board is on screen (the frame
  // that draws this commit has ended).
  useEffect(() => {
    let alive = true;
    requestAnimationFrame(() => afterFrame(() => { if (alive) loadRest(); }));
    return () => { alive = false; };
  }, []);

  // The overdue sweep: once now, then every minute while the board screen shows.
  useEffect(() => {
    let alive = true;
    const run = () => {
      tick().then((v) => { if (alive && v) setViewRef.current(v); }, () => {});
    };
    run();
    const id = setInterval(run, TICK_MS);
    return () => { alive = false; clearInterval(id); };
  }, []);

  const matches = useCallback((card: Card) => matchesFilter(filter, board, card), [filter, board]);

  const store = useMemo<Store>(() => ({
    view, state: view.state, board, meta, readOnly, setView, act, refresh, selectBoard,
    openCardId, openCard: setOpenCardId, panel, setPanel, filter, setFilter, matches,
    theme, toggleTheme, toast, notify,
  }), [view, board, meta, readOnly, setView, act, refresh, selectBoard, openCardId, panel, filter, matches, theme, toggleTheme, toast, notify]);

  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

/** The message at the foot of the window. */
export function Toast() {
  const { toast } = useStore();
  if (!toast) return null;
  return <div className="toast" role="status">{toast}</div>;
}
