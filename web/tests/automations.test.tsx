// The automations panel against the fake desktop layer: the rule list, the
// editor's menus, saving, switching and deleting.
import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import type { Action, Board, List, Rule } from '../src/types';
import { board } from './fakeHost';
import { dispatched, harness, openPanel } from './panelHarness';

const list = (id: string, name: string): List => ({ id, name, archived: false, color: null, sort: null });

function ruled(rules: Rule[] = []): Board {
  return board({
    lists: [list('l1', 'To do'), list('l2', 'Done')],
    tags: [{ id: 't1', name: 'urgent', color: '#ef5b5b' }],
    kinds: [{ id: 'k1', label: 'Fix', section: 'Fixed', color: '#a78bfa' }],
    rules,
  });
}

const saved: Rule = {
  id: 'r1', name: 'Ship it', enabled: true, trigger: { type: 'card_moved', list_id: 'gone' },
  conditions: [], actions: [{ type: 'mark_complete' }], run_count: 3, last_run: new Date(Date.now() - 7_200_000).toISOString(),
};

const editor = () => document.querySelector('.editor') as HTMLElement;
const rows = () => [...editor().querySelectorAll('.item-row')] as HTMLElement[];
const selects = (row: HTMLElement) => [...row.querySelectorAll('select')] as HTMLSelectElement[];

