// A text area that offers board members while an "@name" is typed.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { TITLE_SHOWN, classNames, cutText, shownTitle } from '../helpers';
import type { Member } from '../types';
import { Avatar } from '../ui';
import { mentionName } from './mentions';

const MAX_SUGGESTIONS = 6;
const CLOSE_AFTER_BLUR_MS = 120;
// An "@" at the start or after white space, then up to 40 characters that are
// neither "@" nor a line break, up to the caret.
const QUERY = /(^|\s)@([^@\r\n]{0,40})$/;

/** Whether a member's name as shown, or one of its words, begins with the query. */
export function matchesQuery(member: Member, query: string): boolean {
  const q = query.toLowerCase();
  const name = cutText(member.name, TITLE_SHOWN).toLowerCase();
  return name.startsWith(q) || name.split(/\s+/).some((w) => w.startsWith(q));
}

export interface MentionTextareaProps {
  value: string;
  onChange: (text: string) => void;
  members: Member[];
  onSubmit: () => void;
  placeholder?: string;
  rows?: number;
}

export function MentionTextarea({ value, onChange, members, onSubmit, placeholder, rows = 2 }: MentionTextareaProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  const [query, setQuery] = useState<{ start: number; text: string } | null>(null);
  const [highlight, setHighlight] = useState(0);
  const caretAfterInsert = useRef<number | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const suggestions = query ? members.filter((m) => matchesQuery(m, query.text)).slice(0, MAX_SUGGESTIONS) : [];
  const open = suggestions.length > 0;
  const active = Math.min(highlight, suggestions.length - 1);

  useEffect(() => () => { if (closeTimer.current) clearTimeout(closeTimer.current); }, []);
  useLayoutEffect(() => {
    const at = caretAfterInsert.current;
    if (at === null || !area.current) return;
    caretAfterInsert.current = null;
    area.current.focus();
    area.current.setSelectionRange(at, at);
  }, [value]);

  const examine = (text: string, caret: number) => {
    const m = QUERY.exec(text.slice(0, caret));
    if (!m || !members.some((x) => matchesQuery(x, m[2]))) {
      setQuery(null);
      return;
    }
    setQuery({ start: caret - m[2].length - 1, text: m[2] });
    setHighlight(0);
  };

  const insert = (member: Member) => {
    if (!query) return;
    const caret = area.current?.selectionStart ?? value.length;
    // A long name goes in as it is shown, which still mentions the member.
    const head = `${value.slice(0, query.start)}@${mentionName(member)} `;
    caretAfterInsert.current = head.length;
    setQuery(null);
    onChange(head + value.slice(caret));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (open) {
      const n = suggestions.length;
      let handled = true;
      if (e.key === 'ArrowDown') setHighlight((active + 1) % n);
      else if (e.key === 'ArrowUp') setHighlight((active - 1 + n) % n);
      else if (e.key === 'Enter' || e.key === 'Tab') insert(suggestions[active]);
      else if (e.key === 'Escape') setQuery(null);
      else handled = false;
      if (handled) {
        // These keys belong to the suggestions: Escape does not close the dialog.
        e.preventDefault();
        e.stopPropagation();
        return;
      }
    }
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      onSubmit();
    }
  };

  return (
    <div className="mention-wrap">
      <textarea
        ref={area}
        rows={rows}
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(e) => {
          onChange(e.target.value);
          examine(e.target.value, e.target.selectionStart);
        }}
        onClick={(e) => examine(value, e.currentTarget.selectionStart)}
        onKeyDown={onKeyDown}
        onFocus={() => { if (closeTimer.current) { clearTimeout(closeTimer.current); closeTimer.current = null; } }}
        onBlur={() => {
          closeTimer.current = setTimeout(() => { closeTimer.current = null; setQuery(null); }, CLOSE_AFTER_BLUR_MS);
        }}
      />
      {open && (
        <div className="mention-menu" role="listbox" aria-label="Mention a member">
          {suggestions.map((m, i) => (
            <button
              key={m.id}
              type="button"
              role="option"
              aria-selected={i === active}
              className={classNames(i === active && 'on')}
              onMouseDown={(e) => { e.preventDefault(); insert(m); }}
              onMouseEnter={() => setHighlight(i)}
            >
              <Avatar member={m} size={20} />
              <span>{shownTitle(m.name)}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
