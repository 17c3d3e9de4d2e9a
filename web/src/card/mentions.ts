// What a comment says about people: the members it mentions with "@", the
// "/remind" command with its targets, time and note, and the cloud members
// among them. Pure functions of the text, the members and the clock.
import { TITLE_SHOWN, cutText, shownTitle } from '../helpers';
import type { Board, Card, Member, User } from '../types';

export type RemindUnit = 'minute' | 'hour' | 'day' | 'week' | 'month' | 'year';

/** The unit words of "/remind", tried in this order. */
export const REMIND_UNITS: { unit: RemindUnit; words: string[] }[] = [
  { unit: 'minute', words: ['m', 'min', 'mins', 'minute', 'minutes'] },
  { unit: 'hour', words: ['h', 'hr', 'hrs', 'hour', 'hours'] },
  { unit: 'day', words: ['d', 'day', 'days'] },
  { unit: 'week', words: ['w', 'wk', 'wks', 'week', 'weeks'] },
  { unit: 'month', words: ['mo', 'mos', 'month', 'months'] },
  { unit: 'year', words: ['y', 'yr', 'yrs', 'year', 'years'] },
];

const UNIT_MS: Partial<Record<RemindUnit, number>> = {
  minute: 60_000, hour: 3_600_000, day: 86_400_000, week: 604_800_000,
};

/** Two leap years of minutes: the furthest a reminder may lie ahead. */
export const MAX_REMIND_MINUTES = 2 * 366 * 24 * 60;

export const SAY_WHEN = 'Say when, like “/remind me in 3 days” or “/remind me in 2 hours”.';
export const TOO_FAR = 'Reminders can be at most 2 years ahead.';

export interface Reminder {
  /** The members to remind, each once. */
  targets: Member[];
  /** Whole minutes until the reminder, at least 1. */
  minutes: number;
  /** When the reminder is due. */
  at: Date;
  /** For instance "3 days". */
  span: string;
  /** The reminder's own text, may be empty. */
  note: string;
  /** The comment text to store. */
  text: string;
}

const CLOUD_MEMBER = /^u\d+$/;

/** Whether a member stands for a cloud user ("u" and the user id). */
export const isCloudMember = (m: Pick<Member, 'id'>) => CLOUD_MEMBER.test(m.id);

/** The cloud user id of a cloud member. */
export const cloudUserId = (m: Pick<Member, 'id'>) => Number(m.id.slice(1));

/** The signed-in user's member record on a board, or a stand-in when the board has none. */
export function selfMember(board: Pick<Board, 'members'>, user: Pick<User, 'id' | 'name'>): Member {
  const id = `u${user.id}`;
  return board.members.find((m) => m.id === id) ?? { id, name: user.name, color: '#6e8bff' };
}

/** How a card is named in a notification: "TV-12 Fix login". */
export const cardLabel = (board: Pick<Board, 'key'>, card: Pick<Card, 'number' | 'title'>) =>
  `${board.key}-${card.number} ${shownTitle(card.title)}`;

/** The first `max` UTF-16 code units of a text, never splitting a character. */
export const excerpt = (text: string, max = 300) => cutText(text, max);

/**
 * How a member is written after "@" in a comment: the name, or of a name
 * longer than TITLE_SHOWN its first TITLE_SHOWN characters, as it is shown.
 * The finders below take that form for the member as they take the whole
 * name, so a collaborator's name of megabytes never goes into a comment.
 */
export const mentionName = (m: Pick<Member, 'name'>) => cutText(m.name, TITLE_SHOWN);

/** One way of writing a member after "@": the whole name, or the shown form of a long one. */
interface Form { member: Member; name: string }

