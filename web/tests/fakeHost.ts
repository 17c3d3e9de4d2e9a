// A scripted stand-in for the desktop layer: tests answer commands with
// handlers, read the calls that were made, and push events.
import type { ChannelUse, Host } from '../src/bridge';
import type { Board, Card, View } from '../src/types';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call { cmd: string; args: Record<string, unknown> }

export const fake = {
  calls: [] as Call[],
  handlers: new Map<string, Handler>(),
  listeners: new Map<string, Set<(p: unknown) => void>>(),
  opened: [] as string[],
  /** Per call through the view channel: whether it asked to start over. */
  whole: [] as boolean[],
  /** Per call through the view channel: how it asked the View to travel. */
  uses: [] as ChannelUse[],
  reset() {
    this.calls = [];
    this.whole = [];
    this.uses = [];
    this.handlers.clear();
    this.listeners.clear();
    this.opened = [];
  },
  /** Answers a command: a function is called, anything else is the answer. */
  on(cmd: string, answer: unknown) {
    this.handlers.set(cmd, typeof answer === 'function' ? (answer as Handler) : () => answer);
  },
  emit(event: string, payload: unknown) {
    for (const l of this.listeners.get(event) ?? []) l(payload);
  },
  sent(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  },
};

export const host: Host = {
  invoke(cmd, args = {}) {
    fake.calls.push({ cmd, args });
    const h = fake.handlers.get(cmd);
    if (!h) return Promise.reject(`Command ${cmd} not found`);
    try {
      const out = h(args);
      return out instanceof Promise ? out : Promise.resolve(out);
    } catch (e) {
      return Promise.reject(e);
    }
  },
  invokeView(cmd, args, use) {
    fake.whole.push(use !== 'delta' && use !== 'rest');
    fake.uses.push(use);
    return host.invoke(cmd, args);
  },
  listen(event, handler) {
    const set = fake.listeners.get(event) ?? new Set();
    fake.listeners.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  },
  cloudOrigin: 'https://cloud.example',
  version: '0.2.1',
  opener: { openUrl: (url) => { fake.opened.push(url); return Promise.resolve(null); } },
  notification: {
    isPermissionGranted: () => Promise.resolve(true),
    requestPermission: () => Promise.resolve('granted'),
    sendNotification: () => Promise.resolve(null),
  },
  updater: { check: () => Promise.resolve(null), downloadAndInstall: () => Promise.resolve(null) },
  process: { restart: () => new Promise(() => {}) },
};

/** A promise with its resolve and reject at hand, for answers that wait. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

export function card(over: Partial<Card> = {}): Card {
  return {
    id: 'c1', number: 1, list_id: 'l1', title: 'Card', description: '', tag_ids: [], member_ids: [],
    start_date: null, due_date: null, priority: 'none', kind: null, completed: false, completed_at: null,
    archived: false, overdue_fired: false, checklists: [], comments: [], activity: [],
    created_at: '2026-01-01T00:00:00.000Z', ...over,
  };
}

export function board(over: Partial<Board> = {}): Board {
  return {
    id: 'b1', name: 'Board', key: 'BRD', color: 'indigo', members: [], tags: [],
    lists: [{ id: 'l1', name: 'To do', archived: false, color: null, sort: null }],
    cards: [], rules: [], next_number: 1, kinds: [], background: null, ...over,
  };
}

export function view(over: Partial<View> = {}): View {
  return {
    user: { id: 7, email: 'ann@example.com', name: 'Ann Lee', is_admin: false },
    state: { boards: [] }, meta: {}, orgs: [], sync: { state: 'synced', message: null }, set_aside: [],
    local_boards: 0, imported_local: false, invite_count: 0, notification_count: 0, ...over,
  };
}

export const signedOut = () => view({ user: null });
