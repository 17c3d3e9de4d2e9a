// The editor of a description too long for one text area: its blocks
// (descriptionBlocks.ts), each a text area as high as its lines, stacked in a
// box of their own that scrolls and drawn a window at a time, as the dialog's
// long lists are. A key lays out the block it is typed in, nothing more.
//
// To the person they are one field: Tab stops at one block (the one last
// focused), the arrow keys go on across a block's edge, Backspace at a block's start and Delete at its end take the line end
// between two blocks away (joining them), and a block grown long by typing
// or a paste is split again, the caret staying where it was.
import {
  forwardRef, memo, useCallback, useEffect, useImperativeHandle, useRef, useState, useLayoutEffect,
  type FocusEvent, type FormEvent, type KeyboardEvent,
} from 'react';
import {
  BLOCK_SPLIT, edited, firstCharLength, joinBlocks, lastCharLength, lineEndOf, replaceBlocks, shown, splitBlocks,
  type Block, type Caret,
} from './descriptionBlocks';
import { WindowedRows } from './WindowedRows';

/** What the card dialog reads of the editor: the description as it now stands. */
export interface BlocksHandle { text(): string }

/** A block's height until one is drawn: about forty lines. */
const ESTIMATE = 800;

/** The blocks of one editing, and what their text areas show where a person typed. */
class Blocks {
  blocks: Block[];
  /** Each text area's value since its block's text was last set, by block id. */
  readonly values = new Map<string, string>();
  readonly eol: string;
  private count = 0;

  constructor(text: string) {
    this.eol = lineEndOf(text);
    this.blocks = splitBlocks(text, this.nextId);
  }

  nextId = () => `b${this.count++}`;

  indexOf(id: string) { return this.blocks.findIndex((b) => b.id === id); }

  /** What the block's text area shows. */
  value(block: Block) { return this.values.get(block.id) ?? shown(block.text); }

  /** The block's exact text, with what was typed in it. */
  exact(block: Block) {
    const value = this.values.get(block.id);
    return value === undefined ? block.text : edited(block.text, value, this.eol);
  }

  text() { return joinBlocks(this.blocks, (b) => this.exact(b)); }

  /** Blocks [first, end) replaced by `text` then `sep` (replaceBlocks); where the caret goes. */
  replace(first: number, end: number, text: string, sep: string, caret: number, keep: string): Caret {
    for (let i = first; i < end; i++) this.values.delete(this.blocks[i].id);
    const next = replaceBlocks(this.blocks, first, end, text, sep, caret, keep, this.nextId);
    this.blocks = next.blocks;
    return next.caret;
  }
}

/** The text area as high as its lines, so that it never scrolls itself. */
function fit(el: HTMLTextAreaElement) {
  el.style.height = '0px';
  el.style.height = `${el.scrollHeight}px`;
}

/** Scrolls the blocks' box so that the line at `el`'s start or end is in sight. */
function reveal(el: HTMLTextAreaElement, edge: 'start' | 'end') {
  const box = el.closest<HTMLElement>('.desc-blocks');
  if (!box) return;
  const line = parseFloat(getComputedStyle(el).lineHeight) || 20;
  const sight = box.getBoundingClientRect();
  const area = el.getBoundingClientRect();
  const top = edge === 'start' ? area.top : area.bottom - line;
  if (top < sight.top) box.scrollTop -= sight.top - top;
  else if (top + line > sight.bottom) box.scrollTop += top + line - sight.bottom;
}

interface AreaProps {
  id: string;
  value: string;
  label: string;
  /** Whether Tab stops at it: only the block last focused, so that Tab goes past the field. */
  tabbable: boolean;
  onFocus: (e: FocusEvent<HTMLTextAreaElement>) => void;
  onKeyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
  onInput: (e: FormEvent<HTMLTextAreaElement>) => void;
}

const BlockArea = memo(function BlockArea({ id, value, label, tabbable, onFocus, onKeyDown, onInput }: AreaProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  // The value it is drawn with; the editor sets it itself afterwards.
  const [initial] = useState(value);
  useLayoutEffect(() => { if (field.current) fit(field.current); }, []);
  return (
    <textarea
      ref={field}
      rows={1}
      data-block-id={id}
      aria-label={label}
      tabIndex={tabbable ? 0 : -1}
      defaultValue={initial}
      onFocus={onFocus}
      onKeyDown={onKeyDown}
      onInput={onInput}
    />
  );
});

const idOf = (block: Block) => block.id;

interface Props {
  text: string;
  label: string;
  /** Keys the blocks leave alone (saving, cancelling). */
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
}

