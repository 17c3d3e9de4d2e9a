// The strip under the top bar while a filter is on: how many cards pass, what
// the filter holds, and a way to clear it.
import { memo, useMemo } from 'react';
import { DEFAULT_FILTER, filterActive, matchesFilter, type Filter } from '../filter';
import { countOf, findById, priorityInfo, shownTitle } from '../helpers';
import { Icon } from '../icons';
import type { Board } from '../types';
import './frame.css';

/** A day written YYYY-MM-DD as the short month and the day, at local midnight. */
function shortDay(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

/** What the due-date condition of a filter reads as. */
export function dueFilterLabel(f: Pick<Filter, 'due' | 'dueFrom' | 'dueTo'>): string {
  switch (f.due) {
    case 'has': return 'Has a due date';
    case 'none': return 'No due date';
    case 'overdue': return 'Overdue';
    case 'soon': return 'Due soon';
    case 'range':
      if (f.dueFrom && f.dueTo) return `Due ${shortDay(f.dueFrom)} – ${shortDay(f.dueTo)}`;
      if (f.dueFrom) return `Due from ${shortDay(f.dueFrom)}`;
      if (f.dueTo) return `Due by ${shortDay(f.dueTo)}`;
      return 'Any due date';
    default: return 'Any due date';
  }
}

/** The texts of the strip's chips, in the strip's order. */
export function filterChips(f: Filter, board: Board): string[] {
  const chips: string[] = [];
  if (f.q !== '') chips.push(`“${f.q}”`);
  for (const id of f.memberIds) chips.push(shownTitle(findById(board.members, id)?.name ?? '?'));
  for (const id of f.tagIds) chips.push(shownTitle(findById(board.tags, id)?.name ?? '?'));
  for (const p of f.priorities) chips.push(priorityInfo(p).label);
  for (const id of f.kinds) chips.push(`[${shownTitle(findById(board.kinds, id)?.label ?? '?')}]`);
  if (f.status !== 'any') chips.push(f.status === 'open' ? 'Open' : 'Complete');
  if (f.due !== 'any') chips.push(dueFilterLabel(f));
  return chips;
}

/** The cards of a board that are not archived and pass the filter, archived lists included. */
export function countShown(f: Filter, board: Board, now = Date.now()): number {
  let n = 0;
  for (const card of board.cards) if (!card.archived && matchesFilter(f, board, card, now)) n++;
  return n;
}

export const FilterStrip = memo(function FilterStrip({ board, filter, setFilter }: {
  board: Board; filter: Filter; setFilter: (f: Filter) => void;
}) {
  const active = filterActive(filter);
  // Counting walks every card: only when the board or the filter changed.
  const shown = useMemo(() => (active ? countShown(filter, board) : 0), [active, filter, board]);
  const chips = useMemo(() => (active ? filterChips(filter, board) : []), [active, filter, board]);
  if (!active) return null;
  return (
    <div className="filter-strip" role="status">
      <Icon name="filter" size={14} />
      <span className="filter-count">Showing {countOf(shown, 'card')}</span>
      {chips.map((text, i) => <span key={i} className="chip static">{text}</span>)}
      <button type="button" className="link-btn" onClick={() => setFilter(DEFAULT_FILTER)}>Clear</button>
    </div>
  );
});
