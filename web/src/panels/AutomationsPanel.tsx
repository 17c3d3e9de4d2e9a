// The automations panel: the board's rules, the rule editor and the recipes.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { classNames, shownTitle, timeAgo } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Board, Rule } from '../types';
import { Modal, PanelHead, Toggle } from '../ui';
import { RuleEditor } from './RuleEditor';
import { copyRule, newRule, ruleRecipes, summarizeRule } from './rules';
import './panels.css';

const RuleRow = memo(function RuleRow({ rule, board, selected, onOpen, onToggle }: {
  rule: Rule; board: Board; selected: boolean; onOpen: (r: Rule) => void; onToggle: (r: Rule, on: boolean) => void;
}) {
  const sum = summarizeRule(rule, board);
  return (
    // A press anywhere on the row opens the rule; the keyboard reaches it
    // through the button of its name, beside (not around) its switch.
    <div
      className={classNames('rule-row', selected && 'sel', !rule.enabled && 'off')}
      data-rule-id={rule.id}
      onClick={() => onOpen(rule)}
    >
      <div className="rule-top">
        <button type="button" className="rule-open grow" aria-current={selected || undefined}><b>{shownTitle(rule.name)}</b></button>
        <Toggle on={rule.enabled} label={`Enable rule '${shownTitle(rule.name)}'`} onChange={(on) => onToggle(rule, on)} />
      </div>
      <div className="rule-sum">
        <span className="kw">When</span>{' '}{sum.when}
        {sum.ifs.length > 0 && <>{' '}<span className="kw">if</span>{' '}{sum.ifs.join(' and ')}</>}
        {' '}<Icon name="arrow" size={13} />{' '}{sum.thens.join(', ')}
      </div>
      <div className="rule-meta">
        {rule.run_count !== 0
          ? `Ran ${rule.run_count}×${rule.last_run ? ` · last ${timeAgo(rule.last_run)}` : ''}`
          : 'Never run'}
      </div>
    </div>
  );
});

export function AutomationsPanel() {
  const { board, setPanel, act } = useStore();
  // The rule open in the editor, a counter that starts the editor afresh, and
  // the rules there were as it opened.
  const [editing, setEditing] = useState<{ rule: Rule; session: number; known: ReadonlySet<string> } | null>(null);
  const rulesNow = useRef(board.rules);
  rulesNow.current = board.rules;
  const recipes = useMemo(() => ruleRecipes(board), [board]);

  // A rule that was not there before (one just created) is scrolled into view.
  const list = useRef<HTMLDivElement>(null);
  const known = useRef<Set<string> | null>(null);
  useLayoutEffect(() => {
    const ids = new Set(board.rules.map((r) => r.id));
    const before = known.current;
    known.current = ids;
    const fresh = before === null ? undefined : board.rules.find((r) => !before.has(r.id));
    if (!fresh) return;
    const row = [...(list.current?.querySelectorAll<HTMLElement>('.rule-row') ?? [])]
      .find((r) => r.dataset.ruleId === fresh.id);
    row?.scrollIntoView({ block: 'nearest' });
  }, [board.rules]);

  // The editor pane starts at its top whenever it shows something else: a
  // rule opened or closed, or the recipes back after a save.
  const pane = useRef<HTMLDivElement>(null);
  const shown = editing?.session ?? 0;
  useLayoutEffect(() => {
    if (pane.current) pane.current.scrollTop = 0;
  }, [shown]);

  const editingRef = useRef(editing);
  editingRef.current = editing;

  const open = useCallback((rule: Rule) => {
    const known = new Set(rulesNow.current.map((r) => r.id));
    setEditing((cur) => ({ rule: copyRule(rule), session: (cur?.session ?? 0) + 1, known }));
  }, []);

  // The editor closed: the focus goes to its rule in the list (a rule just
  // created is the one the list did not hold), or to "New automation" when
  // there is none, unless the user has put it somewhere meanwhile.
  // A rule created is waited for (its View may come after the editor closed).
  const focusAfter = useRef<{ id: string } | { known: ReadonlySet<string> } | null>(null);
  const newButton = useRef<HTMLButtonElement>(null);
  const closeEditor = useCallback((saved?: boolean) => {
    const cur = editingRef.current;
    if (cur) focusAfter.current = saved && cur.rule.id === '' ? { known: cur.known } : { id: cur.rule.id };
    setEditing(null);
  }, []);
  useLayoutEffect(() => {
    const after = focusAfter.current;
    if (after === null || editing) return;
    const now = document.activeElement;
    if (now !== null && now !== document.body) { focusAfter.current = null; return; }
    const id = 'id' in after ? after.id : board.rules.find((r) => !after.known.has(r.id))?.id;
    if (id === undefined) return;
    focusAfter.current = null;
    const row = [...(list.current?.querySelectorAll<HTMLElement>('.rule-row') ?? [])].find((r) => r.dataset.ruleId === id);
    (row?.querySelector<HTMLElement>('.rule-open') ?? newButton.current)?.focus();
  });
  // The row of the rule already open keeps the editor with its changes.
  const openRow = useCallback((rule: Rule) => {
    if (editingRef.current?.rule.id === rule.id) return;
    open(rule);
  }, [open]);
  const toggle = useCallback((rule: Rule, on: boolean) => {
    act({ type: 'set_rule_enabled', rule_id: rule.id, enabled: on });
  }, [act]);

  return (
    <Modal wide className="auto-modal" onClose={() => setPanel(null)}>
      <PanelHead icon="bolt" title="Automations" boardName={shownTitle(board.name)} onClose={() => setPanel(null)} />
      <div className="auto-grid">
        <div className="auto-list" ref={list}>
          <button ref={newButton} type="button" className="btn primary full" onClick={() => open(newRule())}>
            <Icon name="plus" size={15} /> New automation
          </button>
          {board.rules.map((r) => (
            <RuleRow key={r.id} rule={r} board={board} selected={editing?.rule.id === r.id}
              onOpen={openRow} onToggle={toggle} />
          ))}
          {board.rules.length === 0 && (
            <p className="hint pad">No automations yet. Pick a recipe or build your own.</p>
          )}
        </div>
        <div className="auto-edit" ref={pane}>
          {editing ? (
            <RuleEditor key={editing.session} initial={editing.rule} board={board} onClose={closeEditor} />
          ) : (
            <div className="recipes">
              <h3>Automate the busywork</h3>
              <p className="muted">
                Rules run instantly whenever something happens to a card — whether you did it, or another rule did.
                Start from a recipe:
              </p>
              <div className="recipe-grid">
                {recipes.map((r) => (
                  <button key={r.name} type="button" className="recipe" onClick={() => open(r.rule)}>
                    <Icon name="bolt" size={16} />
                    <span>
                      <b>{r.name}</b>
                      <span className="muted">{r.blurb}</span>
                    </span>
                  </button>
                ))}
              </div>
            </div>
          )}
        </div>
      </div>
    </Modal>
  );
}
