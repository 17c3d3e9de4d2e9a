// The pure helpers: card order, names and colours, dates, backgrounds, api paths and the card filter.
import { describe, expect, it } from 'vitest';
import {
  backgroundCss, dueState, fromDateTimeInputs, initials, inkColor, safeColor, sortCards, timeAgo,
  formatDate, shownTitle, TITLE_SHOWN,
} from '../src/helpers';
import { apiPath } from '../src/bridge';
import { DEFAULT_FILTER, filterActive, matchesFilter } from '../src/filter';
import { card } from './fakeHost';

const NOW = Date.parse('2026-06-15T12:00:00.000Z');
const iso = (ms: number) => new Date(ms).toISOString();
const HOUR = 3_600_000;

describe('sortCards', () => {
  const cards = [
    card({ id: 'a', number: 3, due_date: null, title: 'beta' }),
    card({ id: 'b', number: 1, due_date: iso(NOW + HOUR), title: 'Alpha' }),
    card({ id: 'c', number: 2, due_date: iso(NOW + 5 * HOUR), title: 'alpha' }),
    card({ id: 'd', number: 4, due_date: iso(NOW + HOUR), title: 'gamma' }),
  ];
  const ids = (list: typeof cards) => list.map((c) => c.id).join('');

  it('keeps the manual order without a sort', () => {
    expect(sortCards(cards, null)).toBe(cards);
  });

  it.each([
    ['asc', 'bdca'],
    ['desc', 'cbda'],
  ] as const)('puts cards without a due date last and breaks ties by number (%s)', (dir, want) => {
    expect(ids(sortCards(cards, { key: 'due', dir }))).toBe(want);
  });

  it('sorts titles without regard to case, ties by number', () => {
    expect(ids(sortCards(cards, { key: 'title', dir: 'asc' }))).toBe('bcad');
  });

  it('puts cards without checklist items last when sorting by progress', () => {
    const withItems = (id: string, number: number, done: boolean[]) => card({
      id, number, checklists: [{ id: 'x', title: 'x', items: done.map((d, i) => ({ id: `${i}`, text: 't', done: d })) }],
    });
    const list = [card({ id: 'n', number: 1 }), withItems('h', 2, [true, false]), withItems('f', 3, [true])];
    expect(ids(sortCards(list, { key: 'progress', dir: 'desc' }))).toBe('fhn');
    expect(ids(sortCards(list, { key: 'progress', dir: 'asc' }))).toBe('hfn');
  });
});

describe('names and colours', () => {
  it.each([
    ['  ann   marie  lee ', 'AL'],
    ['bob', 'B'],
    ['   ', '?'],
  ])('initials of %j is %s', (name, want) => expect(initials(name)).toBe(want));

  it.each([
    ['#ffffff', '#10131a'],
    ['#000000', '#ffffff'],
    ['#fff', '#10131a'],
    ['nonsense', '#ffffff'],
    // Mid colours take the ink with the higher contrast ratio, where a
    // brightness threshold gave white ink below 4.5:1.
    ['#6e8bff', '#10131a'],
    ['#5b9dff', '#10131a'],
    ['#f97316', '#10131a'],
    ['#ef5b5b', '#10131a'],
    ['#1a2a6c', '#ffffff'],
    ['#7c3aed', '#ffffff'],
  ])('ink on %s is %s', (bg, want) => expect(inkColor(bg)).toBe(want));

  it.each([
    ['#abc', '#abc'],
    ['#A1B2C3', '#A1B2C3'],
    ['red', '#8b95a7'],
    ['#12345', '#8b95a7'],
    ['#123456; background: url(x)', '#8b95a7'],
    ['', '#8b95a7'],
  ])('a data colour %j reaches styles as %s', (c, want) => expect(safeColor(c)).toBe(want));
});

