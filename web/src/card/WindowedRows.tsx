// The rows a long list draws (the card dialog's, the tile's quick checklist,
// a long description's blocks): only those in and near the visible part of
// the box that scrolls it, with a spacer for each stretch not drawn, as the
// board's lists draw their tiles (board/tileWindow.ts, whose layout model it
// shares). The row holding the focus and the rows on each side of it stay
// drawn wherever the box scrolls, so nothing being typed is lost and Tab
// goes on from it to the next row.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  OVERSCAN, WINDOW_FROM, keepHeight, layoutTiles, meanHeight, tileRange, type TileLayout,
} from '../board/tileWindow';

export interface WindowedRowsProps<T> {
  items: readonly T[];
  /** Each item's id; a function that stays the same between renders. */
  idOf: (item: T) => string;
  row: (item: T) => ReactNode;
  className: string;
  /** A row's height, with the gap after it, until the list has drawn one. */
  estimate: number;
  /** The selector of the box that scrolls the list: the closest one around it. */
  scroller?: string;
}

interface Part { first: number; end: number }
interface Sight { top: number; height: number }

/**
 * The stretches of rows to draw, in order and apart: the window, and the
 * focused row (`focused`, -1 for none) with one row on each side of it.
 */
export function drawnParts(window: Part, focused: number, count: number): Part[] {
  const parts = [window];
  if (focused >= 0) parts.push({ first: Math.max(0, focused - 1), end: Math.min(count, focused + 2) });
  parts.sort((a, b) => a.first - b.first);
  const out: Part[] = [];
  for (const p of parts) {
    const last = out[out.length - 1];
    if (last && p.first <= last.end) last.end = Math.max(last.end, p.end);
    else out.push({ ...p });
  }
  return out;
}

/** The dialog's (or popover's) part in sight, from the list's top down (the list's own coordinates). */
function sightOf(box: HTMLElement, selector: string): Sight {
  const scroller = box.closest<HTMLElement>(selector);
  if (!scroller) return { top: 0, height: window.innerHeight };
  const top = scroller.getBoundingClientRect().top + scroller.clientTop - box.getBoundingClientRect().top;
  return { top, height: scroller.clientHeight };
}

const sameSight = (a: Sight, b: Sight) => a.top === b.top && a.height === b.height;

/** Height of the spacer for rows [from, to): their stretch less the gap the list puts after the spacer. */
const spacer = (layout: TileLayout, from: number, to: number, gap: number) =>
  Math.max(0, layout.offsets[to] - layout.offsets[from] - gap);

export function WindowedRows<T>({ items, idOf, row, className, estimate, scroller: selector = '.modal' }: WindowedRowsProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const windowed = items.length > WINDOW_FROM;
  const ids = useMemo(() => items.map(idOf), [items, idOf]);
  // Heights of drawn rows (with the gap after them), kept per row; rows not
  // drawn yet count as high as the drawn ones are on average.
  const heights = useRef(new Map<string, number>());
  const measuredSum = useRef(0);
  const gap = useRef(0);
  const [measures, setMeasures] = useState(0);
  const [sight, setSight] = useState<Sight>(() => ({ top: 0, height: window.innerHeight }));
  const [focusedId, setFocusedId] = useState<string | null>(null);

  const layout = useMemo(
    () => (windowed
      ? layoutTiles(ids, heights.current, null, meanHeight(heights.current, measuredSum, estimate))
      : null),
    // `measures` counts changes of the kept heights.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [windowed, ids, measures, estimate],
  );

  // The dialog's scrolling and resizing, and anything above the list growing, move the part in sight.
  useEffect(() => {
    const el = box.current;
    if (!windowed || !el) return undefined;
    const look = () => { const s = sightOf(el, selector); setSight((old) => (sameSight(old, s) ? old : s)); };
    const scroller = el.closest<HTMLElement>(selector);
    const target: EventTarget = scroller ?? window;
    target.addEventListener('scroll', look, { passive: true });
    window.addEventListener('resize', look);
    const observer = scroller && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(look) : null;
    if (observer && scroller) for (const child of Array.from(scroller.children)) observer.observe(child);
    return () => {
      target.removeEventListener('scroll', look);
      window.removeEventListener('resize', look);
      observer?.disconnect();
    };
  }, [windowed, selector]);

  // Listened to on the element itself, as the board's lists do: the focus
  // given back while a popover closes comes when React's own events are off.
  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const onIn = (e: FocusEvent) => {
      setFocusedId((e.target as HTMLElement).closest<HTMLElement>('[data-row-id]')?.dataset.rowId ?? null);
    };
    const onOut = (e: FocusEvent) => { if (!el.contains(e.relatedTarget as Node | null)) setFocusedId(null); };
    el.addEventListener('focusin', onIn);
    el.addEventListener('focusout', onOut);
    return () => {
      el.removeEventListener('focusin', onIn);
      el.removeEventListener('focusout', onOut);
    };
  }, []);

  // After every render (a drawn row may have changed its height); it sets
  // state only when a kept height or the part in sight differs.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = box.current;
    if (!windowed || !el) return;
    gap.current = parseFloat(getComputedStyle(el).rowGap) || 0;
    let changed = false;
    for (const child of Array.from(el.children) as HTMLElement[]) {
      const id = child.dataset.rowId;
      // A row not laid out (no height) tells nothing.
      if (id === undefined || child.offsetHeight === 0) continue;
      if (keepHeight(heights.current, measuredSum, id, child.offsetHeight + gap.current)) changed = true;
    }
    if (changed) setMeasures((n) => n + 1);
    const s = sightOf(el, selector);
    if (!sameSight(s, sight)) setSight(s);
  });

  const draw = (from: number, end: number) => items.slice(from, end).map((item, i) => (
    <div key={ids[from + i]} className="row-wrap" data-row-id={ids[from + i]}>{row(item)}</div>
  ));
  if (!layout) return <div ref={box} className={className}>{draw(0, items.length)}</div>;

  const parts = drawnParts(tileRange(layout, sight.top, sight.height, OVERSCAN), ids.indexOf(focusedId ?? ''), ids.length);
  const out: ReactNode[] = [];
  let at = 0;
  for (const p of parts) {
    if (p.first > at) out.push(<div key={`gap-${at}`} className="row-gap" style={{ height: spacer(layout, at, p.first, gap.current) }} />);
    out.push(...draw(p.first, p.end));
    at = p.end;
  }
  if (at < ids.length) out.push(<div key={`gap-${at}`} className="row-gap" style={{ height: spacer(layout, at, ids.length, gap.current) }} />);
  return <div ref={box} className={className}>{out}</div>;
}
