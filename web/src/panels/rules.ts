// Automation rules as the page edits them: the menus of triggers, conditions
// and actions with their parameters, the plain-English phrases, what makes a
// rule incomplete, and the ready-made recipes built from a board's own lists,
// tags and members. Pure functions only; the components are in
// AutomationsPanel.tsx.
import { PRIORITIES, shownTitle } from '../helpers';
import type { Board, Rule } from '../types';

export type RuleItem = Rule['trigger'];

export type ParamKind = 'list' | 'tag' | 'member' | 'priority' | 'kind' | 'days' | 'text';

export interface ItemSpec {
  type: string;
  label: string;
  param?: ParamKind;
  /** The parameter may be null, meaning "any" (or "no type" for set_kind). */
  optional?: boolean;
  /** The item also carries `position`, "top" or "bottom". */
  position?: boolean;
}

export const TRIGGER_SPECS: readonly ItemSpec[] = [
  { type: 'card_completed', label: 'a card is marked complete' },
  { type: 'card_reopened', label: 'a card is reopened' },
  { type: 'card_moved', label: 'a card is added or moved to', param: 'list', optional: true },
  { type: 'card_created', label: 'a card is created' },
  { type: 'tag_added', label: 'a tag is added to a card', param: 'tag', optional: true },
  { type: 'tag_removed', label: 'a tag is removed from a card', param: 'tag', optional: true },
  { type: 'member_assigned', label: 'a member is assigned', param: 'member', optional: true },
  { type: 'priority_changed', label: "a card's priority is set to", param: 'priority', optional: true },
  { type: 'due_date_set', label: 'a due date is set' },
  { type: 'checklist_completed', label: 'a checklist is fully checked off' },
  { type: 'card_overdue', label: 'a card becomes overdue' },
];

export const CONDITION_SPECS: readonly ItemSpec[] = [
  { type: 'has_tag', label: 'has the tag', param: 'tag' },
  { type: 'not_has_tag', label: 'does not have the tag', param: 'tag' },
  { type: 'in_list', label: 'is in list', param: 'list' },
  { type: 'not_in_list', label: 'is not in list', param: 'list' },
  { type: 'has_member', label: 'is assigned to', param: 'member' },
  { type: 'unassigned', label: 'has no members' },
  { type: 'has_due_date', label: 'has a due date' },
  { type: 'no_due_date', label: 'has no due date' },
  { type: 'priority_is', label: 'has priority', param: 'priority' },
  { type: 'kind_is', label: 'has type', param: 'kind' },
  { type: 'is_complete', label: 'is complete' },
  { type: 'not_complete', label: 'is not complete' },
];

export const ACTION_SPECS: readonly ItemSpec[] = [
  { type: 'add_tag', label: 'add the tag', param: 'tag' },
  { type: 'remove_tag', label: 'remove the tag', param: 'tag' },
  { type: 'move_to_list', label: 'move the card to', param: 'list', position: true },
  { type: 'mark_complete', label: 'mark the card complete' },
  { type: 'mark_incomplete', label: 'mark the card incomplete' },
  { type: 'assign_member', label: 'assign', param: 'member' },
  { type: 'unassign_member', label: 'unassign', param: 'member' },
  { type: 'unassign_all', label: 'remove all members' },
  { type: 'set_priority', label: 'set the priority to', param: 'priority' },
  { type: 'set_kind', label: 'set the type to', param: 'kind', optional: true },
  { type: 'set_due_in', label: 'set the due date to (days from now)', param: 'days' },
  { type: 'clear_due', label: 'clear the due date' },
  { type: 'complete_checklists', label: 'check off every checklist item' },
  { type: 'add_comment', label: 'post a comment', param: 'text' },
  { type: 'archive', label: 'archive the card' },
];

/** The member of an item that carries each kind of parameter. */
export const PARAM_FIELDS: Record<ParamKind, string> = {
  list: 'list_id', tag: 'tag_id', member: 'member_id', days: 'days', text: 'text', priority: 'priority', kind: 'kind',
};

