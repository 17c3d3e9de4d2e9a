// The right-click menu of a card tile, with its tag, priority, type and
// move-to flyouts. It exists only while open, so it reads the board fresh.
import { useState, type CSSProperties, type ReactNode } from 'react';
import { classNames, findById, priorityInfo, safeColor } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Card, Priority } from '../types';
import { ContextMenu, FlyoutRow, KindMenu, PriorityMenu, TagChip, confirmDialog } from '../ui';
import { raiseRename, useBoardOps } from './boardOps';

type Flyout = 'tags' | 'priority' | 'kind' | 'move';

export function CardContextMenu({ card, x, y, onClose }: { card: Card; x: number; y: number; onClose: () => void }) {
  const { board } = useStore();
  const ops = useBoardOps();
  const [flyout, setFlyout] = useState<Flyout | null>(null);
  const setOpen = (id: string | null) => setFlyout(id as Flyout | null);

  const others = board.lists.filter((l) => !l.archived && l.id !== card.list_id);
  const prio = priorityInfo(card.priority);
  const kind = findById(board.kinds, card.kind);

  // A plain entry: closes the menu, then acts; pointing at it closes any flyout.
  const entry = (icon: string, label: ReactNode, run: () => void, opts: { keyCap?: string; danger?: boolean } = {}) => (
    <button
      type="button"
      className={classNames(opts.danger && 'danger')}
      onMouseEnter={() => setFlyout(null)}
      onClick={() => { onClose(); run(); }}
    >
      <Icon name={icon} size={15} />
      <span className="grow">{label}</span>
      {opts.keyCap && <kbd>{opts.keyCap}</kbd>}
    </button>
  );

  const deleteCard = async () => {
    const ok = await confirmDialog({
      title: 'Delete this card?',
      message: `“${card.title}” will be permanently deleted. Archive it instead if you might need it later.`,
      confirmLabel: 'Delete card',
      danger: true,
    });
    if (ok) await ops.act({ type: 'delete_card', card_id: card.id });
  };

  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <div className="menu">
        {entry('board', 'Open card', () => ops.openCard(card.id))}
        {entry('edit', 'Rename ', () => raiseRename(card.id), { keyCap: 'F2' })}
        {entry('check', card.completed ? 'Reopen' : 'Mark complete',
          () => void ops.act({ type: 'set_complete', card_id: card.id, done: !card.completed }))}
        {entry('copy', 'Duplicate', () => void ops.act({ type: 'duplicate_card', card_id: card.id }))}
        <div className="menu-sep" />
        <FlyoutRow
          id="tags"
          open={flyout === 'tags'}
          setOpen={setOpen}
          icon="tag"
          label="Tags"
          hint={card.tag_ids.length !== 0 ? card.tag_ids.length : undefined}
        >
          <div className="menu">
            {board.tags.length === 0 && <div className="empty-sm">No tags on this board yet.</div>}
            {board.tags.map((t) => {
              const on = card.tag_ids.includes(t.id);
              return (
                <button
                  key={t.id}
                  type="button"
                  className="tag-row"
                  onClick={() => void ops.act({ type: 'toggle_tag', card_id: card.id, tag_id: t.id })}
                >
                  <span className={classNames('tag-check', on && 'on')}>{on && <Icon name="check" size={11} />}</span>
                  <TagChip tag={t} compact />
                </button>
              );
            })}
            <div className="menu-sep" />
            <button type="button" onClick={() => { onClose(); ops.openSettings('tags'); }}>
              <Icon name="edit" size={15} />
              <span className="grow">Manage tags…</span>
            </button>
          </div>
        </FlyoutRow>
        <FlyoutRow
          id="priority"
          open={flyout === 'priority'}
          setOpen={setOpen}
          icon="flag"
          label="Priority"
          width={200}
          hint={<span style={{ color: prio.color }}>{prio.label}</span>}
        >
          <PriorityMenu
            value={card.priority}
            onPick={(p) => { onClose(); void ops.act({ type: 'set_priority', card_id: card.id, priority: p as Priority }); }}
          />
        </FlyoutRow>
        <FlyoutRow
          id="kind"
          open={flyout === 'kind'}
          setOpen={setOpen}
          icon="text"
          label="Type"
          width={240}
          hint={kind ? <span className="kind-text" style={{ '--kind': safeColor(kind.color) } as CSSProperties}>[{kind.label}]</span> : undefined}
        >
          <KindMenu
            kinds={board.kinds}
            value={card.kind}
            onPick={(k) => { onClose(); void ops.act({ type: 'set_kind', card_id: card.id, kind: k }); }}
            onManage={() => { onClose(); ops.openSettings('kinds'); }}
          />
        </FlyoutRow>
        {others.length > 0 && (
          <FlyoutRow id="move" open={flyout === 'move'} setOpen={setOpen} icon="arrow" label="Move to" width={220}>
            <div className="menu">
              {others.map((l) => (
                <button
                  key={l.id}
                  type="button"
                  onClick={() => {
                    onClose();
                    void ops.act({ type: 'move_card', card_id: card.id, list_id: l.id, before_id: null });
                  }}
                >
                  {l.color
                    ? <span className="dot" style={{ background: safeColor(l.color) }} />
                    : <Icon name="arrow" size={15} />}
                  <span className="grow">{l.name}</span>
                </button>
              ))}
            </div>
          </FlyoutRow>
        )}
        <div className="menu-sep" />
        {entry('archive', 'Archive ', () => void ops.act({ type: 'archive_card', card_id: card.id }), { keyCap: 'Del' })}
        {entry('trash', 'Delete permanently', () => void deleteCard(), { danger: true })}
      </div>
    </ContextMenu>
  );
}
