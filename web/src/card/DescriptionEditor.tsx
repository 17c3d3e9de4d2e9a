// The card's description: Markdown while reading, a text area while editing
// (a description of BLOCKED_FROM characters or more: its blocks, which act as
// one field).
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Icon } from '../icons';
import { MarkdownView } from '../markdown';
import { useStore } from '../store';
import type { Card } from '../types';
import { useEditorInPlace } from '../ui';
import { DescriptionBlocks, type BlocksHandle } from './DescriptionBlocks';
import { BLOCKED_FROM } from './descriptionBlocks';

const PLACEHOLDER = 'Add details, steps to reproduce, links… Markdown supported (**bold**, `code`, - lists, ``` blocks)';

/**
 * The editor's text area, left to the web view while typing: its text is read
 * once, on saving. A controlled field would copy and compare the whole text
 * at every key, and React reads an input's whole value at every "input" event
 * it sees to tell whether it changed, so the event stops at the field.
 */
function useQuietField() {
  const field = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    const el = field.current;
    if (!el) return undefined;
    const stop = (e: Event) => e.stopPropagation();
    el.addEventListener('input', stop);
    return () => el.removeEventListener('input', stop);
  });
  return field;
}

export const DescriptionEditor = memo(function DescriptionEditor({ card }: { card: Card }) {
  const { act } = useStore();
  const editor = useEditorInPlace();
  const editing = editor.open;
  const field = useQuietField();
  const blocks = useRef<BlocksHandle>(null);
  // The text saved, shown until the backend's answer: the description is
  // formatted once, for the text saved, and shows no older text meanwhile.
  const [sent, setSent] = useState<string | null>(null);
  const description = sent ?? card.description;
  // Which editor, chosen as it opens: a collaborator's edit meanwhile never swaps it.
  const [long, setLong] = useState(false);
  const show = () => {
    setLong(description.length >= BLOCKED_FROM);
    editor.show();
  };

  const save = () => {
    const text = blocks.current?.text() ?? field.current?.value ?? description;
    if (text !== description) {
      setSent(text);
      act({ type: 'set_description', card_id: card.id, description: text })
        .then(() => setSent((now) => (now === text ? null : now)));
    }
    editor.close(true);
  };
  const cancel = () => editor.close(true);
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      save();
    } else if (e.key === 'Escape') {
      // Leaves the editor only; the dialog stays open.
      e.preventDefault();
      e.stopPropagation();
      cancel();
    }
  };

  if (editing) {
    return (
      <div className="desc-edit">
        {long ? (
          <DescriptionBlocks ref={blocks} text={description} label="Description" onKeyDown={onKeyDown} />
        ) : (
          <textarea
            ref={field}
            rows={6}
            autoFocus
            aria-label="Description"
            placeholder={PLACEHOLDER}
            defaultValue={description}
            onKeyDown={onKeyDown}
          />
        )}
        <div className="row gap-s">
          <button type="button" className="btn sm primary" onClick={save}>Save</button>
          <button type="button" className="btn sm ghost" onClick={cancel}>Cancel</button>
          <span className="edit-hint">Ctrl+Enter to save</span>
        </div>
      </div>
    );
  }
  if (description.trim() === '') {
    return (
      <button ref={editor.opener} type="button" className="desc-empty" onClick={show}>
        Add a more detailed description…
      </button>
    );
  }
  return (
    <>
      <div onDoubleClick={show}>
        <MarkdownView text={description} className="desc-view" />
      </div>
      <button ref={editor.opener} type="button" className="link-btn desc-edit-btn" onClick={show}>
        <Icon name="edit" size={13} /> Edit
      </button>
    </>
  );
});
