// Pieces the card dialog is laid out with: a titled section and the title
// field that edits in place.
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Icon } from '../icons';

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
}

/**
 * A one-row text area that grows with its text. While focused it keeps what
 * is being typed whatever new value arrives; on leaving it commits a text that
 * is not blank and differs from the value it started from.
 */
export function TitleTextarea({ value, onCommit, className, placeholder, onCancel }: TitleTextareaProps) {
  // The text being edited, or null while the field follows `value`.
  const [draft, setDraft] = useState<string | null>(null);
  const focused = useRef(false);
  const start = useRef(value);
  const cancelled = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const text = draft ?? value;

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [text]);

  const release = () => { if (!focused.current) setDraft(null); };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      e.currentTarget.blur();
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
        const typed = text;
        const commit = !cancelled.current && typed.trim() !== '' && typed !== start.current;
        cancelled.current = false;
        if (!commit) { setDraft(null); return; }
        const done = onCommit(typed);
        if (done instanceof Promise) done.finally(release);
        else setDraft(null);
      }}
      onKeyDown={onKeyDown}
    />
  );
}
