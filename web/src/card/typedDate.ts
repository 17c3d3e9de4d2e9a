// Dates typed as text: the web view's own date control loses typed digits
// and turns arrows into year 1, so the Dates picker reads what was typed
// itself. A day is read in the locale's order of day, month and year (the
// way it is shown) or as ISO 8601 (year first); it is held as a date field
// holds it, "YYYY-MM-DD".
import { pad2 } from '../helpers';

type Part = 'day' | 'month' | 'year';

const SAMPLE = new Date(2026, 11, 24);

function dayFormat(locale?: string): Intl.DateTimeFormat {
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', numberingSystem: 'latn' });
}

/** The order of day, month and year in the locale's short dates. */
export function dateOrder(locale?: string): Part[] {
  return dayFormat(locale).formatToParts(SAMPLE)
    .map((p) => p.type)
    .filter((t): t is Part => t === 'day' || t === 'month' || t === 'year');
}

/** How the locale's dates are typed, for a hint: "MM/DD/YYYY". */
export function datePattern(locale?: string): string {
  const names: Record<string, string> = { day: 'DD', month: 'MM', year: 'YYYY' };
  return dayFormat(locale).formatToParts(SAMPLE).map((p) => names[p.type] ?? p.value).join('');
}

/** A day ("YYYY-MM-DD") as the locale shows it ("12/24/2026"); '' for none. */
export function showDay(day: string, locale?: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return '';
  return dayFormat(locale).format(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
}

const daysIn = (year: number, month: number) => new Date(Date.UTC(year, month, 0)).getUTCDate();

/**
 * The day typed: "YYYY-MM-DD", '' for an empty field, or null when it cannot
 * be read as one. Three numbers with any separators between them; a first
 * number of four digits is a year (ISO 8601 order), else they go in the
 * locale's order. A two-digit year is of this century.
 */
export function readDay(text: string, locale?: string): string | null {
  const typed = text.trim();
  if (typed === '') return '';
  const numbers = typed.split(/[^0-9]+/).filter((n) => n !== '');
  if (numbers.length !== 3 || /[^0-9\s/.\-,]/.test(typed)) return null;
  const order: Part[] = numbers[0].length === 4 ? ['year', 'month', 'day'] : dateOrder(locale);
  const at = (part: Part) => numbers[order.indexOf(part)];
  const yearText = at('year');
  if (yearText.length !== 4 && yearText.length !== 2) return null;
  if (at('month').length > 2 || at('day').length > 2) return null;
  const year = yearText.length === 2 ? 2000 + Number(yearText) : Number(yearText);
  const month = Number(at('month'));
  const day = Number(at('day'));
  if (year < 1000 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return null;
  return `${year}-${pad2(month)}-${pad2(day)}`;
}
