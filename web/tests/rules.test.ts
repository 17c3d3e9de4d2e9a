// Rules as the page edits them: new items, phrases, what is incomplete, recipes.
import { describe, expect, it } from 'vitest';
import {
  ACTION_SPECS, CONDITION_SPECS, TRIGGER_SPECS, defaultRuleItem, describeRuleItem, findSpec, newRule,
  clipWords, ruleIncomplete, ruleRecipes, summarizeRule, type RuleItem,
} from '../src/panels/rules';
import type { Board, List } from '../src/types';
import { board } from './fakeHost';

const list = (id: string, name: string, archived = false): List => ({ id, name, archived, color: null, sort: null });

function full(): Board {
  return board({
    lists: [list('gone', 'Icebox', true), list('l1', 'To do'), list('l2', 'Done')],
    tags: [{ id: 't1', name: 'urgent', color: '#ef5b5b' }],
    members: [{ id: 'm1', name: 'Ann', color: '#5b9dff' }],
    kinds: [{ id: 'k1', label: 'Fix', section: 'Fixed', color: '#a78bfa' }],
  });
}

const spec = (specs: typeof ACTION_SPECS, type: string) => findSpec(specs, type)!;

describe('defaultRuleItem', () => {
  it.each<[string, typeof ACTION_SPECS, string, Board, RuleItem]>([
    ['a list action takes the first open list, at the top', ACTION_SPECS, 'move_to_list', full(),
      { type: 'move_to_list', list_id: 'l1', position: 'top' }],
    ['set_kind takes the first type, not "no type"', ACTION_SPECS, 'set_kind', full(), { type: 'set_kind', kind: 'k1' }],
    ['set_kind without types is null', ACTION_SPECS, 'set_kind', board(), { type: 'set_kind', kind: null }],
    ['an optional trigger parameter is any', TRIGGER_SPECS, 'card_moved', full(), { type: 'card_moved', list_id: null }],
    ['a tag condition on a board without tags is empty', CONDITION_SPECS, 'has_tag', board(), { type: 'has_tag', tag_id: '' }],
    ['priority starts high', ACTION_SPECS, 'set_priority', full(), { type: 'set_priority', priority: 'high' }],
    ['days start at 3', ACTION_SPECS, 'set_due_in', full(), { type: 'set_due_in', days: 3 }],
    ['a kind without parameter is its type alone', ACTION_SPECS, 'archive', full(), { type: 'archive' }],
  ])('%s', (_name, specs, type, b, want) => {
    expect(defaultRuleItem(spec(specs, type), b)).toEqual(want);
  });
});

describe('describeRuleItem', () => {
  const b = full();
  it.each<[typeof ACTION_SPECS, RuleItem, string]>([
    [ACTION_SPECS, { type: 'move_to_list', list_id: 'gone', position: 'bottom' }, 'move the card to Icebox (bottom)'],
    [ACTION_SPECS, { type: 'move_to_list', list_id: 'deleted', position: 'top' }, 'move the card to (deleted) (top)'],
    [ACTION_SPECS, { type: 'set_due_in', days: 0 }, 'set the due date to 0 day(s) from now'],
    [ACTION_SPECS, { type: 'add_comment', text: 'x'.repeat(60) }, `post a comment “${'x'.repeat(40)}…”`],
    [ACTION_SPECS, { type: 'add_comment', text: 'Escalated automatically: this card waited in Doing for three days' },
      'post a comment “Escalated automatically: this card…”'],
    [ACTION_SPECS, { type: 'set_kind', kind: null }, 'set the type to no type'],
    [ACTION_SPECS, { type: 'set_kind', kind: 'old' }, 'set the type to (deleted type)'],
    [CONDITION_SPECS, { type: 'kind_is', kind: 'k1' }, 'has type [Fix]'],
    [CONDITION_SPECS, { type: 'priority_is', priority: 'urgent' }, 'has priority urgent'],
    [TRIGGER_SPECS, { type: 'priority_changed', priority: null }, "a card's priority is set to any priority"],
    [TRIGGER_SPECS, { type: 'member_assigned', member_id: 'm1' }, 'a member is assigned Ann'],
    [TRIGGER_SPECS, { type: 'tag_removed', tag_id: null }, 'a tag is removed from a card any tag'],
    [TRIGGER_SPECS, { type: 'card_teleported' }, 'card_teleported'],
  ])('%j reads %j', (specs, item, want) => {
    expect(describeRuleItem(specs, item, b)).toBe(want);
  });
});

