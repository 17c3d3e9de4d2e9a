// One list of the strip: its header with the title, sort chip, count and
// menu; its shown cards with the drop slot of a card drag; its composer.
// Memoized on the list, its shown cards and the drag facts that concern it.
import {
  Fragment, memo, useEffect, useLayoutEffect, useMemo, useRef, useState,
  type CSSProperties, type DragEvent, type KeyboardEvent, type RefObject,
} from 'react';
import { afterFrame } from '../afterFrame';
import { SORT_OPTIONS, SWATCH_COLORS, classNames, safeColor, shownTitle, sortCards, sortOption } from '../helpers';
import { Icon } from '../icons';
import type { Card, List, ListSort } from '../types';
import { ColorSwatches, InlineInput, OPENER_GONE, Popover, useEditorInPlace } from '../ui';
import { listCommands, runCommand } from '../commands';
import { FOLLOW_EVENT, useBoardOps, type TileContext } from './boardOps';
import { CardComposer } from './Composers';
import { CardTile } from './CardTile';
import { SLOT_GAP, cardBeforeId, edgeScroll, measureTiles, type TileBox } from './dnd';
import { OVERSCAN, WINDOW_FROM, keepHeight, layoutTiles, meanHeight, modelTiles, tileRange } from './tileWindow';

export interface ListColumnProps {
  list: List;
  /** The list's cards that pass the filter, in the board's order. */
  cards: Card[];
  /** The list's cards that are not archived. */
  total: number;
  filtered: boolean;
  ctx: TileContext;
  /** Before which shown card a dragged card would land here; undefined when this list is not the target. */
  dropBefore: string | null | undefined;
  /** The dragged card when it comes from this list. */
  dragCardId: string | null;
  lifted: boolean;
  /** Height of the drop slot (while a card is dragged). */
  slotPx: number;
  listDragging: boolean;
  listDropBefore: boolean;
  settledId: string | null;
  /** The card of this list whose tile is being renamed. */
  renamingId: string | null;
}

const dirLabel = (sort: ListSort) => {
  const o = sortOption(sort.key);
  return sort.dir === 'asc' ? o.asc : o.desc;
};

// Card area measurements of one drag, taken on entering the list and again
// only after the area has scrolled by a screenful (new tiles came into view).
interface Measured { dragId: string; tiles: TileBox[]; top: number; bottom: number; scroll: number }

/**
 * Whether the frame after the first render has been drawn, once `wanted`:
 * false until then (and always false while not wanted).
 */
function useDrawnOnce(wanted: boolean): boolean {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    if (!wanted || drawn) return;
    let alive = true;
    afterFrame(() => { if (alive) setDrawn(true); });
    return () => { alive = false; };
  }, [wanted, drawn]);
  return drawn;
}

/** Whether `node` is in a menu, popover or dialog drawn over the board. */
const inLayer = (node: EventTarget | null) => node instanceof Element && node.closest('.popover, .scrim') !== null;

/** Moves the focus to the Tab stop of the next list in `dir` that shows a tile. */
function focusNeighbourList(from: HTMLElement, dir: 1 | -1) {
  let slot = from.closest('.list-slot');
  for (;;) {
    slot = (dir === 1 ? slot?.nextElementSibling : slot?.previousElementSibling) ?? null;
    if (!slot) return;
    const tile = slot.querySelector<HTMLElement>('.card[tabindex="0"]');
    if (tile) { tile.focus(); return; }
  }
}

