// The page's only way to the backend: wraps the desktop layer's
// window.__TAVRELLO__ (commands, the tv-view event, the URL opener, desktop
// notifications, the updater and restarts). No other module touches it.
//
// Views travel as changes: every command that answers a View, and every
// tv-view push, carries only what differs from the View the page got last
// (a message of the view channel, below), and this module rebuilds the whole
// View from the one it holds. Boards, lists and cards that did not change keep
// their object identity, so the components that show them are skipped.
//
// The first View leads with the board the page opens: that board comes light
// (its cards without their activity, which the board screen never shows), the
// others as heads (a board without its cards) that stand in the board list
// until the page, once that first View is drawn, asks for the rest (`loadRest`),
// which brings the light board whole first. A board held only as a head is
// pending (`isPending`): the store shows it only once it has come. A board held
// as a head or light is partial (`isPartial`): edits to it wait until every
// board has come whole (`viewComplete`).
import { afterFrame } from './afterFrame';
import { perfMark } from './perf';
import { VIEW_MEMBERS, type Action, type AppState, type Board, type BoardMeta, type Card, type View } from './types';

/** What the desktop layer installs before the page's scripts run. */
export interface Host {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The same, with a View answered as a message of the view channel (see `ChannelUse`). */
  invokeView(cmd: string, args: Record<string, unknown>, use: ChannelUse): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  cloudOrigin: string;
  version: string;
  opener: { openUrl(url: string): Promise<null> };
  notification: {
    isPermissionGranted(): Promise<boolean>;
    requestPermission(): Promise<'granted' | 'denied'>;
    sendNotification(n: { title: string; body: string }): Promise<null>;
  };
  updater: {
    check(): Promise<{ version: string; body: string } | null>;
    downloadAndInstall(onEvent: (e: { event: string; data?: Record<string, number | null> }) => void): Promise<null>;
  };
  process: { restart(): Promise<never> };
}

declare global {
  interface Window { __TAVRELLO__?: Host }
}

/** The program's eleven commands; nothing else is ever sent. */
export type CommandName =
  | 'get_view' | 'dispatch' | 'tick' | 'cloud_skip_import' | 'dismiss_set_aside' | 'auth_login' | 'auth_signup'
  | 'auth_logout' | 'cloud_refresh' | 'cloud_import_local' | 'api_call';

// Outside the program (a plain browser) every call fails with a readable text
// instead of a TypeError deep inside a component.
function host(): Host {
  const h = window.__TAVRELLO__;
  if (!h) throw new Error('The desktop layer is missing.');
  return h;
}

function invoke<T>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return host().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The cloud origin the backend uses; links and background images live under it. */
export const CLOUD_ORIGIN: string = (() => {
  const origin = window.__TAVRELLO__?.cloudOrigin ?? '';
  return origin.replace(/\/+$/, '');
})();

export const APP_VERSION: string = window.__TAVRELLO__?.version ?? '';

// ---- The view channel ---------------------------------------------------

/**
 * How a View answer travels: 'delta' changes the View the page holds; 'whole'
 * starts the channel over; `lead` starts it over with only that board whole
 * (the first board when none has that id) and the others as heads; 'rest'
 * brings the boards the page holds as heads.
 */
export type ChannelUse = 'delta' | 'whole' | 'rest' | { lead: string };

/** A board without its cards, as a message gives a board the page does not hold yet. */
export type BoardHead = Omit<Board, 'cards'>;

/** A board of a message: the held one of that revision, given whole or light, or changed from a held one. */
export type BoardEntry =
  | [id: string, rev: number]
  | { id: string; rev: number; board: Board }
  | { id: string; rev: number; light: Board }
  | { id: string; rev: number; head: BoardHead }
  | { id: string; rev: number; from: number; set?: Partial<Board>; cards?: (Card | [start: number, count: number])[] };