describe('ruleIncomplete', () => {
  const rule = (conditions: RuleItem[], actions: RuleItem[]) => ({ ...newRule(), conditions, actions });
  it.each<[string, RuleItem[], RuleItem[], boolean]>([
    ['no action', [], [], true],
    ['an action without its tag', [], [{ type: 'add_tag', tag_id: '' }], true],
    ['a blank comment', [], [{ type: 'add_comment', text: '  ' }], true],
    ['a condition without its list', [{ type: 'in_list', list_id: '' }], [{ type: 'archive' }], true],
    ['a type condition on a board without types', [{ type: 'kind_is', kind: null }], [{ type: 'archive' }], true],
    ['due in 0 days', [], [{ type: 'set_due_in', days: 0 }], false],
    ['clearing the type', [], [{ type: 'set_kind', kind: null }], false],
    ['a condition without parameter', [{ type: 'unassigned' }], [{ type: 'assign_member', member_id: 'm1' }], false],
  ])('%s: %s', (_name, conditions, actions, want) => {
    expect(ruleIncomplete(rule(conditions, actions))).toBe(want);
  });

  it('never looks at the trigger', () => {
    expect(ruleIncomplete({ ...rule([], [{ type: 'archive' }]), trigger: { type: 'card_moved', list_id: '' } })).toBe(false);
  });
});

describe('ruleRecipes', () => {
  const names = (b: Board) => ruleRecipes(b).map((r) => r.name);
  const lists = (b: Board, i: number) => JSON.stringify(ruleRecipes(b)[i].rule);

  it('picks the last open list as done and the first as review when no name says so', () => {
    const b = board({ lists: [list('a', 'To do'), list('b', 'Doing'), list('x', 'Finished', true)] });
    const [toDone, reachDone, tagEntering] = ruleRecipes(b);
    expect(toDone.blurb).toBe('When a card is checked off, move it to “Doing”');
    expect(toDone.rule).toEqual({
      id: '', name: 'Completed cards move to Done', enabled: true, trigger: { type: 'card_completed' },
      conditions: [{ type: 'not_in_list', list_id: 'b' }],
      actions: [{ type: 'move_to_list', list_id: 'b', position: 'top' }], run_count: 0, last_run: null,
    });
    expect(reachDone.rule.trigger).toEqual({ type: 'card_moved', list_id: 'b' });
    expect(tagEntering.rule.trigger).toEqual({ type: 'card_moved', list_id: 'a' });
    expect(tagEntering.rule.actions).toEqual([{ type: 'add_tag', tag_id: '' }]);
  });

  it('finds done and review lists by words inside their names, in any case', () => {
    const b = board({ lists: [list('a', 'Latest'), list('b', 'INCOMPLETE'), list('c', 'Done')] });
    expect(lists(b, 0)).toContain('"list_id":"b"');
    expect(lists(b, 2)).toContain('"list_id":"a"');
  });

  it('offers only the last three recipes without an open list', () => {
    expect(names(board({ lists: [list('a', 'Done', true)] })))
      .toEqual(['Auto-assign by tag', 'Default due date for new cards', 'Overdue alert']);
  });

  it('summarises Auto-assign by tag on a board without tags', () => {
    const b = board({ members: [{ id: 'm1', name: 'Ann', color: '#5b9dff' }] });
    const auto = ruleRecipes(b).find((r) => r.name === 'Auto-assign by tag')!.rule;
    expect(auto.trigger).toEqual({ type: 'tag_added', tag_id: null });
    expect(ruleIncomplete(auto)).toBe(false);
    expect(summarizeRule(auto, b)).toEqual({
      when: 'a tag is added to a card any tag', ifs: ['has no members'], thens: ['assign Ann'],
    });
    const overdue = ruleRecipes(b).find((r) => r.name === 'Overdue alert')!.rule;
    expect(ruleIncomplete(overdue)).toBe(true);
  });
});

describe('clipWords', () => {
  it.each([
    ['a short comment stays whole', 40, 'a short comment stays whole'],
    ['  spaces\n are   folded  ', 40, 'spaces are folded'],
    ['Escalated automatically: this card waited in Doing for three days', 40,
      'Escalated automatically: this card…'],
    ['exactly forty characters, then a word xx more', 40, 'exactly forty characters, then a word xx…'],
    ['Supercalifragilisticexpialidociousness-without-any-blank', 20, 'Supercalifragilistic…'],
  ])('%j at %i reads %j', (text, max, want) => {
    expect(clipWords(text, max)).toBe(want);
  });
});