export function findSpec(specs: readonly ItemSpec[], type: string): ItemSpec | undefined {
  return specs.find((s) => s.type === type);
}

const openLists = (board: Board) => board.lists.filter((l) => !l.archived);

/** A new item of a kind, its parameter taken from what the board has. */
export function defaultRuleItem(spec: ItemSpec, board: Board): RuleItem {
  const item: RuleItem = { type: spec.type };
  if (spec.param) item[PARAM_FIELDS[spec.param]] = defaultParam(spec, board);
  if (spec.position) item.position = 'top';
  return item;
}

function defaultParam(spec: ItemSpec, board: Board): unknown {
  // A kind starts at the first card type even where "no type" is allowed.
  if (spec.param === 'kind') return board.kinds[0]?.id ?? null;
  if (spec.optional) return null;
  switch (spec.param) {
    case 'list': return openLists(board)[0]?.id ?? '';
    case 'tag': return board.tags[0]?.id ?? '';
    case 'member': return board.members[0]?.id ?? '';
    case 'priority': return 'high';
    case 'days': return 3;
    default: return '';
  }
}

/** A parameter value in words. */
export function describeValue(board: Board, param: ParamKind, value: unknown): string {
  const none = value === null || value === undefined;
  switch (param) {
    case 'kind': {
      if (none) return 'no type';
      const kind = board.kinds.find((k) => k.id === value);
      return kind ? `[${shownTitle(kind.label)}]` : '(deleted type)';
    }
    case 'priority':
      if (none) return 'any priority';
      return PRIORITIES.find((p) => p.key === value)?.label ?? String(value);
    case 'list':
      if (none) return 'any list';
      return shownTitle(board.lists.find((l) => l.id === value)?.name ?? '(deleted)');
    case 'tag':
      if (none) return 'any tag';
      return shownTitle(board.tags.find((t) => t.id === value)?.name ?? '(deleted)');
    case 'member':
      if (none) return 'anyone';
      return shownTitle(board.members.find((m) => m.id === value)?.name ?? '(deleted)');
    default:
      return none ? '' : String(value);
  }
}

/**
 * `text` cut to at most `max` characters at the end of a word, with an
 * ellipsis; a first word longer than `max` is cut inside it.
 */
export function clipWords(text: string, max: number): string {
  const whole = text.trim().replace(/\s+/g, ' ');
  if (whole.length <= max) return whole;
  const room = whole.slice(0, max);
  const end = whole[max] === ' ' ? max : room.lastIndexOf(' ');
  return `${(end > 0 ? room.slice(0, end) : room).replace(/[\s.,;:!?-]+$/, '')}…`;
}

/** One trigger, condition or action as a phrase. */
export function describeRuleItem(specs: readonly ItemSpec[], item: RuleItem, board: Board): string {
  const spec = findSpec(specs, item.type);
  if (!spec) return item.type;
  let out = spec.label;
  if (spec.param === 'days') {
    out = `set the due date to ${String(item.days ?? 0)} day(s) from now`;
  } else if (spec.param === 'text') {
    out = `${spec.label} “${clipWords(String(item.text ?? ''), 40)}”`;
  } else if (spec.param) {
    out = `${spec.label} ${describeValue(board, spec.param, item[PARAM_FIELDS[spec.param]])}`;
  }
  if (spec.position) out += item.position === 'top' ? ' (top)' : ' (bottom)';
  return out;
}

export interface RuleSummary { when: string; ifs: string[]; thens: string[] }

export function summarizeRule(rule: Rule, board: Board): RuleSummary {
  return {
    when: describeRuleItem(TRIGGER_SPECS, rule.trigger, board),
    ifs: rule.conditions.map((c) => describeRuleItem(CONDITION_SPECS, c, board)),
    thens: rule.actions.map((a) => describeRuleItem(ACTION_SPECS, a, board)),
  };
}