/**
 * One message of the view channel: `seq` numbers it, `base` names the message
 * whose View it changes (0: it stands alone); `boards` and the other View
 * members are there only when they differ from the base's.
 */
export interface ViewMessage extends Partial<Omit<View, 'state'>> {
  seq: number;
  base: number;
  boards?: BoardEntry[];
}

/** The View the page holds; `pending` marks each board held as a head or light. */
export interface Held { seq: number; view: View; revs: number[]; pending: boolean[] }

let held: Held | null = null;
let wholeRequest: Promise<View> | null = null;
// The stand-ins of boards held as heads: a head with no cards.
const stubs = new WeakSet<Board>();
// The boards held light: every card's activity is empty until the board comes whole.
const lights = new WeakSet<Board>();
const viewCallbacks = new Set<(view: View) => void>();
let complete: { promise: Promise<View>; resolve: (view: View) => void } | null = null;

/** Whether `board` stands for a board whose cards have not come yet. */
export const isPending = (board: Board): boolean => stubs.has(board);

/** Whether `board` has not come whole yet: its cards, or their activity, are still to come. */
export const isPartial = (board: Board): boolean => stubs.has(board) || lights.has(board);

/** Resolves with the first View that holds every board whole (at once when the held one does). */
export function viewComplete(): Promise<View> {
  if (complete) return complete.promise;
  return held ? Promise.resolve(held.view) : new Promise<View>(() => {});
}

const isMessage = (value: unknown): value is ViewMessage =>
  typeof value === 'object' && value !== null && 'seq' in value && 'base' in value;

const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/** `next`, keeping `prev` (or, in a list of records with ids, each equal record of it) where they are equal. */
function keep<T>(prev: T, next: T): T {
  if (same(prev, next)) return prev;
  if (!Array.isArray(prev) || !Array.isArray(next)) return next;
  const byId = new Map<unknown, unknown>();
  for (const item of prev) if (item && typeof item === 'object' && 'id' in item) byId.set(item.id, item);
  return next.map((item) => {
    const old = item && typeof item === 'object' && 'id' in item ? byId.get(item.id) : undefined;
    return old !== undefined && same(old, item) ? old : item;
  }) as T;
}

function rebuildCards(base: Card[], entries: (Card | [number, number])[]): Card[] | null {
  const cards: Card[] = [];
  for (const entry of entries) {
    if (!Array.isArray(entry)) {
      cards.push(entry);
      continue;
    }
    const [start, count] = entry;
    if (start < 0 || count < 1 || start + count > base.length) return null;
    for (let i = start; i < start + count; i++) cards.push(base[i]);
  }
  return cards;
}

function stub(head: BoardHead, previous: Board | undefined): Board {
  if (previous && stubs.has(previous) && same({ ...previous, cards: undefined }, { ...head, cards: undefined })) return previous;
  const board: Board = { ...head, cards: [] };
  stubs.add(board);
  return board;
}

function rebuildBoard(entry: BoardEntry, byRev: Map<number, Board>, heads: Map<string, Board>): Board | null {
  if (Array.isArray(entry)) {
    const board = byRev.get(entry[1]);
    return board && board.id === entry[0] ? board : null;
  }
  if ('board' in entry) {
    lights.delete(entry.board);
    return entry.board;
  }
  if ('light' in entry) {
    if (entry.light.id !== entry.id) return null;
    lights.add(entry.light);
    return entry.light;
  }
  if ('head' in entry) return entry.head.id === entry.id ? stub(entry.head, heads.get(entry.id)) : null;
  // A light board is never the base of a change.
  const base = byRev.get(entry.from);
  if (!base || base.id !== entry.id || lights.has(base)) return null;
  const next: Board = { ...base };
  const set = (entry.set ?? {}) as Record<string, unknown>;
  const fields = next as unknown as Record<string, unknown>;
  for (const key of Object.keys(set)) fields[key] = keep(fields[key], set[key]);
  if (entry.cards) {
    const cards = rebuildCards(base.cards, entry.cards);
    if (!cards) return null;
    next.cards = cards;
  }
  return next;
}

