// What the bell and the sync label are made of, kept apart from the
// components: the due items of the signed-in user, the remembered key lists
// (capped, and empty when storage holds something unreadable), the texts of a
// cloud notification and the desktop pop-ups.
import { notifications } from '../bridge';
import { MONTHS, dueState, shownTitle } from '../helpers';
import { readStorage, writeStorage } from '../storage';
import type { Board, Card, View } from '../types';

export const DESKTOP_KEY = 'tv.desktopNotify';
export const DUE_SEEN_KEY = 'tv.dueSeen';
export const DUE_POPPED_KEY = 'tv.duePopped';
export const LAST_POPPED_KEY = 'tv.lastPopped';
/** How many keys each remembered list keeps; the oldest go first. */
export const KEY_LIST_CAP = 300;
/** At most this many desktop pop-ups at once. */
export const MAX_POPUPS = 3;

export const SYNC_LABELS: Record<string, string> = {
  synced: 'Saved', saving: 'Saving…', offline: 'Offline', error: 'Sync issue',
};
/** The label of a sync state; a state the page does not know is shown as it is. */
export const syncLabel = (state: string) => SYNC_LABELS[state] ?? state;

// ------------------------------------------------------------- key lists

/** A remembered list of keys; missing, unreadable or not a list of texts reads as empty. */
export function readKeyList(key: string): string[] {
  const text = readStorage(key);
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter((k): k is string => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

export function writeKeyList(key: string, list: string[]): void {
  writeStorage(key, JSON.stringify(list));
}

/** The old list followed by the added keys, cut to the last `KEY_LIST_CAP`. */
export const appendCapped = (old: string[], added: string[]) => [...old, ...added].slice(-KEY_LIST_CAP);

export const desktopWanted = () => readStorage(DESKTOP_KEY) !== 'off';

// ------------------------------------------------------------- due items

export interface DueItem { key: string; board: Board; card: Card; overdue: boolean }

/** The user's open cards due within a day or overdue, by due time text. */
export function dueItems(view: View, now = Date.now()): DueItem[] {
  const me = view.user ? `u${view.user.id}` : '';
  const out: DueItem[] = [];
  for (const board of view.state.boards) {
    for (const card of board.cards) {
      if (card.archived || card.completed || !card.due_date || !card.member_ids.includes(me)) continue;
      const state = dueState(card, now);
      if (state !== 'soon' && state !== 'overdue') continue;
      out.push({ key: `${card.id}|${card.due_date}|${state}`, board, card, overdue: state === 'overdue' });
    }
  }
  return out.sort((a, b) => (a.card.due_date! < b.card.due_date! ? -1 : a.card.due_date! > b.card.due_date! ? 1 : 0));
}

const clock = (d: Date) => d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });

export function formatDue(due: string, now = Date.now()): string {
  const d = new Date(due);
  const left = d.getTime() - now;
  if (left < 0) return `was due ${MONTHS[d.getMonth()]} ${d.getDate()}, ${clock(d)}`;
  const hours = Math.round(left / 3_600_000);
  if (hours < 1) return `due in ${Math.max(1, Math.round(left / 60_000))} min`;
  return `due in ${hours} hour${hours === 1 ? '' : 's'} (${clock(d)})`;
}

// ------------------------------------------------------ cloud notifications

export interface CloudNotification {
  id: number;
  read: boolean;
  kind: string;
  actor_name?: string | null;
  card_label: string;
  excerpt: string;
  board_id: string;
  board_name: string | null;
  card_id: string | null;
  created_at: string;
  set_at?: string | null;
}

export type NoticeKind = 'reminder' | 'assigned' | 'mention';
export const noticeKind = (n: CloudNotification): NoticeKind =>
  (n.kind === 'reminder' || n.kind === 'assigned' ? n.kind : 'mention');

export const actorName = (n: CloudNotification) => n.actor_name ?? 'Someone';
export const noticeLabel = (n: CloudNotification) => shownTitle(n.card_label) || 'a card';

export function notificationToast(n: CloudNotification): string {
  switch (noticeKind(n)) {
    case 'reminder': return `Reminder: ${noticeLabel(n)}`;
    case 'assigned': return `${actorName(n)} assigned you to ${noticeLabel(n)}`;
    default: return `${actorName(n)} mentioned you on ${noticeLabel(n)}`;
  }
}

export function notificationTitle(n: CloudNotification): string {
  switch (noticeKind(n)) {
    case 'reminder': return 'Reminder';
    case 'assigned': return `${actorName(n)} assigned you a card`;
    default: return `${actorName(n)} mentioned you`;
  }
}

/** The cloud notifications not handled yet: unread, above the last handled id. */
export const freshNotifications = (list: CloudNotification[], lastPopped: number) =>
  list.filter((n) => !n.read && n.id > lastPopped);

export function readLastPopped(): number {
  const n = Number(readStorage(LAST_POPPED_KEY) ?? '0');
  return Number.isFinite(n) ? n : 0;
}

// -------------------------------------------------------- desktop pop-ups

/** Shows one desktop notification when the desktop permits it; any failure is ignored. */
export async function showDesktopNotification(title: string, body: string): Promise<void> {
  try {
    if (!(await notifications.isPermissionGranted())) return;
    await notifications.send(title, body);
  } catch {
    /* a refused or failing pop-up is skipped */
  }
}

/**
 * Pops up the due items not shown before (three at most) and remembers all of
 * their keys, so each due state of a card pops up once.
 */
export function popDueItems(items: DueItem[], now = Date.now()): void {
  const shown = new Set(readKeyList(DUE_POPPED_KEY));
  const fresh = items.filter((i) => !shown.has(i.key));
  if (fresh.length === 0) return;
  for (const i of fresh.slice(0, MAX_POPUPS)) {
    void showDesktopNotification(
      i.overdue ? 'Overdue' : 'Due soon',
      `${i.board.key}-${i.card.number} ${shownTitle(i.card.title)} · ${formatDue(i.card.due_date!, now)}`,
    );
  }
  writeKeyList(DUE_POPPED_KEY, appendCapped(readKeyList(DUE_POPPED_KEY), fresh.map((i) => i.key)));
}
