// Dates typed as text: each locale's order, ISO 8601 in every locale, and
// what is no date.
import { describe, expect, it } from 'vitest';
import { datePattern, readDay, showDay } from '../src/card/typedDate';

describe('a typed day', () => {
  it.each([
    ['en-US', '12/24/2026', '2026-12-24'],
    ['en-GB', '24/12/2026', '2026-12-24'],
    ['de-DE', '24.12.2026', '2026-12-24'],
    ['de-DE', '1.2.26', '2026-02-01'],
    ['ja-JP', '2026/12/24', '2026-12-24'],
    ['en-GB', '2026-12-24', '2026-12-24'],
    ['en-US', '', ''],
    ['en-US', '2/29/2027', null],
    ['en-GB', '12/24/2026', null],
    ['en-US', '12/24/202', null],
    ['en-US', '12-24-2026-1', null],
    ['en-US', '1e2/3/2026', null],
  ])('%s: "%s" reads as %s', (locale, typed, day) => {
    expect(readDay(typed, locale)).toBe(day);
  });

  it.each(['en-US', 'en-GB', 'de-DE', 'ja-JP', 'fr-CA'])('%s: a day shown reads back as itself, with a hint of its order', (locale) => {
    expect(readDay(showDay('2026-03-09', locale), locale)).toBe('2026-03-09');
    expect(datePattern(locale)).toMatch(/DD|MM|YYYY/);
  });
});
