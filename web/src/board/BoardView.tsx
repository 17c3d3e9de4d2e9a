// The board's working surface: the strip of lists, the add-list slot, the
// drag-and-drop controller for cards and lists, and the F2 and Delete keys.
// Nothing is edited here directly: every edit is an Action sent with `act`,
// and the board is redrawn from the View that comes back.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { backgroundCss, classNames, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { useEditorInPlace } from '../ui';
import { filterActive } from '../filter';
import { useStore } from '../store';
import {
  BoardOpsContext, FOLLOW_EVENT, type BoardOps, type CardDrop, type DragItem, type TileContext,
} from './boardOps';
import { ARCHIVED_TOAST, cardCommandForKey, cardCommands, runCommand } from '../commands';
import { ByValue, ColumnCards, NO_CARDS } from './columns';
import { AddListForm } from './Composers';
import { ListColumn } from './ListColumn';
import { TILE_KEYS_ID, TILE_KEYS_TEXT } from './CardTile';
import { edgeScroll, listBeforeId, measureSlots, slotHeight, type SlotBox } from './dnd';
import { openSettingsTab } from '../panels/settingsTabs';
import { perfMark } from '../perf';
import type { List } from '../types';
import './board.css';

/** How long a dropped card is marked as just dropped. */
export const SETTLE_MS = 700;


/** Whether a key event's target takes typed text (the Delete key belongs to it). */
function takesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'range', 'file', 'image'].includes(target.type);
}

/** The card of the tile that holds the focus itself (not one of its buttons). */
function focusedTileId(): string | null {
  const el = document.activeElement;
  return el instanceof HTMLElement && el.matches('.card[data-card-id]') ? el.dataset.cardId ?? null : null;
}