// The forms of the members with a usable name, longest first; at equal
// lengths a whole name before a cut one, else board order.
function formsByLength(members: readonly Member[]): Form[] {
  const forms: (Form & { cut: boolean })[] = [];
  for (const member of members) {
    if (member.name.trim() === '') continue;
    forms.push({ member, name: member.name, cut: false });
    const shown = mentionName(member);
    if (shown !== member.name && shown.trim() !== '') forms.push({ member, name: shown, cut: true });
  }
  return forms.sort((a, b) => b.name.length - a.name.length || Number(a.cut) - Number(b.cut));
}

/** The names that mention members in a comment's text, for highlighting: every form up to `max` characters. */
export function mentionNames(members: readonly Member[], max: number): string[] {
  return formsByLength(members).map((f) => f.name).filter((n) => n.length <= max);
}

const WORD_CHAR = /[\p{L}\p{N}_]/u;

/**
 * The members a text mentions as "@Name" (or the shown form of a long name,
 * `mentionName`). A name counts only when no letter, digit or "_" follows
 * it, and a longer name is matched first, so "@Ann Lee" mentions Ann Lee and
 * not Ann.
 */
export function findMentions(text: string, members: readonly Member[]): Member[] {
  let rest = text.toLowerCase();
  const found: Member[] = [];
  for (const { member, name } of formsByLength(members)) {
    // A name longer than the text cannot be in it (and is not lowered for nothing).
    if (name.length >= rest.length) continue;
    const needle = `@${name.toLowerCase()}`;
    let hit = false;
    let from = 0;
    for (;;) {
      const at = rest.indexOf(needle, from);
      if (at < 0) break;
      const end = at + needle.length;
      const after = String.fromCodePoint(rest.codePointAt(end) ?? 32);
      if (end >= rest.length || !WORD_CHAR.test(after)) {
        hit = true;
        rest = rest.slice(0, at) + ' '.repeat(needle.length) + rest.slice(end);
      }
      from = at + 1;
    }
    if (hit && !found.includes(member)) found.push(member);
  }
  return found;
}

const COMMAND = /(^|\s)\/remind(?![A-Za-z0-9_])/i;
const SEPARATORS = /^[ \t,]*/;
const AND_WORD = /^and(?![A-Za-z0-9_])[ \t]*/i;
const ME_WORD = /^me(?![A-Za-z0-9_])/i;
const TOMORROW = /^\s*tomorrow(?![A-Za-z0-9_])[.,:]?\s*([\s\S]*)$/i;
const AMOUNT_UNIT = /^\s*(?:in\s+)?(\d+|one|an|a)\s*([A-Za-z]+)(?![A-Za-z0-9_])[.,:]?\s*([\s\S]*)$/i;
const NOTE_LEAD = /^(?:to|that|about)(?![A-Za-z0-9_])\s*/i;

const startsWithName = (text: string, name: string) =>
  text.slice(0, name.length).toLowerCase() === name.toLowerCase();

// The targets written "@Name" just before the command, last first; returns
// what is left of the text before them.
function targetsBefore(before: string, ordered: Form[], add: (m: Member) => void): string {
  for (;;) {
    const core = before.replace(/[ \t,]*$/, '');
    const f = ordered.find((x) => core.length > x.name.length
      && core[core.length - x.name.length - 1] === '@' && startsWithName(core.slice(-x.name.length), x.name));
    if (!f) return before;
    add(f.member);
    before = core.slice(0, core.length - f.name.length - 1);
  }
}

// The targets right after the command ("me", "@Name", joined by blanks,
// commas and "and"); returns the rest of the text after them.
function targetsAfter(rest: string, ordered: Form[], self: Member, add: (m: Member) => void): string {
  for (;;) {
    let s = rest.replace(SEPARATORS, '');
    s = s.replace(AND_WORD, '');
    const me = s.match(ME_WORD);
    if (me) {
      add(self);
      rest = s.slice(me[0].length);
      continue;
    }
    const f = s.startsWith('@') ? ordered.find((x) => startsWithName(s.slice(1), x.name)) : undefined;
    if (!f) return rest;
    add(f.member);
    rest = s.slice(1 + f.name.length);
  }
}