describe('dates', () => {
  it.each([
    [{ due_date: iso(NOW + 23 * HOUR), completed: false }, 'soon'],
    [{ due_date: iso(NOW + 25 * HOUR), completed: false }, 'later'],
    [{ due_date: iso(NOW - 60_000), completed: false }, 'overdue'],
    [{ due_date: iso(NOW - 60_000), completed: true }, 'done'],
    [{ due_date: null, completed: true }, 'none'],
  ])('due state of %j is %s', (c, want) => expect(dueState(c, NOW)).toBe(want));

  it.each([
    [44_000, 'just now'],
    [45_000, '1m ago'],
    [90 * 60_000, '2h ago'],
  ])('%i ms ago reads %s', (ago, want) => expect(timeAgo(iso(NOW - ago), NOW)).toBe(want));

  it('shows the plain date after a week', () => {
    const ts = iso(NOW - 8 * 24 * HOUR);
    expect(timeAgo(ts, NOW)).toBe(formatDate(ts));
  });

  it('takes 17:00 local time when no time is given', () => {
    expect(fromDateTimeInputs('2026-03-04', '')).toBe(new Date(2026, 2, 4, 17, 0).toISOString());
    expect(fromDateTimeInputs('', '10:00')).toBeNull();
  });
});

describe('backgroundCss', () => {
  const img = 'https://cloud.example/media/bg/0123456789abcdef0123456789abcdef.webp';
  it('accepts a six-digit colour, a preset and an image of the cloud', () => {
    expect(backgroundCss({ kind: 'color', value: '#12AB34' })).toBe('#12AB34');
    expect(backgroundCss({ kind: 'preset', value: 'dusk' })).toContain('#d53369');
    expect(backgroundCss({ kind: 'image', value: img })).toBe(`url("${img}") center / cover no-repeat`);
  });
  it.each([
    { kind: 'color', value: '#abc' },
    { kind: 'preset', value: 'nowhere' },
    { kind: 'image', value: img.replace('abcdef.', 'ABCDEF.') },
    { kind: 'image', value: img.replace('.webp', '.gif') },
    { kind: 'image', value: img.replace('cloud.example', 'evil.example') },
    { kind: 'image', value: `${img}?x` },
    { kind: 'video', value: img },
  ])('refuses %j', (bg) => expect(backgroundCss(bg)).toBeNull());
});

describe('apiPath', () => {
  it('percent-encodes every segment', () => {
    expect(apiPath('boards', '../me?x=1#y', 'access')).toBe('boards/..%2Fme%3Fx%3D1%23y/access');
    expect(apiPath('orgs', 12, 'members')).toBe('orgs/12/members');
  });
});

describe('filter', () => {
  const b = { key: 'APP' };
  it('treats a date range without bounds as inactive and passing', () => {
    const f = { ...DEFAULT_FILTER, due: 'range' as const };
    expect(filterActive(f)).toBe(false);
    expect(matchesFilter(f, b, card(), NOW)).toBe(true);
    expect(filterActive({ ...f, dueTo: '2026-01-01' })).toBe(true);
  });

  it.each([
    [{ q: 'app-12' }, card({ number: 12 }), true],
    [{ q: 'NEEDLE' }, card({ description: 'a needle here' }), true],
    [{ q: ' needle' }, card({ title: 'needle' }), false],
    [{ tagIds: ['t2', 't9'] }, card({ tag_ids: ['t1', 't2'] }), true],
    [{ kinds: ['fix'] }, card({ kind: null }), false],
    [{ status: 'open' as const }, card({ completed: true }), false],
    [{ due: 'soon' as const }, card({ due_date: iso(NOW - HOUR) }), true],
    [{ due: 'overdue' as const }, card({ due_date: iso(NOW - HOUR), completed: true }), false],
    [{ due: 'range' as const, dueFrom: '2026-06-01' }, card({ due_date: null }), false],
  ])('%j on a card passes: %s', (over, c, want) => {
    expect(matchesFilter({ ...DEFAULT_FILTER, ...over }, b, c, NOW)).toBe(want);
  });
});

describe('shownTitle', () => {
  const face = '😀'; // two UTF-16 code units
  it.each<[string, string, string]>([
    ['a title of the limit stays whole', 'a'.repeat(TITLE_SHOWN), 'a'.repeat(TITLE_SHOWN)],
    ['one more is cut and marked', 'a'.repeat(TITLE_SHOWN + 1), `${'a'.repeat(TITLE_SHOWN)}…`],
    ['a pair across the cut is left out whole', `${'a'.repeat(TITLE_SHOWN - 1)}${face}b`, `${'a'.repeat(TITLE_SHOWN - 1)}…`],
    ['a pair ending at the cut stays', `${'a'.repeat(TITLE_SHOWN - 2)}${face}b`, `${'a'.repeat(TITLE_SHOWN - 2)}${face}…`],
  ])('%s', (_what, title, shown) => {
    expect(shownTitle(title)).toBe(shown);
  });
});