export function BoardView() {
  const store = useStore();
  const { board, filter, matches } = store;
  const storeRef = useRef(store);
  storeRef.current = store;

  const strip = useRef<HTMLElement>(null);
  const [drag, setDragState] = useState<DragItem | null>(null);
  const dragRef = useRef<DragItem | null>(null);
  const [cardDrop, setCardDropState] = useState<CardDrop | null>(null);
  const cardDropRef = useRef<CardDrop | null>(null);
  const [listDrop, setListDropState] = useState<string | null | undefined>(undefined);
  const listDropRef = useRef<string | null | undefined>(undefined);
  const slots = useRef<SlotBox[]>([]);
  const [settled, setSettled] = useState<{ id: string; listId: string } | null>(null);
  const settleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const addList = useEditorInPlace();
  // The card whose tile is being renamed in place.
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const hoveredId = useRef<string | null>(null);
  // Which came last, the pointer onto a tile or the focus onto one: F2 and
  // Delete act on that tile.
  const moves = useRef({ n: 0, hovered: 0, focused: 0 });
  // The card whose tile takes the focus in the list it moved to.
  const followed = useRef<{ cardId: string; listId: string } | null>(null);

  const ops = useMemo<BoardOps>(() => {
    const setDrag = (d: DragItem | null) => { dragRef.current = d; setDragState(d); };
    const setCardDrop = (d: CardDrop | null) => { cardDropRef.current = d; setCardDropState(d); };
    const setListDrop = (d: string | null | undefined) => { listDropRef.current = d; setListDropState(d); };
    const endDrag = () => {
      if (dragRef.current) setDrag(null);
      if (cardDropRef.current) setCardDrop(null);
      if (listDropRef.current !== undefined) setListDrop(undefined);
    };
    const act: BoardOps['act'] = (action, boardId) => storeRef.current.act(action, boardId);
    return {
      act,
      openCard: (id) => storeRef.current.openCard(id),
      notify: (text) => storeRef.current.notify(text),
      board: () => storeRef.current.board,
      readOnly: () => storeRef.current.readOnly,
      rename: (id) => setRenamingId(id),
      endRename: () => setRenamingId(null),
      follow(cardId, listId) {
        const s = storeRef.current;
        const card = s.board.cards.find((c) => c.id === cardId);
        if (!card || (filterActive(s.filter) && !s.matches(card))) return false;
        followed.current = { cardId, listId };
        document.dispatchEvent(new Event(FOLLOW_EVENT));
        return true;
      },
      claimFollow(listId, ids) {
        const f = followed.current;
        if (!f || f.listId !== listId || !ids.includes(f.cardId)) return null;
        followed.current = null;
        return f.cardId;
      },
      hover(id, over) {
        if (over) {
          hoveredId.current = id;
          moves.current.hovered = ++moves.current.n;
        } else if (hoveredId.current === id) hoveredId.current = null;
      },
      hovered: () => hoveredId.current,
      openSettings: (tab) => openSettingsTab(tab, storeRef.current.setPanel),
      dragItem: () => dragRef.current,
      startCardDrag(e, card, tile) {
        e.stopPropagation();
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', card.id);
        // The drag image: a copy of the tile in an off-screen holder, held
        // where the tile was grasped; the holder goes on the next turn.
        const r = tile.getBoundingClientRect();
        const holder = document.createElement('div');
        holder.className = 'drag-ghost-wrap';
        const copy = tile.cloneNode(true) as HTMLElement;
        copy.classList.add('drag-ghost');
        copy.removeAttribute('data-card-id');
        copy.style.width = `${r.width}px`;
        holder.appendChild(copy);
        document.body.appendChild(holder);
        e.dataTransfer.setDragImage?.(holder, e.clientX - r.left + 16, e.clientY - r.top + 16);
        setDrag({ kind: 'card', id: card.id, listId: card.list_id, height: r.height, lifted: false });
        setTimeout(() => {
          holder.remove();
          const d = dragRef.current;
          if (d && d.kind === 'card' && d.id === card.id && !d.lifted) setDrag({ ...d, lifted: true });
        }, 0);
      },
      startListDrag(e, listId) {
        e.stopPropagation();
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', listId);
        // The list slots do not move while a list is dragged: measure them once.
        slots.current = strip.current ? measureSlots(strip.current) : [];
        setDrag({ kind: 'list', id: listId });
      },
      aimCard(drop) {
        const now = cardDropRef.current;
        if (now && now.listId === drop.listId && now.beforeId === drop.beforeId) return;
        setCardDrop(drop);
      },
      dropCard() {
        const item = dragRef.current;
        const drop = cardDropRef.current;
        if (item && item.kind === 'card' && drop) {
          void act({ type: 'move_card', card_id: item.id, list_id: drop.listId, before_id: drop.beforeId });
          if (settleTimer.current) clearTimeout(settleTimer.current);
          setSettled({ id: item.id, listId: drop.listId });
          settleTimer.current = setTimeout(() => { settleTimer.current = null; setSettled(null); }, SETTLE_MS);
        }
        endDrag();
      },
      endDrag,
    };
  }, []);

  useEffect(() => () => { if (settleTimer.current) clearTimeout(settleTimer.current); }, []);
  useLayoutEffect(() => perfMark('tv:board-commit'));

  // A drag that ends anywhere (outside the window too) clears every indicator.
  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const onEnd = () => ops.endDrag();
    document.addEventListener('dragend', onEnd);
    return () => document.removeEventListener('dragend', onEnd);
  }, [dragging, ops]);

  // F2 and Delete act on the focused tile, else on the tile under the pointer.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const cmd = cardCommandForKey(e.key);
      const s = storeRef.current;
      if (!cmd || e.ctrlKey || e.altKey || e.metaKey || s.openCardId !== null || s.panel !== null) return;
      const focused = focusedTileId();
      const m = moves.current;
      const id = focused !== null && (hoveredId.current === null || m.focused > m.hovered) ? focused : hoveredId.current;
      const card = id === null ? undefined : s.board.cards.find((c) => c.id === id);
      if (!card) return;
      if (cmd === cardCommands.archive) {
        if (takesText(e.target)) return;
        if (hoveredId.current === id) hoveredId.current = null;
        void runCommand(cmd, card, ops, undefined).then((ok) => { if (ok) s.notify(ARCHIVED_TOAST); });
      } else {
        e.preventDefault();
        void runCommand(cmd, card, ops, undefined);
      }
    };
    const onFocus = (e: FocusEvent) => {
      if (e.target instanceof HTMLElement && e.target.matches('.card[data-card-id]')) moves.current.focused = ++moves.current.n;
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocus);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocus);
    };
  }, [ops]);

  // What each column shows, and board data kept by value for the tiles.
  const columns = useRef(new ColumnCards());
  const filtered = filterActive(filter);
  const groups = useMemo(
    () => columns.current.update(board.cards, filtered ? matches : null),
    [board.cards, matches, filtered],
  );
  const byValue = useRef({ ctx: new ByValue<TileContext>(), lists: new ByValue<List>() });
  const ctx = byValue.current.ctx.get('', {
    boardKey: board.key, tags: board.tags, members: board.members, kinds: board.kinds,
  });
  const lists = board.lists.filter((l) => !l.archived).map((l) => byValue.current.lists.get(l.id, l));
  const renamingList = renamingId === null ? undefined : board.cards.find((c) => c.id === renamingId)?.list_id;

  const onStripDragOver = (e: DragEvent<HTMLElement>) => {
    const item = dragRef.current;
    const el = strip.current;
    if (!item || !el) return;
    const r = el.getBoundingClientRect();
    const step = edgeScroll(e.clientX, r.left, r.right, 70, 18);
    if (step !== 0) el.scrollLeft += step;
    if (item.kind !== 'list') return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    const target = listBeforeId(slots.current, e.clientX - r.left + el.scrollLeft, item.id);
    if (target !== listDropRef.current) {
      listDropRef.current = target;
      setListDropState(target);
    }
  };

  const onStripDrop = (e: DragEvent<HTMLElement>) => {
    const item = dragRef.current;
    if (item && item.kind === 'list') {
      e.preventDefault();
      const target = listDropRef.current;
      if (target !== undefined) void ops.act({ type: 'move_list', list_id: item.id, before_id: target });
    }
    ops.endDrag();
  };

  const bg = backgroundCss(board.background);
  const cardItem = drag && drag.kind === 'card' ? drag : null;
  const listItem = drag && drag.kind === 'list' ? drag : null;

  return (
    <BoardOpsContext.Provider value={ops}>
      <main
        ref={strip}
        className={classNames('board-scroll', bg && 'has-bg')}
        style={bg ? { background: bg } : undefined}
        onDragOver={onStripDragOver}
        onDrop={onStripDrop}
        onDragEnd={() => ops.endDrag()}
      >
        <h1 className="sr-only">{shownTitle(board.name)}</h1>
        <p className="sr-only" id={TILE_KEYS_ID}>{TILE_KEYS_TEXT}</p>
        <div className="lists">
          {lists.map((list) => {
            const group = groups.get(list.id) ?? NO_CARDS;
            const target = cardDrop && cardDrop.listId === list.id ? cardDrop.beforeId : undefined;
            const fromHere = cardItem && cardItem.listId === list.id ? cardItem : null;
            return (
              <ListColumn
                key={list.id}
                list={list}
                cards={group.cards}
                total={group.total}
                filtered={filtered}
                ctx={ctx}
                dropBefore={target}
                dragCardId={fromHere ? fromHere.id : null}
                lifted={fromHere ? fromHere.lifted : false}
                slotPx={target !== undefined && cardItem ? slotHeight(cardItem.height) : 0}
                listDragging={listItem !== null && listItem.id === list.id}
                listDropBefore={listItem !== null && listDrop === list.id}
                settledId={settled && settled.listId === list.id ? settled.id : null}
                renamingId={renamingList === list.id ? renamingId : null}
              />
            );
          })}
          <div className={classNames('list-slot', listItem && listDrop === null && 'drop-before')}>
            {addList.open ? (
              <AddListForm onClose={addList.close} />
            ) : (
              <button ref={addList.opener} type="button" className="add-list" onClick={addList.show}>
                <Icon name="plus" size={16} />
                {lists.length === 0 ? 'Add your first list' : 'Add another list'}
              </button>
            )}
          </div>
        </div>
      </main>
    </BoardOpsContext.Provider>
  );
}
