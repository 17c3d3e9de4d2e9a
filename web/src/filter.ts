// The card filter of the board screen and the rule that decides which cards pass.
import { cardKey, dueState, toDateInput } from './helpers';
import type { Board, Card, Priority } from './types';

export interface Filter {
  q: string;
  tagIds: string[];
  memberIds: string[];
  priorities: Priority[];
  kinds: string[];
  status: 'any' | 'open' | 'complete';
  due: 'any' | 'has' | 'none' | 'overdue' | 'soon' | 'range';
  dueFrom: string;
  dueTo: string;
}

export const DEFAULT_FILTER: Filter = {
  q: '', tagIds: [], memberIds: [], priorities: [], kinds: [],
  status: 'any', due: 'any', dueFrom: '', dueTo: '',
};

export function filterActive(f: Filter): boolean {
  return f.q !== '' || f.tagIds.length > 0 || f.memberIds.length > 0 || f.priorities.length > 0
    || f.kinds.length > 0 || f.status !== 'any'
    || (f.due !== 'any' && (f.due !== 'range' || f.dueFrom !== '' || f.dueTo !== ''));
}

export function matchesFilter(f: Filter, board: Pick<Board, 'key'>, card: Card, now = Date.now()): boolean {
  if (f.q !== '') {
    const q = f.q.toLowerCase();
    if (!card.title.toLowerCase().includes(q)
      && !cardKey(board.key, card).toLowerCase().includes(q)
      && !card.description.toLowerCase().includes(q)) return false;
  }
  if (f.tagIds.length > 0 && !f.tagIds.some((t) => card.tag_ids.includes(t))) return false;
  if (f.memberIds.length > 0 && !f.memberIds.some((m) => card.member_ids.includes(m))) return false;
  if (f.priorities.length > 0 && !f.priorities.includes(card.priority)) return false;
  if (f.kinds.length > 0 && (card.kind === null || !f.kinds.includes(card.kind))) return false;
  if (f.status === 'open' && card.completed) return false;
  if (f.status === 'complete' && !card.completed) return false;
  switch (f.due) {
    case 'has': return card.due_date !== null;
    case 'none': return card.due_date === null;
    case 'overdue': return dueState(card, now) === 'overdue';
    case 'soon': {
      const s = dueState(card, now);
      return s === 'soon' || s === 'overdue';
    }
    case 'range': {
      if (f.dueFrom === '' && f.dueTo === '') return true;
      if (!card.due_date) return false;
      const day = toDateInput(card.due_date);
      return (f.dueFrom === '' || day >= f.dueFrom) && (f.dueTo === '' || day <= f.dueTo);
    }
    default: return true;
  }
}
