// The report: the chosen cards of a board filed under the report heading of
// their card type, written as Markdown.
import { cardKey, shownTitle } from '../helpers';
import type { Board, Card, KindDef } from '../types';

export interface ReportOptions {
  title: string;
  /** "completed", "all" or the id of a list. */
  source: string;
  showIds: boolean;
  includeArchived: boolean;
  /** Untyped cards get a last section "Other". */
  otherUntyped: boolean;
}

export const DEFAULT_REPORT_OPTIONS: ReportOptions = {
  title: 'Summary', source: 'completed', showIds: true, includeArchived: true, otherUntyped: false,
};

export interface Report {
  /** Every card type in board order with its chosen cards (possibly none). */
  groups: { kind: KindDef; cards: Card[] }[];
  untyped: Card[];
  hasSection: boolean;
  text: string;
}

/** The cards the options choose, lowest number first; only a card's own archived flag counts. */
export function chosenCards(board: Board, o: ReportOptions): Card[] {
  return board.cards
    .filter((c) => o.includeArchived || !c.archived)
    .filter((c) => (o.source === 'completed' ? c.completed : o.source === 'all' ? true : c.list_id === o.source))
    .sort((a, b) => a.number - b.number);
}

export function buildReport(board: Board, o: ReportOptions): Report {
  const cards = chosenCards(board, o);
  const groups = board.kinds.map((kind) => ({ kind, cards: cards.filter((c) => c.kind === kind.id) }));
  const untyped = cards.filter((c) => c.kind === null || !board.kinds.some((k) => k.id === c.kind));
  const line = (c: Card) => `- ${shownTitle(c.title)}${o.showIds ? ` (${cardKey(board.key, c)})` : ''}`;
  const sections = groups
    .filter((g) => g.cards.length > 0)
    .map((g) => `## ${g.kind.section}\n${g.cards.map(line).join('\n')}`);
  if (o.otherUntyped && untyped.length > 0) sections.push(`## Other\n${untyped.map(line).join('\n')}`);
  const title = o.title.trim() || 'Summary';
  return {
    groups,
    untyped,
    hasSection: sections.length > 0,
    text: `${[`# ${title}`, ...sections].join('\n\n')}\n`,
  };
}
