// The rule editor: a trigger, optional conditions and the actions, each picked
// from a menu with its parameter, saved as one "save_rule".
import { useId, useRef, useState } from 'react';
import { PRIORITIES, classNames, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Board, Rule } from '../types';
import { confirmDialog, useFocusMade } from '../ui';
import {
  ACTION_SPECS, CONDITION_SPECS, PARAM_FIELDS, TRIGGER_SPECS, copyRule, defaultRuleItem, findSpec,
  itemIncomplete, ruleToSave, type ItemSpec, type ParamKind, type RuleItem,
} from './rules';

const NO_PROBLEMS: ReadonlyMap<string, string> = new Map();

const ANY_LABEL = { list: 'any list', tag: 'any tag', member: 'anyone' } as const;

export interface IdSelectProps {
  board: Board;
  /** The menu's name: what it chooses in the rule. */
  label?: string;
  param: 'list' | 'tag' | 'member';
  value: string | null;
  onChange: (value: string | null) => void;
  optional?: boolean;
  mark?: FieldMark;
}

/** A bad field's marks: invalid, and described by the message below it. */
export type FieldMark = { 'aria-invalid'?: true; 'aria-describedby'?: string };

/** A menu of the board's lists, tags or members by name; "" stands for none. */
export function IdSelect({ board, label, param, value, onChange, optional, mark }: IdSelectProps) {
  const entries = param === 'list'
    ? board.lists.filter((l) => !l.archived || l.id === value)
    : param === 'tag' ? board.tags : board.members;
  const known = value === null || value === '' || entries.some((e) => e.id === value);
  return (
    <select
      className={classNames(!optional && !value && 'invalid')}
      aria-label={label}
      {...mark}
      value={value ?? ''}
      onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
    >
      {optional
        ? <option value="">{ANY_LABEL[param]}</option>
        : <option value="" disabled>Choose…</option>}
      {!known && <option value={value ?? ''}>(deleted)</option>}
      {entries.map((e) => <option key={e.id} value={e.id}>{shownTitle(e.name)}</option>)}
    </select>
  );
}

function KindSelect({ board, label, value, optional, onChange, mark }: {
  board: Board; label: string; value: string | null; optional?: boolean; onChange: (v: string | null) => void; mark?: FieldMark;
}) {
  const deleted = value !== null && value !== '' && !board.kinds.some((k) => k.id === value);
  return (
    <select
      className={classNames(!optional && !value && 'invalid')}
      aria-label={label}
      {...mark}
      value={value ?? ''}
      onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
    >
      {!optional && value === null && <option value="" disabled hidden />}
      {deleted && <option value={value}>(deleted type)</option>}
      {board.kinds.map((k) => <option key={k.id} value={k.id}>[{shownTitle(k.label)}] → {shownTitle(k.section)}</option>)}
      {optional && <option value="">No type (clear)</option>}
    </select>
  );
}

function PrioritySelect({ label, value, optional, onChange }: {
  label: string; value: string | null; optional?: boolean; onChange: (v: string | null) => void;
}) {
  return (
    <select aria-label={label} value={value ?? ''} onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}>
      {optional && <option value="">any priority</option>}
      {PRIORITIES.map((p) => <option key={p.key} value={p.key}>{p.label}</option>)}
    </select>
  );
}

/** The days of "set_due_in" as typed: a whole number, 0 when unreadable, never below 0. */
export function daysFromInput(text: string): number {
  const n = Number(text);
  if (!Number.isFinite(n)) return 0;
  return Math.max(0, Math.floor(n));
}

/** What a missing parameter asks for, said below its field. */
const PARAM_ASKS: Partial<Record<ParamKind, string>> = {
  list: 'Choose a list.', tag: 'Choose a tag.', member: 'Choose a member.', kind: 'Choose a type.',
  priority: 'Choose a priority.', text: 'Type the comment.',
};

/** The control "Add action", where a rule without actions is told so. */
const ADD_ACTION = 'Add action';

/**
 * What keeps the rule from being saved, by the name of the control it
 * concerns (a menu or field of a condition or action, or "Add action"), in
 * the order the editor shows them.
 */
export function ruleProblems(rule: Rule): Map<string, string> {
  const found = new Map<string, string>();
  const check = (specs: readonly ItemSpec[], items: RuleItem[], part: string) => items.forEach((item, i) => {
    const spec = findSpec(specs, item.type);
    if (spec?.param && itemIncomplete(specs, item)) {
      found.set(`${part} ${i + 1}: ${PARAM_NAMES[spec.param]}`, PARAM_ASKS[spec.param] ?? 'Fill this in.');
    }
  });
  check(CONDITION_SPECS, rule.conditions, 'Condition');
  check(ACTION_SPECS, rule.actions, 'Action');
  if (rule.actions.length === 0) found.set(ADD_ACTION, 'Add at least one action.');
  return found;
}