describe('rule list', () => {
  it('shows the summary, the runs and a deleted list in the summary and the menu', () => {
    openPanel('automations', ruled([saved, { ...saved, id: 'r2', name: 'Idle', enabled: false, run_count: 0 }]));
    const [first, second] = [...document.querySelectorAll('.rule-row')] as HTMLElement[];
    // The arrow icon stands between the two blanks.
    expect(first.querySelector('.rule-sum')!.textContent)
      .toBe('When a card is added or moved to (deleted)  mark the card complete');
    expect(first.querySelector('.rule-sum svg')).not.toBeNull();
    expect(first.querySelector('.rule-meta')!.textContent).toBe('Ran 3× · last 2h ago');
    expect(second.className).toContain('off');
    expect(second.querySelector('.rule-meta')!.textContent).toBe('Never run');

    fireEvent.click(first);
    expect(first.className).toContain('sel');
    const listMenu = selects(rows()[0])[1];
    expect([listMenu.value, listMenu.selectedOptions[0].text]).toEqual(['gone', '(deleted)']);
  });

  it('switches a rule off without opening it', async () => {
    openPanel('automations', ruled([saved]));
    fireEvent.click(screen.getByRole('switch', { name: "Enable rule 'Ship it'" }));
    await waitFor(() => expect(dispatched()).toEqual([{ type: 'set_rule_enabled', rule_id: 'r1', enabled: false }]));
    expect(editor()).toBeNull();
  });

  it('deletes a saved rule after asking', async () => {
    openPanel('automations', ruled([saved]));
    fireEvent.click(document.querySelector('.rule-row')!);
    fireEvent.click(within(editor()).getByRole('button', { name: 'Delete' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Delete “Ship it”?' });
    expect(ask.textContent).toContain('This automation will stop running and be removed.');
    await act(async () => { fireEvent.click(within(ask).getByRole('button', { name: 'Delete automation' })); });
    expect(dispatched()).toEqual([{ type: 'delete_rule', rule_id: 'r1' }]);
    expect(editor()).toBeNull();
  });

  it('keeps edits when the open rule is clicked again and drops them for another', () => {
    openPanel('automations', ruled([saved, { ...saved, id: 'r2', name: 'Other' }]));
    const [first, second] = [...document.querySelectorAll('.rule-row')] as HTMLElement[];
    fireEvent.click(first);
    fireEvent.change(screen.getByPlaceholderText('Name this automation'), { target: { value: 'Edited' } });
    fireEvent.click(first);
    expect((screen.getByPlaceholderText('Name this automation') as HTMLInputElement).value).toBe('Edited');
    fireEvent.click(second);
    fireEvent.click(first);
    expect((screen.getByPlaceholderText('Name this automation') as HTMLInputElement).value).toBe('Ship it');
  });
});

describe('rule editor', () => {
  it('saves a recipe as the exact rule and goes back to the recipes', async () => {
    openPanel('automations', ruled());
    fireEvent.click(screen.getByText('Completed cards move to Done').closest('button')!);
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await waitFor(() => expect(editor()).toBeNull());
    expect(JSON.stringify(dispatched())).toBe(JSON.stringify([{
      type: 'save_rule',
      rule: {
        id: '', name: 'Completed cards move to Done', enabled: true, trigger: { type: 'card_completed' },
        conditions: [{ type: 'not_in_list', list_id: 'l2' }],
        actions: [{ type: 'move_to_list', list_id: 'l2', position: 'top' }], run_count: 0, last_run: null,
      },
    }]));
    expect(screen.getByText('Automate the busywork')).toBeTruthy();
  });

  it('shows the recipes from their top after a rule scrolled down was saved', async () => {
    openPanel('automations', ruled());
    fireEvent.click(screen.getByText('Completed cards move to Done').closest('button')!);
    const pane = document.querySelector('.auto-edit') as HTMLElement;
    pane.scrollTop = 400;
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await waitFor(() => expect(editor()).toBeNull());
    expect(pane.scrollTop).toBe(0);
  });

  it('a condition or action added takes the focus on its first menu', () => {
    openPanel('automations', ruled([saved]));
    fireEvent.click(document.querySelector('.rule-row')!);
    for (const [button, menu] of [['Add condition', 'Condition 1'], ['Add action', 'Action 2'], ['Add action', 'Action 3']]) {
      const add = screen.getByRole('button', { name: button });
      add.focus();
      fireEvent.click(add);
      expect(document.activeElement).toBe(screen.getByRole('combobox', { name: menu }));
    }
  });

  // A new rule is the one the list did not hold; one saved again is found by its id.
  it.each([
    ['Create automation', null, (b: Board, a: Action) => ({ ...b, rules: [...b.rules, { ...(a as { rule: Rule }).rule, id: 'r9' }] }), 'r9'],
    ['Save changes', 'r1', (b: Board) => b, 'r1'],
    ['Cancel', 'r1', (b: Board) => b, 'r1'],
  ])('"%s" gives the focus to the rule in the list', async (press, openId, answer, focused) => {
    openPanel('automations', ruled([saved]), {}, (action, current) => ({
      ...current, state: { boards: [answer(current.state.boards[0], action)] },
    }));
    if (openId) fireEvent.click(document.querySelector('.rule-row')!);
    else fireEvent.click(screen.getByText('Completed cards move to Done').closest('button')!);
    const found = within(editor()).getAllByRole('button', { name: press });
    const button = found[found.length - 1];
    button.focus();
    await act(async () => { fireEvent.click(button); });
    await waitFor(() => expect(editor()).toBeNull());
    expect(document.activeElement?.closest<HTMLElement>('.rule-row')?.dataset.ruleId).toBe(focused);
    expect(document.activeElement?.className).toContain('rule-open');
  });

  // Refused: each field that lacks something is marked and says so below it; the first takes the focus.
  const said = (el: Element) => [el.getAttribute('aria-invalid'),
    document.getElementById(el.getAttribute('aria-describedby') ?? '')?.textContent ?? null];

  it('refuses a rule without an action at "Add action", until one is added', () => {
    openPanel('automations', ruled());
    fireEvent.click(screen.getByRole('button', { name: 'New automation' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    const add = screen.getByRole('button', { name: 'Add action' });
    expect([document.activeElement, said(add)[1]]).toEqual([add, 'Add at least one action.']);
    expect([dispatched(), harness.store.toast]).toEqual([[], null]);
    fireEvent.click(add);
    expect(add.getAttribute('aria-describedby')).toBeNull();
  });

  it('refuses a rule with fields left empty: each marked below, the first focused, each cleared once filled', () => {
    openPanel('automations', ruled([{
      ...saved, conditions: [{ type: 'has_tag', tag_id: null }], actions: [{ type: 'move_to_list', list_id: null, position: 'top' }],
    }]));
    fireEvent.click(document.querySelector('.rule-row')!);
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    const tag = screen.getByRole('combobox', { name: 'Condition 1: tag' });
    const list = screen.getByRole('combobox', { name: 'Action 1: list' });
    expect(document.activeElement).toBe(tag);
    expect([said(tag), said(list)]).toEqual([['true', 'Choose a tag.'], ['true', 'Choose a list.']]);
    fireEvent.change(tag, { target: { value: 't1' } });
    expect([said(tag), said(list)]).toEqual([[null, null], ['true', 'Choose a list.']]);
    expect(dispatched()).toEqual([]);
  });

  it('builds a rule from the menus, each named by its part in the rule, trims its name and saves the parameters chosen', async () => {
    openPanel('automations', ruled([saved]));
    fireEvent.click(document.querySelector('.rule-row')!);
    const menu = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
    fireEvent.change(screen.getByRole('textbox', { name: 'Automation name' }), { target: { value: '  Triage  ' } });
    fireEvent.change(menu('Trigger'), { target: { value: 'priority_changed' } });
    fireEvent.change(menu('Trigger: priority'), { target: { value: 'high' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add condition' }));
    fireEvent.change(menu('Condition 1'), { target: { value: 'not_complete' } });
    // The action menu: a new kind starts over with its own parameter.
    fireEvent.change(menu('Action 1'), { target: { value: 'move_to_list' } });
    expect([menu('Action 1: list').value, menu('Action 1: position').value]).toEqual(['l1', 'top']);
    fireEvent.change(menu('Action 1'), { target: { value: 'set_kind' } });
    expect(menu('Action 1: type').value).toBe('k1');
    fireEvent.click(screen.getByRole('button', { name: 'Add action' }));
    fireEvent.change(menu('Action 2'), { target: { value: 'set_due_in' } });
    fireEvent.change(screen.getByLabelText('Action 2: days from now'), { target: { value: '-5' } });
    expect((screen.getByLabelText('Action 2: days from now') as HTMLInputElement).value).toBe('0');
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(dispatched()).toHaveLength(1));
    expect(dispatched()[0]).toEqual({
      type: 'save_rule',
      rule: {
        ...saved, name: 'Triage', trigger: { type: 'priority_changed', priority: 'high' },
        conditions: [{ type: 'not_complete' }], actions: [{ type: 'set_kind', kind: 'k1' }, { type: 'set_due_in', days: 0 }],
      },
    });
  });

  it('opens a new rule with the focus on its name, names a blank rule and removes a row with its button', async () => {
    openPanel('automations', ruled());
    fireEvent.click(screen.getByRole('button', { name: 'New automation' }));
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Automation name' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add action' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add action' }));
    fireEvent.change(selects(rows()[2])[0], { target: { value: 'archive' } });
    fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Remove action 1' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await waitFor(() => expect(dispatched()).toHaveLength(1));
    const rule = (dispatched()[0] as { rule: Rule }).rule;
    expect([rule.name, rule.actions]).toEqual(['Untitled automation', [{ type: 'archive' }]]);
  });
});