export const ListColumn = memo(function ListColumn(props: ListColumnProps) {
  const {
    list, cards, total, filtered, ctx, dropBefore, dragCardId, lifted, slotPx, listDragging, listDropBefore, settledId,
    renamingId,
  } = props;
  const ops = useBoardOps();
  const area = useRef<HTMLDivElement>(null);
  const foot = useRef<HTMLDivElement>(null);
  const menuBtn = useRef<HTMLButtonElement>(null);
  const measured = useRef<Measured | null>(null);
  const [editing, setEditing] = useState(false);
  const composer = useEditorInPlace();
  const composing = composer.open;
  const [menuOpen, setMenuOpen] = useState(false);

  const sortKey = list.sort?.key;
  const sortDir = list.sort?.dir;
  const shown = useMemo(
    () => sortCards(cards, sortKey && sortDir ? { key: sortKey, dir: sortDir } : null),
    [cards, sortKey, sortDir],
  );

  // A long list draws only the tiles in sight (see tileWindow.ts): heights of
  // drawn tiles are kept per card, the visible part follows the scrolling.
  const windowed = shown.length > WINDOW_FROM;
  const heights = useRef(new Map<string, number>());
  // Tiles not drawn yet count as high as the drawn ones are on average.
  const measuredSum = useRef(0);
  const [measures, setMeasures] = useState(0);
  const [sight, setSight] = useState(() => ({ top: 0, height: window.innerHeight }));
  // The first frame draws only the tiles in sight, the ones around them
  // follow: a board opens as soon as its visible part is laid out.
  const overscan = useDrawnOnce(windowed) ? OVERSCAN : 0;
  const ids = useMemo(() => shown.map((c) => c.id), [shown]);
  // The tile holding the focus (or a control of it), and the list's one Tab
  // stop among its tiles: the tile focused last, while it is drawn.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [stopId, setStopId] = useState<string | null>(null);
  // The tile focused last and its place, kept while the focus is in a menu
  // or dialog opened over the board, so that its successor gets the focus
  // when the tile goes; forgotten when the focus moves on elsewhere.
  const lastFocus = useRef<{ id: string; index: number } | null>(null);
  const [, recheck] = useState(0);
  const wantFocus = useRef<string | null>(null);
  const idsNow = useRef<string[]>([]);
  useLayoutEffect(() => { idsNow.current = ids; }, [ids]);
  // Listened to on the element itself: the focus given back to a tile while
  // a menu closes comes during React's commit, when its own events are off.
  useEffect(() => {
    const el = area.current;
    if (!el) return undefined;
    const onIn = (e: FocusEvent) => {
      const id = (e.target as HTMLElement).closest<HTMLElement>('[data-wrap-id]')?.dataset.wrapId ?? null;
      setFocusedId(id);
      if (id !== null) {
        setStopId(id);
        lastFocus.current = { id, index: idsNow.current.indexOf(id) };
      }
    };
    const onOut = (e: FocusEvent) => {
      if (!el.contains(e.relatedTarget as Node | null)) setFocusedId(null);
    };
    // The focus gone on from a menu or dialog to something else on the page.
    const onAnyIn = (e: FocusEvent) => {
      if (!el.contains(e.target as Node | null) && !inLayer(e.target)) lastFocus.current = null;
    };
    // A dialog closing could not give the focus back to its tile: look again (and say it is taken).
    const onGone = (e: Event) => {
      if (!lastFocus.current) return;
      e.preventDefault();
      recheck((n) => n + 1);
    };
    // A focused tile's card moved: the list it went to looks for it.
    const onFollow = () => recheck((n) => n + 1);
    el.addEventListener('focusin', onIn);
    el.addEventListener('focusout', onOut);
    document.addEventListener('focusin', onAnyIn);
    document.addEventListener(OPENER_GONE, onGone);
    document.addEventListener(FOLLOW_EVENT, onFollow);
    return () => {
      el.removeEventListener('focusin', onIn);
      el.removeEventListener('focusout', onOut);
      document.removeEventListener('focusin', onAnyIn);
      document.removeEventListener(OPENER_GONE, onGone);
      document.removeEventListener(FOLLOW_EVENT, onFollow);
    };
  }, []);
  const collapsed = lifted ? dragCardId : null;
  const layout = useMemo(
    () => (windowed
      ? layoutTiles(ids, heights.current, collapsed, meanHeight(heights.current, measuredSum))
      : null),
    // `measures` counts changes of the kept heights.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [windowed, ids, collapsed, measures],
  );
  let drawn = shown;
  let above = 0;
  let below = 0;
  if (layout) {
    const range = tileRange(layout, sight.top, sight.height, overscan);
    // A tile holding the focus (a rename being typed) stays drawn in its
    // place however far the list scrolls, so nothing typed is lost.
    const focused = focusedId === null ? -1 : ids.indexOf(focusedId);
    if (focused >= 0) {
      range.first = Math.min(range.first, focused);
      range.end = Math.max(range.end, focused + 1);
    }
    drawn = shown.slice(range.first, range.end);
    if (renamingId !== null && !drawn.some((c) => c.id === renamingId)) {
      const at = ids.indexOf(renamingId);
      if (at >= 0) drawn = shown.slice(Math.min(range.first, at), Math.max(range.end, at + 1));
    }
    above = layout.offsets[range.first];
    below = layout.offsets[shown.length] - layout.offsets[range.end];
    // The dragged tile stays in the document while its drag lasts (the drag's
    // end is told to it); lifted, it takes no space wherever it stands.
    const dragged = dragCardId === null ? -1 : ids.indexOf(dragCardId);
    if (dragged >= 0 && (dragged < range.first || dragged >= range.end)) drawn = [...drawn, shown[dragged]];
  }
  // After every render (any drawn tile may have changed its height); it sets
  // state only when a kept height or the visible part differs.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = area.current;
    if (!windowed || !el) return;
    let changed = false;
    for (const child of Array.from(el.children) as HTMLElement[]) {
      const id = child.dataset.wrapId;
      if (id === undefined || child.classList.contains('lifted')) continue;
      if (keepHeight(heights.current, measuredSum, id, child.offsetHeight)) changed = true;
    }
    if (changed) setMeasures((n) => n + 1);
    if (el.clientHeight !== sight.height || el.scrollTop !== sight.top) setSight({ top: el.scrollTop, height: el.clientHeight });
  });
  // A tile the arrow keys moved to gets the focus once drawn. When the
  // focused tile goes and the focus is left nowhere: a card moved to another
  // list is followed there; for one archived, deleted or hidden, the tile
  // after it takes the focus, else the one before, else the list's add-card
  // control. While a menu or dialog over the board holds the focus, this
  // waits until it closes.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const followed = ops.claimFollow(list.id, ids);
    if (followed !== null) { focusTile(followed); return; }
    const want = wantFocus.current;
    if (want !== null) {
      const tile = Array.from(el.querySelectorAll<HTMLElement>('.card[data-card-id]')).find((t) => t.dataset.cardId === want);
      if (tile) { wantFocus.current = null; tile.focus(); }
      return;
    }
    const last = lastFocus.current;
    if (!last || ids.includes(last.id)) return;
    const active = document.activeElement;
    if (inLayer(active)) return;
    lastFocus.current = null;
    if (active !== null && active !== document.body) return;
    const moved = ops.board().cards.find((c) => c.id === last.id && !c.archived && c.list_id !== list.id);
    if (moved && ops.board().lists.some((l) => l.id === moved.list_id && !l.archived)
      && ops.follow(moved.id, moved.list_id)) return;
    if (ids.length > 0) focusTile(ids[Math.min(last.index, ids.length - 1)]);
    else foot.current?.querySelector<HTMLElement>('button, textarea, input')?.focus();
  });
  const focusTile = (id: string) => {
    setStopId(id);
    setFocusedId(id);
    const el = area.current;
    if (el && layout) {
      // Bring the tile into the drawn part first, so only the tiles around it are drawn.
      const at = ids.indexOf(id);
      const top = layout.offsets[at];
      const bottom = layout.offsets[at + 1];
      if (top < el.scrollTop || bottom > el.scrollTop + el.clientHeight) {
        el.scrollTop = top < el.scrollTop ? top : bottom - el.clientHeight;
        setSight({ top: el.scrollTop, height: el.clientHeight });
      }
    }
    wantFocus.current = id;
  };
  const onTileKeys = (e: KeyboardEvent<HTMLDivElement>) => {
    const tile = e.target as HTMLElement;
    if (!tile.matches('.card[data-card-id]') || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const at = ids.indexOf(tile.dataset.cardId ?? '');
    if (at < 0) return;
    let next: number;
    if (e.key === 'ArrowDown') next = Math.min(at + 1, ids.length - 1);
    else if (e.key === 'ArrowUp') next = Math.max(at - 1, 0);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = ids.length - 1;
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      focusNeighbourList(e.currentTarget, e.key === 'ArrowRight' ? 1 : -1);
      return;
    } else return;
    e.preventDefault();
    if (next !== at) focusTile(ids[next]);
  };
  const tabStop = drawn.some((c) => c.id === stopId) ? stopId : (drawn[0]?.id ?? null);

  const onScroll = () => {
    const el = area.current;
    if (!windowed || !el) return;
    setSight((s) => (s.top === el.scrollTop && s.height === el.clientHeight ? s : { top: el.scrollTop, height: el.clientHeight }));
  };
  useEffect(() => { measured.current = null; }, [shown, layout]);

  const onDragOver = (e: DragEvent<HTMLDivElement>) => {
    const item = ops.dragItem();
    if (!item || item.kind !== 'card' || !area.current) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    const el = area.current;
    let m = measured.current;
    if (!m || m.dragId !== item.id || Math.abs(el.scrollTop - m.scroll) > el.clientHeight) {
      const r = el.getBoundingClientRect();
      const tiles = layout
        ? modelTiles(ids, layout, parseFloat(getComputedStyle(el).paddingTop) || 0, item.id)
        : measureTiles(el, item.id);
      m = { dragId: item.id, tiles, top: r.top + el.clientTop, bottom: r.bottom, scroll: el.scrollTop };
      measured.current = m;
    }
    const step = edgeScroll(e.clientY, m.top, m.bottom, 40, 14);
    if (step !== 0) el.scrollTop += step;
    let beforeId: string | null = null;
    if (!list.sort) {
      const slot = dropBefore === undefined ? null : { beforeId: dropBefore, height: slotPx + SLOT_GAP };
      beforeId = cardBeforeId(m.tiles, e.clientY - m.top + el.scrollTop, slot);
    }
    ops.aimCard({ listId: list.id, beforeId });
  };

  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    const item = ops.dragItem();
    if (!item || item.kind !== 'card') return;
    e.preventDefault();
    e.stopPropagation();
    ops.dropCard();
  };

  const slot = <div className="drop-slot" style={{ height: slotPx }} />;
  const slotHere = dropBefore !== undefined && !list.sort;
  const accent = list.color ? safeColor(list.color) : null;
  const count = filtered && shown.length < total ? `${shown.length}/${total}` : String(total);

  return (
    <div
      className={classNames('list-slot', listDropBefore && 'drop-before')}
      data-list-id={list.id}
      onDragOver={onDragOver}
      onDrop={onDrop}
    >
      <section
        className={classNames('list', accent && 'colored', dropBefore !== undefined && 'drop-target', listDragging && 'dragging')}
        style={accent ? ({ '--list-accent': accent } as CSSProperties) : undefined}
      >
        <div
          className="list-head"
          draggable={!editing}
          onDragStart={(e) => ops.startListDrag(e, list.id)}
        >
          {editing ? (
            <InlineInput
              className="list-title-input"
              label="List name"
              value={list.name}
              autoFocus
              select
              onCommit={(name) => void runCommand(listCommands.rename, list, ops, name)}
              onDone={() => setEditing(false)}
            />
          ) : (
            <span
              className="list-title"
              title={`${shownTitle(list.name)}\nClick to rename · drag to reorder`}
              onClick={() => setEditing(true)}
            >
              {shownTitle(list.name)}
            </span>
          )}
          {list.sort && (
            <button
              type="button"
              className="sort-chip"
              title={`Sorted by ${sortOption(list.sort.key).label}: ${dirLabel(list.sort)} (click to flip)`}
              onClick={() => void runCommand(listCommands.sort, list, ops,
                { key: list.sort!.key, dir: list.sort!.dir === 'asc' ? 'desc' : 'asc' })}
            >
              <Icon name={list.sort.dir === 'asc' ? 'sortUp' : 'sortDown'} size={12} />
              {sortOption(list.sort.key).label}
            </button>
          )}
          <span className="count">{count}</span>
          <button
            ref={menuBtn}
            type="button"
            className="icon-btn sm"
            aria-label="List actions"
            title="List actions"
            aria-haspopup="dialog"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
          >
            <Icon name="more" size={16} />
          </button>
        </div>
        <div
          className="cards"
          ref={area}
          onScroll={windowed ? onScroll : undefined}
          onKeyDown={onTileKeys}
        >
          {above > 0 && <div className="tile-gap" style={{ height: above }} />}
          {drawn.map((card) => (
            <Fragment key={card.id}>
              {slotHere && dropBefore === card.id && slot}
              <CardTile
                card={card}
                ctx={ctx}
                dragging={card.id === dragCardId}
                lifted={card.id === dragCardId && lifted}
                settled={card.id === settledId}
                tabStop={card.id === tabStop}
                renaming={card.id === renamingId}
              />
            </Fragment>
          ))}
          {below > 0 && <div className="tile-gap" style={{ height: below }} />}
          {slotHere && dropBefore === null && slot}
          {shown.length === 0 && !composing && dropBefore === undefined && (
            <div className="empty">{filtered && total > 0 ? 'No cards match the filter' : 'Drop cards here'}</div>
          )}
        </div>
        <div className="list-foot" ref={foot}>
          {composing ? (
            <CardComposer listId={list.id} onClose={composer.close} />
          ) : (
            <button ref={composer.opener} type="button" className="add-card" onClick={composer.show}>
              <Icon name="plus" size={15} />Add a card
            </button>
          )}
        </div>
      </section>
      {menuOpen && (
        <ListMenu
          list={list}
          anchor={menuBtn}
          onClose={() => setMenuOpen(false)}
          onAddCard={() => { setMenuOpen(false); composer.show(); }}
          onRename={() => { setMenuOpen(false); setEditing(true); }}
        />
      )}
    </div>
  );
});

