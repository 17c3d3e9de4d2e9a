// One checklist of the card: progress, items ticked, edited and deleted in
// place, and new items added one after another.
import { memo, useRef, useState, type KeyboardEvent } from 'react';
import { classNames, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Card, CheckItem, Checklist } from '../types';
import { confirmDialog, useEditorInPlace } from '../ui';
import { CardSection } from './parts';
import { WindowedRows } from './WindowedRows';

const itemId = (item: CheckItem) => item.id;

/** Whole percent of done items; 0 for a checklist without items. */
export const checklistProgress = (cl: Checklist) =>
  cl.items.length === 0 ? 0 : Math.round((100 * cl.items.filter((i) => i.done).length) / cl.items.length);

/** A row's height with the gap after it, until one is drawn. */
const ITEM_ESTIMATE = 35;

export const ChecklistSection = memo(function ChecklistSection({ card, cl, made = false }: {
  card: Card; cl: Checklist;
  /** Just made by the user: it opens with the focus in its field for the first item. */
  made?: boolean;
}) {
  const { act } = useStore();
  const [hideChecked, setHideChecked] = useState(false);
  const add = useEditorInPlace(made);
  const [newText, setNewText] = useState('');
  const [editingId, setEditingId] = useState<string | null>(null);
  const ids = { card_id: card.id, checklist_id: cl.id };

  const done = cl.items.filter((i) => i.done).length;
  const progress = checklistProgress(cl);
  const items = hideChecked ? cl.items.filter((i) => !i.done) : cl.items;

  const remove = async () => {
    if (cl.items.length > 0) {
      const ok = await confirmDialog({
        title: `Delete “${shownTitle(cl.title)}”?`,
        message: `Its ${cl.items.length} item(s) will be removed.`,
        confirmLabel: 'Delete checklist',
        danger: true,
      });
      if (!ok) return;
    }
    act({ type: 'delete_checklist', ...ids });
  };

  const closeAdd = (refocus: boolean) => { add.close(refocus); setNewText(''); };
  const onAddKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (newText.trim() === '') { closeAdd(true); return; }
      const text = newText;
      setNewText('');
      act({ type: 'add_check_item', ...ids, text });
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeAdd(true);
    }
  };

  const right = (
    <>
      {done > 0 && (
        <button type="button" className="btn sm ghost" onClick={() => setHideChecked(!hideChecked)}>
          {hideChecked ? `Show checked (${done})` : 'Hide checked'}
        </button>
      )}
      <button type="button" className="btn sm ghost" onClick={remove}>Delete</button>
    </>
  );

  return (
    <CardSection icon="checklist" title={shownTitle(cl.title)} right={right}>
      <div className="progress-row">
        <span>{progress}%</span>
        <div className={classNames('progress', progress === 100 && 'full')}>
          <div style={{ width: `${progress}%` }} />
        </div>
      </div>
      <WindowedRows
        className="check-items"
        items={items}
        idOf={itemId}
        estimate={ITEM_ESTIMATE}
        row={(item) => (
          <CheckItemRow
            item={item}
            editing={editingId === item.id}
            onEdit={(on) => setEditingId(on ? item.id : null)}
            onToggle={(on) => act({ type: 'toggle_check_item', ...ids, item_id: item.id, done: on })}
            onText={(text) => act({ type: 'edit_check_item', ...ids, item_id: item.id, text })}
            onDelete={() => act({ type: 'delete_check_item', ...ids, item_id: item.id })}
          />
        )}
      />
      {add.open ? (
        <input
          className="add-item"
          autoFocus
          aria-label="New item"
          placeholder="Add an item (Enter to add another)"
          value={newText}
          onChange={(e) => setNewText(e.target.value)}
          onKeyDown={onAddKey}
          onBlur={() => { if (newText.trim() === '') closeAdd(false); }}
        />
      ) : (
        <button ref={add.opener} type="button" className="btn sm ghost" onClick={add.show}>
          <Icon name="plus" size={14} /> Add an item
        </button>
      )}
    </CardSection>
  );
});

function CheckItemRow({ item, editing, onEdit, onToggle, onText, onDelete }: {
  item: CheckItem;
  editing: boolean;
  onEdit: (on: boolean) => void;
  onToggle: (done: boolean) => void;
  onText: (text: string) => void;
  onDelete: () => void;
}) {
  const cancelled = useRef(false);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      e.currentTarget.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancelled.current = true;
      onEdit(false);
    }
  };
  return (
    <div className={classNames('check-item', item.done && 'done')}>
      <input
        type="checkbox"
        aria-label={shownTitle(item.text)}
        checked={item.done}
        onChange={(e) => onToggle(e.target.checked)}
      />
      {editing ? (
        <input
          className="item-edit"
          autoFocus
          aria-label="Item text"
          defaultValue={item.text}
          onFocus={() => { cancelled.current = false; }}
          onKeyDown={onKeyDown}
          onBlur={(e) => {
            if (cancelled.current) return;
            onText(e.target.value);
            onEdit(false);
          }}
        />
      ) : (
        <span className="item-text" onClick={() => onEdit(true)}>{shownTitle(item.text)}</span>
      )}
      <button type="button" className="icon-btn sm" aria-label="Delete item" onClick={onDelete}>
        <Icon name="close" size={13} />
      </button>
    </div>
  );
}
