// Shared tables and small pure helpers that every screen uses to show names,
// colours, dates and card orders.
import { CLOUD_ORIGIN } from './bridge';
import type { Background, Card, ListSort, Priority, SortDir, SortKey } from './types';

export const SWATCH_COLORS = [
  '#ef5b5b', '#f59e42', '#eab308', '#3ecf8e', '#2dd4d4',
  '#5b9dff', '#6e8bff', '#a78bfa', '#e879c9', '#8b95a7',
];

export const ACCENT_COLORS = [
  { key: 'indigo', label: 'Indigo', swatch: '#6e8bff' },
  { key: 'violet', label: 'Violet', swatch: '#9b7bff' },
  { key: 'teal', label: 'Teal', swatch: '#2dd4b4' },
  { key: 'green', label: 'Green', swatch: '#4ade80' },
  { key: 'amber', label: 'Amber', swatch: '#f5b942' },
  { key: 'rose', label: 'Rose', swatch: '#fb7185' },
  { key: 'slate', label: 'Slate', swatch: '#94a3b8' },
] as const;

export interface PriorityInfo { key: Priority; label: string; color: string }
export const PRIORITIES: PriorityInfo[] = [
  { key: 'none', label: 'No priority', color: '#5b9dff' },
  { key: 'low', label: 'Low', color: '#facc15' },
  { key: 'medium', label: 'Medium', color: '#f97316' },
  { key: 'high', label: 'High', color: '#ef5b5b' },
];

export const PRIORITY_RANK: Record<Priority, number> = { none: 0, low: 1, medium: 2, high: 3 };

export interface SortOption { key: SortKey; label: string; dir: SortDir; asc: string; desc: string }
export const SORT_OPTIONS: SortOption[] = [
  { key: 'priority', label: 'Priority', dir: 'desc', asc: 'Low → High', desc: 'High → Low' },
  { key: 'number', label: 'ID #', dir: 'asc', asc: 'Oldest ID first', desc: 'Newest ID first' },
  { key: 'due', label: 'Due date', dir: 'asc', asc: 'Soonest first', desc: 'Latest first' },
  { key: 'title', label: 'Alphabetical', dir: 'asc', asc: 'A → Z', desc: 'Z → A' },
  { key: 'created', label: 'Date created', dir: 'desc', asc: 'Oldest first', desc: 'Newest first' },
  { key: 'progress', label: 'Checklist progress', dir: 'desc', asc: 'Least done first', desc: 'Most done first' },
];

export const ROLE_LABELS: Record<string, string> = {
  owner: 'Owner', admin: 'Admin', editor: 'Can edit', viewer: 'Can view', member: 'Can edit',
};

export const roleLabel = (role: string) => ROLE_LABELS[role] ?? role;

export const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export const BACKGROUND_PRESETS = [
  { id: 'aurora', label: 'Aurora', css: 'linear-gradient(135deg, #0f3443 0%, #34e89e 100%)' },
  { id: 'dusk', label: 'Dusk', css: 'linear-gradient(135deg, #2b1055 0%, #d53369 100%)' },
  { id: 'ocean', label: 'Ocean', css: 'linear-gradient(135deg, #1a2a6c 0%, #2a7bd6 55%, #6dd5ed 100%)' },
  { id: 'forest', label: 'Forest', css: 'linear-gradient(135deg, #0b3d2e 0%, #2f7d4f 100%)' },
  { id: 'ember', label: 'Ember', css: 'linear-gradient(135deg, #3a1c0b 0%, #c2410c 60%, #f59e0b 100%)' },
  { id: 'slate', label: 'Slate', css: 'linear-gradient(135deg, #1e293b 0%, #475569 100%)' },
  { id: 'candy', label: 'Candy', css: 'linear-gradient(135deg, #ff9a9e 0%, #a18cd1 100%)' },
  { id: 'dawn', label: 'Dawn', css: 'linear-gradient(135deg, #fbd3a1 0%, #f6a6b2 50%, #a6c1ee 100%)' },
];

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

export const BACKGROUND_IMAGE_PATTERN = new RegExp(
  `^${escapeRegExp(CLOUD_ORIGIN)}/media/bg/[0-9a-f]{32}\\.(?:jpg|png|webp)$`,
);

