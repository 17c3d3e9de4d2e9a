// The card's description: Markdown while reading, a text area while editing.
import { memo, useEffect, useState, type KeyboardEvent } from 'react';
import { Icon } from '../icons';
import { MarkdownView } from '../markdown';
import { useStore } from '../store';
import type { Card } from '../types';
import { useEditorInPlace } from '../ui';

const PLACEHOLDER = 'Add details, steps to reproduce, links… Markdown supported (**bold**, `code`, - lists, ``` blocks)';

export const DescriptionEditor = memo(function DescriptionEditor({ card }: { card: Card }) {
  const { act } = useStore();
  const editor = useEditorInPlace();
  const editing = editor.open;
  const [text, setText] = useState(card.description);

  useEffect(() => {
    if (!editing) setText(card.description);
  }, [editing, card.description]);

  const save = () => {
    if (text !== card.description) act({ type: 'set_description', card_id: card.id, description: text });
    editor.close(true);
  };
  const cancel = () => {
    setText(card.description);
    editor.close(true);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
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
        <textarea
          rows={6}
          autoFocus
          aria-label="Description"
          placeholder={PLACEHOLDER}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="row gap-s">
          <button type="button" className="btn sm primary" onClick={save}>Save</button>
          <button type="button" className="btn sm ghost" onClick={cancel}>Cancel</button>
          <span className="edit-hint">Ctrl+Enter to save</span>
        </div>
      </div>
    );
  }
  if (card.description.trim() === '') {
    return (
      <button ref={editor.opener} type="button" className="desc-empty" onClick={editor.show}>
        Add a more detailed description…
      </button>
    );
  }
  return (
    <>
      <div onDoubleClick={editor.show}>
        <MarkdownView text={card.description} className="desc-view" />
      </div>
      <button ref={editor.opener} type="button" className="link-btn desc-edit-btn" onClick={editor.show}>
        <Icon name="edit" size={13} /> Edit
      </button>
    </>
  );
});
