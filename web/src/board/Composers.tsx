// The add-card box of a list and the add-list form of the strip: both stay
// open after each submission, so several can be typed in a row.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useBoardOps } from './boardOps';

// Pressing a button must not take the focus from the text.
const keepFocus = (e: MouseEvent) => e.preventDefault();

/** `onClose(true)`: closed from its own keys or buttons, the focus goes back to what opened it. */
export function CardComposer({ listId, onClose }: { listId: string; onClose: (refocus: boolean) => void }) {
  const ops = useBoardOps();
  const area = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState('');
  const alive = useRef(true);
  useEffect(() => {
    area.current?.focus();
    return () => { alive.current = false; };
  }, []);

  const submit = () => {
    const typed = area.current?.value ?? text;
    if (typed.trim() === '') { onClose(true); return; }
    setText('');
    void ops.act({ type: 'add_card', list_id: listId, title: typed }).then(() => {
      if (alive.current) area.current?.focus();
    });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      submit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      onClose(true);
    }
  };

  return (
    <div className="composer">
      <textarea
        ref={area}
        rows={2}
        placeholder="What needs to be done?"
        aria-label="Card title"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={(e) => { if (e.target.value.trim() === '') onClose(false); }}
      />
      <div className="row gap-s">
        <button type="button" className="btn primary sm" onMouseDown={keepFocus} onClick={submit}>Add card</button>
        <button type="button" className="btn ghost sm" onMouseDown={keepFocus} onClick={() => onClose(true)}>Done</button>
        <span className="hint grow">Enter to add · Esc to close</span>
      </div>
    </div>
  );
}

export function AddListForm({ onClose }: { onClose: (refocus: boolean) => void }) {
  const ops = useBoardOps();
  const field = useRef<HTMLInputElement>(null);
  const [name, setName] = useState('');
  const alive = useRef(true);
  useEffect(() => {
    field.current?.focus();
    return () => { alive.current = false; };
  }, []);

  const submit = () => {
    if (name.trim() === '') { onClose(true); return; }
    void ops.act({ type: 'add_list', name }).then(() => {
      if (!alive.current) return;
      setName('');
      field.current?.focus();
    });
  };

  return (
    <div className="list add-list-form">
      <input
        ref={field}
        placeholder="List name…"
        aria-label="List name"
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') { e.preventDefault(); submit(); }
          else if (e.key === 'Escape') { e.preventDefault(); onClose(true); }
        }}
      />
      <div className="row gap-s">
        <button type="button" className="btn primary sm" onClick={submit}>Add list</button>
        <button type="button" className="btn ghost sm" onClick={() => onClose(true)}>Cancel</button>
      </div>
    </div>
  );
}
