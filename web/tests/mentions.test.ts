// Mentions, the "/remind" command and the notification excerpt, as pure functions.
import { describe, expect, it } from 'vitest';
import {
  MAX_REMIND_MINUTES, REMIND_UNITS, SAY_WHEN, TOO_FAR, excerpt, findMentions, mentionName, parseRemind, type Reminder,
} from '../src/card/mentions';
import type { Member } from '../src/types';

const m = (id: string, name: string): Member => ({ id, name, color: '#5b9dff' });
const ann = m('u2', 'Ann');
const annLee = m('u3', 'Ann Lee');
const bob = m('u4', 'Bob');
const local = m('m9', 'Kit');
const self = m('u7', 'Mira Stone');
const members = [ann, bob, annLee, local, self];
const names = (list: Member[]) => list.map((x) => x.name);
const LONG_NAME = `Zed ${'n'.repeat(400)} Lee`;
const longOne = m('u5', LONG_NAME);

// Wednesday 14 January 2026, 10:00 local time.
const NOW = new Date(2026, 0, 14, 10, 0);
const remind = (text: string, now = NOW) => parseRemind(text, members, self, now);
const ok = (text: string, now = NOW): Reminder => {
  const r = remind(text, now);
  if (r === null || typeof r === 'string') throw new Error(`not a reminder: ${String(r)}`);
  return r;
};
const local8601 = (d: Date) =>
  `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;

describe('findMentions', () => {
  it.each<[string, string, string[]]>([
    ['a name with a blank wins over its first word', 'thanks @Ann Lee', ['Ann Lee']],
    ['both, when each is written', '@ann lee and @ANN', ['Ann Lee', 'Ann']],
    ['at the very start and end', '@Bob look at this @Ann', ['Ann', 'Bob']],
    ['followed by punctuation', 'ping @bob, @ann.', ['Ann', 'Bob']],
    ['not inside a longer word', '@Annabel @Bobby @bob_x @Ann9', []],
    ['a letter outside ASCII ends no name', '@Annä', []],
    ['unknown names', '@Zed @ and @@', []],
    ['the character before "@" is not looked at', 'x@ann', ['Ann']],
    ['e-mail-like text names the member after "@"', 'write to kit@bob.example', ['Bob']],
    ['a local member is found too', 'hi @kit', ['Kit']],
  ])('%s', (_what, text, want) => {
    expect(names(findMentions(text, members))).toEqual(want);
  });

  it.each<[string, (shown: string) => string, string[]]>([
    ['the shown form of a long name', (shown) => `hi @${shown} there`, ['long']],
    ['the whole long name', () => `hi @${LONG_NAME}`, ['long']],
    ['the shown form followed by a letter is no mention', (shown) => `@${shown}x`, []],
    ['a member named as the shown form wins it', (shown) => `@${shown}`, ['twin']],
  ])('a long name: %s', (_what, text, want) => {
    const shown = mentionName(longOne);
    const twin = m('u6', shown);
    const list = want.includes('twin') ? [longOne, twin, ann] : [longOne, ann];
    expect(findMentions(text(shown), list).map((x) => (x === twin ? 'twin' : x === longOne ? 'long' : x.name)))
      .toEqual(want);
  });

  it('counts every occurrence but reports a member once', () => {
    expect(names(findMentions('@bob @bob @Bob', members))).toEqual(['Bob']);
  });

  it('ignores members without a name', () => {
    expect(findMentions('@ hello', [m('u1', '  '), m('u2', '')])).toEqual([]);
  });
});

describe('parseRemind', () => {
  it.each([
    'no command here', '/reminder me in 1 day', 'x/remind me in 1 day', 'see /remind_x', 'a /remind9 b',
  ])('%j holds no command', (text) => {
    expect(remind(text)).toBeNull();
  });

  it.each([
    '/remind', '/remind me', '/remind me soon', '/remind me in 0 days', '/remind me in 3 fortnights',
    '/remind me in days', '/remind me in 2 daysx', '/remind @ann', '/remind me, tomorrow', '/remind me in -1 day',
  ])('%j asks when', (text) => {
    expect(remind(text)).toBe(SAY_WHEN);
  });

  const unitMinutes: Record<string, number> = {
    minute: 2, hour: 120, day: 2 * 1440, week: 2 * 7 * 1440,
    // 14 Jan to 14 Mar 2026 and to 14 Jan 2028, same time of day.
    month: (31 + 28) * 1440, year: (365 + 365) * 1440,
  };
  const everyWord = REMIND_UNITS.flatMap((u) => u.words.map((w) => [u.unit, w] as const));
  it.each(everyWord)('the word for %s %j', (unit, word) => {
    for (const form of [word, word.toUpperCase()]) {
      const r = ok(`/remind me in 2 ${form}`);
      expect(r.span).toBe(`2 ${unit}s`);
      expect(r.minutes).toBe(unitMinutes[unit]);
    }
    expect(ok(`/remind me 2${word}`).span).toBe(`2 ${unit}s`);
  });

  it.each([
    ['/remind me in a day', '1 day', 1440],
    ['/remind me in an hour', '1 hour', 60],
    ['/remind me one week', '1 week', 7 * 1440],
    ['/remind me in 1 minute', '1 minute', 1],
    ['/remind me tomorrow', '1 day', 1440],
    ['/REMIND me in 1 h', '1 hour', 60],
    ['/remind me in 007 days', '7 days', 7 * 1440],
  ])('%j is %s', (text, span, minutes) => {
    const r = ok(text);
    expect([r.span, r.minutes]).toEqual([span, minutes]);
  });

  it.each([
    ['a day the next month lacks carries over', new Date(2026, 0, 31, 9, 30), '/remind me in 1 month', '2026-3-3 9:30'],
    ['into a leap February', new Date(2028, 0, 31, 9, 30), '/remind me in 1 mo', '2028-3-2 9:30'],
    ['to the 29th in a leap year', new Date(2028, 0, 29, 9, 30), '/remind me in 1 month', '2028-2-29 9:30'],
    ['across the end of a year', new Date(2026, 11, 15, 18, 5), '/remind me in 1 month', '2027-1-15 18:05'],
    ['12 months from a leap day', new Date(2028, 1, 29, 8, 0), '/remind me in 12 months', '2029-3-1 8:00'],
    ['a year from a leap day', new Date(2028, 1, 29, 8, 0), '/remind me in 1 year', '2029-3-1 8:00'],
    ['days are fixed lengths of time', new Date(2026, 0, 31, 9, 30), '/remind me in 30 days', '2026-3-2 9:30'],
  ])('month and year steps: %s', (_what, now, text, want) => {
    expect(local8601(ok(text, now).at)).toBe(want);
  });

  it('caps reminders at two leap years of minutes', () => {
    expect(remind('/remind me in 3 years')).toBe(TOO_FAR);
    expect(remind('/remind me in 25 months')).toBe(TOO_FAR);
    expect(ok('/remind me in 24 months').minutes).toBe(730 * 1440);
    // Two years over a leap day are 731 days, still inside the cap.
    expect(ok('/remind me in 2 years', new Date(2027, 5, 1)).minutes).toBe(731 * 1440);
    expect(ok(`/remind me in ${MAX_REMIND_MINUTES} minutes`).minutes).toBe(MAX_REMIND_MINUTES);
    expect(remind(`/remind me in ${MAX_REMIND_MINUTES + 1} minutes`)).toBe(TOO_FAR);
    expect(remind('/remind me in 99999999999999999999 months')).toBe(TOO_FAR);
  });

  it('reminds the user by default, with the note and the line as the comment', () => {
    const r = ok('/remind me in 3 days to check the logs');
    expect(names(r.targets)).toEqual(['Mira Stone']);
    expect(r.minutes).toBe(4320);
    expect(r.note).toBe('check the logs');
    expect(r.text).toBe('⏰ Reminding @Mira Stone in 3 days (Jan 17): check the logs');
    expect(ok('/remind in 1 day').targets).toEqual([self]);
  });

  it('takes targets written before the command, last first, and keeps the text before them', () => {
    const r = ok('Please look @Ann @Bob /remind tomorrow');
    expect(names(r.targets)).toEqual(['Bob', 'Ann']);
    expect(r.text).toBe('Please look\n⏰ Reminding @Bob and @Ann in 1 day (Jan 15)');
    expect(r.note).toBe('');
  });

  it.each<[string, string[]]>([
    ['/remind @ann and @bob in 2 hours', ['Ann', 'Bob']],
    ['/remind @ann, @bob, me in 2 hours', ['Ann', 'Bob', 'Mira Stone']],
    ['/remind @ann lee and me in 2 hours', ['Ann Lee', 'Mira Stone']],
    ['/remind @Ann @ann me ME in 2 hours', ['Ann', 'Mira Stone']],
    ['@bob, @kit /remind @bob in 2 hours', ['Kit', 'Bob']],
    ['/remind @zed in 2 hours', []],
  ])('targets of %j', (text, want) => {
    const r = remind(text);
    if (want.length === 0) expect(r).toBe(SAY_WHEN);
    else expect(names((r as Reminder).targets)).toEqual(want);
  });

  it('writes the time for minutes and hours, the year when it is not this one, and joins three names', () => {
    expect(ok('/remind @ann and @bob in 2 hours').text).toBe('⏰ Reminding @Ann and @Bob in 2 hours (Jan 14, 12:00 PM)');
    expect(ok('/remind @ann @bob me in 1 year: renew').text)
      .toBe('⏰ Reminding @Ann, @Bob and @Mira Stone in 1 year (Jan 14, 2027): renew');
  });

  it.each([
    ['/remind me tomorrow: about the demo', 'the demo'],
    ['/remind me in 2 days that  it ships ', 'it ships'],
    ['/remind me in 2 days tomorrow', 'tomorrow'],
    ['/remind me in 2 days toast', 'toast'],
    ['/remind me in 2 days\nline one\nline two', 'line one\nline two'],
  ])('the note of %j', (text, note) => {
    expect(ok(text).note).toBe(note);
  });
});

describe('excerpt', () => {
  const face = '😀'; // two UTF-16 code units
  it.each<[string, string, number]>([
    ['short text stays whole', 'hello', 5],
    ['cut at 300 code units', 'a'.repeat(301), 300],
    ['a pair ending at 300 stays', 'a'.repeat(298) + face + 'b', 300],
    ['a pair across the cut goes whole', 'a'.repeat(299) + face, 299],
    ['only pairs', face.repeat(200), 300],
  ])('%s', (_what, text, length) => {
    const out = excerpt(text);
    expect(out.length).toBe(length);
    expect(text.startsWith(out)).toBe(true);
    expect(out).not.toMatch(/[\uD800-\uDBFF]$/);
    expect(() => encodeURIComponent(out)).not.toThrow();
  });
});
