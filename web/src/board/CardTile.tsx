// One card of a list: its badges, completion, quick pickers, checklist and
// in-place rename. Memoized on the card's identity and the board data it
// shows, so an edit redraws only the tiles whose cards changed.
import {
  memo, useCallback, useEffect, useLayoutEffect, useRef, useState,
  type KeyboardEvent, type MouseEvent, type SyntheticEvent,
} from 'react';
import { cardKey, classNames, dueState, findById, formatDate, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { cardCommands, runCommand } from '../commands';
import type { Card, CheckItem, Priority } from '../types';
import { Avatar, KindBadge, Popover, PriorityMenu, PriorityPill, KindMenu, TagChip, pickerOpener } from '../ui';
import { WindowedRows } from '../card/WindowedRows';
import { useBoardOps, type TileContext } from './boardOps';
import { CardContextMenu } from './CardContextMenu';

const stop = (e: SyntheticEvent) => e.stopPropagation();

export interface CardTileProps {
  card: Card;
  ctx: TileContext;
  dragging: boolean;
  lifted: boolean;
  settled: boolean;
  /** Whether Tab reaches this tile (each list has one such tile). */
  tabStop: boolean;
  renaming: boolean;
}

type Open = null | 'priority' | 'kind' | 'checklist';

/** The id of the one text that tells every tile's keys (drawn by the board view). */
export const TILE_KEYS_ID = 'tile-keys';
export const TILE_KEYS_TEXT = 'Arrow keys move between cards and lists. Enter opens the card, F2 renames it, '
  + 'Delete archives it, Shift+F10 opens its menu.';

// The tile is one Tab stop: its own buttons are left out of the Tab order
// (each has its entry in the tile's menu, or its key).
const OFF_TAB = -1;

function checklistCounts(card: Card): { done: number; all: number } {
  let done = 0;
  let all = 0;
  for (const cl of card.checklists) for (const it of cl.items) { all++; if (it.done) done++; }
  return { done, all };
}

export const CardTile = memo(function CardTile({ card, ctx, dragging, lifted, settled, tabStop, renaming }: CardTileProps) {
  const ops = useBoardOps();
  const tile = useRef<HTMLElement>(null);
  const prioBtn = useRef<HTMLButtonElement>(null);
  const kindBtn = useRef<HTMLButtonElement>(null);
  const checkBtn = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState<Open>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const close = useCallback(() => setOpen(null), []);

  useEffect(() => () => ops.hover(card.id, false), [ops, card.id]);

  const kind = findById(ctx.kinds, card.kind);
  const tags = card.tag_ids.map((id) => findById(ctx.tags, id)).filter((t) => t !== null);
  const members = card.member_ids.map((id) => findById(ctx.members, id)).filter((m) => m !== null);
  const key = cardKey(ctx.boardKey, card);
  const title = shownTitle(card.title);
  const due = card.due_date ? dueState(card) : 'none';
  const check = checklistCounts(card);
  const comments = card.comments.length;

  const run = (cmd: typeof cardCommands.open) => void runCommand(cmd, card, ops, undefined);
  // A click that comes with the menu open (a secondary press can bring one) does not open the card.
  const onClick = () => { if (!renaming && !menu) run(cardCommands.open); };
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY });
  };
  // Keys on the tile itself (its buttons keep theirs): Enter and Space open
  // the card, Shift+F10 and the menu key open its menu beside the tile.
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.target !== e.currentTarget || renaming || e.altKey || e.ctrlKey || e.metaKey) return;
    if (cardCommands.open.keys?.includes(e.key) && !e.shiftKey) {
      e.preventDefault();
      run(cardCommands.open);
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const r = e.currentTarget.getBoundingClientRect();
      setMenu({ x: r.left + 12, y: r.top + 24 });
    }
  };
  const toggle = (which: Exclude<Open, null>) => setOpen((o) => (o === which ? null : which));

  return (
    <div className={classNames('card-wrap', lifted && 'lifted')} data-wrap-id={card.id}>
      <article
        ref={tile}
        className={classNames('card', card.completed && 'completed', dragging && 'dragging',
          settled && 'just-dropped', renaming && 'renaming')}
        data-card-id={card.id}
        tabIndex={tabStop ? 0 : -1}
        aria-label={`${key} ${title}`}
        aria-describedby={TILE_KEYS_ID}
        aria-keyshortcuts="Enter F2 Delete Shift+F10"
        draggable={!renaming}
        onDragStart={(e) => ops.startCardDrag(e, card, e.currentTarget)}
        onClick={onClick}
        onKeyDown={onKeyDown}
        onContextMenu={onContextMenu}
        onMouseEnter={() => ops.hover(card.id, true)}
        onMouseLeave={() => ops.hover(card.id, false)}
      >
        <div className="card-head">
          <div className="tags">
            {kind && <KindBadge def={kind} compact tabIndex={OFF_TAB} buttonRef={kindBtn} expanded={open === 'kind'} onClick={() => toggle('kind')} />}
            {tags.map((t) => <TagChip key={t.id} tag={t} compact />)}
          </div>
          <button
            type="button"
            className="card-edit"
            tabIndex={OFF_TAB}
            title="Rename (F2)"
            aria-label="Rename card"
            onClick={(e) => { e.stopPropagation(); run(cardCommands.rename); }}
          >
            <Icon name="edit" size={12} />
          </button>
          <PriorityPill priority={card.priority} compact tabIndex={OFF_TAB} buttonRef={prioBtn} expanded={open === 'priority'} onClick={() => toggle('priority')} />
        </div>
        <div className="card-title-row">
          <button
            type="button"
            className={classNames('check-circle', card.completed && 'on')}
            tabIndex={OFF_TAB}
            title={card.completed ? 'Mark incomplete' : 'Mark complete'}
            aria-label={card.completed ? 'Mark incomplete' : 'Mark complete'}
            onClick={(e) => { e.stopPropagation(); run(cardCommands.complete); }}
          >
            <Icon name="check" size={12} />
          </button>
          {renaming
            ? <RenameBox card={card} onDone={ops.endRename} />
            : <div className="card-title">{title}</div>}
        </div>
        <div className="card-foot">
          <span className="card-key">{key}</span>
          {card.due_date && (
            <span className={`badge due-${due}`} title={`Due ${formatDate(card.due_date, true)}`}>
              <Icon name="clock" size={12} />{formatDate(card.due_date)}
            </span>
          )}
          {card.description.trim() !== '' && (
            <span className="badge" title="Has a description"><Icon name="text" size={12} /></span>
          )}
          {check.all > 0 && (
            <button
              ref={checkBtn}
              type="button"
              className={classNames('badge clickable', check.done === check.all && 'all-done', open === 'checklist' && 'open')}
              tabIndex={OFF_TAB}
              title="Show checklist"
              {...pickerOpener(open === 'checklist')}
              onClick={(e) => { e.stopPropagation(); toggle('checklist'); }}
            >
              <Icon name="checklist" size={12} />{check.done}/{check.all}
            </button>
          )}
          {comments > 0 && (
            <span className="badge" title="Comments"><Icon name="comment" size={12} />{comments}</span>
          )}
          {members.length > 0 && (
            <span className="avatars">
              {members.slice(0, 3).map((m) => <Avatar key={m.id} member={m} size={22} />)}
              {members.length > 3 && <span className="avatar more-av">+{members.length - 3}</span>}
            </span>
          )}
        </div>
      </article>
      {open === 'priority' && (
        <Popover anchor={prioBtn} onClose={close} title="Priority" width={190} align="right">
          <PriorityMenu
            value={card.priority}
            onPick={(p) => { close(); void runCommand(cardCommands.priority, card, ops, p as Priority); }}
          />
        </Popover>
      )}
      {open === 'kind' && (
        <Popover anchor={kindBtn} onClose={close} title="Type" width={230}>
          <KindMenu
            kinds={ctx.kinds}
            value={card.kind}
            onPick={(k) => { close(); void runCommand(cardCommands.kind, card, ops, k); }}
            onManage={() => { close(); ops.openSettings('kinds'); }}
          />
        </Popover>
      )}
      {open === 'checklist' && (
        <Popover anchor={checkBtn} onClose={close} title={`${key} · Checklist`} width={300}>
          <QuickChecklist card={card} onOpenCard={close} />
        </Popover>
      )}
      {menu && (
        <CardContextMenu card={card} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />
      )}
    </div>
  );
});