function keepMeta(prev: Record<string, BoardMeta>, next: Record<string, BoardMeta>) {
  const out: Record<string, BoardMeta> = {};
  for (const id of Object.keys(next)) {
    const old = Object.prototype.hasOwnProperty.call(prev, id) ? prev[id] : undefined;
    out[id] = old !== undefined && same(old, next[id]) ? old : next[id];
  }
  return out;
}

/**
 * The View of `message` rebuilt on `from` (what the page holds), or null when
 * it cannot be: `from` is not its base, or names a board revision it lacks.
 */
export function applyViewMessage(from: Held | null, message: ViewMessage): Held | null {
  const prev = message.base === 0 ? null : from;
  if (message.base !== 0 && (!from || from.seq !== message.base)) return null;
  let state: AppState;
  let revs: number[];
  let pending: boolean[];
  if (message.boards === undefined) {
    if (!prev) return null;
    state = prev.view.state;
    revs = prev.revs;
    pending = prev.pending;
  } else {
    // Boards held whole or light are kept by revision; heads only for their identity.
    const byRev = new Map<number, Board>();
    const heads = new Map<string, Board>();
    if (prev) {
      prev.view.state.boards.forEach((board, i) => {
        if (stubs.has(board)) heads.set(board.id, board);
        else byRev.set(prev.revs[i], board);
      });
    }
    const boards: Board[] = [];
    revs = [];
    pending = [];
    for (const entry of message.boards) {
      const board = rebuildBoard(entry, byRev, heads);
      if (!board) return null;
      boards.push(board);
      revs.push(Array.isArray(entry) ? entry[1] : entry.rev);
      pending.push(isPartial(board));
    }
    state = { boards };
  }
  // Every member in the declared order: from the message when it carries it, else as held.
  const carried = message as unknown as Partial<View>;
  const view: Partial<Record<keyof View, unknown>> = {};
  for (const key of VIEW_MEMBERS) {
    if (key === 'state') view.state = state;
    else if (key === 'meta' && prev && carried.meta) view.meta = keepMeta(prev.view.meta, carried.meta);
    else view[key] = key in message ? carried[key] : prev?.view[key];
    if (view[key] === undefined) return null;
  }
  return { seq: message.seq, view: view as View, revs, pending };
}

/** Starts the channel over: the backend answers get_view with a message that stands alone. */
function requestWhole(): Promise<View> {
  if (!wholeRequest) {
    const request = viewAnswer(host().invokeView('get_view', {}, 'whole'), false).then((view) => {
      if (!view) throw new Error('The backend sent no view.');
      return view;
    });
    wholeRequest = request;
    const done = () => { if (wholeRequest === request) wholeRequest = null; };
    request.then(done, done);
  }
  return wholeRequest;
}

/** A View, null, or a message of the channel as the page gets it: as the View it stands for. */
function receive(answer: unknown, mayRetry: boolean): View | null | Promise<View> {
  perfMark('tv:answer');
  if (!isMessage(answer)) return answer as View | null;
  const next = applyViewMessage(held, answer);
  perfMark('tv:rebuilt');
  if (next) {
    hold(next);
    return next.view;
  }
  // A message the page cannot rebuild (one before it went missing): ask for the whole View.
  if (!mayRetry) throw new Error('The view could not be rebuilt.');
  return requestWhole();
}

function hold(next: Held): void {
  held = next;
  const partial = next.pending.includes(true);
  if (partial && !complete) {
    let resolve!: (view: View) => void;
    const promise = new Promise<View>((res) => { resolve = res; });
    complete = { promise, resolve };
  } else if (!partial && complete) {
    const done = complete;
    complete = null;
    done.resolve(next.view);
  }
}

let restRequest = false;

/**
 * Asks for the boards held as heads (once the first View is on screen). They
 * come a few at a time, one answer a frame, and each View they complete goes
 * to the `onViewEvent` subscribers. Does nothing when every board is held or
 * a request is on its way.
 */
