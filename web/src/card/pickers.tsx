// The card dialog's pickers: members, tags (with creating a tag) and dates.
import { useLayoutEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { useFieldCheck, type FieldCheck } from '../fieldCheck';
import {
  SWATCH_COLORS, TITLE_SHOWN, classNames, cutText, fromDateTimeInputs, pad2, shownTitle, toDateInput, toTimeInput,
} from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Board, Card } from '../types';
import { datePattern, readDay, showDay } from './typedDate';
import { Avatar, ColorSwatches, Menu, MenuItem, Popover, TagChip } from '../ui';

export interface PickerProps {
  anchor: RefObject<Element | null>;
  card: Card;
  board: Board;
  onClose: () => void;
}

// Each picker opens with the focus in its first field (the popover gives it
// once placed); Down goes from the search to the rows, Enter or Space on a
// row toggles it and the picker stays open.

/**
 * The items whose shown name holds the query, whatever the case. The names
 * are lowercased once per change of the list, not at every key, and only as
 * far as they are shown: a collaborator's name may be megabytes long.
 */
function useSearch<T extends { name: string }>(items: T[], query: string): T[] {
  const keys = useMemo(() => items.map((it) => cutText(it.name, TITLE_SHOWN).toLowerCase()), [items]);
  const q = query.toLowerCase();
  return items.filter((_, i) => keys[i].includes(q));
}

export function MembersPicker({ anchor, card, board, onClose }: PickerProps) {
  const { act, setPanel } = useStore();
  const [query, setQuery] = useState('');
  const shown = useSearch(board.members, query);
  return (
    <Popover anchor={anchor} onClose={onClose} width={280} title="Members">
      <input
        className="search-in"
        aria-label="Search members"
        placeholder="Search members"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {board.members.length === 0 ? (
        <div className="empty-sm">No members on this board yet.</div>
      ) : (
        <Menu label="Members">
          {shown.map((m) => {
            const on = card.member_ids.includes(m.id);
            return (
              <MenuItem
                key={m.id}
                checked={on}
                toggle
                className={classNames(on && 'sel')}
                onClick={() => act({ type: 'toggle_member', card_id: card.id, member_id: m.id })}
              >
                <Avatar member={m} size={24} />
                <span className="grow">{shownTitle(m.name)}</span>
                {on && <Icon name="check" size={14} />}
              </MenuItem>
            );
          })}
        </Menu>
      )}
      <button
        type="button"
        className="btn sm ghost full picker-foot"
        onClick={() => { onClose(); setPanel('settings'); }}
      >
        Manage members…
      </button>
    </Popover>
  );
}

const NEW_TAG_COLOR = SWATCH_COLORS[5];

export function TagsPicker({ anchor, card, board, onClose }: PickerProps) {
  const { act } = useStore();
  const [query, setQuery] = useState('');
  const [creating, setCreating] = useState(false);
  const [color, setColor] = useState(NEW_TAG_COLOR);
  const search = useRef<HTMLInputElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const name = query.trim();
  const shown = useSearch(board.tags, query);
  const taken = useMemo(() => new Set(board.tags.map((t) => t.name.trim().toLowerCase())), [board.tags]);
  const canCreate = name !== '' && !taken.has(name.toLowerCase());

  const create = async () => {
    if (!canCreate) return;
    // A refused tag keeps the name typed, so nothing is lost.
    if (await act({ type: 'add_tag', name, color })) {
      setQuery('');
      setCreating(false);
      // Each new tag starts from the same colour, not the last one picked.
      setColor(NEW_TAG_COLOR);
      // The Create button goes with the query: the search takes the focus, beside the new tag's row.
      search.current?.focus();
    }
  };
  // The colours and the Create button replace the button that asked for them: Create takes the focus.
  useLayoutEffect(() => {
    if (creating && search.current !== document.activeElement) confirm.current?.focus();
  }, [creating]);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && creating && canCreate) {
      e.preventDefault();
      create();
    }
  };

  return (
    <Popover anchor={anchor} onClose={onClose} width={290} title="Tags">
      <input
        ref={search}
        className="search-in"
        aria-label="Search or create a tag"
        placeholder="Search or create a tag"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {shown.length > 0 && (<Menu label="Tags">
        {shown.map((t) => {
          const on = card.tag_ids.includes(t.id);
          return (
            <MenuItem
              key={t.id}
              checked={on}
              toggle
              className="tag-row"
              onClick={() => act({ type: 'toggle_tag', card_id: card.id, tag_id: t.id })}
            >
              <span className="grow"><TagChip tag={t} /></span>
              {on && <Icon name="check" size={14} />}
            </MenuItem>
          );
        })}
      </Menu>)}
      {canCreate && !creating && (
        <button type="button" className="btn sm ghost full picker-foot clip-btn" title={`Create “${shownTitle(name)}”`} onClick={() => setCreating(true)}>
          <Icon name="plus" size={14} /><span className="clip">Create “{shownTitle(name)}”</span>
        </button>
      )}
      {canCreate && creating && (
        <div className="tag-create">
          <ColorSwatches value={color} onChange={setColor} colors={SWATCH_COLORS} />
          <button ref={confirm} type="button" className="btn sm primary full clip-btn" title={`Create “${shownTitle(name)}”`} onClick={create}>
            <span className="clip">Create “{shownTitle(name)}”</span>
          </button>
        </div>
      )}
    </Popover>
  );
}