/** The neutral colour that stands in for a colour from data that is not "#rgb" or "#rrggbb". */
export const NEUTRAL_COLOR = '#8b95a7';

const HEX_COLOR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;

/**
 * A colour from data (tag, member, list, board) as it may reach a style:
 * only "#rgb" and "#rrggbb" pass, anything else becomes the neutral colour,
 * so no data can smuggle other CSS into a style attribute.
 */
export function safeColor(color: string | null | undefined, fallback = NEUTRAL_COLOR): string {
  return typeof color === 'string' && HEX_COLOR.test(color) ? color : fallback;
}

export function priorityInfo(key: string | null | undefined): PriorityInfo {
  return PRIORITIES.find((p) => p.key === key) ?? PRIORITIES[0];
}

export function findById<T extends { id: string }>(list: readonly T[], id: string | null | undefined): T | null {
  if (!id) return null;
  return list.find((x) => x.id === id) ?? null;
}

export function sortOption(key: SortKey): SortOption {
  return SORT_OPTIONS.find((o) => o.key === key) ?? SORT_OPTIONS[0];
}

export const isManagerRole = (role: string) => role === 'owner' || role === 'admin';

/** A count and its noun, singular for 1 ("1 invite", "2 invites"); `many` for a noun not made plural with "s". */
export const countOf = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

// The formatters are built on first use: each costs 5-20 ms in a page that
// has just started, and the first screen may need none of them.
let collator: Intl.Collator | null = null;

/** Compares two texts in the order of the user's language. */
export function compareText(a: string, b: string): number {
  collator ??= new Intl.Collator();
  return collator.compare(a, b);
}

function sortValue(card: Card, key: SortKey): number | string | null {
  switch (key) {
    case 'priority': return PRIORITY_RANK[card.priority] ?? 0;
    case 'number': return card.number;
    case 'due': return card.due_date ? Date.parse(card.due_date) : null;
    case 'title': return card.title.toLowerCase();
    case 'created': return Date.parse(card.created_at);
    case 'progress': {
      let done = 0;
      let all = 0;
      for (const cl of card.checklists) for (const it of cl.items) { all++; if (it.done) done++; }
      return all === 0 ? null : done / all;
    }
    default: return null;
  }
}

/**
 * Display order of a sorted list: cards without a value go last in both
 * directions, and ties fall back to ascending card numbers.
 */
export function sortCards(cards: Card[], sort: ListSort | null | undefined): Card[] {
  if (!sort) return cards;
  const sign = sort.dir === 'desc' ? -1 : 1;
  const keyed = cards.map((card) => {
    const v = sortValue(card, sort.key);
    return { card, v: typeof v === 'number' && Number.isNaN(v) ? null : v };
  });
  keyed.sort((a, b) => {
    if (a.v === null || b.v === null) {
      if (a.v === null && b.v !== null) return 1;
      if (b.v === null && a.v !== null) return -1;
      return a.card.number - b.card.number;
    }
    const c = typeof a.v === 'string' && typeof b.v === 'string'
      ? compareText(a.v, b.v)
      : (a.v as number) - (b.v as number);
    return c !== 0 ? sign * c : a.card.number - b.card.number;
  });
  return keyed.map((k) => k.card);
}

export function initials(name: string): string {
  const words = cutText(name ?? '', TITLE_SHOWN).trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  const first = Array.from(words[0])[0];
  if (words.length === 1) return first.toUpperCase();
  return (first + Array.from(words[words.length - 1])[0]).toUpperCase();
}

const DARK_INK = '#10131a';
const LIGHT_INK = '#ffffff';