/** What each parameter is called in the name of its field. */
const PARAM_NAMES: Record<ParamKind, string> = {
  list: 'list', tag: 'tag', member: 'member', kind: 'type', priority: 'priority', days: 'days from now', text: 'comment text',
};

export interface RuleItemRowProps {
  /** The item's part in the rule ("Trigger", "Condition 2", "Action 1"): the name of its menus. */
  name: string;
  specs: readonly ItemSpec[];
  item: RuleItem;
  board: Board;
  onChange: (item: RuleItem) => void;
  onRemove?: () => void;
  /** Just added by the user: its first menu takes the focus as it is drawn. */
  made?: boolean;
  /** What keeps the rule from being saved, by the name of its control (see ruleProblems). */
  problems?: ReadonlyMap<string, string>;
}

/** The id of the message below the control named `field`. */
const messageId = (base: string, field: string) => `${base}-${field.replace(/[^A-Za-z0-9]+/g, '-')}`;

export function RuleItemRow({ name, specs, item, board, onChange, onRemove, made, problems }: RuleItemRowProps) {
  const base = useId();
  const spec = findSpec(specs, item.type);
  const set = (member: string, value: unknown) => onChange({ ...item, [member]: value });
  const field = spec?.param ? PARAM_FIELDS[spec.param] : '';
  const value = field ? item[field] : undefined;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  const paramName = spec?.param ? `${name}: ${PARAM_NAMES[spec.param]}` : '';
  const problem = problems?.get(paramName);
  const mark: FieldMark = problem ? { 'aria-invalid': true, 'aria-describedby': messageId(base, paramName) } : {};
  let param = null;
  switch (spec?.param) {
    case 'list':
    case 'tag':
    case 'member':
      param = (
        <IdSelect board={board} label={paramName} param={spec.param} value={text(value)} optional={spec.optional}
          mark={mark} onChange={(v) => set(field, v)} />
      );
      break;
    case 'kind':
      param = <KindSelect board={board} label={paramName} value={text(value)} optional={spec.optional} mark={mark} onChange={(v) => set(field, v)} />;
      break;
    case 'priority':
      param = <PrioritySelect label={paramName} value={text(value)} optional={spec.optional} onChange={(v) => set(field, v)} />;
      break;
    case 'days':
      param = (
        <input type="number" className="num" min={0} max={365} aria-label={paramName}
          value={typeof value === 'number' ? value : 0}
          onChange={(e) => set(field, daysFromInput(e.target.value))} />
      );
      break;
    case 'text':
      param = (
        <input className="grow-in" placeholder="Comment text" aria-label={paramName} {...mark} value={text(value) ?? ''}
          onChange={(e) => set(field, e.target.value)} />
      );
      break;
    default:
      break;
  }
  return (
    <>
    <div className="item-row">
      <div className="item-fields">
        <select
          aria-label={name}
          autoFocus={made}
          value={item.type}
          onChange={(e) => {
            const next = findSpec(specs, e.target.value);
            if (next) onChange(defaultRuleItem(next, board));
          }}
        >
          {!spec && <option value={item.type}>{item.type}</option>}
          {specs.map((s) => <option key={s.type} value={s.type}>{s.label}</option>)}
        </select>
        {param}
        {spec?.position && (
          <select aria-label={`${name}: position`} value={item.position === 'bottom' ? 'bottom' : 'top'} onChange={(e) => set('position', e.target.value)}>
            <option value="top">top of list</option>
            <option value="bottom">bottom of list</option>
          </select>
        )}
      </div>
      {onRemove && (
        <button type="button" className="icon-btn sm" aria-label={`Remove ${name.toLowerCase()}`} title="Remove" onClick={onRemove}>
          <Icon name="close" size={14} />
        </button>
      )}
    </div>
    {problem && <div className="field-error" id={messageId(base, paramName)}>{problem}</div>}
    </>
  );
}

export interface RuleEditorProps {
  initial: Rule; board: Board;
  /** The editor is done: `saved` when its rule was saved. */
  onClose: (saved?: boolean) => void;
}