/** The local calendar day `days` from today, as a date field holds it. */
export function localDay(days: number, now = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

const QUICK_DAYS: [string, number][] = [['Today', 0], ['Tomorrow', 1], ['Next week', 7]];

/**
 * A day typed as text (see typedDate.ts), in the locale's order or ISO 8601.
 * One it cannot read keeps the form from saving: the form's check marks it
 * and says so below it.
 */
function DayField({ label, name, text, onText, check, children }: {
  label: string; name: string; text: string; onText: (text: string) => void; check: FieldCheck; children?: ReactNode;
}) {
  const input = useRef<HTMLInputElement>(null);
  const readable = readDay(text) !== null;
  useLayoutEffect(() => {
    input.current?.setCustomValidity(readable ? '' : `This isn't a date. Type it as ${datePattern()} or as YYYY-MM-DD.`);
  }, [readable]);
  return (
    <label className="field">
      <span>{label}</span>
      <span className="row gap-s">
        <input
          ref={input}
          type="text"
          className="grow"
          inputMode="numeric"
          autoComplete="off"
          placeholder={datePattern()}
          value={text}
          onChange={(e) => onText(e.target.value)}
          {...check.field(name)}
        />
        {children}
      </span>
      {check.message(name)}
    </label>
  );
}

export function DatesPicker({ anchor, card, onClose }: Omit<PickerProps, 'board'>) {
  const { act } = useStore();
  const check = useFieldCheck();
  const [start, setStart] = useState(() => showDay(toDateInput(card.start_date)));
  const [due, setDue] = useState(() => showDay(toDateInput(card.due_date)));
  const [time, setTime] = useState(() => toTimeInput(card.due_date) || '17:00');

  // Reached only with both fields read (the form's check stops it otherwise).
  const save = (e: FormEvent) => {
    e.preventDefault();
    act({
      type: 'set_dates',
      card_id: card.id,
      start: fromDateTimeInputs(readDay(start) ?? '', '09:00'),
      due: fromDateTimeInputs(readDay(due) ?? '', time || '17:00'),
    });
    onClose();
  };
  const remove = () => {
    act({ type: 'set_dates', card_id: card.id, start: null, due: null });
    onClose();
  };

  return (
    <Popover anchor={anchor} onClose={onClose} width={300} title="Dates">
      <form className="dates-form" {...check.form(save)}>
        <DayField label="Start date" name="start" text={start} onText={setStart} check={check} />
        <DayField label="Due date" name="due" text={due} onText={setDue} check={check}>
          <input type="time" aria-label="Due time" value={time} onChange={(e) => setTime(e.target.value)} />
        </DayField>
        <div className="date-quick">
          {QUICK_DAYS.map(([label, days]) => (
            <button key={label} type="button" onClick={() => setDue(showDay(localDay(days)))}>{label}</button>
          ))}
        </div>
        <div className="row gap-s">
          <button type="submit" className="btn sm primary">Save</button>
          <button type="button" className="btn sm ghost" onClick={remove}>Remove</button>
        </div>
      </form>
    </Popover>
  );
}