/** WCAG relative luminance of red, green and blue in 0-255. */
function luminance(rgb: readonly number[]): number {
  const [r, g, b] = rgb.map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const DARK_INK_LUMINANCE = luminance([0x10, 0x13, 0x1a]);

/** Of the two inks, the one that reads better on `color`: the higher contrast ratio wins. */
export function inkColor(color: string): string {
  let hex = (color ?? '').replace(/^#/, '');
  if (/^[0-9a-fA-F]{3}$/.test(hex)) hex = hex.split('').map((d) => d + d).join('');
  if (!/^[0-9a-fA-F]{6}$/.test(hex)) return LIGHT_INK;
  const bg = luminance([0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)));
  const onLight = 1.05 / (bg + 0.05);
  const onDark = (bg + 0.05) / (DARK_INK_LUMINANCE + 0.05);
  return onDark > onLight ? DARK_INK : LIGHT_INK;
}

export const pad2 = (n: number) => (n < 10 && n >= 0 ? `0${n}` : String(n));

// One formatter for every call: building one per date is the costly part, and
// a board of thousands of tiles formats a time for each due date.
let timeOfDay: Intl.DateTimeFormat | null = null;

export function formatDate(ts: string, withTime = false): string {
  const d = new Date(ts);
  let out = `${MONTHS[d.getMonth()]} ${d.getDate()}`;
  if (d.getFullYear() !== new Date().getFullYear()) out += `, ${d.getFullYear()}`;
  if (withTime) {
    timeOfDay ??= new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });
    out += ` ${timeOfDay.format(d)}`;
  }
  return out;
}

export type DueState = 'none' | 'done' | 'overdue' | 'soon' | 'later';

export function dueState(card: Pick<Card, 'due_date' | 'completed'>, now = Date.now()): DueState {
  if (!card.due_date) return 'none';
  if (card.completed) return 'done';
  const due = Date.parse(card.due_date);
  if (due < now) return 'overdue';
  if (due - now < 86_400_000) return 'soon';
  return 'later';
}

export function timeAgo(ts: string, now = Date.now()): string {
  const s = Math.max(0, (now - Date.parse(ts)) / 1000);
  if (s < 45) return 'just now';
  if (s < 3600) return `${Math.round(s / 60)}m ago`;
  if (s < 86_400) return `${Math.round(s / 3600)}h ago`;
  if (s < 604_800) return `${Math.round(s / 86_400)}d ago`;
  return formatDate(ts);
}

export function toDateInput(ts: string | null | undefined): string {
  if (!ts) return '';
  const d = new Date(ts);
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function toTimeInput(ts: string | null | undefined): string {
  if (!ts) return '';
  const d = new Date(ts);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function fromDateTimeInputs(date: string, time: string): string | null {
  if (!date) return null;
  const [y, m, d] = date.split('-').map(Number);
  const [hh, mm] = (time || '17:00').split(':').map(Number);
  return new Date(y, m - 1, d, hh, mm).toISOString();
}

export function classNames(...values: unknown[]): string {
  return values.filter((v) => v !== '' && v !== false && v !== null && v !== undefined).join(' ');
}

export function backgroundCss(bg: Background | null | undefined): string | null {
  if (!bg) return null;
  switch (bg.kind) {
    case 'color':
      return /^#[0-9a-fA-F]{6}$/.test(bg.value) ? bg.value : null;
    case 'preset':
      return BACKGROUND_PRESETS.find((p) => p.id === bg.value)?.css ?? null;
    case 'image':
      return BACKGROUND_IMAGE_PATTERN.test(bg.value) ? `url("${bg.value}") center / cover no-repeat` : null;
    default:
      return null;
  }
}

/** The card key text: the board's key, "-" and the card's number. */
export const cardKey = (boardKey: string, card: Pick<Card, 'number'>) => `${boardKey}-${card.number}`;

/**
 * The first `limit` UTF-16 units of a text, one fewer where the last would be
 * the first half of a surrogate pair: a cut never splits a character. Texts
 * shown in tiles, lists, notices and dialogs go through it, so a collaborator's
 * text of megabytes costs the page no more than its first part.
 */
export function cutText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

/**
 * How much of a card title, or of a name a collaborator can set (board, list,
 * tag, member, organisation, checklist and its items, type, automation), the
 * page shows: only the place that edits one shows it whole.
 */
export const TITLE_SHOWN = 300;

/** A title or name as the page shows it: cut, with "…" when cut. */
export const shownTitle = (title: string) =>
  (title.length <= TITLE_SHOWN ? title : `${cutText(title, TITLE_SHOWN)}…`);