/** Whether an item still lacks a required parameter (days always counts as given). */
export function itemIncomplete(specs: readonly ItemSpec[], item: RuleItem): boolean {
  const spec = findSpec(specs, item.type);
  if (!spec?.param || spec.optional || spec.param === 'days') return false;
  const value = item[PARAM_FIELDS[spec.param]];
  if (spec.param === 'text') return typeof value !== 'string' || value.trim() === '';
  return value === '' || value === null || value === undefined;
}

/** A rule may be saved once it has an action and every condition and action is filled in. */
export function ruleIncomplete(rule: Rule): boolean {
  return rule.actions.length === 0
    || rule.actions.some((a) => itemIncomplete(ACTION_SPECS, a))
    || rule.conditions.some((c) => itemIncomplete(CONDITION_SPECS, c));
}

export function newRule(): Rule {
  return {
    id: '', name: '', enabled: true, trigger: { type: 'card_completed' },
    conditions: [], actions: [], run_count: 0, last_run: null,
  };
}

/** A whole, independent copy, so editing never touches the board's rule. */
export function copyRule(rule: Rule): Rule {
  return JSON.parse(JSON.stringify(rule)) as Rule;
}

/** The rule exactly as "save_rule" carries it: the eight members, the name trimmed. */
export function ruleToSave(rule: Rule): Rule {
  return {
    id: rule.id,
    name: rule.name.trim() || 'Untitled automation',
    enabled: rule.enabled,
    trigger: rule.trigger,
    conditions: rule.conditions,
    actions: rule.actions,
    run_count: rule.run_count,
    last_run: rule.last_run,
  };
}

export interface Recipe { name: string; blurb: string; rule: Rule }

const DONE_WORDS = /done|complete|shipped|closed/i;
const REVIEW_WORDS = /review|qa|test/i;

function recipe(name: string, blurb: string, trigger: RuleItem, conditions: RuleItem[], actions: RuleItem[]): Recipe {
  return { name, blurb, rule: { ...newRule(), name, trigger, conditions, actions } };
}

/** The six ready-made rules, those that need a list only when the board has an open one. */
export function ruleRecipes(board: Board): Recipe[] {
  const open = openLists(board);
  const done = open.find((l) => DONE_WORDS.test(l.name)) ?? open[open.length - 1];
  const review = open.find((l) => REVIEW_WORDS.test(l.name)) ?? open[0];
  const tag = board.tags[0]?.id ?? '';
  const member = board.members[0]?.id ?? '';
  const out: Recipe[] = [];
  if (done) {
    out.push(recipe('Completed cards move to Done', `When a card is checked off, move it to “${shownTitle(done.name)}”`,
      { type: 'card_completed' },
      [{ type: 'not_in_list', list_id: done.id }],
      [{ type: 'move_to_list', list_id: done.id, position: 'top' }]));
    out.push(recipe('Cards reaching Done are complete',
      `Moving into “${shownTitle(done.name)}” marks the card complete and ticks its checklists`,
      { type: 'card_moved', list_id: done.id },
      [],
      [{ type: 'mark_complete' }, { type: 'complete_checklists' }]));
  }
  if (review) {
    out.push(recipe('Tag cards entering a list', `Add a tag whenever a card enters “${shownTitle(review.name)}”`,
      { type: 'card_moved', list_id: review.id },
      [],
      [{ type: 'add_tag', tag_id: tag }]));
  }
  out.push(recipe('Auto-assign by tag', 'When a tag is added, assign a member',
    { type: 'tag_added', tag_id: board.tags[0]?.id ?? null },
    [{ type: 'unassigned' }],
    [{ type: 'assign_member', member_id: member }]));
  out.push(recipe('Default due date for new cards', 'Every new card is due in a week',
    { type: 'card_created' }, [], [{ type: 'set_due_in', days: 7 }]));
  out.push(recipe('Overdue alert', 'Tag and comment when a card goes overdue',
    { type: 'card_overdue' },
    [],
    [{ type: 'add_tag', tag_id: tag }, { type: 'add_comment', text: 'This card is past its due date.' }]));
  return out;
}