function unitOf(word: string): RemindUnit | null {
  const w = word.toLowerCase();
  return REMIND_UNITS.find((u) => u.words.includes(w))?.unit ?? null;
}

/** When a reminder `amount` units from `now` is due, in local calendar terms for months and years. */
export function remindTime(now: Date, amount: number, unit: RemindUnit): Date {
  const at = new Date(now.getTime());
  if (unit === 'month') at.setMonth(at.getMonth() + amount);
  else if (unit === 'year') at.setFullYear(at.getFullYear() + amount);
  else at.setTime(now.getTime() + amount * UNIT_MS[unit]!);
  return at;
}

/** "Mar 7" (with the year when it is not this year), and the time for minutes and hours. */
export function remindDate(at: Date, unit: RemindUnit, now: Date): string {
  let out = at.toLocaleDateString(undefined, {
    month: 'short', day: 'numeric', year: at.getFullYear() === now.getFullYear() ? undefined : 'numeric',
  });
  if (unit === 'minute' || unit === 'hour') {
    out += `, ${at.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' })}`;
  }
  return out;
}

function joinNames(names: string[]): string {
  if (names.length < 2) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

/**
 * Reads the "/remind" command of a comment: null when the text holds none, a
 * message when its time is missing, unknown or too far ahead, else the reminder.
 */
export function parseRemind(
  text: string,
  members: readonly Member[],
  self: Member,
  now: Date = new Date(),
): Reminder | string | null {
  const cmd = COMMAND.exec(text);
  if (!cmd) return null;
  const start = cmd.index + cmd[1].length;
  const ordered = formsByLength(members);
  const targets: Member[] = [];
  const add = (m: Member) => { if (!targets.some((t) => t.id === m.id)) targets.push(m); };

  const before = targetsBefore(text.slice(0, start), ordered, add);
  const rest = targetsAfter(text.slice(start + '/remind'.length), ordered, self, add);

  let amount: number;
  let unit: RemindUnit | null;
  let noteText: string;
  const tomorrow = rest.match(TOMORROW);
  if (tomorrow) {
    amount = 1;
    unit = 'day';
    noteText = tomorrow[1];
  } else {
    const m = rest.match(AMOUNT_UNIT);
    if (!m) return SAY_WHEN;
    amount = /^\d+$/.test(m[1]) ? Number(m[1]) : 1;
    unit = unitOf(m[2]);
    noteText = m[3];
  }
  if (!unit || !(amount >= 1)) return SAY_WHEN;

  const at = remindTime(now, amount, unit);
  const minutes = Math.round((at.getTime() - now.getTime()) / 60_000);
  if (!Number.isFinite(minutes) || minutes > MAX_REMIND_MINUTES) return TOO_FAR;

  if (targets.length === 0) targets.push(self);
  const span = `${amount} ${unit}${amount === 1 ? '' : 's'}`;
  const note = noteText.trim().replace(NOTE_LEAD, '').trim();
  let line = `⏰ Reminding ${joinNames(targets.map((t) => `@${mentionName(t)}`))} in ${span} (${remindDate(at, unit, now)})`;
  if (note) line += `: ${note}`;
  const lead = before.trim();
  return {
    targets, minutes: Math.max(1, minutes), at, span, note, text: lead ? `${lead}\n${line}` : line,
  };
}

/** A date and time in the web view's medium date and short time styles. */
export const mediumDateTime = (d: Date) => d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });

/** The line under the composer while it holds a "/remind" command. */
export function remindHint(r: Reminder | string, self: Member): { bad: boolean; text: string } {
  if (typeof r === 'string') return { bad: true, text: r };
  const names = r.targets.map((t) => (t.id === self.id ? 'you' : shownTitle(t.name))).join(', ');
  return { bad: false, text: `Reminds ${names} on ${mediumDateTime(r.at)}` };
}
