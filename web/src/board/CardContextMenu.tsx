// The right-click menu of a card tile, with its tag, priority, type and
// move-to flyouts. It exists only while open, so it reads the board fresh.
import { useState, type CSSProperties } from 'react';
import { cardKey, classNames, findById, priorityInfo, safeColor, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Card, Priority } from '../types';
import { canRun, cardCommands, runCommand, type CardCommand } from '../commands';
import { ContextMenu, FlyoutRow, KindMenu, Menu, MenuItem, MenuSep, PriorityMenu, TagChip } from '../ui';
import { useBoardOps } from './boardOps';

type Flyout = 'tags' | 'priority' | 'kind' | 'move';

export function CardContextMenu({ card, x, y, onClose }: {
  card: Card; x: number; y: number; onClose: () => void;
}) {
  const { board } = useStore();
  const ops = useBoardOps();
  const [flyout, setFlyout] = useState<Flyout | null>(null);
  const setOpen = (id: string | null) => setFlyout(id as Flyout | null);

  const others = board.lists.filter((l) => !l.archived && l.id !== card.list_id);
  const prio = priorityInfo(card.priority);
  const kind = findById(board.kinds, card.kind);

  // A plain entry: closes the menu, then runs its command; pointing at it closes any flyout.
  const entry = (cmd: CardCommand, opts: { danger?: boolean } = {}) => (
    <MenuItem
      className={classNames(opts.danger && 'danger')}
      disabled={!canRun(cmd, card, ops, undefined)}
      aria-keyshortcuts={cmd.keyCap ? cmd.keys?.join(' ') : undefined}
      onMouseEnter={() => setFlyout(null)}
      onClick={() => { onClose(); void runCommand(cmd, card, ops, undefined); }}
    >
      <Icon name={cmd.icon} size={15} />
      <span className="grow">{cmd.label(card)}{cmd.keyCap ? ' ' : ''}</span>
      {cmd.keyCap && <kbd>{cmd.keyCap}</kbd>}
    </MenuItem>
  );

  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <Menu label={`${cardKey(board.key, card)} ${shownTitle(card.title)}`}>
        {entry(cardCommands.open)}
        {entry(cardCommands.rename)}
        {entry(cardCommands.complete)}
        {entry(cardCommands.duplicate)}
        <MenuSep />
        <FlyoutRow
          id="tags"
          open={flyout === 'tags'}
          setOpen={setOpen}
          icon="tag"
          label="Tags"
          hint={card.tag_ids.length !== 0 ? card.tag_ids.length : undefined}
        >
          <Menu label="Tags">
            {board.tags.length === 0 && <div className="empty-sm">No tags on this board yet.</div>}
            {board.tags.map((t) => {
              const on = card.tag_ids.includes(t.id);
              return (
                <MenuItem
                  key={t.id}
                  className="tag-row"
                  checked={on}
                  toggle
                  onClick={() => void runCommand(cardCommands.toggleTag, card, ops, t.id)}
                >
                  <span className={classNames('tag-check', on && 'on')}>{on && <Icon name="check" size={11} />}</span>
                  <TagChip tag={t} compact />
                </MenuItem>
              );
            })}
            <MenuSep />
            <MenuItem onClick={() => { onClose(); ops.openSettings('tags'); }}>
              <Icon name="edit" size={15} />
              <span className="grow">Manage tags…</span>
            </MenuItem>
          </Menu>
        </FlyoutRow>
        {/* The priority's name in its colour, mixed as type names are so it reads in either theme. */}
        <FlyoutRow
          id="priority"
          open={flyout === 'priority'}
          setOpen={setOpen}
          icon="flag"
          label="Priority"
          width={200}
          hint={<span style={{ color: `color-mix(in srgb, ${prio.color} var(--kind-share), var(--kind-mix))` }}>{prio.label}</span>}
        >
          <PriorityMenu
            value={card.priority}
            onPick={(p) => { onClose(); void runCommand(cardCommands.priority, card, ops, p as Priority); }}
          />
        </FlyoutRow>
        <FlyoutRow
          id="kind"
          open={flyout === 'kind'}
          setOpen={setOpen}
          icon="text"
          label="Type"
          width={240}
          hint={kind ? <span className="kind-text" style={{ '--kind': safeColor(kind.color) } as CSSProperties}>[{shownTitle(kind.label)}]</span> : undefined}
        >
          <KindMenu
            kinds={board.kinds}
            value={card.kind}
            onPick={(k) => { onClose(); void runCommand(cardCommands.kind, card, ops, k); }}
            onManage={() => { onClose(); ops.openSettings('kinds'); }}
          />
        </FlyoutRow>
        {others.length > 0 && (
          <FlyoutRow id="move" open={flyout === 'move'} setOpen={setOpen} icon="arrow" label="Move to" width={220}>
            <Menu label="Move to">
              {others.map((l) => (
                <MenuItem
                  key={l.id}
                  onClick={() => { onClose(); void runCommand(cardCommands.moveTo, card, ops, l.id); }}
                >
                  {l.color
                    ? <span className="dot" style={{ background: safeColor(l.color) }} />
                    : <Icon name="arrow" size={15} />}
                  <span className="grow">{shownTitle(l.name)}</span>
                </MenuItem>
              ))}
            </Menu>
          </FlyoutRow>
        )}
        <MenuSep />
        {entry(cardCommands.archive)}
        {entry(cardCommands.remove, { danger: true })}
      </Menu>
    </ContextMenu>
  );
}