export const DescriptionBlocks = forwardRef<BlocksHandle, Props>(function DescriptionBlocks({ text, label, onKeyDown }, handle) {
  const [model] = useState(() => new Blocks(text));
  const [blocks, setBlocks] = useState(model.blocks);
  const [current, setCurrent] = useState(model.blocks[0].id);
  const onBlockFocus = useCallback((e: FocusEvent<HTMLTextAreaElement>) => setCurrent(e.currentTarget.dataset.blockId ?? ''), []);
  const box = useRef<HTMLDivElement>(null);
  useImperativeHandle(handle, () => ({ text: () => model.text() }), [model]);

  const area = useCallback((id: string) => (
    box.current?.querySelector<HTMLTextAreaElement>(`textarea[data-block-id="${id}"]`) ?? null
  ), []);

  /** The caret to `at` in the block of id `id` (drawn: it neighbours the focused one). */
  const go = useCallback((id: string, at: number, edge: 'start' | 'end') => {
    const el = area(id);
    if (!el) return;
    el.focus({ preventScroll: true });
    el.setSelectionRange(at, at);
    reveal(el, edge);
  }, [area]);

  /** The caret one block back, at its end (one character before it where a line was cut). */
  const goBack = useCallback((id: string) => {
    const k = model.indexOf(id);
    if (k <= 0) return;
    const prev = model.blocks[k - 1];
    const value = model.value(prev);
    go(prev.id, value.length - (prev.sep === '' ? lastCharLength(value) : 0), 'end');
  }, [model, go]);

  /** The caret one block on, at its start (one character into it where a line was cut). */
  const goOn = useCallback((id: string) => {
    const k = model.indexOf(id);
    if (k < 0 || k >= model.blocks.length - 1) return;
    const next = model.blocks[k + 1];
    go(next.id, model.blocks[k].sep === '' ? firstCharLength(model.value(next)) : 0, 'start');
  }, [model, go]);

  /** Shows a change of the blocks made from the text area `el`, which keeps the caret. */
  const show = useCallback((el: HTMLTextAreaElement, caret: Caret) => {
    const block = model.blocks[model.indexOf(caret.id)];
    el.value = shown(block.text);
    fit(el);
    el.setSelectionRange(caret.at, caret.at);
    setBlocks(model.blocks);
  }, [model]);

  /** Backspace at the start of block k: the line end (or last character) before it goes, the two blocks join. */
  const joinBack = useCallback((el: HTMLTextAreaElement, k: number) => {
    const prev = model.blocks[k - 1];
    const cur = model.blocks[k];
    let head = model.exact(prev);
    if (prev.sep === '') head = head.slice(0, head.length - lastCharLength(head));
    show(el, model.replace(k - 1, k + 1, head + model.exact(cur), cur.sep, shown(head).length, cur.id));
  }, [model, show]);

  /** Delete at the end of block k: the line end (or first character) after it goes, the two blocks join. */
  const joinOn = useCallback((el: HTMLTextAreaElement, k: number) => {
    const cur = model.blocks[k];
    const next = model.blocks[k + 1];
    const head = model.exact(cur);
    let tail = model.exact(next);
    if (cur.sep === '') tail = tail.slice(firstCharLength(tail));
    show(el, model.replace(k, k + 2, head + tail, next.sep, shown(head).length, cur.id));
  }, [model, show]);

  const onBlockKey = useCallback((e: KeyboardEvent<HTMLTextAreaElement>) => {
    const el = e.currentTarget;
    if (e.shiftKey || e.altKey || el.selectionStart !== el.selectionEnd) return;
    const id = el.dataset.blockId ?? '';
    const k = model.indexOf(id);
    const first = k === 0;
    const last = k === model.blocks.length - 1;
    const at = el.selectionStart;
    const value = el.value;
    const atStart = at === 0;
    const atEnd = at === value.length;
    // Up and Down move the caret a line as the web view does; only when it
    // could not (it stayed, or went to the block's edge) does it go on to
    // the next block.
    const then = (edge: number, move: () => void) => {
      setTimeout(() => {
        if (document.activeElement !== el || el.selectionStart !== el.selectionEnd) return;
        if (el.selectionStart === at || el.selectionStart === edge) move();
      }, 0);
    };
    switch (e.key) {
      case 'Backspace':
        if (atStart && !first) { e.preventDefault(); joinBack(el, k); }
        break;
      case 'Delete':
        if (atEnd && !last) { e.preventDefault(); joinOn(el, k); }
        break;
      case 'ArrowLeft':
        if (atStart && !first) { e.preventDefault(); goBack(id); }
        break;
      case 'ArrowRight':
        if (atEnd && !last) { e.preventDefault(); goOn(id); }
        break;
      case 'ArrowUp':
        if (!first && (atStart || value.lastIndexOf('\n', at - 1) < 0)) then(0, () => goBack(id));
        break;
      case 'ArrowDown':
        if (!last && !value.includes('\n', at)) then(value.length, () => goOn(id));
        break;
      default:
    }
  }, [model, joinBack, joinOn, goBack, goOn]);

  const onBlockInput = useCallback((e: FormEvent<HTMLTextAreaElement>) => {
    const el = e.currentTarget;
    const id = el.dataset.blockId ?? '';
    model.values.set(id, el.value);
    if (el.value.length <= BLOCK_SPLIT) {
      fit(el);
      return;
    }
    const k = model.indexOf(id);
    const block = model.blocks[k];
    show(el, model.replace(k, k + 1, model.exact(block), block.sep, el.selectionStart, id));
  }, [model, show]);

  const row = useCallback((block: Block) => (
    <BlockArea
      id={block.id}
      value={model.value(block)}
      label={label}
      tabbable={block.id === current}
      onFocus={onBlockFocus}
      onKeyDown={onBlockKey}
      onInput={onBlockInput}
    />
  ), [model, label, current, onBlockFocus, onBlockKey, onBlockInput]);

  // The first block takes the focus, caret at its start, once the window's
  // rows follow the focus (their effects run before this one).
  useEffect(() => {
    const el = area(model.blocks[0].id);
    el?.focus();
    el?.setSelectionRange(0, 0);
  }, [area, model]);

  // A change of width rewraps the lines of the blocks drawn.
  useEffect(() => {
    const refit = () => box.current?.querySelectorAll('textarea').forEach(fit);
    window.addEventListener('resize', refit);
    return () => window.removeEventListener('resize', refit);
  }, []);

  return (
    <div ref={box} className="desc-blocks" role="group" aria-label={label} onKeyDown={onKeyDown}>
      <WindowedRows items={blocks} idOf={idOf} row={row} className="desc-block-rows" estimate={ESTIMATE} scroller=".desc-blocks" />
    </div>
  );
});
