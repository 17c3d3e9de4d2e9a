// Pieces the card dialog is laid out with: a titled section and the title
// field that edits in place.
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { TITLE_SHOWN, classNames, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { ShowAll, WholeText, useShowWhole } from '../markdown';

export function CardSection({ icon, title, right, children }: {
  icon: string; title: ReactNode; right?: ReactNode; children?: ReactNode;
}) {
  return (
    <section className="card-section">
      <div className="section-head">
        <Icon name={icon} size={17} />
        <h4>{title}</h4>
        <div className="grow" />
        {right}
      </div>
      <div className="section-body">{children}</div>
    </section>
  );
}

export interface TitleTextareaProps {
  value: string;
  /** Called once with the text as typed; a returned promise keeps the typed text shown until it settles. */
  onCommit: (text: string) => unknown;
  className?: string;
  placeholder?: string;
  onCancel?: () => void;
  /** Whether the field grows with its text (else the stylesheet sizes it). */
  grows?: boolean;
  autoFocus?: boolean;
  /** Called when the field loses the focus, after any commit. */
  onBlur?: () => void;
  /** Enter saves and leaves the focus in the field (else it saves by leaving it). */
  enterStays?: boolean;
}

/**
 * A one-row text area that grows with its text. While focused it keeps what
 * is being typed whatever new value arrives; on leaving it commits a text that
 * is not blank and differs from the value it started from.
 */
export function TitleTextarea({
  value, onCommit, className, placeholder, onCancel, grows = true, autoFocus, onBlur, enterStays,
}: TitleTextareaProps) {
  // The text being edited, or null while the field follows `value`.
  const [draft, setDraft] = useState<string | null>(null);
  const focused = useRef(false);
  const start = useRef(value);
  const cancelled = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const text = draft ?? value;

  // Growing lays the text out twice a key stroke: a text of megabytes has a
  // fixed size instead.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el || !grows) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [text, grows]);

  const release = () => { if (!focused.current) setDraft(null); };

  // Saves a text that is not blank and differs from the one the editing
  // started from. Saved with the focus staying, the field then shows the
  // title as saved, and goes on from it.
  const commit = (stay: boolean) => {
    const typed = text;
    const changed = !cancelled.current && typed.trim() !== '' && typed !== start.current;
    cancelled.current = false;
    if (!changed) { if (!stay) setDraft(null); return; }
    start.current = typed;
    const after = stay ? () => setDraft(null) : release;
    const done = onCommit(typed);
    if (done instanceof Promise) done.finally(after);
    else after();
  };
  useLayoutEffect(() => { if (draft === null && focused.current) start.current = value; }, [draft, value]);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      if (enterStays) commit(true);
      else e.currentTarget.blur();
    } else if (e.key === 'Escape') {
      // The key goes on to the dialog, which closes.
      cancelled.current = true;
      setDraft(null);
      onCancel?.();
      e.currentTarget.blur();
    }
  };

  return (
    <textarea
      ref={area}
      rows={1}
      className={className}
      placeholder={placeholder}
      autoFocus={autoFocus}
      value={text}
      onChange={(e) => setDraft(e.target.value)}
      onFocus={() => {
        focused.current = true;
        cancelled.current = false;
        start.current = value;
        setDraft(value);
      }}
      onBlur={() => {
        focused.current = false;
        commit(false);
        onBlur?.();
      }}
      onKeyDown={onKeyDown}
    />
  );
}

/**
 * The dialog's card title. A title longer than tiles show is shown cut, like
 * everywhere else, with "Show all" for the whole text and a click on it to
 * edit the whole text (never the cut one, which would lose the rest).
 */
export function CardTitleField({ title, onCommit }: { title: string; onCommit: (text: string) => unknown }) {
  const [editing, setEditing] = useState(false);
  const shown = useShowWhole(title);
  const long = title.length > TITLE_SHOWN;
  if (!long || editing) {
    return (
      <TitleTextarea
        className={classNames('card-title-input', long && 'long')}
        value={title}
        placeholder="Card title"
        onCommit={onCommit}
        grows={!long}
        autoFocus={editing}
        enterStays
        onBlur={() => setEditing(false)}
      />
    );
  }
  return (
    <div className="card-title-long">
      <button type="button" className="card-title-input" title="Edit the title" onClick={() => setEditing(true)}>
        {shownTitle(title)}
      </button>
      {shown.whole
        ? <WholeText text={title} takeFocus={shown.takeFocus} />
        : <ShowAll onShowAll={shown.show}>This title is {title.length.toLocaleString()} characters long.</ShowAll>}
    </div>
  );
}