export function RuleEditor({ initial, board, onClose }: RuleEditorProps) {
  const { act } = useStore();
  const [rule, setRule] = useState(() => copyRule(initial));
  const [saving, setSaving] = useState(false);
  // Once a save was refused, every field that keeps the rule from being
  // saved is marked and says why below it, until it is filled in.
  const [checked, setChecked] = useState(false);
  const problems = checked ? ruleProblems(rule) : NO_PROBLEMS;
  const root = useRef<HTMLDivElement>(null);
  const base = useId();
  const saved = initial.id !== '';

  const update = (patch: Partial<Rule>) => setRule((r) => ({ ...r, ...patch }));
  const setAt = (key: 'conditions' | 'actions', i: number, item: RuleItem) =>
    setRule((r) => ({ ...r, [key]: r[key].map((x, j) => (j === i ? item : x)) }));
  const removeAt = (key: 'conditions' | 'actions', i: number) =>
    setRule((r) => ({ ...r, [key]: r[key].filter((_, j) => j !== i) }));
  // A row added takes the focus on its first menu (the button that added it stays below).
  const rowIds = (r: Rule) => [...r.conditions.map((_, i) => `c${i}`), ...r.actions.map((_, i) => `a${i}`)];
  const rows = useFocusMade(rowIds(rule));
  const append = (key: 'conditions' | 'actions', spec: ItemSpec) => {
    rows.expect(rowIds(rule));
    setRule((r) => ({ ...r, [key]: [...r[key], defaultRuleItem(spec, board)] }));
  };

  const save = async () => {
    const found = ruleProblems(rule);
    if (found.size > 0) {
      setChecked(true);
      const first = [...found.keys()][0];
      [...(root.current?.querySelectorAll<HTMLElement>('[aria-label]') ?? [])]
        .find((el) => el.getAttribute('aria-label') === first)?.focus();
      return;
    }
    setSaving(true);
    onClose(await act({ type: 'save_rule', rule: ruleToSave(rule) }));
  };

  const remove = async () => {
    const ok = await confirmDialog({
      title: `Delete “${shownTitle(initial.name)}”?`,
      message: 'This automation will stop running and be removed.',
      confirmLabel: 'Delete automation',
      danger: true,
    });
    if (!ok) return;
    await act({ type: 'delete_rule', rule_id: initial.id });
    onClose();
  };

  return (
    <div className="editor" ref={root}>
      <div className="editor-head">
        {/* The editor opens with the focus on the rule's name, where its writing starts. */}
        <input className="rule-name" placeholder="Name this automation" aria-label="Automation name" autoFocus value={rule.name}
          onChange={(e) => update({ name: e.target.value })} />
        <button type="button" className="icon-btn sm" aria-label="Cancel" onClick={() => onClose()}>
          <Icon name="close" size={15} />
        </button>
      </div>
      <div className="block when">
        <div className="block-label">When</div>
        <RuleItemRow name="Trigger" specs={TRIGGER_SPECS} item={rule.trigger} board={board} onChange={(t) => update({ trigger: t })} />
      </div>
      <div className="block if">
        <div className="block-label">If <span className="muted">all of these are true (optional)</span></div>
        {rule.conditions.map((c, i) => (
          <RuleItemRow key={i} name={`Condition ${i + 1}`} specs={CONDITION_SPECS} item={c} board={board} made={rows.made(`c${i}`)} problems={problems}
            onChange={(item) => setAt('conditions', i, item)} onRemove={() => removeAt('conditions', i)} />
        ))}
        <button type="button" className="btn ghost sm" onClick={() => append('conditions', CONDITION_SPECS[0])}>
          <Icon name="plus" size={14} /> Add condition
        </button>
      </div>
      <div className="block then">
        <div className="block-label">Then</div>
        {rule.actions.map((a, i) => (
          <RuleItemRow key={i} name={`Action ${i + 1}`} specs={ACTION_SPECS} item={a} board={board} made={rows.made(`a${i}`)} problems={problems}
            onChange={(item) => setAt('actions', i, item)} onRemove={() => removeAt('actions', i)} />
        ))}
        <button type="button" className="btn ghost sm" aria-label={ADD_ACTION}
          aria-describedby={problems.has(ADD_ACTION) ? messageId(base, ADD_ACTION) : undefined}
          onClick={() => append('actions', ACTION_SPECS[0])}>
          <Icon name="plus" size={14} /> Add action
        </button>
        {problems.has(ADD_ACTION) && <div className="field-error" id={messageId(base, ADD_ACTION)}>{problems.get(ADD_ACTION)}</div>}
      </div>
      <div className="editor-foot">
        <button type="button" className="btn primary" disabled={saving} onClick={save}>
          {saved ? 'Save changes' : 'Create automation'}
        </button>
        <button type="button" className="btn ghost" onClick={() => onClose()}>Cancel</button>
        <div className="grow" />
        {saved && (
          <button type="button" className="btn ghost danger" onClick={remove}>
            <Icon name="trash" size={14} /> Delete
          </button>
        )}
      </div>
    </div>
  );
}