export function loadRest(): void {
  if (restRequest || !held || !held.pending.includes(true)) return;
  let answer: Promise<unknown>;
  try {
    answer = host().invokeView('get_view', {}, 'rest');
  } catch {
    return;
  }
  restRequest = true;
  viewAnswer(answer).then((view) => {
    if (view) for (const callback of [...viewCallbacks]) callback(view);
  }, () => {}).then(() => {
    restRequest = false;
    if (held?.pending.includes(true)) afterFrame(loadRest);
  });
}

function viewAnswer(answer: Promise<unknown>, mayRetry = true): Promise<View | null> {
  // Rebuilt in the very reaction to the answer, so messages apply in the order they came.
  return answer.then((value) => receive(value, mayRetry));
}

function invokeView<T extends View | null>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return viewAnswer(host().invokeView(cmd, args, 'delta')) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * The first View, leading with the board of id `shown` (the one the page will
 * open) when given: the other boards come with `loadRest`.
 */
export function getView(shown?: string): Promise<View> {
  try {
    const use: ChannelUse = shown === undefined ? 'whole' : { lead: shown };
    return viewAnswer(host().invokeView('get_view', {}, use), false) as Promise<View>;
  } catch (e) {
    return Promise.reject(e);
  }
}
export const dispatchAction = (boardId: string | null, action: Action) =>
  invokeView<View>('dispatch', { boardId, action });
export const tick = () => invokeView<View | null>('tick');
export const cloudRefresh = () => invokeView<View | null>('cloud_refresh');
export const authLogin = (email: string, password: string) => invokeView<View>('auth_login', { email, password });
export const authSignup = (name: string, email: string, password: string) =>
  invokeView<View>('auth_signup', { name, email, password });
export const authLogout = () => invokeView<View>('auth_logout');
export const cloudImportLocal = () => invokeView<View>('cloud_import_local');
export const cloudSkipImport = () => invokeView<View>('cloud_skip_import');
export const dismissSetAside = () => invokeView<View>('dismiss_set_aside');
export const apiCall = <T = unknown>(method: string, path: string, body?: unknown) =>
  invoke<T>('api_call', { method, path, body: body === undefined ? null : body });

/**
 * Joins path segments for `apiCall`, percent-encoding each one, so an id taken
 * from data can never add a segment, a query or a fragment to the path.
 */
export function apiPath(...segments: (string | number)[]): string {
  return segments.map((s) => encodeURIComponent(String(s))).join('/');
}

/** Subscribes to pushed views; resolves with the function that ends it. */
export function onViewEvent(callback: (view: View) => void): Promise<() => void> {
  try {
    const stop = host().listen('tv-view', (payload) => {
      let view: View | null | Promise<View>;
      try {
        view = receive(payload, true);
      } catch {
        return;
      }
      if (view instanceof Promise) view.then(callback, () => {});
      else if (view) callback(view);
    });
    viewCallbacks.add(callback);
    return Promise.resolve(() => {
      viewCallbacks.delete(callback);
      stop();
    });
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Opens an address in the system's browser, never in the page's own window. */
export function openExternal(url: string): Promise<void> {
  try {
    return host().opener.openUrl(url).then(() => undefined);
  } catch (e) {
    return Promise.reject(e);
  }
}

export const notifications = {
  isPermissionGranted: () => host().notification.isPermissionGranted(),
  requestPermission: () => host().notification.requestPermission(),
  send: (title: string, body: string) => host().notification.sendNotification({ title, body }),
};

export const updater = {
  check: () => host().updater.check(),
  downloadAndInstall: (onEvent: Parameters<Host['updater']['downloadAndInstall']>[0]) =>
    host().updater.downloadAndInstall(onEvent),
  restart: () => host().process.restart(),
};

/** The standard string conversion of a rejection, shown to the user as it comes. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