function ListMenu({ list, anchor, onClose, onAddCard, onRename }: {
  list: List;
  anchor: RefObject<HTMLButtonElement | null>;
  onClose: () => void;
  onAddCard: () => void;
  onRename: () => void;
}) {
  const ops = useBoardOps();
  const setSort = (sort: ListSort | null) => void runCommand(listCommands.sort, list, ops, sort);
  const remove = () => {
    onClose();
    void runCommand(listCommands.remove, list, ops, undefined);
  };
  return (
    <Popover anchor={anchor} onClose={onClose} width={256} align="right" label={`List actions: ${shownTitle(list.name)}`}>
      <div className="menu">
        <button type="button" onClick={onAddCard}><Icon name="plus" size={15} /><span className="grow">Add card</span></button>
        <button type="button" onClick={onRename}><Icon name="edit" size={15} /><span className="grow">Rename list</span></button>
        <div className="menu-label">Sort cards by</div>
        <button type="button" className={classNames(!list.sort && 'sel')} aria-pressed={!list.sort} onClick={() => setSort(null)}>
          <Icon name="grip" size={15} />
          <span className="grow">Manual (drag order)</span>
          {!list.sort && <Icon name="check" size={14} />}
        </button>
        {SORT_OPTIONS.map((o) => {
          const current = list.sort?.key === o.key ? list.sort : null;
          return (
            <button
              key={o.key}
              type="button"
              className={classNames(current && 'sel')}
              aria-pressed={current !== null}
              title={current ? 'Click again to flip direction' : (o.dir === 'asc' ? o.asc : o.desc)}
              onClick={() => setSort(current
                ? { key: o.key, dir: current.dir === 'asc' ? 'desc' : 'asc' }
                : { key: o.key, dir: o.dir })}
            >
              <Icon name={current ? (current.dir === 'asc' ? 'sortUp' : 'sortDown') : 'sort'} size={15} />
              <span className="grow">{o.label}</span>
              {current && <span className="sub-hint">{dirLabel(current)}</span>}
            </button>
          );
        })}
        <div className="menu-sep" />
        <div className="menu-label">List color</div>
        <div className="menu-colors">
          <ColorSwatches
            colors={SWATCH_COLORS}
            value={list.color}
            onChange={(color) => void runCommand(listCommands.color, list, ops, color)}
          />
        </div>
        {list.color && (
          <button
            type="button"
            className="link-btn remove-color"
            onClick={() => void runCommand(listCommands.color, list, ops, null)}
          >
            Remove color
          </button>
        )}
        <div className="menu-sep" />
        <button type="button" onClick={() => { onClose(); void runCommand(listCommands.archive, list, ops, undefined); }}>
          <Icon name="archive" size={15} /><span className="grow">Archive list</span>
        </button>
        <button type="button" className="danger" onClick={remove}>
          <Icon name="trash" size={15} /><span className="grow">Delete list</span>
        </button>
      </div>
    </Popover>
  );
}