/** The title edited in place: Enter or leaving commits, Escape cancels. */
export function RenameBox({ card, onDone }: { card: Card; onDone: () => void }) {
  const ops = useBoardOps();
  const box = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState(card.title);
  const finished = useRef(false);

  const fit = () => {
    const el = box.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  };
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    fit();
    el.focus();
    el.select();
  }, []);

  const finish = (commit: boolean) => {
    if (finished.current) return;
    finished.current = true;
    const typed = box.current?.value ?? text;
    if (commit && typed.trim() !== '' && typed.trim() !== card.title) {
      void ops.act({ type: 'set_title', card_id: card.id, title: typed });
    }
    onDone();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    // Ended from the keyboard, the rename gives the focus back to its tile.
    const tile = e.currentTarget.closest<HTMLElement>('.card');
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      finish(true);
      tile?.focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
      tile?.focus();
    }
  };

  return (
    <textarea
      ref={box}
      className="rename-box"
      rows={1}
      aria-label="Card title"
      value={text}
      onChange={(e) => { setText(e.target.value); fit(); }}
      onKeyDown={onKeyDown}
      onBlur={() => finish(true)}
      onMouseDown={stop}
      onClick={stop}
    />
  );
}

/** A quick checklist row's height with the gap after it, until one is drawn. */
const QC_ITEM_ESTIMATE = 32;
const checkItemId = (item: CheckItem) => item.id;

/**
 * The card's checklists with tick boxes, in a popover of the tile. A long
 * checklist draws only the items in and near the popover's visible part.
 */
export function QuickChecklist({ card, onOpenCard }: { card: Card; onOpenCard?: () => void }) {
  const ops = useBoardOps();
  const several = card.checklists.length > 1;
  return (
    <div className="quick-check">
      {card.checklists.map((cl) => {
        const done = cl.items.filter((it) => it.done).length;
        return (
          <div key={cl.id} className="qc-group">
            {several && (
              <div className="qc-title"><b>{shownTitle(cl.title)}</b><span className="muted">{done}/{cl.items.length}</span></div>
            )}
            {cl.items.length === 0 && <div className="empty-sm">No items yet</div>}
            <WindowedRows
              className="qc-items"
              scroller=".popover"
              items={cl.items}
              idOf={checkItemId}
              estimate={QC_ITEM_ESTIMATE}
              row={(it) => (
                <label className={classNames('qc-item', it.done && 'done')}>
                  <input
                    type="checkbox"
                    checked={it.done}
                    onChange={(e) => void ops.act({
                      type: 'toggle_check_item', card_id: card.id, checklist_id: cl.id, item_id: it.id, done: e.target.checked,
                    })}
                  />
                  <span>{shownTitle(it.text)}</span>
                </label>
              )}
            />
          </div>
        );
      })}
      <button type="button" className="btn sm ghost full" onClick={() => { onOpenCard?.(); ops.openCard(card.id); }}>Open card to edit…</button>
    </div>
  );
}
